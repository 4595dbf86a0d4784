// The configuration requests of the control panel (IOCTL_PRIVATE_CONFIG)
// and the vendor-specific operations (IOCTL_PRIVATE_VENDORSPEC_OP): checked
// here and passed to the controller's binding; zelvwan executes them or, for
// driver 2, relays them to zelvcom, whose completion comes back as
// STATUS_PRIVATE_CONFIG_DONE. A card reset or boot-ROM update stays
// pending until the adapter is ready again. A configuration pass is ended
// for the handle that opened it when that handle goes without its STOP.
#include <algorithm>
#include <cstring>

#include "windows/include/DriverConfig.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcapi/CapiDriver.h"

namespace zelvcapi {

namespace {

// The binding of a controller that configuration requests may name.
BindingRecord* ConfigBinding(USHORT controller) {
  return controller >= 1 && controller <= kMaxConfigController ? BindingOf(controller) : nullptr;
}

// Functions completed by the executing driver later (relayed to zelvcom,
// or dialled and dropped by the router).
bool WaitsForCompletion(USHORT fctn) {
  switch (fctn) {
    case zelv::CFG_FCTN_ADD_PORT:
    case zelv::CFG_FCTN_DEL_PORT:
    case zelv::CFG_FCTN_PORT_STATE:
    case zelv::CFG_FCTN_ROUTING_DIAL:
    case zelv::CFG_FCTN_ROUTING_DROP:
      return true;
    default:
      return false;
  }
}

// Functions that end with the adapter's reset.
bool EndsWithReset(USHORT fctn) { return fctn == zelv::CFG_FCTN_RESET_CARD || fctn == zelv::CFG_FCTN_UPDATE_ROM; }

// Functions whose block the sender reads back.
bool ReturnsBlock(USHORT fctn) {
  switch (fctn) {
    case zelv::CFG_FCTN_ROM_VERSION:
    case zelv::CFG_FCTN_ROUTING_DELETE:
    case zelv::CFG_FCTN_ROUTING_STATE:
    case zelv::CFG_FCTN_ACCOUNT_STATE:
    case zelv::CFG_FCTN_ACCOUNT_RESET:
      return true;
    default:
      return false;
  }
}

// Waits (bounded) for the configuration-done indication: its status, and
// its return value in *ret.
NTSTATUS WaitConfigDone(ULONG* ret) {
  CapiGlobals& g = Globals();
  LARGE_INTEGER wait;
  wait.QuadPart = -static_cast<LONGLONG>(kConfigDoneWaitMs) * 10000;
  if (KeWaitForSingleObject(&g.ConfigDone, Executive, KernelMode, FALSE, &wait) != STATUS_SUCCESS) {
    LogLine(DBG_ERROR, "Configfunction not completed within %u ms", kConfigDoneWaitMs);
    *ret = 0;
    return STATUS_IO_TIMEOUT;
  }
  *ret = g.ConfigReturn;
  return static_cast<NTSTATUS>(g.ConfigStatus);
}

VOID CancelParkedConfig(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  LogLine(DBG_INFO, "Cancel Config IRP.");
  auto* b = static_cast<BindingRecord*>(irp->Tail.Overlay.DriverContext[0]);
  KIRQL irql;
  KeAcquireSpinLock(&b->ParkLock, &irql);
  if (b->ParkedConfigIrp == irp) b->ParkedConfigIrp = nullptr;
  KeReleaseSpinLock(&b->ParkLock, irql);
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Parks the IRP until the adapter is ready again; when the reset ended
// since endsBefore was read, it succeeds at once.
NTSTATUS ParkUntilReady(BindingRecord* b, PIRP irp, LONG endsBefore) {
  KIRQL irql;
  KeAcquireSpinLock(&b->ParkLock, &irql);
  if (b->ResetEnds != endsBefore) {
    KeReleaseSpinLock(&b->ParkLock, irql);
    return STATUS_SUCCESS;
  }
  if (b->ParkedConfigIrp) {
    KeReleaseSpinLock(&b->ParkLock, irql);
    LogLine(DBG_ERROR, "Reset of adapter #%d already pending", b->FirstController);
    return STATUS_DEVICE_BUSY;
  }
  IoMarkIrpPending(irp);
  irp->Tail.Overlay.DriverContext[0] = b;
  IoSetCancelRoutine(irp, CancelParkedConfig);
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
    KeReleaseSpinLock(&b->ParkLock, irql);
    return STATUS_CANCELLED;
  }
  b->ParkedConfigIrp = irp;
  KeReleaseSpinLock(&b->ParkLock, irql);
  return STATUS_PENDING;
}

// The configuration pass of the binding after a START or STOP that zelvwan
// carried out: opened by the sender's handle, or ended.
void NotePass(BindingRecord* b, const zelv::DriverConfigHeader& h, PFILE_OBJECT sender) {
  if (h.applId != zelv::kConfigTargetWan) return;
  if (h.fctn != zelv::CFG_FCTN_START && h.fctn != zelv::CFG_FCTN_STOP) return;
  KIRQL irql;
  KeAcquireSpinLock(&b->ParkLock, &irql);
  b->ConfigPassOwner = h.fctn == zelv::CFG_FCTN_START ? sender : nullptr;
  b->ConfigPassController = h.contr;
  KeReleaseSpinLock(&b->ParkLock, irql);
}

// A result that is still "pending" where nothing completes it later.
NTSTATUS Settled(NTSTATUS status) {
  if (status != STATUS_PENDING) return status;
  LogLine(DBG_ERROR, "request left pending by the driver");
  return STATUS_UNSUCCESSFUL;
}

}  // namespace

void CompleteParkedConfig(BindingRecord* b, NTSTATUS status) {
  KIRQL irql;
  KeAcquireSpinLock(&b->ParkLock, &irql);
  PIRP irp = b->ParkedConfigIrp;
  if (irp) {
    if (IoSetCancelRoutine(irp, nullptr)) {
      b->ParkedConfigIrp = nullptr;
    } else {
      irp = nullptr;  // being cancelled: the cancel routine completes it
    }
  }
  KeReleaseSpinLock(&b->ParkLock, irql);
  if (!irp) return;
  LogLine(DBG_INFO, "Adapter #%d ready again: config IRP completes with $%08X", b->FirstController,
          static_cast<ULONG>(status));
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

void ConfigCleanup(PFILE_OBJECT fileObject) {
  if (!fileObject) return;
  for (BindingRecord* b : Globals().Contr2Prot) {
    if (!b) continue;
    KIRQL irql;
    KeAcquireSpinLock(&b->ParkLock, &irql);
    bool left = b->ConfigPassOwner == fileObject;
    USHORT controller = b->ConfigPassController;
    if (left) b->ConfigPassOwner = nullptr;
    KeReleaseSpinLock(&b->ParkLock, irql);
    if (!left) continue;
    LogLine(DBG_WARNING, "configuration pass of controller %d left open by its handle: sending the STOP", controller);
    auto* block =
        static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, zelv::kDriverConfigBlockSize, kDefaultPoolTag));
    if (!block) {
      LogLine(DBG_ERROR, "unable to allocate the STOP block");
      continue;
    }
    std::memset(block, 0, zelv::kDriverConfigBlockSize);
    zelv::DriverConfigHeader h;
    h.fctn = zelv::CFG_FCTN_STOP;
    h.applId = zelv::kConfigTargetWan;
    h.contr = controller;
    h.Encode({block, zelv::kDriverConfigBlockSize});
    NTSTATUS status = SendConfigCmd(b, block, zelv::kDriverConfigBlockSize);
    LogLine(DBG_INFO, "STOP of controller %d: Status=$%08X", controller, static_cast<ULONG>(status));
    ExFreePool(block);
  }
}

NTSTATUS HandleConfigIoctl(PIRP irp, ULONG inLength, ULONG outLength) {
  CapiGlobals& g = Globals();
  auto* block = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  if (!block) return STATUS_INVALID_USER_BUFFER;
  zelv::DriverConfigHeader h;
  if (inLength < zelv::kDriverConfigBlockSize || inLength > kMaxConfigRequest || !h.Decode({block, inLength})) {
    LogLine(DBG_ERROR, "IOCTL_PRIVATE_CONFIG: request of %u octets refused", inLength);
    return STATUS_INVALID_PARAMETER;
  }
  LogLine(DBG_INFO, "IOCTL_PRIVATE_CONFIG: ApplID %d  Contr %d Fctn %d", h.applId, h.contr, h.fctn);
  if (h.applId == zelv::kDriverZelvCapi) {
    LogLine(DBG_ERROR, "Illegal target driver %d", h.applId);
    return STATUS_INVALID_PARAMETER;
  }
  BindingRecord* b = ConfigBinding(h.contr);
  if (!b) {
    LogLine(DBG_ERROR, "Illegal controller");
    return STATUS_INVALID_PARAMETER;
  }
  if (EndsWithReset(h.fctn) && b->ParkedConfigIrp) {
    LogLine(DBG_ERROR, "Reset of adapter #%d already pending", b->FirstController);
    return STATUS_DEVICE_BUSY;
  }
  if (WaitsForCompletion(h.fctn)) KeClearEvent(&g.ConfigDone);
  LONG endsBefore = b->ResetEnds;
  NTSTATUS status = SendConfigCmd(b, block, inLength);
  if (status == STATUS_SUCCESS) NotePass(b, h, IoGetCurrentIrpStackLocation(irp)->FileObject);
  ULONG information = 0;
  ULONG ret = 0;
  switch (h.fctn) {
    case zelv::CFG_FCTN_RESET_CARD:
    case zelv::CFG_FCTN_UPDATE_ROM:
      // Only a reset that has begun ends; a refused one fails now.
      if (status != STATUS_SUCCESS && status != STATUS_PENDING) {
        LogLine(DBG_ERROR, "Fctn %d refused: Status=$%08X", h.fctn, static_cast<ULONG>(status));
        return status;
      }
      return ParkUntilReady(b, irp, endsBefore);
    case zelv::CFG_FCTN_ADD_PORT:
    case zelv::CFG_FCTN_DEL_PORT:
    case zelv::CFG_FCTN_PORT_STATE:
      if (status == STATUS_SUCCESS || status == STATUS_PENDING) status = WaitConfigDone(&ret);
      break;
    case zelv::CFG_FCTN_ROUTING_DIAL:
    case zelv::CFG_FCTN_ROUTING_DROP:
      if (Get32(block + zelv::DriverConfigHeader::kOffsetStatus) == static_cast<ULONG>(STATUS_PENDING)) {
        status = WaitConfigDone(&ret);
        Put16(block + 18, static_cast<USHORT>(ret));
      }
      if (outLength >= zelv::kDriverConfigBlockSize) information = zelv::kDriverConfigBlockSize;
      LogLine(DBG_INFO, "Dial/Drop completete with Error $%04X (Status=$%08X)", Get16(block + 18),
              static_cast<ULONG>(status));
      break;
    default:
      if (ReturnsBlock(h.fctn)) information = outLength;
      break;
  }
  irp->IoStatus.Information = std::min(information, outLength);
  return Settled(status);
}

NTSTATUS HandleVendorIoctl(PIRP irp, ULONG inLength, ULONG outLength) {
  auto* record = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  if (!record) return STATUS_INVALID_USER_BUFFER;
  zelv::VendorOpRecord r;
  if (inLength > kMaxConfigRequest || !r.Decode({record, inLength})) {
    LogLine(DBG_ERROR, "IOCTL_PRIVATE_VENDORSPEC_OP: request of %u octets refused", inLength);
    return STATUS_INVALID_PARAMETER;
  }
  LogLine(DBG_INFO, "IOCTL_PRIVATE_VENDORSPEC_OP: Contr %d Opcode %u", r.controller, r.opcode);
  BindingRecord* b = ConfigBinding(r.controller);
  if (!b) {
    LogLine(DBG_ERROR, "Illegal controller");
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = SendVendorSpecificCmd(b, record, inLength);
  irp->IoStatus.Information = outLength;
  return Settled(status);
}

}  // namespace zelvcapi

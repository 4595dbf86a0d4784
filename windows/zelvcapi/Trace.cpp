// The message trace: zelvwan's copies of the CAPI messages of traced
// controllers (STATUS_PRIVATE_TRACE_COPY) go to one program, the owner of
// the trace, which switches it per controller (IOCTL_PRIVAT_TRACECONF) and
// takes the copies one at a time (IOCTL_PRIVAT_TRACEDATA).
#include <algorithm>
#include <cstring>

#include "windows/include/PrivateOid.h"
#include "windows/zelvcapi/CapiDriver.h"

namespace zelvcapi {

namespace {

// One queued message. Data is the start of a variable tail: the block is allocated as
// sizeof(TraceBlock) + length, which leaves room for all Length bytes. Link places the block
// either in TraceQueue, guarded by the trace lock, or in a caller's local list on its way to being
// freed.
struct TraceBlock {
  LIST_ENTRY Link;
  ULONG Length;
  UCHAR Data[1];
};

// The file object stands for the program's handle; ownership of the trace is decided by comparing
// these pointers.
PFILE_OBJECT FileOf(PIRP irp) { return IoGetCurrentIrpStackLocation(irp)->FileObject; }

// Copies a record into the IRP's output (never more than its room).
void CompleteWithRecord(PIRP irp, const UCHAR* data, ULONG length) {
  ULONG room = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
  // A message longer than the room is cut and its rest is lost: 600 bytes into a room of 512
  // report 512.
  ULONG n = std::min(length, room);
  if (n) std::memcpy(irp->AssociatedIrp.SystemBuffer, data, n);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = n;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Takes the parked IRP (null when none or when it is being cancelled).
// Called with the trace lock held.
PIRP TakeParkedLocked(CapiDeviceExtension* x) {
  PIRP irp = x->TraceIrp;
  if (!irp) return nullptr;
  // A null return means cancellation has already claimed the IRP. It stays in TraceIrp for
  // CancelTraceIrp to clear and complete, so that only one side ever completes it.
  if (!IoSetCancelRoutine(irp, nullptr)) return nullptr;  // the cancel routine forgets it
  x->TraceIrp = nullptr;
  return irp;
}

// Moves the queued records to `dropped`. Called with the trace lock held.
void TakeQueueLocked(CapiDeviceExtension* x, LIST_ENTRY* dropped) {
  // The records are only relinked here; freeing and logging wait until the caller has released the
  // lock.
  InitializeListHead(dropped);
  while (!IsListEmpty(&x->TraceQueue)) InsertTailList(dropped, RemoveHeadList(&x->TraceQueue));
  x->TraceQueued = 0;
}

// Call without the trace lock and with an initialized list; an empty one does nothing.
void FreeRecords(LIST_ENTRY* dropped) {
  if (!IsListEmpty(dropped)) LogLine(DBG_INFO, "deleting already queued msg");
  while (!IsListEmpty(dropped)) ExFreePool(CONTAINING_RECORD(RemoveHeadList(dropped), TraceBlock, Link));
}

// The trace ends: count 0, no owner; the parked IRP and the dropped
// records are handed back for completion outside the lock.
PIRP EndTraceLocked(CapiDeviceExtension* x, LIST_ENTRY* dropped) {
  // Set to 0 outright, whatever the count was: an owner with three traces on loses all of them
  // when its handle goes.
  x->TraceUsers = 0;
  x->TraceOwner = nullptr;
  TakeQueueLocked(x, dropped);
  return TakeParkedLocked(x);
}

VOID CancelTraceIrp(PDEVICE_OBJECT, PIRP irp) {
  // The system calls a cancel routine with the cancel spin lock held. It is released before the
  // trace lock is taken, so the two are never nested here.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  LogLine(DBG_INFO, "Cancel Trace IRP.");
  CapiDeviceExtension* x = Ext();
  KIRQL irql;
  KeAcquireSpinLock(&x->TraceLock, &irql);
  if (x->TraceIrp == irp) {
    x->TraceIrp = nullptr;
  } else {
    LogLine(DBG_ERROR, "Trace Cancel Irp != TraceIRP");
  }
  KeReleaseSpinLock(&x->TraceLock, irql);
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

}  // namespace

// Nonzero flags switch a controller's trace on, zero switches it off. TraceUsers counts the
// successful "on" commands: with controllers 1 and 2 on it is 2, switching 1 off leaves 1, and
// switching 2 off ends the trace.
NTSTATUS HandleTraceConf(PIRP irp, ULONG inLength) {
  CapiDeviceExtension* x = Ext();
  auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  zelv::TraceCmdRecord r;
  if (!buffer || !r.Decode({buffer, inLength})) return STATUS_INVALID_PARAMETER;
  LogLine(DBG_INFO, "IOCTL_PRIVAT_TRACECONF: Contr %d Flags=$%08X", r.controller, r.flags);
  PFILE_OBJECT file = FileOf(irp);
  if (r.controller < 1 || r.controller > kMaxConfigController) {
    LogLine(DBG_ERROR, "Illegal controller");
    return STATUS_INVALID_PARAMETER;
  }
  KIRQL irql;
  KeAcquireSpinLock(&x->TraceLock, &irql);
  // With no owner nobody is foreign, so a free trace is open to any program.
  bool foreign = x->TraceOwner && x->TraceOwner != file;
  KeReleaseSpinLock(&x->TraceLock, irql);
  if (foreign) {
    LogLine(DBG_ERROR, "Illegal FileObject");
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  BindingRecord* b = BindingOf(r.controller);
  if (!b) {
    LogLine(DBG_ERROR, "Illegal controller");
    return STATUS_INVALID_PARAMETER;
  }
  UCHAR record[zelv::TraceCmdRecord::kSize];
  r.Encode(record);
  // Sent with no spin lock held and before the count changes, so a command the adapter refuses
  // leaves count and owner as they were.
  NTSTATUS status = SendTraceCmd(b, record);
  // STATUS_PENDING must not be passed on: it would mean that the IRP completes later, and nothing
  // here would do that.
  if (status != STATUS_SUCCESS) return status == STATUS_PENDING ? STATUS_UNSUCCESSFUL : status;

  PIRP parked = nullptr;
  LIST_ENTRY dropped;
  InitializeListHead(&dropped);
  KeAcquireSpinLock(&x->TraceLock, &irql);
  if (r.flags) {
    // Held at 0xFFFF, since a count that wrapped to 0 would read as trace off.
    if (x->TraceUsers < 0xFFFF) ++x->TraceUsers;
    if (!x->TraceOwner) {
      x->TraceOwner = file;
      LogLine(DBG_INFO, "Status App FileObject=$%08X", static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(file)));
    }
  } else if (x->TraceUsers) {  // never below 0: an "off" without an "on" changes nothing
    --x->TraceUsers;
  }
  // Also reached by an "off" without an "on"; the queue is then already empty, as records are
  // queued only while the count is above 0.
  if (x->TraceUsers == 0) parked = EndTraceLocked(x, &dropped);
  KeReleaseSpinLock(&x->TraceLock, irql);
  if (parked) {
    // Success with 0 bytes tells the waiting reader that the trace was switched off; TraceCleanup
    // fails the request instead.
    parked->IoStatus.Status = STATUS_SUCCESS;
    parked->IoStatus.Information = 0;
    IoCompleteRequest(parked, IO_NO_INCREMENT);
  }
  FreeRecords(&dropped);
  return STATUS_SUCCESS;
}

void TraceCopy(const UCHAR* buffer, ULONG size) {
  CapiDeviceExtension* x = Ext();
  // The 8 bytes are the message header, which must be present before its length word is read.
  if (!x || size < zelv::kCapiBufferMessageOffset + 8) return;
  const UCHAR* m = buffer + zelv::kCapiBufferMessageOffset;
  // The message's own length is limited to what arrived: 40 claimed with 30 bytes present gives
  // 30.
  ULONG length = std::min<ULONG>(Get16(m), size - zelv::kCapiBufferMessageOffset);
  if (length < 8) return;
  KIRQL irql;
  KeAcquireSpinLock(&x->TraceLock, &irql);
  if (!x->TraceUsers) {
    KeReleaseSpinLock(&x->TraceLock, irql);
    return;
  }
  // A waiting request gets the message straight from the caller's buffer, without an allocation.
  // If that request is being cancelled, the message is queued instead.
  if (PIRP irp = TakeParkedLocked(x)) {
    KeReleaseSpinLock(&x->TraceLock, irql);
    CompleteWithRecord(irp, m, length);
    return;
  }
  KeReleaseSpinLock(&x->TraceLock, irql);
  // Allocated outside the lock, and nonpaged because the block is linked and read at raised IRQL
  // under the spin lock.
  auto* block = static_cast<TraceBlock*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(TraceBlock) + length, kDefaultPoolTag));
  if (!block) {
    LogLine(DBG_ERROR, "unable to allocate Trace Buffer");
    return;
  }
  block->Length = length;
  std::memcpy(block->Data, m, length);
  TraceBlock* oldest = nullptr;
  KeAcquireSpinLock(&x->TraceLock, &irql);
  // The trace may have ended during the allocation; queueing now would leave a stale record for
  // the next owner.
  if (!x->TraceUsers) {
    KeReleaseSpinLock(&x->TraceLock, irql);
    ExFreePool(block);
    return;
  }
  // A program that stops reading loses the oldest records, not the pool.
  if (x->TraceQueued >= kMaxTraceRecords) {
    // Making room before the insert keeps the queue at kMaxTraceRecords: 50 copies too many lose
    // numbers 0 to 49, and the reader starts at 50.
    oldest = CONTAINING_RECORD(RemoveHeadList(&x->TraceQueue), TraceBlock, Link);
    --x->TraceQueued;
  }
  InsertTailList(&x->TraceQueue, &block->Link);
  ++x->TraceQueued;
  KeReleaseSpinLock(&x->TraceLock, irql);
  if (oldest) {
    LogLine(DBG_WARNING, "trace queue full: oldest msg dropped");
    ExFreePool(oldest);
  }
}

NTSTATUS HandleTraceData(PIRP irp, ULONG outLength) {
  CapiDeviceExtension* x = Ext();
  LogLine(DBG_INFO, "IOCTL_PRIVAT_TRACEDATA");
  PFILE_OBJECT file = FileOf(irp);
  KIRQL irql;
  KeAcquireSpinLock(&x->TraceLock, &irql);
  bool refused = x->TraceIrp || !x->TraceUsers;
  bool foreign = x->TraceOwner != file;
  KeReleaseSpinLock(&x->TraceLock, irql);
  // Tested before ownership, so while a request is waiting or the trace is off, even a foreign
  // program gets STATUS_UNSUCCESSFUL.
  if (refused) {
    LogLine(DBG_ERROR, "Send Trace IRP while holding IRP or trace not enabled!");
    return STATUS_UNSUCCESSFUL;
  }
  // The copies go to the program that switched the trace on, and to no other.
  if (foreign) {
    LogLine(DBG_ERROR, "Illegal FileObject");
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  // Checked before a record leaves the queue, so a refused request loses no data.
  if (outLength < kTraceDataMinimum) {
    LogLine(DBG_ERROR, "Buffer too small!");
    return STATUS_BUFFER_TOO_SMALL;
  }
  if (!irp->AssociatedIrp.SystemBuffer) return STATUS_INVALID_USER_BUFFER;
  // The queue check and the parking share one hold of the lock, so no record can be queued between
  // them.
  KeAcquireSpinLock(&x->TraceLock, &irql);
  if (!IsListEmpty(&x->TraceQueue)) {
    auto* block = CONTAINING_RECORD(RemoveHeadList(&x->TraceQueue), TraceBlock, Link);
    --x->TraceQueued;
    KeReleaseSpinLock(&x->TraceLock, irql);
    ULONG n = std::min(block->Length, outLength);
    std::memcpy(irp->AssociatedIrp.SystemBuffer, block->Data, n);
    irp->IoStatus.Information = n;
    ExFreePool(block);
    return STATUS_SUCCESS;
  }
  if (x->TraceIrp) {  // another request of the owner got in first
    KeReleaseSpinLock(&x->TraceLock, irql);
    LogLine(DBG_ERROR, "Send Trace IRP while holding IRP or trace not enabled!");
    return STATUS_UNSUCCESSFUL;
  }
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, CancelTraceIrp);
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
    KeReleaseSpinLock(&x->TraceLock, irql);
    return STATUS_CANCELLED;
  }
  // Stored even if cancellation has just claimed the IRP: CancelTraceIrp then waits for this lock
  // and finds the IRP here.
  x->TraceIrp = irp;
  KeReleaseSpinLock(&x->TraceLock, irql);
  LogLine(DBG_INFO, "no trace data available...");
  return STATUS_PENDING;
}

void TraceCleanup(PFILE_OBJECT file) {
  CapiDeviceExtension* x = Ext();
  if (!x || !file) return;
  LIST_ENTRY dropped;
  InitializeListHead(&dropped);
  PIRP parked = nullptr;
  KIRQL irql;
  KeAcquireSpinLock(&x->TraceLock, &irql);
  bool owner = x->TraceOwner == file;
  // Only the owner's handle ends the trace; the next program can then switch it on.
  if (owner) parked = EndTraceLocked(x, &dropped);
  KeReleaseSpinLock(&x->TraceLock, irql);
  if (parked) {
    LogLine(DBG_INFO, "cleanup pending trace Irp");
    parked->IoStatus.Status = STATUS_UNSUCCESSFUL;
    parked->IoStatus.Information = 0;
    IoCompleteRequest(parked, IO_NO_INCREMENT);
  }
  FreeRecords(&dropped);
}

void TraceClose(PFILE_OBJECT file) {
  CapiDeviceExtension* x = Ext();
  if (!x || !file) return;
  KIRQL irql;
  KeAcquireSpinLock(&x->TraceLock, &irql);
  bool owner = x->TraceOwner == file;
  // After TraceCleanup for the same file the owner is already cleared, and this finds no match.
  if (owner) x->TraceOwner = nullptr;
  KeReleaseSpinLock(&x->TraceLock, irql);
  if (owner) LogLine(DBG_INFO, "status application close");
}

}  // namespace zelvcapi

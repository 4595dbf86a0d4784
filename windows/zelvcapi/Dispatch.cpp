// Driver start-up (DriverEntry, DeviceInit), unload, and the IRP
// dispatchers: create, close, read, write, clean-up and shutdown; the CAPI
// control codes; the internal control codes of kernel clients.
#include <cstring>

#include "platform/nt/ZwRegistry.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcapi/CapiDriver.h"
#include "windows/zelvcapi/Ch4.h"

namespace zelvcapi {

namespace {

// Brings the CAPI driver up and down and routes its IRPs. DriverEntry reads the registry, has
// DeviceInit create the device and its application slots, and then registers with NDIS; Unload
// undoes this. An open claims a slot tied to its file object, a control code registers it, and
// from then on writes are checked and passed towards NDIS, while reads take messages from the
// slot's queue or wait in its list of pending reads. Kernel clients use the same slots and queues
// but pass pointers instead of buffers. The globals and the device extension are the shared state,
// with spin locks guarding the queues.
constexpr ULONG kMaxRegistryText = 32;
constexpr NTSTATUS STATUS_TOO_MANY_NAMES = Status(0xC00000CE);  // octets of a Manufacturer or DeviceName value

// Characters of 0x80 and above become '?', so the result is fit for logs and for comparing ASCII
// text, not for opening anything by name. A null pointer gives an empty string.
std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

// Capacity counts characters and includes the terminator, so longer text is cut to capacity - 1.
// The descriptor points into the caller's buffer, which must outlive it. Its lengths are in
// octets: "\Device\CAPI" has 12 characters, so with a capacity of 48 Length is 24 and
// MaximumLength is 96.
void SetUnicode(UNICODE_STRING& u, WCHAR* buffer, std::size_t capacity, const std::u16string& text) {
  std::size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  u.Buffer = buffer;
  u.Length = static_cast<USHORT>(n * sizeof(WCHAR));
  u.MaximumLength = static_cast<USHORT>(capacity * sizeof(WCHAR));
}

// Returns null when the key can't be opened, whatever the reason. The handle is a kernel handle,
// valid in any process context, and the caller must close it with ZwClose.
HANDLE OpenKey(const std::u16string& path) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path.c_str());
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  NTSTATUS status = ZwOpenKey(&key, KEY_READ, &attributes);
  return NT_SUCCESS(status) ? key : nullptr;
}

// A REG_SZ value of at most maxBytes octets (terminator included).
NTSTATUS ReadString(HANDLE key, const char16_t* value, WCHAR* out, ULONG maxBytes) {
  // There is room for 64 octets of data behind the header. A longer value makes the query fail,
  // and that status goes back to the caller.
  UCHAR buffer[kKeyValuePartialHeader + 64];
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, value);
  ULONG needed = 0;
  NTSTATUS status = ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &needed);
  if (!NT_SUCCESS(status)) return status;
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
  if (info->Type != REG_SZ && info->Type != REG_EXPAND_SZ) return STATUS_OBJECT_NAME_NOT_FOUND;
  // The lower bound matters as much as the upper one: with fewer than 2 octets, the index of the
  // terminator below would wrap around.
  if (info->DataLength > maxBytes || info->DataLength < 2) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(out, info->Data, info->DataLength);
  // Registry strings need not be terminated, so the last character is forced to zero. For "CAPI"
  // stored with its terminator, DataLength is 10 and the index is 10 / 2 - 1 = 4.
  out[info->DataLength / 2 - 1] = 0;
  return STATUS_SUCCESS;
}

// On failure *out is left untouched, so a caller can keep its default. Both the type and the exact
// size of 4 octets must match.
bool ReadDword(HANDLE key, const char16_t* value, ULONG* out) {
  UCHAR buffer[kKeyValuePartialHeader + 8];
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, value);
  ULONG needed = 0;
  if (!NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, sizeof buffer, &needed))) return false;
  auto* info = reinterpret_cast<PKEY_VALUE_PARTIAL_INFORMATION>(buffer);
  if (info->Type != REG_DWORD || info->DataLength != 4) return false;
  *out = Get32(info->Data);
  return true;
}

// Length counts octets and a UNICODE_STRING need not be terminated, so the text is built from
// pointer and count. A null string or buffer gives empty text.
std::u16string Wide(const UNICODE_STRING* s) {
  return s && s->Buffer ? std::u16string(s->Buffer, s->Length / sizeof(WCHAR)) : std::u16string();
}

// Defaults are stored first and replaced only by values that were read successfully, so a missing
// Parameters key or a malformed value still leaves usable settings.
void ReadParameters(PUNICODE_STRING registryPath) {
  CapiGlobals& g = Globals();
  // The five characters include the terminator.
  std::memcpy(g.ServiceName, u"CAPI", 5 * sizeof(WCHAR));
  g.MediaMode = NdisMediumWan;
  HANDLE key = OpenKey(Wide(registryPath) + u"\\Parameters");
  WCHAR name[17] = {};
  NTSTATUS status = key ? ReadString(key, u"ServiceName", name, kMaxRegistryText) : STATUS_OBJECT_NAME_NOT_FOUND;
  if (NT_SUCCESS(status)) {
    // The whole zero-filled array of 17 characters is copied, so ServiceName needs room for that
    // many. A value of kMaxRegistryText octets fills 16 of them at most.
    std::memcpy(g.ServiceName, name, sizeof name);
  } else {
    LogLine(DBG_ERROR, "unable to read ServiceName from Registry! Status=$%08X", static_cast<ULONG>(status));
  }
  LogLine(DBG_INFO, "using ServiceName >%s<", Narrow(g.ServiceName).c_str());
  ULONG media;
  if (key && ReadDword(key, u"MediaMode", &media)) g.MediaMode = media;
  if (key) ZwClose(key);
}

// The DeviceName of the first CAPI20 entry 1-9 whose Manufacturer is the maker.
bool FindDeviceName(WCHAR* deviceName) {
  // An entry counts only if both values can be read. Gaps in the numbering are logged and skipped,
  // so entry 3 is still found when 1 and 2 don't exist.
  for (int i = 1; i <= 9; ++i) {
    std::u16string path = u"\\Registry\\Machine\\SOFTWARE\\CAPI20\\";
    path += static_cast<char16_t>(u'0' + i);
    HANDLE key = OpenKey(path);
    WCHAR manufacturer[17] = {};
    WCHAR device[17] = {};
    NTSTATUS status = STATUS_OBJECT_NAME_NOT_FOUND;
    if (key) {
      status = ReadString(key, u"Manufacturer", manufacturer, kMaxRegistryText);
      if (NT_SUCCESS(status)) status = ReadString(key, u"DeviceName", device, kMaxRegistryText);
      ZwClose(key);
    }
    if (!NT_SUCCESS(status)) {
      LogLine(DBG_ERROR, "unable to read Manufacturer and DeviceName from Registry! i=%d Status=$%08X", i,
              static_cast<ULONG>(status));
      continue;
    }
    std::string upper = Narrow(manufacturer);
    LogLine(DBG_INFO, "ManufacturerName >%s< DeviceName >%s<", upper.c_str(), Narrow(device).c_str());
    // Folds ASCII letters only, which is enough because Narrow has already replaced everything
    // else: 'z' (0x7A) becomes 'Z' (0x5A).
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    // A substring is enough, so the maker's name may have other text around it.
    if (upper.find("ZELVANOUR") != std::string::npos) {
      LogLine(DBG_INFO, "using DeviceName >%s<", Narrow(device).c_str());
      // Copies all 17 characters, so the caller's array must be at least that large. It is written
      // only on a match.
      std::memcpy(deviceName, device, sizeof device);
      return true;
    }
    LogLine(DBG_INFO, "Manufacturer not Zelvanour");
  }
  return false;
}

// A single status runs through the three stages: device and slots, symbolic link, dispatch table.
// Each stage runs only if the one before succeeded, and the failure branch at the end undoes
// whatever exists by then. On failure g.Device and g.Ext are null again.
NTSTATUS DeviceInit(PDRIVER_OBJECT driver) {
  CapiGlobals& g = Globals();
  LogLine(DBG_INFO, "Enter DeviceInit.");
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status =
      IoCreateDevice(driver, sizeof(CapiDeviceExtension), &g.DeviceName, zelv::kCapiDeviceType, 0, FALSE, &device);
  std::string deviceText = Narrow(g.DeviceNameText);
  if (NT_SUCCESS(status)) {
    // With direct I/O, the buffers of reads and writes arrive as MDLs, which is what DispatchRead
    // and MdlBuffer expect. Without this flag MdlAddress would be null and these requests would be
    // refused.
    device->Flags |= DO_DIRECT_IO;
    LogLine(DBG_INFO, "We use Direct I/O...");
    auto* x = static_cast<CapiDeviceExtension*>(device->DeviceExtension);
    x->DeviceObject = device;
    g.Device = device;
    g.Ext = x;
    x->SlotCount = kSlotCount;
    x->PlciCount = kPlciCount;
    LogLine(DBG_INFO, "Max. %d applications.", kSlotCount);
    LogLine(DBG_INFO, "Max. %d PLCI.", kPlciCount);
    // The locks and slots live in the device extension, so they must be ready before the dispatch
    // table is filled in and requests can reach them.
    KeInitializeSpinLock(&x->SlotLock);
    KeInitializeSpinLock(&x->PlciTableLock);
    KeInitializeSpinLock(&x->PlciAllocLock);
    KeInitializeSpinLock(&x->MapLock);
    KeInitializeSpinLock(&x->TraceLock);
    for (auto& e : x->Map) e = MapEntry{0xFFFF, 0xFFFF, nullptr, 0};
    for (auto& f : x->Facility) f = FacilityHandle{};
    for (USHORT i = 0; i < kSlotCount; ++i) {
      AppSlot* slot = &x->Slots[i];
      KeInitializeSpinLock(&slot->BusyLock);
      KeInitializeSpinLock(&slot->PendingReadLock);
      KeInitializeSpinLock(&slot->SendLock);
      KeInitializeSpinLock(&slot->QueueLock);
      KeInitializeSpinLock(&slot->HeldDataB3IndLock);
      InitSlot(slot, i);
    }
    // Slot 0 belongs to the driver itself. Being marked in use, it is passed over when a create
    // looks for a free slot, and its ApplID 0 can't collide with applications, whose numbers start
    // at 1.
    AppSlot* own = &x->Slots[0];
    own->State = SLOT_IN_USE | SLOT_REGISTERED;
    own->ApplID = 0;
    // A failure here leaves device set, so both the link and the event log branch are skipped and
    // the clean-up at the end runs.
    status = AllocateSlotBlocks(own);
    for (USHORT i = 0; i < kPlciCount; ++i) InitPlciRecord(&x->Plci[i], i);
    InitializeListHead(&x->TraceQueue);
  }
  if (NT_SUCCESS(status)) {
    status = IoCreateSymbolicLink(&g.LinkName, &g.DeviceName);
    if (!NT_SUCCESS(status)) {
      LogLine(DBG_ERROR, "ERROR: IoCreateSymbolicLink failed");
      char text[128];
      std::snprintf(text, sizeof text, "%s,%08X", Narrow(g.LinkNameText).c_str(), static_cast<ULONG>(status));
      WriteEvtLogEntry(driver, EVT_LINK_FAILED, text);
    }
  } else if (!device) {
    // Reached only if IoCreateDevice itself failed; the reason decides which event is logged.
    char text[128];
    if (status == STATUS_INSUFFICIENT_RESOURCES) {
      LogLine(DBG_ERROR, "Not enough ressources to create the device %s", deviceText.c_str());
      WriteEvtLogEntry(driver, EVT_NO_RESOURCES, nullptr);
    } else if (status == STATUS_OBJECT_NAME_COLLISION) {
      LogLine(DBG_ERROR, "Name collision for device %s", deviceText.c_str());
      WriteEvtLogEntry(driver, EVT_NAME_COLLISION, nullptr);
    } else {
      LogLine(DBG_ERROR, "unknown error $%X creating device %s", static_cast<ULONG>(status), deviceText.c_str());
      std::snprintf(text, sizeof text, "%X|%s", static_cast<ULONG>(status), deviceText.c_str());
      WriteEvtLogEntry(driver, EVT_DEVICE_ERROR, text);
    }
  }
  // The entry points are set last, after the device, its slots and the link are all in place.
  if (NT_SUCCESS(status)) {
    driver->DriverUnload = Unload;
    for (UCHAR major : {IRP_MJ_CREATE, IRP_MJ_CLOSE, IRP_MJ_READ, IRP_MJ_WRITE, IRP_MJ_SHUTDOWN, IRP_MJ_CLEANUP})
      driver->MajorFunction[major] = DispatchIrp;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternalDeviceControl;
    LogLine(DBG_INFO, "Driver entry initialization successful, device type value = 0x%04X", zelv::kCapiDeviceType);
  } else {
    LogLine(DBG_ERROR, "ERROR: Sorry, something went wrong. DeviceObject will be deleted");
    if (device) {
      // The slots are part of the device extension, which goes away with the device, so their
      // blocks have to be freed first.
      if (g.Ext) FreeSlotBlocks(&g.Ext->Slots[0]);
      IoDeleteDevice(device);
    }
    g.Device = nullptr;
    g.Ext = nullptr;
    LogLine(DBG_ERROR, "Driver entry initialization unsuccessful");
  }
  LogLine(DBG_INFO, "Driver entry returns ntStatus = %08X", static_cast<ULONG>(status));
  return status;
}

// Null means either that the IRP has no MDL or that its pages couldn't be mapped; callers treat
// both as a bad buffer.
PUCHAR MdlBuffer(PIRP irp) {
  return irp->MdlAddress ? static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority))
                         : nullptr;
}

// Pends a READ or internal GET on an empty queue; false when a message is
// there after all (the caller serves it).
bool PendRead(AppSlot* slot, PIRP irp) {
  KIRQL irql, qirql;
  // PendingReadLock is the outer lock and QueueLock the inner one; code that needs both must keep
  // this order or risk a deadlock. The outer lock stays held from the emptiness test until the IRP
  // is in the list, so nobody holding it sees the step half done.
  KeAcquireSpinLock(&slot->PendingReadLock, &irql);
  KeAcquireSpinLock(&slot->QueueLock, &qirql);
  if (!IsListEmpty(&slot->Queue)) {
    KeReleaseSpinLock(&slot->QueueLock, qirql);
    KeReleaseSpinLock(&slot->PendingReadLock, irql);
    return false;
  }
  KeReleaseSpinLock(&slot->QueueLock, qirql);
  // The IRP must be marked before others can reach it through the list or the cancel routine,
  // since they may complete it at once.
  IoMarkIrpPending(irp);
  // The slot travels with the IRP, because a cancel routine is given only the device and the IRP.
  irp->Tail.Overlay.DriverContext[0] = slot;
  IoSetCancelRoutine(irp, CancelReadIrp);
  // Covers an IRP cancelled before its routine was installed. Getting a non-null routine back
  // means it has not been started and never will be, so the IRP is completed here. A null result
  // means the routine has already been called; the IRP is then queued as usual and its completion
  // is left to that routine.
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
    KeReleaseSpinLock(&slot->PendingReadLock, irql);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // True also covers the cancelled case: the IRP was marked pending and is already completed, so
    // the caller must return STATUS_PENDING and not touch it again.
    return true;
  }
  InsertTailList(&slot->PendingReads, &irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&slot->PendingReadLock, irql);
  return true;
}

// Returns null if the queue is empty, which can happen even right after PendRead found a message,
// because another reader may have taken it. The caller owns the returned block and must free it or
// put it back.
QueueBlock* TakeQueued(AppSlot* slot) {
  KIRQL irql;
  KeAcquireSpinLock(&slot->QueueLock, &irql);
  QueueBlock* q = nullptr;
  if (!IsListEmpty(&slot->Queue)) {
    q = CONTAINING_RECORD(RemoveHeadList(&slot->Queue), QueueBlock, Link);
    if (slot->QueueCount) --slot->QueueCount;
  }
  KeReleaseSpinLock(&slot->QueueLock, irql);
  return q;
}

// Inserts at the head, not the tail, so that the message is again the next one to be read and the
// order is kept.
void PutBackQueued(AppSlot* slot, QueueBlock* q) {
  KIRQL irql;
  KeAcquireSpinLock(&slot->QueueLock, &irql);
  InsertHeadList(&slot->Queue, &q->Link);
  ++slot->QueueCount;
  KeReleaseSpinLock(&slot->QueueLock, irql);
}

// Returning STATUS_PENDING means the IRP now belongs to the pending list. Any other status is
// written to the IRP by DispatchIrp, which also completes it.
NTSTATUS DispatchRead(AppSlot* slot, PIRP irp) {
  if (!irp->MdlAddress) {
    LogLine(DBG_ERROR, "ERROR: IRP buffer is NULL!");
    return STATUS_INVALID_USER_BUFFER;
  }
  if (!SlotValid(slot)) {
    LogLine(DBG_ERROR, "ERROR: Application unknown to driver.");
    return STATUS_INVALID_HANDLE;
  }
  if (!SlotRegistered(slot)) {
    LogLine(DBG_ERROR, "ERROR: Application not registered.");
    return STATUS_ILLEGAL_FUNCTION;
  }
  // PendRead and TakeQueued lock the queue separately, so two readers can both see one message
  // while only one gets it. The loser comes round again and is then normally pended.
  for (;;) {
    if (PendRead(slot, irp)) return STATUS_PENDING;
    QueueBlock* q = TakeQueued(slot);
    if (!q) continue;
    NTSTATUS status = CompleteReadFromBlock(irp, q);
    if (status != STATUS_SUCCESS) {
      PutBackQueued(slot, q);  // a READ too short for it: the message waits
      return status;
    }
    FreeQueueBlock(q);
    LogLine(DBG_INFO, "<< IO Complete Ind (IRP_MJ_READ):");
    return STATUS_SUCCESS;
  }
}

// The checks of an application's message: its form, its sender and its
// command; 0 when it may go on, else the status it is refused with.
NTSTATUS CheckApplicationMessage(const AppSlot* slot, const UCHAR* m, ULONG length) {
  // The minimum length comes first, because the checks below read header fields from the buffer.
  if (length < capi::kMinMessageLength) return CapiInfo(capi::kInfoIllegalCommand);
  ULONG declared = Get16(m);
  if (declared < capi::kMinMessageLength || declared > length) return CapiInfo(capi::kInfoIllegalCommand);
  // The length field of a DATA_B3_REQ doesn't count the data that follows the message, so the data
  // length is added separately. With 128 octets of data, the write must be exactly
  // kDataB3DeviceLength + 128 octets long.
  ULONG total = declared;
  if (MsgCommand(m) == capi::kDataB3Req) {
    if (declared != zelv::kDataB3DeviceLength) return CapiInfo(capi::kInfoIllegalCommand);
    ULONG data = Get16(m + 16);
    // The limit is the one the application registered with; a registered value of 0 falls back to
    // kMaxDataB3.
    ULONG registered = slot->Params.MaxBDataLen ? slot->Params.MaxBDataLen : kMaxDataB3;
    if (data > registered) return CapiInfo(capi::kInfoDataLengthNotSupported);
    total += data;
  }
  if (total > zelv::kMaxDeviceMessage) return CapiInfo(capi::kInfoOsResource);
  // The write must hold exactly one message; trailing octets are refused just like missing ones.
  if (total != length) return CapiInfo(capi::kInfoIllegalCommand);
  // The number in the message must be the one given to this slot, so an application can't send
  // under another's number.
  if (Get16(m + 2) != slot->ApplID) return CapiInfo(capi::kInfoIllegalApplId);
  USHORT command = MsgCommand(m);
  // Only requests and responses are listed. Confirmations and indications travel the other way, so
  // they end in the default branch with unknown commands.
  switch (command) {
    case capi::kAlertReq: case capi::kConnectReq: case capi::kDisconnectReq: case capi::kListenReq:
    case capi::kInfoReq: case capi::kSelectBProtocolReq: case capi::kFacilityReq: case capi::kConnectB3Req:
    case capi::kDisconnectB3Req: case capi::kDataB3Req: case capi::kResetB3Req: case capi::kManufacturerReq:
    case capi::kConnectResp: case capi::kConnectActiveResp: case capi::kDisconnectResp: case capi::kInfoResp:
    case capi::kFacilityResp: case capi::kConnectB3Resp: case capi::kConnectB3ActiveResp:
    case capi::kDisconnectB3Resp: case capi::kDataB3Resp: case capi::kResetB3Resp:
    case capi::kConnectB3T90ActiveResp: case capi::kManufacturerResp:
      break;
    default:
      return CapiInfo(capi::kInfoIllegalCommand);
  }
  // A controller must be bound (LISTEN_REQ is answered by the driver for any).
  ULONG controller = MsgAddress(m) & 0x7F;
  // The low seven bits of the address select the controller: address 0x00010102 means controller
  // 2. Zero names no particular controller and passes.
  if (controller && command != capi::kListenReq && !BindingOf(controller)) {
    LogLine(DBG_ERROR, "ERROR: Controller out of range! (Contr: %lu, Max Contr: %d", static_cast<unsigned long>(controller),
            Globals().TotalControllers);
    return CapiInfo(capi::kInfoIllegalIdentifier);
  }
  return STATUS_SUCCESS;
}

// The buffer, the slot, the registration and then the message are checked before anything is
// traced or sent, so a refused message leaves no trace entry and doesn't reach the NDIS side.
NTSTATUS DispatchWrite(AppSlot* slot, PIRP irp) {
  PUCHAR m = MdlBuffer(irp);
  if (!m) {
    LogLine(DBG_ERROR, "ERROR: IRP buffer is NULL!");
    return STATUS_INVALID_USER_BUFFER;
  }
  ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.Write.Length;
  if (!SlotValid(slot)) {
    LogLine(DBG_ERROR, "ERROR: Application unknown to driver.");
    return STATUS_INVALID_HANDLE;
  }
  if (!SlotRegistered(slot)) {
    LogLine(DBG_ERROR, "ERROR: Application not registered.");
    return STATUS_ILLEGAL_FUNCTION;
  }
  NTSTATUS status = CheckApplicationMessage(slot, m, length);
  if (status != STATUS_SUCCESS) {
    LogLine(DBG_ERROR, "ERROR: Message of app (id %d) refused ($%08X).", slot->ApplID, static_cast<ULONG>(status));
    return status;
  }
  TraceAppSide(m, length, "A-->C: ");
  // A true result means the hook has dealt with the message, so the write succeeds without going
  // on to NDIS.
  if (Ch4WriteHook(slot, m, length)) return STATUS_SUCCESS;
  return WriteMessageToNDIS(m, slot, kWriteCapiMessage, length);
}

// The system buffer carries the controller number in and the profile out. The number is therefore
// read first, and the answer is built in a local array that is copied over only once the query has
// succeeded.
NTSTATUS ProfileRequest(AppSlot* slot, PIRP irp, ULONG inLength, ULONG outLength) {
  auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  if (!buffer || !outLength) return STATUS_INVALID_USER_BUFFER;
  if (outLength < zelv::kProfileSize) return STATUS_BUFFER_TOO_SMALL;
  if (inLength < zelv::kProfileInputSize) return STATUS_INVALID_PARAMETER;
  ULONG requested = Get32(buffer);
  LogLine(DBG_INFO, "CAPI_GET_PROFILE for controller $%08X", requested);
  // Only the low seven bits count: a request for 0x81 is answered for controller 1. Controller 0
  // needs no binding and is passed on to the query.
  ULONG controller = requested & 0x7F;
  Put32(buffer, controller);
  LogLine(DBG_INFO, "CAPI_GET_PROFILE for controller %lu.", static_cast<unsigned long>(controller));
  if (controller && !BindingOf(controller)) {
    LogLine(DBG_ERROR, "CAPI_GET_PROFILE wrong Controller");
    return CapiInfo(capi::kInfoIllegalIdentifier);
  }
  // Zero-filled, so anything the query doesn't set comes back as zero. The controller number is
  // put in front before the array is handed to QueryController.
  UCHAR profile[zelv::kProfileSize] = {};
  Put32(profile, controller);
  NTSTATUS status = QueryController(profile, slot, kWriteProfile, sizeof profile);
  if (status != STATUS_SUCCESS) return status;
  // For controller 0 the driver adds its own data to the answer: the lowest bit of the word at
  // offset 60 is set, keeping the others, and the four version numbers go to offsets 44 to 50.
  if (controller == 0) {
    Put32(profile + 60, Get32(profile + 60) | 1);
    Put16(profile + 44, kCapiMajor);
    Put16(profile + 46, kCapiMinor);
    Put16(profile + 48, kManufacturerMajor);
    Put16(profile + 50, kBuildNumber);
  }
  std::memcpy(buffer, profile, sizeof profile);
  LogLine(DBG_INFO, "CAPI_GET_PROFILE: -- Profile --");
  HexDumpLog(DBG_INFO, Globals().Contr2Prot[0], profile, sizeof profile);
  // Information tells the I/O manager how many octets to copy back to the caller; left at 0, the
  // caller would get nothing.
  irp->IoStatus.Information = zelv::kProfileSize;
  return STATUS_SUCCESS;
}

// The slot may be missing here, because several codes work without one; the cases that need it
// check it themselves. The return value is the final status, and Finish completes the IRP.
NTSTATUS ControlRequest(PIRP irp, ULONG code, ULONG inLength, ULONG outLength) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  AppSlot* slot = FindSlot(stack->FileObject);
  auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  // Whatever reads or changes what belongs to every user needs an administrator.
  if (zelv::IsAdministratorRequest(code) && !RequestorIsAdmin(irp)) {
    LogLine(DBG_ERROR, "ERROR: IoControlCode #%04X refused: the caller is no administrator.", code & 0xFFFF);
    return STATUS_ACCESS_DENIED;
  }
  switch (code) {
    case zelv::IOCTL_CAPI_REGISTER: {
      LogLine(DBG_INFO, "CAPI_REGISTER");
      // Input and output share the system buffer: the values are taken first.
      zelv::CapiRegisterParams params;
      bool haveParams = buffer && params.Decode({buffer, inLength});
      irp->IoStatus.Information = 0;
      if (buffer && outLength >= zelv::kApplIdSize) Put16(buffer, 0);
      if (!SlotValid(slot)) {
        LogLine(DBG_ERROR, "ERROR: Unknown application.");
        return STATUS_INVALID_HANDLE;
      }
      if (!haveParams) return STATUS_INVALID_PARAMETER;
      if (outLength < zelv::kApplIdSize) return STATUS_BUFFER_TOO_SMALL;
      LogLine(DBG_INFO, "Regsiter Params: MsgBufSize=%d  maxLogCon=%d  maxBDataBlocks=%d  maxBDataLen=%d",
              params.messageBufferSize, params.maxLogicalConnection, params.maxBDataBlocks, params.maxBDataLen);
      LogLine(DBG_INFO, "Register Application (id %d, idx %d, state #%08X).", slot->ApplID, slot->Index, slot->State);
      slot->State &= ~SLOT_CLEANED_UP;
      // Registering twice on one handle is refused, and the parameters of the first registration
      // stay as they are. The application has to release before it can register anew.
      if (slot->State & SLOT_REGISTERED) {
        LogLine(DBG_ERROR, "ERROR: Application already registered.");
        return STATUS_ILLEGAL_FUNCTION;
      }
      slot->Params = RegisterParams{params.messageBufferSize, params.maxLogicalConnection, params.maxBDataBlocks,
                                    params.maxBDataLen};
      slot->State |= SLOT_REGISTERED | SLOT_REGISTERED_2;
      // The number was chosen when the handle was opened; registering only reports it.
      // CheckApplicationMessage later demands it in each message written.
      Put16(buffer, slot->ApplID);
      irp->IoStatus.Information = zelv::kApplIdSize;
      return STATUS_SUCCESS;
    }
    case zelv::IOCTL_CAPI_RELEASE:
      LogLine(DBG_INFO, "CAPI_RELEASE");
      if (!SlotValid(slot)) {
        LogLine(DBG_ERROR, "ERROR: Applictaion unknown to driver.");
        return STATUS_INVALID_HANDLE;
      }
      LogLine(DBG_INFO, "Release Application (id %d, idx %d, state #%08X).", slot->ApplID, slot->Index, slot->State);
      if (!SlotRegistered(slot)) {
        LogLine(DBG_ERROR, "ERROR: Application not CAPI registered.");
        return STATUS_ILLEGAL_FUNCTION;
      }
      ReleaseApplication(slot);
      return STATUS_SUCCESS;
    case zelv::IOCTL_CAPI_GET_MANUFACTURER: {
      LogLine(DBG_INFO, "CAPI_GET_MANUFACTURER");
      if (!buffer || !outLength) return STATUS_INVALID_USER_BUFFER;
      LogLine(DBG_INFO, "inbuf_len = %lu, outbuf_len = %lu.", static_cast<unsigned long>(inLength),
              static_cast<unsigned long>(outLength));
      if (outLength < zelv::kManufacturerSize) return STATUS_BUFFER_TOO_SMALL;
      UCHAR text[zelv::kManufacturerSize] = {};
      // An open but otherwise unknown handle may ask too; the query then runs without a slot.
      NTSTATUS status = QueryController(text, SlotValid(slot) ? slot : nullptr, kWriteManufacturer, sizeof text);
      if (status == STATUS_SUCCESS) {
        // The text is always terminated, even if the answer fills the whole field.
        text[sizeof text - 1] = 0;
        std::memcpy(buffer, text, sizeof text);
        irp->IoStatus.Information = zelv::kManufacturerSize;
      }
      LogLine(DBG_INFO, "ntStatus = #%08X, IoStatus.Information = %lu.", static_cast<ULONG>(status),
              static_cast<unsigned long>(irp->IoStatus.Information));
      return status;
    }
    case zelv::IOCTL_CAPI_GET_VERSION: {
      LogLine(DBG_INFO, "CAPI_GET_VERSION");
      if (!buffer || !outLength) return STATUS_INVALID_USER_BUFFER;
      if (outLength < zelv::CapiVersionRecord::kSize) return STATUS_BUFFER_TOO_SMALL;
      zelv::CapiVersionRecord v{kCapiMajor, kCapiMinor, kManufacturerMajor, kBuildNumber};
      v.Encode({buffer, outLength});
      irp->IoStatus.Information = zelv::CapiVersionRecord::kSize;
      return STATUS_SUCCESS;
    }
    case zelv::IOCTL_CAPI_GET_SERIAL:
      LogLine(DBG_INFO, "CAPI_GET_SERIAL");
      if (buffer && outLength) {
        buffer[0] = 0;
        irp->IoStatus.Information = std::min<ULONG>(outLength, zelv::kSerialSize);
      }
      return STATUS_SUCCESS;
    case zelv::IOCTL_CAPI_GET_PROFILE:
      LogLine(DBG_INFO, "CAPI_GET_PROFILE");
      return ProfileRequest(SlotValid(slot) ? slot : nullptr, irp, inLength, outLength);
    case zelv::IOCTL_CAPI_MANUFACTURER:
      LogLine(DBG_INFO, "CAPI_MANUFACTURER");
      return STATUS_SUCCESS;
    case zelv::IOCTL_DBGMODE:
    case zelv::IOCTL_DBGBUF:
    case zelv::IOCTL_DBGREAD:
      return HandleDebugIoctl(irp, code, inLength, outLength);
    case zelv::IOCTL_PRIVATE_CONFIG:
      return HandleConfigIoctl(irp, inLength, outLength);
    case zelv::IOCTL_PRIVAT_TRACECONF:
      return HandleTraceConf(irp, inLength);
    case zelv::IOCTL_PRIVAT_TRACEDATA:
      return HandleTraceData(irp, outLength);
    case zelv::IOCTL_PRIVATE_VENDORSPEC_OP:
      return HandleVendorIoctl(irp, inLength, outLength);
    default:
      LogLine(DBG_ERROR, "ERROR: Unknown IoControlCode #%04X.", code & 0xFFFF);
      return STATUS_INVALID_PARAMETER;
  }
}

// After IoCompleteRequest the IRP may already be gone, so the last log line and the return use
// only the local status.
NTSTATUS Finish(PIRP irp, NTSTATUS status, const char* where) {
  if (status == STATUS_PENDING) {
    IoMarkIrpPending(irp);
  } else {
    LogLine(DBG_INFO, "IoCompleteRequest.");
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
  LogLine(DBG_INFO, "Return from %s () with status #%08X.", where, static_cast<ULONG>(status));
  return status;
}

// The record of an internal request: {message pointer, data pointer}.
bool InternalRecord(PIRP irp, PVOID pointers[2]) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  // The record is two pointers long, 16 octets on a 64-bit system and 8 on a 32-bit one.
  if (!buffer || stack->Parameters.DeviceIoControl.InputBufferLength < 2 * sizeof(PVOID)) return false;
  std::memcpy(pointers, buffer, 2 * sizeof(PVOID));
  // Only the message pointer is required. The data pointer may be null, and InternalPut then sends
  // no data.
  return pointers[0] != nullptr;
}

// The client's message and data lie in separate places. They are joined in a local copy, which is
// then traced and sent like a write from an application, so the client's own message isn't
// changed.
NTSTATUS InternalPut(AppSlot* slot, PIRP irp) {
  LogLine(DBG_INFO, "CAPI_PUT_MESSAGE");
  if (!SlotValid(slot)) {
    LogLine(DBG_ERROR, "ERROR: Application unknown to driver.");
    return STATUS_INVALID_HANDLE;
  }
  PVOID pointers[2];
  if (!InternalRecord(irp, pointers)) {
    LogLine(DBG_ERROR, "ERROR: IRP buffer is NULL!");
    return STATUS_INVALID_USER_BUFFER;
  }
  auto* m = static_cast<const UCHAR*>(pointers[0]);
  ULONG length = Get16(m);
  // The upper bound also guarantees that the message fits into the local copy below.
  if (length < capi::kMinMessageLength || length > kMaxMessageData) return CapiInfo(capi::kInfoIllegalCommand);
  ULONG controller = MsgAddress(m) & 0x7F;
  if (controller && !BindingOf(controller)) {
    LogLine(DBG_ERROR, "ERROR: Controller out of range! (Contr: %lu, Max Contr: %d", static_cast<unsigned long>(controller),
            Globals().TotalControllers);
    return STATUS_INVALID_PARAMETER;
  }
  USHORT command = MsgCommand(m);
  // The handle of the response lies at offsets 12 and 13, hence at least 14 octets.
  if (command == capi::kDataB3Resp && length >= 14) {
    // The data of the indication it answers is no longer needed.
    KIRQL irql;
    KeAcquireSpinLock(&slot->HeldDataB3IndLock, &irql);
    for (PLIST_ENTRY e = slot->HeldDataB3Ind.Flink; e != &slot->HeldDataB3Ind; e = e->Flink) {
      auto* q = CONTAINING_RECORD(e, QueueBlock, Link);
      // The response belongs to the indication with the same address and the same data handle,
      // which is at offset 18 in the indication but at offset 12 in the response.
      if (MsgAddress(q->Message) == MsgAddress(m) && Get16(q->Message + 18) == Get16(m + 12)) {
        RemoveEntryList(e);
        FreeQueueBlock(q);
        // The entry has just been freed, so the loop must end here and not follow its link.
        break;
      }
    }
    KeReleaseSpinLock(&slot->HeldDataB3IndLock, irql);
  }
  UCHAR copy[kMaxMessageData];
  ULONG size = std::min(length, kMaxMessageData);
  std::memcpy(copy, m, size);
  if (command == capi::kDataB3Req) {
    if (length != kDataB3Length) return CapiInfo(capi::kInfoIllegalCommand);
    ULONG data = std::min<ULONG>(Get16(m + 16), kMaxDataB3);
    // The data goes directly behind the fixed message, cut to kMaxDataB3 if the client claims
    // more.
    if (data && pointers[1]) std::memcpy(copy + kDataB3Length, pointers[1], data);
    // The length field in the copy must agree with what was really appended. If the client says
    // 128 but passes no data pointer, the field becomes 0 and size is kDataB3Length alone.
    Put16(copy + 16, static_cast<USHORT>(pointers[1] ? data : 0));
    size = kDataB3Length + (pointers[1] ? data : 0);
  }
  if (!SlotRegistered(slot)) {
    LogLine(DBG_ERROR, "ERROR: Application not registered.");
    return STATUS_ILLEGAL_FUNCTION;
  }
  TraceAppSide(copy, size, "A-->C: ");
  if (Ch4WriteHook(slot, copy, size)) return STATUS_SUCCESS;
  return WriteMessageToNDIS(copy, slot, kWriteCapiMessage, size);
}

NTSTATUS InternalGet(AppSlot* slot, PIRP irp) {
  LogLine(DBG_INFO, "CAPI_GET_MESSAGE");
  if (!SlotValid(slot)) return STATUS_INVALID_HANDLE;
  // The block held from an earlier GET is released at the start of the next one, so a client must
  // be finished with it before asking again.
  if (slot->HeldGet) {
    FreeQueueBlock(slot->HeldGet);
    slot->HeldGet = nullptr;
  }
  PVOID pointers[2];
  // The size of the output record is checked before the IRP can be pended, so whoever completes it
  // later can rely on there being room for both pointers.
  if (!irp->AssociatedIrp.SystemBuffer ||
      IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength < sizeof pointers)
    return STATUS_INVALID_USER_BUFFER;
  if (!SlotRegistered(slot)) return STATUS_ILLEGAL_FUNCTION;
  // Works like the loop in DispatchRead: if another reader takes the message first, the request is
  // tried again. Nothing is ever put back here, because the client receives pointers and not a
  // copy that might be too short.
  for (;;) {
    if (PendRead(slot, irp)) return STATUS_PENDING;
    if (QueueBlock* q = TakeQueued(slot)) {
      HandOutToInternalClient(slot, irp, q);
      return STATUS_SUCCESS;
    }
  }
}

}  // namespace

// Requests from kernel mode pass at once. Otherwise the primary token of the requesting process
// decides, not a token its thread may be impersonating; without a process the answer is no.
bool RequestorIsAdmin(PIRP irp) {
  if (irp->RequestorMode == KernelMode) return true;
  PEPROCESS process = IoGetRequestorProcess(irp);
  if (!process) return false;
  PACCESS_TOKEN token = PsReferencePrimaryToken(process);
  bool admin = SeTokenIsAdmin(token);
  // PsReferencePrimaryToken took a reference, which must be given back or the token could never be
  // freed.
  PsDereferencePrimaryToken(token);
  return admin;
}

// The order matters: globals are cleared, then locks and lists prepared, then the names read, the
// device created, and NDIS told last.
NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  CapiGlobals& g = Globals();
  if (g.Loaded) return STATUS_OBJECT_NAME_COLLISION;
  // This has to come before any lock or list in the globals is initialised, because it would wipe
  // them out.
  std::memset(&g, 0, sizeof g);
  g.Driver = driver;
  KeInitializeSpinLock(&g.RingLock);
  KeInitializeSpinLock(&g.TraceHookLock);
  ExInitializeNPagedLookasideList(&g.QueueBlocks, nullptr, nullptr, 0, sizeof(QueueBlock), kDefaultPoolTag, 0);
  InitIncomingBlocks();
  LogLine(DBG_INFO, "CAPI Protocol Driver v%d.%d.%d.%d", kCapiMajor, kCapiMinor, kManufacturerMajor, kBuildNumber);
  LogLine(DBG_INFO, "%s %s %s", kMakerName, kBuildDate, kBuildTime);
  LogLine(DBG_INFO, "Enter DriverEntry");
  char banner[64];
  std::snprintf(banner, sizeof banner, "%d|%s|%s", kBuildNumber, kBuildDate, kBuildTime);
  WriteEvtLogEntry(driver, EVT_DRIVER_STARTED, banner);

  ReadParameters(registryPath);
  WCHAR deviceName[17] = {};
  if (!FindDeviceName(deviceName)) {
    LogLine(DBG_ERROR, "We have found no DeviceName so do not init!!!");
    WriteEvtLogEntry(driver, EVT_NO_CAPI20_ENTRY, nullptr);
    return STATUS_UNSUCCESSFUL;
  }
  std::u16string name(deviceName);
  // The names fit comfortably: FindDeviceName yields at most 15 characters, and the longer prefix
  // has 12, which makes 28 with the terminator against a capacity of 48.
  SetUnicode(g.DeviceName, g.DeviceNameText, 48, u"\\Device\\" + name);
  SetUnicode(g.LinkName, g.LinkNameText, 48, u"\\DosDevices\\" + name);
  InitializeListHead(&g.Incoming);
  KeInitializeSpinLock(&g.IncomingLock);
  KeInitializeSpinLock(&g.DpcLock);
  KeInitializeDpc(&g.PlciDpc, HandlePLCI, nullptr);
  KeInitializeSpinLock(&g.MessageNumberLock);
  g.MessageNumberLockReady = TRUE;
  KeInitializeEvent(&g.ConfigDone, NotificationEvent, FALSE);
  Ch4InitTimer();
  NTSTATUS status = DeviceInit(driver);
  if (!NT_SUCCESS(status)) {
    LogLine(DBG_ERROR, "Exit DriverEntry Status=$%08X", static_cast<ULONG>(status));
    return status;
  }
  g.Loaded = TRUE;
  // NDIS may start binding adapters before the registration call returns, so the device, its
  // extension and the locks must be complete by now.
  status = RegisterProtocol();
  if (status != NDIS_STATUS_SUCCESS) {
    LogLine(DBG_ERROR, "Failed to register protocol with NDIS");
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<ULONG>(status));
    WriteEvtLogEntry(driver, EVT_PROTOCOL_FAILED, text);
    // DeviceInit succeeded earlier, so its work is undone here by hand. The slot blocks go before
    // the device, whose extension holds the slots.
    IoDeleteSymbolicLink(&g.LinkName);
    FreeSlotBlocks(&g.Ext->Slots[0]);
    IoDeleteDevice(g.Device);
    g.Device = nullptr;
    g.Ext = nullptr;
    g.Loaded = FALSE;
    return status;
  }
  LogLine(DBG_INFO, "Exit DriverEntry Status=$%08X", 0u);
  return STATUS_SUCCESS;
}

// Sources of new work are shut off first (protocol, DPC, timer), then what they left behind is
// freed, and only then do the pools and the device they used go away.
VOID Unload(PDRIVER_OBJECT) {
  CapiGlobals& g = Globals();
  if (g.ProtocolHandle) {
    NDIS_STATUS status;
    NdisDeregisterProtocol(&status, g.ProtocolHandle);
    g.ProtocolHandle = nullptr;
  }
  KeRemoveQueueDpc(&g.PlciDpc);
  Ch4StopTimer();
  // Received blocks nobody has processed are drained, while the lookaside list made for incoming
  // blocks still exists.
  UCHAR* data;
  ULONG size;
  void* block;
  while (TakeIncoming(&data, &size, &block)) FreeIncoming(block);
  if (CapiDeviceExtension* x = g.Ext) {
    TraceCleanup(x->TraceOwner);
    for (AppSlot& slot : x->Slots) {
      // Slot 0 is the driver's own and not an application, so it skips the application clean-up
      // and only has its blocks freed.
      if (&slot != &x->Slots[0] && (slot.State & SLOT_IN_USE)) CleanupApplication(&slot);
      FreeSlotBlocks(&slot);
    }
    for (PlciRecord& r : x->Plci) FreePlci(&r);
  }
  // Lookaside lists may be deleted only once their blocks have been returned, hence after the
  // slots and PLCI records are done.
  ExDeleteNPagedLookasideList(&g.QueueBlocks);
  ExDeleteNPagedLookasideList(&g.IncomingBlocks);
  IoDeleteSymbolicLink(&g.LinkName);
  if (g.Device) IoDeleteDevice(g.Device);
  g.Device = nullptr;
  g.Ext = nullptr;
  if (g.Ring.Buffer) ExFreePool(g.Ring.Buffer);
  g.Ring = RingBuffer{};
  g.Loaded = FALSE;
  LogLine(DBG_INFO, "CapiDriver: unloading");
}

NTSTATUS DispatchIrp(PDEVICE_OBJECT, PIRP irp) {
  CapiDeviceExtension* x = Ext();
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  AppSlot* slot = FindSlot(file);
  NTSTATUS status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  switch (stack->MajorFunction) {
    case IRP_MJ_CREATE: {
      LogLine(DBG_INFO, "IRP_MJ_CREATE");
      // One file object can own one slot, so a create on a file object that already has a slot is
      // refused.
      if (slot) {
        LogLine(DBG_ERROR, "ERROR: Invalid session handle. Session already created.");
        status = STATUS_INVALID_HANDLE;
        break;
      }
      AppSlot* free = nullptr;
      for (AppSlot& s : x->Slots)
        if (!(s.State & SLOT_IN_USE)) {
          free = &s;
          break;
        }
      if (!free) {
        LogLine(DBG_ERROR, "ERROR: All session slots used.");
        status = STATUS_TOO_MANY_NAMES;
        break;
      }
      // The blocks are allocated before the slot is marked in use, so a failure leaves it free for
      // the next create.
      status = AllocateSlotBlocks(free);
      if (!NT_SUCCESS(status)) break;
      USHORT id = 1;
      // Finds the lowest number not in use, starting at 1. With 1 and 3 taken, the first pass
      // moves on to 2 and the second pass finds it free. The number need not equal the index of
      // the slot.
      for (bool taken = true; taken && id <= kSlotCount; ) {
        taken = false;
        for (const AppSlot& s : x->Slots)
          if ((s.State & SLOT_IN_USE) && s.ApplID == id) taken = true;
        if (taken) ++id;
      }
      free->State = SLOT_IN_USE;
      free->FileObject = file;
      free->ApplID = id;
      ++x->OpenApplications;
      LogLine(DBG_INFO, "Application slot (id %d, idx %d) allocated.", free->ApplID, free->Index);
      break;
    }
    case IRP_MJ_READ:
      LogLine(DBG_INFO, "IRP_MJ_READ");
      status = DispatchRead(slot, irp);
      break;
    case IRP_MJ_WRITE:
      LogLine(DBG_INFO, "IRP_MJ_WRITE");
      status = DispatchWrite(slot, irp);
      break;
    case IRP_MJ_CLEANUP:
      LogLine(DBG_INFO, "IRP_MJ_CLEANUP");
      if (SlotValid(slot)) {
        CleanupApplication(slot);
        LogLine(DBG_INFO, "Application slot (id %d, idx %d, state #%08X) cleaned up.", slot->ApplID, slot->Index,
                slot->State);
      } else {
        status = STATUS_INVALID_HANDLE;
      }
      // Trace and configuration clean-up go by the file object and run even if it has no slot.
      TraceCleanup(file);
      ConfigCleanup(file);
      break;
    case IRP_MJ_CLOSE:
      LogLine(DBG_INFO, "IRP_MJ_CLOSE");
      if (SlotValid(slot)) {
        // Logged before CloseApplication, while the slot still holds the values of this
        // application.
        LogLine(DBG_INFO, "Application slot (id %d, idx %d, state #%08X) closed.", slot->ApplID, slot->Index,
                slot->State);
        CloseApplication(slot);
      } else {
        status = STATUS_INVALID_HANDLE;
      }
      TraceClose(file);
      break;
    case IRP_MJ_SHUTDOWN:
      LogLine(DBG_INFO, "IRP_MJ_SHUTDOWN");
      break;
    default:
      LogLine(DBG_INFO, "IRP_MJ #%04X unknown", stack->MajorFunction);
      break;
  }
  // A pended IRP may already have been completed by someone else, so it must not be touched from
  // here on.
  if (status == STATUS_PENDING) return STATUS_PENDING;
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  irp->IoStatus.Information = 0;
  NTSTATUS status =
      ControlRequest(irp, stack->Parameters.DeviceIoControl.IoControlCode,
                     stack->Parameters.DeviceIoControl.InputBufferLength, stack->Parameters.DeviceIoControl.OutputBufferLength);
  // A handler may have set a length before it failed; clearing it keeps a failed request from
  // reporting returned data.
  if (!NT_SUCCESS(status)) irp->IoStatus.Information = 0;
  return Finish(irp, status, "DispatchDeviceControl");
}

NTSTATUS DispatchInternalDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction != IRP_MJ_INTERNAL_DEVICE_CONTROL && stack->MajorFunction != IRP_MJ_DEVICE_CONTROL) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
  }
  AppSlot* slot = FindSlot(stack->FileObject);
  irp->IoStatus.Information = 0;
  NTSTATUS status;
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case zelv::IOCTL_CAPI_PUT_MESSAGE:
      status = InternalPut(slot, irp);
      break;
    case zelv::IOCTL_CAPI_GET_MESSAGE:
      status = InternalGet(slot, irp);
      // PendRead has already marked the IRP pending and may have lost it to another thread, so it
      // must not go through Finish, which would touch it again.
      if (status == STATUS_PENDING) return STATUS_PENDING;
      break;
    default:
      // All other codes take the ordinary path with the same administrator check. That path
      // completes the IRP itself, so Finish must not run a second time.
      return DispatchDeviceControl(device, irp);
  }
  return Finish(irp, status, "DispatchInternalDeviceControl");
}

}  // namespace zelvcapi

/*
 * Implements the NT I/O manager calls for an emulated machine: device objects and their names,
 * MDLs, device queues and the life of an IRP. Each live object is owned by a table in IoState
 * keyed by its address, so a pointer can be checked for liveness before use. An IRP is allocated
 * with a side record, moves down the device stack through IoCallDriver, comes back up through
 * IoCompleteRequest and ends in FinishIrp, which delivers results and releases what it holds.
 * Freed packets, records and MDLs go to bounded spare lists and are handed out again.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/nt/EventLog.h"
#include "platform/nt/IoInternal.h"
#include "platform/nt/Kernel.h"
#include "platform/world/Poison.h"
#include "platform/world/World.h"

namespace emu::nt {

namespace {
// Packets come from the aligned operator new, so each delete of one must pass the same alignment.
constexpr std::align_val_t kIrpAlignment{16};
// Freed packets and entries kept per list; more are given back.
constexpr std::size_t kLookasideDepth = 64;
// A reused record keeps at most this much buffer room.
constexpr std::size_t kKeptBufferRoom = 64 * 1024;

// Empties a buffer but keeps its allocation for the next IRP, unless that is over the limit. A
// capacity of 65536 bytes stays; 65537 is given up by swapping with an empty temporary, since
// clear() alone never returns memory.
void TrimRoom(std::vector<std::uint8_t>& buffer) {
  buffer.clear();
  if (buffer.capacity() > kKeptBufferRoom) std::vector<std::uint8_t>().swap(buffer);
}
}  // namespace

// Brings a used record back to the state of a fresh one. AllocateIrpFor sets nothing but the kind
// on a reused record, so a field added to IrpExtra must be cleared here too, or it leaks into the
// next IRP.
void IrpExtra::Reset() {
  kind = Kind::kAllocated;
  TrimRoom(systemBuffer);
  TrimRoom(bounce);
  outputLength = 0;
  builtOutput = nullptr;
  file = nullptr;
  user = nullptr;
  userRecord.done = nullptr;
  userRecord.output = nullptr;
  userRecord.outputLength = 0;
  userRecord.source = UserRequest::Source::kNone;
  userRecord.abandoned = false;
  userRecord.processKey = nullptr;
  internalDone = nullptr;
  completing = false;
}

// The built-in process that stands for kernel work; RequestorOf returns it when there is no
// emulated process. Pid 4 is the usual pid of the NT System process.
IoState::IoState() {
  system.pid = 4;
  system.name = "System";
  system.user = "SYSTEM";
  system.admin = true;
}

// The map owns only the side records, so the packets of live IRPs are deleted by hand before the
// map is cleared.
IoState::~IoState() {
  for (auto& [irp, extra] : irps) ::operator delete(const_cast<IRP*>(irp), kIrpAlignment);
  irps.clear();
  for (std::size_t count = 0; count < irpLookaside.size(); ++count)
    for (PIRP irp : irpLookaside[count]) {
      // Spare packets were poisoned when they were shelved, so the poison is lifted before the
      // memory goes back. The list index is the stack count, which gives the packet size without
      // reading the packet.
      UnpoisonReused(irp, IoSizeOfIrp(static_cast<CCHAR>(count)));
      ::operator delete(irp, kIrpAlignment);
    }
}


// Finds the EPROCESS that drivers see for an emulated process, making it on first use. Identity
// and admin state are taken at that moment and not refreshed here on later calls. The record sits
// behind a unique_ptr, so its address holds while the map grows.
EPROCESS* RequestorOf(IoState& io, const Process* process) {
  if (!process) return &io.system;
  auto& slot = io.processes[process];
  if (!slot) {
    slot = std::make_unique<EPROCESS>();
    slot->pid = process->Pid();
    slot->name = process->Name();
    slot->user = process->GetUser().name;
    slot->admin = process->IsAdmin();
  }
  return slot.get();
}

// Looks the pointer up by address without dereferencing it, so a stale or null device pointer just
// yields null. Callers use this as the liveness test, and the two lookups below work the same way.
DeviceRecord* RecordOf(IoState& io, const DEVICE_OBJECT* device) {
  auto it = io.devices.find(device);
  return it == io.devices.end() ? nullptr : it->second.get();
}

FileRecord* RecordOf(IoState& io, const FILE_OBJECT* file) {
  auto it = io.files.find(file);
  return it == io.files.end() ? nullptr : it->second.get();
}

IrpExtra* ExtraOf(IoState& io, const IRP* irp) {
  auto it = io.irps.find(irp);
  return it == io.irps.end() ? nullptr : it->second.get();
}

// Folds ASCII letters only; other characters keep their case and so stay distinct in name lookups.
std::u16string UpperName(std::u16string_view name) {
  std::u16string s(name);
  for (auto& c : s)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return s;
}

namespace {

// Length counts bytes, so 10 means five characters, and no terminator is needed. The view borrows
// the caller's buffer and must not outlive it.
std::u16string_view View(PCUNICODE_STRING s) {
  if (!s || !s->Buffer) return {};
  return std::u16string_view(s->Buffer, s->Length / sizeof(WCHAR));
}

// "\DosDevices\X" and "\GLOBAL??\X" are "\??\X".
std::u16string CanonicalName(std::u16string_view name) {
  std::u16string upper = UpperName(name);
  for (std::u16string_view prefix : {std::u16string_view(u"\\DOSDEVICES\\"), std::u16string_view(u"\\GLOBAL??\\")}) {
    if (upper.compare(0, prefix.size(), prefix) == 0) return u"\\??\\" + upper.substr(prefix.size());
  }
  return upper;
}

// Accepts an absolute path with at least one character after the backslash, no trailing backslash
// and no empty component. "\Device\A" passes; "\", "Device\A", "\Device\" and "\Device\\A" do not.
bool ValidName(std::u16string_view name) {
  if (name.size() < 2 || name[0] != u'\\' || name.back() == u'\\') return false;
  return name.find(u"\\\\") == std::u16string_view::npos;
}

// A device goes away only when it has been deleted and nobody references it. Both IoDeleteDevice
// and ObDereferenceObject call this, so whichever comes last frees it; the pointer may be dangling
// afterwards.
void FreeDeviceIfUnused(IoState& io, DEVICE_OBJECT* device) {
  DeviceRecord* record = RecordOf(io, device);
  if (record && record->deletePending && device->ReferenceCount <= 0) io.devices.erase(device);
}

// Final processing once no completion routine holds the IRP any more.
void FinishIrp(IoState& io, PIRP irp) {
  Machine& machine = ThisMachine();
  // Taking the record out first makes the IRP not live at once, so a further completion or free of
  // the same pointer is caught. The local unique_ptr keeps the record alive to the end of this
  // function.
  std::unique_ptr<IrpExtra> record = TakeIrpRecord(io, irp);
  IrpExtra& extra = *record;
  // Copied to locals because the packet is freed before the callbacks that need them.
  NTSTATUS status = irp->IoStatus.Status;
  ULONG_PTR information = irp->IoStatus.Information;

  // Copies a built request's buffered output back to the caller. NT_ERROR is false for warnings as
  // well as successes, so a warning status still delivers its partial data.
  if (extra.kind == IrpExtra::Kind::kBuilt && (irp->Flags & IRP_BUFFERED_IO) && (irp->Flags & IRP_INPUT_OPERATION) &&
      !NT_ERROR(status) && extra.builtOutput) {
    // The count set by the driver is cut to the caller's buffer: 40 bytes reported for a 32-byte
    // buffer copies 32, and 32 is also what the status block receives.
    if (information > extra.outputLength) {
      KernelAssert("IRP completed with more buffered output than its output buffer holds");
      information = extra.outputLength;
    }
    std::memcpy(extra.builtOutput, extra.systemBuffer.data(), information);
  }
  // An abandoned user request gets neither data nor callback, as its output pointer may no longer
  // be wanted. For the others, the source field picks which kernel-side buffer holds the result,
  // and the copy is limited to the user's length.
  if (extra.kind == IrpExtra::Kind::kUser && extra.user && !extra.user->abandoned && !NT_ERROR(status)) {
    UserRequest& user = *extra.user;
    const std::uint8_t* source = nullptr;
    if (user.source == UserRequest::Source::kSystemBuffer) {
      source = extra.systemBuffer.data();
      if (information > user.outputLength)
        KernelAssert("IRP completed with more buffered output than its output buffer holds");
    } else if (user.source == UserRequest::Source::kBounce) {
      source = extra.bounce.data();
    }
    if (source && user.output) std::memcpy(user.output, source, std::min<ULONG_PTR>(information, user.outputLength));
  }
  // MDLs of the IRP go with it.
  for (PMDL mdl = irp->MdlAddress; mdl;) {
    // The link is read before the release, because ReleaseMdl may destroy the MDL or shelve it for
    // reuse.
    PMDL next = mdl->Next;
    ReleaseMdl(io, mdl);
    mdl = next;
  }
  irp->MdlAddress = nullptr;
  // The status block is filled before the event is set, so a waiter that wakes finds the final
  // result.
  if (irp->UserIosb) {
    irp->UserIosb->Status = status;
    irp->UserIosb->Information = information;
  }
  if (irp->UserEvent) KeSetEvent(irp->UserEvent, 0, FALSE);
  FileRecord* file = extra.file;
  // From here on the packet may be poisoned, reused or deleted. Only the locals and the record may
  // be used below.
  FreeIrpPacket(io, irp);

  if (extra.kind == IrpExtra::Kind::kUser && extra.user && !extra.user->abandoned && extra.user->done) {
    // Called in the record, which is out of the live IRPs and not yet reused.
    extra.user->done(status, information);
    extra.user->done = nullptr;
  }
  // The callbacks may start new I/O. This record cannot be handed out to it, because it joins the
  // spare list only after they return.
  if (extra.internalDone) extra.internalDone(status, information);
  if (file) ReleaseFilePointer(machine, file);
  RecycleIrpRecord(io, std::move(record));
}

// Stands in for a missing dispatch entry in IoCallDriver. It completes the IRP like a real driver
// would, so the sender's completion routines and event still fire.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace

// Builds a zeroed packet with its stack locations right behind the header and registers it as live
// together with a side record. A stack size below 1 counts as 1. With no thread given, the IRP is
// charged to the current process.
PIRP AllocateIrpFor(IoState& io, IrpExtra::Kind kind, CCHAR stackSize, PETHREAD thread) {
  if (stackSize < 1) stackSize = 1;
  USHORT size = IoSizeOfIrp(stackSize);
  auto count = static_cast<std::size_t>(stackSize);
  PIRP irp;
  // A list holds packets of one stack count only, so a packet taken from it always has the right
  // size.
  if (count < io.irpLookaside.size() && !io.irpLookaside[count].empty()) {
    irp = io.irpLookaside[count].back();
    io.irpLookaside[count].pop_back();
    UnpoisonReused(irp, size);
  } else {
    irp = static_cast<PIRP>(::operator new(size, kIrpAlignment));
  }
  std::memset(static_cast<void*>(irp), 0, size);
  irp->Type = IO_TYPE_IRP;
  irp->Size = size;
  irp->StackCount = stackSize;
  // A new IRP stands one above its last location, meaning no driver holds it yet. With two
  // locations CurrentLocation is 3 and the pointer is just past the array, so only the next
  // location, number 2, may be filled in.
  irp->CurrentLocation = static_cast<CHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackSize;
  irp->Tail.Overlay.Thread = thread ? thread : &RequestorOf(io, CurrentProcess())->thread;
  irp->RequestorMode = KernelMode;
  InitializeListHead(&irp->ThreadListEntry);
  std::unique_ptr<IrpExtra> record;
  if (!io.spareIrpRecords.empty()) {
    record = std::move(io.spareIrpRecords.back());
    io.spareIrpRecords.pop_back();
  } else {
    record = std::make_unique<IrpExtra>();
  }
  record->kind = kind;
  io.irps.emplace(irp, std::move(record));
  return irp;
}

// Frees only the packet memory; the side record must already be taken out of io.irps, or the map
// would keep a dead key. The stack count is read from the packet, so it has to be intact up to
// here.
void FreeIrpPacket(IoState& io, PIRP irp) {
  auto count = static_cast<std::size_t>(irp->StackCount);
  if (io.irpLookaside.size() <= count) io.irpLookaside.resize(count + 1);
  if (io.irpLookaside[count].size() < kLookasideDepth) {
    PoisonKept(irp, IoSizeOfIrp(irp->StackCount));
    io.irpLookaside[count].push_back(irp);
  } else {
    ::operator delete(irp, kIrpAlignment);
  }
}

// The IRP must be live, as the lookup result is used unchecked; both callers have looked it up
// before. Removing it from the map is what makes it count as no longer live.
std::unique_ptr<IrpExtra> TakeIrpRecord(IoState& io, const IRP* irp) {
  auto it = io.irps.find(irp);
  std::unique_ptr<IrpExtra> record = std::move(it->second);
  io.irps.erase(it);
  return record;
}

void RecycleIrpRecord(IoState& io, std::unique_ptr<IrpExtra> record) {
  if (io.spareIrpRecords.size() >= kLookasideDepth) return;
  record->Reset();
  io.spareIrpRecords.push_back(std::move(record));
}

// Returns false for a pointer that is not in the table, which is how a double free is noticed. The
// MDL moves to the spare list if there is room; otherwise erasing the entry destroys it.
bool ReleaseMdl(IoState& io, PMDL mdl) {
  auto it = io.mdls.find(mdl);
  if (it == io.mdls.end()) return false;
  if (io.spareMdls.size() < kLookasideDepth) io.spareMdls.push_back(std::move(it->second));
  io.mdls.erase(it);
  return true;
}

}  // namespace emu::nt

using namespace emu::nt;

// ---- requestor -----------------------------------------------------------------

PEPROCESS PsGetCurrentProcess() { return RequestorOf(Io(), emu::CurrentProcess()); }
PEPROCESS IoGetCurrentProcess() { return PsGetCurrentProcess(); }
HANDLE PsGetCurrentProcessId() { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(PsGetCurrentProcess()->pid)); }
// A process record holds a single thread object, so all threads of a process look like the same
// PETHREAD to a driver.
PETHREAD PsGetCurrentThread() { return &PsGetCurrentProcess()->thread; }

// Goes by the thread stored when the IRP was allocated, not by the current process, so the answer
// stays right when a driver asks from another context.
PEPROCESS IoGetRequestorProcess(PIRP irp) {
  if (!irp || !irp->Tail.Overlay.Thread) return nullptr;
  return irp->Tail.Overlay.Thread->process;
}

ULONG IoGetRequestorProcessId(PIRP irp) {
  PEPROCESS p = IoGetRequestorProcess(irp);
  return p ? p->pid : 0;
}

// The token is a member of the process record and lives as long as it does. No count is kept, so
// the matching dereference has nothing to do.
PACCESS_TOKEN PsReferencePrimaryToken(PEPROCESS process) { return process ? &process->token : nullptr; }
VOID PsDereferencePrimaryToken(PACCESS_TOKEN) {}

BOOLEAN SeTokenIsAdmin(PACCESS_TOKEN token) {
  if (!token) return FALSE;
  // The token pointer is the address of the member inside EPROCESS, so subtracting its offset
  // gives back the process. Only pointers from PsReferencePrimaryToken fit this.
  auto* process = reinterpret_cast<EPROCESS*>(static_cast<char*>(token) - offsetof(EPROCESS, token));
  return process->admin ? TRUE : FALSE;
}

// ---- MDLs ----------------------------------------------------------------------

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN, PIRP irp) {
  auto& io = Io();
  std::unique_ptr<MDL> record;
  if (!io.spareMdls.empty()) {
    record = std::move(io.spareMdls.back());
    io.spareMdls.pop_back();
  } else {
    record = std::make_unique<MDL>();
  }
  PMDL raw = record.get();
  io.mdls.emplace(raw, std::move(record));
  // The record may be a reused one, so old flags and links are wiped. ByteOffset stays 0 and
  // StartVa takes the full address, not one rounded down to a page; StartVa plus ByteOffset is
  // therefore the caller's address.
  std::memset(static_cast<void*>(raw), 0, sizeof(MDL));
  raw->Size = sizeof(MDL);
  raw->StartVa = virtualAddress;
  raw->ByteCount = length;
  if (irp) {
    // A primary MDL becomes the head of the IRP's chain, while a secondary one goes to the tail.
    // MDLs on the chain are released when the IRP is finished or freed.
    if (!secondaryBuffer || !irp->MdlAddress) {
      irp->MdlAddress = raw;
    } else {
      PMDL last = irp->MdlAddress;
      while (last->Next) last = last->Next;
      last->Next = raw;
    }
  }
  return raw;
}

VOID IoFreeMdl(PMDL mdl) {
  if (!mdl || !ReleaseMdl(Io(), mdl)) KernelAssert("IoFreeMdl of a list that is not allocated (freed twice?)");
}

VOID MmBuildMdlForNonPagedPool(PMDL mdl) {
  mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
  mdl->MappedSystemVa = static_cast<char*>(mdl->StartVa) + mdl->ByteOffset;
}

VOID MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE, LOCK_OPERATION) {
  NT_ASSERT_IRQL_LE(APC_LEVEL);
  mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

VOID MmUnlockPages(PMDL mdl) {
  if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) KernelAssert("MmUnlockPages of pages that are not locked");
  mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
  if (!mdl) return nullptr;
  mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
  // No mapping is made: the system address is simply the address the MDL describes.
  mdl->MappedSystemVa = static_cast<char*>(mdl->StartVa) + mdl->ByteOffset;
  return mdl->MappedSystemVa;
}
PVOID MmGetSystemAddressForMdl(PMDL mdl) { return MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority); }
PVOID MmGetMdlVirtualAddress(PMDL mdl) { return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset; }
ULONG MmGetMdlByteCount(PMDL mdl) { return mdl->ByteCount; }
ULONG MmGetMdlByteOffset(PMDL mdl) { return mdl->ByteOffset; }

// ---- device queues -------------------------------------------------------------

VOID KeInitializeDeviceQueue(PKDEVICE_QUEUE queue) {
  queue->Type = 0x14;
  queue->Size = sizeof(KDEVICE_QUEUE);
  InitializeListHead(&queue->DeviceListHead);
  KeInitializeSpinLock(&queue->Lock);
  queue->Busy = FALSE;
}

// FALSE means the device was idle: the entry is not queued, the queue turns busy and the caller
// must start the request itself. TRUE means the entry waits in the list until KeRemoveDeviceQueue
// hands it out.
BOOLEAN KeInsertDeviceQueue(PKDEVICE_QUEUE queue, PKDEVICE_QUEUE_ENTRY entry) {
  if (!queue->Busy) {
    queue->Busy = TRUE;
    entry->Inserted = FALSE;
    return FALSE;
  }
  InsertTailList(&queue->DeviceListHead, &entry->DeviceListEntry);
  entry->Inserted = TRUE;
  return TRUE;
}

// Busy is dropped only when a call finds the list empty, not when the last entry leaves. Insert A,
// then B: A starts at once and B waits. The first removal returns B with the queue still busy; the
// second returns null and makes it idle.
PKDEVICE_QUEUE_ENTRY KeRemoveDeviceQueue(PKDEVICE_QUEUE queue) {
  if (IsListEmpty(&queue->DeviceListHead)) {
    queue->Busy = FALSE;
    return nullptr;
  }
  auto* entry = CONTAINING_RECORD(RemoveHeadList(&queue->DeviceListHead), KDEVICE_QUEUE_ENTRY, DeviceListEntry);
  entry->Inserted = FALSE;
  return entry;
}

// Takes a waiting entry out of the middle, as a cancel routine needs. FALSE means the entry was
// not waiting any more, so someone else is handling it. The busy state is left alone.
BOOLEAN KeRemoveEntryDeviceQueue(PKDEVICE_QUEUE, PKDEVICE_QUEUE_ENTRY entry) {
  if (!entry->Inserted) return FALSE;
  RemoveEntryList(&entry->DeviceListEntry);
  entry->Inserted = FALSE;
  return TRUE;
}

// ---- devices and names ---------------------------------------------------------

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driverObject, ULONG deviceExtensionSize, PUNICODE_STRING deviceName,
                        DEVICE_TYPE deviceType, ULONG deviceCharacteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceObject) {
  NT_ASSERT_IRQL_LE(APC_LEVEL);
  *deviceObject = nullptr;
  auto& io = Io();
  std::u16string name(View(deviceName));
  std::u16string key;
  if (!name.empty()) {
    // All name checks come before anything is created, so a failed call leaves no device, name or
    // link behind. A device without a name skips them.
    if (!ValidName(name)) return STATUS_OBJECT_NAME_INVALID;
    key = CanonicalName(name);
    if (io.names.count(key)) return STATUS_OBJECT_NAME_COLLISION;
  }
  auto record = std::make_unique<DeviceRecord>();
  record->name = name;
  // The extension is held in units of max_align_t so that any structure placed there is aligned.
  // The size is rounded up: with 16-byte units, 20 bytes give (20 + 15) / 16 = 2 units, or 32
  // bytes.
  record->extension.resize((deviceExtensionSize + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t));
  if (!record->extension.empty())
    std::memset(static_cast<void*>(record->extension.data()), 0, record->extension.size() * sizeof(std::max_align_t));
  DEVICE_OBJECT& d = record->device;
  d.Type = IO_TYPE_DEVICE;
  d.Size = sizeof(DEVICE_OBJECT);
  d.DriverObject = driverObject;
  d.Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
  d.Characteristics = deviceCharacteristics;
  d.DeviceExtension = deviceExtensionSize ? record->extension.data() : nullptr;
  d.DeviceType = deviceType;
  d.StackSize = 1;
  KeInitializeDeviceQueue(&d.DeviceQueue);
  if (driverObject) {
    // New devices go to the head of the driver's list, so walking NextDevice meets the newest
    // first.
    d.NextDevice = driverObject->DeviceObject;
    driverObject->DeviceObject = &d;
  }
  if (!key.empty()) io.names[key] = NameEntry{&d, {}};
  *deviceObject = &d;
  // The record owns the device object on the heap, so the address already stored in the name table
  // and driver list stays valid after this move.
  io.devices.emplace(&d, std::move(record));
  return STATUS_SUCCESS;
}

// Takes the device out of names, driver list, shutdown list and device stack at once, but frees it
// only when no reference is left. Until then deletePending blocks a second delete and new
// attachments.
VOID IoDeleteDevice(PDEVICE_OBJECT deviceObject) {
  auto& io = Io();
  DeviceRecord* record = RecordOf(io, deviceObject);
  if (!record || record->deletePending) {
    KernelAssert("IoDeleteDevice of a device that does not exist (deleted twice?)");
    return;
  }
  // Only entries that name the device directly are dropped. Symbolic links hold a target name and
  // a null device, so they stay until IoDeleteSymbolicLink.
  for (auto it = io.names.begin(); it != io.names.end();) {
    if (it->second.device == deviceObject)
      it = io.names.erase(it);
    else
      ++it;
  }
  if (PDRIVER_OBJECT driver = deviceObject->DriverObject) {
    // Walks the addresses of the links rather than the devices, so removing the head and removing
    // a later device are the same assignment.
    for (PDEVICE_OBJECT* link = &driver->DeviceObject; *link; link = &(*link)->NextDevice) {
      if (*link == deviceObject) {
        *link = deviceObject->NextDevice;
        break;
      }
    }
  }
  std::erase(io.shutdownDevices, deviceObject);
  // The neighbours in the stack are cut loose on both sides, not joined to each other.
  if (deviceObject->AttachedDevice)
    if (DeviceRecord* above = RecordOf(io, deviceObject->AttachedDevice)) above->attachedTo = nullptr;
  if (record->attachedTo) record->attachedTo->AttachedDevice = nullptr;
  record->deletePending = true;
  FreeDeviceIfUnused(io, deviceObject);
}

// The target only has to be well formed; it need not exist yet. It is stored as given, while the
// link name is stored in canonical form.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName) {
  auto& io = Io();
  std::u16string_view link = View(symbolicLinkName);
  std::u16string_view target = View(deviceName);
  if (!ValidName(link) || !ValidName(target)) return STATUS_OBJECT_NAME_INVALID;
  std::u16string key = CanonicalName(link);
  if (io.names.count(key)) return STATUS_OBJECT_NAME_COLLISION;
  io.names[key] = NameEntry{nullptr, std::u16string(target)};
  return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName) {
  auto& io = Io();
  auto it = io.names.find(CanonicalName(View(symbolicLinkName)));
  // A device's own name shares the table with links, and is reported as not found here so that
  // this call cannot remove it.
  if (it == io.names.end() || it->second.device) return STATUS_OBJECT_NAME_NOT_FOUND;
  io.names.erase(it);
  return STATUS_SUCCESS;
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT deviceObject) {
  while (deviceObject && deviceObject->AttachedDevice) deviceObject = deviceObject->AttachedDevice;
  return deviceObject;
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT deviceObject) {
  PDEVICE_OBJECT top = IoGetAttachedDevice(deviceObject);
  if (top) ObReferenceObject(top);
  return top;
}

// Attaches to the current top of the target's stack, which need not be the target itself, and
// returns the device directly below the new one. That is where a filter should send its IRPs. Null
// means nothing was changed.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT sourceDevice, PDEVICE_OBJECT targetDevice) {
  auto& io = Io();
  PDEVICE_OBJECT top = IoGetAttachedDevice(targetDevice);
  DeviceRecord* topRecord = RecordOf(io, top);
  DeviceRecord* sourceRecord = RecordOf(io, sourceDevice);
  if (!topRecord || topRecord->deletePending || !sourceRecord) return nullptr;
  top->AttachedDevice = sourceDevice;
  sourceRecord->attachedTo = top;
  // Each layer needs one stack location more than the one beneath: above a device of size 1 the
  // new one has 2, and IRPs allocated with that size can pass through both.
  sourceDevice->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  sourceDevice->AlignmentRequirement = std::max(sourceDevice->AlignmentRequirement, top->AlignmentRequirement);
  return top;
}

// Takes the lower device, the one IoAttachDeviceToDeviceStack returned, not the device that was
// attached.
VOID IoDetachDevice(PDEVICE_OBJECT targetDevice) {
  auto& io = Io();
  PDEVICE_OBJECT above = targetDevice->AttachedDevice;
  if (!above) {
    KernelAssert("IoDetachDevice of a device with nothing attached");
    return;
  }
  if (DeviceRecord* r = RecordOf(io, above)) r->attachedTo = nullptr;
  targetDevice->AttachedDevice = nullptr;
}

PCONFIGURATION_INFORMATION IoGetConfigurationInformation() { return &Io().configuration; }

NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT deviceObject) {
  auto& io = Io();
  // Registering twice keeps one entry, so the device appears in the list once.
  if (std::find(io.shutdownDevices.begin(), io.shutdownDevices.end(), deviceObject) == io.shutdownDevices.end())
    io.shutdownDevices.push_back(deviceObject);
  return STATUS_SUCCESS;
}

VOID IoUnregisterShutdownNotification(PDEVICE_OBJECT deviceObject) { std::erase(Io().shutdownDevices, deviceObject); }

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT fileObject) {
  return fileObject ? IoGetAttachedDevice(fileObject->DeviceObject) : nullptr;
}

NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING objectName, ACCESS_MASK desiredAccess, PFILE_OBJECT* fileObject,
                                  PDEVICE_OBJECT* deviceObject) {
  *fileObject = nullptr;
  *deviceObject = nullptr;
  if (!objectName || !objectName->Buffer) return STATUS_INVALID_PARAMETER;
  emu::Machine& machine = emu::ThisMachine();
  IoState& io = IoOf(machine);
  FileRecord* f = nullptr;
  // The open is made in the name of the built-in system process and in kernel mode, whichever
  // process is current.
  NTSTATUS status = OpenDeviceFile(machine, RequestorOf(io, nullptr), KernelMode,
                                   std::u16string(objectName->Buffer, objectName->Length / sizeof(WCHAR)),
                                   desiredAccess, 0x1 | 0x2 /* shared read and write */, false, &f);
  if (!NT_SUCCESS(status)) return status;
  // The handle the open made is closed at once (IRP_MJ_CLEANUP); the client
  // keeps a reference until ObDereferenceObject (IRP_MJ_CLOSE).
  ++f->pointers;
  ReleaseFileHandle(machine, f);
  *fileObject = &f->file;
  *deviceObject = IoGetRelatedDeviceObject(&f->file);
  return STATUS_SUCCESS;
}

VOID ObReferenceObject(PVOID object) {
  auto& io = Io();
  // Device and file objects both begin with a type field, which tells them apart. The object must
  // still be readable memory at this point.
  CSHORT type = *static_cast<CSHORT*>(object);
  if (type == IO_TYPE_DEVICE) {
    ++static_cast<PDEVICE_OBJECT>(object)->ReferenceCount;
  } else if (type == IO_TYPE_FILE) {
    if (FileRecord* f = RecordOf(io, static_cast<PFILE_OBJECT>(object))) ++f->pointers;
  } else {
    KernelAssert("ObReferenceObject of an object the I/O manager does not know");
  }
}

VOID ObDereferenceObject(PVOID object) {
  auto& io = Io();
  CSHORT type = *static_cast<CSHORT*>(object);
  if (type == IO_TYPE_DEVICE) {
    auto* device = static_cast<PDEVICE_OBJECT>(object);
    if (--device->ReferenceCount < 0) KernelAssert("device object dereferenced more often than referenced");
    FreeDeviceIfUnused(io, device);
  } else if (type == IO_TYPE_FILE) {
    FileRecord* f = RecordOf(io, static_cast<PFILE_OBJECT>(object));
    if (!f) {
      KernelAssert("ObDereferenceObject of a file object that is gone");
      return;
    }
    ReleaseFilePointer(emu::ThisMachine(), f);
  } else {
    KernelAssert("ObDereferenceObject of an object the I/O manager does not know");
  }
}

// ---- IRPs ----------------------------------------------------------------------

USHORT IoSizeOfIrp(CCHAR stackSize) {
  return static_cast<USHORT>(sizeof(IRP) + static_cast<std::size_t>(std::max<CCHAR>(stackSize, 1)) *
                                               sizeof(IO_STACK_LOCATION));
}

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) { return AllocateIrpFor(Io(), IrpExtra::Kind::kAllocated, stackSize); }

// Releases an IRP that its creator still owns, with its MDLs and its file reference. User and
// internal IRPs are refused, since only completion may end those.
VOID IoFreeIrp(PIRP irp) {
  auto& io = Io();
  IrpExtra* extra = ExtraOf(io, irp);
  if (!extra) {
    KernelAssert("IoFreeIrp of an IRP that is not live (freed twice?)");
    return;
  }
  if (extra->kind == IrpExtra::Kind::kUser || extra->kind == IrpExtra::Kind::kInternal) {
    KernelAssert("IoFreeIrp of an IRP the I/O manager owns");
    return;
  }
  if (irp->CancelRoutine) KernelAssert("IoFreeIrp of an IRP with a cancel routine set");
  for (PMDL mdl = irp->MdlAddress; mdl;) {
    PMDL next = mdl->Next;
    ReleaseMdl(io, mdl);
    mdl = next;
  }
  // Saved first because recycling the record clears the field.
  FileRecord* file = extra->file;
  RecycleIrpRecord(io, TakeIrpRecord(io, irp));
  FreeIrpPacket(io, irp);
  if (file) ReleaseFilePointer(emu::ThisMachine(), file);
}

// Resets the packet as if newly allocated but keeps its size, stack count and thread. The side
// record is not touched, so the IRP stays live under the same kind.
VOID IoReuseIrp(PIRP irp, NTSTATUS status) {
  if (!ExtraOf(Io(), irp)) {
    KernelAssert("IoReuseIrp of an IRP that is not live");
    return;
  }
  CHAR stackCount = irp->StackCount;
  USHORT size = irp->Size;
  PETHREAD thread = irp->Tail.Overlay.Thread;
  std::memset(static_cast<void*>(irp), 0, size);
  irp->Type = IO_TYPE_IRP;
  irp->Size = size;
  irp->StackCount = stackCount;
  irp->CurrentLocation = static_cast<CHAR>(stackCount + 1);
  irp->Tail.Overlay.CurrentStackLocation = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stackCount;
  irp->Tail.Overlay.Thread = thread;
  InitializeListHead(&irp->ThreadListEntry);
  irp->IoStatus.Status = status;
}

PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation; }
// The stack is used downwards: the top driver has the highest location and the next lower driver
// the one before it in memory.
PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation - 1; }

VOID IoSetNextIrpStackLocation(PIRP irp) {
  --irp->CurrentLocation;
  --irp->Tail.Overlay.CurrentStackLocation;
}

// Steps back up so that the decrement in IoCallDriver lands on the same location again. At
// location 2 this gives 3 and the call returns to 2, so the lower driver sees this driver's
// parameters unchanged.
VOID IoSkipCurrentIrpStackLocation(PIRP irp) {
  ++irp->CurrentLocation;
  ++irp->Tail.Overlay.CurrentStackLocation;
}

VOID IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  // Copies only the fields ahead of the completion routine. The routine, its context and the
  // control bits belong to the driver above; if they were copied, that routine would run twice.
  std::memcpy(static_cast<void*>(next), current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  next->Control = 0;
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
}

VOID IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }

VOID IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN invokeOnSuccess,
                            BOOLEAN invokeOnError, BOOLEAN invokeOnCancel) {
  // The routine is kept in the next driver's location, so it must be set before IoCallDriver, and
  // after a copy to the next location, which would erase it.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (invokeOnSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (invokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
  if (invokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT deviceObject, PIRP irp) {
  auto& io = Io();
  if (!ExtraOf(io, irp)) {
    KernelAssert("IoCallDriver with an IRP that is not live");
    return STATUS_INVALID_PARAMETER;
  }
  if (!RecordOf(io, deviceObject)) {
    KernelAssert("IoCallDriver to a device that does not exist");
    return STATUS_NO_SUCH_DEVICE;
  }
  // An IRP with one location starts at 2; the first call brings it to 1 and a second is refused
  // here. A refused IRP is not completed and stays with the caller.
  if (irp->CurrentLocation <= 1) {
    KernelAssert("IoCallDriver without a stack location left (NO_MORE_IRP_STACK_LOCATIONS)");
    return STATUS_INVALID_PARAMETER;
  }
  IoSetNextIrpStackLocation(irp);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  stack->DeviceObject = deviceObject;
  PDRIVER_DISPATCH dispatch = nullptr;
  // The range check comes before the lookup, so an odd major function cannot index past the
  // driver's table; it ends in InvalidDeviceRequest.
  if (deviceObject->DriverObject && stack->MajorFunction <= IRP_MJ_MAXIMUM_FUNCTION)
    dispatch = deviceObject->DriverObject->MajorFunction[stack->MajorFunction];
  if (!dispatch) dispatch = InvalidDeviceRequest;
  // The driver may have completed the IRP by the time this returns, so only the status is passed
  // on and the packet is not touched again.
  return dispatch(deviceObject, irp);
}

// Walks from the location of the completing driver up to the last one, running the completion
// routines on the way, then finishes the IRP. A routine can stop the walk, and a later call
// resumes it from where it stood.
VOID IoCompleteRequest(PIRP irp, CCHAR) {
  auto& io = Io();
  IrpExtra* extra = ExtraOf(io, irp);
  if (!extra) {
    KernelAssert("IoCompleteRequest of an IRP that is not live (completed twice?)");
    return;
  }
  // StackCount + 1 is allowed: it is an IRP that no driver holds, for which the loop below does
  // nothing and finishing follows directly.
  if (irp->CurrentLocation > irp->StackCount + 1) {
    KernelAssert("IoCompleteRequest of an IRP past its last stack location");
    return;
  }
  if (irp->CancelRoutine) {
    KernelAssert("IoCompleteRequest of an IRP whose cancel routine is still set (CANCEL_STATE_IN_COMPLETED_IRP)");
    irp->CancelRoutine = nullptr;
  }
  if (irp->IoStatus.Status == STATUS_PENDING) {
    KernelAssert("IoCompleteRequest with STATUS_PENDING");
    return;
  }
  auto* stacks = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
  bool calledOut = false;
  for (int location = irp->CurrentLocation; location <= irp->StackCount; ++location) {
    PIO_STACK_LOCATION stack = &stacks[location - 1];
    // The IRP is moved to the location above before the routine runs, because that is the view its
    // owner expects. It also lets a second IoCompleteRequest go on with the next location instead
    // of repeating this one.
    irp->CurrentLocation = static_cast<CHAR>(location + 1);
    irp->Tail.Overlay.CurrentStackLocation = stack + 1;
    irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
    PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
    PVOID context = stack->Context;
    UCHAR control = stack->Control;
    // Cleared before the call, since the routine may free or resend the IRP and the location must
    // not be written after that.
    stack->CompletionRoutine = nullptr;
    stack->Context = nullptr;
    stack->Control = 0;
    // Read anew on each round, as a completion routine may have changed the status for those above
    // it.
    NTSTATUS status = irp->IoStatus.Status;
    bool invoke = routine && ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                              (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
                              (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      // The routine in this location was set by the driver one above, so it gets that driver's
      // device. With two locations, the routine in the first gets the device of the second, and
      // the routine in the second gets null, as its setter has no location.
      PDEVICE_OBJECT device = location + 1 <= irp->StackCount ? stacks[location].DeviceObject : nullptr;
      calledOut = true;
      // The routine has taken the IRP back and may already have freed it, so nothing is touched
      // after this.
      if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else if (irp->PendingReturned && location + 1 <= irp->StackCount) {
      // Without a routine the pending mark is passed up here. A routine that ran has to do this
      // itself with IoMarkIrpPending.
      stacks[location].Control |= SL_PENDING_RETURNED;
    }
  }
  if (calledOut) extra = ExtraOf(io, irp);
  if (!extra) return;  // a completion routine freed it without saying so
  if (extra->completing) {
    KernelAssert("IoCompleteRequest of an IRP that is completing");
    return;
  }
  extra->completing = true;
  FinishIrp(io, irp);
}

// ---- cancel --------------------------------------------------------------------

VOID IoAcquireCancelSpinLock(PKIRQL irql) { KeAcquireSpinLock(&Io().cancelLock, irql); }
VOID IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&Io().cancelLock, irql); }

// Swaps the routine and returns the old one. Getting null back after clearing means that none was
// set or a canceller has already claimed it; whoever gets the routine back decides what happens to
// the IRP.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL cancelRoutine) {
  PDRIVER_CANCEL old = irp->CancelRoutine;
  irp->CancelRoutine = cancelRoutine;
  return old;
}

BOOLEAN IoCancelIrp(PIRP irp) {
  auto& io = Io();
  if (!ExtraOf(io, irp)) {
    KernelAssert("IoCancelIrp of an IRP that is not live");
    return FALSE;
  }
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  // The flag is set even if there is no routine, so that a driver or IoStartPacket can notice the
  // cancel later. The result FALSE says only that no cancel routine was run.
  irp->Cancel = TRUE;
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (!routine) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  if (irp->CurrentLocation > irp->StackCount) {
    KernelAssert("IoCancelIrp: the IRP has a cancel routine but no driver holds it");
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // The routine is entered with the cancel lock held and must release it with this saved level.
  // The IRP may be completed inside it, so it is not touched afterwards.
  irp->CancelIrql = irql;
  routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
  if (io.cancelLock) {
    KernelAssert("cancel routine returned holding the cancel spin lock");
    IoReleaseCancelSpinLock(irql);
  }
  return TRUE;
}

// ---- StartIo -------------------------------------------------------------------

VOID IoStartPacket(PDEVICE_OBJECT deviceObject, PIRP irp, PULONG key, PDRIVER_CANCEL cancelFunction) {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  KIRQL cancelIrql = DISPATCH_LEVEL;
  if (cancelFunction) {
    // Held across setting the routine and queueing, so that a cancel cannot run the routine before
    // the entry is in the queue.
    IoAcquireCancelSpinLock(&cancelIrql);
    irp->CancelRoutine = cancelFunction;
  }
  irp->Tail.Overlay.DeviceQueueEntry.SortKey = key ? *key : 0;
  bool queued = KeInsertDeviceQueue(&deviceObject->DeviceQueue, &irp->Tail.Overlay.DeviceQueueEntry);
  if (!queued) {
    deviceObject->CurrentIrp = irp;
    // The lock is given up before DriverStartIo, which may take it itself.
    if (cancelFunction) IoReleaseCancelSpinLock(cancelIrql);
    deviceObject->DriverObject->DriverStartIo(deviceObject, irp);
  } else if (cancelFunction) {
    // An earlier IoCancelIrp found no routine and only set the flag, so the cancel is carried out
    // here. The lock is not released on this path because the cancel routine does that.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
      // Cancelled on its way in: the routine takes it out of the queue.
      irp->CancelIrql = cancelIrql;
      cancelFunction(deviceObject, irp);
    } else {
      IoReleaseCancelSpinLock(cancelIrql);
    }
  }
  KeLowerIrql(old);
}

// Called when the device is done with its current packet. It hands the next waiting one to
// DriverStartIo, or lets the queue go idle so that the next IoStartPacket starts directly.
VOID IoStartNextPacket(PDEVICE_OBJECT deviceObject, BOOLEAN cancelable) {
  KIRQL cancelIrql = DISPATCH_LEVEL;
  // The change of CurrentIrp and the removal happen under the cancel lock, so a cancel routine
  // holding it sees the IRP either waiting or current, never in between.
  if (cancelable) IoAcquireCancelSpinLock(&cancelIrql);
  deviceObject->CurrentIrp = nullptr;
  PKDEVICE_QUEUE_ENTRY entry = KeRemoveDeviceQueue(&deviceObject->DeviceQueue);
  if (!entry) {
    if (cancelable) IoReleaseCancelSpinLock(cancelIrql);
    return;
  }
  PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.DeviceQueueEntry);
  deviceObject->CurrentIrp = irp;
  if (cancelable) IoReleaseCancelSpinLock(cancelIrql);
  KIRQL old;
  // Raises to at least DISPATCH_LEVEL; the max keeps a caller that is already higher from being
  // asked to go down.
  KeRaiseIrql(std::max<KIRQL>(KeGetCurrentIrql(), DISPATCH_LEVEL), &old);
  deviceObject->DriverObject->DriverStartIo(deviceObject, irp);
  KeLowerIrql(old);
}

// ---- requests the I/O manager builds for kernel callers ------------------------------

namespace {

// Prepares the buffers of a built IRP by transfer method, so that drivers find them where they
// would for a user request. The system buffer belongs to the side record and lasts until the IRP
// is finished or freed.
void SetUpTransfer(IoState& io, PIRP irp, IrpExtra& extra, ULONG method, PVOID input, ULONG inputLength,
                   PVOID output, ULONG outputLength) {
  switch (method) {
    case METHOD_BUFFERED: {
      // Input and output share one buffer sized for the larger. With 8 bytes in and 32 out it
      // holds 32 zeroed bytes, the first 8 from the input, and FinishIrp copies up to 32 back.
      ULONG size = std::max(inputLength, outputLength);
      extra.systemBuffer.assign(size, 0);
      if (input && inputLength) std::memcpy(extra.systemBuffer.data(), input, inputLength);
      irp->AssociatedIrp.SystemBuffer = size ? extra.systemBuffer.data() : nullptr;
      irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
      if (outputLength) irp->Flags |= IRP_INPUT_OPERATION;
      irp->UserBuffer = output;
      extra.builtOutput = output;
      extra.outputLength = outputLength;
      break;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
      // In both direct methods only the input is buffered; the output is described by an MDL on
      // the IRP. builtOutput stays null, so FinishIrp copies nothing back.
      if (inputLength) {
        extra.systemBuffer.assign(static_cast<const std::uint8_t*>(input),
                                  static_cast<const std::uint8_t*>(input) + inputLength);
        irp->AssociatedIrp.SystemBuffer = extra.systemBuffer.data();
        irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
      }
      if (output && outputLength) {
        PMDL mdl = IoAllocateMdl(output, outputLength, FALSE, FALSE, irp);
        MmBuildMdlForNonPagedPool(mdl);
        mdl->MdlFlags |= MDL_PAGES_LOCKED;
      }
      break;
    default:
      irp->UserBuffer = output;
      break;
  }
  (void)io;
}

}  // namespace

PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT deviceObject, PVOID inputBuffer,
                                   ULONG inputBufferLength, PVOID outputBuffer, ULONG outputBufferLength,
                                   BOOLEAN internalDeviceIoControl, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock) {
  auto& io = Io();
  PIRP irp = AllocateIrpFor(io, IrpExtra::Kind::kBuilt, deviceObject->StackSize);
  IrpExtra& extra = *ExtraOf(io, irp);
  irp->UserIosb = ioStatusBlock;
  irp->UserEvent = event;
  // No driver holds the IRP yet, so the parameters go into the next location, which becomes
  // current when the caller passes it to IoCallDriver.
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = internalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  stack->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
  stack->Parameters.DeviceIoControl.InputBufferLength = inputBufferLength;
  stack->Parameters.DeviceIoControl.OutputBufferLength = outputBufferLength;
  ULONG method = METHOD_FROM_CTL_CODE(ioControlCode);
  if (method == METHOD_NEITHER) stack->Parameters.DeviceIoControl.Type3InputBuffer = inputBuffer;
  SetUpTransfer(io, irp, extra, method, inputBuffer, inputBufferLength, outputBuffer, outputBufferLength);
  return irp;
}

PIRP IoBuildSynchronousFsdRequest(ULONG majorFunction, PDEVICE_OBJECT deviceObject, PVOID buffer, ULONG length,
                                  PLARGE_INTEGER startingOffset, PKEVENT event, PIO_STATUS_BLOCK ioStatusBlock) {
  auto& io = Io();
  PIRP irp = AllocateIrpFor(io, IrpExtra::Kind::kBuilt, deviceObject->StackSize);
  IrpExtra& extra = *ExtraOf(io, irp);
  irp->UserIosb = ioStatusBlock;
  irp->UserEvent = event;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = static_cast<UCHAR>(majorFunction);
  if (majorFunction == IRP_MJ_READ || majorFunction == IRP_MJ_WRITE) {
    // Writes fill Parameters.Read as well, relying on the read and write parameters having the
    // same layout.
    stack->Parameters.Read.Length = length;
    if (startingOffset) stack->Parameters.Read.ByteOffset = *startingOffset;
    bool read = majorFunction == IRP_MJ_READ;
    if (deviceObject->Flags & DO_BUFFERED_IO) {
      // A read passes its buffer as output only and a write as input only, so a read copies
      // nothing in and a write copies nothing back.
      SetUpTransfer(io, irp, extra, METHOD_BUFFERED, read ? nullptr : buffer, read ? 0 : length,
                    read ? buffer : nullptr, read ? length : 0);
    } else if (deviceObject->Flags & DO_DIRECT_IO) {
      // The buffer goes in as output for writes too, since that is the side SetUpTransfer
      // describes with an MDL.
      SetUpTransfer(io, irp, extra, METHOD_OUT_DIRECT, nullptr, 0, buffer, length);
    } else {
      irp->UserBuffer = buffer;
    }
  }
  return irp;
}

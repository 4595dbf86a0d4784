/*
 * Carries user-mode requests to emulated devices as IRPs. An open resolves the name to a device,
 * enters a file record in the machine's I/O state and sends CREATE; later calls on the handle go
 * through Submit, which builds one IRP for the top of the device's stack. The file record counts
 * handles and pointers: the last handle sends CLEANUP, the last pointer CLOSE, and the record goes
 * when CLOSE completes. Cancelling, abandoning and counting requests scan one shared IRP table.
 * For an ending process, cancelling must come before abandoning, because abandoning drops the
 * callbacks.
 */
#include "platform/nt/IoUser.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/nt/EventLog.h"
#include "platform/nt/IoInternal.h"
#include "platform/nt/Kernel.h"
#include "platform/world/World.h"

namespace emu::nt {

namespace {

// Win32 rights as the caller asks for them.
constexpr ACCESS_MASK kReadData = 0x0001;
constexpr ACCESS_MASK kWriteData = 0x0002;
constexpr ACCESS_MASK kAppendData = 0x0004;
constexpr ACCESS_MASK kMaximumAllowed = 0x02000000;
constexpr ACCESS_MASK kGenericAll = 0x10000000;
constexpr ACCESS_MASK kGenericWrite = 0x40000000;
constexpr ACCESS_MASK kGenericRead = 0x80000000;
constexpr ULONG kShareRead = 0x1;
constexpr ULONG kShareWrite = 0x2;
constexpr ULONG kShareDelete = 0x4;
constexpr ULONG kFileOpen = 1;  // create disposition in the high byte of Options

// Waiting needs a current world and an IRQL below DISPATCH_LEVEL. Inside an event callback it is
// allowed only on an emulated thread. Where this is false, SendFileIrp returns without waiting for
// the IRP.
bool CanBlock() {
  World* world = World::Current();
  if (!world || KeGetCurrentIrql() >= DISPATCH_LEVEL) return false;
  return !world->InEventCallback() || world->OnEmulatedThread();
}

// The device found and what follows its name in the path, in the caller's own case. rest is empty
// when the path names the device itself; otherwise it starts with a backslash and becomes the name
// of the file object.
struct Resolved {
  DEVICE_OBJECT* device = nullptr;
  std::u16string rest;
};

// Follows symbolic links ("\??\X") and finds the device whose name is the
// longest prefix of the path at a component boundary.
NTSTATUS Resolve(IoState& io, std::u16string name, Resolved& out) {
  // A pass follows at most one link, so seven links may precede the device name. A cycle of links
  // uses up the passes and ends as not found.
  for (int depth = 0; depth < 8; ++depth) {
    // Lookups use the upper-case copy, while name keeps the caller's case for the remainder.
    // Offsets found in one string are applied to the other, so both must stay equally long through
    // each rewrite.
    std::u16string upper = UpperName(name);
    for (std::u16string_view prefix : {std::u16string_view(u"\\DOSDEVICES\\"), std::u16string_view(u"\\GLOBAL??\\")}) {
      if (upper.compare(0, prefix.size(), prefix) == 0) {
        name = u"\\??\\" + name.substr(prefix.size());
        upper = u"\\??\\" + upper.substr(prefix.size());
        break;
      }
    }
    if (upper.compare(0, 4, u"\\??\\") == 0) {
      std::size_t end = upper.find(u'\\', 4);
      std::u16string key = upper.substr(0, end);
      auto it = io.names.find(key);
      if (it == io.names.end() || it->second.device) return STATUS_OBJECT_NAME_NOT_FOUND;
      name = it->second.target + (end == std::u16string::npos ? std::u16string() : name.substr(end));
      continue;
    }
    std::size_t best = 0;
    for (const auto& [key, entry] : io.names) {
      // Links are passed over here, and so are keys no longer than the best match so far. The test
      // below wants the key to end at a backslash or at the end of the path: "\DEVICE\FOO" does
      // not match "\Device\Foo1\x", because "1" follows it.
      if (!entry.device || key.size() <= best || upper.compare(0, key.size(), key) != 0) continue;
      if (upper.size() == key.size() || upper[key.size()] == u'\\') {
        best = key.size();
        out.device = entry.device;
      }
    }
    if (!out.device) return STATUS_OBJECT_NAME_NOT_FOUND;
    out.rest = name.substr(best);
    return STATUS_SUCCESS;
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

// A device marked for deletion stays in the table while files still refer to it. Code that drops a
// reference calls this after the decrement, so the last one out removes the device; one not marked
// stays even at zero references.
void FreeDeviceIfUnused(IoState& io, DEVICE_OBJECT* device) {
  DeviceRecord* record = RecordOf(io, device);
  if (record && record->deletePending && device->ReferenceCount <= 0) io.devices.erase(device);
}

// Sends CREATE, CLEANUP or CLOSE for a file and waits for it when the
// context may wait. done runs when the IRP completes.
NTSTATUS SendFileIrp(IoState& io, FileRecord* f, UCHAR major, PIO_SECURITY_CONTEXT security, ULONG share,
                     std::function<void(NTSTATUS)> done) {
  // The IRP enters at the top of the stack, so attached devices see it first, and it needs as many
  // stack locations as that top device asks for.
  PDEVICE_OBJECT top = IoGetAttachedDevice(f->file.DeviceObject);
  PIRP irp = AllocateIrpFor(io, IrpExtra::Kind::kInternal, top->StackSize, &f->owner->thread);
  irp->RequestorMode = f->mode;
  irp->Tail.Overlay.OriginalFileObject = &f->file;
  if (major == IRP_MJ_CREATE) irp->Flags |= IRP_CREATE_OPERATION;
  if (major == IRP_MJ_CLOSE) irp->Flags |= IRP_CLOSE_OPERATION;
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = major;
  stack->FileObject = &f->file;
  if (major == IRP_MJ_CREATE) {
    stack->Parameters.Create.SecurityContext = security;
    // The disposition fills the high byte and the create options below it stay zero: 1 << 24 is
    // 0x01000000.
    stack->Parameters.Create.Options = kFileOpen << 24;
    stack->Parameters.Create.ShareAccess = static_cast<USHORT>(share);
  }
  // Shared with the completion callback, because the IRP may complete after this function has
  // returned, when a local variable would be gone.
  auto state = std::make_shared<std::optional<NTSTATUS>>();
  ExtraOf(io, irp)->internalDone = [state, done = std::move(done)](NTSTATUS status, ULONG_PTR) {
    *state = status;
    if (done) done(status);
  };
  NTSTATUS status = IoCallDriver(top, irp);
  // A driver may complete the IRP inside IoCallDriver, in which case there is nothing to wait for.
  // Once completed, the status given at completion is returned; the driver's own return value
  // counts only while the IRP is still outstanding.
  if (!state->has_value() && CanBlock()) World::Current()->BlockUntil([state] { return state->has_value(); });
  return state->has_value() ? **state : status;
}

void SendClose(Machine& machine, FileRecord* f) {
  IoState& io = IoOf(machine);
  SendFileIrp(io, f, IRP_MJ_CLOSE, nullptr, 0, [&io, f](NTSTATUS) {
    // The device pointer is read first, because the erase destroys the record that f points to.
    // The reference is dropped after that, and only then can the device itself go. Callers must
    // not use f once SendClose has been called.
    DEVICE_OBJECT* device = f->file.DeviceObject;
    io.files.erase(&f->file);
    --device->ReferenceCount;
    FreeDeviceIfUnused(io, device);
  });
}

void SendCleanup(Machine& machine, FileRecord* f) {
  if (f->cleanupSent) return;
  // Set before sending, since SendFileIrp may block and let other code reach this function for the
  // same file. Both the handle and the pointer release come through here, and the driver must see
  // CLEANUP once.
  f->cleanupSent = true;
  SendFileIrp(IoOf(machine), f, IRP_MJ_CLEANUP, nullptr, 0, {});
  f->file.Flags |= FO_CLEANUP_COMPLETE;
}

}  // namespace

NTSTATUS OpenDeviceFile(Machine& machine, EPROCESS* requestor, KPROCESSOR_MODE mode, const std::u16string& name,
                        ACCESS_MASK access, ULONG share, bool synchronous, FileRecord** file) {
  *file = nullptr;
  IoState& io = IoOf(machine);
  Resolved resolved;
  if (NTSTATUS s = Resolve(io, name, resolved); !NT_SUCCESS(s)) return s;
  DEVICE_OBJECT* device = resolved.device;
  DeviceRecord* record = RecordOf(io, device);
  // A device that is being deleted or is still initializing has a name that resolves, yet it takes
  // no new opens.
  if (!record || record->deletePending || (device->Flags & DO_DEVICE_INITIALIZING)) return STATUS_NO_SUCH_DEVICE;
  if (device->Flags & DO_EXCLUSIVE) {
    // Records are entered before CREATE is sent and leave when CLOSE completes, so an exclusive
    // device also refuses an open while another is still in progress or a closed handle has
    // requests outstanding.
    for (const auto& [fo, f] : io.files)
      if (fo->DeviceObject == device) return STATUS_ACCESS_DENIED;
  }
  auto owned = std::make_unique<FileRecord>();
  FileRecord* f = owned.get();
  f->fileName = resolved.rest;
  f->owner = requestor;
  f->mode = mode;
  // Generic and specific rights are reduced to two flags, which Submit checks later. For example,
  // 0xC0000000 (generic read and write) sets both, and granted becomes 0x3; append access alone
  // counts as write.
  bool read = access & (kGenericRead | kGenericAll | kMaximumAllowed | kReadData);
  bool write = access & (kGenericWrite | kGenericAll | kMaximumAllowed | kWriteData | kAppendData);
  f->granted = (read ? kReadData : 0) | (write ? kWriteData : 0);
  FILE_OBJECT& fo = f->file;
  fo.Type = IO_TYPE_FILE;
  fo.Size = sizeof(FILE_OBJECT);
  fo.DeviceObject = device;
  fo.ReadAccess = read;
  fo.WriteAccess = write;
  fo.SharedRead = (share & kShareRead) != 0;
  fo.SharedWrite = (share & kShareWrite) != 0;
  fo.SharedDelete = (share & kShareDelete) != 0;
  fo.Flags = synchronous ? FO_SYNCHRONOUS_IO : 0;
  // The name points into the record's own string, so fileName must not change while the file
  // object lives. Moving the unique_ptr into the table leaves the record where it is. Length is in
  // bytes: "\bar" gives 8.
  fo.FileName.Buffer = f->fileName.data();
  fo.FileName.Length = static_cast<USHORT>(f->fileName.size() * sizeof(WCHAR));
  fo.FileName.MaximumLength = fo.FileName.Length;
  // This reference is given back either on the failure path below or when CLOSE completes.
  ++device->ReferenceCount;
  io.files.emplace(&fo, std::move(owned));

  ACCESS_STATE state{};
  state.SubjectSecurityContext.PrimaryToken = PsReferencePrimaryToken(requestor);
  state.OriginalDesiredAccess = state.RemainingDesiredAccess = access;
  IO_SECURITY_CONTEXT security{&state, access, 0};
  std::optional<NTSTATUS> result;
  NTSTATUS status = SendFileIrp(io, f, IRP_MJ_CREATE, &security, share, [&result](NTSTATUS s) { result = s; });
  if (!result) {
    KernelAssert("IRP_MJ_CREATE pending where the caller cannot wait");
    return STATUS_PENDING;
  }
  status = *result;
  // A failed CREATE leaves no open file, so the record is dropped directly and neither CLEANUP nor
  // CLOSE is sent.
  if (!NT_SUCCESS(status)) {
    io.files.erase(&fo);
    --device->ReferenceCount;
    FreeDeviceIfUnused(io, device);
    return status;
  }
  // The handle owns one pointer as well, so the two counts start together. Submit adds a pointer
  // for each request it sends.
  f->handles = 1;
  f->pointers = 1;
  *file = f;
  return STATUS_SUCCESS;
}

// The handle's pointer is released last, so the record stays alive while CLEANUP is sent. Requests
// holding further pointers delay CLOSE beyond this call.
void ReleaseFileHandle(Machine& machine, FileRecord* f) {
  if (--f->handles <= 0) SendCleanup(machine, f);
  ReleaseFilePointer(machine, f);
}

void ReleaseFilePointer(Machine& machine, FileRecord* f) {
  // closeQueued makes sure CLOSE is sent once, even if the count reaches zero again while CLEANUP
  // or the scheduled close is under way.
  if (--f->pointers > 0 || f->closeQueued) return;
  f->closeQueued = true;
  // Does nothing if the last handle has already sent CLEANUP; otherwise it keeps the order of
  // CLEANUP before CLOSE.
  SendCleanup(machine, f);
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
    // The last reference went in a DPC: the close is sent at passive level.
    World::Current()->Schedule(0, [&machine, f] { SendClose(machine, f); });
  } else {
    SendClose(machine, f);
  }
}

// ---- user files ----------------------------------------------------------------

NTSTATUS OpenUserFile(Machine& machine, Process* process, std::string_view name, ULONG desiredAccess,
                      ULONG shareAccess, bool synchronous, std::unique_ptr<UserFile>& file) {
  // A handle the caller still holds in file is closed before the new open, so an exclusive device
  // can be reopened into the same pointer.
  file.reset();
  ContextScope scope(&machine, process);
  IoState& io = IoOf(machine);
  FileRecord* record = nullptr;
  NTSTATUS status = OpenDeviceFile(machine, RequestorOf(io, process), UserMode, Widen(name), desiredAccess,
                                   shareAccess, synchronous, &record);
  // The constructor is private and only this friend may call it, which rules out make_unique.
  if (NT_SUCCESS(status)) file.reset(new UserFile(machine, process, record));
  return status;
}

UserFile::~UserFile() {
  // CLEANUP and possibly CLOSE are sent from here, so the driver must run in the context of the
  // process that opened the file, whatever context destroys the handle.
  ContextScope scope(&machine_, process_);
  ReleaseFileHandle(machine_, record_);
}

FILE_OBJECT* UserFile::FileObject() const { return &record_->file; }

NTSTATUS UserFile::Read(void* buffer, ULONG length, LONGLONG offset, UserIoDone done) {
  return Submit(IRP_MJ_READ, 0, nullptr, 0, buffer, length, offset, std::move(done));
}

NTSTATUS UserFile::Write(const void* buffer, ULONG length, LONGLONG offset, UserIoDone done) {
  return Submit(IRP_MJ_WRITE, 0, buffer, length, nullptr, 0, offset, std::move(done));
}

NTSTATUS UserFile::DeviceControl(ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                                 UserIoDone done) {
  return Submit(IRP_MJ_DEVICE_CONTROL, code, input, inputLength, output, outputLength, 0, std::move(done));
}

NTSTATUS UserFile::QueryInformation(ULONG informationClass, void* buffer, ULONG length, UserIoDone done) {
  return Submit(IRP_MJ_QUERY_INFORMATION, informationClass, nullptr, 0, buffer, length, 0, std::move(done));
}

NTSTATUS UserFile::SetInformation(ULONG informationClass, const void* buffer, ULONG length, UserIoDone done) {
  return Submit(IRP_MJ_SET_INFORMATION, informationClass, buffer, length, nullptr, 0, 0, std::move(done));
}

NTSTATUS UserFile::Flush(UserIoDone done) {
  return Submit(IRP_MJ_FLUSH_BUFFERS, 0, nullptr, 0, nullptr, 0, 0, std::move(done));
}

// Checks access, allocates the IRP, places the caller's data as the device or control code asks,
// and sends it. input is data going to the driver and output is where results belong; a plain read
// has only output, a plain write only input. Information and flush requests pass without an access
// check.
NTSTATUS UserFile::Submit(UCHAR major, ULONG code, const void* input, ULONG inputLength, void* output,
                          ULONG outputLength, LONGLONG offset, UserIoDone done) {
  ContextScope scope(&machine_, process_);
  IoState& io = IoOf(machine_);
  FILE_OBJECT& fo = record_->file;
  bool allowed = true;
  if (major == IRP_MJ_READ) allowed = fo.ReadAccess;
  if (major == IRP_MJ_WRITE) allowed = fo.WriteAccess;
  if (major == IRP_MJ_DEVICE_CONTROL) {
    // A control code carries its access needs in bits 14 and 15. 0x0022E004 yields 3 and so needs
    // both read and write access; 0 there needs neither.
    ULONG needs = ACCESS_FROM_CTL_CODE(code);
    if ((needs & FILE_READ_ACCESS) && !fo.ReadAccess) allowed = false;
    if ((needs & FILE_WRITE_ACCESS) && !fo.WriteAccess) allowed = false;
  }
  if (!allowed) {
    // Refusal is reported both through the callback, before this call returns, and as the return
    // value. No pointer has been taken yet, so nothing needs undoing.
    if (done) done(STATUS_ACCESS_DENIED, 0);
    return STATUS_ACCESS_DENIED;
  }
  PDEVICE_OBJECT top = IoGetAttachedDevice(fo.DeviceObject);
  PIRP irp = AllocateIrpFor(io, IrpExtra::Kind::kUser, top->StackSize, &record_->owner->thread);
  IrpExtra& extra = *ExtraOf(io, irp);
  irp->RequestorMode = UserMode;
  irp->Tail.Overlay.OriginalFileObject = &fo;
  extra.file = record_;
  // Keeps the record, and with it the file object the IRP refers to, alive even if the UserFile is
  // destroyed while the request is outstanding.
  ++record_->pointers;
  UserRequest* user = &extra.userRecord;
  user->done = std::move(done);
  // Only the address is compared later, when a process's requests are cancelled, abandoned or
  // counted.
  user->processKey = process_;
  extra.user = user;

  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(irp);
  stack->MajorFunction = major;
  stack->FileObject = &fo;
  // The bytes live in the IRP's extra record, so they last beyond this call. With 4 bytes of input
  // and a size of 16, the 4 are copied and 12 zeros follow. The address is taken after the resize,
  // which may move the storage; size 0 gives a null buffer.
  auto useSystemBuffer = [&](ULONG size, const void* in, ULONG inLength) {
    // The input, and zeros in the rest of the buffer.
    if (in && inLength) {
      auto* bytes = static_cast<const std::uint8_t*>(in);
      extra.systemBuffer.assign(bytes, bytes + std::min(inLength, size));
      extra.systemBuffer.resize(size);
    } else {
      extra.systemBuffer.assign(size, 0);
    }
    irp->AssociatedIrp.SystemBuffer = size ? extra.systemBuffer.data() : nullptr;
    irp->Flags |= IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
  };
  // Gives the driver an MDL over a private copy instead of the caller's memory. bounce must not be
  // resized afterwards, because the MDL describes its storage. Passing irp to IoAllocateMdl
  // attaches the MDL to the request; with size 0 there is none.
  auto useBounce = [&](ULONG size, const void* in) {
    if (!size) return;
    if (in) {
      auto* bytes = static_cast<const std::uint8_t*>(in);
      extra.bounce.assign(bytes, bytes + size);
    } else {
      extra.bounce.assign(size, 0);
    }
    PMDL mdl = IoAllocateMdl(extra.bounce.data(), size, FALSE, FALSE, irp);
    MmBuildMdlForNonPagedPool(mdl);
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
  };
  // Notes which buffer holds the result, where it goes and how much fits there. It is called only
  // for requests that return data through a copy.
  auto receiveInto = [&](UserRequest::Source source, void* buffer, ULONG size) {
    user->source = source;
    user->output = buffer;
    user->outputLength = size;
  };

  if (major == IRP_MJ_READ || major == IRP_MJ_WRITE) {
    bool read = major == IRP_MJ_READ;
    ULONG length = read ? outputLength : inputLength;
    // Writes are filled in through Parameters.Read too, which relies on Read and Write having the
    // same layout.
    stack->Parameters.Read.Length = length;
    stack->Parameters.Read.ByteOffset.QuadPart = offset;
    irp->Flags |= read ? IRP_READ_OPERATION : IRP_WRITE_OPERATION;
    // The flags come from the top device, the one that receives the IRP, and buffered wins if both
    // are set. With neither, the driver gets the caller's own address and nothing is copied.
    if (top->Flags & DO_BUFFERED_IO) {
      useSystemBuffer(length, read ? nullptr : input, read ? 0 : length);
      if (read) {
        irp->Flags |= IRP_INPUT_OPERATION;
        receiveInto(UserRequest::Source::kSystemBuffer, output, length);
      }
    } else if (top->Flags & DO_DIRECT_IO) {
      useBounce(length, read ? nullptr : input);
      if (read) receiveInto(UserRequest::Source::kBounce, output, length);
    } else {
      irp->UserBuffer = read ? output : const_cast<void*>(input);
    }
  } else if (major == IRP_MJ_QUERY_INFORMATION || major == IRP_MJ_SET_INFORMATION) {
    // code carries the information class; the record always goes buffered.
    bool query = major == IRP_MJ_QUERY_INFORMATION;
    ULONG length = query ? outputLength : inputLength;
    // As with Read and Write, QueryFile also serves for SetFile, whose length and class sit in the
    // same places; only the file object is extra.
    stack->Parameters.QueryFile.Length = length;
    stack->Parameters.QueryFile.FileInformationClass = static_cast<FILE_INFORMATION_CLASS>(code);
    if (!query) stack->Parameters.SetFile.FileObject = &fo;
    useSystemBuffer(length, query ? nullptr : input, query ? 0 : length);
    if (query && length) {
      irp->Flags |= IRP_INPUT_OPERATION;
      receiveInto(UserRequest::Source::kSystemBuffer, output, length);
    }
  } else if (major == IRP_MJ_FLUSH_BUFFERS) {
  } else {
    stack->Parameters.DeviceIoControl.IoControlCode = code;
    stack->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    stack->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    switch (METHOD_FROM_CTL_CODE(code)) {
      case METHOD_BUFFERED:
        // One buffer serves both directions, so it takes the larger length: 8 bytes in and 32 out
        // give 32. The driver overwrites the input with its output.
        useSystemBuffer(std::max(inputLength, outputLength), input, inputLength);
        if (outputLength) {
          irp->Flags |= IRP_INPUT_OPERATION;
          receiveInto(UserRequest::Source::kSystemBuffer, output, outputLength);
        }
        break;
      case METHOD_IN_DIRECT:
      case METHOD_OUT_DIRECT: {
        // In both direct methods the input travels in the system buffer and the output buffer
        // through the MDL. For METHOD_IN_DIRECT that second buffer holds data for the device, so
        // it is copied in and not back; for METHOD_OUT_DIRECT it starts as zeros and is copied
        // back.
        bool out = METHOD_FROM_CTL_CODE(code) == METHOD_OUT_DIRECT;
        if (inputLength) useSystemBuffer(inputLength, input, inputLength);
        useBounce(outputLength, out ? nullptr : output);
        if (out) receiveInto(UserRequest::Source::kBounce, output, outputLength);
        break;
      }
      default:
        stack->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
        irp->UserBuffer = output;
        break;
    }
  }
  // Nothing of the IRP is touched after this call, since the driver may already have completed it.
  return IoCallDriver(top, irp);
}

void UserFile::CancelRequests() {
  ContextScope scope(&machine_, process_);
  IoState& io = IoOf(machine_);
  // The IRPs are collected first, because IoCancelIrp may complete one and change the table during
  // the walk. The second lookup skips those that have gone meanwhile, for instance when cancelling
  // one request completed another.
  std::vector<IRP*> mine;
  for (const auto& [irp, extra] : io.irps)
    if (extra->kind == IrpExtra::Kind::kUser && extra->file == record_) mine.push_back(const_cast<IRP*>(irp));
  for (IRP* irp : mine)
    if (ExtraOf(io, irp)) IoCancelIrp(irp);
}

// Like CancelRequests, but matched by process, so it covers requests on all of its files.
void CancelProcessIo(Machine& machine, const Process& process) {
  IoState& io = IoOf(machine);
  std::vector<IRP*> mine;
  for (const auto& [irp, extra] : io.irps)
    if (extra->kind == IrpExtra::Kind::kUser && extra->user && extra->user->processKey == &process)
      mine.push_back(const_cast<IRP*>(irp));
  for (IRP* irp : mine)
    if (ExtraOf(io, irp)) IoCancelIrp(irp);
}

// Does not complete or remove an IRP, so the table can be walked directly. An abandoned request
// still shows up in LiveIrps but no longer in OutstandingUserRequests.
void AbandonProcessIo(Machine& machine, const Process& process) {
  for (const auto& [irp, extra] : IoOf(machine).irps) {
    if (extra->kind != IrpExtra::Kind::kUser || !extra->user || extra->user->processKey != &process) continue;
    extra->user->abandoned = true;
    extra->user->done = nullptr;
  }
}

std::size_t OutstandingUserRequests(Machine& machine, const Process& process) {
  std::size_t n = 0;
  for (const auto& [irp, extra] : IoOf(machine).irps)
    if (extra->kind == IrpExtra::Kind::kUser && extra->user && extra->user->processKey == &process &&
        !extra->user->abandoned)
      ++n;
  return n;
}

std::size_t LiveIrps(Machine& machine) { return IoOf(machine).irps.size(); }
std::size_t LiveMdls(Machine& machine) { return IoOf(machine).mdls.size(); }
// A file counts until its CLOSE completes, which can be later than the end of its UserFile.
std::size_t OpenFileObjects(Machine& machine) { return IoOf(machine).files.size(); }
std::size_t DeviceObjects(Machine& machine) { return IoOf(machine).devices.size(); }

// Compared as unsigned, since failure codes are negative as NTSTATUS. STATUS_PENDING needs its own
// case because it is a success code and would otherwise become 0. Several statuses share one
// error, so the mapping cannot be reversed.
ULONG NtStatusToWin32Error(NTSTATUS status) {
  switch (static_cast<std::uint32_t>(status)) {
    case 0x00000000: return 0;                  // ERROR_SUCCESS
    case 0x00000103: return 997;                // STATUS_PENDING: ERROR_IO_PENDING
    case 0x80000005: return 234;                // STATUS_BUFFER_OVERFLOW: ERROR_MORE_DATA
    case 0xC0000001: return 31;                 // STATUS_UNSUCCESSFUL: ERROR_GEN_FAILURE
    case 0xC0000002: return 1;                  // STATUS_NOT_IMPLEMENTED: ERROR_INVALID_FUNCTION
    case 0xC0000008: return 6;                  // STATUS_INVALID_HANDLE
    case 0xC000000D: return 87;                 // STATUS_INVALID_PARAMETER
    case 0xC000000E: return 2;                  // STATUS_NO_SUCH_DEVICE: ERROR_FILE_NOT_FOUND
    case 0xC0000010: return 1;                  // STATUS_INVALID_DEVICE_REQUEST: ERROR_INVALID_FUNCTION
    case 0xC0000017: return 8;                  // STATUS_NO_MEMORY: ERROR_NOT_ENOUGH_MEMORY
    case 0xC0000022: return 5;                  // STATUS_ACCESS_DENIED
    case 0xC0000023: return 122;                // STATUS_BUFFER_TOO_SMALL: ERROR_INSUFFICIENT_BUFFER
    case 0xC0000033: return 123;                // STATUS_OBJECT_NAME_INVALID: ERROR_INVALID_NAME
    case 0xC0000034: return 2;                  // STATUS_OBJECT_NAME_NOT_FOUND: ERROR_FILE_NOT_FOUND
    case 0xC0000035: return 183;                // STATUS_OBJECT_NAME_COLLISION: ERROR_ALREADY_EXISTS
    case 0xC0000056: return 5;                  // STATUS_DELETE_PENDING: ERROR_ACCESS_DENIED
    case 0xC000009A: return 1450;               // STATUS_INSUFFICIENT_RESOURCES: ERROR_NO_SYSTEM_RESOURCES
    case 0xC00000AF: return 1;                  // STATUS_ILLEGAL_FUNCTION: ERROR_INVALID_FUNCTION
    case 0xC00000BB: return 50;                 // STATUS_NOT_SUPPORTED
    case 0xC00000CE: return 68;                 // STATUS_TOO_MANY_NAMES
    case 0xC00000E8: return 1784;               // STATUS_INVALID_USER_BUFFER
    case 0xC0000120: return 995;                // STATUS_CANCELLED: ERROR_OPERATION_ABORTED
    case 0xC0000184: return 22;                 // STATUS_INVALID_DEVICE_STATE: ERROR_BAD_COMMAND
    case 0x80000011: return 170;                // STATUS_DEVICE_BUSY: ERROR_BUSY
    case 0xC0000103: return 267;                // STATUS_NOT_A_DIRECTORY: ERROR_DIRECTORY
    case 0xC0000136: return 110;                // STATUS_OPEN_FAILED: ERROR_OPEN_FAILED
    default: return NT_SUCCESS(status) ? 0 : 317;  // ERROR_MR_MID_NOT_FOUND
  }
}

}  // namespace emu::nt

/*
 * Turns Win32 calls on device handles into requests on an nt::UserFile and turns their NTSTATUS
 * results back into last-error codes. Read, write, flush and control calls go through Request,
 * which supplies a completion callback and then either waits for it or reports the request as
 * pending. For overlapped handles the callback writes the result into the caller's OVERLAPPED, and
 * GetOverlappedResult later reads it from there. The record must therefore stay alive until the
 * request completes.
 */
#include "platform/win32/Device.h"

#include <cstring>
#include <memory>
#include <string>

#include "platform/nt/IoUser.h"
#include "platform/win32/DeviceFile.h"
#include "platform/win32/Error.h"
#include "platform/win32/File.h"
#include "platform/win32/ObjectsInternal.h"
#include "platform/world/World.h"

namespace emu::win32 {

namespace {

class DeviceHandle : public KernelObject {
 public:
  std::unique_ptr<nt::UserFile> file;
  bool overlapped = false;
};

// Outcome of one request. It is shared between Request and the callback, because the callback may
// run after Request has returned ERROR_IO_PENDING.
struct Completion {
  bool done = false;
  NTSTATUS status = STATUS_SUCCESS;
  ULONG_PTR information = 0;
};

constexpr ULONG_PTR kPendingInternal = 0x103;

// Common path of the device calls. submit starts the operation with the callback it is given; the
// callback's status and byte count decide the result once it has run.
template <class Submit>
BOOL Request(HANDLE handle, LPDWORD transferred, LPOVERLAPPED overlapped, Submit submit) {
  auto device = CallingProcessState().Get<DeviceHandle>(handle);
  if (!device) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (transferred) *transferred = 0;
  if (device->overlapped && !overlapped) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // On a handle opened without FILE_FLAG_OVERLAPPED the record supplies at most an offset: it is
  // not tracked, so its status fields and event stay untouched.
  LPOVERLAPPED tracked = device->overlapped ? overlapped : nullptr;
  std::shared_ptr<EventObject> event;
  if (tracked) {
    // Marked pending before submit, since the driver may complete the request inside that call and
    // the callback's result must not be overwritten afterwards.
    tracked->Internal = kPendingInternal;
    tracked->InternalHigh = 0;
    if (tracked->hEvent) {
      event = CallingProcessState().Get<EventObject>(tracked->hEvent);
      if (!event) return Fail(ERROR_INVALID_HANDLE, FALSE);
      event->Reset();
    }
  }
  auto completion = std::make_shared<Completion>();
  // Capturing event keeps the event object alive even if the program closes its handle while the
  // request is outstanding.
  nt::UserIoDone done = [completion, tracked, event](NTSTATUS status, ULONG_PTR information) {
    completion->done = true;
    completion->status = status;
    completion->information = information;
    if (tracked) {
      // The byte count goes in first: a change of Internal away from 0x103 is what tells a poller
      // that the result is ready. The event is set last for the same reason.
      tracked->InternalHigh = information;
      tracked->Internal = static_cast<std::uint32_t>(status);
    }
    if (event) event->Set();
  };
  NTSTATUS status = submit(*device->file, std::move(done));
  if (device->overlapped) {
    if (status == STATUS_PENDING) return Fail(ERROR_IO_PENDING, FALSE);
  } else if (!completion->done) {
    // Blocks the calling thread until the callback has run. If the wait ends without a completion,
    // or there is no world to wait in, the call counts as aborted.
    if (World* world = World::Current()) world->BlockUntil([completion] { return completion->done; });
    if (!completion->done) return Fail(ERROR_OPERATION_ABORTED, FALSE);
  }
  // The status given to the callback takes precedence over the one submit returned.
  if (completion->done) status = completion->status;
  if (transferred) *transferred = static_cast<DWORD>(completion->information);
  if (!NT_SUCCESS(status)) return Fail(nt::NtStatusToWin32Error(status), FALSE);
  return TRUE;
}

}  // namespace

// Both prefixes are four characters long, and name[4] demands something after them, so a bare
// "\\.\" is not a device path.
bool IsDevicePath(LPCSTR name) {
  return name && (std::strncmp(name, "\\\\.\\", 4) == 0 || std::strncmp(name, "//./", 4) == 0) && name[4];
}

HANDLE OpenDeviceHandle(LPCSTR name, DWORD desiredAccess, DWORD shareMode, DWORD flagsAndAttributes) {
  EnsureProcessRundown();
  std::string ntName = "\\??\\" + std::string(name + 4);
  std::unique_ptr<nt::UserFile> file;
  bool overlapped = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
  NTSTATUS status =
      nt::OpenUserFile(CallingMachine(), &CallingProcess(), ntName, desiredAccess, shareMode, !overlapped, file);
  if (!NT_SUCCESS(status)) return Fail(nt::NtStatusToWin32Error(status), INVALID_HANDLE_VALUE);
  auto device = std::make_shared<DeviceHandle>();
  device->file = std::move(file);
  device->overlapped = overlapped;
  HANDLE h = CallingProcessState().Add(std::move(device));
  CallingProcessState().SetLastError(ERROR_SUCCESS);
  return h;
}

bool IsDeviceHandle(HANDLE handle) { return CallingProcessState().Get<DeviceHandle>(handle) != nullptr; }

BOOL DeviceRead(HANDLE handle, LPVOID buffer, DWORD length, LPDWORD transferred, LPOVERLAPPED overlapped) {
  if (!buffer && length) return Fail(ERROR_NOACCESS, FALSE);
  return Request(handle, transferred, overlapped, [&](nt::UserFile& f, nt::UserIoDone done) {
    // The two halves form a 64-bit offset: OffsetHigh 1 with Offset 0 gives 4294967296. Without a
    // record the offset is 0.
    return f.Read(buffer, length, overlapped ? (LONGLONG{overlapped->OffsetHigh} << 32 | overlapped->Offset) : 0,
                  std::move(done));
  });
}

BOOL DeviceWrite(HANDLE handle, LPCVOID buffer, DWORD length, LPDWORD transferred, LPOVERLAPPED overlapped) {
  if (!buffer && length) return Fail(ERROR_NOACCESS, FALSE);
  return Request(handle, transferred, overlapped, [&](nt::UserFile& f, nt::UserIoDone done) {
    return f.Write(buffer, length, overlapped ? (LONGLONG{overlapped->OffsetHigh} << 32 | overlapped->Offset) : 0,
                   std::move(done));
  });
}

// Passes a local record so that the call also works on overlapped handles. If the flush pends, the
// function waits before returning, because the driver's completion still writes to ov on this
// stack.
BOOL DeviceFlush(HANDLE handle) {
  OVERLAPPED ov{};
  BOOL ok = Request(handle, nullptr, &ov, [&](nt::UserFile& f, nt::UserIoDone done) { return f.Flush(std::move(done)); });
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(handle, &ov, nullptr, TRUE);
  return ok;
}

}  // namespace emu::win32

using namespace emu::win32;

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  if ((!lpInBuffer && nInBufferSize) || (!lpOutBuffer && nOutBufferSize)) return Fail(ERROR_NOACCESS, FALSE);
  return Request(hDevice, lpBytesReturned, lpOverlapped, [&](emu::nt::UserFile& f, emu::nt::UserIoDone done) {
    return f.DeviceControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, std::move(done));
  });
}

// Works from the record alone and ignores the handle. The byte count is delivered even when the
// request failed.
BOOL GetOverlappedResult(HANDLE, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
  if (!lpOverlapped) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (lpOverlapped->Internal == kPendingInternal) {
    if (!bWait) return Fail(ERROR_IO_INCOMPLETE, FALSE);
    if (emu::World* world = emu::World::Current())
      world->BlockUntil([lpOverlapped] { return lpOverlapped->Internal != kPendingInternal; });
    if (lpOverlapped->Internal == kPendingInternal) return Fail(ERROR_IO_INCOMPLETE, FALSE);
  }
  if (lpNumberOfBytesTransferred) *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
  // The callback stored the status zero-extended to 32 bits; narrowing it first restores the sign
  // that NT_SUCCESS tests.
  auto status = static_cast<NTSTATUS>(static_cast<std::uint32_t>(lpOverlapped->Internal));
  if (!NT_SUCCESS(status)) return Fail(emu::nt::NtStatusToWin32Error(status), FALSE);
  return TRUE;
}

BOOL CancelIo(HANDLE hFile) {
  auto object = CallingProcessState().Get(hFile);
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // A valid handle of another kind has nothing to cancel here and still succeeds.
  if (auto device = std::dynamic_pointer_cast<DeviceHandle>(object)) device->file->CancelRequests();
  return TRUE;
}

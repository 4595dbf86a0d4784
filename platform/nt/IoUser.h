#pragma once
// The side of the I/O manager that no driver sees: opens of devices by
// user-mode processes (the Win32 file functions on "\\.\" names), the run-
// down of a process's I/O when it ends, and counts for tests.
//
// A user request is copied as the device's I/O method asks: a buffered
// request through a system buffer, a direct one through an MDL over a
// buffer of the I/O manager (copied back at completion), a neither-I/O one
// with the caller's own addresses. Its done callback runs exactly once,
// when the IRP completes (possibly inside the call, possibly later from a
// DPC or another thread), after the output has been copied to the caller;
// it also runs for a request refused before any IRP was built.
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/nt/NtDef.h"
#include "platform/world/Callback.h"

namespace emu {
class Machine;
class Process;
}  // namespace emu

struct FILE_OBJECT;

namespace emu::nt {

struct FileRecord;

using UserIoDone = InlineFunction<void(NTSTATUS status, ULONG_PTR information)>;

// One open of a device by a process, as a Win32 handle holds it.
class UserFile {
 public:
  // The handle closes: IRP_MJ_CLEANUP now, IRP_MJ_CLOSE once no request on
  // the file is outstanding.
  ~UserFile();
  UserFile(const UserFile&) = delete;
  UserFile& operator=(const UserFile&) = delete;

  // Each returns STATUS_PENDING while the request is outstanding, else its
  // final status. Reads need read access, writes write access, and an IOCTL
  // code asks for the access its code names (else STATUS_ACCESS_DENIED).
  NTSTATUS Read(void* buffer, ULONG length, LONGLONG offset, UserIoDone done);
  NTSTATUS Write(const void* buffer, ULONG length, LONGLONG offset, UserIoDone done);
  NTSTATUS DeviceControl(ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                         UserIoDone done);
  // IRP_MJ_QUERY_INFORMATION and IRP_MJ_SET_INFORMATION with the record
  // in a system buffer; IRP_MJ_FLUSH_BUFFERS.
  NTSTATUS QueryInformation(ULONG informationClass, void* buffer, ULONG length, UserIoDone done);
  NTSTATUS SetInformation(ULONG informationClass, const void* buffer, ULONG length, UserIoDone done);
  NTSTATUS Flush(UserIoDone done);
  // Cancels every outstanding request on this file (IoCancelIrp).
  void CancelRequests();

  FILE_OBJECT* FileObject() const;
  Machine& GetMachine() const { return machine_; }

 private:
  friend NTSTATUS OpenUserFile(Machine& machine, Process* process, std::string_view name, ULONG desiredAccess,
                               ULONG shareAccess, bool synchronous, std::unique_ptr<UserFile>& file);
  UserFile(Machine& machine, Process* process, FileRecord* record)
      : machine_(machine), process_(process), record_(record) {}
  NTSTATUS Submit(UCHAR major, ULONG code, const void* input, ULONG inputLength, void* output, ULONG outputLength,
                  LONGLONG offset, UserIoDone done);

  Machine& machine_;
  Process* process_;
  FileRecord* record_;
};

// Opens a device by its object name ("\??\ZelvCAPI", "\DosDevices\ZelvCAPI"
// or "\Device\ZelvCAPI"; the Win32 "\\.\ZelvCAPI" is "\??\ZelvCAPI"):
// IRP_MJ_CREATE goes to the top of the device's stack with the process as
// requestor and its result is returned. desiredAccess holds Win32 rights
// (GENERIC_READ, FILE_WRITE_DATA, ...).
NTSTATUS OpenUserFile(Machine& machine, Process* process, std::string_view name, ULONG desiredAccess,
                      ULONG shareAccess, bool synchronous, std::unique_ptr<UserFile>& file);

// When a process ends: CancelProcessIo cancels its outstanding requests;
// AbandonProcessIo then detaches those still outstanding from its memory
// before that memory goes (they later complete without writing into it and
// without their done callback).
void CancelProcessIo(Machine& machine, const Process& process);
void AbandonProcessIo(Machine& machine, const Process& process);

// The Win32 error for a status (as the system's own table maps them).
ULONG NtStatusToWin32Error(NTSTATUS status);

// ---- counts for tests ----
std::size_t OutstandingUserRequests(Machine& machine, const Process& process);
std::size_t LiveIrps(Machine& machine);
std::size_t LiveMdls(Machine& machine);
std::size_t OpenFileObjects(Machine& machine);
std::size_t DeviceObjects(Machine& machine);  // created and not yet freed

}  // namespace emu::nt

#pragma once
// State of the I/O manager of one machine, shared by its sources.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/nt/Io.h"
#include "platform/nt/IoUser.h"
#include "platform/world/Machine.h"
#include "platform/world/World.h"
#include "platform/world/FlatMap.h"

struct ETHREAD {
  EPROCESS* process;
};

// The identity of a requestor: a process of the machine or the system.
struct EPROCESS {
  ULONG pid = 0;
  std::string name;
  std::string user;
  bool admin = false;
  ETHREAD thread{this};
  int token = 0;  // the token's address stands for the process's token
};

namespace emu::nt {

struct DeviceRecord {
  DEVICE_OBJECT device{};
  std::u16string name;  // as given; empty for an unnamed device
  std::vector<std::max_align_t> extension;
  DEVICE_OBJECT* attachedTo = nullptr;  // the device below
  bool deletePending = false;
};

struct FileRecord {
  FILE_OBJECT file{};
  std::u16string fileName;
  ACCESS_MASK granted = 0;
  LONG handles = 0;   // handles (IRP_MJ_CLEANUP when the last goes)
  LONG pointers = 0;  // handles, references and outstanding IRPs (IRP_MJ_CLOSE at 0)
  bool cleanupSent = false;
  bool closeQueued = false;
  EPROCESS* owner = nullptr;
  KPROCESSOR_MODE mode = UserMode;
};

// What the caller of a user request gets.
struct UserRequest {
  enum class Source { kNone, kSystemBuffer, kBounce };
  UserIoDone done;
  void* output = nullptr;  // the caller's buffer that receives data
  ULONG outputLength = 0;
  Source source = Source::kNone;  // where the data for output is at completion
  bool abandoned = false;
  const void* processKey = nullptr;
};

// The I/O manager's record of a live IRP. Records are reused: Reset
// makes one new again and keeps the room of its buffers.
struct IrpExtra {
  enum class Kind { kAllocated, kBuilt, kUser, kInternal } kind = Kind::kAllocated;
  std::vector<std::uint8_t> systemBuffer;
  std::vector<std::uint8_t> bounce;  // the buffer an MDL of a user request describes
  ULONG outputLength = 0;            // bound of buffered output
  PVOID builtOutput = nullptr;       // IoBuild*: where buffered output goes
  FileRecord* file = nullptr;        // referenced while the IRP lives
  UserRequest* user = nullptr;       // a user request: its caller, in userRecord
  UserRequest userRecord;
  InlineFunction<void(NTSTATUS, ULONG_PTR)> internalDone;
  bool completing = false;
  void Reset();
};

struct NameEntry {
  DEVICE_OBJECT* device = nullptr;  // a device name
  std::u16string target;            // a symbolic link
};

struct DriverRecord {
  DRIVER_OBJECT driver{};
  DRIVER_EXTENSION extension{};
  std::string service;
  std::string module;
  std::u16string driverName;
  std::u16string registryPath;
  UNICODE_STRING registryPathString{};
  NTSTATUS entryStatus = STATUS_UNSUCCESSFUL;
};

struct IoState {
  IoState();
  ~IoState();
  IoState(const IoState&) = delete;
  IoState& operator=(const IoState&) = delete;

  KSPIN_LOCK cancelLock = 0;
  std::map<std::u16string, NameEntry> names;  // upper-case names
  std::map<const DEVICE_OBJECT*, std::unique_ptr<DeviceRecord>> devices;
  std::map<const FILE_OBJECT*, std::unique_ptr<FileRecord>> files;
  FlatMap<const IRP*, std::unique_ptr<IrpExtra>> irps;
  FlatMap<const MDL*, std::unique_ptr<MDL>> mdls;
  // Freed IRP packets by stack count (the I/O manager's lookaside lists),
  // and the records of freed IRPs and MDLs, kept for the next ones.
  std::vector<std::vector<PIRP>> irpLookaside;
  std::vector<std::unique_ptr<IrpExtra>> spareIrpRecords;
  std::vector<std::unique_ptr<MDL>> spareMdls;
  std::map<const void*, std::unique_ptr<EPROCESS>> processes;  // by emu::Process
  EPROCESS system;
  std::vector<DEVICE_OBJECT*> shutdownDevices;
  CONFIGURATION_INFORMATION configuration{};
  std::vector<std::unique_ptr<DriverRecord>> drivers;
};

inline IoState& IoOf(Machine& machine) { return machine.Local<IoState>(); }
inline IoState& Io() { return IoOf(ThisMachine()); }  // of the current machine

EPROCESS* RequestorOf(IoState& io, const Process* process);
DeviceRecord* RecordOf(IoState& io, const DEVICE_OBJECT* device);
FileRecord* RecordOf(IoState& io, const FILE_OBJECT* file);
IrpExtra* ExtraOf(IoState& io, const IRP* irp);

// Allocates an IRP of the given kind for the top of the file's stack, for
// the given thread (the current process's when null).
PIRP AllocateIrpFor(IoState& io, IrpExtra::Kind kind, CCHAR stackSize, PETHREAD thread = nullptr);
// Takes a live IRP's record out of irps; a freed IRP's packet goes back to
// the lookaside list, and its record is kept for the next IRP.
std::unique_ptr<IrpExtra> TakeIrpRecord(IoState& io, const IRP* irp);
void FreeIrpPacket(IoState& io, PIRP irp);
void RecycleIrpRecord(IoState& io, std::unique_ptr<IrpExtra> record);
// Frees an MDL of the I/O manager (false when it is not live).
bool ReleaseMdl(IoState& io, PMDL mdl);
// Opens the named device: the file record on success.
NTSTATUS OpenDeviceFile(Machine& machine, EPROCESS* requestor, KPROCESSOR_MODE mode, const std::u16string& name,
                        ACCESS_MASK access, ULONG share, bool synchronous, FileRecord** file);
// The last handle of the file is gone / a pointer reference is dropped.
void ReleaseFileHandle(Machine& machine, FileRecord* file);
void ReleaseFilePointer(Machine& machine, FileRecord* file);

std::u16string UpperName(std::u16string_view name);

}  // namespace emu::nt

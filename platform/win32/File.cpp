/*
 * Carries out Win32 file calls on host files: the calling machine maps a name to a host path,
 * which is opened as a descriptor and wrapped in a handle object. One table per machine lists the
 * open files; opening, deleting, moving and copying consult it for conflicts, and a handle's
 * destructor takes its entry out. Reads and writes use positioned host calls, so the position
 * lives in the handle object. CreateFileA, ReadFile and WriteFile pass devices on to the device
 * functions. Moves delayed until reboot are queued in the registry for RunPendingFileOperations.
 */
#include "platform/win32/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <cstring>
#include <string>

#include "platform/win32/DeviceFile.h"
#include "platform/win32/Loader.h"
#include "platform/win32/ProcessState.h"
#include "platform/win32/Time.h"
#include "platform/world/Machine.h"

namespace fs = std::filesystem;
using emu::Machine;
using namespace emu::win32;

namespace {

// The start of 1970 counted in 100-nanosecond ticks from 1601, the origin of FILETIME.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

// The machine's open files, for the sharing rules, and the creation times
// of the files made through this layer.
struct OpenFileTable {
  // What one handle was granted and what it lets others do, both needed to judge the next open.
  struct Open {
    DWORD access;
    DWORD share;
  };
  std::mutex mutex;
  // One entry per open handle under the file's key. The pointers lead into FileObject instances,
  // which own the data and remove their entry when destroyed.
  std::multimap<std::string, Open*> opens;
  std::map<std::string, std::uint64_t> created;
};

// Makes one key for the spellings of a path, as Windows names ignore case: "/c/Temp/./A.TXT" and
// "/c/temp/a.txt" both give the latter. Lookups in OpenFileTable must go through this, or sharing
// conflicts would be missed.
std::string TableKey(const fs::path& host) {
  std::string k = host.lexically_normal().string();
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

// Replaces the generic bits by the specific rights that the later checks test. GENERIC_READ alone
// yields FILE_GENERIC_READ, which contains FILE_READ_DATA; GENERIC_EXECUTE by itself adds nothing.
DWORD EffectiveAccess(DWORD desired) {
  DWORD a = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (desired & (GENERIC_READ | GENERIC_ALL)) a |= FILE_GENERIC_READ;
  if (desired & (GENERIC_WRITE | GENERIC_ALL)) a |= FILE_GENERIC_WRITE;
  if (desired & GENERIC_ALL) a |= DELETE;
  return a;
}

bool Reads(DWORD a) { return a & FILE_READ_DATA; }
bool Writes(DWORD a) { return a & (FILE_WRITE_DATA | FILE_APPEND_DATA); }
bool Deletes(DWORD a) { return a & DELETE; }

// Sharing is checked both ways: the new access against what the earlier handle allows, and the
// earlier access against what the new one allows. If a reader shares just reading, a second open
// for writing fails; so does a second reader that shares nothing, because the first is already
// reading.
bool Conflicts(DWORD access, DWORD share, const OpenFileTable::Open& other) {
  if (Reads(access) && !(other.share & FILE_SHARE_READ)) return true;
  if (Writes(access) && !(other.share & FILE_SHARE_WRITE)) return true;
  if (Deletes(access) && !(other.share & FILE_SHARE_DELETE)) return true;
  if (Reads(other.access) && !(share & FILE_SHARE_READ)) return true;
  if (Writes(other.access) && !(share & FILE_SHARE_WRITE)) return true;
  if (Deletes(other.access) && !(share & FILE_SHARE_DELETE)) return true;
  return false;
}

fs::file_time_type ToHostTime(std::uint64_t fileTime) {
  // Signed arithmetic keeps times before 1970 valid as negative durations. A value 10,000,000
  // above the epoch constant is one second into 1970.
  auto since1970 = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>(
      static_cast<std::int64_t>(fileTime) - static_cast<std::int64_t>(kUnixEpochAsFileTime));
  auto sys = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since1970));
  return std::chrono::file_clock::from_sys(sys);
}

// Inverse of ToHostTime; anything finer than 100 nanoseconds is cut off.
std::uint64_t FromHostTime(fs::file_time_type t) {
  auto sys = std::chrono::file_clock::to_sys(t);
  auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
                   sys.time_since_epoch())
                   .count();
  return static_cast<std::uint64_t>(ticks + static_cast<std::int64_t>(kUnixEpochAsFileTime));
}

// Stamps the file with the machine's time in place of the host's, so that GetFileTime agrees with
// the emulated clock. A failure is ignored, since the data operation itself has already succeeded.
void Touch(Machine& m, const fs::path& host) {
  std::error_code ec;
  fs::last_write_time(host, ToHostTime(MachineNow(m)), ec);
}

// The object behind a file handle. It owns the descriptor and the record that OpenFileTable points
// to, so it must not be copied or moved once registered.
struct FileObject : KernelObject {
  Machine* machine = nullptr;
  fs::path host;
  std::string key;
  int fd = -1;
  OpenFileTable::Open open{};
  // Kept here because pread and pwrite leave the descriptor's own offset alone. It may lie past
  // the end of the file.
  std::uint64_t position = 0;

  // Append right without the general write right: such a handle writes at the end whatever
  // position is asked for.
  bool AppendOnly() const { return (open.access & FILE_APPEND_DATA) && !(open.access & FILE_WRITE_DATA); }

  ~FileObject() override {
    if (fd >= 0) ::close(fd);
    // Find is used so that closing does not create a table. machine must be set before the object
    // can be destroyed.
    if (auto* table = machine->Locals().Find<OpenFileTable>()) {
      std::lock_guard lock(table->mutex);
      auto [b, e] = table->opens.equal_range(key);
      for (auto it = b; it != e; ++it) {
        // Several handles can share the key, so the entry is recognised by address. An object
        // whose open failed was not entered, and nothing is removed for it.
        if (it->second == &open) {
          table->opens.erase(it);
          break;
        }
      }
    }
  }
};

std::shared_ptr<FileObject> FileOf(HANDLE h) { return CallingProcessState().Get<FileObject>(h); }

// Picks the error for a missing file: file-not-found if its folder exists, path-not-found if the
// folder is missing too.
DWORD PathError(const fs::path& host) {
  std::error_code ec;
  return fs::is_directory(host.parent_path(), ec) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

}  // namespace

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
  if (!lpFileName || !*lpFileName) return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  if (IsDevicePath(lpFileName)) return OpenDeviceHandle(lpFileName, dwDesiredAccess, dwShareMode, dwFlagsAndAttributes);
  // Relies on the five dispositions being consecutive values.
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
    return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  Machine& m = CallingMachine();
  fs::path host = m.HostPath(lpFileName);
  std::error_code ec;
  if (!fs::is_directory(host.parent_path(), ec)) return Fail(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  if (fs::is_directory(host, ec)) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  bool exists = fs::exists(host, ec);
  // From here on the specific rights count; the raw request may hold nothing but generic bits.
  DWORD access = EffectiveAccess(dwDesiredAccess);
  bool truncate = false, create = false;
  switch (dwCreationDisposition) {
    case CREATE_NEW:
      if (exists) return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
      create = true;
      break;
    case CREATE_ALWAYS:
      create = !exists;
      truncate = exists;
      break;
    case OPEN_EXISTING:
      if (!exists) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
      break;
    case OPEN_ALWAYS:
      create = !exists;
      break;
    case TRUNCATE_EXISTING:
      if (!exists) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
      // Truncation needs the general write right; append access alone is not enough.
      if (!(access & FILE_WRITE_DATA)) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
      truncate = true;
      break;
  }

  // Declared outside the locked block on purpose: when a return leaves that block, the lock is
  // released before this object's destructor takes the same mutex. The other order would deadlock.
  auto object = std::make_shared<FileObject>();
  object->machine = &m;
  object->host = host;
  object->key = TableKey(host);
  object->open = {access, dwShareMode & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)};
  auto& table = m.Local<OpenFileTable>();
  {
    // Held from the conflict check until the entry is in the table, so two openers cannot both
    // pass the check.
    std::lock_guard lock(table.mutex);
    auto [b, e] = table.opens.equal_range(object->key);
    for (auto it = b; it != e; ++it)
      if (Conflicts(access, object->open.share, *it->second)) return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
    // The descriptor is opened for both directions whatever was requested; ReadFile and WriteFile
    // enforce the granted access themselves.
    int flags = O_RDWR | (create ? O_CREAT : 0) | (truncate ? O_TRUNC : 0);
    object->fd = ::open(host.c_str(), flags | O_CLOEXEC, 0644);
    // A host file that cannot be written may still be opened for reading, as long as nothing is to
    // be created or truncated.
    if (object->fd < 0 && !truncate && !create) object->fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    if (object->fd < 0) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    if (create) table.created[object->key] = MachineNow(m);
    // The address stays valid when the shared pointer is moved into the handle table below, since
    // the object itself does not move.
    table.opens.emplace(object->key, &object->open);
  }
  if (create || truncate) Touch(m, host);
  HANDLE h = CallingProcessState().Add(std::move(object));
  // The open succeeded, yet the last error tells the caller that the file was there before. It is
  // set after Add so that nothing in between replaces it.
  CallingProcessState().SetLastError(exists && (dwCreationDisposition == CREATE_ALWAYS ||
                                                dwCreationDisposition == OPEN_ALWAYS)
                                         ? ERROR_ALREADY_EXISTS
                                         : ERROR_SUCCESS);
  return h;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  if (IsDeviceHandle(hFile)) return DeviceRead(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
  auto f = FileOf(hFile);
  if (!f) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  if (!Reads(f->open.access)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (!lpBuffer && nNumberOfBytesToRead) return Fail(ERROR_NOACCESS, FALSE);
  // An OVERLAPPED supplies its own offset: OffsetHigh 1 with Offset 16 means 4294967312. Otherwise
  // reading goes on at the handle's position.
  std::uint64_t at = lpOverlapped ? (std::uint64_t{lpOverlapped->OffsetHigh} << 32 | lpOverlapped->Offset) : f->position;
  // At the end of the file pread gives 0, which is a success with no bytes and not an error.
  ssize_t n = nNumberOfBytesToRead ? ::pread(f->fd, lpBuffer, nNumberOfBytesToRead, static_cast<off_t>(at)) : 0;
  if (n < 0) return Fail(ERROR_READ_FAULT, FALSE);
  if (lpOverlapped) {
    // File requests finish inside the call, so the record is filled in as complete, with a zero
    // status that GetOverlappedResult takes as success. The handle's position does not move in
    // this case.
    lpOverlapped->Internal = 0;
    lpOverlapped->InternalHigh = static_cast<ULONG_PTR>(n);
  } else {
    f->position = at + static_cast<std::uint64_t>(n);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = static_cast<DWORD>(n);
  return TRUE;
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  if (IsDeviceHandle(hFile))
    return DeviceWrite(hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
  auto f = FileOf(hFile);
  if (!f) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  if (!Writes(f->open.access)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (!lpBuffer && nNumberOfBytesToWrite) return Fail(ERROR_NOACCESS, FALSE);
  auto& table = f->machine->Local<OpenFileTable>();
  ssize_t n;
  std::uint64_t at;
  {
    // One lock for every writer of the machine: an append finds the end and
    // writes there before anyone else can.
    std::lock_guard lock(table.mutex);
    // An append-only handle ignores both the position and an OVERLAPPED offset. In a file of 100
    // bytes it writes at 100.
    if (f->AppendOnly()) {
      struct stat st {};
      ::fstat(f->fd, &st);
      at = static_cast<std::uint64_t>(st.st_size);
    } else {
      at = lpOverlapped ? (std::uint64_t{lpOverlapped->OffsetHigh} << 32 | lpOverlapped->Offset) : f->position;
    }
    n = nNumberOfBytesToWrite ? ::pwrite(f->fd, lpBuffer, nNumberOfBytesToWrite, static_cast<off_t>(at)) : 0;
  }
  if (n < 0) return Fail(ERROR_WRITE_FAULT, FALSE);
  if (lpOverlapped) {
    lpOverlapped->Internal = 0;
    lpOverlapped->InternalHigh = static_cast<ULONG_PTR>(n);
  } else {
    // For an append this moves the position to the new end, wherever it stood before.
    f->position = at + static_cast<std::uint64_t>(n);
  }
  if (n > 0) Touch(*f->machine, f->host);
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = static_cast<DWORD>(n);
  return TRUE;
}

// Moves the handle's position without touching the file, and returns its low 32 bits. With a high
// part given, the remaining bits come back through it.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  auto f = FileOf(hFile);
  if (!f) return Fail(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);
  // The two parts form one signed 64-bit number. A low part of -1 without a high part means one
  // byte back; with a high part of 0 it means 4294967295 bytes forward, so the low part must be
  // widened as unsigned.
  std::int64_t distance = lpDistanceToMoveHigh
                              ? static_cast<std::int64_t>((std::uint64_t(static_cast<std::uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                                          static_cast<std::uint32_t>(lDistanceToMove))
                              : lDistanceToMove;
  std::int64_t base;
  switch (dwMoveMethod) {
    case FILE_BEGIN: base = 0; break;
    case FILE_CURRENT: base = static_cast<std::int64_t>(f->position); break;
    case FILE_END: {
      struct stat st {};
      ::fstat(f->fd, &st);
      base = st.st_size;
      break;
    }
    default: return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  }
  std::int64_t target = base + distance;
  if (target < 0) return Fail(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
  // Without a high part the result has to fit in 32 bits and must differ from 0xFFFFFFFF, the
  // failure value; 0xFFFFFFFE is the largest target left.
  if (!lpDistanceToMoveHigh && target > 0xFFFFFFFE) return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  f->position = static_cast<std::uint64_t>(target);
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(f->position >> 32);
  // With a high part, a valid low half can equal INVALID_SET_FILE_POINTER. Callers tell the two
  // apart by the last error, so success has to clear it.
  CallingProcessState().SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(f->position);
}

// Makes the position the new length: a shorter file loses its tail, a longer one is filled with
// zeros. The position stays where it is.
BOOL SetEndOfFile(HANDLE hFile) {
  auto f = FileOf(hFile);
  if (!f) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!(f->open.access & FILE_WRITE_DATA)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (::ftruncate(f->fd, static_cast<off_t>(f->position)) != 0) return Fail(ERROR_WRITE_FAULT, FALSE);
  Touch(*f->machine, f->host);
  return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  auto f = FileOf(hFile);
  if (!f) return Fail(ERROR_INVALID_HANDLE, INVALID_FILE_SIZE);
  struct stat st {};
  ::fstat(f->fd, &st);
  auto size = static_cast<std::uint64_t>(st.st_size);
  // A size of 4294967301 bytes gives a high part of 1 and a low part of 5.
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  // Cleared because a low part of 0xFFFFFFFF can be a true size and looks like INVALID_FILE_SIZE.
  CallingProcessState().SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
  auto f = FileOf(hFile);
  if (!f) return Fail(ERROR_INVALID_HANDLE, FALSE);
  std::error_code ec;
  auto written = FromHostTime(fs::last_write_time(f->host, ec));
  // The write time stands in for the creation time unless the table recorded one when CreateFileA
  // made the file.
  std::uint64_t created = written;
  {
    auto& table = f->machine->Local<OpenFileTable>();
    std::lock_guard lock(table.mutex);
    auto it = table.created.find(f->key);
    if (it != table.created.end()) created = it->second;
  }
  if (lpCreationTime) *lpCreationTime = ToFileTime(created);
  // Access times are not tracked, so the write time is reported for them.
  if (lpLastAccessTime) *lpLastAccessTime = ToFileTime(written);
  if (lpLastWriteTime) *lpLastWriteTime = ToFileTime(written);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto f = FileOf(hFile);
  if (!f) return Fail(ERROR_INVALID_HANDLE, FALSE);
  return TRUE;
}

namespace {

// A DLL of the system folder that a process has loaded.
bool ImageInUse(Machine& m, const fs::path& host) {
  std::error_code ec;
  // Compares the folders as file system objects and not as text, so another spelling of the system
  // folder still matches. A folder that cannot be examined counts as no match.
  if (!fs::equivalent(host.parent_path(), m.SystemDir(), ec)) return false;
  return IsModuleInUse(m, host.filename().string());
}

// Removes a file that may go: not a directory, not open without delete
// sharing, not a loaded image. 0 or the error.
DWORD RemoveFile(Machine& m, const fs::path& host) {
  std::error_code ec;
  // Existence is tested first, so a missing file gets its precise error and not a general refusal.
  if (!fs::exists(host, ec)) return PathError(host);
  if (fs::is_directory(host, ec) || ImageInUse(m, host)) return ERROR_ACCESS_DENIED;
  auto& table = m.Local<OpenFileTable>();
  // Held through the removal, so no CreateFileA on this machine can open the file between the
  // check and the delete.
  std::lock_guard lock(table.mutex);
  std::string key = TableKey(host);
  auto [b, e] = table.opens.equal_range(key);
  // One handle without delete sharing is enough to refuse; if they all share it, the file goes
  // while they are open.
  for (auto it = b; it != e; ++it)
    if (!(it->second->share & FILE_SHARE_DELETE)) return ERROR_SHARING_VIOLATION;
  if (!fs::remove(host, ec)) return ERROR_ACCESS_DENIED;
  // Forgets the recorded creation time, or a later file of the same name could inherit it.
  table.created.erase(key);
  return 0;
}

// Counts handles whatever they share, which is stricter than the test in RemoveFile.
bool OpenByAnyone(Machine& m, const fs::path& host) {
  auto& table = m.Local<OpenFileTable>();
  std::lock_guard lock(table.mutex);
  return table.opens.count(TableKey(host)) != 0;
}

constexpr const char* kSessionManagerKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr const char* kPendingRenames = "PendingFileRenameOperations";

// The pairs {source, target} of the pending operations ("\??\C:\..." names,
// an empty target for a delete), read from the value's raw strings.
std::vector<std::pair<std::string, std::string>> PendingOperations(const emu::registry::KeyPtr& key) {
  std::vector<std::string> texts;
  if (const emu::registry::Value* v = key ? key->FindValue(kPendingRenames) : nullptr) {
    std::string current;
    // Splits at every zero byte and keeps empty strings. A reader that stops at the first empty
    // string would end at a delete, whose target is empty.
    for (std::uint8_t c : v->data) {
      if (c) {
        current += static_cast<char>(c);
      } else {
        texts.push_back(current);
        current.clear();
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  // The list's terminator adds one more empty string, which this bound leaves out. A single delete
  // gives source, "" and "", three texts, and so one pair.
  for (std::size_t i = 0; i + 1 < texts.size(); i += 2) pairs.emplace_back(texts[i], texts[i + 1]);
  return pairs;
}

// Undoes the prefix that MoveFileExA adds, since HostPath is given plain names; a name without it
// passes unchanged.
std::string WithoutDosPrefix(const std::string& name) { return name.rfind("\\??\\", 0) == 0 ? name.substr(4) : name; }

}  // namespace

// The checks are made in RemoveFile, whose result 0 means that the file is gone.
BOOL DeleteFileA(LPCSTR lpFileName) {
  if (!lpFileName || !*lpFileName) return Fail(ERROR_PATH_NOT_FOUND, FALSE);
  Machine& m = CallingMachine();
  DWORD error = RemoveFile(m, m.HostPath(lpFileName));
  return error ? Fail(error, FALSE) : TRUE;
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD) {
  if (!lpFileName || !*lpFileName) return Fail(ERROR_PATH_NOT_FOUND, FALSE);
  fs::path host = CallingMachine().HostPath(lpFileName);
  std::error_code ec;
  if (!fs::exists(host, ec)) return Fail(PathError(host), FALSE);
  return TRUE;
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags) {
  if (!lpExistingFileName || !*lpExistingFileName) return Fail(ERROR_PATH_NOT_FOUND, FALSE);
  Machine& m = CallingMachine();
  // A delayed move just queues names: neither file is looked at now, so a missing source is not
  // reported.
  if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    if (!emu::IsWindowsNT(m.Os())) return Fail(ERROR_CALL_NOT_IMPLEMENTED, FALSE);
    if (!CallingProcess().IsAdmin()) return Fail(ERROR_ACCESS_DENIED, FALSE);
    // Covers reading, extending and storing the value, so two programs that queue at once cannot
    // lose each other's entry.
    std::lock_guard lock(m.Registry().Mutex());
    auto key = m.Registry().Create(kSessionManagerKey);
    std::vector<std::uint8_t> data;
    if (const emu::registry::Value* v = key->FindValue(kPendingRenames)) data = v->data;
    if (!data.empty()) data.pop_back();  // the list's terminator
    auto add = [&data](const std::string& text) {
      data.insert(data.end(), text.begin(), text.end());
      data.push_back(0);
    };
    add(std::string("\\??\\") + lpExistingFileName);
    add(lpNewFileName && *lpNewFileName ? std::string("\\??\\") + lpNewFileName : std::string());
    data.push_back(0);
    key->SetValue(kPendingRenames, emu::registry::kMultiSz, std::move(data));
    return TRUE;
  }
  if (!lpNewFileName || !*lpNewFileName) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  fs::path from = m.HostPath(lpExistingFileName);
  fs::path to = m.HostPath(lpNewFileName);
  std::error_code ec;
  if (!fs::exists(from, ec)) return Fail(PathError(from), FALSE);
  // An open source cannot be moved, even if its handles share delete access.
  if (OpenByAnyone(m, from) || ImageInUse(m, from)) return Fail(ERROR_SHARING_VIOLATION, FALSE);
  if (fs::exists(to, ec)) {
    if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS, FALSE);
    // The target is cleared through RemoveFile so that its sharing and loaded-image rules also
    // hold for a replacement.
    if (DWORD error = RemoveFile(m, to)) return Fail(error, FALSE);
  }
  fs::rename(from, to, ec);
  if (ec) return Fail(ERROR_ACCESS_DENIED, FALSE);
  return TRUE;
}

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists) {
  if (!lpExistingFileName || !*lpExistingFileName || !lpNewFileName || !*lpNewFileName)
    return Fail(ERROR_PATH_NOT_FOUND, FALSE);
  Machine& m = CallingMachine();
  fs::path from = m.HostPath(lpExistingFileName);
  fs::path to = m.HostPath(lpNewFileName);
  std::error_code ec;
  // A folder as source is refused like a missing file, because this copies single files.
  if (!fs::exists(from, ec) || fs::is_directory(from, ec)) return Fail(PathError(from), FALSE);
  if (!fs::is_directory(to.parent_path(), ec)) return Fail(ERROR_PATH_NOT_FOUND, FALSE);
  if (fs::exists(to, ec)) {
    if (bFailIfExists) return Fail(ERROR_FILE_EXISTS, FALSE);
    // The target is overwritten in place, so nobody may have it open or loaded, whatever the share
    // mode.
    if (OpenByAnyone(m, to) || ImageInUse(m, to)) return Fail(ERROR_SHARING_VIOLATION, FALSE);
  }
  // Overwriting can be allowed here because bFailIfExists was dealt with above.
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) return Fail(ERROR_ACCESS_DENIED, FALSE);
  return TRUE;
}

namespace emu::win32 {

// Carries out the queued moves and deletes in the order they were added. It works on the host
// files directly, without the sharing and image checks of the calls above.
void RunPendingFileOperations(Machine& machine) {
  std::vector<std::pair<std::string, std::string>> operations;
  {
    std::lock_guard lock(machine.Registry().Mutex());
    auto key = machine.Registry().Open(kSessionManagerKey);
    operations = PendingOperations(key);
    // The list is removed before the work begins, so it runs once, even when some operations fail.
    // A missing key leaves the list empty.
    if (key) key->DeleteValue(kPendingRenames);
  }
  std::error_code ec;
  for (const auto& [source, target] : operations) {
    fs::path from = machine.HostPath(WithoutDosPrefix(source));
    if (target.empty()) {
      // Errors are collected in ec and ignored, so one failing entry does not hold up the rest.
      fs::remove(from, ec);
    } else {
      fs::path to = machine.HostPath(WithoutDosPrefix(target));
      fs::remove(to, ec);
      fs::rename(from, to, ec);
    }
  }
}

}  // namespace emu::win32

DWORD GetFileAttributesA(LPCSTR lpFileName) {
  if (!lpFileName || !*lpFileName) return Fail(ERROR_PATH_NOT_FOUND, INVALID_FILE_ATTRIBUTES);
  fs::path host = CallingMachine().HostPath(lpFileName);
  std::error_code ec;
  if (!fs::exists(host, ec)) return Fail(PathError(host), INVALID_FILE_ATTRIBUTES);
  // Attributes come from the kind of entry alone: a folder, or a file reported with the archive
  // bit.
  return fs::is_directory(host, ec) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!lpPathName || !*lpPathName) return Fail(ERROR_PATH_NOT_FOUND, FALSE);
  fs::path host = CallingMachine().HostPath(lpPathName);
  std::error_code ec;
  if (fs::exists(host, ec)) return Fail(ERROR_ALREADY_EXISTS, FALSE);
  // Creates one level at a time; a missing parent is an error and is not created along the way.
  if (!fs::is_directory(host.parent_path(), ec)) return Fail(ERROR_PATH_NOT_FOUND, FALSE);
  if (!fs::create_directory(host, ec)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  return TRUE;
}

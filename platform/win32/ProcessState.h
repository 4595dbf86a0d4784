#pragma once
// Per-process state of the Win32 layer: the object handle table and each
// thread's last-error value. Lives in the emulated process's local storage,
// so handles of one process mean nothing in another and all of them close
// when the process ends.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win32/Win32Types.h"

namespace emu {
class Machine;
class Process;
}  // namespace emu

namespace emu::win32 {

// Anything a HANDLE can name: files, registry keys and, later, devices,
// events, mutexes and sections. Destroyed when its last handle closes.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

class ProcessState {
 public:
  HANDLE Add(std::shared_ptr<KernelObject> object);
  std::shared_ptr<KernelObject> Get(HANDLE handle) const;
  template <class T>
  std::shared_ptr<T> Get(HANDLE handle) const {
    return std::dynamic_pointer_cast<T>(Get(handle));
  }
  // Takes the handle out of the table; the caller drops the object.
  std::shared_ptr<KernelObject> Remove(HANDLE handle);
  // Takes every handle of objects of type T out of the table (and drops
  // the objects outside the table's lock).
  template <class T>
  void RemoveAll() {
    RemoveWhere([](const KernelObject& o) { return dynamic_cast<const T*>(&o) != nullptr; });
  }
  void RemoveWhere(const std::function<bool(const KernelObject&)>& which);
  std::size_t HandleCount() const;

  DWORD LastError() const;
  void SetLastError(DWORD code);

  ~ProcessState();

 private:
  mutable std::mutex mutex_;
  std::map<std::uintptr_t, std::shared_ptr<KernelObject>> objects_;
  std::uintptr_t next_ = 0x40;
  std::map<std::thread::id, DWORD> lastError_;
};

// The calling process and its machine. Win32 calls need a process context
// (emu::ContextScope or an emulated thread of the process); without one the
// program is wrong and is stopped with a message.
Process& CallingProcess();
Machine& CallingMachine();
ProcessState& CallingProcessState();

// Sets the calling thread's last error and returns the value given, so that
// failing paths read "return Fail(ERROR_X, FALSE);".
template <class R>
R Fail(DWORD code, R result) {
  CallingProcessState().SetLastError(code);
  return result;
}

}  // namespace emu::win32

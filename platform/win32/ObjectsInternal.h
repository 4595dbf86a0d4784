#pragma once
// Waitable objects and the machine's object names, shared by the sources
// of the user-side Win32 layer.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/win32/ProcessState.h"
#include "platform/win32/Win32Types.h"
#include "platform/world/Machine.h"

namespace emu::win32 {

// Who waits: a thread of a process (the controller acts for many processes).
struct Waiter {
  const Process* process = nullptr;
  std::thread::id thread;
  bool operator==(const Waiter&) const = default;
};
Waiter CallingWaiter();

class Waitable : public KernelObject {
 public:
  virtual bool IsSignalled(const Waiter& waiter) const = 0;
  // The wait is satisfied: an auto-reset event resets, a mutex is owned.
  virtual void Satisfy(const Waiter&) {}
  // True once after the owner of a mutex went away.
  virtual bool TakeAbandoned() { return false; }
};

class EventObject : public Waitable {
 public:
  EventObject(bool manualReset, bool signalled) : manual_(manualReset), signalled_(signalled) {}
  bool IsSignalled(const Waiter&) const override { return signalled_; }
  void Satisfy(const Waiter&) override {
    if (!manual_) signalled_ = false;
  }
  void Set() { signalled_ = true; }
  void Reset() { signalled_ = false; }

 private:
  bool manual_;
  bool signalled_;
};

class MutexObject : public Waitable {
 public:
  bool IsSignalled(const Waiter& waiter) const override { return count_ == 0 || owner_ == waiter; }
  void Satisfy(const Waiter& waiter) override {
    owner_ = waiter;
    ++count_;
  }
  bool TakeAbandoned() override {
    bool a = abandoned_;
    abandoned_ = false;
    return a;
  }
  bool Release(const Waiter& waiter);
  // The owner's process ends.
  void AbandonIfOwnedBy(const Process* process);

 private:
  Waiter owner_;
  LONG count_ = 0;
  bool abandoned_ = false;
};

class ThreadObject : public Waitable {
 public:
  bool IsSignalled(const Waiter&) const override { return done; }
  bool done = false;
  DWORD exitCode = 0x103;  // STILL_ACTIVE
  DWORD id = 0;
};

// Machine-wide object names.
struct NamedObjects {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<KernelObject>> objects;
  std::vector<std::weak_ptr<MutexObject>> mutexes;  // every mutex, for abandonment
};
NamedObjects& NamesOf(Machine& machine);

// Creates or opens a named object of type T (unnamed when name is null or
// empty): the handle, or null with the last error set.
template <class T, class Make>
HANDLE CreateNamed(LPCSTR name, Make make) {
  auto& names = NamesOf(CallingMachine());
  std::shared_ptr<KernelObject> object;
  bool existed = false;
  {
    std::lock_guard lock(names.mutex);
    if (name && *name) {
      auto it = names.objects.find(name);
      if (it != names.objects.end()) object = it->second.lock();
      if (object && !std::dynamic_pointer_cast<T>(object)) return Fail(ERROR_INVALID_HANDLE, HANDLE{nullptr});
    }
    if (object) {
      existed = true;
    } else {
      auto made = make();
      if constexpr (std::is_same_v<T, MutexObject>) names.mutexes.push_back(made);
      object = made;
      if (name && *name) names.objects[name] = object;
    }
  }
  HANDLE h = CallingProcessState().Add(object);
  CallingProcessState().SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

template <class T>
HANDLE OpenNamed(LPCSTR name) {
  if (!name || !*name) return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  auto& names = NamesOf(CallingMachine());
  std::shared_ptr<KernelObject> object;
  {
    std::lock_guard lock(names.mutex);
    auto it = names.objects.find(name);
    if (it != names.objects.end()) object = it->second.lock();
  }
  if (!object) return Fail(ERROR_FILE_NOT_FOUND, HANDLE{nullptr});
  if (!std::dynamic_pointer_cast<T>(object)) return Fail(ERROR_INVALID_HANDLE, HANDLE{nullptr});
  return CallingProcessState().Add(object);
}

// Registers, once per process, what its end must do before its memory goes:
// DLL detach, cancel and detach of its outstanding device I/O, abandonment
// of the mutexes it owns.
void EnsureProcessRundown();

// DLL_THREAD_ATTACH / DLL_THREAD_DETACH to the DLLs of the calling process.
void NotifyThreadAttach(bool attach);

// Sets the thread id of the calling thread (a thread made by CreateThread).
void SetCallingThreadId(DWORD id);
DWORD NextThreadId(Machine& machine);

}  // namespace emu::win32

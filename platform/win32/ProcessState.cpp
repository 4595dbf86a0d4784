/*
 * Hands out handle numbers for shared objects and looks them up again, under one mutex that also
 * guards the last-error values. Lookups return a shared_ptr, so an object in use outlives the
 * removal of its handle by another thread. Objects taken out in bulk are destroyed after the mutex
 * is released, since their destructors may call back into the table. The free functions at the end
 * reach the table through the current process and abort when there is none.
 */
#include "platform/win32/ProcessState.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/world/World.h"

namespace emu::win32 {

HANDLE ProcessState::Add(std::shared_ptr<KernelObject> object) {
  std::lock_guard lock(mutex_);
  // Values climb by 4 (0x40, 0x44, 0x48) and a removed one is not handed out again, so a stale
  // handle finds nothing.
  std::uintptr_t value = next_;
  next_ += 4;
  objects_.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> ProcessState::Get(HANDLE handle) const {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == objects_.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> ProcessState::Remove(HANDLE handle) {
  std::lock_guard lock(mutex_);
  auto it = objects_.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == objects_.end()) return nullptr;
  auto object = std::move(it->second);
  objects_.erase(it);
  return object;
}

void ProcessState::RemoveWhere(const std::function<bool(const KernelObject&)>& which) {
  // The predicate runs under the lock, so it must not call back into this table.
  std::vector<std::shared_ptr<KernelObject>> doomed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = objects_.begin(); it != objects_.end();) {
      if (it->second && which(*it->second)) {
        doomed.push_back(std::move(it->second));
        it = objects_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

std::size_t ProcessState::HandleCount() const {
  std::lock_guard lock(mutex_);
  return objects_.size();
}

DWORD ProcessState::LastError() const {
  std::lock_guard lock(mutex_);
  auto it = lastError_.find(std::this_thread::get_id());
  return it == lastError_.end() ? 0 : it->second;
}

void ProcessState::SetLastError(DWORD code) {
  std::lock_guard lock(mutex_);
  lastError_[std::this_thread::get_id()] = code;
}

ProcessState::~ProcessState() {
  // Objects may reach back into the table's owner while closing; drop them
  // outside the lock, newest first.
  std::vector<std::shared_ptr<KernelObject>> doomed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it) doomed.push_back(std::move(it->second));
    objects_.clear();
  }
  doomed.clear();
}

Process& CallingProcess() {
  Process* p = CurrentProcess();
  if (!p) {
    std::fprintf(stderr, "win32: a Win32 function was called outside any emulated process\n");
    std::abort();
  }
  return *p;
}

Machine& CallingMachine() { return CallingProcess().GetMachine(); }

ProcessState& CallingProcessState() { return CallingProcess().Local<ProcessState>(); }

}  // namespace emu::win32

/*
 * Implements waiting as one condition that both tests the objects and takes them, so no other code
 * runs between seeing an object signalled and owning it. A wait tries the condition once directly
 * and, if it may block, hands it to the world to be tried again until it holds or time runs out.
 * Mutex ownership is judged by the pair of process and host thread, and thread ids are kept per
 * machine under that same pair. New threads report their end through a shared object that the
 * handle also refers to.
 */
#include "platform/win32/WaitObjects.h"

#include <vector>

#include "platform/win32/ObjectsInternal.h"
#include "platform/world/World.h"

namespace emu::win32 {

namespace {

// Thread ids of the machine: one per (process, host thread).
struct ThreadIds {
  // Guards both the map and the counter. It is not recursive, so code holding it must not call
  // NextThreadId.
  std::mutex mutex;
  std::map<std::pair<const Process*, std::thread::id>, DWORD> ids;
  DWORD next = 0x104;
};

}  // namespace

Waiter CallingWaiter() { return Waiter{&CallingProcess(), std::this_thread::get_id()}; }

bool MutexObject::Release(const Waiter& waiter) {
  if (count_ == 0 || !(owner_ == waiter)) return false;
  // Only the last of several nested releases clears the owner; until then the same thread still
  // holds the mutex.
  if (--count_ == 0) owner_ = Waiter{};
  return true;
}

// Drops all nesting levels at once, whatever thread of the process held them, and leaves a mark
// for the next successful wait to pick up.
void MutexObject::AbandonIfOwnedBy(const Process* process) {
  if (count_ == 0 || owner_.process != process) return;
  count_ = 0;
  owner_ = Waiter{};
  abandoned_ = true;
}

NamedObjects& NamesOf(Machine& machine) { return machine.Local<NamedObjects>(); }

DWORD NextThreadId(Machine& machine) {
  auto& t = machine.Local<ThreadIds>();
  std::lock_guard lock(t.mutex);
  DWORD id = t.next;
  // Ids go up in steps of four: 0x104, 0x108, 0x10C.
  t.next += 4;
  return id;
}

void SetCallingThreadId(DWORD id) {
  auto& t = CallingMachine().Local<ThreadIds>();
  std::lock_guard lock(t.mutex);
  t.ids[{&CallingProcess(), std::this_thread::get_id()}] = id;
}

}  // namespace emu::win32

using namespace emu::win32;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
  return CreateNamed<EventObject>(lpName, [&] { return std::make_shared<EventObject>(bManualReset, bInitialState); });
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR lpName) { return OpenNamed<EventObject>(lpName); }

BOOL SetEvent(HANDLE hEvent) {
  auto e = CallingProcessState().Get<EventObject>(hEvent);
  if (!e) return Fail(ERROR_INVALID_HANDLE, FALSE);
  e->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE hEvent) {
  auto e = CallingProcessState().Get<EventObject>(hEvent);
  if (!e) return Fail(ERROR_INVALID_HANDLE, FALSE);
  e->Reset();
  return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  EnsureProcessRundown();
  Waiter me = CallingWaiter();
  return CreateNamed<MutexObject>(lpName, [&] {
    auto m = std::make_shared<MutexObject>();
    // Ownership is taken while the mutex is being built, before a handle to it is returned.
    if (bInitialOwner) m->Satisfy(me);
    return m;
  });
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR lpName) {
  EnsureProcessRundown();
  return OpenNamed<MutexObject>(lpName);
}

BOOL ReleaseMutex(HANDLE hMutex) {
  auto m = CallingProcessState().Get<MutexObject>(hMutex);
  if (!m) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!m->Release(CallingWaiter())) return Fail(ERROR_NOT_OWNER, FALSE);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  // The limit of 64 also keeps the results apart: signalled objects give 0 to 63 and abandoned
  // ones 0x80 to 0xBF, both below WAIT_TIMEOUT at 0x102.
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || !lpHandles) return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  // The shared pointers keep the objects alive through the wait, even if another thread closes the
  // handles meanwhile.
  std::vector<std::shared_ptr<Waitable>> objects;
  for (DWORD i = 0; i < nCount; ++i) {
    auto w = CallingProcessState().Get<Waitable>(lpHandles[i]);
    // One bad handle fails the whole call before any object has been taken.
    if (!w) return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
    objects.push_back(std::move(w));
  }
  Waiter me = CallingWaiter();
  DWORD result = WAIT_TIMEOUT;
  // Evaluated by whoever runs the world; it takes the objects when it holds.
  auto ready = [&objects, &result, me, bWaitAll] {
    if (bWaitAll) {
      // The first pass only looks. Nothing is taken until all objects are ready, so a wait for all
      // never holds some of them while it waits for the rest.
      for (auto& o : objects)
        if (!o->IsSignalled(me)) return false;
      bool abandoned = false;
      for (auto& o : objects) {
        // The call stands left of the || on purpose: the other way round, it would be skipped
        // after the first abandoned object and later marks would stay set.
        abandoned = o->TakeAbandoned() || abandoned;
        o->Satisfy(me);
      }
      result = abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
      return true;
    }
    // The lowest ready index wins and the others are left untouched. An abandoned mutex at index 1
    // gives 0x81.
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (!objects[i]->IsSignalled(me)) continue;
      bool abandoned = objects[i]->TakeAbandoned();
      objects[i]->Satisfy(me);
      result = static_cast<DWORD>((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
      return true;
    }
    return false;
  };
  if (ready()) return result;
  emu::World* world = emu::World::Current();
  // A zero time-out is a pure poll, and without a world there is nobody to run the condition
  // again.
  if (!world || dwMilliseconds == 0) return WAIT_TIMEOUT;
  emu::Ticks timeout = dwMilliseconds == INFINITE ? emu::kForever : emu::Ticks{dwMilliseconds} * emu::kMillisecond;
  // The condition writes to result by reference. If it never holds, result keeps the WAIT_TIMEOUT
  // it started with.
  world->BlockUntil(ready, timeout);
  return result;
}

// ---- threads ----

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (!lpStartAddress || (dwCreationFlags & CREATE_SUSPENDED)) return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  emu::World* world = emu::World::Current();
  if (!world) return Fail(ERROR_NOT_SUPPORTED, HANDLE{nullptr});
  EnsureProcessRundown();
  auto thread = std::make_shared<ThreadObject>();
  thread->id = NextThreadId(CallingMachine());
  if (lpThreadId) *lpThreadId = thread->id;
  // The lambda holds its own reference, so the thread object outlives a handle closed early.
  world->StartThread("thread " + std::to_string(thread->id), [thread, lpStartAddress, lpParameter] {
    struct Finish {
      ThreadObject& t;
      // Runs after the exit code has been stored, so whoever sees done also sees the final code.
      // As a destructor it also runs when the body is left by an exception.
      ~Finish() { t.done = true; }
    } finish{*thread};
    // Must come before the attach notice, so that DLL code and the start routine see the same id
    // that the creator was given.
    SetCallingThreadId(thread->id);
    NotifyThreadAttach(true);
    DWORD code = lpStartAddress(lpParameter);
    NotifyThreadAttach(false);
    thread->exitCode = code;
  });
  return CallingProcessState().Add(thread);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto t = CallingProcessState().Get<ThreadObject>(hThread);
  if (!t || !lpExitCode) return Fail(ERROR_INVALID_HANDLE, FALSE);
  *lpExitCode = t->done ? t->exitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD GetCurrentThreadId() {
  emu::Machine& machine = CallingMachine();
  auto key = std::make_pair(static_cast<const emu::Process*>(&CallingProcess()), std::this_thread::get_id());
  {
    auto& t = machine.Local<ThreadIds>();
    std::lock_guard lock(t.mutex);
    auto it = t.ids.find(key);
    if (it != t.ids.end()) return it->second;
  }
  // The lock above has been released by now because NextThreadId takes the same mutex and would
  // otherwise deadlock. The emplace below keeps an entry that is already there.
  DWORD id = NextThreadId(machine);
  auto& t = machine.Local<ThreadIds>();
  std::lock_guard lock(t.mutex);
  return t.ids.emplace(key, id).first->second;
}

DWORD GetCurrentProcessId() { return CallingProcess().Pid(); }

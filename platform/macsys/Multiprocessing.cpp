/*
 * Provides tasks, counting semaphores and critical regions on top of the emulated world's threads.
 * Their records live in one state per process, or per machine when no process is current, and
 * share one id counter. Waiting calls hand the world a condition and a time limit, then look the
 * object up again, because it may have been deleted meanwhile. Timeouts pass through TicksOf,
 * except the immediate one, which skips the blocking.
 */
#include "platform/macsys/Multiprocessing.h"

#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/world/World.h"

namespace {

struct TSemaphore {
  MPSemaphoreCount maximum = 1;
  MPSemaphoreCount count = 0;
};

// The holder has meaning only while depth is above 0; leaving the region does not clear it.
struct TRegion {
  std::thread::id holder;
  UInt32 depth = 0;
};

struct TMPState {
  UInt32 nextID = 1;
  std::map<MPSemaphoreID, TSemaphore> semaphores;
  std::map<MPCriticalRegionID, TRegion> regions;
  std::map<MPTaskID, std::shared_ptr<bool>> running;  // the world reaps ended threads
};

TMPState& State() {
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<TMPState>("macsys.mp");
  return emu::ThisMachine().Local<TMPState>("macsys.mp");
}

// The sign selects the unit: 20 means 20 milliseconds and -20 means 20 microseconds. Forever must
// be tested first, as it is a special value and not a length of time.
emu::Ticks TicksOf(Duration d) {
  if (d == kDurationForever) return emu::kForever;
  if (d < 0) return -static_cast<emu::Ticks>(d) * emu::kMicrosecond;
  return static_cast<emu::Ticks>(d) * emu::kMillisecond;
}

}  // namespace

OSStatus MPCreateTask(TaskProc entry, void* parameter, UInt32, UInt32, void*, void*, UInt32, MPTaskID* task) {
  emu::World* world = emu::World::Current();
  if (!entry || !world) return paramErr;
  TMPState& s = State();
  MPTaskID id = s.nextID++;
  // The flag is shared by the state and the thread, so it stays valid whichever of them goes
  // first.
  auto running = std::make_shared<bool>(true);
  s.running[id] = running;
  world->StartThread("MPTask " + std::to_string(id), [entry, parameter, running] {
    // Clearing the flag in a destructor covers an entry that leaves by an exception as well as one
    // that returns.
    struct Done {
      std::shared_ptr<bool> flag;
      ~Done() { *flag = false; }
    } done{running};
    entry(parameter);
  });
  if (task) *task = id;
  return noErr;
}

bool MPTaskIsRunning(MPTaskID task) {
  TMPState& s = State();
  auto it = s.running.find(task);
  // An ended task and an unknown id both give false.
  return it != s.running.end() && *it->second;
}

OSStatus MPCreateSemaphore(MPSemaphoreCount maximum, MPSemaphoreCount initial, MPSemaphoreID* semaphore) {
  if (!semaphore || maximum == 0 || initial > maximum) return paramErr;
  TMPState& s = State();
  *semaphore = s.nextID++;
  s.semaphores[*semaphore] = TSemaphore{maximum, initial};
  return noErr;
}

OSStatus MPDeleteSemaphore(MPSemaphoreID semaphore) {
  return State().semaphores.erase(semaphore) ? OSStatus{noErr} : OSStatus{kMPInvalidIDErr};
}

OSStatus MPSignalSemaphore(MPSemaphoreID semaphore) {
  TMPState& s = State();
  auto it = s.semaphores.find(semaphore);
  if (it == s.semaphores.end()) return kMPInvalidIDErr;
  // A signal at the maximum is dropped and still reports success: with a maximum of 1, two signals
  // let one waiter through.
  if (it->second.count < it->second.maximum) ++it->second.count;
  return noErr;
}

OSStatus MPWaitOnSemaphore(MPSemaphoreID semaphore, Duration timeout) {
  TMPState* s = &State();
  if (!s->semaphores.count(semaphore)) return kMPInvalidIDErr;
  auto available = [s, semaphore] {
    auto it = s->semaphores.find(semaphore);
    // A deleted semaphore counts as available, so that its waiters wake and can report
    // kMPDeletedErr instead of sleeping on.
    return it == s->semaphores.end() || it->second.count > 0;
  };
  if (!available() && timeout != kDurationImmediate) {
    emu::World* world = emu::World::Current();
    if (world) world->BlockUntil(available, TicksOf(timeout));
  }
  // The lookup is repeated after blocking because an iterator from before could point to an erased
  // entry. A count still at 0 means that the time ran out or no wait was made.
  auto it = s->semaphores.find(semaphore);
  if (it == s->semaphores.end()) return kMPDeletedErr;
  if (it->second.count == 0) return kMPTimeoutErr;
  --it->second.count;
  return noErr;
}

OSStatus MPCreateCriticalRegion(MPCriticalRegionID* region) {
  if (!region) return paramErr;
  TMPState& s = State();
  *region = s.nextID++;
  s.regions[*region] = TRegion{};
  return noErr;
}

OSStatus MPDeleteCriticalRegion(MPCriticalRegionID region) {
  return State().regions.erase(region) ? OSStatus{noErr} : OSStatus{kMPInvalidIDErr};
}

// The holder may enter again without blocking, and each entry raises depth. Two entries therefore
// need two calls of MPExitCriticalRegion before another thread gets in.
OSStatus MPEnterCriticalRegion(MPCriticalRegionID region, Duration timeout) {
  TMPState* s = &State();
  std::thread::id me = std::this_thread::get_id();
  auto free = [s, region, me] {
    auto it = s->regions.find(region);
    return it == s->regions.end() || it->second.depth == 0 || it->second.holder == me;
  };
  if (!s->regions.count(region)) return kMPInvalidIDErr;
  if (!free() && timeout != kDurationImmediate) {
    if (emu::World* world = emu::World::Current()) world->BlockUntil(free, TicksOf(timeout));
  }
  auto it = s->regions.find(region);
  if (it == s->regions.end()) return kMPDeletedErr;
  // Tests the condition again, since BlockUntil also returns at the time limit with the region
  // still held.
  if (!free()) return kMPTimeoutErr;
  it->second.holder = me;
  ++it->second.depth;
  return noErr;
}

OSStatus MPExitCriticalRegion(MPCriticalRegionID region) {
  TMPState& s = State();
  auto it = s.regions.find(region);
  if (it == s.regions.end()) return kMPInvalidIDErr;
  // Only the holding thread may leave; a region nobody holds gives the same error.
  if (it->second.depth == 0 || it->second.holder != std::this_thread::get_id()) return paramErr;
  --it->second.depth;
  return noErr;
}

OSStatus MPYield() {
  if (emu::World* world = emu::World::Current()) world->Yield();
  return noErr;
}

// Calls the procedure directly on the calling thread and returns its result; the last argument has
// no effect.
void* MPRemoteCall(MPRemoteProcedure procedure, void* parameter, int) { return procedure ? procedure(parameter) : nullptr; }

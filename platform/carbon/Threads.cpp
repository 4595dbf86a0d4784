/*
 * Runs cooperative threads as emulated threads of the current world and numbers them from 1, for
 * each process or for the machine outside one.
 */
#include "platform/carbon/Threads.h"

#include <string>

#include "platform/world/World.h"

namespace {
struct TThreadState {
  ThreadID next = 1;
};
}  // namespace

OSErr NewThread(ThreadStyle style, ThreadEntryProcPtr entry, void* parameter, Size, ThreadOptions, void** result,
                ThreadID* thread) {
  emu::World* world = emu::World::Current();
  // Checked before the counter moves, so a refused request uses up no number.
  if (!entry || !world || style != kCooperativeThread) return paramErr;
  emu::Process* process = emu::CurrentProcess();
  ThreadID id = (process ? process->Local<TThreadState>("carbon.threads") : emu::ThisMachine().Local<TThreadState>("carbon.threads")).next++;
  // The entry's result is not kept: nothing waits for a thread's end here.
  if (result) *result = nullptr;
  // The pointer is copied but not what it points to, which must live until the thread has used it.
  world->StartThread("Thread " + std::to_string(id), [entry, parameter] { entry(parameter); });
  if (thread) *thread = id;
  return noErr;
}

OSErr YieldToAnyThread() {
  emu::World* world = emu::World::Current();
  if (!world) return threadNotFoundErr;
  world->Yield();
  return noErr;
}

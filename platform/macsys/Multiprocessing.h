#pragma once
// Multiprocessing Services: preemptive tasks and semaphores. A task is an
// emulated thread of the calling process; it runs while the others wait, and
// a wait on a semaphore with a time-out waits on the world's clock.
#include "platform/cf/MacTypes.h"

using MPTaskID = UInt32;
using MPSemaphoreID = UInt32;
using MPSemaphoreCount = UInt32;
using MPCriticalRegionID = UInt32;
using Duration = SInt32;  // milliseconds; negative: microseconds
using TaskProc = OSStatus (*)(void* parameter);
using MPRemoteProcedure = void* (*)(void* parameter);

enum : Duration { kDurationImmediate = 0, kDurationForever = 0x7FFFFFFF, kDurationMillisecond = 1 };
enum : OSStatus { kMPTimeoutErr = -29296, kMPInvalidIDErr = -29292, kMPDeletedErr = -29295 };
enum { kMPOwningProcessRemoteContext = 0 };

OSStatus MPCreateTask(TaskProc entry, void* parameter, UInt32 stackSize, UInt32 notifyQueue, void* terminationParam1,
                      void* terminationParam2, UInt32 options, MPTaskID* task);
bool MPTaskIsRunning(MPTaskID task);
OSStatus MPCreateSemaphore(MPSemaphoreCount maximum, MPSemaphoreCount initial, MPSemaphoreID* semaphore);
OSStatus MPDeleteSemaphore(MPSemaphoreID semaphore);
OSStatus MPSignalSemaphore(MPSemaphoreID semaphore);
// noErr when taken, kMPTimeoutErr when the time passed first.
OSStatus MPWaitOnSemaphore(MPSemaphoreID semaphore, Duration timeout);
// Critical regions: held by one thread at a time, re-entered by the holder.
OSStatus MPCreateCriticalRegion(MPCriticalRegionID* region);
OSStatus MPDeleteCriticalRegion(MPCriticalRegionID region);
OSStatus MPEnterCriticalRegion(MPCriticalRegionID region, Duration timeout);
OSStatus MPExitCriticalRegion(MPCriticalRegionID region);
OSStatus MPYield();
// Runs the procedure for the owning process's main thread; the emulated
// threads run one at a time, so the main thread is parked meanwhile.
void* MPRemoteCall(MPRemoteProcedure procedure, void* parameter, int context);

/*
 * Implements the kernel's IRQL, spin lock, event, DPC, timer and wait calls on top of a simulated
 * world with its own clock. DPCs and timers are world events whose id sits in EmuEvent, nonzero
 * while queued; firing clears that id before the deferred routine runs at DISPATCH_LEVEL. Waits
 * look at an object's signal state and otherwise let the world run until it changes or a limit
 * passes. Broken rules go to KernelAssert, which aborts unless a handler is installed.
 */
#include "platform/nt/Ke.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/nt/Kernel.h"
#include "platform/world/World.h"

namespace {
using emu::nt::detail::tlsIrql;

// A function-local static is built on first use, so assertions work even during static
// initialisation.
emu::nt::AssertHandler& Handler() {
  static emu::nt::AssertHandler handler;
  return handler;
}

emu::World& WorldOrDie(const char* what) {
  emu::World* w = emu::World::Current();
  if (!w) {
    std::fprintf(stderr, "%s needs a world\n", what);
    std::abort();
  }
  return *w;
}

// Converts a due time (negative relative 100-ns units, or absolute system
// time) into a world delay.
emu::Ticks DelayOf(LONGLONG due) {
  // Ticks are nanoseconds and NT time is in 100 ns units: -10,000,000 becomes 1,000,000,000 ticks,
  // one second. An absolute time already past gives 0.
  if (due < 0) return -due * 100;
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  return due > now.QuadPart ? (due - now.QuadPart) * 100 : 0;
}
}  // namespace

namespace emu::nt {

// Returns when a handler is installed, so callers must still leave usable state or return a status
// afterwards.
void KernelAssert(const std::string& what) {
  if (Handler()) {
    Handler()(what);
    return;
  }
  std::fprintf(stderr, "KERNEL ASSERTION: %s\n", what.c_str());
  std::abort();
}

void KernelAssert(const char* what) { KernelAssert(std::string(what)); }

// Scopes nest: the previous handler is kept and put back, so they must end in reverse order.
ScopedAssertHandler::ScopedAssertHandler(AssertHandler handler) : saved_(std::move(Handler())) {
  Handler() = std::move(handler);
}
ScopedAssertHandler::~ScopedAssertHandler() { Handler() = std::move(saved_); }

// Sets the level outright, up or down, and restores it at the end of the scope.
IrqlScope::IrqlScope(KIRQL irql) : saved_(tlsIrql) { tlsIrql = irql; }
IrqlScope::~IrqlScope() { tlsIrql = saved_; }

void AssertIrqlAtMost(KIRQL level, const char* where) {
  if (tlsIrql > level)
    KernelAssert(std::string(where) + " called at IRQL " + std::to_string(tlsIrql) + ", above " +
                 std::to_string(level));
}

ULONG UpTimeMilliseconds() {
  World* w = World::Current();
  // The cast wraps after 2^32 ms, about 49.7 days of world time.
  return w ? static_cast<ULONG>(w->Now() / kMillisecond) : 0;
}

}  // namespace emu::nt

KIRQL KeRaiseIrqlToDpcLevel() {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}

// ---- spin locks ----

VOID KeInitializeSpinLock(PKSPIN_LOCK lock) { *lock = 0; }

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
  if (tlsIrql != DISPATCH_LEVEL) emu::nt::KernelAssert("KeAcquireSpinLockAtDpcLevel below DISPATCH_LEVEL");
  // Nothing spins here, so a held lock is reported as a deadlock. If the handler returns, the lock
  // is taken anyway.
  if (*lock) emu::nt::KernelAssert("spin lock acquired while it is held (deadlock)");
  *lock = 1;
}

VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) {
  if (!*lock) emu::nt::KernelAssert("spin lock released while it is free");
  *lock = 0;
}

// ---- events ----

VOID KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  event->Header.Type = type == NotificationEvent ? EventNotificationObject : EventSynchronizationObject;
  event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PKEVENT event, LONG, BOOLEAN) {
  LONG old = event->Header.SignalState;
  // Wakes nobody directly: a blocked waiter notices the flag through the condition it gave to
  // BlockUntil.
  event->Header.SignalState = 1;
  return old;
}

LONG KeResetEvent(PKEVENT event) {
  LONG old = event->Header.SignalState;
  event->Header.SignalState = 0;
  return old;
}

VOID KeClearEvent(PKEVENT event) { event->Header.SignalState = 0; }
LONG KeReadStateEvent(PKEVENT event) { return event->Header.SignalState; }

// ---- DPCs ----

VOID KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
  dpc->DeferredRoutine = routine;
  dpc->DeferredContext = context;
  dpc->SystemArgument1 = dpc->SystemArgument2 = nullptr;
  dpc->EmuEvent = 0;
}

BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID systemArgument1, PVOID systemArgument2) {
  // An already queued DPC keeps its first arguments and its place.
  if (dpc->EmuEvent) return FALSE;
  dpc->SystemArgument1 = systemArgument1;
  dpc->SystemArgument2 = systemArgument2;
  emu::World& world = WorldOrDie("KeInsertQueueDpc");
  // The event holds the bare pointer, so the DPC must stay in memory until it has run or been
  // removed.
  dpc->EmuEvent = world.Schedule(0, [dpc] {
    emu::nt::Kernel().RemovePending(dpc);
    // Cleared before the routine runs, so the routine can queue the same DPC again.
    dpc->EmuEvent = 0;
    emu::nt::IrqlScope irql(DISPATCH_LEVEL);
    dpc->DeferredRoutine(dpc, dpc->DeferredContext, dpc->SystemArgument1, dpc->SystemArgument2);
  });
  emu::nt::Kernel().AddPending(dpc, dpc->EmuEvent, "DPC");
  return TRUE;
}

BOOLEAN KeRemoveQueueDpc(PKDPC dpc) {
  if (!dpc->EmuEvent) return FALSE;
  WorldOrDie("KeRemoveQueueDpc").Cancel(dpc->EmuEvent);
  emu::nt::Kernel().RemovePending(dpc);
  dpc->EmuEvent = 0;
  return TRUE;
}

// ---- timers ----

VOID KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

VOID KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
  timer->Header.Type = type == NotificationTimer ? TimerNotificationObject : TimerSynchronizationObject;
  timer->Header.SignalState = 0;
  timer->DueTime = 0;
  timer->Period = 0;
  timer->Dpc = nullptr;
  timer->EmuEvent = 0;
}

namespace {
void ArmTimer(PKTIMER timer, emu::Ticks delay) {
  emu::World& world = WorldOrDie("KeSetTimer");
  timer->EmuEvent = world.Schedule(delay, [timer] {
    emu::nt::Kernel().RemovePending(timer);
    timer->EmuEvent = 0;
    timer->Header.SignalState = 1;
    // Re-arming comes before the DPC, so the DPC can stop a periodic timer with KeCancelTimer. A
    // period of 5 ms adds 50,000 units to the due time.
    if (timer->Period > 0) {
      LARGE_INTEGER now;
      KeQuerySystemTime(&now);
      timer->DueTime = now.QuadPart + static_cast<LONGLONG>(timer->Period) * 10000;
      ArmTimer(timer, static_cast<emu::Ticks>(timer->Period) * emu::kMillisecond);
    }
    if (PKDPC dpc = timer->Dpc) {
      emu::nt::IrqlScope irql(DISPATCH_LEVEL);
      // Called directly and not queued, so the DPC's own EmuEvent is untouched and both system
      // arguments are null.
      dpc->DeferredRoutine(dpc, dpc->DeferredContext, nullptr, nullptr);
    }
  });
  emu::nt::Kernel().AddPending(timer, timer->EmuEvent, "timer");
}
}  // namespace

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) { return KeSetTimerEx(timer, dueTime, 0, dpc); }

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc) {
  // Reads EmuEvent, so the timer must have been initialised. Cancelling first keeps an earlier
  // setting from firing as well.
  BOOLEAN wasSet = KeCancelTimer(timer);
  emu::Ticks delay = DelayOf(dueTime.QuadPart);
  LARGE_INTEGER now;
  KeQuerySystemTime(&now);
  timer->DueTime = now.QuadPart + delay / 100;
  timer->Period = periodMs;
  timer->Dpc = dpc;
  timer->Header.SignalState = 0;
  ArmTimer(timer, delay);
  return wasSet;
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
  if (!timer->EmuEvent) return FALSE;
  // Without a current world there is no event to cancel, but the timer is still marked as not set.
  // The signal state is left as it was.
  if (emu::World* w = emu::World::Current()) w->Cancel(timer->EmuEvent);
  emu::nt::Kernel().RemovePending(timer);
  timer->EmuEvent = 0;
  return TRUE;
}

BOOLEAN KeReadStateTimer(PKTIMER timer) { return timer->Header.SignalState ? TRUE : FALSE; }

// ---- waits ----

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER timeout) {
  auto* header = static_cast<DISPATCHER_HEADER*>(object);
  // A zero timeout is a mere look, so it skips the checks for blocking, as does an object already
  // signalled. A null timeout waits forever.
  bool poll = timeout && timeout->QuadPart == 0;
  if (!poll && !header->SignalState) {
    if (tlsIrql >= DISPATCH_LEVEL) {
      emu::nt::KernelAssert("KeWaitForSingleObject at DISPATCH_LEVEL");
      return STATUS_TIMEOUT;
    }
    emu::World* w = emu::World::Current();
    // An event callback outside an emulated thread cannot be suspended, so the wait is reported
    // and ends as a timeout.
    if (w && w->InEventCallback() && !w->OnEmulatedThread()) {
      emu::nt::KernelAssert("KeWaitForSingleObject in a context that cannot block");
      return STATUS_TIMEOUT;
    }
  }
  auto satisfied = [header] {
    if (!header->SignalState) return false;
    // Synchronization objects are used up by the wait they satisfy; notification objects stay
    // signalled.
    if (header->Type == EventSynchronizationObject || header->Type == TimerSynchronizationObject)
      header->SignalState = 0;
    return true;
  };
  // The comma calls satisfied() just for its reset and then returns success.
  if (header->SignalState) return satisfied(), STATUS_SUCCESS;
  if (poll) return STATUS_TIMEOUT;
  emu::Ticks limit = emu::kForever;
  if (timeout) limit = DelayOf(timeout->QuadPart);
  // The condition only looks at the state; the reset follows once the wait has succeeded.
  bool ok = WorldOrDie("KeWaitForSingleObject").BlockUntil([header] { return header->SignalState != 0; }, limit);
  if (!ok) return STATUS_TIMEOUT;
  satisfied();
  return STATUS_SUCCESS;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
  if (tlsIrql >= DISPATCH_LEVEL) {
    emu::nt::KernelAssert("KeDelayExecutionThread at DISPATCH_LEVEL");
    return STATUS_SUCCESS;
  }
  emu::World* w = emu::World::Current();
  if (w && w->InEventCallback() && !w->OnEmulatedThread()) {
    emu::nt::KernelAssert("KeDelayExecutionThread in a context that cannot block");
    return STATUS_SUCCESS;
  }
  // The condition is never true, so the time limit is what ends the delay.
  WorldOrDie("KeDelayExecutionThread").BlockUntil([] { return false; }, DelayOf(interval->QuadPart));
  return STATUS_SUCCESS;
}

// Costs no world time, so code that polls with stalls sees the clock unchanged.
VOID KeStallExecutionProcessor(ULONG) {}

// ---- time ----

VOID KeQuerySystemTime(PLARGE_INTEGER currentTime) {
  emu::World* w = emu::World::Current();
  // Without a world the time stands at the fixed start value.
  currentTime->QuadPart = emu::nt::kSystemTimeAtWorldStart + (w ? w->Now() / 100 : 0);
}

ULONGLONG KeQueryInterruptTime() {
  emu::World* w = emu::World::Current();
  return w ? static_cast<ULONGLONG>(w->Now() / 100) : 0;
}

#pragma once
// Kernel services: IRQL, spin locks, DPCs, timers, events, waits and time.
//
// Kernel code runs in event callbacks of the world (DPCs and timers at
// DISPATCH_LEVEL) or on emulated threads (work items, system threads) and on
// the world's controller (driver entry, initialisation, halt) at
// PASSIVE_LEVEL. The current IRQL belongs to the running context. Rule
// violations (a wait at DISPATCH_LEVEL, paged code at DISPATCH_LEVEL, a spin
// lock taken twice, pool freed under a pending timer) are kernel assertions.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/nt/NtDef.h"

// ---- IRQL ----
inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;
inline constexpr KIRQL DEVICE_LEVEL = 5;  // the level device interrupts run at here
inline constexpr KIRQL HIGH_LEVEL = 31;

namespace emu::nt {

// Called for every violated kernel rule. The default handler writes the text
// to stderr and aborts, as a bug check stops the machine; tests install their
// own for the scope of a case.
using AssertHandler = std::function<void(const std::string& what)>;
void KernelAssert(const std::string& what);
// The same for a fixed text: the checked path builds no string.
[[gnu::cold, gnu::noinline]] void KernelAssert(const char* what);

namespace detail {
// The IRQL of the running context (read and set inline).
inline constinit thread_local KIRQL tlsIrql = PASSIVE_LEVEL;
}  // namespace detail

}  // namespace emu::nt

inline KIRQL KeGetCurrentIrql() { return emu::nt::detail::tlsIrql; }
inline VOID KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  KIRQL& irql = emu::nt::detail::tlsIrql;
  if (newIrql < irql) emu::nt::KernelAssert("KeRaiseIrql to a lower IRQL");
  *oldIrql = irql;
  irql = newIrql;
}
inline VOID KeLowerIrql(KIRQL newIrql) {
  KIRQL& irql = emu::nt::detail::tlsIrql;
  if (newIrql > irql) emu::nt::KernelAssert("KeLowerIrql to a higher IRQL");
  irql = newIrql;
}
KIRQL KeRaiseIrqlToDpcLevel();

namespace emu::nt {
class ScopedAssertHandler {
 public:
  explicit ScopedAssertHandler(AssertHandler handler);
  ~ScopedAssertHandler();
  ScopedAssertHandler(const ScopedAssertHandler&) = delete;
  ScopedAssertHandler& operator=(const ScopedAssertHandler&) = delete;

 private:
  AssertHandler saved_;
};

// Runs a scope at a given IRQL (the platform's dispatchers use it around
// DPCs, timers and interrupt routines).
class IrqlScope {
 public:
  explicit IrqlScope(KIRQL irql);
  ~IrqlScope();
  IrqlScope(const IrqlScope&) = delete;
  IrqlScope& operator=(const IrqlScope&) = delete;

 private:
  KIRQL saved_;
};

void AssertIrqlAtMost(KIRQL level, const char* where);

}  // namespace emu::nt

// Paged code must not run at DISPATCH_LEVEL or above.
#define PAGED_CODE() ::emu::nt::AssertIrqlAtMost(APC_LEVEL, __func__)
#define NT_ASSERT_IRQL_LE(level) ::emu::nt::AssertIrqlAtMost((level), __func__)

// ---- spin locks ----
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;
VOID KeInitializeSpinLock(PKSPIN_LOCK lock);
inline VOID KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) emu::nt::KernelAssert("KeAcquireSpinLock above DISPATCH_LEVEL");
  KeRaiseIrql(DISPATCH_LEVEL, oldIrql);
  if (*lock) emu::nt::KernelAssert("spin lock acquired while it is held (deadlock)");
  *lock = 1;
}
inline VOID KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL oldIrql) {
  if (!*lock) emu::nt::KernelAssert("spin lock released while it is free");
  *lock = 0;
  KeLowerIrql(oldIrql);
}
VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);

// ---- dispatcher objects ----
enum KOBJECTS : UCHAR { EventNotificationObject = 0, EventSynchronizationObject = 1, TimerNotificationObject = 8,
                        TimerSynchronizationObject = 9 };
struct DISPATCHER_HEADER {
  UCHAR Type;
  LONG SignalState;
};

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 };
enum KWAIT_REASON { Executive = 0 };
enum KPROCESSOR_MODE : CHAR { KernelMode = 0, UserMode = 1 };

struct KEVENT {
  DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;
VOID KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PKEVENT event, LONG increment, BOOLEAN wait);
LONG KeResetEvent(PKEVENT event);
VOID KeClearEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);

// ---- DPCs ----
struct KDPC;
using PKDPC = KDPC*;
using PKDEFERRED_ROUTINE = VOID (*)(PKDPC dpc, PVOID deferredContext, PVOID systemArgument1, PVOID systemArgument2);
struct KDPC {
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
  std::uint64_t EmuEvent;  // the world event of a queued DPC, 0 when not queued
};
VOID KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
// Queues the DPC to run at DISPATCH_LEVEL as soon as the world runs; FALSE
// when it is queued already.
BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID systemArgument1, PVOID systemArgument2);
BOOLEAN KeRemoveQueueDpc(PKDPC dpc);

// ---- timers ----
struct KTIMER {
  DISPATCHER_HEADER Header;
  LONGLONG DueTime;  // absolute system time of the next expiry
  LONG Period;       // milliseconds, 0 = one-shot
  PKDPC Dpc;
  std::uint64_t EmuEvent;  // the world event of a set timer, 0 when not set
};
using PKTIMER = KTIMER*;
VOID KeInitializeTimer(PKTIMER timer);
VOID KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// dueTime < 0: relative, in 100-ns units; >= 0: absolute system time.
// Returns TRUE when the timer was set already (it is set anew).
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc);
BOOLEAN KeCancelTimer(PKTIMER timer);  // TRUE when it was set
BOOLEAN KeReadStateTimer(PKTIMER timer);

// ---- waits ----
// Waits for an event or a timer. A null timeout waits without limit; a
// negative one is relative (100-ns units). Waiting with a nonzero timeout
// needs IRQL below DISPATCH_LEVEL and a context that may block (not an
// event callback). Returns STATUS_SUCCESS or STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                               PLARGE_INTEGER timeout);
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);
// Busy waits cost no virtual time here: the call returns at once.
VOID KeStallExecutionProcessor(ULONG microseconds);

// ---- time ----
// System time: 100-ns units since 1601-01-01; the world's clock starts at
// 2001-01-01 00:00 UTC.
VOID KeQuerySystemTime(PLARGE_INTEGER currentTime);
ULONGLONG KeQueryInterruptTime();  // 100-ns units since the world started

namespace emu::nt {
inline constexpr LONGLONG kSystemTimeAtWorldStart = 126227808000000000LL;
ULONG UpTimeMilliseconds();
}  // namespace emu::nt

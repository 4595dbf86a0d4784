// Memory, spin locks, interlocked lists, timers, work items, events, time
// and strings.
#include <algorithm>
#include <cstring>

#include "platform/ndis/NdisProtocol.h"
#include "platform/ndis/NdisState.h"
#include "platform/nt/Kernel.h"

// The flags and the highest acceptable address have no effect; both allocation calls draw from
// nonpaged pool.
NDIS_STATUS NdisAllocateMemory(PVOID* virtualAddress, UINT length, UINT, NDIS_PHYSICAL_ADDRESS) {
  return NdisAllocateMemoryWithTag(virtualAddress, length, kDefaultPoolTag);
}

NDIS_STATUS NdisAllocateMemoryWithTag(PVOID* virtualAddress, UINT length, ULONG tag) {
  *virtualAddress = ExAllocatePoolWithTag(NonPagedPool, length, tag);
  // On failure the caller's pointer has already been overwritten with null.
  return *virtualAddress ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE;
}

VOID NdisFreeMemory(PVOID virtualAddress, UINT length, UINT) {
  auto& kernel = emu::nt::Kernel();
  const emu::nt::PoolBlockInfo* block = kernel.FindBlock(virtualAddress);
  // The length is compared only when the pointer is the exact start of a known block; freeing 64
  // bytes of a 100-byte block asserts. Other pointers go straight to Free.
  if (block && block->address == virtualAddress && block->bytes != length)
    emu::nt::KernelAssert("NdisFreeMemory with length " + std::to_string(length) + " for a block of " +
                          std::to_string(block->bytes) + " bytes");
  kernel.Free(virtualAddress, 0);
}

// A zero length returns before the pointers are used, here and in the two calls below; the C
// library demands valid pointers even for zero bytes.
VOID NdisZeroMemory(PVOID destination, ULONG length) {
  if (length) std::memset(destination, 0, length);
}
VOID NdisMoveMemory(PVOID destination, const void* source, ULONG length) {
  // memmove, since source and destination may overlap.
  if (length) std::memmove(destination, source, length);
}
VOID NdisFillMemory(PVOID destination, ULONG length, UCHAR fill) {
  if (length) std::memset(destination, fill, length);
}
ULONG NdisEqualMemory(const void* a, const void* b, ULONG length) {
  // Gives 1 for equal, the reverse of memcmp's 0; two empty ranges count as equal and are not
  // read.
  return length == 0 || std::memcmp(a, b, length) == 0 ? 1 : 0;
}

// ---- spin locks and lists ----

VOID NdisAllocateSpinLock(PNDIS_SPIN_LOCK lock) {
  KeInitializeSpinLock(&lock->SpinLock);
  lock->OldIrql = PASSIVE_LEVEL;
}
VOID NdisFreeSpinLock(PNDIS_SPIN_LOCK lock) {
  // A nonzero lock word means held. There is nothing to release, so this is only a check.
  if (lock->SpinLock) emu::nt::KernelAssert("NdisFreeSpinLock on a held lock");
}
// The Dpr pair neither raises nor restores the IRQL and leaves OldIrql alone, so the caller must
// already be at DISPATCH_LEVEL.
VOID NdisDprAcquireSpinLock(PNDIS_SPIN_LOCK lock) { KeAcquireSpinLockAtDpcLevel(&lock->SpinLock); }
VOID NdisDprReleaseSpinLock(PNDIS_SPIN_LOCK lock) { KeReleaseSpinLockFromDpcLevel(&lock->SpinLock); }

PLIST_ENTRY NdisInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PNDIS_SPIN_LOCK lock) {
  NdisAcquireSpinLock(lock);
  // Read before the insertion, after which Flink is the new entry. Putting C at the head of A, B
  // returns A; an empty list returns null.
  PLIST_ENTRY first = IsListEmpty(head) ? nullptr : head->Flink;
  InsertHeadList(head, entry);
  NdisReleaseSpinLock(lock);
  return first;
}

PLIST_ENTRY NdisInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PNDIS_SPIN_LOCK lock) {
  NdisAcquireSpinLock(lock);
  // The former last entry: adding C behind A, B returns B.
  PLIST_ENTRY last = IsListEmpty(head) ? nullptr : head->Blink;
  InsertTailList(head, entry);
  NdisReleaseSpinLock(lock);
  return last;
}

PLIST_ENTRY NdisInterlockedRemoveHeadList(PLIST_ENTRY head, PNDIS_SPIN_LOCK lock) {
  NdisAcquireSpinLock(lock);
  // The empty test is needed because RemoveHeadList on an empty list would hand back the head
  // itself as if it were an entry.
  PLIST_ENTRY entry = IsListEmpty(head) ? nullptr : RemoveHeadList(head);
  NdisReleaseSpinLock(lock);
  return entry;
}

LONG NdisInterlockedIncrement(PLONG addend) { return InterlockedIncrement(addend); }
LONG NdisInterlockedDecrement(PLONG addend) { return InterlockedDecrement(addend); }

// ---- timers ----

namespace {
VOID TimerDpc(PKDPC, PVOID context, PVOID, PVOID) {
  // The DPC context is the timer itself, as NdisMInitializeTimer set it; the routine gets only its
  // own context, the other three arguments being null.
  auto* t = static_cast<NDIS_MINIPORT_TIMER*>(context);
  emu::ndis::MiniportCallScope scope(t->Miniport);  // requests wait while the routine runs
  t->MiniportTimerFunction(nullptr, t->MiniportTimerContext, nullptr, nullptr);
}
}  // namespace

VOID NdisMInitializeTimer(PNDIS_MINIPORT_TIMER timer, NDIS_HANDLE miniportAdapterHandle,
                          PNDIS_TIMER_FUNCTION timerFunction, PVOID functionContext) {
  KeInitializeTimer(&timer->Timer);
  // The DPC keeps the timer's address, so the timer must stay in place while it can still fire.
  KeInitializeDpc(&timer->Dpc, TimerDpc, timer);
  timer->MiniportTimerFunction = timerFunction;
  timer->MiniportTimerContext = functionContext;
  timer->Miniport = miniportAdapterHandle;
}

VOID NdisMSetTimer(PNDIS_MINIPORT_TIMER timer, UINT millisecondsToDelay) {
  LARGE_INTEGER due;
  // Negative means relative to now, in units of 100 ns: 5 ms becomes -50000. The cast comes first
  // because the UINT is unsigned, and 500000 ms already gives 5000000000, beyond 32 bits.
  due.QuadPart = -static_cast<LONGLONG>(millisecondsToDelay) * 10000;
  KeSetTimer(&timer->Timer, due, &timer->Dpc);
}

// FALSE means the timer was not pending, so its routine may already have run or be about to.
VOID NdisMCancelTimer(PNDIS_MINIPORT_TIMER timer, PBOOLEAN timerCancelled) {
  *timerCancelled = KeCancelTimer(&timer->Timer);
}

VOID NdisInitializeTimer(PNDIS_TIMER timer, PNDIS_TIMER_FUNCTION timerFunction, PVOID functionContext) {
  // A timer without a miniport: TimerDpc then opens its scope with null.
  NdisMInitializeTimer(timer, nullptr, timerFunction, functionContext);
}
VOID NdisSetTimer(PNDIS_TIMER timer, UINT millisecondsToDelay) { NdisMSetTimer(timer, millisecondsToDelay); }
VOID NdisCancelTimer(PNDIS_TIMER timer, PBOOLEAN timerCancelled) { NdisMCancelTimer(timer, timerCancelled); }

// ---- work items ----

namespace {
VOID WorkItemRoutine(PVOID parameter) {
  auto* w = static_cast<NDIS_WORK_ITEM*>(parameter);
  // The kernel's callback has one parameter, so the work item travels as that parameter and the
  // driver's context is fetched from it.
  w->Routine(w, w->Context);
}
}  // namespace

NDIS_STATUS NdisInitializeWorkItem(PNDIS_WORK_ITEM workItem, NDIS_PROC routine, PVOID context) {
  workItem->Context = context;
  workItem->Routine = routine;
  ExInitializeWorkItem(&workItem->WrapperReserved, WorkItemRoutine, workItem);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NdisScheduleWorkItem(PNDIS_WORK_ITEM workItem) {
  // An item can stand in the queue only once; the earlier scheduling stays in force.
  if (workItem->WrapperReserved.EmuQueued) return NDIS_STATUS_FAILURE;
  ExQueueWorkItem(&workItem->WrapperReserved, DelayedWorkQueue);
  return NDIS_STATUS_SUCCESS;
}

// ---- events ----

VOID NdisInitializeEvent(PNDIS_EVENT event) { KeInitializeEvent(&event->Event, NotificationEvent, FALSE); }
VOID NdisSetEvent(PNDIS_EVENT event) { KeSetEvent(&event->Event, 0, FALSE); }
// A notification event stays set after a wait succeeds, so it must be reset here before it can
// block again.
VOID NdisResetEvent(PNDIS_EVENT event) { KeResetEvent(&event->Event); }
BOOLEAN NdisWaitEvent(PNDIS_EVENT event, UINT msToWait) {
  LARGE_INTEGER t;
  t.QuadPart = -static_cast<LONGLONG>(msToWait) * 10000;
  // Zero milliseconds passes no timeout and waits without limit, it does not poll. Otherwise 250
  // ms becomes -2500000, and a timeout yields FALSE.
  return KeWaitForSingleObject(&event->Event, Executive, KernelMode, FALSE, msToWait ? &t : nullptr) ==
                 STATUS_SUCCESS
             ? TRUE
             : FALSE;
}

// ---- time ----

VOID NdisGetSystemUpTime(PULONG milliseconds) { *milliseconds = emu::nt::UpTimeMilliseconds(); }
VOID NdisGetCurrentSystemTime(PLARGE_INTEGER systemTime) { KeQuerySystemTime(systemTime); }
VOID NdisStallExecution(UINT microseconds) { KeStallExecutionProcessor(microseconds); }
VOID NdisMSleep(ULONG microseconds) {
  LARGE_INTEGER t;
  // Ten units of 100 ns per microsecond: 50 becomes -500. The thread gives up the processor,
  // unlike in NdisStallExecution.
  t.QuadPart = -static_cast<LONGLONG>(microseconds) * 10;
  KeDelayExecutionThread(KernelMode, FALSE, &t);
}

// ---- strings ----

VOID NdisInitUnicodeString(PNDIS_STRING destination, PCWSTR source) { RtlInitUnicodeString(destination, source); }

NDIS_STATUS NdisUnicodeStringToAnsiString(PANSI_STRING destination, PNDIS_STRING source) {
  // FALSE makes the conversion use the destination's own buffer, so the caller must supply it with
  // MaximumLength set. Every failure is reported as a short buffer, whatever its cause; the
  // reverse conversion below does the same.
  NTSTATUS s = RtlUnicodeStringToAnsiString(destination, source, FALSE);
  return s == STATUS_SUCCESS ? NDIS_STATUS_SUCCESS : NDIS_STATUS_BUFFER_TOO_SHORT;
}

NDIS_STATUS NdisAnsiStringToUnicodeString(PNDIS_STRING destination, PANSI_STRING source) {
  NTSTATUS s = RtlAnsiStringToUnicodeString(destination, source, FALSE);
  return s == STATUS_SUCCESS ? NDIS_STATUS_SUCCESS : NDIS_STATUS_BUFFER_TOO_SHORT;
}

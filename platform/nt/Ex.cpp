/*
 * Implements pool allocation, lookaside lists, work items and interlocked operations on top of the
 * kernel object, spin locks and world threads. Pool calls all end in the kernel's Allocate and
 * Free, which are also the defaults behind a lookaside list. A lookaside list must be initialized
 * before use and serves its kept entries last in, first out, turning to its callbacks on a miss or
 * when full. A work item goes from the pending record to a new system worker thread, with
 * EmuQueued guarding against double queuing.
 */
#include "platform/nt/Ex.h"

#include <algorithm>

#include "platform/nt/Kernel.h"
#include "platform/world/Poison.h"
#include "platform/world/World.h"

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag) {
  // APC_LEVEL itself still passes; the check applies to PagedPool alone.
  if (type == PagedPool && KeGetCurrentIrql() > APC_LEVEL)
    emu::nt::KernelAssert("paged pool allocated at DISPATCH_LEVEL");
  return emu::nt::Kernel().Allocate(type, bytes, tag);
}

PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes) { return ExAllocatePoolWithTag(type, bytes, kDefaultPoolTag); }

VOID ExFreePool(PVOID block) { emu::nt::Kernel().Free(block, 0); }

VOID ExFreePoolWithTag(PVOID block, ULONG tag) { emu::nt::Kernel().Free(block, tag); }

// ---- lookaside lists ----

VOID ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside, PALLOCATE_FUNCTION allocate,
                                     PFREE_FUNCTION free, ULONG, SIZE_T size, ULONG tag, USHORT) {
  lookaside->ListHead.Next = nullptr;
  lookaside->ListDepth = 0;
  lookaside->Depth = kLookasideDepth;
  lookaside->TotalAllocates = lookaside->AllocateMisses = 0;
  lookaside->TotalFrees = lookaside->FreeMisses = 0;
  lookaside->Type = NonPagedPool;
  lookaside->Tag = tag;
  // An entry holds at least the link it is kept by.
  lookaside->Size = static_cast<ULONG>(std::max<SIZE_T>(size, sizeof(SINGLE_LIST_ENTRY)));
  lookaside->Allocate = allocate ? allocate : ExAllocatePoolWithTag;
  // PFREE_FUNCTION takes just the block, so the default frees with tag 0 even though Tag was used
  // to allocate.
  lookaside->Free = free ? free : ExFreePool;
  KeInitializeSpinLock(&lookaside->Lock);
}

PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside) {
  KIRQL irql;
  KeAcquireSpinLock(&lookaside->Lock, &irql);
  ++lookaside->TotalAllocates;
  PSINGLE_LIST_ENTRY entry = lookaside->ListHead.Next;
  if (entry) {
    lookaside->ListHead.Next = entry->Next;
    --lookaside->ListDepth;
    // The whole entry becomes accessible again before the caller gets it, since everything past
    // the link was poisoned while kept.
    emu::UnpoisonReused(entry, lookaside->Size);
  } else {
    ++lookaside->AllocateMisses;
  }
  KeReleaseSpinLock(&lookaside->Lock, irql);
  // Allocate runs after the lock is released, at the caller's IRQL, so a custom routine does not
  // run under this list's lock.
  return entry ? entry : lookaside->Allocate(lookaside->Type, lookaside->Size, lookaside->Tag);
}

VOID ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside, PVOID entry) {
  KIRQL irql;
  KeAcquireSpinLock(&lookaside->Lock, &irql);
  ++lookaside->TotalFrees;
  // With Depth 256, a free at ListDepth 255 is kept and makes it 256; the next one goes to Free.
  bool keep = lookaside->ListDepth < lookaside->Depth;
  if (keep) {
    auto* e = static_cast<PSINGLE_LIST_ENTRY>(entry);
    e->Next = lookaside->ListHead.Next;
    lookaside->ListHead.Next = e;
    ++lookaside->ListDepth;
    // All but the link is poisoned while kept.
    emu::PoisonKept(e + 1, lookaside->Size - sizeof(SINGLE_LIST_ENTRY));
  } else {
    ++lookaside->FreeMisses;
  }
  KeReleaseSpinLock(&lookaside->Lock, irql);
  if (!keep) lookaside->Free(entry);
}

// Takes no lock, so nobody may use the list meanwhile. Entries still held by callers are not freed
// here.
VOID ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside) {
  while (PSINGLE_LIST_ENTRY entry = lookaside->ListHead.Next) {
    // The link lies inside the entry, so it must be read before Free gives the memory away.
    lookaside->ListHead.Next = entry->Next;
    --lookaside->ListDepth;
    emu::UnpoisonReused(entry, lookaside->Size);
    lookaside->Free(entry);
  }
}

VOID ExInitializeWorkItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine, PVOID parameter) {
  item->List.Flink = item->List.Blink = nullptr;
  item->WorkerRoutine = routine;
  item->Parameter = parameter;
  item->EmuQueued = 0;
}

VOID ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE) {
  // Reads EmuQueued, so the item must have gone through ExInitializeWorkItem first.
  if (item->EmuQueued) {
    emu::nt::KernelAssert("work item queued twice");
    return;
  }
  emu::World* world = emu::World::Current();
  if (!world) {
    emu::nt::KernelAssert("ExQueueWorkItem needs a world");
    return;
  }
  item->EmuQueued = 1;
  emu::nt::Kernel().AddPending(item, 0, "work item");
  PWORKER_THREAD_ROUTINE routine = item->WorkerRoutine;
  PVOID parameter = item->Parameter;
  world->StartThread("system worker", [item, routine, parameter] {
    // Cleared before the routine runs, so the routine may queue the item again or free it; the
    // item is not touched afterwards.
    if (emu::nt::Kernel().RemovePending(item)) item->EmuQueued = 0;
    emu::nt::IrqlScope irql(PASSIVE_LEVEL);
    routine(parameter);
  });
}

PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
  KIRQL old;
  KeAcquireSpinLock(lock, &old);
  // Read before the insertion, after which head->Flink would be the new entry itself.
  PLIST_ENTRY first = IsListEmpty(head) ? nullptr : head->Flink;
  InsertHeadList(head, entry);
  KeReleaseSpinLock(lock, old);
  return first;
}

PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
  KIRQL old;
  KeAcquireSpinLock(lock, &old);
  PLIST_ENTRY last = IsListEmpty(head) ? nullptr : head->Blink;
  InsertTailList(head, entry);
  KeReleaseSpinLock(lock, old);
  return last;
}

PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock) {
  KIRQL old;
  KeAcquireSpinLock(lock, &old);
  PLIST_ENTRY entry = IsListEmpty(head) ? nullptr : RemoveHeadList(head);
  KeReleaseSpinLock(lock, old);
  return entry;
}

// One context runs at a time, so plain operations are atomic here.
LONG InterlockedIncrement(volatile LONG* value) {
  LONG v = *value + 1;
  *value = v;
  return v;
}
LONG InterlockedDecrement(volatile LONG* value) {
  LONG v = *value - 1;
  *value = v;
  return v;
}
LONG InterlockedExchange(volatile LONG* target, LONG value) {
  LONG old = *target;
  *target = value;
  return old;
}
LONG InterlockedCompareExchange(volatile LONG* destination, LONG exchange, LONG comparand) {
  LONG old = *destination;
  // With 5 stored, comparand 5 and exchange 9 store 9 and return 5; comparand 4 leaves 5 and
  // returns 5. The swap happened exactly when the result equals comparand.
  if (old == comparand) *destination = exchange;
  return old;
}

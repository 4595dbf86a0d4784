#include "platform/nt/Ex.h"

#include "platform/nt/Kernel.h"
#include "platform/world/World.h"

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag) {
  if (type == PagedPool && KeGetCurrentIrql() > APC_LEVEL)
    emu::nt::KernelAssert("paged pool allocated at DISPATCH_LEVEL");
  return emu::nt::Kernel().Allocate(type, bytes, tag);
}

PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes) { return ExAllocatePoolWithTag(type, bytes, kDefaultPoolTag); }

VOID ExFreePool(PVOID block) { emu::nt::Kernel().Free(block, 0); }

VOID ExFreePoolWithTag(PVOID block, ULONG tag) { emu::nt::Kernel().Free(block, tag); }

VOID ExInitializeWorkItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine, PVOID parameter) {
  item->List.Flink = item->List.Blink = nullptr;
  item->WorkerRoutine = routine;
  item->Parameter = parameter;
  item->EmuQueued = 0;
}

VOID ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE) {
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
    if (emu::nt::Kernel().RemovePending(item)) item->EmuQueued = 0;
    emu::nt::IrqlScope irql(PASSIVE_LEVEL);
    routine(parameter);
  });
}

PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock) {
  KIRQL old;
  KeAcquireSpinLock(lock, &old);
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
  if (old == comparand) *destination = exchange;
  return old;
}

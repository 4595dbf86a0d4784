#pragma once
// Executive services: pool memory with tags, executive work items and
// interlocked list operations.
#include <cstdint>

#include "platform/nt/Ke.h"
#include "platform/nt/NtDef.h"

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolMustSucceed = 2, NonPagedPoolCacheAligned = 4 };

// The tag of blocks allocated without one.
inline constexpr ULONG kDefaultPoolTag = PoolTag("Ddk ");

// Null when the pool refuses (an injected failure). Paged pool needs IRQL
// below DISPATCH_LEVEL. New blocks are filled with 0xA5, not zeroed.
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes);  // tag "Ddk "
VOID ExFreePool(PVOID block);
VOID ExFreePoolWithTag(PVOID block, ULONG tag);

// ---- executive work items (PASSIVE_LEVEL, on a system worker thread) ----
using PWORKER_THREAD_ROUTINE = VOID (*)(PVOID parameter);
struct WORK_QUEUE_ITEM {
  LIST_ENTRY List;
  PWORKER_THREAD_ROUTINE WorkerRoutine;
  PVOID Parameter;
  std::uint64_t EmuQueued;  // nonzero from ExQueueWorkItem until the routine starts
};
using PWORK_QUEUE_ITEM = WORK_QUEUE_ITEM*;
enum WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1 };
VOID ExInitializeWorkItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine, PVOID parameter);
VOID ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE queueType);

// ---- interlocked lists (the lock guards the list; IRQL up to DISPATCH) ----
PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock);
PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock);
PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock);

LONG InterlockedIncrement(volatile LONG* value);
LONG InterlockedDecrement(volatile LONG* value);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* destination, LONG exchange, LONG comparand);

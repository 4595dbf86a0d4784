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

// ---- lookaside lists ----
// Fixed-size entries kept for reuse (IRQL up to DISPATCH_LEVEL): an entry
// freed to the list comes back from it as its last owner left it; the list
// takes new entries from Allocate (ExAllocatePoolWithTag when null) and
// gives them back to Free (ExFreePool when null) when it holds Depth
// entries already, and when it is deleted. The depth asked for is ignored:
// the system keeps up to kLookasideDepth entries.
struct SINGLE_LIST_ENTRY {
  SINGLE_LIST_ENTRY* Next;
};
using PSINGLE_LIST_ENTRY = SINGLE_LIST_ENTRY*;
using PALLOCATE_FUNCTION = PVOID (*)(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
using PFREE_FUNCTION = VOID (*)(PVOID buffer);
inline constexpr USHORT kLookasideDepth = 256;
struct NPAGED_LOOKASIDE_LIST {
  SINGLE_LIST_ENTRY ListHead;  // the entries kept
  USHORT ListDepth;            // how many
  USHORT Depth;
  ULONG TotalAllocates;
  ULONG AllocateMisses;  // allocations the list could not serve
  ULONG TotalFrees;
  ULONG FreeMisses;  // frees that went to Free
  POOL_TYPE Type;
  ULONG Tag;
  ULONG Size;
  PALLOCATE_FUNCTION Allocate;
  PFREE_FUNCTION Free;
  KSPIN_LOCK Lock;
};
using PNPAGED_LOOKASIDE_LIST = NPAGED_LOOKASIDE_LIST*;
VOID ExInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside, PALLOCATE_FUNCTION allocate,
                                     PFREE_FUNCTION free, ULONG flags, SIZE_T size, ULONG tag, USHORT depth);
VOID ExDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside);
PVOID ExAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside);  // null when the pool refuses
VOID ExFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST lookaside, PVOID entry);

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

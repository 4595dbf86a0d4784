#pragma once
// The software B3 protocols' adapter set-up and release (T.30 fax, X.25
// over X.75, channel bundling) and their hooks in the message router. Each
// release accepts an adapter whose protocol was never set up (a zeroed
// state), since a failed initialisation releases whatever exists.
//
// A hook returns FALSE when it has consumed the message (its way ends
// there) and TRUE to let it go on.
#include <cstddef>
#include <cstring>

#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

struct X25Struct;
struct T30Fax;

NTSTATUS T30InitAdapter(MiniportAdapter* adapter);
NTSTATUS X25InitAdapter(MiniportAdapter* adapter);
NTSTATUS ChbInit(MiniportAdapter* adapter);
VOID T30ReleaseAdapter(MiniportAdapter* adapter);
VOID X25ReleaseAdapter(MiniportAdapter* adapter);
VOID ChbCleanup(MiniportAdapter* adapter);
VOID ChbRelease(MiniportAdapter* adapter);

// Channel bundling: direction 1 down (from a driver), 0 up (from the card);
// the buffer is {u32 kind, CAPI message}.
inline constexpr ULONG kChbDown = 1;
inline constexpr ULONG kChbUp = 0;
BOOLEAN ChbHandleMsg(MiniportAdapter* adapter, PUCHAR buffer, ULONG direction);
VOID ChbRequestMlpRefs(MiniportAdapter* adapter);

// X.25 over X.75.
// The record of an application's CONNECT_REQ still waiting for its CONNECT_CONF.
X25Struct* X25GetFromMsgNo(MiniportAdapter* adapter, USHORT controller, USHORT messageNumber, USHORT applId);
X25Struct* X25GetFromPLCI(MiniportAdapter* adapter, ULONG plci);
BOOLEAN X25HandleMsg(MiniportAdapter* adapter, PUCHAR buffer, X25Struct* record);

// T.30 fax.
T30Fax* T30GetFromMsgNo(MiniportAdapter* adapter, USHORT controller, USHORT messageNumber);
T30Fax* T30GetFromPLCI(MiniportAdapter* adapter, ULONG plci);
BOOLEAN T30HandleMsg(MiniportAdapter* adapter, PUCHAR buffer, T30Fax* fax);

// What the software B3 protocols share: the records each controller keeps
// (a list under its lock), the adapter's protocol tick, the {u32 kind, CAPI
// message} form their messages travel in, and the B protocol structure of
// the messages that choose them.
struct SoftB3List {
  LIST_ENTRY List;
  ULONG Count;
  NDIS_SPIN_LOCK Lock;
};

VOID SoftB3InitLists(SoftB3List* lists, USHORT count);
VOID SoftB3FreeLists(SoftB3List* lists, USHORT count);
// The list of the controller in the low seven bits of a CAPI address word
// (controller, PLCI or NCCI), or null when it is not one of the adapter's.
SoftB3List* SoftB3ListOf(MiniportAdapter* adapter, SoftB3List* lists, USHORT count, ULONG word);
VOID SoftB3AddRecord(SoftB3List* list, PLIST_ENTRY links, BOOLEAN atHead);
// A null list (the controller is gone) leaves the record where it is.
VOID SoftB3RemoveRecord(SoftB3List* list, PLIST_ENTRY links);

// Starts the tick (every period ms) or stops it, when it is not so already.
VOID SoftB3SetTick(NDIS_MINIPORT_TIMER* timer, BOOLEAN* running, BOOLEAN run, UINT period);

// A CAPI message in the {u32 kind, message} form; FALSE when it does not fit.
BOOLEAN SoftB3Wrap(UCHAR (&buffer)[kKindAndMessageSize], const UCHAR* message, ULONG length);

// The B protocol structure behind the message's first parameters (their
// format letters), or null when there is none of at least B1, B2 and B3.
const UCHAR* SoftB3BProtocolOf(const UCHAR* m, const char* before);

// A protocol's state of the adapter: a record that ends in its lists,
// SoftB3List Controllers[1], one for each of its ControllerCount controllers.
template <class State>
ULONG SoftB3StateSize(USHORT controllers) {
  return static_cast<ULONG>(offsetof(State, Controllers) + sizeof(SoftB3List) * (controllers ? controllers : 1));
}

// The state for the adapter's controllers, cleared, its lists empty; null
// without memory.
template <class State>
State* SoftB3AllocState(MiniportAdapter* adapter, ULONG tag) {
  USHORT n = adapter->CapiControllerCount;
  PVOID memory = nullptr;
  if (NdisAllocateMemoryWithTag(&memory, SoftB3StateSize<State>(n), tag) != NDIS_STATUS_SUCCESS) return nullptr;
  auto* s = static_cast<State*>(memory);
  std::memset(s, 0, SoftB3StateSize<State>(n));
  s->ControllerCount = n;
  SoftB3InitLists(s->Controllers, n);
  return s;
}

// Releases every record (linked by its Links) of the state's lists, one by
// one (release unlinks it), then the lists' locks.
template <class Record, class State, class Release>
VOID SoftB3ReleaseRecords(State* s, Release release) {
  for (USHORT c = 0; c < s->ControllerCount; ++c) {
    SoftB3List& l = s->Controllers[c];
    while (!IsListEmpty(&l.List)) release(CONTAINING_RECORD(l.List.Flink, Record, Links));
  }
  SoftB3FreeLists(s->Controllers, s->ControllerCount);
}

// The state's memory, after its records and lists.
template <class State>
VOID SoftB3FreeState(State* s) {
  NdisFreeMemory(s, SoftB3StateSize<State>(s->ControllerCount), 0);
}

// The first record (linked by its Links) of a list that matches, looked up
// under the list's lock.
template <class Record, class Match>
Record* SoftB3Find(SoftB3List* list, Match match) {
  Record* found = nullptr;
  NdisAcquireSpinLock(&list->Lock);
  for (PLIST_ENTRY e = list->List.Flink; e != &list->List; e = e->Flink) {
    Record* r = CONTAINING_RECORD(e, Record, Links);
    if (match(r)) {
      found = r;
      break;
    }
  }
  NdisReleaseSpinLock(&list->Lock);
  return found;
}

// The tick's walk: each record (linked by its Links) of each list, under its
// list's lock, while any of the protocol's timers runs (*running > 0, checked
// before each list).
template <class Record, class Visit>
VOID SoftB3VisitRecords(SoftB3List* lists, USHORT count, const LONG* running, Visit visit) {
  for (USHORT c = 0; c < count && *running > 0; ++c) {
    SoftB3List& l = lists[c];
    NdisAcquireSpinLock(&l.Lock);
    for (PLIST_ENTRY e = l.List.Flink; e != &l.List;) {
      Record* r = CONTAINING_RECORD(e, Record, Links);
      e = e->Flink;
      visit(r);
    }
    NdisReleaseSpinLock(&l.Lock);
  }
}

}  // namespace zelvwan

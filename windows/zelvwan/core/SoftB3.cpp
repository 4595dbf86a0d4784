// What the software B3 protocols share. X.25 over X.75 lives in X25.cpp,
// T.30 fax in T30.cpp, channel bundling in Chb.cpp.
#include "windows/zelvwan/core/SoftB3.h"

#include <cstring>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/core/CapiBuilder.h"

namespace zelvwan {

VOID SoftB3InitLists(SoftB3List* lists, USHORT count) {
  for (USHORT c = 0; c < count; ++c) {
    InitializeListHead(&lists[c].List);
    NdisAllocateSpinLock(&lists[c].Lock);
  }
}

VOID SoftB3FreeLists(SoftB3List* lists, USHORT count) {
  for (USHORT c = 0; c < count; ++c) NdisFreeSpinLock(&lists[c].Lock);
}

// Controllers are numbered from CapiControllerBase + 1, so with base 2 and count 2 the PLCI $0103
// gives the first list and $0104 the second, while 2 and 5 give null.
SoftB3List* SoftB3ListOf(MiniportAdapter* adapter, SoftB3List* lists, USHORT count, ULONG word) {
  USHORT c = static_cast<USHORT>(word & 0x7F);
  if (c <= adapter->CapiControllerBase || c > adapter->CapiControllerBase + count) return nullptr;
  return &lists[c - adapter->CapiControllerBase - 1];
}

VOID SoftB3AddRecord(SoftB3List* list, PLIST_ENTRY links, BOOLEAN atHead) {
  NdisAcquireSpinLock(&list->Lock);
  if (atHead) InsertHeadList(&list->List, links);
  else InsertTailList(&list->List, links);
  ++list->Count;
  NdisReleaseSpinLock(&list->Lock);
}

VOID SoftB3RemoveRecord(SoftB3List* list, PLIST_ENTRY links) {
  if (!list) return;
  NdisAcquireSpinLock(&list->Lock);
  RemoveEntryList(links);
  --list->Count;
  NdisReleaseSpinLock(&list->Lock);
}

// NdisMSetTimer fires once, so the protocol's handler re-arms the timer itself while the flag is
// set. For that reason the flag is cleared before the cancel.
VOID SoftB3SetTick(NDIS_MINIPORT_TIMER* timer, BOOLEAN* running, BOOLEAN run, UINT period) {
  if (run && !*running) {
    *running = TRUE;
    NdisMSetTimer(timer, period);
  } else if (!run && *running) {
    BOOLEAN cancelled;
    *running = FALSE;
    NdisMCancelTimer(timer, &cancelled);
  }
}

BOOLEAN SoftB3Wrap(UCHAR (&buffer)[kKindAndMessageSize], const UCHAR* message, ULONG length) {
  if (length > kMsgAreaSize) return FALSE;
  capi::PutU32(buffer, kMsgKindCapi);
  // The first four bytes hold the kind word, so the message begins at buffer + 4, where the hooks
  // look for it.
  std::memcpy(buffer + 4, message, length);
  return TRUE;
}

const UCHAR* SoftB3BProtocolOf(const UCHAR* m, const char* before) {
  const UCHAR* end = m + capi::GetU16(m);
  const UCHAR* p = CapiSkipParams(m + capi::kHeaderSize, before, end);
  // A length byte of 0 is an empty structure, and 0xFF introduces CAPI's long form, which is not
  // read here.
  if (!p || p >= end || p[0] == 0 || p[0] == 0xFF) return nullptr;
  // Six bytes are the three protocol words. The result points at the length byte, so B1 is at p +
  // 1, B2 at p + 3 and B3 at p + 5.
  if (p + 1 + p[0] > end || p[0] < 6) return nullptr;
  return p;
}

}  // namespace zelvwan

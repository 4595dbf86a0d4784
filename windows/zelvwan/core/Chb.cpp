// Channel bundling: the bundle records, the MLP reference table, and the
// router hook that maps an application's one connection onto the
// channels of an X.75 multilink or XVIN bundle.
#include "windows/zelvwan/core/Chb.h"

#include <cstring>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/CapiBuilder.h"
#include "windows/zelvwan/core/Pump.h"
#include "windows/zelvwan/core/PutMessage.h"
#include "windows/zelvwan/core/SoftB3.h"
#include "windows/zelvwan/core/TraceLog.h"

namespace zelvwan {

using capi::GetU16;
using capi::GetU32;
using capi::PutU16;
using capi::PutU32;

namespace {

constexpr ULONG kChbPoolTag = PoolTag("Chb ");
constexpr USHORT kOwnMsgNo = 0x4711;
// The kind word, a message as long as a stored CONNECT_IND may be, and 64 octets for what a
// handler appends, such as the B protocol and the empty structures behind it.
constexpr ULONG kOutRoom = 4 + kChbIndSize + 64;
constexpr int kOutMax = 8;

// What a handler sends, written after the bundle is no longer busy: the
// receivers may answer at once and come back into the hook.
struct Outbox {
  struct Item {
    BOOLEAN ToCard;
    UCHAR Buffer[kOutRoom];  // {kind, CAPI message}
  };
  int Count = 0;
  Item Items[kOutMax];
  // FlushOutbox reads this record after the handler is done, so the caller has to keep its lock on
  // it until the flush is over.
  ChbCon* Flush = nullptr;  // a bundle whose held DATA_B3_IND go to the application
};

// Claims the next entry and returns the CAPI message behind the kind word, or null once 8 are
// taken. The entry counts from this moment, so a caller that gets a pointer has to write a header:
// FlushOutbox reads the length from there.
PUCHAR NewMessage(Outbox& o, BOOLEAN toCard) {
  if (o.Count == kOutMax) return nullptr;
  Outbox::Item& it = o.Items[o.Count++];
  it.ToCard = toCard;
  PutU32(it.Buffer, kMsgKindCapi);
  return it.Buffer + 4;
}

VOID TraceOut(MiniportAdapter* a, const UCHAR* m, ULONG available, const char* prefix) {
  if (a->LogMask & 0x808000) CapiTraceMsg(a, nullptr, m, available, prefix);
  if (a->LogMask & 0x801000) CapiTraceMsgLine(0x1000, a, nullptr, m, available, prefix);
}

VOID ChbSendToCard(MiniportAdapter* a, PUCHAR buffer) {
  PUCHAR m = buffer + 4;
  TraceOut(a, m, GetU16(m), "CHB: ->H ");
  NMP_PutMessage(a, nullptr, GetU16(m + capi::kOffsetApplId), buffer, kHookRouter);
}

// The caller gives the length because the message's own length word does not cover the data behind
// a DATA_B3_IND.
VOID ChbSendToApp(MiniportAdapter* a, PUCHAR buffer, ULONG length) {
  PUCHAR m = buffer + 4;
  TraceOut(a, m, length, "CHB: ->A ");
  NMP_DeliverMessage(a, buffer, length, kHookPrivate, 0);
}

// Controller numbers start above the adapter's base: with a base of 2, controller 3 is number 1
// here and uses entry 0. A number below the base wraps around in 16 bits (1 - 2 = 0xFFFF) and
// fails the upper bound; the base itself gives 0 and fails the lower one.
BOOLEAN OffersXvin(MiniportAdapter* a, USHORT controller) {
  USHORT c = static_cast<USHORT>(controller - a->CapiControllerBase);
  return c >= 1 && c <= a->CapiControllerCount && (a->Controllers[c - 1].Profile[52] & 0x04);
}
BOOLEAN OffersMlp(MiniportAdapter* a, USHORT controller) {
  USHORT c = static_cast<USHORT>(controller - a->CapiControllerBase);
  return c >= 1 && c <= a->CapiControllerCount && (a->Controllers[c - 1].Profile[52] & 0x08);
}
USHORT ChannelsPerController(MiniportAdapter* a) { return a->LinesPerController ? a->LinesPerController : 1; }

// ---- MLP references ----

USHORT TakeRef(ChbAdapter* s) {
  // The caller holds the adapter's lock. 0 can stand for "none left" because ChbHandleMsg stores
  // no reference of value 0.
  for (USHORT i = 0; i < s->RefCount; ++i)
    if (s->Refs[i].Free) {
      s->Refs[i].Free = FALSE;
      return s->Refs[i].Value;
    }
  return 0;
}

// The caller holds the adapter's lock. 0 is ignored, so handlers can give back a record's
// reference without asking whether it has one.
VOID GiveRef(ChbAdapter* s, USHORT value) {
  if (!value) return;
  for (USHORT i = 0; i < s->RefCount; ++i)
    if (s->Refs[i].Value == value) s->Refs[i].Free = TRUE;
}

// Asks the card for one reference. The confirmation comes back through ChbHandleMsg, which stores
// the value and calls this again while more are wanted, so the requests go out one after the
// other.
VOID SendRefRequest(MiniportAdapter* a) {
  UCHAR buffer[64];
  PutU32(buffer, kMsgKindCapi);
  PUCHAR m = buffer + 4;
  CapiPutHeader(m, zelv::kDriverZelvCapi, capi::kManufacturer, capi::kReq, kOwnMsgNo);
  CapiPutDword(m, a->CapiControllerBase + 1u);
  CapiPutDword(m, zelv::kCapiManufacturerId);
  ULONG s = CapiBeginStruct(m);
  CapiPutByte(m, kChbFnMlpRefReq);
  CapiPutDword(m, 1);
  CapiPutWord(m, 0);
  CapiEndStruct(m, s);
  ChbSendToCard(a, buffer);
}

// ---- records and their lock counts ----

VOID FreeRecord(MiniportAdapter* a, ChbCon* con) {
  DebugPrint(kChbLogMask, a, nullptr, "CHB: releasing ConHandle $%08X", static_cast<ULONG>(reinterpret_cast<uintptr_t>(con)));
  if (con->DetectTimerSet) {
    BOOLEAN cancelled;
    NdisMCancelTimer(&con->DetectTimer, &cancelled);
  }
  while (!IsListEmpty(&con->HeldData)) {
    auto* h = CONTAINING_RECORD(RemoveHeadList(&con->HeldData), ChbHeld, Link);
    DebugPrint(kChbLogMask, a, nullptr, "CHB: Dequeue DataB3Ind");
    NdisFreeMemory(h, static_cast<UINT>(offsetof(ChbHeld, Buffer) + h->Length), 0);
  }
  NdisFreeSpinLock(&con->HeldLock);
  NdisFreeSpinLock(&con->Busy);
  NdisFreeMemory(con, sizeof(ChbCon), 0);
}

// Drops one lock; the record goes at 0 with its release flag set.
VOID Unlock(MiniportAdapter* a, ChbCon* con) {
  // A fresh record has two locks, the list's and its creator's: ReleaseRecord takes the count to
  // 1, the creator's Unlock to 0, and the record is freed. That happens after the adapter's lock
  // is let go. The caller must not touch the record after this call.
  ChbAdapter* s = a->Chb;
  NdisAcquireSpinLock(&s->Lock);
  LONG count = --con->LockCount;
  DebugPrint(kChbLogMask, a, nullptr, "CHB: lock count=%d", count);
  BOOLEAN free = count <= 0 && con->Release;
  if (free && con->Linked) {
    RemoveEntryList(&con->Link);
    con->Linked = FALSE;
    --s->Count;
  }
  NdisReleaseSpinLock(&s->Lock);
  if (free) FreeRecord(a, con);
}

// The record goes once nobody uses it; its messages pass from now on. The
// caller holds a lock, so the list's own goes here and the caller's frees.
VOID ReleaseRecord(MiniportAdapter* a, ChbCon* con) {
  NdisAcquireSpinLock(&a->Chb->Lock);
  con->Handled = FALSE;
  // The list's lock goes once, however many handlers give the record up.
  if (!con->Release) {
    con->Release = TRUE;
    --con->LockCount;
  }
  NdisReleaseSpinLock(&a->Chb->Lock);
}

VOID DetectTimeout(PVOID, PVOID context, PVOID, PVOID);

// The record comes back linked and with two locks, so the caller must end with Unlock. The
// adapter's lock is taken inside and must not be held by the caller. Zeroed channel entries have
// to count as free; handlers rely on that too when they clear an entry.
ChbCon* NewRecord(MiniportAdapter* a, USHORT channels) {
  PVOID memory = nullptr;
  NDIS_STATUS status = NdisAllocateMemoryWithTag(&memory, sizeof(ChbCon), kChbPoolTag);
  if (status != NDIS_STATUS_SUCCESS) {
    DebugPrint(DBG_ERROR, a, nullptr, "CHB: Cannot allocate memory for new connection (status = $%08X)", status);
    return nullptr;
  }
  std::memset(memory, 0, sizeof(ChbCon));
  auto* con = static_cast<ChbCon*>(memory);
  con->Handled = TRUE;
  con->LockCount = 1;  // the list's
  con->Requested = channels;
  con->Adapter = a;
  NdisAllocateSpinLock(&con->Busy);
  NdisAllocateSpinLock(&con->HeldLock);
  InitializeListHead(&con->HeldData);
  NdisMInitializeTimer(&con->DetectTimer, a->MiniportAdapterHandle, DetectTimeout, con);
  DebugPrint(kChbLogMask, a, nullptr, "CHB: using ConHandle $%08X  (%d Channels)",
             static_cast<ULONG>(reinterpret_cast<uintptr_t>(con)), channels);
  ChbAdapter* s = a->Chb;
  NdisAcquireSpinLock(&s->Lock);
  InsertTailList(&s->List, &con->Link);
  con->Linked = TRUE;
  ++con->LockCount;  // the caller's
  ++s->Count;
  NdisReleaseSpinLock(&s->Lock);
  return con;
}

// Walks the list under the adapter's lock; the found record gets a lock.
template <class Match>
ChbCon* Find(MiniportAdapter* a, Match match) {
  // The match runs with the adapter's lock held and must not take it itself. Records that were
  // given up are passed over. The extra lock is counted before the adapter's lock is released, so
  // the record cannot be freed in between; the caller returns it with Unlock.
  ChbAdapter* s = a->Chb;
  ChbCon* found = nullptr;
  NdisAcquireSpinLock(&s->Lock);
  for (LIST_ENTRY* e = s->List.Flink; e != &s->List; e = e->Flink) {
    ChbCon* con = CONTAINING_RECORD(e, ChbCon, Link);
    if (con->Handled && match(con)) {
      found = con;
      ++con->LockCount;
      break;
    }
  }
  NdisReleaseSpinLock(&s->Lock);
  return found;
}

// Compares the low words. Ncci holds the bare PLCI until the B3 connection exists and the full
// NCCI afterwards, whose low word is the PLCI: an entry with 0x00010201 still answers to PLCI
// 0x0201.
int EntryOf(const ChbCon* con, ULONG plci) {
  for (int i = 0; i < kChbMaxChannels; ++i)
    if (con->Phys[i].State != kPhysFree && (con->Phys[i].Ncci & 0xFFFF) == (plci & 0xFFFF)) return i;
  return -1;
}

// The index is worked out again after Find has let the adapter's lock go, so it can be -1 if the
// channel has left the record by then; FromCard checks for that.
ChbCon* ByPhysPlci(MiniportAdapter* a, USHORT applId, ULONG plci, int* index) {
  ChbCon* con = Find(a, [&](ChbCon* c) { return c->ApplId == applId && EntryOf(c, plci) >= 0; });
  if (con) *index = EntryOf(con, plci);
  return con;
}
// AppPlci is the number the application knows: controller and reference for an outgoing bundle, a
// call's own PLCI for an incoming one.
ChbCon* ByAppPlci(MiniportAdapter* a, USHORT applId, ULONG plci) {
  return Find(a, [&](ChbCon* c) { return c->ApplId == applId && (c->AppPlci & 0xFFFF) == (plci & 0xFFFF); });
}
// The references share the PLCI space, so the controller must agree too.
ChbCon* ByRef(MiniportAdapter* a, USHORT applId, ULONG ncci) {
  // The reference sits in the second octet and the controller in the low seven bits: 0x00010501
  // means reference 0x0500 on controller 1. A reference of 0 finds nothing, since records without
  // one hold 0 too.
  USHORT ref = static_cast<USHORT>(ncci & 0xFF00);
  USHORT c = static_cast<USHORT>(ncci & 0x7F);
  if (!ref) return nullptr;
  return Find(a, [&](ChbCon* x) { return x->ApplId == applId && x->Controller == c && x->MlpRef == ref; });
}

// ---- message building ----

VOID Header(PUCHAR m, ChbCon* con, USHORT command, USHORT number) {
  CapiPutHeader(m, con->ApplId, static_cast<UCHAR>(command), static_cast<UCHAR>(command >> 8), number);
}

// Ties a channel to its bundle: the reference goes into the high octet of the B3 word, so MlpRef
// has to be set before. The three protocol words are followed by the B1, B2 and B3 configurations
// in that order; a single 0 octet is an empty one.
VOID PutBundleBProtocol(PUCHAR m, ChbCon* con) {
  ULONG bp = CapiBeginStruct(m);
  CapiPutWord(m, 0);
  if (con->BundleProtocol == kChbProtoXvin) {
    CapiPutWord(m, 0x81);
    CapiPutWord(m, static_cast<USHORT>(kChbProtoXvin | con->MlpRef));
    CapiPutByte(m, 0);
    ULONG s = CapiBeginStruct(m);
    CapiPutWord(m, 0x82);
    CapiEndStruct(m, s);
    s = CapiBeginStruct(m);
    CapiPutWord(m, 4000);
    CapiEndStruct(m, s);
  } else {
    CapiPutWord(m, 0);
    CapiPutWord(m, static_cast<USHORT>(kChbProtoMlp | con->MlpRef));
    CapiPutByte(m, 0);
    CapiPutByte(m, 0);
    CapiPutByte(m, 0);
  }
  CapiEndStruct(m, bp);
}

// number: the answered indication's, or kOwnNumber for a message of the module.
constexpr LONG kOwnNumber = -1;
VOID ToCardPlci(Outbox& o, ChbCon* con, USHORT command, ULONG plci, LONG number) {
  if (PUCHAR m = NewMessage(o, TRUE)) {
    Header(m, con, command, number >= 0 ? static_cast<USHORT>(number) : con->MsgCounter++);
    CapiPutDword(m, plci);
    if (command == capi::kConnectB3Req || command == capi::kDisconnectB3Req) CapiPutByte(m, 0);
    if (command == capi::kDisconnectReq) CapiPutByte(m, 0);
    if (command == capi::kConnectB3Resp) {
      CapiPutWord(m, 0);
      CapiPutByte(m, 0);
    }
  }
}

// The application deals with one connection, so AppPlci stands for the PLCI and the NCCI alike in
// these messages.
VOID ToAppPlci(Outbox& o, ChbCon* con, USHORT command) {
  if (PUCHAR m = NewMessage(o, FALSE)) {
    Header(m, con, command, con->MsgCounter++);
    CapiPutDword(m, con->AppPlci);
    switch (command) {
      case capi::kConnectActiveInd:
        CapiPutByte(m, 0);
        CapiPutByte(m, 0);
        CapiPutByte(m, 0);
        break;
      case capi::kConnectB3Ind:
      case capi::kConnectB3ActiveInd:
        CapiPutByte(m, 0);
        break;
      default:
        break;
    }
  }
}

VOID ToAppInfo(Outbox& o, ChbCon* con, USHORT command, USHORT number, USHORT info) {
  if (PUCHAR m = NewMessage(o, FALSE)) {
    Header(m, con, command, number);
    CapiPutDword(m, con->AppPlci);
    CapiPutWord(m, info);
  }
}

VOID ToAppReason(Outbox& o, ChbCon* con, USHORT command, USHORT reason) {
  if (PUCHAR m = NewMessage(o, FALSE)) {
    Header(m, con, command, con->MsgCounter++);
    CapiPutDword(m, con->AppPlci);
    CapiPutWord(m, reason);
    if (command == capi::kDisconnectB3Ind) CapiPutByte(m, 0);
  }
}

// A maker MANUFACTURER message: {function, u32, words...}.
PUCHAR ManuMessage(Outbox& o, ChbCon* con, BOOLEAN toCard, USHORT command, USHORT number, UCHAR function,
                   ULONG plci, ULONG* position) {
  // Leaves the structure open: the caller appends its words and closes it with CapiEndStruct at
  // the returned position. The length octet falls on offset 16, the function on 17 and the u32 on
  // 18, where the handlers also read them in incoming messages.
  PUCHAR m = NewMessage(o, toCard);
  if (!m) return nullptr;
  Header(m, con, command, number);
  CapiPutDword(m, con->Controller);
  CapiPutDword(m, zelv::kCapiManufacturerId);
  *position = CapiBeginStruct(m);
  CapiPutByte(m, function);
  CapiPutDword(m, plci);
  return m;
}

VOID ToAppManu(Outbox& o, ChbCon* con, USHORT command, USHORT number, UCHAR function, const USHORT* words, int count) {
  ULONG s;
  if (PUCHAR m = ManuMessage(o, con, FALSE, command, number, function, con->AppPlci, &s)) {
    for (int i = 0; i < count; ++i) CapiPutWord(m, words[i]);
    CapiEndStruct(m, s);
  }
}

VOID DetectedResp(Outbox& o, MiniportAdapter* a, ChbCon* con, ULONG plci, USHORT reject) {
  ULONG s;
  // Undoes the addition in ProtocolDetected: with a base of 2, the card's 0x0101 is 0x0103 in this
  // module and goes back as 0x0101.
  ULONG local = plci - a->CapiControllerBase;
  if (PUCHAR m = ManuMessage(o, con, TRUE, capi::kManufacturerResp, con->MsgCounter++, kChbFnDetected, local, &s)) {
    CapiPutWord(m, reject);
    CapiEndStruct(m, s);
  }
}

// Counts afresh from the entries: B3State 1 is connected, 2 is failed, and FailedGone remembers
// failed channels whose entries are gone. An MLP application is told the number of connected
// channels when it differs from the last one reported, so a call that changes nothing sends
// nothing.
VOID Recount(MiniportAdapter* a, ChbCon* con, Outbox& o) {
  USHORT connected = 0, failed = con->FailedGone;
  for (const ChbPhysCon& p : con->Phys) {
    if (p.State == kPhysFree) continue;
    if (p.B3State == 1) ++connected;
    if (p.B3State == 2) ++failed;
  }
  con->Connected = connected;
  con->Failed = failed;
  DebugPrint(kChbLogMask, a, nullptr, "CHB:  Con=%d  Failed=%d", connected, failed);
  if (con->BundleProtocol == kChbProtoMlp && connected != con->LastReported) {
    con->LastReported = connected;
    USHORT w = connected;
    ToAppManu(o, con, capi::kManufacturerInd, con->MsgCounter++, kChbFnChannels, &w, 1);
  }
}

VOID MaybeB3Active(ChbCon* con, Outbox& o) {
  // Both sides must be ready: BundleB3State 15 says the channels carry the bundle, AppB3State 11
  // that the application has sent CONNECT_B3_REQ or CONNECT_B3_RESP. Whichever comes last sends
  // the indication; the flag keeps it to one.
  if (con->BundleB3State != 15 || con->AppB3State != 11 || (con->Flags & kChbSentB3ActiveInd)) return;
  con->Flags |= kChbSentB3ActiveInd;
  ToAppPlci(o, con, capi::kConnectB3ActiveInd);
  // FlushOutbox sends the messages first and the held data after them, so the application gets
  // CONNECT_B3_ACTIVE_IND before the data held back for it.
  o.Flush = con;
}

VOID DialNext(MiniportAdapter* a, ChbCon* con, Outbox& o) {
  // Dials one channel per call; the next follows when this one is far enough (ConnectActiveInd for
  // XVIN, ChannelB3Active for MLP). Incoming records have no template and so nothing to dial with.
  if (!con->ToDial || con->Clearing || !con->TemplateLength) return;
  --con->ToDial;
  ++con->ReqOutstanding;
  // The copy keeps the message number of the application's CONNECT_REQ; ChbHandleMsg finds the
  // record of a CONNECT_CONF by it.
  if (PUCHAR m = NewMessage(o, TRUE)) std::memcpy(m, con->Template, con->TemplateLength);
  DebugPrint(kChbLogMask, a, nullptr, "CHB: dialling channel, %d to go", con->ToDial);
}

VOID DropNext(MiniportAdapter* a, ChbCon* con, Outbox& o) {
  if (!con->ToDrop) {
    DebugPrint(kChbLogMask, a, nullptr, "CHB: all requested channels disconnected!");
    return;
  }
  // Runs from the last entry down, so the first channel is kept longest. One channel is dropped
  // per call; the disconnect confirmations and ChannelGone call again while ToDrop is above 0.
  for (int i = kChbMaxChannels - 1; i >= 0; --i) {
    ChbPhysCon& p = con->Phys[i];
    if (!p.Ncci || p.Dropped || p.State == kPhysFree) continue;
    if (p.State == kPhysCancelled) {
      DebugPrint(kChbLogMask, a, nullptr, "CHB: call cancel in progress");
      continue;
    }
    DebugPrint(kChbLogMask, a, nullptr, "CHB: Dropping phys Connection %d", i);
    p.State = kPhysClearing;
    p.ClearedByModule = TRUE;
    p.Dropped = TRUE;
    --con->ToDrop;
    // A high word other than 0 means a B3 connection, which has to end first: 0x00010201 gets
    // DISCONNECT_B3_REQ, and DISCONNECT_REQ follows after its indication because ClearedByModule
    // is set. 0x0201 gets DISCONNECT_REQ at once.
    if (p.Ncci >> 16) ToCardPlci(o, con, capi::kDisconnectB3Req, p.Ncci, kOwnNumber);
    else ToCardPlci(o, con, capi::kDisconnectReq, p.Ncci & 0xFFFF, kOwnNumber);
    return;
  }
  DebugPrint(DBG_WARNING, a, nullptr, "CHB: No (more) active connections found!");
}

VOID StartClearing(MiniportAdapter* a, ChbCon* con, Outbox& o) {
  // Clearing also makes ConnectConf clear a channel whose confirmation arrives late. ToDrop is set
  // one above the lines of a controller, 3 with 2 lines, so it does not reach 0 when those two are
  // dropped.
  con->ToDial = 0;
  con->Clearing = TRUE;
  con->ToDrop = static_cast<USHORT>(ChannelsPerController(a) + 1);
  DropNext(a, con, o);
}

VOID Cancel(ChbCon* con, int i, Outbox& o) {
  // The entry stays until DISCONNECT_IND arrives and ChannelGone empties it; meanwhile its state
  // makes DropNext pass over it.
  con->Phys[i].State = kPhysCancelled;
  con->Phys[i].ClearedByModule = TRUE;
  ToCardPlci(o, con, capi::kDisconnectReq, con->Phys[i].Ncci & 0xFFFF, kOwnNumber);
}

// The B protocol of a CONNECT_REQ or CONNECT_RESP.
struct BProt {
  BOOLEAN Present = FALSE;
  USHORT B1 = 0, B2 = 0, B3 = 0;
  // The first word of the B3 configuration; for MLP it is the number of channels wanted.
  USHORT B3Word0 = 0;
  BOOLEAN HasB3Word0 = FALSE;
  const UCHAR* Start = nullptr;  // the structure, its length octet first
  ULONG Size = 0;
};

BProt ParseBProt(const UCHAR* p, const UCHAR* end) {
  BProt bp;
  if (!p) return bp;
  ULONG size = CapiStructSize(p, end);
  if (!size) return bp;
  bp.Start = p;
  bp.Size = size;
  // The contents start behind 1 length octet, or behind 3 with the escape. An empty structure, the
  // single octet 0, leaves Size 1 and Present FALSE.
  ULONG head = p[0] == 0xFF ? 3 : 1;
  const UCHAR* c = p + head;
  const UCHAR* ce = p + size;
  if (ce - c < 6) return bp;
  bp.Present = TRUE;
  bp.B1 = GetU16(c);
  bp.B2 = GetU16(c + 2);
  bp.B3 = GetU16(c + 4);
  // Steps over the B1 and B2 configurations. The B3 word needs a size of at least 3, the length
  // octet and the word itself.
  const UCHAR* cfg = CapiSkipParams(c + 6, "SS", ce);
  if (cfg && cfg < ce) {
    ULONG s = CapiStructSize(cfg, ce);
    if (s >= 3 && cfg[0] != 0xFF) {
      bp.B3Word0 = GetU16(cfg + 1);
      bp.HasB3Word0 = TRUE;
    }
  }
  return bp;
}

const UCHAR* MessageEnd(const UCHAR* m) { return m + GetU16(m); }

// ---- the kinds of message ----

BOOLEAN OutgoingConnectReq(MiniportAdapter* a, PUCHAR m, Outbox& o) {
  // TRUE sends the application's request on to the card as it is. FALSE means the module has taken
  // it over: the outbox then holds either the bundle's first CONNECT_REQ or a CONNECT_CONF that
  // refuses.
  const UCHAR* end = MessageEnd(m);
  USHORT controller = static_cast<USHORT>(GetU32(m + 8) & 0x7F);
  const UCHAR* bpAt = CapiSkipParams(m + 8, "DWSSSS", end);
  if (!bpAt || bpAt >= end) return TRUE;
  BProt bp = ParseBProt(bpAt, end);
  if (!bp.Present) return TRUE;
  USHORT protocol, channels;
  if (bp.B2 == 0x82 && OffersXvin(a, controller)) {
    DebugPrint(kChbLogMask, a, nullptr, "CHB: X.Vin 2k found...");
    protocol = kChbProtoXvin;
    channels = 2;
  } else if ((bp.B3 & 0xFF) == kChbProtoMlp && OffersMlp(a, controller)) {
    DebugPrint(kChbLogMask, a, nullptr, "CHB: X.75 MLP found...");
    protocol = kChbProtoMlp;
    // A count of 0 or a missing one means a single channel. More than there are WAN end points or
    // entries is cut down: 8 wanted with 4 end points gives 4.
    channels = bp.HasB3Word0 && bp.B3Word0 ? bp.B3Word0 : 1;
    if (channels > a->WanEndPoints || channels > kChbMaxChannels) {
      DebugPrint(DBG_ERROR, a, nullptr, "CHB: B3Conf.Channels > available B-Channels!");
      channels = static_cast<USHORT>(a->WanEndPoints < kChbMaxChannels ? a->WanEndPoints : kChbMaxChannels);
    }
  } else {
    return TRUE;
  }
  USHORT applId = GetU16(m + capi::kOffsetApplId);
  USHORT number = GetU16(m + capi::kOffsetMessageNumber);
  auto refuse = [&](USHORT info) {
    if (PUCHAR r = NewMessage(o, FALSE)) {
      CapiPutHeader(r, applId, capi::kConnect, capi::kConf, number);
      CapiPutDword(r, controller);
      CapiPutWord(r, info);
    }
    return FALSE;
  };
  ULONG headLength = static_cast<ULONG>(bpAt - m);
  // The longest B protocol built here has 14 octets (XVIN) and the empty structures behind it 4,
  // so 32 leaves enough room.
  if (headLength + 32 > kChbIndSize) return TRUE;
  ChbCon* con = NewRecord(a, channels);
  if (!con) return refuse(protocol == kChbProtoXvin ? 0x2003 : 0x1008);
  con->ToDial = channels;
  con->Controller = controller;
  con->ApplId = applId;
  con->BundleProtocol = protocol;
  con->ReqMsgNo = number;
  con->MsgCounter = 0x8000;
  NdisAcquireSpinLock(&a->Chb->Lock);
  con->MlpRef = TakeRef(a->Chb);
  NdisReleaseSpinLock(&a->Chb->Lock);
  if (!con->MlpRef) {
    DebugPrint(DBG_ERROR, a, nullptr, "CHB: no more free MLP reference!");
    // ReleaseRecord drops the list's lock and Unlock the creator's.
    ReleaseRecord(a, con);
    Unlock(a, con);
    return refuse(0x2003);
  }
  // A reference of 0x0500 on controller 1 gives 0x0501. The application gets this as its PLCI; it
  // does not depend on the PLCIs the card assigns to the channels.
  con->AppPlci = controller | con->MlpRef;
  DebugPrint(kChbLogMask, a, nullptr, "CHB: using MPL PLCI $%04X", con->AppPlci);
  std::memcpy(con->Template, m, headLength);
  // The length word has to be cut to the part before the B protocol first, because the builder
  // appends at the message's current length; the bundle's B protocol then takes the place of the
  // application's.
  PutU16(con->Template, static_cast<USHORT>(headLength));
  PutBundleBProtocol(con->Template, con);
  for (int i = 0; i < 4; ++i) CapiPutByte(con->Template, 0);
  con->TemplateLength = GetU16(con->Template);
  DialNext(a, con, o);
  Unlock(a, con);
  return FALSE;
}

BOOLEAN NumbersMatch(const ChbCon* con, UCHAR numbers[4][34]) {
  // The called number without its type octet; the others without two.
  if (!CapiStructEqual(numbers[0], con->Numbers[0], FALSE)) return FALSE;
  // Entries 2 and 3 are the subaddresses. A new call with fewer than 3 octets of contents there
  // matches whatever the record holds.
  if (numbers[2][0] >= 3 && !CapiStructEqual(numbers[2], con->Numbers[2], TRUE)) return FALSE;
  if (numbers[3][0] >= 3 && !CapiStructEqual(numbers[3], con->Numbers[3], TRUE)) return FALSE;
  // A caller without a number never joins a bundle.
  if (numbers[1][0] <= 2 || con->Numbers[1][0] <= 2) return FALSE;
  return CapiStructEqual(numbers[1], con->Numbers[1], TRUE);
}

BOOLEAN IncomingConnectInd(MiniportAdapter* a, PUCHAR m, Outbox& o) {
  // The first call of a bundle is recorded and passed to the application. A later one with the
  // same numbers is answered here without the application seeing it; should the card then report
  // another reference for it, ProtocolDetected moves it to a different record.
  const UCHAR* end = MessageEnd(m);
  ULONG plci = GetU32(m + 8);
  USHORT controller = static_cast<USHORT>(plci & 0x7F);
  USHORT applId = GetU16(m + capi::kOffsetApplId);
  if (end - m < 14 || GetU16(m + 12) != 2) return TRUE;
  UCHAR numbers[4][34] = {};
  const UCHAR* p = m + 14;
  for (auto& n : numbers) {
    ULONG size = p < end ? CapiStructSize(p, end) : 0;
    if (!size) return TRUE;
    // A number that does not fit in 34 octets stays zeroed and reads as an empty structure.
    if (p[0] != 0xFF && size <= sizeof(n)) std::memcpy(n, p, size);
    p += size;
  }
  ULONG length = GetU16(m);
  if (length > kChbIndSize) return TRUE;

  ChbCon* match = nullptr;
  {
    ChbAdapter* s = a->Chb;
    NdisAcquireSpinLock(&s->Lock);
    for (LIST_ENTRY* e = s->List.Flink; e != &s->List; e = e->Flink) {
      ChbCon* c = CONTAINING_RECORD(e, ChbCon, Link);
      // MlpRef is set when the application accepts the first call, so a record still waiting for
      // that answer takes no second channel.
      if (!c->Handled || !c->Incoming || c->Controller != controller || c->ApplId != applId || !c->MlpRef) continue;
      if (!NumbersMatch(c, numbers)) continue;
      if (c->BundleProtocol == kChbProtoXvin) {
        // XVIN has two channels at most, failed ones included: a full record is passed over and
        // the first with room ends the search. An MLP match lets the walk go on, so a later record
        // wins over an earlier one.
        if (c->PhysCount >= 2 || c->Connected + c->Failed >= 2) continue;
        match = c;
        break;
      }
      match = c;
    }
    if (match) ++match->LockCount;
    NdisReleaseSpinLock(&s->Lock);
  }
  if (!match) {
    DebugPrint(kChbLogMask, a, nullptr, "CHB: Incomming call, may be bundled..");
    // No protocol is known yet, so 0 channels are requested until the application answers in
    // FirstConnectResp. It sees the card's own CONNECT_IND, hence AppPlci is the call's PLCI.
    // After Unlock the list's lock keeps the record.
    ChbCon* con = NewRecord(a, 0);
    if (!con) {
      DebugPrint(DBG_ERROR, a, nullptr, "CHB: unable to allocate ChbCon!");
      return TRUE;
    }
    std::memcpy(con->Numbers, numbers, sizeof(numbers));
    con->Controller = controller;
    con->ApplId = applId;
    con->Incoming = TRUE;
    con->AppPlci = plci & 0xFFFF;
    con->MsgCounter = 0x8000;
    con->Phys[0].Ncci = plci & 0xFFFF;
    con->Phys[0].State = kPhysOffered;
    std::memcpy(con->Phys[0].ConnectInd, m, length);
    con->PhysCount = 1;
    Unlock(a, con);
    return TRUE;
  }
  ChbCon* con = match;
  NdisAcquireSpinLock(&con->Busy);
  DebugPrint(kChbLogMask, a, nullptr, "CHB: bundled incomming connection found!");
  // Stays 3 and rejects the call if the bundle is being cleared or none of the first Requested
  // entries is free.
  USHORT reject = 3;
  int limit = con->Requested < kChbMaxChannels ? con->Requested : kChbMaxChannels;
  if (!con->Clearing)
    for (int i = 0; i < limit; ++i) {
      ChbPhysCon& e = con->Phys[i];
      if (e.State != kPhysFree) continue;
      DebugPrint(kChbLogMask, a, nullptr, "CHB: PhysConInfo[%d].NCCI=$%04X", i, plci & 0xFFFF);
      std::memset(&e, 0, sizeof(e));
      e.Ncci = plci & 0xFFFF;
      e.State = kPhysAccepted;
      // Kept because ProtocolDetected may move the channel into a new record, and the application
      // is then shown this indication.
      std::memcpy(e.ConnectInd, m, length);
      ++con->PhysCount;
      reject = 0;
      break;
    }
  if (reject) DebugPrint(kChbLogMask, a, nullptr, "CHB: max. bundeld channels reached, reject call!");
  if (PUCHAR r = NewMessage(o, TRUE)) {
    Header(r, con, capi::kConnectResp, GetU16(m + capi::kOffsetMessageNumber));
    CapiPutDword(r, plci);
    CapiPutWord(r, reject);
    PutBundleBProtocol(r, con);
    for (int i = 0; i < 4; ++i) CapiPutByte(r, 0);
  }
  NdisReleaseSpinLock(&con->Busy);
  Unlock(a, con);
  return FALSE;
}

// The application answers the first incoming call of a record.
BOOLEAN FirstConnectResp(MiniportAdapter* a, ChbCon* con, PUCHAR m, Outbox& o) {
  // TRUE lets the application's answer go to the card unchanged, as for a rejected call or a
  // protocol without bundling, where the record is given up as well. For a bundle the answer is
  // rebuilt around the reference.
  const UCHAR* end = MessageEnd(m);
  if (end - m < 14) return TRUE;
  USHORT reject = GetU16(m + 12);
  const UCHAR* bpAt = m + 14;
  BProt bp = bpAt < end ? ParseBProt(bpAt, end) : BProt{};
  USHORT protocol = 0, channels = 0;
  USHORT perController = ChannelsPerController(a);
  if (!reject && bp.Present) {
    switch (bp.B2) {
      case 0x81:
        DebugPrint(kChbLogMask, a, nullptr, "CHB: X.Vin found...");
        protocol = kChbProtoXvin;
        channels = 1;
        break;
      case 0x82:
        if (!OffersXvin(a, con->Controller)) break;
        DebugPrint(kChbLogMask, a, nullptr, "CHB: X.Vin 2k found...");
        protocol = kChbProtoXvin;
        channels = 2;
        break;
      case 0x83:
      case 0x84:
        // ZelvCAPI's power-speed channels (B2 131) carry its own bundles:
        // they stay single calls here.
        if (OffersXvin(a, con->Controller))
          DebugPrint(kChbLogMask, a, nullptr,
                     bp.B2 == 0x83 ? "CHB: X.Vin 3k found... why irgnored by CAPI!"
                                   : "CHB: X.Vin 4k found... why irgnored by CAPI!");
        break;
      default:
        break;
    }
    if (!protocol && (bp.B3 & 0xFF) == kChbProtoMlp && OffersMlp(a, con->Controller)) {
      protocol = kChbProtoMlp;
      channels = static_cast<USHORT>(a->WanEndPoints);
    }
    if (!protocol && bp.B2 != 0x83 && bp.B2 != 0x84) DebugPrint(kChbLogMask, a, nullptr, "CHB: no protocol specified!");
  }
  if (!protocol) {
    ReleaseRecord(a, con);
    return TRUE;
  }
  // The count comes from the first B3 word, or from the lines of a controller if that is missing
  // or 0, and cannot exceed those lines: 6 with 2 lines gives 2. ChannelLimit keeps it for when
  // the card reports MLP later.
  USHORT limit = bp.HasB3Word0 && bp.B3Word0 ? bp.B3Word0 : perController;
  if (limit > perController) limit = perController;
  con->ChannelLimit = limit;
  con->BundleProtocol = protocol;
  con->Requested = protocol == kChbProtoMlp ? limit : channels;
  if (con->Requested > kChbMaxChannels) con->Requested = kChbMaxChannels;
  if (protocol == kChbProtoMlp)
    DebugPrint(kChbLogMask, a, nullptr, "CHB: X.75 MLP (Channels=%d) found...", con->Requested);
  NdisAcquireSpinLock(&a->Chb->Lock);
  con->MlpRef = TakeRef(a->Chb);
  NdisReleaseSpinLock(&a->Chb->Lock);
  if (!con->MlpRef) {
    // Without a reference the call goes on as the application answered it.
    DebugPrint(DBG_ERROR, a, nullptr, "CHB: no more free MLP reference!");
    ReleaseRecord(a, con);
    return TRUE;
  }
  DebugPrint(kChbLogMask, a, nullptr, "CHB: using MPL PLCI $%04X", con->Controller | con->MlpRef);
  // Leaving kPhysOffered keeps FromApp from treating another CONNECT_RESP as the first.
  con->Phys[0].State = kPhysAccepted;
  con->ReqMsgNo = GetU16(m + capi::kOffsetMessageNumber);
  if (PUCHAR r = NewMessage(o, TRUE)) {
    // Header (8), PLCI (4) and reject (2) are the application's. The bundle's B protocol replaces
    // the one at offset 14, and what followed that is copied behind it.
    ULONG head = 14;
    std::memcpy(r, m, head);
    PutU16(r, static_cast<USHORT>(head));
    PutBundleBProtocol(r, con);
    const UCHAR* rest = bpAt + bp.Size;
    ULONG restLength = static_cast<ULONG>(end - rest);
    if (GetU16(r) + restLength <= kChbIndSize + 60) CapiPutStruct(r, rest, static_cast<LONG>(restLength), FALSE);
  }
  return FALSE;
}

VOID SendProtocolInd(ChbCon* con, Outbox& o) {
  if (con->Flags & kChbSentProtocolInd) return;
  con->Flags |= kChbSentProtocolInd;
  USHORT w[3] = {con->DetectedB2, con->DetectedB3, con->MlpRef};
  ToAppManu(o, con, capi::kManufacturerInd, con->MsgCounter++, kChbFnDetected, w, 3);
}

VOID SendActiveInd(ChbCon* con, Outbox& o) {
  if (con->Flags & kChbSentActiveInd) return;
  con->Flags |= kChbSentActiveInd;
  ToAppPlci(o, con, capi::kConnectActiveInd);
}

// A channel of a record with no bundling protocol: the first call goes on
// as an ordinary one; any other channel is cleared.
VOID NoBundling(MiniportAdapter* a, ChbCon* con, int i, Outbox& o) {
  if (i != 0 || con->PhysCount > 1) {
    DebugPrint(kChbLogMask, a, nullptr, "CHB: ChbCon already in use by another connection!");
    Cancel(con, i, o);
    return;
  }
  DebugPrint(kChbLogMask, a, nullptr, "CHB: no MLP protocol, send msg to app!");
  // The record is given up below and later messages pass unchanged. That works because the AppPlci
  // of an incoming record is its first call's own PLCI, so the application already uses the right
  // number.
  ToCardPlci(o, con, capi::kConnectActiveResp, con->Phys[i].Ncci & 0xFFFF, con->Phys[i].ActiveMsgNo);
  if (!(con->Flags & kChbSentActiveInd)) {
    con->Flags |= kChbSentActiveInd;
    ToAppPlci(o, con, capi::kConnectActiveInd);
  }
  NdisAcquireSpinLock(&a->Chb->Lock);
  // FreeRecord does not return the reference, so it is done before the record goes. Clearing
  // MlpRef keeps a later GiveRef from freeing an entry that another bundle has taken since.
  GiveRef(a->Chb, con->MlpRef);
  NdisReleaseSpinLock(&a->Chb->Lock);
  con->MlpRef = 0;
  ReleaseRecord(a, con);
}

// Both the channel's CONNECT_ACTIVE_IND and its protocol are known.
VOID ChannelReady(MiniportAdapter* a, ChbCon* con, int i, Outbox& o) {
  ChbPhysCon& p = con->Phys[i];
  DetectedResp(o, a, con, p.Ncci & 0xFFFF, 0);
  if (con->NoBundlingProtocol) return NoBundling(a, con, i, o);
  ToCardPlci(o, con, capi::kConnectActiveResp, p.Ncci & 0xFFFF, p.ActiveMsgNo);
  SendActiveInd(con, o);
}

VOID ArmDetectTimer(ChbCon* con) {
  // One timer serves the whole record. It is not restarted for a channel that joins while it runs;
  // DetectTimeout looks at all entries.
  if (con->DetectTimerSet) return;
  con->DetectTimerSet = TRUE;
  NdisMSetTimer(&con->DetectTimer, kChbDetectTimeoutMs);
}

VOID ConnectActiveInd(MiniportAdapter* a, ChbCon* con, int i, PUCHAR m, Outbox& o) {
  // Flag 0x01 marks CONNECT_ACTIVE_IND as seen, 0x02 the protocol as reported by the card. They
  // can arrive in either order, and the handler of the later one goes on with the channel. The
  // message number is kept because the answer may have to wait.
  ChbPhysCon& p = con->Phys[i];
  p.Flags |= 0x01;
  p.ActiveMsgNo = GetU16(m + capi::kOffsetMessageNumber);
  // An outgoing channel's protocol is known from the request, so it is answered and its B3
  // connection asked for at once. XVIN dials its second channel here; MLP waits until B3 is
  // active.
  if (!con->Incoming) {
    ToCardPlci(o, con, capi::kConnectActiveResp, p.Ncci & 0xFFFF, p.ActiveMsgNo);
    ToCardPlci(o, con, capi::kConnectB3Req, p.Ncci & 0xFFFF, kOwnNumber);
    SendActiveInd(con, o);
    if (con->BundleProtocol == kChbProtoXvin) DialNext(a, con, o);
    return;
  }
  if (!(p.Flags & 0x02)) {
    ArmDetectTimer(con);
    return;
  }
  // The application gets the stored CONNECT_IND now; CONNECT_ACTIVE_RESP goes to the card when
  // WithheldConnectResp has its answer.
  if (con->IndWithheld) {
    if (!(con->Flags & kChbSentWithheldInd)) {
      con->Flags |= kChbSentWithheldInd;
      if (PUCHAR r = NewMessage(o, FALSE)) std::memcpy(r, con->Phys[0].ConnectInd, GetU16(con->Phys[0].ConnectInd));
    }
    return;
  }
  ChannelReady(a, con, i, o);
}

// MANUFACTURER_IND 0xB0: the card reports the protocol of an incoming channel.
VOID FlushOutbox(MiniportAdapter* a, Outbox& o);

BOOLEAN ProtocolDetected(MiniportAdapter* a, PUCHAR m, Outbox& o) {
  const UCHAR* end = MessageEnd(m);
  const UCHAR* d = m + 17;
  // From offset 17: function (1), PLCI (4) and the words for B2, B3 and reference (6), 11 octets
  // in all.
  if (end - m < 16 || m[16] < 11 || d + 11 > end) return FALSE;
  ULONG plci = GetU32(d + 1);
  USHORT b2 = GetU16(d + 5), b3 = GetU16(d + 7), ref = static_cast<USHORT>(GetU16(d + 9) & 0xFF00);
  USHORT applId = GetU16(m + capi::kOffsetApplId);
  DebugPrint(kChbLogMask, a, nullptr, "CHB: Protocol detected: B2=%d  B3=%d  MLP=%04X", b2, b3, ref);
  plci += a->CapiControllerBase;  // the card names the channel in its own numbering
  int i = -1;
  ChbCon* con = ByPhysPlci(a, applId, plci, &i);
  if (!con) {
    DebugPrint(kChbLogMask, a, nullptr, "CHB: unknown phys connection!");
    // Answered in the card's name: a stand-in record carries the header.
    ChbCon stub{};
    stub.ApplId = applId;
    stub.Controller = static_cast<USHORT>(plci & 0x7F);
    stub.MsgCounter = 0x8000;
    DetectedResp(o, a, &stub, plci & 0xFFFF, 1);
    ToCardPlci(o, &stub, capi::kDisconnectReq, plci & 0xFFFF, kOwnNumber);
    return FALSE;
  }
  ChbCon* refCon = ref ? ByRef(a, applId, con->Controller | ref) : nullptr;
  DebugPrint(kChbLogMask, a, nullptr, "CHB: ChbCon=$%08X  MLP_ChbCon=$%08X  PLCIIndex=%d",
             static_cast<ULONG>(reinterpret_cast<uintptr_t>(con)),
             static_cast<ULONG>(reinterpret_cast<uintptr_t>(refCon)), i);
  ChbCon* held[3] = {con, refCon, nullptr};  // each with one lock of ours
  auto unlockAll = [&] {
    for (ChbCon* h : held)
      if (h) Unlock(a, h);
  };
  ChbCon* target = con;
  BOOLEAN ok = TRUE;
  // The channel stays where it is if the reference is this record's, or if it is the first call,
  // has no reference and was not reported before. If no record has the reference, a new one is
  // made for the channel; otherwise it moves to the record that has it.
  if (refCon == con || (!refCon && !ref && i == 0 && !con->ProtocolDetected)) {
    // this record
  } else if (!refCon) {
    DebugPrint(kChbLogMask, a, nullptr, "CHB: new call with same called/calling party numbers found!");
    ChbCon* n = NewRecord(a, 0);
    if (!n) {
      DebugPrint(DBG_ERROR, a, nullptr, "CHB: unable to allocate ChbCon!");
      ok = FALSE;
    } else {
      held[2] = n;
      std::memcpy(n->Numbers, con->Numbers, sizeof(n->Numbers));
      n->ApplId = con->ApplId;
      n->Controller = con->Controller;
      n->MlpRef = ref;
      n->Incoming = TRUE;
      n->ChannelLimit = ChannelsPerController(a);
      n->BundleProtocol = con->BundleProtocol;
      // A call that joined a bundle was answered by IncomingConnectInd and not shown to the
      // application. Its CONNECT_IND is handed over once its protocol is known and the channel is
      // active.
      n->IndWithheld = TRUE;
      n->AppPlci = plci & 0xFFFF;
      n->MsgCounter = 0x8000;
      target = n;
    }
  } else {
    DebugPrint(kChbLogMask, a, nullptr, "CHB: call assigned to wrong connection, move call");
    target = refCon;
  }
  if (held[1] == held[0]) held[1] = nullptr;
  if (ok && target != con) {
    // Lookups search the entries under this lock, so the channel must leave one record and enter
    // the other within it. The whole entry is copied, since its flags, message number and
    // CONNECT_IND are needed in the new place.
    NdisAcquireSpinLock(&a->Chb->Lock);
    int free = -1;
    for (int k = 0; k < kChbMaxChannels && free < 0; ++k)
      if (target->Phys[k].State == kPhysFree) free = k;
    if (free >= 0) {
      target->Phys[free] = con->Phys[i];
      ++target->PhysCount;
      std::memset(&con->Phys[i], 0, sizeof(con->Phys[i]));
      --con->PhysCount;
    }
    NdisReleaseSpinLock(&a->Chb->Lock);
    if (free < 0) {
      DebugPrint(kChbLogMask, a, nullptr, "CHB: max. bundeld channels reached, reject call!");
      ok = FALSE;
      if (held[2]) ReleaseRecord(a, held[2]);
    } else {
      // A record left without channels or an application connection is done.
      if (con->PhysCount == 0 && !(con->Flags & kChbSentActiveInd)) ReleaseRecord(a, con);
      i = free;
    }
  }
  if (!ok) {
    NdisAcquireSpinLock(&con->Busy);
    DetectedResp(o, a, con, plci & 0xFFFF, 1);
    Cancel(con, i, o);
    NdisReleaseSpinLock(&con->Busy);
    unlockAll();
    return FALSE;
  }
  con = target;
  NdisAcquireSpinLock(&con->Busy);
  ChbPhysCon& p = con->Phys[i];
  con->ProtocolDetected = TRUE;
  con->DetectedB2 = b2;
  con->DetectedB3 = b3;
  p.Flags |= 0x02;
  // The low octet names the protocol. XVIN means 2 channels, MLP the number in ChannelLimit or 1
  // without one, and anything else a single call without a bundle.
  if ((b3 & 0xFF) == kChbProtoXvin) {
    con->BundleProtocol = kChbProtoXvin;
    con->Requested = 2;
  } else if ((b3 & 0xFF) == kChbProtoMlp) {
    con->BundleProtocol = kChbProtoMlp;
    con->Requested = con->ChannelLimit ? con->ChannelLimit : 1;
  } else {
    con->Requested = 1;
    con->NoBundlingProtocol = TRUE;
  }
  // If CONNECT_ACTIVE_IND is still to come, ConnectActiveInd shows the withheld call to the
  // application instead.
  if (con->IndWithheld) {
    if ((p.Flags & 0x01) && !(con->Flags & kChbSentWithheldInd)) {
      con->Flags |= kChbSentWithheldInd;
      if (PUCHAR r = NewMessage(o, FALSE)) std::memcpy(r, con->Phys[0].ConnectInd, GetU16(con->Phys[0].ConnectInd));
    }
  } else {
    if (!con->NoBundlingProtocol) SendProtocolInd(con, o);
    if (p.Flags & 0x01) ChannelReady(a, con, i, o);
  }
  NdisReleaseSpinLock(&con->Busy);
  // ChbHandleMsg flushes the same outbox again after the return; its count is 0 by then, so
  // nothing goes out twice.
  FlushOutbox(a, o);
  unlockAll();
  return FALSE;
}

// CONNECT_RESP of the application for a call the module withheld until its
// protocol was known.
BOOLEAN WithheldConnectResp(MiniportAdapter* a, ChbCon* con, PUCHAR m, Outbox& o) {
  // IncomingConnectInd has already sent the card a CONNECT_RESP for such a call, so the
  // application's goes no further and the result is FALSE either way. The card still waits for the
  // answer to its protocol report.
  const UCHAR* end = MessageEnd(m);
  USHORT reject = end - m >= 14 ? GetU16(m + 12) : 1;
  BProt bp = end - m > 14 ? ParseBProt(m + 14, end) : BProt{};
  BOOLEAN agree = FALSE;
  if (!reject && bp.Present) {
    // The low octets of B3 must agree, and B2 as well unless the card found MLP, for which B2 may
    // differ.
    if ((bp.B3 & 0xFF) == (con->DetectedB3 & 0xFF) && (bp.B2 == con->DetectedB2 || (con->DetectedB3 & 0xFF) == kChbProtoMlp))
      agree = TRUE;
    else if ((con->DetectedB3 & 0xFF) == kChbProtoMlp)
      DebugPrint(kChbLogError, a, nullptr, "CHB: CON_RESP Protocol (%d) != Detected Protocol (%d)!", bp.B3,
                 con->DetectedB3);
    else
      DebugPrint(kChbLogError, a, nullptr, "CHB: CON_RESP Protocols (%d,%d) != Detected Protocols (%d,%d)!", bp.B2,
                 bp.B3, con->DetectedB2, con->DetectedB3);
  }
  ChbPhysCon& p = con->Phys[0];
  if (!agree) {
    DebugPrint(kChbLogMask, a, nullptr, "CHB: call aborted!");
    DetectedResp(o, a, con, p.Ncci & 0xFFFF, 1);
    Cancel(con, 0, o);
    return FALSE;
  }
  con->IndWithheld = FALSE;
  con->Flags |= kChbSentActiveInd;
  DetectedResp(o, a, con, p.Ncci & 0xFFFF, 0);
  ToCardPlci(o, con, capi::kConnectActiveResp, p.Ncci & 0xFFFF, p.ActiveMsgNo);
  ToAppPlci(o, con, capi::kConnectActiveInd);
  SendProtocolInd(con, o);
  return FALSE;
}

VOID ChannelB3Active(MiniportAdapter* a, ChbCon* con, int i, PUCHAR m, Outbox& o) {
  ChbPhysCon& p = con->Phys[i];
  p.State = kPhysConnected;
  p.B3State = 1;
  p.Ncci = GetU32(m + 8);
  ToCardPlci(o, con, capi::kConnectB3ActiveResp, p.Ncci, GetU16(m + capi::kOffsetMessageNumber));
  Recount(a, con, o);
  // An MLP bundle works with its first channel and dials the next one now. An XVIN bundle waits
  // until its channels are connected or have failed, at least one of them connected.
  if (con->BundleProtocol == kChbProtoMlp) {
    con->BundleB3State = 15;
    DialNext(a, con, o);
  } else {
    // XVIN wants 2 channels, but there is one and none left to dial, so the missing one is counted
    // as failed. Connected 1 + Failed 1 then reaches Requested 2, and the bundle goes up on one
    // channel.
    if (con->Requested >= 2 && con->PhysCount < 2 && con->ToDial == 0 && con->Failed == 0) {
      DebugPrint(kChbLogMask, a, nullptr, "CHB: P2_2BXVIN, but only one channel!");
      ++con->FailedGone;
      Recount(a, con, o);
    }
    if (con->Connected >= 2 && !(con->Flags & kChbSentXvinInd)) {
      con->Flags |= kChbSentXvinInd;
      ToAppManu(o, con, capi::kManufacturerInd, con->MsgCounter++, kChbFnXvinSecond, nullptr, 0);
    }
    if (con->Connected >= 1 && con->Connected + con->Failed >= con->Requested) con->BundleB3State = 15;
  }
  MaybeB3Active(con, o);
}

VOID ChannelGone(MiniportAdapter* a, ChbCon* con, int i, PUCHAR m, Outbox& o) {
  ChbPhysCon& p = con->Phys[i];
  // A channel still being set up counts as failed, and so does one that ends with its NCCI in
  // place; after DISCONNECT_B3_IND the high word is 0 and it does not count.
  if (p.State == kPhysOutgoing || (p.Ncci >> 16)) ++con->FailedGone;
  // The charge and the answer need the entry, so they come before it is emptied; Recount reads the
  // entries and comes after.
  con->ChargeGone += p.Units;
  ToCardPlci(o, con, capi::kDisconnectResp, p.Ncci & 0xFFFF, GetU16(m + capi::kOffsetMessageNumber));
  std::memset(&p, 0, sizeof(p));
  if (con->PhysCount) --con->PhysCount;
  Recount(a, con, o);
  if (con->PhysCount) {
    if (con->ToDrop) DropNext(a, con, o);
    return;
  }
  USHORT reason = GetU16(m + 12);
  // The last channel has gone. During a reset an application with a B3 connection first gets
  // DISCONNECT_B3_IND, and its response brings DISCONNECT_IND from FromApp. Otherwise
  // DISCONNECT_IND follows at once with this channel's reason.
  if (con->AppB3 && a->ResetState == kResetRunning) {
    con->AppB3 = 0;
    ToAppReason(o, con, capi::kDisconnectB3Ind, 0);
  } else {
    ToAppReason(o, con, capi::kDisconnectInd, reason);
  }
}

VOID Charging(MiniportAdapter* a, ChbCon* con, int i, PUCHAR m, Outbox& o) {
  const UCHAR* end = MessageEnd(m);
  if (end - m >= 15 && GetU16(m + 12) == 0x4000) {
    if (m[14] == 4 && end - m >= 19) {
      // The card's value replaces the channel's earlier one. The application gets the sum over the
      // bundle, with the units of channels already gone: 10 gone, 3 and 5 on two channels give 18.
      con->Phys[i].Units = GetU32(m + 15);
      DebugPrint(kChbLogMask, a, nullptr, "CHB: Charging Info Ch #%d: %d units", i, con->Phys[i].Units);
      ULONG sum = con->ChargeGone;
      for (const ChbPhysCon& p : con->Phys) sum += p.Units;
      DebugPrint(kChbLogMask, a, nullptr, "CHB: Charging Info Sum: %d units", sum);
      if (PUCHAR r = NewMessage(o, FALSE)) {
        Header(r, con, capi::kInfoInd, con->MsgCounter++);
        CapiPutDword(r, con->AppPlci);
        CapiPutWord(r, 0x4000);
        CapiPutByte(r, 4);
        CapiPutDword(r, sum);
      }
    } else {
      DebugPrint(DBG_ERROR, a, nullptr, "CHB: Charging Info Len != 4");
    }
  }
  ToCardPlci(o, con, capi::kInfoResp, con->Phys[i].Ncci & 0xFFFF, GetU16(m + capi::kOffsetMessageNumber));
}

// Up path: a message of one of the bundle's channels.
BOOLEAN FromCard(MiniportAdapter* a, ChbCon* con, int i, PUCHAR m, ULONG command, Outbox& o) {
  // For a known channel the result is FALSE throughout: the card's message ends here, and the
  // application gets just what the handlers put in the outbox.
  if (i < 0) return TRUE;
  ChbPhysCon& p = con->Phys[i];
  switch (command) {
    case capi::kConnectActiveInd:
      ConnectActiveInd(a, con, i, m, o);
      return FALSE;
    case capi::kConnectB3Conf: {
      USHORT info = GetU16(m + 12);
      if (info == 0 || info == 1) {
        p.Ncci = GetU32(m + 8);
        con->AppB3 |= 1;
      } else {
        DebugPrint(DBG_ERROR, a, nullptr, "CHB: Connect_B3 failed. Info =$%04X", info);
        p.B3State = 2;
        Recount(a, con, o);
      }
      return FALSE;
    }
    case capi::kConnectB3Ind:
      // Accepted for the application at once; its own CONNECT_B3_IND comes from FromApp and covers
      // the whole bundle.
      p.Ncci = GetU32(m + 8);
      if (PUCHAR r = NewMessage(o, TRUE)) {
        Header(r, con, capi::kConnectB3Resp, GetU16(m + capi::kOffsetMessageNumber));
        CapiPutDword(r, p.Ncci);
        CapiPutWord(r, 0);
        CapiPutByte(r, 0);
      }
      return FALSE;
    case capi::kConnectB3ActiveInd:
      ChannelB3Active(a, con, i, m, o);
      return FALSE;
    case capi::kDisconnectB3Ind: {
      USHORT reason = GetU16(m + 12);
      p.State = kPhysClearing;
      // The entry is addressed by its PLCI again, which DISCONNECT_REQ needs; the response
      // therefore takes the NCCI from the message. Dropped keeps DropNext from choosing the
      // channel again.
      p.Ncci &= 0xFFFF;
      p.Dropped = TRUE;
      p.B3State = 0;
      Recount(a, con, o);
      if (PUCHAR r = NewMessage(o, TRUE)) {
        Header(r, con, capi::kDisconnectB3Resp, GetU16(m + capi::kOffsetMessageNumber));
        CapiPutDword(r, GetU32(m + 8));
      }
      if (p.ClearedByModule || reason) ToCardPlci(o, con, capi::kDisconnectReq, p.Ncci, kOwnNumber);
      return FALSE;
    }
    case capi::kDisconnectInd:
      ChannelGone(a, con, i, m, o);
      return FALSE;
    case capi::kDisconnectConf:
    case capi::kDisconnectB3Conf:
      if (con->ToDrop) DropNext(a, con, o);
      else DebugPrint(kChbLogMask, a, nullptr, "CHB: all requested channels disconnected!");
      return FALSE;
    case capi::kInfoInd:
      Charging(a, con, i, m, o);
      return FALSE;
    default:
      return FALSE;
  }
}

VOID ConnectConf(MiniportAdapter* a, ChbCon* con, PUCHAR m, Outbox& o, BOOLEAN* pass) {
  *pass = FALSE;
  if (con->ReqOutstanding) --con->ReqOutstanding;
  USHORT info = GetU16(m + 12);
  ULONG plci = GetU32(m + 8);
  // If the bundle's first request fails, the card's CONNECT_CONF itself goes to the application,
  // which fits because the request carried the application's message number. The record and its
  // reference are given up. A later failure just counts as a failed channel.
  if (info != 0) {
    if (!(con->Flags & kChbSentConnectConf)) {
      DebugPrint(DBG_ERROR, a, nullptr, "CHB: 1st Connect Req failed! ");
      NdisAcquireSpinLock(&a->Chb->Lock);
      GiveRef(a->Chb, con->MlpRef);
      NdisReleaseSpinLock(&a->Chb->Lock);
      con->MlpRef = 0;
      ReleaseRecord(a, con);
      *pass = TRUE;
      return;
    }
    DebugPrint(DBG_ERROR, a, nullptr, "CHB: Connect Req failed! ");
    ++con->FailedGone;
    Recount(a, con, o);
    if (con->BundleProtocol == kChbProtoXvin && con->Connected >= 1 && con->Connected + con->Failed >= con->Requested) {
      con->BundleB3State = 15;
      MaybeB3Active(con, o);
    }
    return;
  }
  int limit = con->Requested < kChbMaxChannels ? con->Requested : kChbMaxChannels;
  // The first free entry takes the new PLCI. If the application has begun to clear in the
  // meantime, the channel is disconnected straight away.
  for (int k = 0; k < limit; ++k) {
    ChbPhysCon& p = con->Phys[k];
    if (p.State != kPhysFree) continue;
    std::memset(&p, 0, sizeof(p));
    p.Ncci = plci & 0xFFFF;
    p.State = kPhysOutgoing;
    ++con->PhysCount;
    DebugPrint(kChbLogMask, a, nullptr, "CHB: PhysConInfo[%d].NCCI=$%04X", k, p.Ncci);
    if (con->Clearing) {
      p.State = kPhysClearing;
      p.ClearedByModule = TRUE;
      ToCardPlci(o, con, capi::kDisconnectReq, p.Ncci, kOwnNumber);
    }
    break;
  }
  // The application gets one CONNECT_CONF per bundle; those of further channels end here.
  if (!(con->Flags & kChbSentConnectConf)) {
    con->Flags |= kChbSentConnectConf;
    ToAppInfo(o, con, capi::kConnectConf, con->ReqMsgNo, con->Clearing ? 0x2003 : 0);
  }
}

VOID ManuConf(MiniportAdapter* a, ChbCon* con, PUCHAR m, UCHAR function, USHORT info, Outbox& o) {
  ULONG s;
  USHORT applId = GetU16(m + capi::kOffsetApplId);
  // Without a record a local one supplies the application and controller for the header, so a
  // request with an unknown PLCI is answered too.
  ChbCon stub{};
  if (!con) {
    stub.ApplId = applId;
    stub.Controller = static_cast<USHORT>(GetU32(m + 8) & 0x7F);
    con = &stub;
  }
  const UCHAR* d = m + 17;
  ULONG plci = GetU32(d + 1);
  if (PUCHAR r = ManuMessage(o, con, FALSE, capi::kManufacturerConf, GetU16(m + capi::kOffsetMessageNumber), function,
                             plci, &s)) {
    CapiPutWord(r, info);
    CapiEndStruct(r, s);
  }
}

BOOLEAN AddRemove(MiniportAdapter* a, PUCHAR m, UCHAR function, Outbox& o) {
  const UCHAR* end = MessageEnd(m);
  const UCHAR* d = m + 17;
  if (m[16] < 7 || d + 7 > end) return TRUE;
  ULONG plci = GetU32(d + 1);
  USHORT n = GetU16(d + 5);
  ChbCon* con = ByAppPlci(a, GetU16(m + capi::kOffsetApplId), plci);
  if (!con) {
    DebugPrint(DBG_ERROR, a, nullptr, "CHB: unknown PLCI $%08X!", plci);
    ManuConf(a, nullptr, m, function, 0xF001, o);
    return FALSE;
  }
  NdisAcquireSpinLock(&con->Busy);
  USHORT info = 0;
  if (function == kChbFnAdd) {
    USHORT available = ChannelsPerController(a);
    if (con->Incoming) {
      DebugPrint(DBG_ERROR, a, nullptr, "CHB: adding dynamic MLP channels only for outgoing calls!");
      info = 0x2001;
    } else if (con->Connected + n > available || con->Connected + n > kChbMaxChannels) {
      DebugPrint(DBG_ERROR, a, nullptr, "CHB: requested channels(%d) > available channels (%d)!", con->Connected + n,
                 available);
      info = 0xF001;
    } else {
      DebugPrint(kChbLogMask, a, nullptr, "CHB: adding %d channels", n);
      con->ToDial = n;
      // The new total: 1 connected and 2 added give 3, and ConnectConf searches that many entries
      // for a free one. Clearing is reset because DialNext does nothing while it is set.
      con->Requested = static_cast<USHORT>(con->Connected + n);
      con->Clearing = FALSE;
      // Without a channel being set up nothing else would dial the next one.
      BOOLEAN settingUp = con->ReqOutstanding != 0;
      for (const ChbPhysCon& p : con->Phys)
        if (p.State == kPhysOutgoing) settingUp = TRUE;
      if (con->BundleProtocol == kChbProtoXvin || !settingUp) DialNext(a, con, o);
    }
  } else {
    // At least one channel has to stay: with 2 connected, 1 may be removed but not 2; the
    // application ends the whole call with DISCONNECT_REQ.
    if (con->Connected <= n) {
      DebugPrint(DBG_ERROR, a, nullptr, "CHB: requested channels(%d) <= 0 use disc_req!", con->Connected + n);
      info = 0xF001;
    } else {
      DebugPrint(kChbLogMask, a, nullptr, "CHB: removing %d channels", n);
      con->ToDrop = n;
      DropNext(a, con, o);
    }
  }
  ManuConf(a, con, m, function, info, o);
  NdisReleaseSpinLock(&con->Busy);
  Unlock(a, con);
  return FALSE;
}

// Down path: a message of the application for its bundle.
BOOLEAN FromApp(MiniportAdapter* a, ChbCon* con, PUCHAR buffer, ULONG command, Outbox& o) {
  PUCHAR m = buffer + 4;
  switch (command) {
    case capi::kConnectResp:
      if (con->IndWithheld) return WithheldConnectResp(a, con, m, o);
      if (con->Incoming && con->Phys[0].State == kPhysOffered) return FirstConnectResp(a, con, m, o);
      return TRUE;
    case capi::kConnectActiveResp:
      // The channels' CONNECT_ACTIVE_INDs are answered by the module, so the application's
      // response goes no further. For an incoming bundle the module offers the B3 connection
      // itself; AppB3State is 10 while the offer waits and 11 once it is answered.
      if (!con->Incoming) return FALSE;
      con->AppB3 |= 1;
      con->AppB3State = 10;
      ToAppPlci(o, con, capi::kConnectB3Ind);
      return FALSE;
    case capi::kConnectB3Req:
      con->AppB3 |= 1;
      // Confirmed at once even if the channels are not up yet; the active indication waits for
      // them in MaybeB3Active.
      ToAppInfo(o, con, capi::kConnectB3Conf, GetU16(m + capi::kOffsetMessageNumber), 0);
      con->AppB3State = 11;
      MaybeB3Active(con, o);
      return FALSE;
    case capi::kConnectB3Resp:
      con->AppB3State = 11;
      MaybeB3Active(con, o);
      return FALSE;
    case capi::kConnectB3ActiveResp:
    case capi::kInfoResp:
      return FALSE;
    case capi::kDisconnectB3Req:
      ToAppInfo(o, con, capi::kDisconnectB3Conf, GetU16(m + capi::kOffsetMessageNumber), 0);
      StartClearing(a, con, o);
      return FALSE;
    case capi::kDisconnectReq:
      ToAppInfo(o, con, capi::kDisconnectConf, GetU16(m + capi::kOffsetMessageNumber), 0);
      con->AppDisconnect = TRUE;
      // With no channel to clear, DISCONNECT_IND is made here rather than in ChannelGone.
      if (con->PhysCount) StartClearing(a, con, o);
      else ToAppReason(o, con, capi::kDisconnectInd, 0x349F);
      return FALSE;
    case capi::kDisconnectB3Resp:
      // After DISCONNECT_REQ the application still waits for DISCONNECT_IND.
      if (!con->Clearing || con->AppDisconnect || !con->PhysCount) {
        if (!con->PhysCount) ToAppReason(o, con, capi::kDisconnectInd, 0x349F);
      }
      return FALSE;
    case capi::kDisconnectResp:
      // ChannelGone has answered the card for each channel that went, so this response ends here.
      // The reference becomes free for another bundle, and the record goes with its last Unlock.
      NdisAcquireSpinLock(&a->Chb->Lock);
      GiveRef(a->Chb, con->MlpRef);
      NdisReleaseSpinLock(&a->Chb->Lock);
      con->MlpRef = 0;
      ReleaseRecord(a, con);
      return FALSE;
    default:
      return TRUE;
  }
}

// DATA_B3_REQ and DATA_B3_RESP of the application: the card knows the
// bundle by its reference.
BOOLEAN DataDown(MiniportAdapter* a, ChbCon* con, PUCHAR buffer) {
  // Runs without the record's Busy lock, which ChbHandleMsg has released. The address is changed
  // in a copy, so the application's buffer stays as it was.
  PUCHAR m = buffer + 4;
  ULONG length = GetU16(m);
  if (GetU16(m + capi::kOffsetCommand) == capi::kDataB3Req && length >= 18) length += GetU16(m + capi::kOffsetDataLength);
  if (length + 4 > kKindAndMessageSize) return TRUE;
  UCHAR copy[kKindAndMessageSize];
  std::memcpy(copy, buffer, length + 4);
  ULONG ncci = GetU32(m + 8);
  // Replaces the second octet: 0x00010201 with reference 0x0500 becomes 0x00010501. The high word
  // and the controller stay.
  ULONG mapped = (ncci & 0xFFFF00FF) | con->MlpRef;
  DebugPrint(kChbLogMask, a, nullptr, "CHB: xchg PLCI $%08X -> $%08X", ncci, mapped);
  PutU32(copy + 4 + 8, mapped);
  PutU32(copy, kMsgKindCapi);
  NMP_PutMessage(a, nullptr, GetU16(m + capi::kOffsetApplId), copy, kHookRouter);
  return FALSE;
}

BOOLEAN DataUp(MiniportAdapter* a, ChbCon* con, PUCHAR buffer, ULONG command) {
  PUCHAR m = buffer + 4;
  ULONG ncci = GetU32(m + 8);
  DebugPrint(kChbLogMask, a, nullptr, "CHB: xchg PLCI $%08X -> $%08X", ncci, con->AppPlci);
  // Changed before a possible copy into the held list, so held data already carry the
  // application's address.
  PutU32(m + 8, con->AppPlci);
  if (command != capi::kDataB3Ind || (con->Flags & kChbSentB3ActiveInd)) return TRUE;
  DebugPrint(kChbLogMask, a, nullptr, "CHB: no CON_B3_ACT to app, queue data!");
  ULONG length = GetU16(m);
  if (length >= 18) length += GetU16(m + capi::kOffsetDataLength);
  if (length + 4 > kKindAndMessageSize) return FALSE;
  PVOID memory = nullptr;
  UINT size = static_cast<UINT>(offsetof(ChbHeld, Buffer) + length + 4);
  NDIS_STATUS status = NdisAllocateMemoryWithTag(&memory, size, kChbPoolTag);
  if (status != NDIS_STATUS_SUCCESS) {
    DebugPrint(DBG_ERROR, a, nullptr, "CHB: Cannot allocate memory queueing data (status = $%08X)", status);
    return FALSE;
  }
  auto* h = static_cast<ChbHeld*>(memory);
  // Counts the kind word too; FlushOutbox takes its 4 octets off again for delivery.
  h->Length = length + 4;
  std::memcpy(h->Buffer, buffer, length + 4);
  // The list has a lock of its own, since FlushOutbox empties it when Busy has been released.
  NdisAcquireSpinLock(&con->HeldLock);
  InsertTailList(&con->HeldData, &h->Link);
  NdisReleaseSpinLock(&con->HeldLock);
  return FALSE;
}

VOID FlushOutbox(MiniportAdapter* a, Outbox& o) {
  // The messages go out in the order the handlers built them, for instance CONNECT_B3_CONF before
  // CONNECT_B3_ACTIVE_IND.
  for (int k = 0; k < o.Count; ++k) {
    PUCHAR b = o.Items[k].Buffer;
    if (o.Items[k].ToCard) ChbSendToCard(a, b);
    else ChbSendToApp(a, b, GetU16(b + 4));
  }
  o.Count = 0;
  if (ChbCon* con = o.Flush) {
    while (true) {
      // HeldLock is held just to take an entry off, not while it is delivered.
      NdisAcquireSpinLock(&con->HeldLock);
      ChbHeld* h = IsListEmpty(&con->HeldData) ? nullptr : CONTAINING_RECORD(RemoveHeadList(&con->HeldData), ChbHeld, Link);
      NdisReleaseSpinLock(&con->HeldLock);
      if (!h) break;
      DebugPrint(kChbLogMask, a, nullptr, "CHB: Dequeue DataB3Ind");
      ChbSendToApp(a, h->Buffer, h->Length - 4);
      NdisFreeMemory(h, static_cast<UINT>(offsetof(ChbHeld, Buffer) + h->Length), 0);
    }
  }
}

VOID DetectTimeout(PVOID, PVOID context, PVOID, PVOID) {
  auto* target = static_cast<ChbCon*>(context);
  MiniportAdapter* a = target->Adapter;
  ChbCon* con = Find(a, [&](ChbCon* c) { return c == target; });
  if (!con) return;
  Outbox o;
  NdisAcquireSpinLock(&con->Busy);
  // Lets ArmDetectTimer start the timer again for a later channel.
  con->DetectTimerSet = FALSE;
  for (int i = 0; i < kChbMaxChannels; ++i) {
    ChbPhysCon& p = con->Phys[i];
    BOOLEAN live = p.State != kPhysFree && p.State != kPhysClearing && p.State != kPhysCancelled;
    // Flag 0x01 without 0x02: the channel is active, but the card has not reported its protocol.
    // Channels with both flags, or not yet active, are left alone.
    if (live && (p.Flags & 0x01) && !(p.Flags & 0x02)) {
      DebugPrint(DBG_ERROR, a, nullptr, "CHB: no protocol detected on channel %d, call aborted!", i);
      Cancel(con, i, o);
    }
  }
  NdisReleaseSpinLock(&con->Busy);
  FlushOutbox(a, o);
  Unlock(a, con);
}

BOOLEAN IsMakerManufacturer(const UCHAR* m) {
  // The length is checked before the octets it covers are read. The function octet has to be
  // there, and the structure has to end inside the message: a length octet of 9 needs 17 + 9 = 26
  // octets.
  return GetU16(m) >= 18 && GetU32(m + 12) == zelv::kCapiManufacturerId && m[16] >= 1 &&
         17u + m[16] <= GetU16(m);
}

}  // namespace

// ---- adapter set-up ----

NTSTATUS ChbInit(MiniportAdapter* a) {
  PVOID memory = nullptr;
  if (NdisAllocateMemoryWithTag(&memory, sizeof(ChbAdapter), kChbPoolTag) != NDIS_STATUS_SUCCESS)
    return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(memory, 0, sizeof(ChbAdapter));
  auto* s = static_cast<ChbAdapter*>(memory);
  DebugPrint(kChbLogMask, a, nullptr, "CHB: initializing Chb struct @$%08X", static_cast<ULONG>(reinterpret_cast<uintptr_t>(s)));
  InitializeListHead(&s->List);
  NdisAllocateSpinLock(&s->Lock);
  // Set last: while it is null, ChbHandleMsg lets messages pass untouched.
  a->Chb = s;
  return STATUS_SUCCESS;
}

VOID ChbRelease(MiniportAdapter* a) {
  ChbAdapter* s = a->Chb;
  // Frees the adapter's part but no records, so ChbCleanup has to come first; Unlock still needs
  // this part for records in use.
  if (!s) return;
  DebugPrint(kChbLogMask, a, nullptr, "CHB: clean up Chb struct @$%08X", static_cast<ULONG>(reinterpret_cast<uintptr_t>(s)));
  NdisFreeSpinLock(&s->Lock);
  NdisFreeMemory(s, sizeof(ChbAdapter), 0);
  a->Chb = nullptr;
}

// Every record leaves the list; one still in use goes with its last lock.
VOID ChbCleanup(MiniportAdapter* a) {
  ChbAdapter* s = a->Chb;
  if (!s) return;
  DebugPrint(kChbLogMask, a, nullptr, "CHB: Cleanup...");
  // Records without a user are gathered here and freed after the adapter's lock is released. For
  // the others, Linked FALSE tells Unlock to leave the list and its count alone.
  LIST_ENTRY gone;
  InitializeListHead(&gone);
  NdisAcquireSpinLock(&s->Lock);
  while (!IsListEmpty(&s->List)) {
    ChbCon* con = CONTAINING_RECORD(RemoveHeadList(&s->List), ChbCon, Link);
    DebugPrint(kChbLogMask, a, nullptr, "CHB: CleanUp ChbCon $%08X", static_cast<ULONG>(reinterpret_cast<uintptr_t>(con)));
    con->Linked = FALSE;
    con->Handled = FALSE;
    if (!con->Release) {
      con->Release = TRUE;
      --con->LockCount;
    }
    if (con->LockCount <= 0) InsertTailList(&gone, &con->Link);
  }
  s->Count = 0;
  s->RefCount = 0;
  NdisReleaseSpinLock(&s->Lock);
  while (!IsListEmpty(&gone)) FreeRecord(a, CONTAINING_RECORD(RemoveHeadList(&gone), ChbCon, Link));
}

// The references of live bundles stay taken; the free ones are asked for again.
VOID ChbRequestMlpRefs(MiniportAdapter* a) {
  ChbAdapter* s = a->Chb;
  if (!s) return;
  NdisAcquireSpinLock(&s->Lock);
  // Moves the taken entries to the front: free A, taken B, free C becomes B with a count of 1. The
  // request below then starts the chain that fills the rest.
  USHORT kept = 0;
  for (USHORT i = 0; i < s->RefCount; ++i)
    if (!s->Refs[i].Free) s->Refs[kept++] = s->Refs[i];
  s->RefCount = kept;
  NdisReleaseSpinLock(&s->Lock);
  SendRefRequest(a);
}

BOOLEAN ChbHandleMsg(MiniportAdapter* a, PUCHAR buffer, ULONG direction) {
  // TRUE lets the message go on its normal way, FALSE ends it here. Messages that need no record
  // are dealt with first. For the others the record is found and locked, its Busy lock is taken,
  // the handler fills the outbox, Busy is released, the outbox is sent and Unlock comes last.
  if (!a->Chb) return TRUE;
  PUCHAR m = buffer + 4;
  if (GetU16(m) < capi::kMinMessageLength) return TRUE;
  USHORT command = GetU16(m + capi::kOffsetCommand);
  USHORT applId = GetU16(m + capi::kOffsetApplId);
  ULONG address = GetU32(m + 8);
  Outbox o;
  BOOLEAN pass = TRUE;

  // The messages that need no record.
  if (command == capi::kManufacturerConf && direction == kChbUp && IsMakerManufacturer(m)) {
    UCHAR function = m[17];
    // 9 octets of contents: function (1), u32 (4), info at offset 22 and reference at 24.
    if (function == kChbFnMlpRefConf && m[16] >= 9) {
      USHORT info = GetU16(m + 22), value = static_cast<USHORT>(GetU16(m + 24) & 0xFF00);
      ChbAdapter* s = a->Chb;
      BOOLEAN more = FALSE;
      NdisAcquireSpinLock(&s->Lock);
      if (info != 0 || !value) {
        DebugPrint(kChbLogMask, a, nullptr, "CHB: no MLP PLCI available!");
      } else if (s->RefCount >= kChbMaxRefs) {
        DebugPrint(kChbLogMask, a, nullptr, "CHB: no more available MLP buffers");
      } else {
        s->Refs[s->RefCount] = {TRUE, value};
        DebugPrint(kChbLogMask, a, nullptr, "CHB: MLP #%d:  Ref=$%04X", s->RefCount, value);
        ++s->RefCount;
        // Asks on until there is one reference per WAN end point or the table is full.
        more = s->RefCount < a->WanEndPoints && s->RefCount < kChbMaxRefs;
      }
      NdisReleaseSpinLock(&s->Lock);
      if (more) SendRefRequest(a);
      return FALSE;
    }
    if (function == kChbFnMlpRefConf2) return FALSE;
    return TRUE;
  }
  // Taken before the search by PLCI, because a MANUFACTURER message has the controller in its
  // address field and the PLCI inside its structure.
  if (command == capi::kManufacturerInd && direction == kChbUp && IsMakerManufacturer(m) && m[17] == kChbFnDetected) {
    pass = ProtocolDetected(a, m, o);
    FlushOutbox(a, o);
    return pass;
  }
  if (command == capi::kManufacturerReq && direction == kChbDown && IsMakerManufacturer(m) &&
      (m[17] == kChbFnAdd || m[17] == kChbFnRemove)) {
    pass = AddRemove(a, m, m[17], o);
    FlushOutbox(a, o);
    return pass;
  }
  if (command == capi::kConnectReq && direction == kChbDown) {
    pass = OutgoingConnectReq(a, m, o);
    FlushOutbox(a, o);
    return pass;
  }
  if (command == capi::kConnectInd && direction == kChbUp) {
    pass = IncomingConnectInd(a, m, o);
    FlushOutbox(a, o);
    return pass;
  }

  ChbCon* con = nullptr;
  int index = -1;
  switch (command) {
    case capi::kConnectConf: {
      USHORT number = GetU16(m + capi::kOffsetMessageNumber);
      USHORT c = static_cast<USHORT>(address & 0x7F);
      // The PLCI cannot be used here, as the card has just assigned it and the record does not
      // know it yet. The request's message number identifies the record while a request is
      // outstanding.
      con = Find(a, [&](ChbCon* x) {
        return !x->Incoming && x->ReqOutstanding && x->ApplId == applId && x->Controller == c && x->ReqMsgNo == number;
      });
      break;
    }
    case capi::kDataB3Ind:
    case capi::kDataB3Conf:
      con = ByRef(a, applId, address);
      break;
    case capi::kDataB3Req:
    case capi::kDataB3Resp:
      con = ByAppPlci(a, applId, address);
      break;
    default:
      if ((command & 0xFF) == capi::kManufacturer) return TRUE;
      // The card names a channel, the application the bundle, so the direction decides which
      // number is looked up.
      con = direction == kChbUp ? ByPhysPlci(a, applId, address, &index) : ByAppPlci(a, applId, address);
      break;
  }
  DebugPrint(kChbLogMask, a, nullptr, "CHB:  ChbCon=$%08X  PLCIIndex=%d", static_cast<ULONG>(reinterpret_cast<uintptr_t>(con)), index);
  if (!con) return TRUE;
  TraceOut(a, m, GetU16(m), direction == kChbUp ? "CHB: H-> " : "CHB: A-> ");
  // Busy is taken after the adapter's lock has been released, and handlers take the adapter's lock
  // while they hold Busy. Keep that order: taking Busy under the adapter's lock could deadlock.
  NdisAcquireSpinLock(&con->Busy);
  // The record can have been given up between Find and here; the message then passes as if none
  // had been found.
  if (!con->Handled) {
    pass = TRUE;
  } else if (command == capi::kConnectConf) {
    ConnectConf(a, con, m, o, &pass);
  } else if (command == capi::kDataB3Req || command == capi::kDataB3Resp) {
    // DataDown sends to the card itself instead of through the outbox, so Busy is released before
    // it runs.
    NdisReleaseSpinLock(&con->Busy);
    pass = DataDown(a, con, buffer);
    Unlock(a, con);
    return pass;
  } else if (command == capi::kDataB3Ind || command == capi::kDataB3Conf) {
    pass = DataUp(a, con, buffer, command);
  } else if (direction == kChbUp) {
    pass = FromCard(a, con, index, m, command, o);
  } else {
    pass = FromApp(a, con, buffer, command, o);
  }
  NdisReleaseSpinLock(&con->Busy);
  // Unlock has to stay behind the flush: it may free the record, which Flush can point to.
  FlushOutbox(a, o);
  Unlock(a, con);
  return pass;
}

}  // namespace zelvwan

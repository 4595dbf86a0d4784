// Four-channel bundling ("power speed"): one CAPI connection of an
// application made of two channels (each a connection of zelvwan, 64 or
// 128 kbit/s), possibly on two controllers. The hooks on the write and
// receive paths find the bundle of a message; Ch4HandleMsg sets up and
// clears the channels, pairs incoming channels by the in-band header,
// spreads the application's data over both channels and restores the
// order of received data.
//
// A record is worked on by one handler at a time: the handler marks it
// busy under the application's list lock, and a message that arrives for
// a busy record (the answers that are given at once while the handler
// sends) waits on the record's deferred list for that handler. No spin
// lock is held while messages go out.
#include "windows/zelvcapi/Ch4.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"

namespace zelvcapi {

namespace {

// Used as the B2 protocol of a channel whose controller has no Bundling flag. The same value in a
// function 176 indication makes Ch4HandleMsg clear B3Proto129.
constexpr USHORT kB2XvinSingle = 129;
// The B2 protocol of a channel on a controller with the Bundling flag, and the one with which
// incoming calls are accepted. It is also the limit in CONNECT_RESP: an application that answers
// with a B2 value up to 130 gets one channel, a higher one keeps both.
constexpr USHORT kB2Xvin2k = 130;
// In the application's CONNECT_REQ this B2 value or the next one selects bundling. Ch4WriteHook
// lets a request with a different B2 protocol pass as an ordinary call.
constexpr USHORT kB2Bundle3 = 131;
constexpr USHORT kB2Bundle4 = 132;
constexpr USHORT kB3Auto = 129;
constexpr USHORT kCipDigital = 2;
// Its upper four bits differ from the 0x1000 and 0x2000 of mapped handles, so AppDataB3Resp can
// tell the three kinds apart and sends nothing to the card for this one.
constexpr USHORT kUnmappedHandle = 0x3000;  // a block the driver answered itself
constexpr ULONG kBuild = 512;                   // room of a message the bundling builds

// Keeps the low 32 bits only, for log lines. The result must not be turned back into a pointer.
ULONG Ptr32(const void* p) { return static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(p)); }

// ---- structures of a message ----

// Walks the parameters of a message from an offset: skips counted structures.
struct Walker {
  const UCHAR* m;
  ULONG size;
  ULONG pos;
  // Stays false after the first step that fails, so a caller may chain several Struct calls and
  // test only the last. Ch4WriteHook skips four structures unchecked and relies on the result of
  // the fifth.
  bool ok = true;
  // The structure at the position: its contents and length.
  bool Struct(const UCHAR** data, ULONG* length) {
    if (!ok || pos >= size) return ok = false;
    ULONG len = m[pos];
    ULONG head = 1;
    // A first byte of 0xFF announces a 16-bit length in the next two bytes. The bytes FF 2C 01
    // give a length of 300 with a head of 3, and the position moves on by 303.
    if (len == 0xFF) {
      if (pos + 3 > size) return ok = false;
      len = Get16(m + pos + 1);
      head = 3;
    }
    // On failure neither the outputs nor the position change, so callers set their pointer to null
    // and their length to 0 beforehand and can go on with an empty structure.
    if (pos + head + len > size) return ok = false;
    if (data) *data = m + pos + head;
    if (length) *length = len;
    pos += head + len;
    return true;
  }
  bool Skip(ULONG n) {
    if (!ok || pos + n > size) return ok = false;
    pos += n;
    return true;
  }
};

// Digits of a number structure after its leading octets, as text.
void StructText(const UCHAR* data, ULONG length, ULONG skip, char* out, ULONG room) {
  // A structure no longer than its leading octets gives an empty text, and data is then not read,
  // so a null pointer with length 0 is allowed. With length 5 and skip 1, four characters are
  // taken. One place of room is kept for the terminator.
  ULONG n = length > skip ? length - skip : 0;
  n = std::min(n, room - 1);
  for (ULONG i = 0; i < n; ++i) {
    UCHAR c = data[skip + i];
    out[i] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  out[n] = 0;
}

// Cuts a longer text to the room and terminates it. The text goes through "%s" because it comes
// from messages and may itself contain percent signs.
void CopyText(char* out, const char* in, ULONG room = kCh4TextRoom) {
  std::snprintf(out, room, "%s", in);
}

// The number part (before "|") and the subaddress part (after it).
void SplitSubaddress(const char* text, char* number, char* sub) {
  // Only the first bar separates: "1234|56" gives number "1234" and subaddress "56", and a text
  // without a bar gives an empty subaddress. Both outputs must have kCh4TextRoom characters.
  const char* bar = std::strchr(text, '|');
  if (!bar) {
    CopyText(number, text);
    sub[0] = 0;
    return;
  }
  ULONG n = std::min<ULONG>(static_cast<ULONG>(bar - text), kCh4TextRoom - 1);
  std::memcpy(number, text, n);
  number[n] = 0;
  CopyText(sub, bar + 1);
}

// ---- the application's list ----

void ListLock(Ch4Appl& a, KIRQL* irql) { KeAcquireSpinLock(&a.Lock, irql); }
// The irql must be the one the matching ListLock stored. Between the two the code runs at
// DISPATCH_LEVEL, so it may neither wait nor touch pageable memory, and it must not call a
// function that takes the same list lock again.
void ListUnlock(Ch4Appl& a, KIRQL irql) { KeReleaseSpinLock(&a.Lock, irql); }

// Returns a linked record that is in use but not yet busy or referenced, or null without memory.
// It takes the list lock itself, so the caller must not hold it. The record is completely set up
// before it is inserted, because lookups can meet it from then on.
Ch4Bundle* Ch4InitStruct(Ch4Appl* appl) {
  auto* r = static_cast<Ch4Bundle*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(Ch4Bundle), PoolTag("Ch4b")));
  if (!r) {
    LogLine(DBG_ERROR, "Ch4InitStruct: ExAllocatePool failed !!!");
    return nullptr;
  }
  std::memset(r, 0, sizeof *r);
  KeInitializeSpinLock(&r->Lock);
  InitializeListHead(&r->Held);
  InitializeListHead(&r->AppQueue);
  InitializeListHead(&r->Deferred);
  r->InUse = 1;
  LogLine(DBG_INFO, "Ch4InitStruct: pCh4 $%08X pCh4Appl $%08X", Ptr32(r), Ptr32(appl));
  KIRQL irql;
  ListLock(*appl, &irql);
  InsertHeadList(&appl->Bundles, &r->Link);
  ListUnlock(*appl, irql);
  return r;
}

void FreeList(LIST_ENTRY* list) {
  while (!IsListEmpty(list)) FreeQueueBlock(CONTAINING_RECORD(RemoveHeadList(list), QueueBlock, Link));
}

// Unlinks (under the list lock, held by the caller) and frees the record.
void Ch4RemoveStruct(Ch4Appl* appl, Ch4Bundle* r) {
  LogLine(DBG_INFO, "Ch4RemoveStruct: pCh4 $%08X pCh4Appl $%08X", Ptr32(r), Ptr32(appl));
  // The record must have a RefCount of 0 here, which both callers check under the same lock.
  // Blocks still waiting in its three lists are freed with it and are neither delivered nor
  // answered.
  RemoveEntryList(&r->Link);
  FreeList(&r->Held);
  FreeList(&r->AppQueue);
  FreeList(&r->Deferred);
  ExFreePool(r);
}

// The controller's used channels given back for a channel.
void GiveBackChannel(Ch4Channel& ch) {
  // Reserved is the number of B channels counted for this channel. It is 0 for incoming channels,
  // which are not counted here, and it is cleared at the end so that a second call gives nothing
  // back twice.
  if (!ch.Reserved) return;
  // The low seven bits hold the controller at each stage, whether Ncci is the bare controller
  // number set by Reserve, the PLCI or the full NCCI. The channel must therefore not be blanked
  // before this call.
  ULONG c = ch.Ncci & 0x7F;
  if (c < 1 || c > kMaxControllers) {
    ch.Reserved = 0;
    return;
  }
  ControllerStatus& cs = Ext()->Controllers[c - 1];
  // The counters are shared by the applications and not covered by a list lock, hence the
  // interlocked steps. A count that would drop below zero is put back: 0 becomes -1 and then 0
  // again.
  for (UCHAR i = 0; i < ch.Reserved; ++i)
    if (InterlockedDecrement(&cs.Used) < 0) InterlockedIncrement(&cs.Used);
  ch.Reserved = 0;
}

// ---- lookups (under the list lock) ----

Ch4Bundle* FirstBundle(Ch4Appl& a, bool (*match)(const Ch4Bundle*, ULONG, ULONG), ULONG v1, ULONG v2) {
  // Records with InUse cleared stay linked until their last handler lets go of them. They are
  // passed over here, so no new message reaches a record that is about to be freed.
  for (PLIST_ENTRY e = a.Bundles.Flink; e != &a.Bundles; e = e->Flink) {
    auto* r = CONTAINING_RECORD(e, Ch4Bundle, Link);
    if (r->InUse && match(r, v1, v2)) return r;
  }
  return nullptr;
}

// Compares by PlciKey, so that PLCI-level and NCCI-level messages of the application find the same
// record. A VirtualNcci of 0 means that no virtual connection has been assigned yet.
bool ByVirtualPlci(const Ch4Bundle* r, ULONG plci, ULONG) {
  return r->VirtualNcci && PlciKey(r->VirtualNcci) == PlciKey(plci);
}
bool ByChannel(const Ch4Bundle* r, ULONG plci, ULONG) {
  for (const Ch4Channel& ch : r->Physical)
    if (ch.Ncci && PlciKey(ch.Ncci) == PlciKey(plci)) return true;
  return false;
}
// Matches a CONNECT_CONF before the PLCI is known. Both the number and the controller must fit,
// and the request must still be pending, because the numbers are used again after a while.
bool ByConnectReq(const Ch4Bundle* r, ULONG number, ULONG controller) {
  LogLine(DBG_INFO, "Ch4GetFromConReqMsgNo: comparing with MsgNo %d, %d", r->Physical[0].ConnectReqNumber,
          r->Physical[1].ConnectReqNumber);
  for (const Ch4Channel& ch : r->Physical)
    if (ch.ConnectReqPending && ch.ConnectReqNumber == number && (ch.Ncci & 0x7F) == controller) return true;
  return false;
}

// A virtual PLCI of the controller no record of the application carries
// and no connection of the driver holds; 0 when none.
ULONG TakeVirtualPlci(Ch4Appl& a, ULONG controller) {
  // Tries the 32 values 0x60 to 0x7F for the PLCI byte, so controller 2 gives 0x6002 first, then
  // 0x6102. The caller holds the list lock, since the list of records is searched for each
  // candidate.
  for (ULONG b = 0x60; b <= 0x7F; ++b) {
    ULONG plci = controller | (b << 8);
    bool used = FirstBundle(a, ByVirtualPlci, plci, 0) != nullptr || FindPlci(plci) != nullptr;
    if (!used) return plci;
  }
  return 0;
}

// ---- building messages ----

struct Out {
  // Joins a slot and a record with a buffer for one message at a time. Each message must be sent
  // before the next is begun, because they are all built in the same m.
  Out(AppSlot* s, Ch4Bundle* b) : slot(s), r(b) {}
  AppSlot* slot;
  Ch4Bundle* r;
  UCHAR m[kBuild];
  capi::MessageWriter w{m, sizeof m};
};

// Takes the next number of the virtual connection. A confirmation has to carry the number of the
// request instead, so its callers overwrite the two bytes at offset 6 before they send.
capi::MessageWriter& ToApp(Out& o, USHORT command) {
  return o.w.Begin(o.slot->ApplID, command, o.r->AppMessageCounter++);
}
// number < 0: the channel's next own number.
capi::MessageWriter& ToCard(Out& o, int k, USHORT command, int number = -1) {
  Ch4Channel& ch = o.r->Physical[k];
  // Responses pass the number of the indication they answer, and CONNECT_REQ and the header pass a
  // number noted earlier for recognising the confirmation. Only other requests draw from the
  // channel's counter.
  return o.w.Begin(o.slot->ApplID, command, number >= 0 ? static_cast<USHORT>(number) : ch.MessageCounter++);
}
// A message for which Finish gives length 0 is dropped silently, here and in SendCard.
void SendApp(Out& o) {
  ULONG n = static_cast<ULONG>(o.w.Finish());
  if (n) DeliverToApplication(o.slot, o.m, n);
}
void SendCard(Out& o) {
  ULONG n = static_cast<ULONG>(o.w.Finish());
  if (n) WriteMessageToNDIS(o.m, o.slot, kWriteCapiMessage, n);
}

void AppSimple(Out& o, USHORT command, ULONG address) {
  ToApp(o, command).U32(address);
  SendApp(o);
}
void AppInfo(Out& o, USHORT command, ULONG address, USHORT info) {
  ToApp(o, command).U32(address).U16(info);
  SendApp(o);
}
void CardSimple(Out& o, int k, USHORT command, int number = -1) {
  ToCard(o, k, command, number).U32(o.r->Physical[k].Ncci);
  // These three requests carry one more structure after the address, additional information or the
  // NCPI, which is sent empty. The responses built through this function end with the address.
  if (command == capi::kDisconnectReq) o.w.EmptyStruct();
  if (command == capi::kConnectB3Req || command == capi::kDisconnectB3Req) o.w.EmptyStruct();
  SendCard(o);
}

// Tells the application the speed of the whole connection. A single channel gives 3 for 64 kbit/s
// or 21 for 128. Two channels give 21 for 64+64, 131 for 128+64 and 132 for 128+128, so two slow
// channels look like one 128 kbit/s connection.
void SpeedIndication(Out& o) {
  Ch4Bundle* r = o.r;
  UCHAR function;
  if (r->Single) {
    function = r->Physical[0].Only64k ? 3 : 21;
  } else {
    bool a = r->Physical[0].Only64k, b = r->Physical[1].Only64k;
    function = a && b ? 21 : (a || b) ? 131 : 132;
  }
  // The length 5 covers the function byte and the four bytes of the PLCI. This puts the function
  // at offset 17 and the PLCI at offset 18, the same places from which Ch4HandleMsg reads the
  // controller's indications.
  ToApp(o, capi::kManufacturerInd).U32(r->VirtualNcci & 0x7F).U32(zelv::kCapiManufacturerId).U8(5).U8(function);
  o.w.U32(r->VirtualNcci & 0xFFFF);
  SendApp(o);
}

// Ncpi holds a length byte followed by the contents, as saved from the channel's CONNECT_B3_IND.
// With length 0 an empty structure is sent.
void ConnectB3ActiveInd(Out& o) {
  ToApp(o, capi::kConnectB3ActiveInd).U32(o.r->VirtualNcci);
  o.w.Struct(o.r->Ncpi + 1, o.r->Ncpi[0]);
  SendApp(o);
}

void ConnectInd(Out& o, AppSlot* slot) {
  Ch4Bundle* r = o.r;
  char n0[kCh4TextRoom], s0[kCh4TextRoom], c0[kCh4TextRoom], cs0[kCh4TextRoom];
  SplitSubaddress(r->Physical[0].Called, n0, s0);
  SplitSubaddress(r->Physical[0].Calling, c0, cs0);
  // Only the PLCI part of the virtual address is given, since no B3 connection exists for the
  // application at this point.
  ToApp(o, capi::kConnectInd).U32(r->VirtualNcci & 0xFFFF).U16(kCipDigital);
  if (slot->Ch4.CombinedMode && !r->Single && r->Physical[1].Ncci) {
    // Both channels' numbers, the subaddress separators shown as "-".
    char joined[2 * kCh4TextRoom + 2];
    // Called texts "12|3" and "45" become "12-3&45". Ch4SplitCalledNumber reads the same notation
    // in a CONNECT_REQ. The subaddress structures stay empty in this mode, as their digits are
    // already in the joined text.
    std::snprintf(joined, sizeof joined, "%s&%s", r->Physical[0].Called, r->Physical[1].Called);
    for (char* p = joined; *p; ++p)
      if (*p == '|') *p = '-';
    o.w.CalledNumber(0x80, joined);
    o.w.CallingNumber(0x00, 0x80, r->Physical[0].Calling).EmptyStruct().EmptyStruct();
  } else {
    o.w.CalledNumber(0x80, n0).CallingNumber(0x00, 0x80, c0);
    if (s0[0]) o.w.Subaddress(0x80, 0x50, s0); else o.w.EmptyStruct();
    if (cs0[0]) o.w.Subaddress(0x80, 0x50, cs0); else o.w.EmptyStruct();
  }
  o.w.EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();  // BC, LLC, HLC, Additional Info
  SendApp(o);
}

// ---- channels ----

void ExchangeHalves(Ch4Bundle* r) {
  // Swaps the complete channels, so an index or reference taken before the call means the other
  // channel afterwards. A single bundle lives in half 0, and callers use this to move the
  // surviving channel there.
  Ch4Channel t = r->Physical[0];
  r->Physical[0] = r->Physical[1];
  r->Physical[1] = t;
}

// Clears a channel: DISCONNECT_B3_REQ when it holds an NCCI, else DISCONNECT_REQ.
void ClearChannel(Out& o, int k) {
  Ch4Channel& ch = o.r->Physical[k];
  if (!ch.Ncci) return;
  // Clearing a channel with a B3 connection takes two steps. This mark makes
  // ChannelDisconnectB3Ind follow up with DISCONNECT_REQ when the B3 connection has gone.
  ch.Disconnecting = 1;
  // The upper 16 bits are the NCCI number. An address of 0x00010101 is cleared with
  // DISCONNECT_B3_REQ, 0x0101 with DISCONNECT_REQ.
  CardSimple(o, k, (ch.Ncci & 0xFFFF0000u) ? capi::kDisconnectB3Req : capi::kDisconnectReq);
}

// Gives the half whose address has the same PlciKey, or -1. Stored addresses are resolved through
// this when they are used, so they stay right after ExchangeHalves.
int ChannelOf(const Ch4Bundle* r, ULONG address) {
  if (r->Physical[1].Ncci && PlciKey(r->Physical[1].Ncci) == PlciKey(address)) return 1;
  if (r->Physical[0].Ncci && PlciKey(r->Physical[0].Ncci) == PlciKey(address)) return 0;
  return -1;
}

// A channel whose CONNECT_REQ is still unanswered counts as present, so the bundle is not reported
// as ended while one call may yet come up.
bool ChannelPresent(const Ch4Channel& ch) { return ch.Ncci || ch.ConnectReqPending; }

// Counts in ticks of kCh4TickMs and replaces a count that was running. The one periodic timer
// serves the records of all applications. If it is armed already, the first tick can come early,
// so the wait may be up to one tick shorter than asked.
void StartTimer(Ch4Bundle* r, UCHAR kind, UCHAR ticks) {
  r->TimerKind = kind;
  r->TimerCount = ticks;
  CapiGlobals& g = Globals();
  if (!g.Ch4TimerArmed) {
    g.Ch4TimerArmed = TRUE;
    LARGE_INTEGER due;
    // A negative due time is relative and counted in units of 100 ns, hence 10000 per millisecond.
    due.QuadPart = -static_cast<LONGLONG>(kCh4TickMs) * 10000;
    KeSetTimerEx(&g.Ch4Timer, due, kCh4TickMs, &g.Ch4TimerDpc);
  }
}
// Only the record's count stops. The shared timer goes on until Ch4TimerTick finds no record
// waiting.
void StopTimer(Ch4Bundle* r) {
  r->TimerKind = 0;
  r->TimerCount = 0;
}

// ---- the application's window ----

QueueBlock* CopyBlock(const UCHAR* m, ULONG size) {
  QueueBlock* q = AllocateQueueBlock();
  if (!q) return nullptr;
  q->Length = std::min(size, kMaxMessageData);
  std::memcpy(q->Message, m, q->Length);
  // Offset means something different in each list. On Held it is the address of the channel the
  // block came on, on Deferred it tells whether the message came from the application, and on
  // AppQueue it is unused.
  q->Offset = 0;
  return q;
}

// Delivers waiting blocks while the window allows.
void PumpAppQueue(Out& o) {
  Ch4Bundle* r = o.r;
  // Outstanding counts the blocks delivered but not yet answered by the application. Each
  // DATA_B3_RESP lowers it in AppDataB3Resp, which then calls this function again.
  while (!IsListEmpty(&r->AppQueue) && r->Outstanding < kCh4Window) {
    auto* q = CONTAINING_RECORD(RemoveHeadList(&r->AppQueue), QueueBlock, Link);
    --r->AppQueueCount;
    ++r->Outstanding;
    DeliverToApplication(o.slot, q->Message, q->Length);
    FreeQueueBlock(q);
  }
}

// Queues a DATA_B3_IND for the application (copied); false without memory.
bool QueueForApp(Ch4Bundle* r, const UCHAR* m, ULONG size) {
  // A full queue is treated like missing memory, and the same log line is written for both. The
  // block is copied because m belongs to the caller and is changed back after the call.
  QueueBlock* q = r->AppQueueCount < kCh4MaxAppQueue ? CopyBlock(m, size) : nullptr;
  if (!q) {
    LogLine(DBG_ERROR, "Ch4EnqueueDataB3Ind2App: Cannot allocate memory or no message specified!!!");
    return false;
  }
  InsertTailList(&r->AppQueue, &q->Link);
  ++r->AppQueueCount;
  return true;
}

void ToWindow(Out& o, UCHAR* m, ULONG size) {
  // Waiting blocks go first, and the new one is delivered directly only when none is left.
  // Otherwise it would overtake older data.
  PumpAppQueue(o);
  Ch4Bundle* r = o.r;
  if (IsListEmpty(&r->AppQueue) && r->Outstanding < kCh4Window) {
    ++r->Outstanding;
    DeliverToApplication(o.slot, m, size);
  } else if (!QueueForApp(r, m, size)) {
    // Lost: the channel is answered so that it goes on.
  }
}

// Every block still held goes to the application in the order it came.
void FlushHeld(Out& o) {
  Ch4Bundle* r = o.r;
  while (!IsListEmpty(&r->Held)) {
    auto* q = CONTAINING_RECORD(RemoveHeadList(&r->Held), QueueBlock, Link);
    --r->HeldCount;
    ToWindow(o, q->Message, q->Length);
    FreeQueueBlock(q);
  }
}

// ---- the in-band header ----

void SendHeaders(Out& o) {
  Ch4Bundle* r = o.r;
  UCHAR header[kCh4HeaderSize];
  // The confirmations of the headers must not reach the application, which never sent these
  // blocks. The flag together with the number and handle below lets Ch4HandleMsg recognise and
  // swallow them.
  for (int k = 0; k < 2; ++k) r->Physical[k].HeaderConfPending = r->Physical[k].Ncci ? 1 : 0;
  for (int k = 0; k < 2; ++k) {
    Ch4Channel& ch = r->Physical[k];
    if (!ch.Ncci) continue;
    Ch4BuildHeader(header, r->OwnId, k ? kCh4Marker1 : kCh4Marker0);
    ch.HeaderNumber = ch.MessageCounter++;
    ToCard(o, k, capi::kDataB3Req, ch.HeaderNumber)
        .U32(ch.Ncci)
        .U32(0)
        .U16(kCh4HeaderSize)
        .U16(k ? kCh4HeaderHandle1 : kCh4HeaderHandle0)
        .U16(0);
    ULONG n = static_cast<ULONG>(o.w.Finish());
    if (!n) continue;
    // The data stands directly behind the message and the data pointer field is 0. The length
    // passed on therefore covers both, while n is the length of the message alone.
    std::memcpy(o.m + n, header, kCh4HeaderSize);
    WriteMessageToNDIS(o.m, o.slot, kWriteCapiMessage, n + kCh4HeaderSize);
  }
}

// Changes every 10 ms and wraps after 65536 steps, about eleven minutes. An uptime of 12345 ms
// gives 1235. The value is sent in the headers as the id by which the two channels are paired.
USHORT TickId() { return static_cast<USHORT>(emu::nt::UpTimeMilliseconds() / 10 + 1); }

void EnterDataPhase(Out& o) {
  // The application must hear that the B3 connection is active before it gets data. Blocks that
  // arrived earlier are therefore released only after the indication.
  o.r->State = CH4_DATA;
  ConnectB3ActiveInd(o);
  PumpAppQueue(o);
}

// The virtual connection of an incoming record goes to the application.
void IndicateIncoming(Out& o, ULONG controller) {
  Ch4Bundle* r = o.r;
  Ch4Appl& a = o.slot->Ch4;
  KIRQL irql;
  ListLock(a, &irql);
  ULONG plci = controller ? TakeVirtualPlci(a, controller) : 0;
  ListUnlock(a, irql);
  // The virtual NCCI is the PLCI with NCCI number 1, so 0x6001 becomes 0x16001. Without a free
  // virtual PLCI the record uses the address of its first channel.
  r->VirtualNcci = plci ? (plci | 0x10000) : r->Physical[0].Ncci;
  r->State = CH4_INDICATED;
  // From now on the application knows the connection, so its end must be reported with a
  // DISCONNECT_IND. A record with Told at 0 disappears silently in ChannelDisconnectInd.
  r->Told = 1;
  ConnectInd(o, o.slot);
}

// Gives 0 when the application has configured no entry. The callers then take the controller of
// the first channel.
ULONG FirstEntryController(const AppSlot* slot) {
  return slot->Ch4.Entries[0][0];
}

// ---- outgoing set-up ----

bool GetFreeControllerPass(int pass, ULONG c) {
  CapiDeviceExtension* x = Ext();
  const ControllerStatus& cs = x->Controllers[c - 1];
  LONG all = cs.All, used = cs.Used;
  // Pass 0 wants a bundling controller with two free B channels, pass 1 a bundling controller
  // whose counts differ, and the last pass any controller with one free. With All 2 and Used 1, a
  // bundling controller fails pass 0 and is taken in pass 1.
  switch (pass) {
    case 0:
      LogLine(DBG_INFO, "Ch4GetFreeController: Test (2b) Controller %lu (pChUsage $%08X all: %ld, used: %ld)",
              static_cast<unsigned long>(c), Ptr32(&cs), static_cast<long>(all), static_cast<long>(used));
      if (cs.Bundling && all - used >= 2) {
        LogLine(DBG_INFO, "Ch4GetFreeController: enough bchannels available on controller (2b) %lu",
                static_cast<unsigned long>(c));
        return true;
      }
      return false;
    case 1:
      LogLine(DBG_INFO, "Ch4GetFreeController: Test (1b(128k))Controller %lu (all: %ld, used: %ld)",
              static_cast<unsigned long>(c), static_cast<long>(all), static_cast<long>(used));
      if (cs.Bundling && all != used) {
        LogLine(DBG_INFO, "Ch4GetFreeController: enough bchannels available on controller (1b(128k)) %lu",
                static_cast<unsigned long>(c));
        return true;
      }
      return false;
    default:
      LogLine(DBG_INFO, "Ch4GetFreeController: Test (1b) Controller %lu (all: %ld, used: %ld)",
              static_cast<unsigned long>(c), static_cast<long>(all), static_cast<long>(used));
      if (all > used) {
        LogLine(DBG_INFO, "Ch4GetFreeController: enough bchannels available on controller (1b) %lu",
                static_cast<unsigned long>(c));
        return true;
      }
      return false;
  }
}

}  // namespace

// Gives a controller number from 1 up, or 0 when there is none. Each pass goes round all
// controllers before the next begins, so a better one elsewhere is preferred to a poorer one at
// the start. With three controllers and start 2 the order is 2, 3, 1. A start out of range becomes
// 1.
ULONG Ch4GetFreeController(ULONG start) {
  ULONG count = std::min<ULONG>(Globals().TotalControllers, kMaxControllers);
  if (!count) return 0;
  if (start < 1 || start > count) start = 1;
  for (int pass = 0; pass < 3; ++pass)
    for (ULONG i = 0; i < count; ++i) {
      ULONG c = (start - 1 + i) % count + 1;
      if (BindingOf(c) && GetFreeControllerPass(pass, c)) return c;
    }
  LogLine(DBG_INFO, "Ch4GetFreeController: no free bchannels found");
  return 0;
}

namespace {

// A channel counts two B channels where it may become a 128 kbit/s
// connection, one where it cannot.
void Reserve(Ch4Channel& ch, ULONG controller) {
  ch.Ncci = controller;  // the controller until the CONNECT_CONF gives the PLCI
  ControllerStatus& cs = Ext()->Controllers[controller - 1];
  // The count is remembered in the channel so that GiveBackChannel returns exactly what was taken
  // here.
  ch.Reserved = cs.Bundling ? 2 : 1;
  for (UCHAR i = 0; i < ch.Reserved; ++i) InterlockedIncrement(&cs.Used);
}

// The caller id of entry k when its controller is the channel's.
const char* CallerIdFor(const AppSlot* slot, int k, ULONG controller) {
  const UCHAR* e = slot->Ch4.Entries[k];
  // Entry k is meant for channel k, but the channel may have ended up on another controller. An
  // empty caller id is then used rather than one that belongs to a different line.
  if (e[0] != controller) return "";
  return reinterpret_cast<const char*>(e + kCh4EntryCallerOffset + 1);
}

void ChannelConnectReq(Out& o, int k) {
  Ch4Channel& ch = o.r->Physical[k];
  ULONG controller = ch.Ncci & 0x7F;
  char number[kCh4TextRoom], sub[kCh4TextRoom], calling[kCh4TextRoom], callingSub[kCh4TextRoom];
  SplitSubaddress(ch.Called, number, sub);
  SplitSubaddress(ch.Calling, calling, callingSub);
  USHORT b2 = Ext()->Controllers[controller - 1].Bundling ? kB2Xvin2k : kB2XvinSingle;
  ToCard(o, k, capi::kConnectReq, ch.ConnectReqNumber).U32(controller).U16(kCipDigital);
  o.w.CalledNumber(0x80, number).CallingNumber(0x00, 0x80, calling);
  if (sub[0]) o.w.Subaddress(0x80, 0x50, sub); else o.w.EmptyStruct();
  if (callingSub[0]) o.w.Subaddress(0x80, 0x50, callingSub); else o.w.EmptyStruct();
  o.w.BProtocol(0, b2, 0);
  o.w.EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();  // BC, LLC, HLC, Additional Info
  // Must be set before the request goes out. The CONNECT_CONF can arrive while SendCard is still
  // running, and ByConnectReq looks only at channels with a pending request.
  ch.ConnectReqPending = 1;
  // 64 kbit/s is assumed until a manufacturer indication with function 21 reports 128 for this
  // channel. The value decides the order in which data is spread.
  ch.Only64k = 1;
  SendCard(o);
}

// The CONNECT_REQ of the application: both channels are dialled.
void OutgoingConnectReq(Out& o, const UCHAR* m, ULONG size) {
  Ch4Bundle* r = o.r;
  AppSlot* slot = o.slot;
  Ch4Appl& a = slot->Ch4;
  ULONG requested = MsgAddress(m) & 0x7F;
  USHORT appNumber = Get16(m + 6);
  KIRQL irql;
  ListLock(a, &irql);
  ULONG plci = TakeVirtualPlci(a, requested);
  // Stored before the lock is released, so that the next search for a virtual PLCI already sees
  // this one as used.
  if (plci) r->VirtualNcci = plci | 0x10000;
  ListUnlock(a, irql);
  if (!plci) {
    // No virtual PLCI is free: the request is refused, and with InUse cleared RunRecord frees the
    // record when this handler ends.
    r->InUse = 0;
    ToApp(o, capi::kConnectConf).U32(MsgAddress(m)).U16(capi::kInfoNoPlci);
    capi::PutU16(o.m + 6, appNumber);
    SendApp(o);
    return;
  }
  r->Outgoing = 1;
  // Each bundle takes two consecutive numbers, one per channel. The counter starts again when it
  // passes the first number plus 999, which gives 500 pairs before a number is repeated.
  USHORT g = static_cast<USHORT>(a.MessageCounter);
  a.MessageCounter += 2;
  if (a.MessageCounter > kCh4FirstMessageNumber + 999) a.MessageCounter = kCh4FirstMessageNumber;
  r->Physical[0].ConnectReqNumber = g;
  r->Physical[1].ConnectReqNumber = static_cast<USHORT>(g + 1);
  r->OwnId = TickId();

  // The called number.
  Walker wk{m, size, 14};
  const UCHAR* called = nullptr;
  ULONG calledLen = 0;
  // The called number follows the two CIP bytes, at offset 14. If the structure is damaged, the
  // length stays 0 and the text becomes empty, which is handled as a single call.
  wk.Struct(&called, &calledLen);
  char digits[kCh4TextRoom];
  StructText(called, calledLen, 1, digits, sizeof digits);
  char n1[kCh4TextRoom], n2[kCh4TextRoom];
  if (!Ch4SplitCalledNumber(digits, n1, n2)) {
    LogLine(DBG_INFO, "Ch4HandleMsg: CONNECT_REQ has only one CalledPartyNr!");
    r->Single = 1;
  }
  LogLine(DBG_INFO, "CalledParty 1:>%s< 2:>%s<", n1, r->Single ? "" : n2);
  CopyText(r->Physical[0].Called, n1);
  CopyText(r->Physical[1].Called, r->Single ? "" : n2);

  ULONG c0 = Ch4GetFreeController(requested);
  // With no free B channel counted, the call is still tried on the requested controller, which
  // Ch4WriteHook has checked to exist.
  if (!c0) c0 = requested;
  Reserve(r->Physical[0], c0);
  if (!r->Single) {
    // This search must come after the first Reserve, because the first channel's B channels are
    // then already counted as used. If nothing is free for a second channel, the call goes on with
    // one.
    ULONG c1 = Ch4GetFreeController(requested);
    if (!c1) r->Single = 1;
    else Reserve(r->Physical[1], c1);
  }
  CopyText(r->Physical[0].Calling, CallerIdFor(slot, 0, c0));
  if (!r->Single) CopyText(r->Physical[1].Calling, CallerIdFor(slot, 1, r->Physical[1].Ncci & 0x7F));
  LogLine(DBG_INFO, "CallingParty 1:>%s< 2:>%s<", r->Physical[0].Calling, r->Physical[1].Calling);

  r->State = CH4_CONNECTING;
  r->Told = 1;
  // The application gets its confirmation, with the virtual PLCI, before the channels are dialled.
  // Indications caused by the dialling can then refer to an address it knows.
  ToApp(o, capi::kConnectConf).U32(r->VirtualNcci & 0xFFFF).U16(0);
  capi::PutU16(o.m + 6, appNumber);
  SendApp(o);
  ChannelConnectReq(o, 0);
  if (!r->Single) ChannelConnectReq(o, 1);
}

// ---- the first data on a channel ----

// Another incoming record of the application waiting for its second
// channel with this id and the same calling number (list lock held).
Ch4Bundle* Ch4Find1stChannel(Ch4Appl& a, const Ch4Bundle* self, USHORT id) {
  for (PLIST_ENTRY e = a.Bundles.Flink; e != &a.Bundles; e = e->Flink) {
    auto* r = CONTAINING_RECORD(e, Ch4Bundle, Link);
    LogLine(DBG_INFO, "Ch4Find1stChannel: pCh4 $%08X connectionNr $%04X", Ptr32(r), r->PeerId);
    // A candidate must still be idle, which means that the application has not been told of it and
    // that neither the timeout nor another pairing has decided its fate.
    if (r == self || !r->InUse || r->Single || r->Outgoing || r->PeerId != id || r->State != CH4_IDLE) continue;
    // Only a call from the same number joins: an id alone is guessable.
    const Ch4Channel& mine = self->Physical[0];
    // A first channel that carried the second marker was moved to half 1, so the occupied half has
    // to be looked up. An empty calling number does not pair.
    const Ch4Channel& first = r->Physical[0].Ncci ? r->Physical[0] : r->Physical[1];
    if (!mine.Calling[0] || std::strcmp(mine.Calling, first.Calling) != 0) continue;
    return r;
  }
  return nullptr;
}

// Frees the block on the card's side. The message number and the data handle are read from m, so
// this must be called while the handle at offset 18 is still the card's own.
void AnswerData(Out& o, int k, const UCHAR* m) {
  ToCard(o, k, capi::kDataB3Resp, Get16(m + 6)).U32(o.r->Physical[k].Ncci).U16(Get16(m + 18));
  SendCard(o);
}

// Deliver (or queue, before the data phase) a block of a single bundle.
void SingleData(Out& o, UCHAR* m, ULONG size, int k) {
  Ch4Bundle* r = o.r;
  ULONG ncci = MsgAddress(m);
  // The block is given the virtual address for the application and gets its own back at the end,
  // since the buffer is the caller's. The data handle is not translated here, and AppDataB3Resp
  // returns it unchanged on half 0.
  Put32(m + 8, r->VirtualNcci);
  switch (r->State) {
    case CH4_INDICATED:
    case CH4_CONNECTED:
    case CH4_WAIT_B3:
    case CH4_B3_CONNECTING:
      if (!QueueForApp(r, m, size)) AnswerData(o, k, m);
      break;
    case CH4_DATA:
      ToWindow(o, m, size);
      break;
    default:
      // In the remaining states the block is dropped, but it is answered on its channel so that
      // the card's window does not fill up.
      Put32(m + 8, ncci);
      AnswerData(o, k, m);
      break;
  }
  Put32(m + 8, ncci);
}

void ReplayHeld(Out& o);

// Returns true when the record was merged into another one (the caller
// must not touch it further except to drop it).
bool HandleFirstDataB3Ind(Out& o, UCHAR* m, ULONG size, int k, Ch4Bundle** merged) {
  Ch4Bundle* r = o.r;
  AppSlot* slot = o.slot;
  // The length field is limited to the bytes really present behind the message, so Ch4ParseHeader
  // does not read past the end of a short message.
  ULONG dataLength = std::min<ULONG>(Get16(m + 16), size > kDataB3Length ? size - kDataB3Length : 0);
  USHORT id = 0, marker = 0;
  if (Ch4ParseHeader(m + kDataB3Length, dataLength, &id, &marker)) {
    LogLine(DBG_INFO, "PS header (connection id $%04X) received.", id);
    AnswerData(o, k, m);
    // The first header decides the id. A channel counts as part of the bundle only if its header
    // has the same one.
    if (r->PeerId == 0 || r->PeerId == id) r->Physical[k].Ch4 = 1;
    if (r->Outgoing) {
      bool both = r->Physical[0].Ch4 && r->Physical[1].Ch4;
      if (both) {
        StopTimer(r);
        r->PowerSpeed = 1;
        // With equal speeds the order follows the peer's markers, so a first marker on our second
        // channel means that the turns are reversed. With unequal speeds the pattern already
        // follows from which channel is faster, and Crossed stays as it is.
        if (r->Physical[0].Only64k == r->Physical[1].Only64k &&
            ((k == 0 && marker == kCh4Marker1) || (k == 1 && marker == kCh4Marker0))) {
          LogLine(DBG_INFO, "Ch4HandleFirstDataB3Ind: Different receive and send channels!");
          r->Crossed = 1;
        }
        SpeedIndication(o);
        EnterDataPhase(o);
        // Blocks that came on the first channel before the second header arrived could not be
        // ordered until now. They go through the normal path after the connection has become
        // active for the application.
        ReplayHeld(o);
      } else if (r->Physical[k].Ch4) {
        r->PeerId = id;
      } else {
        // A header with a foreign id: the bundle goes on with the channel
        // that carried the right one, the other is cleared.
        LogLine(DBG_ERROR, "Ch4HandleFirstDataB3Ind: Different ConnectionNrs in ActiveCall!!!");
        StopTimer(r);
        // The single connection must be in half 0, so the channel with the right id is moved there
        // and half 1 is cleared.
        if (k == 0) ExchangeHalves(r);
        r->Single = 1;
        r->PowerSpeed = 0;
        ClearChannel(o, 1);
        SpeedIndication(o);
        if (r->State == CH4_B3_CONNECTING) EnterDataPhase(o);
        ReplayHeld(o);
      }
      return false;
    }
    // Incoming: pairing with the record of the first channel.
    LogLine(DBG_INFO, "Ch4HandleFirstDataB3Ind: call Ch4Find1stChannel");
    Ch4Appl& a = slot->Ch4;
    KIRQL irql;
    ListLock(a, &irql);
    Ch4Bundle* first = Ch4Find1stChannel(a, r, id);
    bool joinable = false;
    // A record that another handler is working on is not touched. The channel is then turned away
    // like one whose half is taken.
    if (first && !first->Busy) {
      int half = marker == kCh4Marker1 ? 1 : 0;
      joinable = (marker == kCh4Marker0 || marker == kCh4Marker1) && !first->Physical[half].Ncci;
      if (joinable) {
        // Claimed under the same lock as the lookup, so it cannot be freed or taken by another
        // handler in between. The claim is handed back through merged, and RunRecord releases it.
        first->Busy = 1;
        ++first->RefCount;
      }
    }
    ListUnlock(a, irql);
    LogLine(DBG_INFO, "Ch4HandleFirstDataB3Ind: Ch4Find1stChannel returned $%08X", Ptr32(first));
    if (first && !joinable) {
      // The half is taken already (a channel that joins twice) or the
      // marker is not one of the two: this channel is turned away.
      LogLine(DBG_ERROR, "Ch4HandleFirstDataB3Ind: channel rejected (half in use or bad marker $%04X)", marker);
      r->Single = 1;
      ClearChannel(o, 0);
      return false;
    }
    if (first) {
      StopTimer(r);
      StopTimer(first);
      int half = marker == kCh4Marker1 ? 1 : 0;
      // The channel moves as a whole, with its address and speed. The old record is then blanked,
      // so that lookups find the address only in the joined one, and its cleared InUse lets
      // RunRecord remove it.
      first->Physical[half] = r->Physical[0];
      first->Physical[half].Ch4 = 1;
      r->Physical[0] = Ch4Channel{};
      r->InUse = 0;
      first->OwnId = TickId();
      *merged = first;
      Out o2{slot, first};
      ULONG controller = FirstEntryController(slot);
      // In combined mode, or without a configured entry, the virtual connection appears on the
      // controller of the first channel. Otherwise it appears on that of the first entry.
      if (slot->Ch4.CombinedMode || !controller) controller = first->Physical[0].Ncci & 0x7F;
      ListLock(a, &irql);
      ULONG plci = TakeVirtualPlci(a, controller);
      ListUnlock(a, irql);
      if (plci) {
        first->VirtualNcci = plci | 0x10000;
        first->State = CH4_INDICATED;
        first->Told = 1;
        ConnectInd(o2, slot);
      } else {
        // Without a virtual PLCI both channels are cleared. Told is still 0, so the application
        // hears nothing of the attempt.
        ClearChannel(o2, 0);
        ClearChannel(o2, 1);
      }
      return true;
    }
    r->PeerId = id;
    r->Physical[0].Ch4 = 1;
    // The half is chosen by the marker and not by the time of arrival. If the second channel comes
    // first, it moves to half 1 and leaves half 0 free for its partner.
    if (marker == kCh4Marker1) ExchangeHalves(r);
    return false;
  }
  // Not a header: the peer does not bundle.
  StopTimer(r);
  r->Single = 1;
  if (r->Outgoing) {
    USHORT handle = Get16(m + 18);
    if (r->Physical[0].Ncci && r->Physical[1].Ncci) {
      // The channel that carried the data goes; its block is answered on
      // it now. The bundle goes on with the other one.
      AnswerData(o, k, m);
      // The block has been answered just now. With this handle the application's own DATA_B3_RESP
      // only opens the window again and is not sent to the card a second time.
      Put16(m + 18, kUnmappedHandle);
      if (k == 0) ExchangeHalves(r);
      ClearChannel(o, 1);
    }
    SpeedIndication(o);
    r->State = CH4_DATA;
    ConnectB3ActiveInd(o);
    ULONG ncci = MsgAddress(m);
    Put32(m + 8, r->VirtualNcci);
    ToWindow(o, m, size);
    Put32(m + 8, ncci);
    Put16(m + 18, handle);
    return false;
  }
  ULONG controller = FirstEntryController(slot);
  if (slot->Ch4.CombinedMode || !controller) controller = r->Physical[0].Ncci & 0x7F;
  IndicateIncoming(o, controller);
  ULONG ncci = MsgAddress(m);
  Put32(m + 8, r->VirtualNcci);
  // The application has only just received the CONNECT_IND, so the block waits in its queue until
  // EnterDataPhase.
  if (!QueueForApp(r, m, size)) AnswerData(o, k, m);
  Put32(m + 8, ncci);
  return false;
}

// ---- receiving data ----

int ExpectedChannel(const Ch4Bundle* r) {
  // A letter A means half 0 and B half 1, and Crossed reverses them. The pattern "ABA" gives the
  // halves 0, 1, 0, while "AB" with Crossed gives 1, 0.
  const char* pattern = Ch4Pattern(r->Physical[0].Only64k, r->Physical[1].Only64k);
  char letter = pattern[r->ReceivePosition % std::strlen(pattern)];
  bool b = letter == 'B';
  return (b != static_cast<bool>(r->Crossed)) ? 1 : 0;
}
// To be called once for each block or skipped turn. The receive position then stays in step with
// the peer's send position.
void AdvanceReceive(Ch4Bundle* r) {
  const char* pattern = Ch4Pattern(r->Physical[0].Only64k, r->Physical[1].Only64k);
  r->ReceivePosition = static_cast<UCHAR>((r->ReceivePosition + 1) % std::strlen(pattern));
}

// The oldest held block of the channel, unlinked; null when none.
QueueBlock* TakeHeld(Ch4Bundle* r, int k) {
  for (PLIST_ENTRY e = r->Held.Flink; e != &r->Held; e = e->Flink) {
    auto* q = CONTAINING_RECORD(e, QueueBlock, Link);
    // The half is found through the stored address, so a block is still assigned correctly after
    // the halves were exchanged.
    if (ChannelOf(r, q->Offset) == k) {
      RemoveEntryList(e);
      --r->HeldCount;
      return q;
    }
  }
  return nullptr;
}

// Held blocks whose turn has come go to the application; the turns of a
// channel whose B3 connection is gone are passed over.
void DrainInOrder(Out& o) {
  Ch4Bundle* r = o.r;
  // Limits the passes. If the channel with two turns in "ABA" is gone, each block of the other
  // costs two skipped turns and one delivery, three passes in all, so four per held block plus
  // four is enough.
  for (ULONG guard = 0; guard < 4 * kCh4MaxHeld + 4; ++guard) {
    int e = ExpectedChannel(r);
    if (QueueBlock* q = TakeHeld(r, e)) {
      AdvanceReceive(r);
      ToWindow(o, q->Message, q->Length);
      FreeQueueBlock(q);
      continue;
    }
    // A turn is skipped only while the other channel is alive. If both are gone, the loop ends and
    // FlushHeld deals with what is left.
    if (!r->Physical[e].B3Active && r->Physical[e ^ 1].B3Active) {
      AdvanceReceive(r);
      continue;
    }
    break;
  }
}

void PowerSpeedData(Out& o, UCHAR* m, ULONG size, int k) {
  Ch4Bundle* r = o.r;
  USHORT handle = Get16(m + 18);
  ULONG ncci = MsgAddress(m);
  // Each channel has its own part of the handle table, because both channels number their data
  // handles independently and the same value can occur on both.
  int base = k * static_cast<int>(kCh4HandlesPerChannel);
  int entry = -1;
  for (int i = 0; i < static_cast<int>(kCh4HandlesPerChannel); ++i)
    if (!r->HandleInUse[base + i]) {
      entry = base + i;
      break;
    }
  if (entry >= 0) {
    r->HandleInUse[entry] = 1;
    r->Handles[entry] = handle;
    // The address is kept with the handle, so the later answer reaches the channel the block came
    // on even if the halves have changed places.
    r->HandleNcci[entry] = ncci;
    // The upper four bits name the channel and the rest is the index in the common table. Entry 3
    // of channel 0 becomes 0x1003. AppDataB3Resp reverses this and checks that prefix and index
    // belong together.
    Put16(m + 18, static_cast<USHORT>((k ? 0x2000 : 0x1000) + entry));
  } else {
    // No entry: the channel is answered now, on its own NCCI.
    LogLine(DBG_ERROR, "Ch4HandleMsg: No free DATA Handle for DATA_B3_IND!!!");
    AnswerData(o, k, m);
    Put16(m + 18, kUnmappedHandle);
  }
  // Done before the block may be copied to Held, so a held block already has the address and
  // handle the application expects and can be delivered later as it is.
  Put32(m + 8, r->VirtualNcci);
  if (k == ExpectedChannel(r)) {
    AdvanceReceive(r);
    ToWindow(o, m, size);
  } else {
    QueueBlock* q = r->HeldCount < kCh4MaxHeld ? CopyBlock(m, size) : nullptr;
    if (!q) {
      LogLine(DBG_ERROR, "Ch4EnqueueDataB3Ind: Cannot allocate memory!!!");
      // The block is lost, and the application will not answer it. The table entry is freed, and
      // the block is answered here with its original handle and address.
      if (entry >= 0) {
        r->HandleInUse[entry] = 0;
        Put16(m + 18, handle);
        Put32(m + 8, ncci);
        AnswerData(o, k, m);
      }
    } else {
      // The message now carries the virtual address, so the real one is kept beside it for
      // TakeHeld.
      q->Offset = r->Physical[k].Ncci;
      InsertTailList(&r->Held, &q->Link);
      ++r->HeldCount;
    }
  }
  DrainInOrder(o);
  Put16(m + 18, handle);
  Put32(m + 8, ncci);
}

// Blocks that waited for the order to be known go their way now, in the
// order they came.
void ReplayHeld(Out& o) {
  Ch4Bundle* r = o.r;
  // The blocks are first moved to a list of their own. PowerSpeedData may put a block back on
  // Held, and a loop over Held itself would meet it again.
  LIST_ENTRY waiting;
  InitializeListHead(&waiting);
  while (!IsListEmpty(&r->Held)) InsertTailList(&waiting, RemoveHeadList(&r->Held));
  r->HeldCount = 0;
  while (!IsListEmpty(&waiting)) {
    auto* q = CONTAINING_RECORD(RemoveHeadList(&waiting), QueueBlock, Link);
    // A block whose channel has gone in the meantime is freed without delivery, since there is no
    // connection left on which to answer it.
    int k = ChannelOf(r, q->Offset);
    if (k >= 0) {
      if (r->PowerSpeed && !r->Single) PowerSpeedData(o, q->Message, q->Length, k);
      else SingleData(o, q->Message, q->Length, k);
    }
    FreeQueueBlock(q);
  }
}

// ---- the application's DATA_B3_RESP ----

void AppDataB3Resp(Out& o, const UCHAR* m) {
  Ch4Bundle* r = o.r;
  USHORT handle = Get16(m + 12);
  // Each answer opens the application's window by one block, whatever its handle. The count does
  // not go below zero if an answer comes too often.
  if (r->Outstanding) --r->Outstanding;
  if (handle == kUnmappedHandle) {
    // Answered already.
  } else if ((handle & 0xF000) == 0x1000 || (handle & 0xF000) == 0x2000) {
    ULONG entry = handle & 0x3F;
    int prefix = (handle & 0xF000) == 0x2000 ? 1 : 0;
    // Prefix and table half must agree and the entry must be in use. A second answer with the same
    // handle is therefore not passed to the card.
    if (entry / kCh4HandlesPerChannel == static_cast<ULONG>(prefix) && r->HandleInUse[entry]) {
      r->HandleInUse[entry] = 0;
      // The channel the block came on, wherever it stands now.
      int k = ChannelOf(r, r->HandleNcci[entry]);
      if (k >= 0) {
        ToCard(o, k, capi::kDataB3Resp, Get16(m + 6)).U32(r->Physical[k].Ncci).U16(r->Handles[entry]);
        SendCard(o);
      }
    }
  } else if (r->Physical[0].Ncci) {
    // An untranslated handle comes from a single bundle, whose channel is in half 0.
    ToCard(o, 0, capi::kDataB3Resp, Get16(m + 6)).U32(r->Physical[0].Ncci).U16(handle);
    SendCard(o);
  }
  PumpAppQueue(o);
}

// ---- clear-down of a channel ----

void ChannelDisconnectB3Ind(Out& o, int k, const UCHAR* m) {
  Ch4Bundle* r = o.r;
  StopTimer(r);
  Ch4Channel& ch = r->Physical[k];
  // With the NCCI number cut off, only the PLCI remains, and a later ClearChannel uses
  // DISCONNECT_REQ.
  ch.Ncci &= 0xFFFF;
  ch.B3Active = 0;
  CardSimple(o, k, capi::kDisconnectB3Resp, Get16(m + 6));
  if (ch.Disconnecting) {
    CardSimple(o, k, capi::kDisconnectReq);
    return;
  }
  if (r->State == CH4_DATA && !r->Single && r->PowerSpeed && r->Physical[k ^ 1].B3Active) {
    // The bundle goes on with the other channel; this one's turns are
    // passed over from now on.
    LogLine(DBG_INFO, "Ch4HandleMsg: channel %d gone, going on with one channel", k);
    // Blocks of the remaining channel may have been held back for a turn of this one. With
    // B3Active cleared, those turns are skipped and the blocks go out now.
    DrainInOrder(o);
    return;
  }
  if (r->Outgoing && r->State == CH4_B3_CONNECTING) {
    if (k == 0) ExchangeHalves(r);
    r->Single = 1;
    r->PowerSpeed = 0;
    SpeedIndication(o);
    EnterDataPhase(o);
  } else if (r->State > CH4_CONNECTED && r->State != CH4_B3_DISCONNECTED) {
    // What came in order so far reaches the application before the end.
    FlushHeld(o);
    r->State = CH4_B3_DISCONNECTED;
    ToApp(o, capi::kDisconnectB3Ind).U32(r->VirtualNcci).U16(0).EmptyStruct();
    SendApp(o);
    if (!r->Single) ClearChannel(o, k ^ 1);
  }
}

void ChannelDisconnectInd(Out& o, int k, const UCHAR* m) {
  Ch4Bundle* r = o.r;
  StopTimer(r);
  CardSimple(o, k, capi::kDisconnectResp, Get16(m + 6));
  // Must come before the channel is blanked, because the controller and the number of reserved B
  // channels are taken from it.
  GiveBackChannel(r->Physical[k]);
  r->Physical[k] = Ch4Channel{};
  USHORT reason = Get16(m + 12);
  bool left = ChannelPresent(r->Physical[0]) || ChannelPresent(r->Physical[1]);
  if (!left) {
    if (!r->Told) {
      r->InUse = 0;  // the application never heard of it
      return;
    }
    FlushHeld(o);
    // The record stays until the application answers with DISCONNECT_RESP. Its virtual PLCI is not
    // given to another connection before that.
    r->State = CH4_DISCONNECTED;
    AppInfo(o, capi::kDisconnectInd, r->VirtualNcci & 0xFFFF, reason);
    return;
  }
  if (r->Outgoing && r->State == CH4_CONNECTING) {
    // One of two calls failed during set-up, so the other becomes the single connection. If it is
    // already active, the CONNECT_ACTIVE_IND that was waiting for the second channel is due now.
    if (k == 0) ExchangeHalves(r);
    r->Single = 1;
    if (r->Physical[0].B3Active) {
      r->State = CH4_CONNECTED;
      AppSimple(o, capi::kConnectActiveInd, r->VirtualNcci & 0xFFFF);
    }
  }
}

// Both halves cleared by the application.
void ClearBoth(Out& o) {
  ClearChannel(o, 0);
  ClearChannel(o, 1);
}

// ---- the handler ----

// Consumes the message (true) or lets it pass (false). m is the caller's
// copy: it may be changed on the way and is restored for what passes.
bool Ch4HandleMsg(AppSlot* slot, Ch4Bundle* r, UCHAR* m, ULONG size, bool fromApp, Ch4Bundle** merged) {
  if (LogOn(DBG_AC_LINE, Globals().Contr2Prot[0]) || LogOn(DBG_AC_DECODE, Globals().Contr2Prot[0]))
    TraceMessage(m, size, "-Ch4-: ", DBG_AC_LINE, DBG_AC_DECODE, 0, Globals().Contr2Prot[0]);
  Out o{slot, r};
  USHORT command = MsgCommand(m);
  ULONG address = MsgAddress(m);
  if (fromApp) {
    switch (command) {
      case capi::kConnectReq:
        OutgoingConnectReq(o, m, size);
        return true;
      case capi::kConnectResp: {
        if (r->Outgoing || r->State != CH4_INDICATED) return true;
        USHORT reject = Get16(m + 12);
        Walker wk{m, size, 14};
        const UCHAR* bp = nullptr;
        ULONG bpLen = 0;
        wk.Struct(&bp, &bpLen);
        // The protocol structure begins with B1, B2 and B3 of two bytes each. A structure that is
        // too short leaves the missing values at 0.
        USHORT b2 = bpLen >= 4 ? Get16(bp + 2) : 0;
        USHORT b3 = bpLen >= 6 ? Get16(bp + 4) : 0;
        // A B3 value of 0 is accepted only without B3Proto129, 2 only with it, and 129 in both
        // cases. With any other value, or a reject code, both channels are cleared.
        bool accept = reject == 0 && ((b3 == 0 && !r->B3Proto129) || (b3 == 2 && r->B3Proto129) || b3 == kB3Auto);
        if (!accept) {
          ClearBoth(o);
          return true;
        }
        if (b2 <= kB2Xvin2k && !r->Single) {
          // One channel is asked for: the first call stays, the second goes.
          r->Single = 1;
          r->PowerSpeed = 0;
          ClearChannel(o, 1);
        }
        r->State = CH4_CONNECTED;
        AppSimple(o, capi::kConnectActiveInd, r->VirtualNcci & 0xFFFF);
        return true;
      }
      case capi::kConnectActiveResp:
        // The application gets the CONNECT_B3_IND only after it has answered CONNECT_ACTIVE_IND,
        // although the real B3 connection already exists.
        if (!r->Outgoing && r->State == CH4_CONNECTED) {
          r->State = CH4_WAIT_B3;
          ToApp(o, capi::kConnectB3Ind).U32(r->VirtualNcci);
          o.w.Struct(r->Ncpi + 1, r->Ncpi[0]);
          SendApp(o);
        }
        return true;
      case capi::kConnectB3Req:
        if (!r->Outgoing || r->State != CH4_CONNECTED) {
          AppInfo(o, capi::kConnectB3Conf, address, capi::kInfoWrongState);
          return true;
        }
        r->State = CH4_B3_CONNECTING;
        AppInfo(o, capi::kConnectB3Conf, r->VirtualNcci, 0);
        if (r->Single) {
          SpeedIndication(o);
          EnterDataPhase(o);
        } else {
          // The connection is not reported as active until the peer's headers show whether it
          // bundles. If they stay out for 15 ticks, RunTimer goes on with one channel.
          StartTimer(r, kCh4TimerOutgoing, 15);
          SendHeaders(o);
        }
        return true;
      case capi::kConnectB3Resp: {
        if (r->Outgoing || r->State != CH4_WAIT_B3) return true;
        if (Get16(m + 12) != 0) {
          r->State = CH4_B3_DISCONNECTED;
          ToApp(o, capi::kDisconnectB3Ind).U32(r->VirtualNcci).U16(0).EmptyStruct();
          SendApp(o);
          ClearBoth(o);
          return true;
        }
        LogLine(DBG_INFO, "pCh4->single: %d, pCh4->Physical[0].ch4: %d, pCh4->Physical[1].ch4: %d", r->Single,
                r->Physical[0].Ch4, r->Physical[1].Ch4);
        if (!r->Single && r->Physical[0].Ch4 && r->Physical[1].Ch4) {
          r->PowerSpeed = 1;
          // The headers must go out before the data phase begins, because the peer tests the first
          // block on each channel for a header. Data sent earlier would be taken as a sign that
          // this side does not bundle.
          SendHeaders(o);
        }
        SpeedIndication(o);
        if (!r->B3Proto129) {
          ToApp(o, capi::kManufacturerInd).U32(r->VirtualNcci & 0x7F).U32(zelv::kCapiManufacturerId).U8(5).U8(117);
          o.w.U32(r->VirtualNcci & 0xFFFF);
          SendApp(o);
        }
        EnterDataPhase(o);
        return true;
      }
      case capi::kDataB3Req: {
        // Data outside the data phase is refused with a confirmation that carries the handle and
        // the number of the request, so the application can assign it.
        if (r->State != CH4_DATA) {
          ToApp(o, capi::kDataB3Conf);
          o.w.U32(address).U16(Get16(m + 18)).U16(capi::kInfoWrongState);
          capi::PutU16(o.m + 6, Get16(m + 6));
          SendApp(o);
          return true;
        }
        int k = 0;
        if (r->PowerSpeed) {
          // Spreads the blocks by the same pattern the receiver uses for sorting. Two channels of
          // equal speed alternate, and with 128 and 64 kbit/s two of three blocks go to the faster
          // one. Crossed plays no part, since it describes the receive direction only.
          const char* pattern = Ch4Pattern(r->Physical[0].Only64k, r->Physical[1].Only64k);
          k = pattern[r->SendPosition % std::strlen(pattern)] == 'B' ? 1 : 0;
          r->SendPosition = static_cast<UCHAR>((r->SendPosition + 1) % std::strlen(pattern));
        }
        // The turn of a lost channel is used up all the same, and its block goes to the other one.
        if (!r->Physical[k].B3Active) k ^= 1;
        Put32(m + 8, r->Physical[k].Ncci);
        WriteMessageToNDIS(m, slot, kWriteCapiMessage, size);
        Put32(m + 8, address);
        return true;
      }
      case capi::kDataB3Resp:
        AppDataB3Resp(o, m);
        return true;
      case capi::kDisconnectReq:
        r->State = CH4_APP_DISCONNECTING;
        AppInfo(o, capi::kDisconnectConf, r->VirtualNcci & 0xFFFF, 0);
        capi::PutU16(o.m + 6, Get16(m + 6));
        // With no channel left, no DISCONNECT_IND will come from the card, so the application gets
        // its own at once.
        if (!ChannelPresent(r->Physical[0]) && !ChannelPresent(r->Physical[1])) {
          r->State = CH4_DISCONNECTED;
          AppInfo(o, capi::kDisconnectInd, r->VirtualNcci & 0xFFFF, 0);
        }
        ClearBoth(o);
        return true;
      case capi::kDisconnectB3Req:
        // The channels themselves are not cleared here. The virtual B3 connection ends for the
        // application at once, and the real ones follow with its DISCONNECT_REQ. The mark makes a
        // channel that ends by itself before that go straight on to DISCONNECT_REQ.
        for (Ch4Channel& ch : r->Physical) ch.Disconnecting = ch.Ncci ? 1 : 0;
        AppInfo(o, capi::kDisconnectB3Conf, r->VirtualNcci, 0);
        FlushHeld(o);
        r->State = CH4_B3_DISCONNECTED;
        ToApp(o, capi::kDisconnectB3Ind).U32(r->VirtualNcci).U16(0).EmptyStruct();
        SendApp(o);
        return true;
      case capi::kDisconnectResp:
        // This ends the life of the record: RunRecord frees it when the last handler lets go.
        r->InUse = 0;
        return true;
      case capi::kDisconnectB3Resp:
        if (r->State == CH4_B3_DISCONNECTED) r->State = CH4_CONNECTED;
        return true;
      // These answer indications that the bundling built itself and carry the virtual address, so
      // they are consumed here and do not go to the card.
      case capi::kConnectB3ActiveResp:
      case capi::kInfoResp:
      case capi::kManufacturerResp:
        return true;
      default:
        return false;
    }
  }

  // From the controller.
  if (command == capi::kConnectConf) {
    // The lookup by number has matched one of the two channels, so if it is not the first, it is
    // the second.
    int k = r->Physical[0].ConnectReqPending && r->Physical[0].ConnectReqNumber == Get16(m + 6) ? 0 : 1;
    Ch4Channel& ch = r->Physical[k];
    ch.ConnectReqPending = 0;
    if (Get16(m + 12) != 0) {
      GiveBackChannel(ch);
      ch = Ch4Channel{};
      if (!ChannelPresent(r->Physical[0]) && !ChannelPresent(r->Physical[1])) {
        r->State = CH4_DISCONNECTED;
        AppInfo(o, capi::kDisconnectInd, r->VirtualNcci & 0xFFFF, 0x3302);
      } else if (r->State == CH4_CONNECTING) {
        if (k == 0) ExchangeHalves(r);
        r->Single = 1;
        if (r->Physical[0].B3Active) {
          r->State = CH4_CONNECTED;
          AppSimple(o, capi::kConnectActiveInd, r->VirtualNcci & 0xFFFF);
        }
      }
      return true;
    }
    LogLine(DBG_INFO, "Ch4HandleMsg: store PLCI $%04X for channel %d", address & 0xFFFF, k);
    // Replaces the bare controller number. The controller is still in the low seven bits, so the
    // reserved B channels can be given back later.
    ch.Ncci = address & 0xFFFF;
    // The application hung up before the PLCI was known. Only now can the channel be cleared by
    // its address.
    if (r->State == CH4_APP_DISCONNECTING) ClearChannel(o, k);
    return true;
  }
  if (command == capi::kManufacturerInd) {
    int k = size >= 22 ? ChannelOf(r, Get32(m + 18)) : -1;
    UCHAR function = size > 17 ? m[17] : 0;
    ULONG plci = size >= 22 ? Get32(m + 18) : 0;
    switch (function) {
      case 3:
        LogLine(DBG_INFO, "64k Connection established (PLCI: $%04X)", plci & 0xFFFF);
        if (k >= 0) r->Physical[k].Only64k = 1;
        break;
      case 6:
        LogLine(DBG_INFO, "64k instead of 128k Connection established (PLCI: $%04X)", plci & 0xFFFF);
        if (k >= 0) r->Physical[k].Only64k = 1;
        break;
      case 53:
        LogLine(DBG_INFO, "64k (X.Vin) Connection established (PLCI: $%04X)", plci & 0xFFFF);
        if (k >= 0) r->Physical[k].Only64k = 1;
        break;
      case 21:
        LogLine(DBG_INFO, "128k Connection established (PLCI: $%04X)", plci & 0xFFFF);
        if (k >= 0) r->Physical[k].Only64k = 0;
        break;
      case 117:
        LogLine(DBG_INFO, "Fallback from ISO8208 to X.75 (X.Vin) transparent (PLCI: $%04X)", plci & 0xFFFF);
        // Without this mark an incoming call waits for the peer's header when its B3 connection
        // comes up. With it, the call is indicated to the application at once as a single channel.
        r->B3Proto129 = 0;
        break;
      case 176: {
        USHORT b2 = size >= 24 ? Get16(m + 22) : 0, b3 = size >= 26 ? Get16(m + 24) : 0;
        LogLine(DBG_INFO, "Protocol Indication B2: $%04X B3: $%04X (PLCI: $%04X)", b2, b3, plci & 0xFFFF);
        if (b2 == kB2XvinSingle) r->B3Proto129 = 0;
        break;
      }
      case 124:
        LogLine(DBG_INFO, "MLP Channel Usage: %d (PLCI: $%04X)", size >= 24 ? Get16(m + 22) : 0, plci & 0xFFFF);
        // This is passed on to the application under the virtual PLCI. The real one is put back
        // afterwards, because the buffer is the caller's.
        if (r->State >= CH4_CONNECTING && r->VirtualNcci) {
          Put32(m + 18, r->VirtualNcci & 0xFFFF);
          DeliverToApplication(slot, m, size);
          Put32(m + 18, plci);
        }
        break;
      default:
        break;
    }
    return true;
  }
  int k = ChannelOf(r, address);
  // A deferred message may be handled when its channel has already been taken off the record, so
  // the address is looked up again here.
  if (k < 0) return false;
  Ch4Channel& ch = r->Physical[k];
  switch (command) {
    case capi::kConnectInd:
      return true;
    case capi::kConnectActiveInd:
      CardSimple(o, k, capi::kConnectActiveResp, Get16(m + 6));
      // The calling side has to ask for the B3 connection itself. On an incoming channel the
      // controller sends a CONNECT_B3_IND, which is answered below.
      if (r->Outgoing) {
        ToCard(o, k, capi::kConnectB3Req).U32(ch.Ncci);
        o.w.Struct(r->Ncpi + 1, r->Ncpi[0]);
        SendCard(o);
      }
      return true;
    case capi::kConnectB3Conf:
      // Info 1 says only that the NCPI was ignored, so the connection is being set up as with 0.
      // With a higher value the address keeps its PLCI form.
      if (Get16(m + 12) <= 1) ch.Ncci = address;
      return true;
    case capi::kConnectB3Ind: {
      ch.Ncci = address;
      Walker wk{m, size, 12};
      const UCHAR* ncpi = nullptr;
      ULONG len = 0;
      // The length must be smaller than kCh4MaxNcpi, because one byte of the field holds the
      // length itself. A longer NCPI is left out and the previous one kept.
      if (wk.Struct(&ncpi, &len) && len < kCh4MaxNcpi) {
        r->Ncpi[0] = static_cast<UCHAR>(len);
        std::memcpy(r->Ncpi + 1, ncpi, len);
      }
      ToCard(o, k, capi::kConnectB3Resp, Get16(m + 6)).U32(ch.Ncci).U16(0).EmptyStruct();
      SendCard(o);
      return true;
    }
    case capi::kConnectB3ActiveInd: {
      ch.Ncci = address;
      ch.B3Active = 1;
      CardSimple(o, k, capi::kConnectB3ActiveResp, Get16(m + 6));
      if (r->Outgoing) {
        const Ch4Channel& other = r->Physical[k ^ 1];
        bool otherAbsent = !ChannelPresent(other);
        // The application hears of the connection only when the second channel is active too or is
        // no longer present. A channel still being dialled holds the indication back.
        if (r->State == CH4_CONNECTING && (other.B3Active || otherAbsent)) {
          StopTimer(r);
          if (!(r->Physical[0].B3Active && r->Physical[1].B3Active)) r->Single = 1;
          r->State = CH4_CONNECTED;
          AppSimple(o, capi::kConnectActiveInd, r->VirtualNcci & 0xFFFF);
        }
      } else if (r->B3Proto129) {
        // No pairing takes place in this mode. The application works with the channel's own
        // address, so a virtual PLCI is not needed.
        r->VirtualNcci = ch.Ncci;
        r->Single = 1;
        r->State = CH4_INDICATED;
        r->Told = 1;
        ConnectInd(o, slot);
      } else {
        // Waits for the first data, whose header shows whether a second channel belongs to this
        // one. After 40 ticks RunTimer indicates the call as a single connection.
        StartTimer(r, kCh4TimerIncoming, 40);
      }
      return true;
    }
    case capi::kDataB3Ind:
      // The first block of each channel is tested for the header. After that, blocks are sorted if
      // the bundle is complete, held while the other channel's header is missing, or passed
      // straight on for a single connection.
      if (!r->Single && !ch.Ch4) {
        HandleFirstDataB3Ind(o, m, size, k, merged);
      } else if (!r->Single && r->PowerSpeed) {
        PowerSpeedData(o, m, size, k);
      } else if (!r->Single) {
        // The peer's header came on this channel, not yet on the other:
        // the block waits as it came until the order is known.
        QueueBlock* q = r->HeldCount < kCh4MaxHeld ? CopyBlock(m, size) : nullptr;
        if (!q) {
          LogLine(DBG_ERROR, "Ch4EnqueueDataB3Ind: Cannot allocate memory!!!");
          AnswerData(o, k, m);
        } else {
          q->Offset = ch.Ncci;
          InsertTailList(&r->Held, &q->Link);
          ++r->HeldCount;
        }
      } else {
        SingleData(o, m, size, k);
      }
      return true;
    case capi::kDataB3Conf: {
      USHORT handle = Get16(m + 12);
      // Number and handle are both compared, because the application chooses its own numbers and
      // one of them may equal that of a header.
      if (ch.HeaderConfPending && Get16(m + 6) == ch.HeaderNumber &&
          handle == (k ? kCh4HeaderHandle1 : kCh4HeaderHandle0)) {
        ch.HeaderConfPending = 0;
        return true;
      }
      if (r->State == CH4_DATA) {
        // Only the address is changed. The application's handle went to the card untouched, so it
        // is right in the confirmation as well.
        Put32(m + 8, r->VirtualNcci);
        DeliverToApplication(slot, m, size);
        Put32(m + 8, address);
      }
      return true;
    }
    case capi::kDisconnectB3Ind:
      ChannelDisconnectB3Ind(o, k, m);
      return true;
    case capi::kDisconnectInd:
      ChannelDisconnectInd(o, k, m);
      return true;
    case capi::kInfoInd: {
      USHORT number = size >= 14 ? Get16(m + 12) : 0;
      Walker wk{m, size, 14};
      const UCHAR* element = nullptr;
      ULONG len = 0;
      // Only information numbers with bit 0x4000 set and at least four bytes of contents are
      // treated as charges. Other information is consumed without reaching the application.
      if ((number >> 8 & 0x40) && wk.Struct(&element, &len) && len > 3) {
        ULONG units = Get32(element);
        // Only the increase is added to the common total. If the channel goes from 5 to 8 units,
        // the total rises by 3, and a value lower than before adds nothing.
        ULONG before = ch.Charge;
        ch.Charge = units;
        // The total only grows: a channel that ends keeps its share.
        r->ChargeTotal += units > before ? units - before : 0;
        ToApp(o, capi::kInfoInd).U32(r->VirtualNcci & 0xFFFF).U16(number);
        UCHAR sum[4];
        Put32(sum, r->ChargeTotal);
        o.w.Struct(sum, 4);
        SendApp(o);
      }
      return true;
    }
    default:
      return true;
  }
}

// ---- running a record ----

void RunTimer(AppSlot* slot, Ch4Bundle* r, UCHAR kind) {
  Out o{slot, r};
  if (kind == kCh4TimerOutgoing) {
    LogLine(DBG_INFO, "Ch4Timer: 3 second timeout for pCh4 $%08X", Ptr32(r));
    // After these two lines half 0 holds the former half 1 if that one has a connection, else the
    // former half 0. With both up, the former half 1 goes on and the former half 0 is cleared at
    // the end.
    ExchangeHalves(r);
    if (!r->Physical[0].Ncci) ExchangeHalves(r);
    r->Single = 1;
    r->PowerSpeed = 0;
    SpeedIndication(o);
    r->State = CH4_DATA;
    ConnectB3ActiveInd(o);
    ClearChannel(o, 1);
  } else if (kind == kCh4TimerIncoming) {
    LogLine(DBG_INFO, "Ch4Timer: 8 second timeout for pCh4 $%08X NCCC $%08X", Ptr32(r), r->Physical[0].Ncci);
    ULONG controller = slot->Ch4.CombinedMode ? 0 : FirstEntryController(slot);
    if (!controller) controller = r->Physical[0].Ncci & 0x7F;
    r->Single = 1;
    IndicateIncoming(o, controller);
  } else {
    LogLine(DBG_INFO, "Ch4Timer: %d second timeout for pCh4 $%08X ???", kind, Ptr32(r));
  }
}

// Handles a message (or, with none, the record's fired timer) on a record
// the caller has marked busy and referenced; then what was deferred
// meanwhile, and finally releases it.
bool RunRecord(AppSlot* slot, Ch4Bundle* r, UCHAR* m, ULONG size, bool fromApp) {
  Ch4Appl& a = slot->Ch4;
  Ch4Bundle* merged = nullptr;
  bool consumed = true;
  if (m) consumed = Ch4HandleMsg(slot, r, m, size, fromApp, &merged);
  KIRQL irql;
  for (;;) {
    if (merged) {
      // The record took over another one during pairing: that one is ours
      // to release as well.
      Ch4Bundle* other = merged;
      merged = nullptr;
      // Called without a message, this only handles what was deferred on the other record and then
      // drops the claim taken in HandleFirstDataB3Ind.
      RunRecord(slot, other, nullptr, 0, false);
    }
    ListLock(a, &irql);
    UCHAR due = r->TimerDue;
    r->TimerDue = 0;
    QueueBlock* q = nullptr;
    // A fired timer goes before the deferred messages. Each round takes one of the two, never
    // both, and the lock is released while it is handled.
    if (!due && !IsListEmpty(&r->Deferred))
      q = CONTAINING_RECORD(RemoveHeadList(&r->Deferred), QueueBlock, Link);
    if (!due && !q) {
      // Busy is cleared under the same lock hold that found the list empty. A message arriving
      // later therefore claims the record itself and is not left on a list that nobody reads.
      // After the unlock the record may be gone and must not be used.
      r->Busy = 0;
      --r->RefCount;
      if (!r->InUse && r->RefCount == 0) Ch4RemoveStruct(&a, r);
      ListUnlock(a, irql);
      return consumed;
    }
    ListUnlock(a, irql);
    if (due) RunTimer(slot, r, due);
    if (q) {
      // The result is not needed, because Route has already reported the message as consumed when
      // it was deferred.
      Ch4HandleMsg(slot, r, q->Message, q->Length, q->Offset != 0, &merged);
      FreeQueueBlock(q);
    }
  }
}

// Takes the record for a handler: busy and referenced; false when it is
// busy already (the message then waits on its deferred list).
enum class Claim { kRun, kDeferred, kNone };
// The caller holds the list lock. Without memory for a copy the result is kNone, and the hook then
// reports the message as not handled.
Claim ClaimRecord(Ch4Appl& a, Ch4Bundle* r, const UCHAR* m, ULONG size, bool fromApp) {
  if (!r->Busy) {
    r->Busy = 1;
    ++r->RefCount;
    return Claim::kRun;
  }
  QueueBlock* q = CopyBlock(m, size);
  if (!q) return Claim::kNone;
  q->Offset = fromApp ? 1 : 0;
  InsertTailList(&r->Deferred, &q->Link);
  return Claim::kDeferred;
}

bool Dispatch(AppSlot* slot, Ch4Bundle* r, UCHAR* m, ULONG size, bool fromApp) {
  LogLine(DBG_INFO, "Ch4HandleMsg: pCh4 $%08X msg $%04X", Ptr32(r), MsgCommand(m));
  return RunRecord(slot, r, m, size, fromApp);
}

// The minimum of 18 bytes also lets Ch4WriteHook read the length at offset 16 and the function at
// offset 17 after this test.
bool IsMakerManufacturer(const UCHAR* m, ULONG size) {
  return size >= 18 && Get32(m + 12) == zelv::kCapiManufacturerId;
}

// The called-number text of a CONNECT_IND: digits, "|" and the subaddress digits.
void CalledText(const UCHAR* m, ULONG size, char* out) {
  out[0] = 0;
  Walker wk{m, size, 14};
  const UCHAR* called = nullptr;
  ULONG calledLen = 0;
  if (!wk.Struct(&called, &calledLen)) return;
  StructText(called, calledLen, 1, out, kCh4TextRoom);
  const UCHAR* calling = nullptr;
  ULONG callingLen = 0;
  const UCHAR* sub = nullptr;
  ULONG subLen = 0;
  // The subaddress comes after the calling number, so that structure has to be walked over first.
  // Number digits "1234" and subaddress digits "56" give "1234|56". If a later structure is
  // damaged, the number alone remains.
  if (wk.Struct(&calling, &callingLen) && wk.Struct(&sub, &subLen) && subLen > 2) {
    char s[kCh4TextRoom];
    StructText(sub, subLen, 2, s, sizeof s);
    ULONG n = static_cast<ULONG>(std::strlen(out));
    std::snprintf(out + n, kCh4TextRoom - n, "|%s", s);
  }
}

void CallingText(const UCHAR* m, ULONG size, char* out) {
  out[0] = 0;
  Walker wk{m, size, 14};
  const UCHAR *called = nullptr, *calling = nullptr, *calledSub = nullptr, *callingSub = nullptr;
  ULONG calledLen = 0, callingLen = 0, calledSubLen = 0, callingSubLen = 0;
  if (!wk.Struct(&called, &calledLen) || !wk.Struct(&calling, &callingLen)) return;
  // The calling number has two leading octets where the called number has one. The text is later
  // compared to pair two channels of the same caller.
  StructText(calling, callingLen, 2, out, kCh4TextRoom);
  if (wk.Struct(&calledSub, &calledSubLen) && wk.Struct(&callingSub, &callingSubLen) && callingSubLen > 2) {
    char s[kCh4TextRoom];
    StructText(callingSub, callingSubLen, 2, s, sizeof s);
    ULONG n = static_cast<ULONG>(std::strlen(out));
    std::snprintf(out + n, kCh4TextRoom - n, "|%s", s);
  }
}

// A channel offered for an entry: a record of its own, answered at once.
bool IncomingConnectInd(AppSlot* slot, UCHAR* m, ULONG size, const UCHAR* entry) {
  Ch4Bundle* r = Ch4InitStruct(&slot->Ch4);
  if (!r) return false;
  Ch4Appl& a = slot->Ch4;
  KIRQL irql;
  ListLock(a, &irql);
  // Claimed before the CONNECT_RESP goes out. Messages the card sends in return are deferred and
  // handled by RunRecord at the end, when the channel is completely filled in.
  r->Busy = 1;
  ++r->RefCount;
  ListUnlock(a, irql);
  Ch4Channel& ch = r->Physical[0];
  ULONG plci = MsgAddress(m) & 0xFFFF;
  if (a.CombinedMode) r->B3Proto129 = 1;
  LogLine(DBG_INFO, "Ch4HandleMsg: store PLCI $%04X for channel 0", plci);
  ch.Ncci = plci;
  ch.Only64k = 1;
  CalledText(m, size, ch.Called);
  CallingText(m, size, ch.Calling);
  USHORT max = Get16(entry + 2);
  const char* callerId = reinterpret_cast<const char*>(entry + kCh4EntryCallerOffset + 1);
  char own[kCh4TextRoom], ownSub[kCh4TextRoom];
  SplitSubaddress(callerId, own, ownSub);
  Out o{slot, r};
  // The channel is accepted without asking the application. It learns of the call only when the
  // header, other data or the timeout has shown what kind of connection it is, or at once when the
  // B3 connection comes up with B3Proto129 set.
  ToCard(o, 0, capi::kConnectResp, Get16(m + 6)).U32(plci).U16(0);
  UCHAR b3conf[2];
  Put16(b3conf, max);
  o.w.BProtocol(0, kB2Xvin2k, r->B3Proto129 ? kB3Auto : 0, {}, {},
                max ? std::span<const UCHAR>(b3conf, 2) : std::span<const UCHAR>());
  o.w.CallingNumber(0x00, 0x80, own);
  if (ownSub[0]) o.w.Subaddress(0x80, 0x50, ownSub); else o.w.EmptyStruct();
  o.w.EmptyStruct().EmptyStruct();  // LLC, Additional Info
  SendCard(o);
  RunRecord(slot, r, nullptr, 0, false);
  return true;
}

// The record for a message and whether it runs now.
bool Route(AppSlot* slot, Ch4Bundle* r, UCHAR* m, ULONG size, bool fromApp, KIRQL irql) {
  Ch4Appl& a = slot->Ch4;
  // The caller has looked the record up under the lock that is still held here, so it cannot be
  // freed before it is claimed. This function releases the lock on each path.
  Claim c = ClaimRecord(a, r, m, size, fromApp);
  ListUnlock(a, irql);
  if (c == Claim::kNone) return false;
  if (c == Claim::kDeferred) return true;
  return Dispatch(slot, r, m, size, fromApp);
}

}  // namespace

// ---- pure helpers ----

void Ch4BuildHeader(UCHAR* out, USHORT connectionId, USHORT marker) {
  // The output must have kCh4HeaderSize bytes. Those not written below are sent as zeros, not as
  // leftover memory.
  std::memset(out, 0, kCh4HeaderSize);
  Put16(out, connectionId);
  Put16(out + 2, marker);
  out[kCh4HeaderTextOffset] = static_cast<UCHAR>(kCh4HeaderTextLength);
  std::memcpy(out + kCh4HeaderTextOffset + 1, kCh4HeaderText, kCh4HeaderTextLength);
}

bool Ch4ParseHeader(const UCHAR* data, ULONG length, USHORT* connectionId, USHORT* marker) {
  // The length must match exactly, so a longer block that begins like a header is treated as data.
  // Both outputs are set only when the result is true.
  if (!data || length != kCh4HeaderSize) return false;
  if (data[kCh4HeaderTextOffset] != kCh4HeaderTextLength ||
      std::memcmp(data + kCh4HeaderTextOffset + 1, kCh4HeaderText, kCh4HeaderTextLength) != 0)
    return false;
  *connectionId = Get16(data);
  *marker = Get16(data + 2);
  return true;
}

const char* Ch4Pattern(bool only64k0, bool only64k1) {
  // Of three blocks the faster channel gets two. If only the second is limited to 64 kbit/s the
  // order is A, B, A, and in the opposite case B, A, B.
  if (only64k0 == only64k1) return "AB";
  return only64k1 ? "ABA" : "BAB";
}

bool Ch4SplitCalledNumber(const char* digits, char* n1, char* n2) {
  char text[kCh4TextRoom];
  CopyText(text, digits);
  for (char* p = text; *p; ++p)
    if (*p == '-') *p = '|';
  n2[0] = 0;
  char* amp = std::strchr(text, '&');
  // A text such as "12&" has no second number. The sign is cut off, n1 becomes "12" and the result
  // false, which makes the call a single one.
  if (!amp || !amp[1]) {
    if (amp) *amp = 0;
    CopyText(n1, text);
    return false;
  }
  *amp = 0;
  const char* second = amp + 1;
  // A part before "+" belongs to both numbers. From "030+12&34" come "03012" and "03034". The sign
  // is searched only before the "&", as the text has been cut there.
  char* plus = std::strchr(text, '+');
  if (plus) {
    *plus = 0;
    std::snprintf(n1, kCh4TextRoom, "%s%s", text, plus + 1);
    std::snprintf(n2, kCh4TextRoom, "%s%s", text, second);
  } else {
    CopyText(n1, text);
    CopyText(n2, second);
  }
  return true;
}

void Ch4ExtractManufacturerData(Ch4Appl* appl, const UCHAR* m, ULONG size) {
  // A new message replaces all earlier entries. If it turns out to be damaged part way, the
  // entries read up to that point stay in force.
  std::memset(appl->Entries, 0, sizeof appl->Entries);
  // Reading is limited by both the size passed in and the total length in the message, and end
  // below also by the declared length of the data.
  ULONG extent = std::min<ULONG>(size, Get16(m));
  if (extent < 17) return;
  ULONG declared = m[16];
  ULONG end = std::min<ULONG>(17 + declared, extent);
  if (declared > 5) {
    // The entries begin at offset 22. With a number of 3 digits and a caller id of 2, the number
    // is at 27, the id's length at 30, the id at 31 and the next entry at 33.
    ULONG pos = 16 + 6;
    ULONG count = 0;
    while (pos < end) {
      if (count >= kCh4Entries) {
        LogLine(DBG_ERROR, "Ch4ExtractManufacturerData: too many entries (%lu)!", static_cast<unsigned long>(count));
        break;
      }
      if (pos + 5 > end) {
        LogLine(DBG_ERROR, "Ch4ExtractManufacturerData: Wrong Manufacturer message coding. Total length underrun!");
        break;
      }
      UCHAR controller = m[pos];
      if (controller == 0 || controller > Globals().TotalControllers) {
        LogLine(DBG_ERROR, "Ch4ExtractManufacturerData: Wrong Controller %d!", controller);
        break;
      }
      USHORT max = Get16(m + pos + 2);
      ULONG msnLen = m[pos + 4];
      ULONG msnAt = pos + 5;
      // The extra byte in the comparison is the length of the caller id, which is read next.
      // Lengths below kCh4TextRoom leave room for a terminator, since the entries are used as C
      // strings.
      if (msnLen >= kCh4TextRoom || msnAt + msnLen + 1 > end) {
        LogLine(DBG_ERROR, "Ch4ExtractManufacturerData: Wrong coding of data!");
        break;
      }
      ULONG idLen = m[msnAt + msnLen];
      ULONG idAt = msnAt + msnLen + 1;
      if (idLen >= kCh4TextRoom || idAt + idLen > end) {
        LogLine(DBG_ERROR, "Ch4ExtractManufacturerData: Wrong coding of data!");
        break;
      }
      UCHAR* e = appl->Entries[count];
      e[0] = controller;
      Put16(e + 2, max);
      e[kCh4EntryMsnOffset] = static_cast<UCHAR>(msnLen);
      std::memcpy(e + kCh4EntryMsnOffset + 1, m + msnAt, msnLen);
      e[kCh4EntryCallerOffset] = static_cast<UCHAR>(idLen);
      std::memcpy(e + kCh4EntryCallerOffset + 1, m + idAt, idLen);
      LogLine(DBG_INFO, "Add MSN >%s< and Caller ID >%s< for controller %d.",
              reinterpret_cast<const char*>(e + kCh4EntryMsnOffset + 1),
              reinterpret_cast<const char*>(e + kCh4EntryCallerOffset + 1), controller);
      ++count;
      pos = idAt + idLen;
    }
  }
  LogLine(DBG_INFO, "Ch4ExtractManufacturerData:");
  for (ULONG i = 0; i < kCh4Entries && appl->Entries[i][0]; ++i) {
    const UCHAR* e = appl->Entries[i];
    LogLine(DBG_INFO, "Controller %d: max: %d  MSN: >%s< CallerID >%s<", e[0], Get16(e + 2),
            reinterpret_cast<const char*>(e + kCh4EntryMsnOffset + 1),
            reinterpret_cast<const char*>(e + kCh4EntryCallerOffset + 1));
  }
}

// Compares from the end: a called text "4930123" matches the entry "123". The first fitting entry
// of the controller wins, and an entry without a number does not match. A subaddress is part of
// the text, so an entry can include it.
const UCHAR* Ch4MatchEntry(const Ch4Appl* appl, ULONG controller, const char* calledText) {
  ULONG n = static_cast<ULONG>(std::strlen(calledText));
  for (ULONG i = 0; i < kCh4Entries; ++i) {
    const UCHAR* e = appl->Entries[i];
    if (!e[0]) break;
    if (e[0] != controller) continue;
    ULONG len = e[kCh4EntryMsnOffset];
    if (!len || len > n) continue;
    if (std::memcmp(calledText + n - len, e + kCh4EntryMsnOffset + 1, len) == 0) return e;
  }
  return nullptr;
}

// ---- the driver's interface ----

void Ch4InitApp(AppSlot* slot) {
  LogLine(DBG_INFO, "Ch4InitApp:");
  Ch4Appl& a = slot->Ch4;
  KeInitializeSpinLock(&a.Lock);
  // A null Flink elsewhere means that the slot has not been prepared for bundling, so this must
  // run before the hooks can do anything for the application.
  InitializeListHead(&a.Bundles);
  a.MessageCounter = kCh4FirstMessageNumber;
  a.CombinedMode = 0;
  std::memset(a.Entries, 0, sizeof a.Entries);
}

void Ch4ReleaseCapiApplication(AppSlot* slot) {
  Ch4Appl& a = slot->Ch4;
  LogLine(DBG_INFO, "Ch4ReleaseCapiApplication: pCh4Appl $%08X", Ptr32(&a));
  if (!a.Bundles.Flink) return;
  KIRQL irql;
  ListLock(a, &irql);
  PLIST_ENTRY e = a.Bundles.Flink;
  while (e != &a.Bundles) {
    auto* r = CONTAINING_RECORD(e, Ch4Bundle, Link);
    // The next link is read first, because the record may be freed below.
    e = e->Flink;
    for (Ch4Channel& ch : r->Physical) GiveBackChannel(ch);
    // A handler is still working on the record. It is only marked, and the handler's RunRecord
    // removes it at the end.
    if (r->RefCount) {
      LogLine(DBG_INFO, "Ch4ReleaseCapiApplication: mark pCh4 $%08X as removable", Ptr32(r));
      r->InUse = 0;
    } else {
      LogLine(DBG_INFO, "Ch4ReleaseCapiApplication: remove pCh4 $%08X", Ptr32(r));
      Ch4RemoveStruct(&a, r);
    }
  }
  ListUnlock(a, irql);
}

bool Ch4EntryMatches(AppSlot* slot, const UCHAR* m, ULONG size) {
  char called[kCh4TextRoom];
  CalledText(m, size, called);
  return Ch4MatchEntry(&slot->Ch4, MsgAddress(m) & 0x7F, called) != nullptr;
}

bool Ch4OwnsChannel(AppSlot* slot, ULONG address) {
  Ch4Appl& a = slot->Ch4;
  if (!a.Bundles.Flink) return false;
  KIRQL irql;
  ListLock(a, &irql);
  bool owns = FirstBundle(a, ByChannel, address, 0) != nullptr;
  ListUnlock(a, irql);
  return owns;
}

bool Ch4WriteHook(AppSlot* slot, UCHAR* m, ULONG size) {
  // A result of false means that the message goes its ordinary way without bundling, true that it
  // has been dealt with here.
  if (!SlotRegistered(slot) || size < capi::kMinMessageLength) return false;
  Ch4Appl& a = slot->Ch4;
  USHORT command = MsgCommand(m);
  if (command == capi::kManufacturerReq && IsMakerManufacturer(m, size) && m[16] && (m[17] == 5 || m[17] == 6)) {
    // Function 6 switches to combined mode in addition to storing the entries. Function 5 stores
    // them without changing the mode.
    if (m[17] == 6) a.CombinedMode = 1;
    Ch4ExtractManufacturerData(&a, m, size);
    UCHAR conf[17];
    // The confirmation is made from the first 16 bytes of the request, so number, address and
    // manufacturer id are the same. An empty structure follows, 17 bytes in all.
    std::memcpy(conf, m, 16);
    Put16(conf, 17);
    conf[5] = capi::kConf;
    conf[16] = 0;
    DeliverToApplication(slot, conf, sizeof conf);
    return true;
  }
  if (command == capi::kConnectReq) {
    Walker wk{m, size, 14};
    // Passes over the called and calling numbers and their two subaddresses. The B protocol is the
    // fifth structure after the CIP value.
    for (int i = 0; i < 4; ++i) wk.Struct(nullptr, nullptr);
    const UCHAR* bp = nullptr;
    ULONG bpLen = 0;
    if (!wk.Struct(&bp, &bpLen) || bpLen < 4) return false;
    USHORT b2 = Get16(bp + 2);
    if (b2 != kB2Bundle3 && b2 != kB2Bundle4) return false;
    ULONG controller = MsgAddress(m) & 0x7F;
    if (controller < 1 || controller > Globals().TotalControllers || !BindingOf(controller)) return false;
    Ch4Bundle* r = Ch4InitStruct(&a);
    if (!r) return false;  // unbundled
    KIRQL irql;
    ListLock(a, &irql);
    return Route(slot, r, m, size, true, irql);
  }
  ULONG address = MsgAddress(m);
  if ((address & 0x7F) < 1 || (address & 0x7F) > Globals().TotalControllers) return false;
  KIRQL irql;
  ListLock(a, &irql);
  Ch4Bundle* r = FirstBundle(a, ByVirtualPlci, address, 0);
  if (!r) {
    ListUnlock(a, irql);
    return false;
  }
  return Route(slot, r, m, size, true, irql);
}

bool Ch4ReceiveHook(AppSlot* slot, UCHAR* m, ULONG size) {
  if (size < capi::kMinMessageLength) return false;
  Ch4Appl& a = slot->Ch4;
  if (!a.Bundles.Flink) return false;
  USHORT command = MsgCommand(m);
  KIRQL irql;
  Ch4Bundle* r = nullptr;
  if (command == capi::kConnectInd) {
    if (size < 14 || Get16(m + 12) != kCipDigital) return false;
    char called[kCh4TextRoom];
    CalledText(m, size, called);
    const UCHAR* entry = Ch4MatchEntry(&a, MsgAddress(m) & 0x7F, called);
    if (!entry) return false;
    return IncomingConnectInd(slot, m, size, entry);
  }
  ListLock(a, &irql);
  // The PLCI in this confirmation is new and not stored in any record yet, so the number of the
  // request and the controller identify the bundle.
  if (command == capi::kConnectConf) {
    LogLine(DBG_INFO, "Ch4GetFromConReqMsgNo: MsgNo %d", Get16(m + 6));
    r = FirstBundle(a, ByConnectReq, Get16(m + 6), MsgAddress(m) & 0x7F);
  } else if (command == capi::kManufacturerInd) {
    UCHAR function = size > 17 ? m[17] : 0;
    // Functions 1, 7 and 42 are not taken by the bundling and pass on, as does a message too short
    // to contain a PLCI.
    if (function != 1 && function != 7 && function != 42 && size >= 22) r = FirstBundle(a, ByChannel, Get32(m + 18), 0);
  } else {
    r = FirstBundle(a, ByChannel, MsgAddress(m), 0);
  }
  if (!r) {
    ListUnlock(a, irql);
    return false;
  }
  return Route(slot, r, m, size, false, irql);
}

// ---- the timer ----

namespace {
// Runs as a DPC, so everything reached from Ch4TimerTick must work at DISPATCH_LEVEL.
VOID Ch4TimerDpcRoutine(PKDPC, PVOID, PVOID, PVOID) { Ch4TimerTick(); }
}  // namespace

void Ch4InitTimer() {
  LogLine(DBG_INFO, "Ch4InitTimer:");
  CapiGlobals& g = Globals();
  KeInitializeTimerEx(&g.Ch4Timer, SynchronizationTimer);
  KeInitializeDpc(&g.Ch4TimerDpc, Ch4TimerDpcRoutine, nullptr);
  g.Ch4TimerArmed = FALSE;
}

void Ch4StopTimer() {
  CapiGlobals& g = Globals();
  if (g.Ch4TimerArmed) KeCancelTimer(&g.Ch4Timer);
  // The queued DPC is removed only after the timer has been cancelled, because a periodic timer
  // could otherwise queue it again.
  KeRemoveQueueDpc(&g.Ch4TimerDpc);
  g.Ch4TimerArmed = FALSE;
  LogLine(DBG_CH4_TIMER, "Ch4Timer: PsTerminateSystemThread");
}

void Ch4TimerTick() {
  LogLine(DBG_CH4_TIMER, "Ch4Timer: Timer expired");
  CapiDeviceExtension* x = Ext();
  if (!x) return;
  bool waiting = false;
  for (USHORT i = 1; i < kSlotCount; ++i) {
    AppSlot* slot = &x->Slots[i];
    KIRQL sirql;
    KeAcquireSpinLock(&x->SlotLock, &sirql);
    bool inUse = (slot->State & SLOT_IN_USE) && slot->Ch4.Bundles.Flink;
    KeReleaseSpinLock(&x->SlotLock, sirql);
    if (!inUse) continue;
    Ch4Appl& a = slot->Ch4;
    // The records whose timer ran out, claimed under the list lock.
    Ch4Bundle* fired[16];
    int n = 0;
    KIRQL irql;
    ListLock(a, &irql);
    for (PLIST_ENTRY e = a.Bundles.Flink; e != &a.Bundles; e = e->Flink) {
      auto* r = CONTAINING_RECORD(e, Ch4Bundle, Link);
      if (!r->InUse || !r->TimerCount) continue;
      LogLine(DBG_CH4_TIMER, "Ch4Timer: TimerCount %d --> %d", r->TimerCount, r->TimerCount - 1);
      // A count of 15 reaches 0 on the 15th tick, and the timer fires then. Higher counts only
      // keep the shared timer running.
      if (--r->TimerCount) {
        waiting = true;
        continue;
      }
      UCHAR kind = r->TimerKind;
      r->TimerKind = 0;
      if (!kind) continue;
      if (r->Busy) {
        r->TimerDue = kind;  // its handler runs it
      } else if (n < 16) {
        // Claimed here, so that messages arriving before RunRecord starts are deferred. TimerDue
        // passes the kind on, because RunRecord reads it from the record.
        r->Busy = 1;
        ++r->RefCount;
        r->TimerDue = kind;
        fired[n++] = r;
      } else {
        r->TimerCount = 1;  // next tick
        r->TimerKind = kind;
        waiting = true;
      }
    }
    ListUnlock(a, irql);
    // The timers run after the list lock is released, since they send messages and take that lock
    // themselves.
    for (int j = 0; j < n; ++j) RunRecord(slot, fired[j], nullptr, 0, false);
  }
  // The timer runs only while a bundle waits.
  for (USHORT i = 1; i < kSlotCount && !waiting; ++i) {
    AppSlot* slot = &x->Slots[i];
    if (!(slot->State & SLOT_IN_USE) || !slot->Ch4.Bundles.Flink) continue;
    KIRQL irql;
    ListLock(slot->Ch4, &irql);
    for (PLIST_ENTRY e = slot->Ch4.Bundles.Flink; e != &slot->Ch4.Bundles; e = e->Flink)
      if (CONTAINING_RECORD(e, Ch4Bundle, Link)->TimerCount) waiting = true;
    ListUnlock(slot->Ch4, irql);
  }
  CapiGlobals& g = Globals();
  if (!waiting && g.Ch4TimerArmed) {
    // The next StartTimer sees the cleared flag and arms the timer again.
    KeCancelTimer(&g.Ch4Timer);
    g.Ch4TimerArmed = FALSE;
  }
}

}  // namespace zelvcapi

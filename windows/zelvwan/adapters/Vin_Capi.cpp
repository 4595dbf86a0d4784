// The Vintorra PCI layer's CAPI side: CAPI requests and responses of the
// core into mailbox commands (or answered here), mailbox events into CAPI
// confirmations and indications, the data pages both ways with their flow
// control.
#include <cstring>

#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/adapters/Vin_Zai.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Text.h"

namespace zelvwan {

using layer::Le16;
using layer::Le32;
using layer::PutLe16;
using layer::PutLe32;

namespace {

// CAPI commands and subcommands.
enum : UCHAR {
  kAlert = 0x01, kConnect = 0x02, kConnectActive = 0x03, kDisconnect = 0x04, kListen = 0x05, kInfo = 0x08,
  kFacility = 0x80, kConnectB3 = 0x82, kConnectB3Active = 0x83, kDisconnectB3 = 0x84, kDataB3 = 0x86,
  kManufacturer = 0xFF,
};
// Vin_WriteMsg joins command and subcommand into one switch value, so CONNECT (0x02) with REQ
// (0x80) is 0x0280. The high bit of the subcommand is set in all four values.
enum : UCHAR { kReq = 0x80, kConf = 0x81, kInd = 0x82, kResp = 0x83 };

// 12 header bytes, then a 4-byte data field, 2 bytes of length, 2 of handle and 2 of flags: 12 + 4
// + 2 + 2 + 2 = 22. The received data follows at offset 22 and is not counted in the message's own
// length.
constexpr ULONG kDataB3IndLength = 22;

// ---- building messages ----
struct Out {
  // Not cleared on construction: just the first n bytes are valid, and Send passes exactly those
  // on.
  UCHAR m[kMsgAreaSize];
  ULONG n = 0;
  void U8(UCHAR v) {
    // A byte beyond the area is dropped without a sign to the caller, so an overlong message is
    // cut at kMsgAreaSize and n cannot run past the array.
    if (n < sizeof m) m[n++] = v;
  }
  // Low byte first, as CAPI messages have it: 0x2007 goes out as 07 20. U32 builds on this, low
  // word first.
  void U16(USHORT v) {
    U8(static_cast<UCHAR>(v));
    U8(static_cast<UCHAR>(v >> 8));
  }
  void U32(ULONG v) {
    U16(static_cast<USHORT>(v));
    U16(static_cast<USHORT>(v >> 16));
  }
  void Bytes(const UCHAR* p, ULONG k) {
    for (ULONG i = 0; i < k; ++i) U8(p[i]);
  }
  // An empty CAPI struct is a single length byte of zero. Leaving it out would shift the
  // parameters behind it.
  void Empty() { U8(0); }
};

// Writes the 12-byte header and must come before other appends, since it rewinds the buffer. The
// length word stays 0 here because the final size is not known yet; Send fills it in.
void Begin(Out& o, USHORT appl, UCHAR command, UCHAR sub, USHORT number, ULONG ident) {
  o.n = 0;
  o.U16(0);
  o.U16(appl);
  o.U8(command);
  o.U8(sub);
  o.U16(number);
  o.U32(ident);
}

// Completes the length word and hands the message to the core. With messageLength 0 the whole
// buffer counts as message. Data indications pass 22 instead, so the length word covers the
// parameters while o.n still includes the data behind them. When the core cannot take the message
// it is logged and lost; callers get no result.
void Send(VinContext* v, Out& o, ULONG messageLength = 0) {
  PutLe16(o.m, static_cast<USHORT>(messageLength ? messageLength : o.n));
  if (ZaiIndicateMessage(v->Adapter, o.m, o.n) != NDIS_STATUS_SUCCESS)
    DebugPrint(DBG_ERROR, v->Adapter, nullptr, "VinZAI: DPC: FreeMsgQueue empty!!!");
}

// One counter serves the indications of both controllers and of all drivers. Confirmations do not
// draw from it: they repeat the number of their request so that the driver can match them.
USHORT NextIndication(VinContext* v) { return v->IndicationNumber++; }

// The common confirmation of 14 bytes: header plus info word, where 0 means accepted. DATA_B3,
// FACILITY and MANUFACTURER confirmations carry other parameters and are built where they are
// needed.
void Conf(VinContext* v, USHORT appl, UCHAR command, USHORT number, ULONG ident, USHORT info) {
  Out o;
  Begin(o, appl, command, kConf, number, ident);
  o.U16(info);
  Send(v, o);
}

void DisconnectInd(VinContext* v, USHORT appl, ULONG plci, USHORT reason) {
  Out o;
  Begin(o, appl, kDisconnect, kInd, NextIndication(v), plci);
  o.U16(reason);
  Send(v, o);
}

// With `reason` a zero reason word goes before the empty NCPI, as DISCONNECT_B3_IND needs it (15
// bytes); CONNECT_B3_IND and CONNECT_B3_ACTIVE_IND go without it (13 bytes).
void B3Ind(VinContext* v, USHORT appl, UCHAR command, ULONG ncci, bool reason) {
  Out o;
  Begin(o, appl, command, kInd, NextIndication(v), ncci);
  if (reason) o.U16(0);
  o.Empty();  // NCPI
  Send(v, o);
}

void ManufacturerInd(VinContext* v, int ctrl, USHORT driver, UCHAR id, UCHAR cref) {
  Out o;
  Begin(o, driver, kManufacturer, kInd, NextIndication(v), static_cast<ULONG>(ctrl + 1));
  o.U32(zelv::kCapiManufacturerId);
  // The struct holds 5 bytes: the one-byte id and the 32-bit value after it.
  o.U8(5);
  o.U8(id);
  // The low byte is the controller number counted over all cards, the next byte the call
  // reference. With a base of 2, ctrl 1 and cref 0x21 the value is 0x2104. The header's ident, in
  // contrast, counts controllers within this card.
  o.U32(static_cast<ULONG>((v->Adapter->CapiControllerBase + ctrl + 1) & 0xFF) | static_cast<ULONG>(cref) << 8);
  Send(v, o);
}

// A status MANUFACTURER_IND to every registered driver that asked for them.
void StatusToAll(VinContext* v, int ctrl, UCHAR id, UCHAR cref) {
  // Counts from driver 0, unlike the loops that offer calls: a status message needs no owner, and
  // 0 is kept as "no owner" just in VinCall.
  for (USHORT d = 0; d < kMaxDrivers; ++d)
    if (v->Apps[d].Registered && v->Apps[d].StatusMessages) ManufacturerInd(v, ctrl, d, id, cref);
}

// ---- reading parameters ----
// A cursor over a message's parameters; every read is checked.
struct In {
  // A failed read returns zero or null, leaves ok false for good and does not raise an error by
  // itself. Callers can therefore read a whole row of parameters and test ok once at the end.
  // Before trusting `at` as the start of what follows, they have to look at ok.
  const UCHAR* p;
  ULONG n;
  ULONG at;
  bool ok = true;
  USHORT U16() {
    if (at + 2 > n) return ok = false, 0;
    USHORT v = Le16(p + at);
    at += 2;
    return v;
  }
  ULONG U32() {
    if (at + 4 > n) return ok = false, 0;
    ULONG v = Le32(p + at);
    at += 4;
    return v;
  }
  // A struct: its contents (after the length byte(s)) and their length.
  const UCHAR* Struct(ULONG* length) {
    *length = 0;
    if (at >= n) return ok = false, nullptr;
    // One length byte, or 0xFF followed by a 16-bit length: the bytes FF 2C 01 announce 300 bytes
    // of contents.
    ULONG len = p[at++];
    if (len == 0xFF) {
      if (at + 2 > n) return ok = false, nullptr;
      len = Le16(p + at);
      at += 2;
    }
    // Checked before the cursor moves, so a struct that claims more than the message holds yields
    // null and length 0.
    if (at + len > n) return ok = false, nullptr;
    const UCHAR* s = p + at;
    at += len;
    *length = len;
    // An empty struct gives a non-null pointer with length 0. That pointer already stands on the
    // next parameter, so callers have to test the length before reading through it.
    return s;
  }
};

// Copies digits into a record field {length, up to 21 characters}: a text
// that does not fit is cut (logged), nothing is written past the field.
void PutField(VinContext* v, UCHAR* field, const UCHAR* text, ULONG length, const char* what) {
  // A field takes 22 bytes, one for the length and 21 for text. The four fields of a record
  // therefore lie at 6, 28, 50 and 72, and the modem settings begin at 94. One character more
  // would overwrite the length byte of the next field.
  if (length > 21) {
    DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: %s of %d characters cut to 21", what, length);
    length = 21;
  }
  // Bytes behind the text keep what they held; readers go by the length byte. With length 0 `text`
  // may be null, as it is not touched then.
  field[0] = static_cast<UCHAR>(length);
  if (length) std::memcpy(field + 1, text, length);
}

// A field of a record from the card, its length limited to the field.
ULONG FieldLength(const UCHAR* field) { return field[0] < 21 ? field[0] : 21; }

// The array size of 22 is part of the parameter type: 21 characters at most and the closing zero.
void FieldText(const UCHAR* field, CHAR (&text)[22]) {
  ULONG n = FieldLength(field);
  std::memcpy(text, field + 1, n);
  text[n] = 0;
}

// Controller number from 1 in the low byte, call reference above it: ctrl 0 and cref 0x21 give
// 0x2101. Vin_WriteMsg takes the same value apart again, and an NCCI is this value with 0x10000
// added.
ULONG Plci(int ctrl, UCHAR cref) { return static_cast<ULONG>(ctrl + 1) | static_cast<ULONG>(cref) << 8; }

// ---- slots, pages, commands ----

VinBChannel* SlotOf(VinController& c, UCHAR cref) {
  // Null when the call holds no slot, which is normal for a call that is offered but not accepted,
  // or whose slot went with a disconnect.
  for (auto& s : c.Slots)
    if (s.InUse && s.CallRef == cref) return &s;
  return nullptr;
}

// Asking again for a call that already has a slot returns that slot untouched, so transfer state
// is not lost. A fresh slot starts with its counters and flags cleared; null means that the
// controller's slots are all taken.
VinBChannel* TakeSlot(VinController& c, UCHAR cref) {
  if (VinBChannel* s = SlotOf(c, cref)) return s;
  for (auto& s : c.Slots)
    if (!s.InUse) {
      // The fields below belong to the previous call and would otherwise stall or mix up the new
      // one, for example a stale PagesOnCard of 2 would keep SendPages from sending. The queue is
      // not reset here because FreeSlot empties it when a call gives its slot up.
      s.InUse = TRUE;
      s.CallRef = cref;
      s.WritePending = FALSE;
      s.PagesOnCard = 0;
      s.Unanswered = 0;
      s.ReadDoneHeld = FALSE;
      s.ReceiveLength = 0;
      s.ReceiveBusy = s.ReceiveHeld = FALSE;
      s.SendLength = s.SendPosition = 0;
      s.SendBusy = FALSE;
      return &s;
    }
  return nullptr;
}

// The slot owns its queued requests, and this releases them without a confirmation. The size
// passed to NdisFreeMemory has to equal the allocated one, which is why it is computed from the
// stored Length just as in DataB3Req.
void FreeQueue(VinBChannel& s) {
  while (PLIST_ENTRY e = NdisInterlockedRemoveHeadList(&s.Queue, &s.QueueLock)) {
    auto* r = CONTAINING_RECORD(e, VinDataReq, Link);
    NdisFreeMemory(r, static_cast<UINT>(offsetof(VinDataReq, Message) + r->Length), 0);
  }
}

// The pointer must point into c.Slots of the same controller; the index is what PageSlot stores.
int SlotIndex(VinController& c, VinBChannel* s) { return static_cast<int>(s - c.Slots); }

// Ends the transfer state of a call: queued requests are freed and the data pages still out for
// the slot are disowned. A BUFRET that arrives later for such a page finds owner 0 and is ignored,
// so it cannot lower the page count of the slot's next call. Pages marked kVinOwnRecords are left
// to their own BUFRET.
void FreeSlot(VinContext* v, int ctrl, VinBChannel* s, const char* why) {
  VinController& c = v->Ctrl[ctrl];
  FreeQueue(*s);
  for (int p = 0; p < kVinHostPages; ++p)
    if (c.PageOwner[p] && c.PageOwner[p] != kVinOwnRecords && c.PageSlot[p] == SlotIndex(c, s)) {
      DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: Free Host to Mailbox Buffer %d (%s)", p, why);
      c.PageOwner[p] = 0;
    }
  s->InUse = FALSE;
}

// Acknowledges received data for a call. Received also sends it after dropping a block, since the
// card would otherwise go on waiting. Holding it back is how the receive window slows the card
// down.
void ReadDone(VinContext* v, int ctrl, UCHAR cref) {
  Vin_ExecuteCommand(v, ctrl, static_cast<USHORT>(VIN_CLASS_NONE | cref << 8), 0);
}

// The SPID select before a call command on US firmware.
void SpidSelect(VinContext* v, int ctrl, VinCall& call, UCHAR cref, const char* what) {
  // Without US firmware or without a stored configuration there is nothing to select, and the call
  // command goes out alone.
  if (!v->UsFirmware || !v->Adapter->ControllerConfigs) return;
  // The id can come straight from a driver's message (PrivateInfo stores it as it is), so an id
  // outside the table falls back to entry 0 before it is used as an index.
  USHORT id = call.SpidId < kSpidEntries ? call.SpidId : 0;
  DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: %s: Using SPIDId  %d", what, id);
  const char* spid = v->Adapter->ControllerConfigs[ctrl].Spid[id].Spid;
  // One length byte and up to 33 characters. The buffer is cleared and sent at its full 34 bytes,
  // so the unused tail is zero.
  UCHAR data[34] = {};
  ULONG n = 0;
  while (spid[n] && n < 33) {
    data[1 + n] = static_cast<UCHAR>(spid[n]);
    ++n;
  }
  data[0] = static_cast<UCHAR>(n);
  Vin_SendBuffer(v, ctrl, static_cast<USHORT>(VIN_CLASS_CONTROL | cref << 8), static_cast<USHORT>(VINDRV_SPID_SELECT << 8),
                 data, sizeof data, kVinOwnRecords);
}

// A call command; with the record when it carries one. FALSE when no host page was free.
bool CallCommand(VinContext* v, int ctrl, UCHAR cref, UCHAR command, bool withRecord, USHORT owner, const char* what) {
  // The first word holds the class and, in its high byte, the call reference; the second holds the
  // command in its high byte. The SPID select has to go out ahead of the command it applies to.
  VinCall& call = v->Ctrl[ctrl].Calls[cref];
  SpidSelect(v, ctrl, call, cref, what);
  USHORT w0 = static_cast<USHORT>(VIN_CLASS_CONTROL | cref << 8);
  bool ok = true;
  // The result depends on a host page just for commands with a record; a command without one
  // reports TRUE. Owner 0 becomes kVinOwnRecords, so that a later BUFRET simply frees the page
  // instead of being counted for a slot.
  if (withRecord)
    ok = Vin_SendBuffer(v, ctrl, w0, static_cast<USHORT>(command << 8), call.Record, kVinRecordSize,
                        owner ? owner : kVinOwnRecords) >= 0;
  else
    Vin_ExecuteCommand(v, ctrl, w0, static_cast<USHORT>(command << 8));
  DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: %s return %s", what, ok ? "TRUE" : "FALSE");
  return ok;
}

// Clears owner, offers, states and NCCI but keeps the record of the call. B3State is set by name
// afterwards, so the result does not depend on the value of VIN_B3_NONE.
void ResetCall(VinCall& call) {
  UCHAR record[kVinRecordSize];
  std::memcpy(record, call.Record, sizeof record);
  NdisZeroMemory(&call, sizeof call);
  std::memcpy(call.Record, record, sizeof record);
  call.B3State = VIN_B3_NONE;
}

// ---- private additional info ----
// The list {length, type, data} behind the standard parameters: type 1
// VinModemSettings, type 2 a u16 SPID id. `stopAtUnknown` ends the walk at
// an unknown type (dialling); otherwise it is logged and skipped.
void PrivateInfo(VinContext* v, In& in, VinCall& call, bool stopAtUnknown, const char* who) {
  // Starts where the standard parameters ended, so the caller must have read exactly those and
  // found them complete. A length of 0 or the end of the message closes the list.
  while (in.at < in.n) {
    UCHAR length = in.p[in.at];
    if (length == 0) return;
    // The length counts the type byte and the data but not itself, hence the extra 1. An entry
    // that reaches past the message ends the walk, as the start of a next one could not be found.
    if (in.at + 1 + length > in.n) {
      DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: %s private additional info past the message", who);
      return;
    }
    const UCHAR* d = in.p + in.at + 1;
    in.at += 1u + length;
    UCHAR type = d[0];
    if (type == 1) {
      // Settings shorter than the full block are skipped, because the copy below reads
      // kVinModemSettings bytes. The 1 is for the type byte.
      if (length < 1 + kVinModemSettings) {
        DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: %s VinModemSettings of %d bytes ignored", who, length - 1);
        continue;
      }
      std::memcpy(call.Record + 94, d + 1, kVinModemSettings);
      DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: %s copy VinModemSettings!", who);
    } else if (type == 2 && length >= 3) {
      call.SpidId = Le16(d + 1);
      DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: %s got SPID ID: %d!", who, call.SpidId);
    } else {
      DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: %s unknown private additional info!", who);
      if (stopAtUnknown) return;
    }
  }
}

// ---- the B protocols of a call ----
struct BProtocol {
  // With present false the numbers keep these defaults. Dialling without a B protocol then gets
  // protocol byte 4, the same as B1, B2 and B3 of 0.
  bool present = false;
  USHORT b1 = 0, b2 = 0, b3 = 0;
  ULONG rate = 0;
  USHORT bits = 8;
  bool haveConfig = false;
};

// The struct starts with three 16-bit protocol numbers, followed by their configuration structs,
// of which the first one (B1) is read. Fewer than 6 bytes count as no B protocol at all.
BProtocol ParseBProtocol(const UCHAR* s, ULONG length) {
  BProtocol b;
  if (!s || length < 6) return b;
  b.present = true;
  b.b1 = Le16(s);
  b.b2 = Le16(s + 2);
  b.b3 = Le16(s + 4);
  In in{s, length, 6};
  ULONG cl = 0;
  const UCHAR* c1 = in.Struct(&cl);
  // Rate and bit count are optional in turn: 2 bytes give the rate, 4 bytes also the bits.
  // Contents of 80 25 08 00 mean rate 9600 and 8 bits, for which AsyncRateByte gives 0x86. Without
  // the second word the default of 8 bits stays.
  if (c1 && cl >= 2) {
    b.haveConfig = true;
    b.rate = Le16(c1);
    if (cl >= 4) b.bits = Le16(c1 + 2);
  }
  return b;
}

// Zero stands for a rate without a code. DialProtocol refuses the call on it, ConnectResp falls
// back to 0x80.
UCHAR AsyncRateByte(ULONG rate) {
  switch (rate) {
    case 300: return 0x81;
    case 600: return 0x82;
    case 1200: return 0x83;
    case 2400: return 0x84;
    case 4800: return 0x85;
    case 9600: return 0x86;
    case 19200: return 0x87;
    case 38400: return 0x88;
    default: return 0;
  }
}

// The protocol byte of an outgoing call, 0 when refused.
UCHAR DialProtocol(VinController& c, USHORT cip, const BProtocol& b, bool external, bool* t90) {
  *t90 = false;
  // The first checks weed out what the controller cannot do, then the switch maps B2 and B1 to the
  // card's protocol byte. A combination without an entry yields 0, and ConnectReq confirms it with
  // 0x2007.
  if (cip == 4711) return 0;
  if (!b.present) return 4;
  USHORT b1 = b.b1, b2 = b.b2, b3 = b.b3;
  if (b1 != 0 && b1 != 1 && b1 != 2 && b1 != 3 && b1 != 4 && b1 != 7) return 0;
  // Dialling is stricter than answering: 300 to 2400 have a rate byte but are refused here, while
  // ConnectResp takes them. Rate 9600 with 8 bits passes when ItacPresent is set and ends as 0x86.
  if (b1 == 2 && (!c.ItacPresent || b.rate < 4800 || !AsyncRateByte(b.rate) || b.bits != 8)) return 0;
  // An absent configuration leaves the rate at 0 and is accepted like an explicit 56000.
  if (b1 == 3 && b.rate != 0 && b.rate != 56000) return 0;
  if ((b1 == 4 || b1 == 7) && !c.ModemPresent) return 0;
  // B3 protocols 4 and 7 go just with the B2 protocol of the same number; 0 and 1 go with the
  // others as well.
  if (b3 != 0 && b3 != 1 && !(b3 == 4 && b2 == 4) && !(b3 == 7 && b2 == 7)) return 0;
  *t90 = b3 == 1;
  // In this table the byte for B1 3 is the byte for B1 0 plus 32: 4 and 36, 2 and 34, 3 and 35, 5
  // and 37. CipOf tests that same bit (0x20) on incoming calls.
  switch (b2) {
    case 0:
      if (b1 == 0) return 4;
      if (b1 == 3) return 36;
      return 0;
    case 1:
      if (b1 == 0) return 2;
      if (b1 == 3) return 34;
      if (b1 == 1) return external ? 0xF0 : 0xF1;
      if (b1 == 2) return AsyncRateByte(b.rate);
      return 0;
    case 4: return b1 == 4 ? 0xC1 : 0;
    case 7:
      if (b1 == 7) return 0xC2;
      if (b1 == 2) return AsyncRateByte(b.rate);
      return 0;
    case 0x81: return b1 == 0 ? 3 : b1 == 3 ? 35 : 0;
    case 0x82: return b1 == 0 ? 5 : b1 == 3 ? 37 : 0;
    default: return 0;
  }
}

// ---- requests ----

struct Request {
  // Points into the buffer given to Vin_WriteMsg, so it must not be kept after the call returns.
  // DataB3Req copies a request that has to wait.
  const UCHAR* m;
  ULONG length;     // the message's own length
  ULONG available;  // bytes valid from the message on (data behind a DATA_B3_REQ)
  USHORT appl;
  UCHAR command, sub;
  USHORT number;
  ULONG ident;
  int ctrl;  // 0 or 1
  UCHAR cref;
};

// Works in steps that each can refuse the request: line usage, parameters, call reference and
// slot, protocol, and last the command to the card. A refusal is confirmed with the bare
// controller number as ident, because no PLCI exists then.
void ConnectReq(VinContext* v, const Request& r) {
  VinController& c = v->Ctrl[r.ctrl];
  // DeviceUsage is what the card last reported with status 42. The controller counts as full when
  // bit 0 is set in both bytes; one free side is enough to dial.
  if (c.DeviceUsage[0] & 1 && c.DeviceUsage[1] & 1) {
    DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: C: CONNECT CON   Device used $%X!", c.DeviceUsage[0]);
    return Conf(v, r.appl, kConnect, r.number, static_cast<ULONG>(r.ctrl + 1), 0x2003);
  }
  // Parameters begin behind the 12 header bytes. The structs marked below are read merely to move
  // the cursor, since the private list comes after the last of them.
  In in{r.m, r.length, 12};
  USHORT cip = in.U16();
  ULONG calledLen, callingLen, calledSubLen, callingSubLen, bpLen, l;
  const UCHAR* called = in.Struct(&calledLen);
  const UCHAR* calling = in.Struct(&callingLen);
  const UCHAR* calledSub = in.Struct(&calledSubLen);
  const UCHAR* callingSub = in.Struct(&callingSubLen);
  const UCHAR* bp = in.Struct(&bpLen);
  in.Struct(&l);  // BC
  in.Struct(&l);  // LLC
  in.Struct(&l);  // HLC
  in.Struct(&l);  // additional info
  bool parsed = in.ok;
  // A call reference not used by a slot of the controller, and a free slot.
  UCHAR cref = 0;
  for (int t = 0; t < 16 && !cref; ++t) {
    // Outgoing calls use the 16 references 0x20 to 0x2F, tried round from NextOutgoingRef.
    // Starting at 0x2E, t = 0 gives 0x2E, t = 1 gives 0x2F and t = 2 wraps to 0x20. References
    // that fell idle last are thus not the first to be used again.
    UCHAR candidate = static_cast<UCHAR>(0x20 + (v->NextOutgoingRef - 0x20 + t) % 16);
    // Both tests are needed: a call can have lost its slot while the driver has yet to answer the
    // DISCONNECT_IND, and its reference is still taken until that answer sets it idle.
    if (!SlotOf(c, candidate) && c.Calls[candidate].CallState == VIN_CALL_IDLE) cref = candidate;
  }
  VinBChannel* slot = cref ? TakeSlot(c, cref) : nullptr;
  if (!parsed || !slot) {
    if (!slot) DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: Dial no more free B-Channels ???");
    DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: VINDRV_DIAL return FALSE");
    return Conf(v, r.appl, kConnect, r.number, static_cast<ULONG>(r.ctrl + 1), 0x2007);
  }
  // Moves on as soon as reference and slot are found, even if the protocol is refused further
  // down.
  v->NextOutgoingRef = static_cast<UCHAR>(cref == 0x2F ? 0x20 : cref + 1);
  VinCall& call = c.Calls[cref];
  NdisZeroMemory(&call, sizeof call);
  // Layout of the record as this code fills and reads it: length at 0, cause at 2, protocol byte
  // at 3, SPV at 4, EAZ at 5, then the number and subaddress fields from 6 on and the modem
  // settings at 94. An offset changed here has to change in ConnectInd and CallPresent too.
  UCHAR* rec = call.Record;
  PutLe16(rec, static_cast<USHORT>(kVinRecordSize));
  // Calling party number: {type, presentation, digits}; called: {type, digits}.
  ULONG localDigits = callingLen > 2 ? callingLen - 2 : 0;
  PutField(v, rec + 6, calling ? calling + 2 : nullptr, localDigits, "calling party number");
  // The EAZ is the last digit of the calling number, '5' for "12345", and '0' without a number. It
  // is taken from the message, so it stays right even when the number in the field was cut to 21.
  rec[5] = localDigits ? calling[2 + localDigits - 1] : '0';
  // One type byte is skipped here, while the calling number and the subaddresses have two bytes
  // ahead of their digits.
  PutField(v, rec + 50, called ? called + 1 : nullptr, calledLen > 1 ? calledLen - 1 : 0, "called party number");
  PutField(v, rec + 28, calledSub && calledSubLen > 2 ? calledSub + 2 : nullptr, calledSubLen > 2 ? calledSubLen - 2 : 0,
           "called party subaddress");
  PutField(v, rec + 72, callingSub && callingSubLen > 2 ? callingSub + 2 : nullptr,
           callingSubLen > 2 ? callingSubLen - 2 : 0, "calling party subaddress");
  rec[4] = 0;  // SPV
  BProtocol b = ParseBProtocol(bp, bpLen);
  if (b.present) {
    DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: using internal protocols..");
    DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: CIP=%d  B1Protocol=%d  B2Protocol=%d  B3Protocol=%d", cip, b.b1,
               b.b2, b.b3);
  }
  bool t90 = false;
  // Bit 7 of the ident marks an external controller. Vin_WriteMsg masks it out of the controller
  // number, so it is still to be had just from r.ident.
  UCHAR protocol = DialProtocol(c, cip, b, (r.ident & 0x80) != 0, &t90);
  if (!protocol) {
    // Neither pages nor queued requests exist for the slot yet, so clearing InUse is enough to
    // give it back.
    slot->InUse = FALSE;
    DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: SendDialToVin: wrong B-Protocol!! return TRUE");
    return Conf(v, r.appl, kConnect, r.number, static_cast<ULONG>(r.ctrl + 1), 0x2007);
  }
  rec[3] = protocol;
  call.T90 = t90;
  // Runs after the protocol check and before the send: the modem settings go into the record about
  // to be sent, and the SPID id is used by the select that CallCommand sends first.
  PrivateInfo(v, in, call, true, "SendDialToVin");
  call.Owner = r.appl;
  call.MsgNumber = r.number;
  call.B3State = VIN_B3_NONE;
  // 2 marks a call dialled here, 1 an incoming one (set in CallPresent). The answers to
  // CONNECT_ACTIVE_IND and DISCONNECT_IND are handled differently by it.
  call.Direction = 2;
  call.CallState = VIN_CALL_OFFERED;
  DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: SendDialToVin for AplID: %d   Vin - Protocol: $%02X (%s)", r.appl,
             protocol, t90 ? "T.90" : "-");
  // The call was filled in before the send because the command needs its contents; without a host
  // page, slot and call are both cleared again and the driver gets a refusal.
  if (!CallCommand(v, r.ctrl, cref, VINDRV_DIAL, true, r.appl, "VINDRV_DIAL")) {
    slot->InUse = FALSE;
    NdisZeroMemory(&call, sizeof call);
    return Conf(v, r.appl, kConnect, r.number, static_cast<ULONG>(r.ctrl + 1), 0x2007);
  }
  // This confirmation tells the driver its PLCI, so it goes ahead of the INFO_IND, which already
  // uses it.
  Conf(v, r.appl, kConnect, r.number, Plci(r.ctrl, cref), 0);
  if (v->Apps[r.appl].Listen[r.ctrl].InfoMask & 1) {
    Out o;
    Begin(o, r.appl, kInfo, kInd, NextIndication(v), Plci(r.ctrl, cref));
    o.U16(0x8002);
    o.Empty();
    Send(v, o);
  }
}

void ConnectResp(VinContext* v, const Request& r) {
  VinController& c = v->Ctrl[r.ctrl];
  VinCall& call = c.Calls[r.cref];
  // The first driver to accept gets the call; a later answer is met with DISCONNECT_IND and reason
  // 0. An owner that came from ALERT_REQ alone does not block the answer.
  if (call.Owner && !call.AlertClaim) return DisconnectInd(v, r.appl, Plci(r.ctrl, r.cref), 0);
  In in{r.m, r.length, 12};
  USHORT reject = in.U16();
  ULONG bpLen, numLen, l;
  const UCHAR* bp = in.Struct(&bpLen);
  const UCHAR* number = in.Struct(&numLen);
  in.Struct(&l);  // connected subaddress
  in.Struct(&l);  // LLC
  in.Struct(&l);  // additional info
  BProtocol b = ParseBProtocol(bp, bpLen);
  CHAR text[22] = {};
  ULONG digits = number && numLen > 2 ? numLen - 2 : 0;
  std::memcpy(text, number ? number + 2 : reinterpret_cast<const UCHAR*>(""), digits < 21 ? digits : 21);
  DebugPrint(DBG_INFO, v->Adapter, nullptr,
             "VinZAI: A --> C: CONNECT RESP PLCI: $%X Reject: %d B1P: %d B2P: %d B3P: %d ConNr: %s Len: %d", r.ident,
             reject, b.b1, b.b2, b.b3, text, digits);
  if (digits) {
    // The log text above is limited to 21 characters on its own. The connected number then
    // replaces the local number in the record; without digits the number the card reported stays.
    if (digits > 21) DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: Connect RESP: Wrong Connect Nr Len!");
    PutField(v, call.Record + 6, number + 2, digits, "connected number");
  }
  // Skipped when a standard parameter was cut short, since the cursor would not stand on the
  // private list then. The answer itself is still carried out.
  if (in.ok) PrivateInfo(v, in, call, false, "SendConnectResToVin");
  if (reject == 0) {
    // The slot is taken on acceptance and not when the call is offered, so unanswered calls do not
    // use up channels. Without one the card is told busy and the driver that the call ended.
    VinBChannel* slot = TakeSlot(c, r.cref);
    if (!slot) {
      DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: Connect no more free B-Channels ???");
      CallCommand(v, r.ctrl, r.cref, VINDRV_BUSY, false, 0, "VINDRV_BUSY");
      call.Completion = VIN_DONE_REJECTED;
      return DisconnectInd(v, r.appl, Plci(r.ctrl, r.cref), 0);
    }
    call.Owner = r.appl;
    // A reference into the record, holding the byte reported by the card. B1 picks a first value
    // and B2 may replace it: with no B protocol p becomes 2 and then 4, with B1 3 and B2 1 it is
    // 34, with B1 0 and B2 1 it stays 2.
    UCHAR& p = call.Record[3];
    USHORT b1 = b.present ? b.b1 : 0, b2 = b.present ? b.b2 : 0;
    switch (b1) {
      case 0: p = 2; break;
      case 1:
        // A reported 0xF0 or 0xE0 is kept when the driver addresses an external controller;
        // otherwise 0xF7 is used.
        if (!((p == 0xF0 || p == 0xE0) && (r.ident & 0x80))) p = 0xF7;
        break;
      case 2:
        // A missing or unknown rate gives 0x80. Without ItacPresent the byte from the card stays
        // as it was.
        if (c.ItacPresent) p = b.haveConfig && AsyncRateByte(b.rate) ? AsyncRateByte(b.rate) : 0x80;
        break;
      case 3: p = 34; break;
      case 4: p = 0xC1; break;
      case 7: p = 0xC2; break;
      default: break;
    }
    switch (b2) {
      case 0: p = b1 == 3 ? 36 : 4; break;
      case 1:
        if (b1 == 3) p = 34;
        break;
      case 0x81: p = b1 == 3 ? 35 : 3; break;
      case 0x82: p = b1 == 3 ? 37 : 5; break;
      default: break;
    }
    // Decides for the whole call whether SendData puts two header bytes before each block and
    // Received takes two off.
    call.T90 = b.present && b.b3 == 1;
    call.Record[4] = 0;
    call.Record[5] = '0';
    DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: SendConnectToVin -- Protocol: $%02X ApplId %d assigned to CRef: $%X!",
               p, r.appl, r.cref);
    if (!CallCommand(v, r.ctrl, r.cref, VINDRV_CONNECT, true, r.appl, "VINDRV_CONNECT")) {
      // Not sent (every host page on the card): the call is refused instead of left waiting.
      FreeSlot(v, r.ctrl, slot, "connect not sent");
      call.Owner = 0;
      CallCommand(v, r.ctrl, r.cref, VINDRV_BUSY, false, 0, "VINDRV_BUSY");
      call.Completion = VIN_DONE_REJECTED;
      return DisconnectInd(v, r.appl, Plci(r.ctrl, r.cref), 0);
    }
    call.Completion = VIN_DONE_ACCEPTED;
    return;
  }
  if (reject == 1) {
    // Reject 1 withdraws just this driver's offer. With two offers the first such answer lowers
    // the count to 1 and sends nothing; the second brings it to 0 and clears the call at the card.
    // Values 2 to 8 send busy at once.
    if (call.OfferCount) --call.OfferCount;
    if (call.OfferCount == 0) CallCommand(v, r.ctrl, r.cref, VINDRV_CLEAR, false, 0, "VINDRV_CLEAR");
  } else if (reject <= 8) {
    CallCommand(v, r.ctrl, r.cref, VINDRV_BUSY, false, 0, "VINDRV_BUSY");
  } else {
    return;
  }
  // One bit per driver number, driver 3 being 0x08. With the bit gone CallCleared sends this
  // driver no second DISCONNECT_IND, and its DISCONNECT_RESP does not lower OfferCount again.
  call.Offered &= static_cast<UCHAR>(~(1u << r.appl));
  call.Completion = VIN_DONE_REJECTED;
  DisconnectInd(v, r.appl, Plci(r.ctrl, r.cref), 0);
}

void AlertReq(VinContext* v, const Request& r) {
  VinCall& call = v->Ctrl[r.ctrl].Calls[r.cref];
  // One driver can alert for a call. A second one is told so by 0x0003 and can still accept the
  // call through CONNECT_RESP.
  if (call.Owner) return Conf(v, r.appl, kAlert, r.number, r.ident, 0x0003);
  In in{r.m, r.length, 12};
  ULONG l;
  in.Struct(&l);  // additional info
  if (in.ok) PrivateInfo(v, in, call, false, "SendAlertToVin");
  // Not sent (every host page on the card): the call stays unclaimed.
  if (!CallCommand(v, r.ctrl, r.cref, VINDRV_ALERT, true, r.appl, "VINDRV_ALERT"))
    return Conf(v, r.appl, kAlert, r.number, r.ident, 0x1108);
  call.Owner = r.appl;
  // Set together with the owner: it marks the call as alerted but not accepted, which is what lets
  // ConnectResp pass although an owner exists.
  call.AlertClaim = TRUE;
  Conf(v, r.appl, kAlert, r.number, r.ident, 0);
}

// The DISCONNECT_IND of a call that ends: the owner and the claim go.
void EndCall(VinContext* v, int ctrl, UCHAR cref) {
  VinCall& call = v->Ctrl[ctrl].Calls[cref];
  // The low 7 bits of the cause go into the 0x34xx range: cause 0x90 gives 0x3490, and so does
  // 0x10.
  USHORT reason = static_cast<USHORT>(0x3480 | (call.Cause & 0x7F));
  // Kept aside because the owner is cleared before the indication goes out. A second EndCall for
  // the call finds no owner and sends nothing, so the driver hears of the end once.
  USHORT owner = call.Owner;
  call.Completion = VIN_DONE_DISCONNECTED;
  call.Owner = 0;
  call.AlertClaim = FALSE;
  call.B3State = VIN_B3_NONE;
  if (owner) DisconnectInd(v, owner, Plci(ctrl, cref), reason);
}

void SendPages(VinContext* v, int ctrl, VinBChannel* s);

// The block of a DATA_B3_REQ on its way: into the slot's send buffer, its first pages to the card.
void SendData(VinContext* v, int ctrl, UCHAR cref, const UCHAR* m, ULONG available) {
  // Used for a request straight from the driver and for one from the queue, so it reads the fields
  // from the raw message. It copies the data, and the caller may free or reuse the message right
  // afterwards.
  VinController& c = v->Ctrl[ctrl];
  VinCall& call = c.Calls[cref];
  VinBChannel* s = SlotOf(c, cref);
  USHORT length = Le16(m + 16);
  USHORT handle = Le16(m + 18);
  // Flags are read just when the message is long enough to have them (22 bytes). They are logged
  // and have no influence on the sending.
  USHORT flags = Le16(m) >= 22 ? Le16(m + 20) : 0;
  ULONG msgLength = Le16(m);
  if (!s || msgLength + length > available) return;
  if (flags) DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: C: Flags not zero!");
  ULONG prefix = call.T90 ? 2 : 0;
  if (s->SendBusy) DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: BSendData: buffer already used!!!");
  // WriteDone builds the DATA_B3_CONF from these two fields. There is one pair per slot, so the
  // next block must not start before the current one is confirmed.
  s->ReqMsgNumber = Le16(m + 6);
  s->ReqHandle = handle;
  s->WritePending = TRUE;
  // The T.90 header, written in any case: with prefix 0 the data is copied over it, with prefix 2
  // it stays in front.
  s->Send[0] = 0x01;
  s->Send[1] = 0x00;
  // DataB3Req has checked length + 2 against kVinBufferSize, which leaves room for the header as
  // well.
  std::memcpy(s->Send + prefix, m + msgLength, length);
  s->SendLength = prefix + length;
  s->SendPosition = 0;
  s->SendBusy = TRUE;
  SendPages(v, ctrl, s);
}

// Pages of the slot's send buffer while fewer than two are on the card.
void SendPages(VinContext* v, int ctrl, VinBChannel* s) {
  VinController& c = v->Ctrl[ctrl];
  // At most two pages of a slot are on the card. The loop keeps its place in SendPosition, so
  // BufferReturned can call again and it carries on. A block of 600 bytes with pages of 256 sends
  // FIRST and MIDDLE now, and LAST with 88 bytes after a page has come back.
  while (s->SendBusy && s->PagesOnCard < 2 && s->SendPosition < s->SendLength) {
    ULONG left = s->SendLength - s->SendPosition;
    UCHAR cls;
    ULONG n;
    // The class tells the card where a page lies in its block: one that fits a single page is
    // SINGLE, otherwise FIRST, any number of MIDDLE and one LAST. A remainder of exactly one page
    // still counts as LAST.
    if (s->SendPosition == 0 && left <= kVinPageBytes) {
      cls = VIN_CLASS_SINGLE;
      n = left;
      DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: BSendPage: WRITE_SINGLE: Len %d", n);
    } else if (s->SendPosition == 0) {
      cls = VIN_CLASS_FIRST;
      n = kVinPageBytes;
      DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: BSendPage: WRITE_FIRST: Len 256");
    } else if (left <= kVinPageBytes) {
      cls = VIN_CLASS_LAST;
      n = left;
      DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: BSendPage: WRITE_LAST: Len %d", n);
    } else {
      cls = VIN_CLASS_MIDDLE;
      n = kVinPageBytes;
      DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: BSendPage: WRITE_Middle: Len 256");
    }
    // SINGLE and LAST carry their length in the high byte; a full 256 becomes 0, which Received
    // reads the same way in the other direction. FIRST and MIDDLE are full pages and pass 0.
    USHORT command = cls == VIN_CLASS_LAST || cls == VIN_CLASS_SINGLE ? static_cast<USHORT>((n & 0xFF) << 8) : 0;
    USHORT owner = c.Calls[s->CallRef].Owner;
    int page = Vin_SendBuffer(v, ctrl, static_cast<USHORT>(cls | s->CallRef << 8), command, s->Send + s->SendPosition,
                              n, owner);
    // Position and SendBusy stay as they are, so no byte is skipped when the page is tried again.
    if (page < 0) {
      // Not sent: it goes when a page comes back (BUFRET).
      DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: VINDRV_WRITE return FALSE");
      return;
    }
    // Tells BufferReturned and FreeSlot whose page it is. It is set after the send because the
    // page number is not known earlier.
    c.PageSlot[page] = static_cast<UCHAR>(SlotIndex(c, s));
    ++s->PagesOnCard;
    s->SendPosition += n;
  }
  // Free once the last byte is in a host page. The card may still be working on the block; that is
  // tracked by WritePending until WRITEDONE.
  if (s->SendPosition >= s->SendLength) s->SendBusy = FALSE;
}

// The next queued DATA_B3_REQ of the slot, when one waits.
void SendNextQueued(VinContext* v, int ctrl, VinBChannel* s, const char* emptyLog) {
  // Called when the slot can take another block. An empty queue is just logged, with a text that
  // tells which event asked.
  PLIST_ENTRY e = NdisInterlockedRemoveHeadList(&s->Queue, &s->QueueLock);
  if (!e) {
    DebugPrint(DBG_WARNING, v->Adapter, nullptr, "%s", emptyLog);
    return;
  }
  auto* r = CONTAINING_RECORD(e, VinDataReq, Link);
  // The record's Length covers message and data, so it serves as the available size. SendData has
  // copied the block when it returns, and the record can be freed.
  SendData(v, ctrl, s->CallRef, r->Message, r->Length);
  NdisFreeMemory(r, static_cast<UINT>(offsetof(VinDataReq, Message) + r->Length), 0);
}

void DataB3Req(VinContext* v, const Request& r) {
  VinController& c = v->Ctrl[r.ctrl];
  VinCall& call = c.Calls[r.cref];
  USHORT length = r.length >= 18 ? Le16(r.m + 16) : 0;
  USHORT handle = r.length >= 20 ? Le16(r.m + 18) : 0;
  DebugPrint(DBG_INFO, v->Adapter, nullptr,
             "VinZAI: A --> C: DATA_B3 REQ   ApplId: %d NCCI: $%X Len: %d Handle: $%X MsgNo: %d OutStB3: %d", r.appl,
             r.ident, length, handle, r.number, call.OutStB3);
  // DATA_B3_CONF has the handle ahead of the info word, 16 bytes in all, which is why Conf cannot
  // be used here.
  auto conf = [&](USHORT info) {
    Out o;
    Begin(o, r.appl, kDataB3, kConf, r.number, r.ident);
    o.U16(handle);
    o.U16(info);
    Send(v, o);
  };
  VinBChannel* s = SlotOf(c, r.cref);
  // The range test relies on the order of the call states: those from CONNECTED to XVIN must stay
  // next to each other in their enum.
  bool state = call.CallState >= VIN_CALL_CONNECTED && call.CallState <= VIN_CALL_XVIN && call.B3State == VIN_B3_ACTIVE;
  if (!state || !s || r.length < 20) {
    DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: DATA_B3_REQ not allowed in current state !!!");
    return conf(0x2001);
  }
  // The data must lie wholly behind the message in the buffer. The 2 bytes for a T.90 header are
  // reserved for other calls too, so the limit is the same for each block.
  if (r.length + length > r.available || length + 2u > kVinBufferSize) return conf(0x300C);
  // With nothing outstanding the block goes to the card at once. There is no confirmation yet:
  // WriteDone sends it when the card is finished, which is how the driver is kept from sending too
  // fast.
  if (call.OutStB3 == 0) {
    call.OutStB3 = 1;
    return SendData(v, r.ctrl, r.cref, r.m, r.available);
  }
  ULONG copy = r.length + length;
  VinDataReq* q = nullptr;
  // Message and data are copied together, because the driver's buffer cannot be relied on after
  // the return. If memory is short the request is confirmed with 0x1108 and the count stays
  // unchanged.
  if (NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&q), static_cast<UINT>(offsetof(VinDataReq, Message) + copy),
                                kZelvPoolTag) != NDIS_STATUS_SUCCESS) {
    DebugPrint(DBG_ERROR, v->Adapter, nullptr, "VinZAI: cannot queue DATA_B3_REQ!!!");
    return conf(0x1108);
  }
  q->Length = copy;
  std::memcpy(q->Message, r.m, copy);
  // Appended at the tail and taken from the head, so blocks leave in the order the driver sent
  // them.
  NdisInterlockedInsertTailList(&s->Queue, &q->Link, &s->QueueLock);
  // Counts the block in progress and those in the queue. With one in progress and two queued it is
  // 3, and each WRITEDONE takes one off.
  ++call.OutStB3;
}

void ManufacturerReq(VinContext* v, const Request& r) {
  if (r.length < 16 || Le32(r.m + 12) != zelv::kCapiManufacturerId) {
    DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: Unknown Manufacturer Req with ID: %d , so ignore",
               r.length >= 16 ? Le32(r.m + 12) : 0);
    return;
  }
  // The maker's struct {length, function, ...} lies at bytes 16 and 17, as
  // the CAPI driver and the bundling send it and the layer's own indication has it.
  if (r.length < 18 || r.m[16] == 0) return;
  UCHAR function = r.m[17];
  VinApp& app = v->Apps[r.appl];
  Out o;
  Begin(o, r.appl, kManufacturer, kConf, r.number, static_cast<ULONG>(r.ctrl + 1));
  o.U32(zelv::kCapiManufacturerId);
  switch (function) {
    // Both trace functions are confirmed and logged; no state changes here.
    case 1:
    case 2:
      DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: Manufacturer Req trace %s", function == 1 ? "on" : "off");
      return Send(v, o);
    case 3:
      app.StatusMessages = TRUE;
      Send(v, o);
      // The driver gets the current network status right after its confirmation. Otherwise it
      // would know nothing until the next change.
      return ManufacturerInd(v, r.ctrl, r.appl, static_cast<UCHAR>(v->Ctrl[r.ctrl].NetworkStatus), 0);
    case 4:
      app.StatusMessages = FALSE;
      return Send(v, o);
    default:
      DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: C: Manufacturer Req  unknown MsgID $%02X Contr: %d ", function,
                 r.ctrl + 1);
  }
}

void ListenReq(VinContext* v, const Request& r) {
  In in{r.m, r.length, 12};
  VinListen& l = v->Apps[r.appl].Listen[r.ctrl];
  // Read in this order, one mask after the other: separate declarators are evaluated from left to
  // right, and the cursor moves with each.
  ULONG info = in.U32(), cip = in.U32(), cip2 = in.U32();
  ULONG numberLen = 0, subLen = 0;
  in.Struct(&numberLen);
  in.Struct(&subLen);
  // The three masks take bytes 12 to 23. A message that ends after them is accepted, with the
  // lengths of the two structs left at 0; one that lacks a mask is refused and the old settings
  // stay.
  if (!in.ok && in.at < 24) return Conf(v, r.appl, kListen, r.number, static_cast<ULONG>(r.ctrl + 1), 0x2007);
  l.InfoMask = info;
  // Replaces the previous mask. A mask of 0 matches no call in CallPresent, so this is also how a
  // driver stops listening on the controller.
  l.CipMask = cip;
  l.CipMask2 = cip2;
  l.CallingLength = static_cast<UCHAR>(numberLen);
  l.SubaddressLength = static_cast<UCHAR>(subLen);
  DebugPrint(DBG_INFO, v->Adapter, nullptr,
             "VinZAI: A --> C: LISTEN REQ   Contr: %d InfoMask: $%X CIP: $%X CIP2: $%X CPNr: !", r.ctrl + 1, info, cip,
             cip2);
  Conf(v, r.appl, kListen, r.number, static_cast<ULONG>(r.ctrl + 1), 0);
}

// A call without an owner is not held by another, so requests on it pass.
bool OwnedByOther(const VinCall& call, USHORT appl) { return call.Owner && call.Owner != appl; }

}  // namespace

// The way in for CAPI messages from the core: checks length, controller and driver number, refuses
// requests on another driver's call, then dispatches. The status returned is success even for a
// refused or dropped message; the outcome reaches the driver as a CAPI confirmation.
NDIS_STATUS Vin_WriteMsg(MiniportAdapter* adapter, PUCHAR buffer, ULONG bufferLength) {
  VinContext* v = VinContextOf(adapter);
  // The message starts 4 bytes into the buffer and needs at least its 12-byte header.
  if (!v || !buffer || bufferLength < 4 + 12) return NDIS_STATUS_SUCCESS;
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: -- Vin_WriteMsg (Enter) --");
  Request r;
  r.m = buffer + 4;
  r.available = bufferLength - 4;
  r.length = Le16(r.m);
  // The message's own length must cover the header and fit the buffer. Later checks on r.length
  // depend on this one.
  if (r.length < 12 || r.length > r.available) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "VinZAI: bad CAPI message length %d", r.length);
    return NDIS_STATUS_SUCCESS;
  }
  r.appl = Le16(r.m + 2);
  r.command = r.m[4];
  r.sub = r.m[5];
  r.number = Le16(r.m + 6);
  r.ident = Le32(r.m + 8);
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: A --> C: Len: %d ApplID: %d Com: $%02X Sub: $%02X MNo: %d", r.length,
             r.appl, r.command, r.sub, r.number);
  // An ident of 0x2101 gives controller 1, ctrl 0 and cref 0x21; the NCCI 0x12101 gives the same,
  // as the bits above 15 are cut off.
  USHORT controller = static_cast<USHORT>(r.ident & 0x7F);
  r.ctrl = controller - 1;
  r.cref = static_cast<UCHAR>(r.ident >> 8);
  // Every message names a controller of this card, and comes from a driver number of the table.
  if (controller < 1 || controller > v->ControllerCount || r.appl >= kMaxDrivers) {
    if (r.command == kConnect && r.sub == kReq)
      DebugPrint(DBG_WARNING, adapter, nullptr, "VinZAI: C: CONNECT REQ  RES_ERR_ILLEGAL_CONT_PLCI_NCCI!");
    else if (r.command == kManufacturer)
      DebugPrint(DBG_WARNING, adapter, nullptr, "VinZAI: Illegal Controller Nr %d", controller);
    else
      DebugPrint(DBG_WARNING, adapter, nullptr, "VinZAI: message for controller %d dropped", controller);
    // Responses are never confirmed, and DATA_B3_REQ is left out because its confirmation has
    // another layout. The driver number is tested again since it may be the very reason for
    // landing here.
    if (r.sub == kReq && r.command != kDataB3 && r.appl < kMaxDrivers) Conf(v, r.appl, r.command, r.number, r.ident, 0x2002);
    return NDIS_STATUS_SUCCESS;
  }
  VinController& c = v->Ctrl[r.ctrl];
  VinCall& call = c.Calls[r.cref];
  ULONG plci = Plci(r.ctrl, r.cref);
  // Requests on a call another driver holds are refused.
  bool callRequest = r.sub == kReq && (r.command == kDisconnect || r.command == kConnectB3 ||
                                       r.command == kDisconnectB3 || r.command == kDataB3 || r.command == kInfo);
  if (callRequest && OwnedByOther(call, r.appl)) {
    if (r.command == kDataB3) {
      // The refusal has to repeat the data handle, or the driver could not tell which block came
      // back.
      Out o;
      Begin(o, r.appl, kDataB3, kConf, r.number, r.ident);
      o.U16(r.length >= 20 ? Le16(r.m + 18) : 0);
      o.U16(0x2002);
      Send(v, o);
    } else {
      Conf(v, r.appl, r.command, r.number, r.ident, 0x2002);
    }
    return NDIS_STATUS_SUCCESS;
  }
  switch (r.command << 8 | r.sub) {
    case kAlert << 8 | kReq: AlertReq(v, r); break;
    case kConnect << 8 | kReq: ConnectReq(v, r); break;
    case kConnect << 8 | kResp: ConnectResp(v, r); break;
    case kConnectActive << 8 | kResp:
      if (VinBChannel* s = SlotOf(c, r.cref)) s->Unanswered = 0;
      // For an incoming call the layer opens the B3 connection towards the driver itself. On an
      // outgoing call the driver does it with CONNECT_B3_REQ.
      if (call.Direction == 1) {
        call.Ncci = plci | 0x10000;
        if (call.Owner) B3Ind(v, call.Owner, kConnectB3, call.Ncci, false);
      }
      break;
    case kDisconnect << 8 | kReq:
      // The far end or the card has already ended the call, so nothing is sent to the card. The
      // confirmation goes first and the DISCONNECT_IND follows from EndCall.
      if (call.CallState == VIN_CALL_CLEARED || call.CallState == VIN_CALL_REMOTE_DISCONNECT) {
        Conf(v, r.appl, kDisconnect, r.number, plci, 0);
        EndCall(v, r.ctrl, r.cref);
      } else {
        // With B3State at NONE, CallCleared skips the DISCONNECT_B3_IND and ends the call directly
        // when the card reports it cleared.
        call.B3State = VIN_B3_NONE;
        CallCommand(v, r.ctrl, r.cref, VINDRV_DISCO, false, 0, "VINDRV_DISCO");
        Conf(v, r.appl, kDisconnect, r.number, plci, 0);
      }
      break;
    case kDisconnect << 8 | kResp:
      // The answer of a driver whose offer ended leaves the call another driver took alone.
      if (call.Owner && call.Owner != r.appl) break;
      if (call.Direction == 1) {
        // Each offer counts once, whether it ended with a reject or with this answer.
        if (call.Offered & (1u << r.appl)) {
          call.Offered &= static_cast<UCHAR>(~(1u << r.appl));
          if (call.OfferCount) --call.OfferCount;
        }
        // Other drivers may still accept the call, so it stays offered until the last answer is
        // in.
        if (call.OfferCount && !call.Owner) break;
      }
      // The reference becomes available to ConnectReq from here on, and not earlier, so a late
      // answer cannot hit a new call.
      call.CallState = VIN_CALL_IDLE;
      call.Completion = VIN_DONE_OPEN;
      call.Direction = 0;
      break;
    case kListen << 8 | kReq: ListenReq(v, r); break;
    case kFacility << 8 | kReq: {
      Out o;
      Begin(o, r.appl, kFacility, kConf, r.number, r.ident);
      // Facilities are refused with 0x300B; the selector is repeated from the request, or 0 when
      // the message is too short to have one.
      o.U16(0x300B);
      o.U16(r.length >= 14 ? Le16(r.m + 12) : 0);
      o.Empty();
      Send(v, o);
      break;
    }
    case kInfo << 8 | kReq:
      // Not carried to the card; confirmed, so that nobody waits for it.
      Conf(v, r.appl, kInfo, r.number, r.ident, 0x300B);
      break;
    case kConnectB3 << 8 | kReq:
      // No command goes to the card for this: the connection counts as active at once, and
      // confirmation and CONNECT_B3_ACTIVE_IND follow each other. The NCCI for PLCI 0x2101 is
      // 0x12101.
      call.Ncci = plci | 0x10000;
      call.B3State = VIN_B3_ACTIVE;
      Conf(v, r.appl, kConnectB3, r.number, call.Ncci, 0);
      B3Ind(v, r.appl, kConnectB3Active, call.Ncci, false);
      break;
    case kConnectB3 << 8 | kResp:
      call.B3State = VIN_B3_RESP;
      call.B3State = VIN_B3_ACTIVE;
      B3Ind(v, r.appl, kConnectB3Active, call.Ncci ? call.Ncci : plci | 0x10000, false);
      break;
    case kConnectB3Active << 8 | kResp:
      // The data connection starts afresh: page count, receive window and the pages booked to the
      // slot are cleared before data flows.
      if (VinBChannel* s = SlotOf(c, r.cref)) {
        s->PagesOnCard = 0;
        s->Unanswered = 0;
        s->ReadDoneHeld = FALSE;
        for (int p = 0; p < kVinHostPages; ++p)
          if (c.PageOwner[p] && c.PageOwner[p] != kVinOwnRecords && c.PageSlot[p] == SlotIndex(c, s)) c.PageOwner[p] = 0;
        // A single page that came in before the connection was active was kept by Received. It is
        // delivered now that the driver has confirmed the connection.
        if (s->ReceiveHeld) {
          DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: Sending buffered READSINGLE Data!");
          s->ReceiveHeld = FALSE;
          Out o;
          Begin(o, call.Owner, kDataB3, kInd, NextIndication(v), call.Ncci);
          o.U32(0);
          o.U16(static_cast<USHORT>(s->ReceiveLength));
          o.U16(s->DataHandle++);
          o.U16(0);
          o.Bytes(s->Receive, s->ReceiveLength);
          Send(v, o, kDataB3IndLength);
          s->ReceiveLength = 0;
        }
      }
      break;
    case kDisconnectB3 << 8 | kReq:
      if (call.B3State == VIN_B3_NONE || call.B3State == VIN_B3_DISCONNECTING) {
        DebugPrint(DBG_WARNING, adapter, nullptr, "VinZAI: DISCONNECT_B3 REQ not allowed in current state");
        Conf(v, r.appl, kDisconnectB3, r.number, r.ident, 0x2001);
        break;
      }
      // CallCleared looks at this state: the B3 connection is already released, so it goes
      // straight to the DISCONNECT_IND instead of sending another DISCONNECT_B3_IND.
      call.CallState = VIN_CALL_B3_RELEASED;
      Conf(v, r.appl, kDisconnectB3, r.number, r.ident, 0);
      call.B3State = VIN_B3_DISCONNECTING;
      B3Ind(v, r.appl, kDisconnectB3, call.Ncci, true);
      break;
    case kDisconnectB3 << 8 | kResp:
      DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: A --> C: DISCONNECT_B3 RESP   for NCCI $%X NCCI is freed ",
                 call.Ncci);
      call.Ncci = 0;
      call.B3State = VIN_B3_NONE;
      // Second half of a clearing that began in CallCleared with the B3 connection open: the
      // driver first had to answer DISCONNECT_B3_IND, and now gets its DISCONNECT_IND. The
      // completion test keeps a call that was already ended from being ended twice.
      if (call.CallState == VIN_CALL_CLEARED && call.Completion != VIN_DONE_OPEN &&
          call.Completion != VIN_DONE_DISCONNECTED)
        EndCall(v, r.ctrl, r.cref);
      break;
    case kDataB3 << 8 | kReq: DataB3Req(v, r); break;
    case kDataB3 << 8 | kResp:
      if (VinBChannel* s = SlotOf(c, r.cref)) {
        // Tested before the count goes down: at a full window the held acknowledge is sent now,
        // then Unanswered drops below the window. The other way round the test would miss it and
        // the card would stay held.
        if (s->Unanswered >= kVinReceiveWindow && s->ReadDoneHeld) {
          s->ReadDoneHeld = FALSE;
          ReadDone(v, r.ctrl, r.cref);
        }
        if (s->Unanswered) --s->Unanswered;
      }
      break;
    case kManufacturer << 8 | kReq: ManufacturerReq(v, r); break;
    case kAlert << 8 | kResp:
    case kConnectActive << 8 | kReq:
    case kConnectB3Active << 8 | kReq:
    case kInfo << 8 | kResp:
    case kListen << 8 | kResp:
    case kFacility << 8 | kResp:
    case kManufacturer << 8 | kResp:
      break;
    default:
      DebugPrint(DBG_WARNING, adapter, nullptr, "VinZAI: -- Vin_WriteMsg Unknown CAPI-Command --");
  }
  DebugPrint(DBG_INFO, adapter, nullptr, "VinZAI: -- Vin_WriteMsg (Exit) --");
  return NDIS_STATUS_SUCCESS;
}

// ---- events ----

namespace {

// CIP-mask bits of an incoming call by its protocol byte (bit 0 always).
ULONG CipBits(UCHAR p) {
  // With bit 0 set in each result, a driver that has bit 0 in its CIP mask is offered calls of any
  // kind. A byte of 0x86 gives 5, bits 0 and 2.
  ULONG bits = 1;
  if ((p >= 0x80 && p <= 0xBF) || p == 0x01) bits |= 1u << 2;
  else if (p == 0x21) bits |= 1u << 8;
  else if (p == 0xE0) bits |= 0x20012;
  else if (p == 0xF0) bits |= 0x10010;
  else if (p == 0xF2) bits |= 0x10020;
  return bits;
}

USHORT CipOf(UCHAR p) {
  // Below 0x80 bit 5 decides: 34 (0x22) gives 8, 2 gives 2. Bytes without an entry give 0, for
  // which ConnectInd still builds a bearer capability.
  if (p <= 0x7F) return (p & 0x20) ? 8 : 2;
  if (p == 0xC1 || p == 0xE0) return 4;
  if (p == 0xF0 || p == 0xF2) return 1;
  return 0;
}

// Turns the stored record into a CONNECT_IND for one driver; CallPresent calls it once per
// matching driver. The parameters have a fixed order, so an absent one is sent as an empty struct.
void ConnectInd(VinContext* v, int ctrl, UCHAR cref, USHORT driver) {
  VinController& c = v->Ctrl[ctrl];
  const UCHAR* rec = c.Calls[cref].Record;
  UCHAR p = rec[3];
  USHORT cip = CipOf(p);
  Out o;
  Begin(o, driver, kConnect, kInd, NextIndication(v), Plci(ctrl, cref));
  o.U16(cip);
  ULONG local = FieldLength(rec + 6);
  // For these protocol words, when EuroIsdn is off and no local number came, the one-character EAZ
  // stands in as the called number.
  bool eaz = (c.ProtocolWord == 0x4200 || c.ProtocolWord == 0x4400 || c.ProtocolWord == 0x4E00) && !c.EuroIsdn && !local;
  if (eaz) {
    o.U8(2);
    o.U8(0x81);
    o.U8(rec[5]);
  } else {
    // The length includes the type byte. Without a number the struct still has length 1 and holds
    // just the type.
    o.U8(static_cast<UCHAR>(local + 1));
    o.U8(0x81);
    o.Bytes(rec + 7, local);
  }
  ULONG remote = FieldLength(rec + 50);
  if (remote) {
    o.U8(static_cast<UCHAR>(remote + 2));
    o.U8(0x01);
    o.U8(0x80);
    o.Bytes(rec + 51, remote);
  } else {
    o.Empty();
  }
  for (ULONG at : {28u, 72u}) {
    ULONG n = FieldLength(rec + at);
    if (n) {
      o.U8(static_cast<UCHAR>(n + 2));
      o.U8(0x80);
      o.U8(0x50);
      o.Bytes(rec + at + 1, n);
    } else {
      o.Empty();
    }
  }
  o.Empty();  // B protocol
  // The last byte of the bearer capability for audio calls tells mu-law (0xA2) from A-law (0xA3).
  UCHAR law = c.MuLaw ? 0xA2 : 0xA3;
  switch (cip) {
    case 0: {
      static const UCHAR kRates[7][2] = {{0x41, 0x20}, {0x42, 0x20}, {0x43, 0x20}, {0x45, 0x20},
                                         {0x48, 0x40}, {0x4B, 0x60}, {0x4D, 0x00}};
      // The table starts at 0x82, so 0x86 takes row 4. Other bytes would index outside it and get
      // the short form without a rate.
      if (p >= 0x82 && p <= 0x88) {
        const UCHAR* ri = kRates[p - 0x82];
        const UCHAR bc[] = {6, 0x88, 0x90, 0x21, ri[0], ri[1], 0xBB};
        o.Bytes(bc, sizeof bc);
      } else {
        const UCHAR bc[] = {2, 0x88, 0x90};
        o.Bytes(bc, sizeof bc);
      }
      break;
    }
    case 1: {
      const UCHAR bc[] = {3, 0x80, 0x90, law};
      o.Bytes(bc, sizeof bc);
      break;
    }
    case 2:
    case 8: {
      const UCHAR bc[] = {2, 0x88, 0x90};
      o.Bytes(bc, sizeof bc);
      break;
    }
    case 4: {
      const UCHAR bc[] = {3, 0x90, 0x90, law};
      o.Bytes(bc, sizeof bc);
      break;
    }
    default: o.Empty();
  }
  o.Empty();  // LLC
  o.Empty();  // HLC
  if (rec[2] == 34) {
    // A waiting call: B channel information "no channel".
    const UCHAR info[] = {6, 3, 2, 0, 0, 0, 0};
    o.Bytes(info, sizeof info);
    o.Empty();
    o.Empty();
  } else {
    o.Empty();  // additional info
  }
  Send(v, o);
}

void CallPresent(VinContext* v, int ctrl, UCHAR cref, UCHAR page) {
  MiniportAdapter* a = v->Adapter;
  VinController& c = v->Ctrl[ctrl];
  VinCall& call = c.Calls[cref];
  UCHAR rec[kVinPageBytes];
  if (!Vin_ReadPage(v, ctrl, page, kVinRecordSize, rec, true)) return;
  // A reference can be used again by the card, so claims, offers and NCCI of the earlier call go
  // before the new record is stored.
  ResetCall(call);
  std::memcpy(call.Record, rec, kVinRecordSize);
  CHAR local[22], remote[22], ls[22], rs[22];
  FieldText(rec + 6, local);
  FieldText(rec + 28, ls);
  FieldText(rec + 50, remote);
  FieldText(rec + 72, rs);
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI: Call Present:");
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI:   Local-Adr=%s - %s", local, ls);
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI:   Remote-Adr=%s - %s", remote, rs);
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI:   infolength=%d ", Le16(rec));
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI:   cause=%d", rec[2]);
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI:   protocol=$%02X", rec[3]);
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI:   SPV=%d", rec[4]);
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI:   EAZ=%c", rec[5]);
  // Without a registered driver, or while the adapter is not running, nobody could answer, and the
  // card is told to clear the call at once.
  if (v->AppCount == 0 || a->ResetState != kResetRunning) {
    CallCommand(v, ctrl, cref, VINDRV_CLEAR, false, 0, "VINDRV_CLEAR");
    return;
  }
  call.CallState = VIN_CALL_OFFERED;
  call.Direction = 1;
  call.Owner = 0;
  // A cause of 0 is a normal call and 34 a waiting one, which ConnectInd marks for the driver.
  // Others are answered busy and not offered.
  if (rec[2] != 0 && rec[2] != 34) {
    DebugPrint(DBG_INFO, a, nullptr, "VinZAI: callinfo.Cause != 0 (%d) Sending BUSY to card", rec[2]);
    CallCommand(v, ctrl, cref, VINDRV_BUSY, false, 0, "VINDRV_BUSY");
    return;
  }
  DebugPrint(DBG_INFO, a, nullptr, "VinZAI: CallInfo-Protocol: %d!", rec[3]);
  ULONG bits = CipBits(rec[3]);
  // Starts at 1 because an owner of 0 means that no driver holds the call.
  for (USHORT d = 1; d < kMaxDrivers; ++d) {
    if (!v->Apps[d].Registered || !(v->Apps[d].Listen[ctrl].CipMask & bits)) continue;
    ConnectInd(v, ctrl, cref, d);
    // Count and bits are kept together: offers to drivers 1 and 3 give OfferCount 2 and Offered
    // 0x0A. The count tells when the last driver has declined, the bits whom to inform when the
    // call ends.
    ++call.OfferCount;
    call.Offered |= static_cast<UCHAR>(1u << d);
  }
  if (!call.OfferCount) {
    CallCommand(v, ctrl, cref, VINDRV_CLEAR, false, 0, "VINDRV_CLEAR");
    DebugPrint(DBG_INFO, a, nullptr, "VinZAI: Call present: ignored Protocol != BData !");
    call.CallState = VIN_CALL_IDLE;
  }
}

void CallCleared(VinContext* v, int ctrl, UCHAR cref, UCHAR command, UCHAR page) {
  VinController& c = v->Ctrl[ctrl];
  VinCall& call = c.Calls[cref];
  USHORT owner = call.Owner;
  // For command 34 the command is itself the cause; for the others the page byte carries it.
  call.Cause = command == 34 ? 34 : page;
  if (owner && v->Apps[owner].StatusMessages) ManufacturerInd(v, ctrl, owner, command, cref);
  // Counterpart of the 133 sent by Connected when the second channel came up. The TwoChannel flag
  // ensures that 134 is sent for such calls only.
  if (call.TwoChannel) ManufacturerInd(v, ctrl, zelv::kDriverDialup, 134, cref);
  if (VinBChannel* s = SlotOf(c, cref)) {
    // Has to come before FreeSlot: with the slot gone no DATA_B3_RESP could release the
    // acknowledge the card waits for.
    if (s->Unanswered > 7 && s->ReadDoneHeld) ReadDone(v, ctrl, cref);
    FreeSlot(v, ctrl, s, "this should never happen !!!");
  }
  if (!owner) {
    // Drivers offered the call that never answered hear that it ended.
    for (USHORT d = 1; d < kMaxDrivers; ++d)
      if (call.Offered & (1u << d)) DisconnectInd(v, d, Plci(ctrl, cref), static_cast<USHORT>(0x3480 | (call.Cause & 0x7F)));
    if (!call.Offered) DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: no such application (#%d) !!", owner);
    // After the loop, since it wipes the Offered bits the loop reads.
    ResetCall(call);
    return;
  }
  if (!v->Apps[owner].Registered) {
    DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: no such application (#%d) !!", owner);
    ResetCall(call);
    return;
  }
  // A driver with an open B3 connection must be told of its end first. DISCONNECT_B3_IND goes out
  // here, and the DISCONNECT_IND waits for the DISCONNECT_B3_RESP handled in Vin_WriteMsg.
  if (call.Ncci && call.CallState != VIN_CALL_B3_RELEASED) {
    call.CallState = VIN_CALL_CLEARED;
    // NONE means the driver has asked for the disconnect or has closed B3 already, so the call can
    // end now. DISCONNECTING means an indication is already on its way and its answer will end the
    // call.
    if (call.B3State == VIN_B3_NONE) return EndCall(v, ctrl, cref);
    if (call.B3State == VIN_B3_DISCONNECTING) return;
    call.B3State = VIN_B3_DISCONNECTING;
    // A dialled call has not passed through ConnectResp and is still OPEN here. Left so, the
    // DISCONNECT_B3_RESP would not go on to end it.
    if (call.Completion == VIN_DONE_OPEN) call.Completion = VIN_DONE_ACCEPTED;
    return B3Ind(v, owner, kDisconnectB3, call.Ncci, true);
  }
  call.CallState = VIN_CALL_CLEARED;
  EndCall(v, ctrl, cref);
}

void Connected(VinContext* v, int ctrl, UCHAR cref, UCHAR command) {
  VinCall& call = v->Ctrl[ctrl].Calls[cref];
  USHORT owner = call.Owner;
  if (!owner || !v->Apps[owner].Registered) {
    DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: call connected no such application (#%d) !!", owner);
    return;
  }
  if (v->Apps[owner].StatusMessages) ManufacturerInd(v, ctrl, owner, command, cref);
  if (command == 21) {
    call.TwoChannel = TRUE;
    ManufacturerInd(v, ctrl, zelv::kDriverDialup, 133, cref);
  }
  // Status 6 is the first of two channels, 21 both of them, 53 the XVIN state; what is left,
  // status 3, is a plain connection.
  UCHAR state = command == 6 ? VIN_CALL_ONE_OF_TWO : command == 21 ? VIN_CALL_TWO_CHANNELS
                : command == 53                  ? VIN_CALL_XVIN
                                                 : VIN_CALL_CONNECTED;
  // The card may report a connection again. For a call already in one of these states the repeat
  // is swallowed, so the driver gets no second CONNECT_ACTIVE_IND from it.
  if ((command == 3 || command == 53) && (call.CallState == VIN_CALL_CONNECTED || call.CallState == VIN_CALL_ONE_OF_TWO ||
                                          call.CallState == VIN_CALL_XVIN))
    return;
  call.CallState = state;
  Out o;
  Begin(o, owner, kConnectActive, kInd, NextIndication(v), Plci(ctrl, cref));
  o.Empty();
  o.Empty();
  o.Empty();
  Send(v, o);
}

void RemoteDisconnect(VinContext* v, int ctrl, UCHAR cref, UCHAR page) {
  VinController& c = v->Ctrl[ctrl];
  VinCall& call = c.Calls[cref];
  // Without an active B3 connection, or with its release under way, the ending is already being
  // handled on another path.
  if (call.B3State == VIN_B3_NONE || call.B3State == VIN_B3_DISCONNECTING) {
    DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: 2nd disconnection in progress ? => do nothing");
    return;
  }
  if (VinBChannel* s = SlotOf(c, cref))
    FreeSlot(v, ctrl, s, "remote disconnect");
  else
    DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: BChannel for CallRef $%02X not found", cref);
  call.Cause = page;
  if (call.Ncci && call.CallState != VIN_CALL_B3_RELEASED && call.Owner) {
    // In this state a DISCONNECT_REQ of the driver is answered here, without a command to the
    // card.
    call.CallState = VIN_CALL_REMOTE_DISCONNECT;
    call.B3State = VIN_B3_DISCONNECTING;
    B3Ind(v, call.Owner, kDisconnectB3, call.Ncci, true);
  }
}

// A received page of a data block.
void Received(VinContext* v, int ctrl, UCHAR cls, UCHAR cref, UCHAR page, UCHAR command) {
  VinController& c = v->Ctrl[ctrl];
  VinCall& call = c.Calls[cref];
  const char* name = cls == VIN_CLASS_FIRST ? "READFIRST" : cls == VIN_CLASS_MIDDLE ? "READMIDDLE"
                     : cls == VIN_CLASS_LAST  ? "READLAST"
                                              : "READSINGLE";
  VinBChannel* s = SlotOf(c, cref);
  // For pages that are never read: the page goes back to the card and the block is acknowledged,
  // since the card waits for both.
  auto drop = [&](const char* why) {
    DebugPrint(DBG_WARNING, v->Adapter, nullptr, why, name, cref);
    Vin_FreePage(v, ctrl, page);
    ReadDone(v, ctrl, cref);
  };
  if (!s) return drop("VinZAI: %s Data no bchannel for CallRef $%02X");
  if (!call.Owner || !v->Apps[call.Owner].Registered) return drop("VinZAI: %s no such application (#%02X) !!");
  // FIRST and MIDDLE are full pages. For LAST and SINGLE the command byte is the length, where 0
  // means a full page: 88 is 88 bytes, 0 is kVinPageBytes.
  ULONG length = cls == VIN_CLASS_FIRST || cls == VIN_CLASS_MIDDLE ? kVinPageBytes : command ? command : kVinPageBytes;
  UCHAR data[kVinPageBytes];
  if (!Vin_ReadPage(v, ctrl, page, length, data, true)) return ReadDone(v, ctrl, cref);
  bool active = call.CallState >= VIN_CALL_CONNECTED && call.CallState <= VIN_CALL_XVIN && call.B3State == VIN_B3_ACTIVE;
  const UCHAR* block = nullptr;
  ULONG blockLength = 0;
  switch (cls) {
    case VIN_CLASS_FIRST:
      // The block being assembled is kept and the new page is given up.
      if (s->ReceiveBusy) {
        DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: Readfirst no Buffer ! ApllId $%X", call.Owner);
        return ReadDone(v, ctrl, cref);
      }
      std::memcpy(s->Receive, data, length);
      s->ReceiveLength = length;
      s->ReceiveBusy = TRUE;
      // No acknowledge after FIRST, nor after MIDDLE below: the card gets one for the whole block
      // once its last page is handled.
      return;
    case VIN_CLASS_MIDDLE:
    case VIN_CLASS_LAST:
      if (!s->ReceiveBusy) {
        DebugPrint(DBG_WARNING, v->Adapter, nullptr,
                   cls == VIN_CLASS_MIDDLE ? "VinZAI: Readmiddle without Readfirst ! ApllId $%X"
                                           : "VinZAI: Readlast without Readmiddle and Readfirst ! ApllId $%X",
                   call.Owner);
        return ReadDone(v, ctrl, cref);
      }
      // The block must fit the assembly buffer: one that would not is dropped whole.
      if (s->ReceiveLength + length > kVinBufferSize) {
        DebugPrint(DBG_ERROR, v->Adapter, nullptr, "VinZAI: received block longer than %d bytes dropped", kVinBufferSize);
        s->ReceiveBusy = FALSE;
        s->ReceiveLength = 0;
        return ReadDone(v, ctrl, cref);
      }
      std::memcpy(s->Receive + s->ReceiveLength, data, length);
      s->ReceiveLength += length;
      if (cls == VIN_CLASS_MIDDLE) return;
      // The assembly is over either way. The data in Receive stays valid for the rest of this
      // call, where it is copied into the indication.
      s->ReceiveBusy = FALSE;
      if (!active) {
        DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: Conn not finished: READLAST Data! lcContr: %d lcApplId: %d ",
                   ctrl + 1, call.Owner);
        s->ReceiveLength = 0;
        return ReadDone(v, ctrl, cref);
      }
      block = s->Receive;
      blockLength = s->ReceiveLength;
      break;
    default:  // READSINGLE
      block = data;
      blockLength = length;
      if (!active) {
        // There is room for one early page per slot. It is held until CONNECT_B3_ACTIVE_RESP
        // delivers it, and a second one is dropped but still acknowledged.
        if (s->ReceiveBusy || s->ReceiveHeld) {
          DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: READSINGLE without free buffer  Cref: $%X", cref);
          return ReadDone(v, ctrl, cref);
        }
        DebugPrint(DBG_INFO, v->Adapter, nullptr, "VinZAI: Conn not finished: READSINGLE Data! lcContr: %d lcApplId: %d ",
                   ctrl + 1, call.Owner);
        std::memcpy(s->Receive, data, length);
        s->ReceiveLength = length;
        s->ReceiveHeld = TRUE;
        return ReadDone(v, ctrl, cref);
      }
      break;
  }
  if (call.T90) {
    // Without its two T.90 header bytes; a page shorter than that carries nothing.
    if (blockLength < 2) {
      s->ReceiveLength = 0;
      return ReadDone(v, ctrl, cref);
    }
    block += 2;
    blockLength -= 2;
  }
  // Without an NCCI the driver could not assign the data, so the block is dropped and
  // acknowledged.
  if (!call.Ncci) {
    DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: Capi_Data_B3_Ind invalid NCCI!");
    s->ReceiveLength = 0;
    return ReadDone(v, ctrl, cref);
  }
  Out o;
  // The block follows the 22 bytes of the message in the same buffer, which is why the 32-bit data
  // field is 0 and Send gets the message length separately.
  Begin(o, call.Owner, kDataB3, kInd, NextIndication(v), call.Ncci);
  o.U32(0);
  o.U16(static_cast<USHORT>(blockLength));
  o.U16(s->DataHandle++);
  o.U16(0);
  o.Bytes(block, blockLength);
  Send(v, o, kDataB3IndLength);
  s->ReceiveLength = 0;
  ++s->Unanswered;
  // Below the window the card may go on at once. The block that fills the window is not
  // acknowledged; ReadDoneHeld remembers that, and the next DATA_B3_RESP makes up for it.
  if (s->Unanswered < kVinReceiveWindow)
    ReadDone(v, ctrl, cref);
  else
    s->ReadDoneHeld = TRUE;  // the card is held until a DATA_B3_RESP
}

void WriteDone(VinContext* v, int ctrl, UCHAR cref) {
  VinController& c = v->Ctrl[ctrl];
  VinCall& call = c.Calls[cref];
  VinBChannel* s = SlotOf(c, cref);
  if (!s) return DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: unknown Call Ref  $%02X!!", cref);
  if (!call.Owner || !v->Apps[call.Owner].Registered)
    return DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: WRITEDONE no such application (#%d) !!", call.Owner);
  s->WritePending = FALSE;
  // Takes off the block just finished, so what is left are the requests waiting in the queue.
  if (call.OutStB3) --call.OutStB3;
  if (call.B3State == VIN_B3_ACTIVE) {
    Out o;
    // Uses the number and handle stored by SendData. It must run before SendNextQueued, which
    // overwrites both with those of the next block.
    Begin(o, call.Owner, kDataB3, kConf, s->ReqMsgNumber, call.Ncci);
    o.U16(s->ReqHandle);
    o.U16(0);
    Send(v, o);
  }
  // With two pages still out the next block has to wait; BufferReturned starts it when a page
  // comes back.
  if (s->PagesOnCard < 2 && call.OutStB3) SendNextQueued(v, ctrl, s, "VinZAI: DATA_B3_REQ Queue empty !!!");
}

void BufferReturned(VinContext* v, int ctrl, UCHAR page) {
  VinController& c = v->Ctrl[ctrl];
  if (page >= kVinHostPages) {
    DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: BUFRET for page %d, no host page", page);
    return;
  }
  // The page is free before anything else happens, so that the sending below can use it right
  // away. Own records need no more than that, and owner 0 is a page FreeSlot has disowned.
  USHORT owner = c.PageOwner[page];
  c.PageOwner[page] = 0;
  if (owner == kVinOwnRecords || owner == 0) return;
  if (owner >= kMaxDrivers) {
    DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: BUFRET No valid Appl (%d) for Buffer %d", owner, page);
    return;
  }
  // The mask keeps the index at 0 or 1, whatever the stored byte holds.
  VinBChannel* s = &c.Slots[c.PageSlot[page] & 1];
  if (s->PagesOnCard) --s->PagesOnCard;
  // Every slot with pages left to send tries again now that a page is free.
  for (auto& other : c.Slots)
    if (other.InUse && other.SendBusy) SendPages(v, ctrl, &other);
  VinCall& call = c.Calls[s->CallRef];
  // WRITEDONE and BUFRET can come in either order. The next block starts here just when the
  // previous one is fully handed over and confirmed, so SendBusy and WritePending must both be
  // clear.
  if (s->InUse && !s->SendBusy && !s->WritePending && call.B3State == VIN_B3_ACTIVE && call.OutStB3 &&
      s->PagesOnCard < 2)
    SendNextQueued(v, ctrl, s, "VinZAI: BUFRET DATA_B3_REQ Queue empty !!!");
}

void Status(VinContext* v, int ctrl, UCHAR cref, UCHAR page, UCHAR command) {
  MiniportAdapter* a = v->Adapter;
  VinController& c = v->Ctrl[ctrl];
  switch (command) {
    case 1:
    case 7:
      DebugPrint(DBG_INFO, a, nullptr, command == 1 ? "VinZAI: MB_VINHOST_STATUS: connection to ISDN network established"
                                                    : "VinZAI: MB_VINHOST_STATUS: connection to ISDN network failed");
      // The modem flag is read from the mailbox when the network connection comes up, and
      // DialProtocol refuses modem protocols without it.
      if (command == 1) {
        USHORT f = Vin_ReadWord(v, c.Mailbox + kVinFlagWord);
        c.ModemPresent = (f & 0x2000) != 0;
      }
      c.NetworkStatus = command;
      return StatusToAll(v, ctrl, command, 0);
    case 3:
    case 6:
    case 21:
    case 53: return Connected(v, ctrl, cref, command);
    case 4:
    case 8:
    case 20:
    case 33:
    case 34:
      // Outside normal running the events are ignored; calls are then ended by Vin_DropAllCalls.
      if (a->ResetState != kResetRunning) return;
      return CallCleared(v, ctrl, cref, command, page);
    case 23:
      if (a->ResetState != kResetRunning) return;
      return RemoteDisconnect(v, ctrl, cref, page);
    case 24: return CallPresent(v, ctrl, cref, page);
    case 16: {
      UCHAR text[kVinPageBytes];
      VinCall& call = c.Calls[cref];
      // The owner is checked before it serves as an index, as the log line comes ahead of the test
      // for a registered driver.
      DebugPrint(DBG_INFO, a, nullptr, "VinZAI: CHARGE Contr: %d CallRef: $%02X  ApplNr: %d InfoMask: $%02X", ctrl + 1,
                 cref, call.Owner, call.Owner < kMaxDrivers ? v->Apps[call.Owner].Listen[ctrl].InfoMask : 0);
      if (!Vin_ReadPage(v, ctrl, page, 0xFFFF, text, true)) return;
      if (!call.Owner || !v->Apps[call.Owner].Registered) {
        DebugPrint(DBG_WARNING, a, nullptr, "VinZAI: CHARGE INFORMATION no such application (#%d) !!", call.Owner);
        return;
      }
      // Charges go to a driver just when bit 6 of its InfoMask for this controller is set.
      if (!(v->Apps[call.Owner].Listen[ctrl].InfoMask & 0x40)) return;
      DebugPrint(DBG_INFO, a, nullptr, "VinZAI: CHARGE building Capi_Info_Ind");
      ULONG units = 0;
      // The first byte is the text's length. Characters that are not digits are passed over, so
      // "0012" gives 12 and "1.20" gives 120.
      for (ULONG i = 1; i <= text[0] && i < sizeof text; ++i)
        if (text[i] >= '0' && text[i] <= '9') units = units * 10 + (text[i] - '0');
      Out o;
      Begin(o, call.Owner, kInfo, kInd, NextIndication(v), Plci(ctrl, cref));
      o.U16(0x4000);
      // The info element is a struct of 4 bytes holding the units as a 32-bit number.
      o.U8(4);
      o.U32(units);
      return Send(v, o);
    }
    case 17: {
      UCHAR text[kVinPageBytes];
      if (!Vin_ReadPage(v, ctrl, page, 0xFFFF, text, true)) return;
      // Cut to leave room for the closing zero in CardName.
      ULONG n = text[0] < sizeof a->CardName - 1 ? text[0] : sizeof a->CardName - 1;
      std::memcpy(a->CardName, text + 1, n);
      a->CardName[n] = 0;
      DebugPrint(DBG_INFO, a, nullptr, "VinZAI: Version: %s", a->CardName);
      return;
    }
    case 42:
      // For this status the two bytes are usage flags instead of a call reference and a page.
      // ConnectReq checks them before it dials.
      c.DeviceUsage[0] = cref;
      c.DeviceUsage[1] = page;
      return StatusToAll(v, ctrl, 42, cref);
    case 47:
    case 50:
    case 51: {
      UCHAR text[kVinPageBytes];
      if (!Vin_ReadPage(v, ctrl, page, 0xFFFF, text, true)) return;
      CHAR spid[40] = {};
      // At most 33 characters into a cleared buffer of 40, so the text is terminated for the
      // comparison and the log.
      ULONG n = text[0] < 33 ? text[0] : 33;
      std::memcpy(spid, text + 1, n);
      USHORT id = 0;
      if (a->ControllerConfigs)
        for (USHORT i = 1; i < kSpidEntries && !id; ++i)
          if (std::strcmp(a->ControllerConfigs[ctrl].Spid[i].Spid, spid) == 0) id = i;
      DebugPrint(DBG_INFO, a, nullptr,
                 command == 47   ? "VinZAI: MB_VINHOST_STATUS: duplicate or invalid SPID(%d): >%s<"
                 : command == 50 ? "VinZAI: MB_VINHOST_STATUS: SPID(%d) >%s< in use"
                                 : "VinZAI: MB_VINHOST_STATUS: SPID(%d) >%s< available",
                 id, spid);
      return;
    }
    // Known codes that need no action, listed so that they do not show up as unknown in the log.
    case 11:
    case 22:
    case 28:
    case 29:
    case 30:
    case 31:
    case 32:
    case 48: return;
    default:
      DebugPrint(DBG_WARNING, a, nullptr, "VinZAI: unknown Indication Cmd: %02X, Pg: %d, Cref: %d, Cntr: %d", command,
                 page, cref, ctrl + 1);
  }
}

void TraceEvent(VinContext* v, int ctrl, UCHAR page) {
  UCHAR text[kVinPageBytes + 1];
  if (!Vin_ReadPage(v, ctrl, page, 0xFFFF, text, true)) return;
  // Leaves one byte of `line` for the closing zero.
  ULONG n = text[0] < kVinPageBytes - 1 ? text[0] : kVinPageBytes - 1;
  CHAR line[kVinPageBytes];
  std::memcpy(line, text + 1, n);
  line[n] = 0;
  VinController& c = v->Ctrl[ctrl];
  // The two outputs are independent: the ring gets the line with controller and uptime if one is
  // attached, the debug log if CardTrace is set.
  if (BufferInfo* ring = c.TraceTarget) {
    CHAR out[320];
    ULONG up;
    NdisGetSystemUpTime(&up);
    std::size_t k = SPrintf(out, "VinTrace (%d) %08d: %s\r\n", ctrl + 1, up, line);
    DebugBufferWrite(ring, out, static_cast<ULONG>(k));
  }
  if (c.CardTrace) DebugPrint(0x200, v->Adapter, nullptr, "VinZAI: FWTrace[%d]: %s", ctrl + 1, line);
}

}  // namespace

VOID Vin_HandleEvent(VinContext* v, int ctrl, const UCHAR e[4]) {
  // The second to fourth byte change their meaning with the class: for data the last one is a
  // length, for a returned page just the third one counts.
  UCHAR cls = e[0], cref = e[1], page = e[2], command = e[3];
  switch (cls) {
    case VIN_CLASS_NONE: return;
    case VIN_CLASS_WRITEDONE: return WriteDone(v, ctrl, cref);
    case VIN_CLASS_CONTROL: return BufferReturned(v, ctrl, page);
    case VIN_CLASS_STATUS: return Status(v, ctrl, cref, page, command);
    case VIN_CLASS_FIRST:
    case VIN_CLASS_MIDDLE:
    case VIN_CLASS_LAST:
    case VIN_CLASS_SINGLE: return Received(v, ctrl, cls, cref, page, command);
    case VIN_CLASS_TRACE: return TraceEvent(v, ctrl, page);
    default:
      DebugPrint(DBG_WARNING, v->Adapter, nullptr, "VinZAI: unknown Indication Cmd: %02X, Pg: %d, Cref: %02X, Cntr: %d",
                 command, page, cref, ctrl + 1);
  }
}

// Ends the calls that hold a slot and tells their owners with reason 0x3301, without any command
// to the card. STATUS_PENDING reports that at least one driver was told, STATUS_UNSUCCESSFUL that
// there was nobody to tell.
NDIS_STATUS Vin_DropAllCalls(VinContext* v) {
  bool dropped = false;
  for (int ctrl = 0; ctrl < v->ControllerCount; ++ctrl) {
    VinController& c = v->Ctrl[ctrl];
    for (auto& s : c.Slots) {
      if (!s.InUse) {
        // An unused slot has no call to end, but requests left in its queue are released all the
        // same.
        FreeQueue(s);
        continue;
      }
      UCHAR cref = s.CallRef;
      VinCall& call = c.Calls[cref];
      FreeSlot(v, ctrl, &s, "this should only happen during reset !!!");
      // Read before ResetCall clears it; the same goes for TwoChannel below.
      USHORT owner = call.Owner;
      if (call.TwoChannel) ManufacturerInd(v, ctrl, zelv::kDriverDialup, 134, cref);
      ResetCall(call);
      if (owner) {
        DisconnectInd(v, owner, Plci(ctrl, cref), 0x3301);
        dropped = true;
      }
    }
  }
  return dropped ? STATUS_PENDING : STATUS_UNSUCCESSFUL;
}

// Goes over the whole controller array and not just ControllerCount entries, so the queue locks
// and list heads of each slot must have been set up before. It frees memory only and tells no
// driver.
VOID Vin_FreeQueues(VinContext* v) {
  for (auto& c : v->Ctrl)
    for (auto& s : c.Slots) FreeQueue(s);
}

}  // namespace zelvwan

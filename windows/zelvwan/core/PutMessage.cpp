/*
 * Carries CAPI messages from the drivers down to the card. NMP_PutMessage checks length and
 * controller, offers the message to the X.25, T.30 and bundling code, adds SPID and modem
 * settings, and passes it to ZAI_WriteMsg with the local controller number. It works in the
 * sender's buffer and restores it afterwards; a message that has to grow moves to the adapter's
 * single PutScratch buffer first. Refusals are queued as confirmations for the pump, not returned
 * to the caller. BuildRasBProtocol stands apart and appends a B protocol structure to a message
 * under construction.
 */
#include "windows/zelvwan/core/PutMessage.h"

#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/CapiBuilder.h"
#include "windows/zelvwan/core/Cst.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/core/PrivateInterface.h"
#include "windows/zelvwan/core/Pump.h"
#include "windows/zelvwan/core/SoftB3.h"
#include "windows/zelvwan/core/TraceLog.h"

namespace zelvwan {

// Copied unchanged behind a tag byte into a CONNECT_RESP that has no modem settings of its own.
// Missing initialisers would silently become zeros, so the size constant and the table must be
// changed together.
const UCHAR kDefaultModemSettings[kModemSettingsSize] = {
    0x00, 0x00, 0x2b, 0x0d, 0x0a, 0x08, 0x02, 0x32, 0x02, 0x06, 0x0e, 0x5f, 0x32, 0x00, 0x88, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x75, 0xb7, 0x00, 0x05, 0x01, 0x09, 0x00, 0x00, 0x00, 0x02,
    0x11, 0x13, 0x00, 0x00, 0x07, 0x00, 0x14, 0x03, 0x69, 0x83, 0x00, 0x00, 0x00, 0x00, 0x84, 0x00,
    0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x08, 0x00, 0x01, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0a, 0x0a, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x2d, 0x00, 0x00, 0x00, 0x05, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1e, 0x00, 0x00,
};

namespace {

using capi::GetU16;
using capi::GetU32;
using capi::PutU16;
using capi::PutU32;

inline constexpr ULONG kKindSize = 4;
// First content byte of an appended structure; it tells what the structure holds.
inline constexpr UCHAR kModemSettingsTag = 1;
inline constexpr UCHAR kSpidExtensionTag = 2;

// The message being sent: the sender's buffer until it has to grow, then
// the adapter's own copy.
struct Outgoing {
  // May change to PutScratch during processing. Pointers taken from Message() earlier then still
  // refer to the sender's buffer.
  PUCHAR buffer;
  PUCHAR Message() const { return buffer + kKindSize; }
  ULONG Length() const { return GetU16(Message()); }
};

// Moves the message into the adapter's put buffer (once) so that it can grow.
void MakeOwnCopy(MiniportAdapter* adapter, Outgoing& out) {
  // A second call must not copy again, or it would undo what was appended since the first. The
  // copy covers the kind word and the message without B3 data.
  if (out.buffer == adapter->PutScratch) return;
  NdisMoveMemory(adapter->PutScratch, out.buffer, kKindSize + out.Length());
  out.buffer = adapter->PutScratch;
}

// Appends a structure; false (nothing appended) when it does not fit.
bool AppendStruct(MiniportAdapter* adapter, Outgoing& out, const UCHAR* contents, ULONG size) {
  MakeOwnCopy(adapter, out);
  // CapiPutStruct reports nothing here, so an unchanged header length is the sign that the
  // structure did not fit.
  ULONG before = out.Length();
  CapiPutStruct(out.Message(), contents, static_cast<LONG>(size), TRUE);
  if (out.Length() != before) return true;
  DebugPrint(DBG_ERROR, adapter, nullptr, "no room to extend CapiMsg (%d bytes)", before);
  return false;
}

void AppendSpid(MiniportAdapter* adapter, Outgoing& out, USHORT spid) {
  DebugPrint(DBG_INFO, adapter, nullptr, "appending SPID ID %d to CapiMsg", spid);
  // The id follows the tag with its low byte first: SPID 5 is sent as 2, 5, 0.
  UCHAR contents[3] = {kSpidExtensionTag, static_cast<UCHAR>(spid), static_cast<UCHAR>(spid >> 8)};
  AppendStruct(adapter, out, contents, sizeof contents);
}

// The SPID id of a call's PLCI word (local controller) from the SPID map.
USHORT SpidOfPlci(MiniportAdapter* adapter, USHORT plciWord) {
  // The count is tested first because a free entry has no valid PLCI. Id 0 stands for a call that
  // is not in the map.
  for (const SpidMapEntry& e : adapter->SPIDMap)
    if (e.UseCount && e.Plci == plciWord) return e.SpidId;
  return 0;
}

// A modem B1 protocol in the CONNECT_RESP and no structure behind the
// standard parameters that holds modem settings.
bool NeedsModemSettings(const UCHAR* message) {
  capi::ParamReader r = capi::ParamReader::OfMessage(message, GetU16(message));
  std::uint32_t plci;
  std::uint16_t reject;
  capi::StructView bprot;
  // B1, B2 and B3 take a word each, so fewer than 6 bytes name no complete protocol and nothing is
  // added.
  if (!r.U32(plci) || !r.U16(reject) || !r.Struct(bprot) || !bprot.Whole() || bprot.length < 6) return false;
  USHORT b1 = GetU16(bprot.data);
  if (b1 != 7 && b1 != 8 && b1 != 9) return false;
  // Connected number, connected subaddress, LLC, additional information.
  for (int i = 0; i < 4; ++i)
    if (!r.SkipStruct()) return true;
  // Passes over structures with another tag, such as the SPID that NMP_PutMessage may have
  // appended just before. An empty or damaged structure ends the search as if no settings were
  // there.
  while (!r.AtEnd()) {
    capi::StructView v;
    if (!r.Struct(v) || !v.Whole() || v.length == 0) break;
    if (v.data[0] == kModemSettingsTag) return false;
  }
  return true;
}

// Rebuilds a CONNECT_REQ into the put buffer with SPID entry 1's directory
// number and subaddress as the calling party. False when the request has not
// the four number structures or the result does not fit.
bool RebuildWithEntry(MiniportAdapter* adapter, Outgoing& out, const SpidEntry& entry) {
  // Reads from out.buffer while writing to PutScratch, so the message must not have been moved
  // there yet. That is why this runs before AppendSpid.
  const UCHAR* src = out.Message();
  ULONG length = out.Length();
  const UCHAR* end = src + length;
  // Steps over the controller and the CIP to the called number, the first of the four structures.
  const UCHAR* p = CapiSkipParams(src + capi::kHeaderSize, "DW", end);
  const UCHAR* s[4];
  ULONG size[4];
  for (int i = 0; i < 4; ++i) {
    if (!p) return false;
    size[i] = CapiStructSize(p, end);
    // The size includes the length prefix, so 0 means unreadable. The second test keeps a
    // structure from reaching past the end of the message.
    if (!size[i] || static_cast<ULONG>(end - p) < size[i]) return false;
    s[i] = p;
    p += size[i];
  }
  ULONG dn = entry.DirectoryNumberLength < sizeof entry.DirectoryNumber ? entry.DirectoryNumberLength
                                                                       : sizeof entry.DirectoryNumber - 1;
  ULONG sub = 0;
  while (sub < sizeof entry.Subaddress - 1 && entry.Subaddress[sub]) ++sub;
  UCHAR number[2 + sizeof entry.DirectoryNumber];
  // Keeps the two type octets of the request's own calling number if it has them and uses fixed
  // ones otherwise. The digits come from the entry in both cases.
  bool ownTypes = s[1][0] != capi::kStructEscape && s[1][0] >= 2;
  number[0] = ownTypes ? s[1][1] : 0x00;
  number[1] = ownTypes ? s[1][2] : 0x80;
  NdisMoveMemory(number + 2, entry.DirectoryNumber, dn);
  UCHAR subaddress[2 + sizeof entry.Subaddress];
  bool ownSubTypes = s[3][0] != capi::kStructEscape && s[3][0] >= 2;
  subaddress[0] = ownSubTypes ? s[3][1] : 0x80;
  subaddress[1] = ownSubTypes ? s[3][2] : 0x50;
  NdisMoveMemory(subaddress + 2, entry.Subaddress, sub);
  ULONG rest = static_cast<ULONG>(end - p);
  // Example: 24 bytes up to the calling number, 7 digits, an empty called subaddress, no own
  // subaddress and 20 bytes behind give 24 + 10 + 1 + 1 + 20 = 56.
  ULONG newLength = static_cast<ULONG>(s[1] - src) + (1 + 2 + dn) + size[2] + (sub ? 1 + 2 + sub : 1) + rest;
  // Tested before the first write, so a refusal leaves the request as it was; the 4 is the kind
  // word.
  if (newLength + 4 > kBuiltMessageLimit) return false;
  PUCHAR dst = adapter->PutScratch + kKindSize;
  PutU32(adapter->PutScratch, GetU32(out.buffer));
  // Header to the calling number, then the calling number, the called
  // subaddress, the calling subaddress and the rest unchanged.
  NdisMoveMemory(dst, src, static_cast<ULONG>(s[1] - src));
  // The CapiPut functions append at the header's length, so it must first be cut back to the
  // copied part.
  PutU16(dst, static_cast<USHORT>(s[1] - src));
  CapiPutStruct(dst, number, static_cast<LONG>(2 + dn), TRUE);
  // Copied with the length prefix it already has, hence FALSE; the new structures pass TRUE to get
  // one.
  CapiPutStruct(dst, s[2], static_cast<LONG>(size[2]), FALSE);
  if (sub)
    CapiPutStruct(dst, subaddress, static_cast<LONG>(2 + sub), TRUE);
  else
    CapiPutByte(dst, 0);
  CapiPutStruct(dst, p, static_cast<LONG>(rest), FALSE);
  out.buffer = adapter->PutScratch;
  return true;
}

// Looks the calling party up among the controller's SPIDs. Without a match it rewrites the request
// to use entry 1, which needs at least two configured SPIDs because the index starts at 0. A
// result of 0 means none, and the caller appends that id as well.
USHORT ChooseSpidForRequest(MiniportAdapter* adapter, Outgoing& out, USHORT c) {
  ControllerConfig* config = &adapter->ControllerConfigs[c - 1];
  const UCHAR* number;
  const UCHAR* subaddress;
  FindCallingParty(out.Message(), out.Length(), &number, &subaddress);
  USHORT spid = SpidLookup(adapter, config, number, subaddress, 2);
  if (spid) return spid;
  DebugPrint(DBG_WARNING, adapter, nullptr, "No SPID for calling party found!!");
  if (config->SpidCount <= 1) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "No free SPID found!");
    return 0;
  }
  if (!RebuildWithEntry(adapter, out, config->Spid[1])) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "CONNECT_REQ cannot take the calling party of SPID 1");
    return 0;
  }
  return 1;
}

}  // namespace

// Queues a confirmation with the given info for a request that will not be sent. Other message
// types, MANUFACTURER_REQ and requests for which no buffer is free get no answer. The address
// stays global, which is what kMsgKindRouterReply promises the pump.
VOID RefuseRequest(MiniportAdapter* adapter, USHORT driver, const UCHAR* message, USHORT info) {
  ULONG length = GetU16(message);
  if (driver >= kMaxDrivers || message[capi::kOffsetSubcommand] != capi::kReq || length < capi::kMinMessageLength)
    return;
  USHORT command = message[capi::kOffsetCommand];
  if (command == capi::kManufacturer) return;
  IntrQueueBuffer* b = ZaiGetFreeBuffer(adapter);
  if (!b) return;
  b->Kind = kMsgKindRouterReply;
  PUCHAR m = b->Message;
  CapiPutHeader(m, driver, static_cast<UCHAR>(command), capi::kConf, GetU16(message + capi::kOffsetMessageNumber));
  CapiPutDword(m, GetU32(message + capi::kOffsetAddress));
  // DATA_B3_CONF has the data handle in front of the info. A message too short to hold one is
  // answered with handle 0.
  if (command == capi::kDataB3) CapiPutWord(m, length >= 20 ? GetU16(message + capi::kOffsetDataHandle) : 0);
  CapiPutWord(m, info);
  // FACILITY_CONF repeats the selector behind the info and ends with a parameter structure, left
  // empty here.
  if (command == capi::kFacility) {
    CapiPutWord(m, length >= 14 ? GetU16(message + 12) : 0);
    CapiPutByte(m, 0);
  }
  ZaiQueueBuffer(adapter, b);
}

// Returns 0 on all paths, so the result does not tell whether the message reached the card.
ULONG NMP_PutMessage(MiniportAdapter* adapter, WanLink* link, USHORT driver, PUCHAR buffer, ULONG hookLevel) {
  Outgoing out{buffer};
  const UCHAR* m = out.Message();
  ULONG length = out.Length();
  if (length < capi::kMinMessageLength || length > kMsgAreaSize) {
    DebugPrint(DBG_ERROR, adapter, link, "illegal CapiMsg length %d, dropped", length);
    return 0;
  }
  USHORT command = GetU16(m + capi::kOffsetCommand);
  ULONG data = command == capi::kDataB3Req && length >= capi::kOffsetDataLength + 2 ? GetU16(m + capi::kOffsetDataLength) : 0;
  if (length + data > kMsgAreaSize) {
    DebugPrint(DBG_ERROR, adapter, link, "CapiMsg with %d bytes of data too long, dropped", data);
    return 0;
  }
  ULONG address = GetU32(m + capi::kOffsetAddress);
  // With a base of 2, address 0x0103 gives controller 1. Controller 1 would give -1, masked to
  // 127, and fails the range test unless there are that many controllers.
  USHORT c = static_cast<USHORT>((address - adapter->CapiControllerBase) & 0x7F);
  if (c < 1 || c > adapter->CapiControllerCount) {
    DebugPrint(DBG_ERROR, adapter, link, "Capi Message for illegal Controller %d, refused", address & 0x7F);
    RefuseRequest(adapter, driver, m, capi::kInfoIllegalIdentifier);
    return 0;
  }

  // 1. During a reset only LISTEN_REQ reaches the card.
  if (adapter->ResetState != kResetRunning && command != capi::kListenReq) {
    if (command == capi::kConnectReq) {
      DebugPrint(DBG_WARNING, adapter, link, "CONNECT_REQ while resetting adapter. Reject Call!");
      IntrQueueBuffer* b = ZaiGetFreeBuffer(adapter);
      if (!b) return 0;
      // Queued as if the card had sent it, so the address must be local: ProcessCapiMessage adds
      // the base again. The nonzero info keeps it from counting a B channel.
      b->Kind = kMsgKindCapi;
      CapiPutHeader(b->Message, driver, capi::kConnect, capi::kConf, GetU16(m + capi::kOffsetMessageNumber));
      CapiPutDword(b->Message, address - adapter->CapiControllerBase);
      CapiPutWord(b->Message, capi::kInfoBusy);
      ZaiQueueBuffer(adapter, b);
    } else {
      DebugPrint(DBG_WARNING, adapter, link, "Capi Message while resetting adapter. Discard Msg!");
    }
    return 0;
  }

  // 2.-4. The software B3 protocols.
  if (hookLevel >= kHookPrivate) {
    // These two commands set a connection up, so the handler is called without an existing one;
    // later messages are matched by PLCI. A false result means that the handler took the message
    // over.
    if (command == capi::kConnectReq || command == capi::kConnectResp) {
      if (!X25HandleMsg(adapter, buffer, nullptr)) return 0;
    } else if (X25Struct* x = X25GetFromPLCI(adapter, address)) {
      if (!X25HandleMsg(adapter, buffer, x)) return 0;
    }
  }
  if (driver == zelv::kDriverZelvCapi && hookLevel >= kHookPrivate) {
    // SELECT_B_PROTOCOL_REQ is also passed without a connection, unlike in the X.25 step above.
    if (command == capi::kConnectReq || command == capi::kSelectBProtocolReq || command == capi::kConnectResp) {
      if (!T30HandleMsg(adapter, buffer, nullptr)) return 0;
    } else if (T30Fax* f = T30GetFromPLCI(adapter, address)) {
      if (!T30HandleMsg(adapter, buffer, f)) return 0;
    }
  }
  // Bundling comes last on the way down and first on the way up, so it sits nearest to the card in
  // both directions.
  if (hookLevel >= kHookDialup && adapter->BundlingEnabled && !ChbHandleMsg(adapter, buffer, kChbDown)) return 0;

  // 5. The sender's buffer is put back as it was after the write.
  ULONG senderKind = GetU32(buffer);
  PutU32(buffer, kMsgKindCapi);

  // 6. SPID and modem settings.
  USHORT plciWord = static_cast<USHORT>((address - adapter->CapiControllerBase) & 0xFFFF);
  switch (command) {
    case capi::kConnectResp:
      if (adapter->UsSwitchType) AppendSpid(adapter, out, SpidOfPlci(adapter, plciWord));
      if (NeedsModemSettings(out.Message())) {
        DebugPrint(DBG_INFO, adapter, link, "missing modem settings => appending default settings");
        UCHAR contents[1 + kModemSettingsSize];
        contents[0] = kModemSettingsTag;
        NdisMoveMemory(contents + 1, kDefaultModemSettings, kModemSettingsSize);
        AppendStruct(adapter, out, contents, sizeof contents);
      }
      break;
    case capi::kConnectReq:
      if (adapter->UsSwitchType) {
        // Must precede AppendSpid: a rebuild reads the sender's buffer and writes to PutScratch.
        USHORT spid = ChooseSpidForRequest(adapter, out, c);
        AppendSpid(adapter, out, spid);
      }
      break;
    case capi::kAlertReq:
      if (adapter->UsSwitchType) AppendSpid(adapter, out, SpidOfPlci(adapter, plciWord));
      break;
    default:
      break;
  }

  // 7. The trace copy, with the global controller.
  if (adapter->Controllers[c - 1].TraceToCapi) {
    DebugPrint(DBG_INFO, adapter, link, "Send Outgoing Msg as Trace to Capi");
    IndicatePrivateStatus(adapter, zelv::STATUS_PRIVATE_TRACE_COPY, out.buffer, out.Length() + kKindSize);
  }

  // 8.-10. Local controller, log, the card.
  PutU32(out.Message() + capi::kOffsetAddress, address - adapter->CapiControllerBase);
  // Uses the length after any extension. Data is counted for DATA_B3_REQ alone, which the switch
  // above does not extend, so it still lies directly behind the message.
  ULONG total = out.Length() + data;
  TraceRouterMessage(adapter, out.Message(), total, capi::kDataB3Req);
  if (adapter->Zai.ZAI_WriteMsg) adapter->Zai.ZAI_WriteMsg(adapter, out.buffer, kKindSize + total);
  // When the message was moved, the local address went into PutScratch and the sender's copy still
  // has its global one.
  if (out.buffer == buffer) PutU32(buffer + kKindSize + capi::kOffsetAddress, address);
  PutU32(buffer, senderKind);
  return 0;
}

// Appends the B protocol structure selected by value: three protocol words followed by their three
// configurations. An unknown value is logged and gets the defaults 0, 1, 0. The message header
// must already be there, since the CapiPut calls extend it.
VOID BuildRasBProtocol(MiniportAdapter* adapter, WanLink* link, PUCHAR message, USHORT value, USHORT mlpReference,
                       BOOLEAN mlpFlag) {
  USHORT b1 = 0, b2 = 1, b3 = 0;
  switch (value) {
    case 0: break;
    case 1: b2 = 0; break;
    case 2:
      // Here mlpFlag moves the special protocol between layers: set gives B2 0x82 with B3 0, clear
      // gives B2 0 with B3 0x85.
      b2 = mlpFlag ? 0x82 : 0;
      b3 = mlpFlag ? 0 : 0x85;
      break;
    case 3: b1 = 2; break;
    case 4: b1 = b2 = b3 = 7; break;
    default: DebugPrint(DBG_ERROR, adapter, link, "unkown B-Protocol %d", value); break;
  }
  ULONG whole = CapiBeginStruct(message);
  CapiPutWord(message, b1);
  CapiPutWord(message, b2);
  CapiPutWord(message, b3);
  if (value == 3) {
    ULONG rate = link ? link->AsyncMode : 0;
    // Higher rates fall back to 9600, not to the limit: 57600 becomes 9600, while 38400 stays.
    // This also keeps the value within the 16-bit field.
    if (rate > 38400) rate = 9600;
    ULONG s = CapiBeginStruct(message);
    // Configuration for B1 protocol 2: rate, 8 bits per character, then parity and stop bits left
    // at 0. Without a link the rate is 0.
    CapiPutWord(message, static_cast<USHORT>(rate));
    CapiPutWord(message, 8);
    CapiPutWord(message, 0);
    CapiPutWord(message, 0);
    CapiEndStruct(message, s);
  } else {
    CapiPutByte(message, 0);
  }
  CapiPutByte(message, 0);
  // The B3 configuration carries the reference for value 2, whichever way mlpFlag is set; the
  // other values leave it empty.
  if (value == 2) {
    ULONG s = CapiBeginStruct(message);
    CapiPutWord(message, mlpReference);
    CapiEndStruct(message, s);
  } else {
    CapiPutByte(message, 0);
  }
  CapiEndStruct(message, whole);
}

}  // namespace zelvwan

/*
 * Drains the adapter's IntrMsgQueue and carries what it finds to the driver named in the message.
 * NMP_IntrHandler takes one buffer at a time and acts on its kind: a CAPI message is checked,
 * given its global controller number, counted and routed; a card-ready message ends the start-up
 * or a reset; a router reply goes straight to delivery. NMP_DeliverMessage is the common way up
 * and offers the message to the bundling, X.25 and T.30 code before a driver gets it. The B
 * channel counts, the refused PLCIs and the SPID map live in the adapter and tie a CONNECT_IND to
 * its later DISCONNECT_IND.
 */
#include "windows/zelvwan/core/Pump.h"

#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/AccessControl.h"
#include "windows/zelvwan/core/CapiBuilder.h"
#include "windows/zelvwan/core/Cst.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/core/Miniport.h"
#include "windows/zelvwan/core/PrivateInterface.h"
#include "windows/zelvwan/core/PutMessage.h"
#include "windows/zelvwan/core/SoftB3.h"
#include "windows/zelvwan/core/TraceLog.h"
#include "windows/zelvwan/core/Wan.h"

namespace zelvwan {

namespace {

using capi::GetU16;
using capi::GetU32;
using capi::PutU32;

inline constexpr ULONG kEventIncomingCall = 0x4007001C;
inline constexpr ULONG kEventAccessDenied = 0xC007001D;
// Reject words of CONNECT_RESP as CAPI defines them: 1 ignores the call, 3 signals user busy, 4
// signals that no channel is available.
inline constexpr USHORT kRejectIgnore = 1;
inline constexpr USHORT kRejectUserBusy = 3;
inline constexpr USHORT kRejectNoChannel = 4;

// One message the pump handles: the buffer from the kind word on.
struct Incoming {
  // Points at the kind word; the message follows it directly, so the pair can be handed on as one
  // block.
  PUCHAR buffer;
  PUCHAR message;
  ULONG length;      // the message's own length
  ULONG dataLength;  // DATA_B3_IND data behind it
  USHORT applId;
  USHORT command;
  USHORT c;  // local controller
};

// One scratch buffer for the messages the pump builds itself. A message must be handed on before
// the next one is built, because the next one overwrites it.
PUCHAR OwnBuffer(MiniportAdapter* a) { return a->InternalLink->MessageBuffer; }

// The MANUFACTURER_IND that tells driver 3 the B channels in use.
void UsageNotice(MiniportAdapter* a, USHORT c, ULONG trigger, int cst) {
  if (!a->Appl[zelv::kDriverZelvCapi].Registered) return;
  PUCHAR buffer = OwnBuffer(a);
  PUCHAR m = buffer + 4;
  PutU32(buffer, kMsgKindCapi);
  CapiPutHeader(m, zelv::kDriverZelvCapi, capi::kManufacturer, capi::kInd, 0);
  CapiPutDword(m, a->CapiControllerBase + c);
  CapiPutDword(m, zelv::kCapiManufacturerId);
  ULONG s = CapiBeginStruct(m);
  CapiPutByte(m, 0x80);
  CapiPutDword(m, trigger);
  CapiPutWord(m, a->LinesPerController);
  // BChannelReleased can take the count to -1 for a moment before it puts it back. Such a reading
  // is reported as 0, not as 65535.
  LONG inUse = a->Controllers[c - 1].BChannelsInUse;
  CapiPutWord(m, static_cast<USHORT>(inUse < 0 ? 0 : inUse));
  CapiEndStruct(m, s);
  NMP_DeliverMessage(a, buffer, GetU16(m), kHookNotice, cst);
}

// A CONNECT_RESP in the driver's name (five empty structures behind the reject).
void SendConnectResp(MiniportAdapter* a, USHORT appl, ULONG plci, USHORT reject) {
  // The kind word stays unset here: NMP_PutMessage writes kMsgKindCapi over it before the card
  // write and restores the old value afterwards.
  PUCHAR buffer = OwnBuffer(a);
  PUCHAR m = buffer + 4;
  CapiPutHeader(m, appl, capi::kConnect, capi::kResp, a->MsgNumberCounter++);
  CapiPutDword(m, plci);
  CapiPutWord(m, reject);
  for (int i = 0; i < 5; ++i) CapiPutByte(m, 0);
  NMP_PutMessage(a, nullptr, appl, buffer, kHookRouter);
}

void SendDisconnectResp(MiniportAdapter* a, USHORT appl, ULONG plci) {
  PUCHAR buffer = OwnBuffer(a);
  PUCHAR m = buffer + 4;
  CapiPutHeader(m, appl, capi::kDisconnect, capi::kResp, a->MsgNumberCounter++);
  CapiPutDword(m, plci);
  NMP_PutMessage(a, nullptr, appl, buffer, kHookRouter);
}

void SendDisconnectReq(MiniportAdapter* a, ULONG plci) {
  PUCHAR buffer = OwnBuffer(a);
  PUCHAR m = buffer + 4;
  CapiPutHeader(m, zelv::kDriverDialup, capi::kDisconnect, capi::kReq, a->MsgNumberCounter++);
  CapiPutDword(m, plci);
  CapiPutByte(m, 0);
  NMP_PutMessage(a, nullptr, zelv::kDriverDialup, buffer, kHookRouter);
}

// Notes a PLCI whose DISCONNECT_IND the router answers in the driver's name;
// a full list keeps nothing.
void RememberRejected(MiniportAdapter* a, USHORT appl, USHORT plciWord) {
  // Zero marks a free slot. The low 16 bits hold the controller and PLCI, which is the part
  // ProcessCapiMessage looks up when the DISCONNECT_IND comes.
  for (USHORT& p : a->Appl[appl].RejectedPlci)
    if (p == 0) {
      p = plciWord;
      return;
    }
}

// Frees the first slot holding the word and tells whether there was one, so a single refusal
// absorbs a single DISCONNECT_IND.
bool ForgetRejected(MiniportAdapter* a, USHORT appl, USHORT plciWord) {
  for (USHORT& p : a->Appl[appl].RejectedPlci)
    if (p == plciWord) {
      p = 0;
      return true;
    }
  return false;
}

// The caller's number text for the event log.
void CallerText(MiniportAdapter* a, const Incoming& in, char* text, ULONG size) {
  const UCHAR* number;
  const UCHAR* subaddress;
  FindCallingParty(in.message, in.length, &number, &subaddress);
  if (StructsToText(a, number, subaddress, TRUE, text, size) == 0) SPrintf(text, size, "*****");
}

// ---- V.110 rate adaption of an incoming call ----
struct BearerWalk {
  // Stays -1 when the element is empty, which matches no real capability.
  int transfer = -1;  // transfer capability of octet 3
  bool octet4Ok = true;
  bool have5 = false, have5a = false, have5c = false;
  UCHAR o5 = 0, o5a = 0, o5c = 0;
};

// Walks the octet groups of a bearer element. Bit 7 of an octet closes its group; without it the
// next octet belongs to the same group. For 88 90 21 48 00 BB: 88 gives transfer 8 and closes
// group 3, 90 passes as octet 4, then 21, 48, 00 and BB are positions 0 to 3 of group 5, giving
// o5=0x21, o5a=0x48 and o5c=0x3B.
BearerWalk WalkBearer(const capi::StructView& v) {
  BearerWalk w;
  int group = 3, position = 0;
  for (std::size_t i = 0; i < v.present && group <= 5; ++i) {
    UCHAR o = v.data[i];
    UCHAR low = o & 0x7F;
    if (group == 3 && position == 0) w.transfer = o & 0x1F;
    if (group == 4) {
      if ((position == 0 || position == 2) && low != 0x10) w.octet4Ok = false;
      // The mask leaves bits 4 and 7 free, so 0x80, 0x90 and 0x10 pass here while 0x01 does not.
      if (position == 1 && (o & 0x6F)) w.octet4Ok = false;
    }
    if (group == 5) {
      if (position == 0) w.have5 = true, w.o5 = low;
      if (position == 1) w.have5a = true, w.o5a = low;
      if (position == 3) w.have5c = true, w.o5c = low;
    }
    if (o & 0x80) {
      ++group;
      position = 0;
    } else {
      ++position;
    }
  }
  return w;
}

// Codes 0 to 15 index the table, so 8 gives 9600. Code 30 lies outside it and is handled apart;
// other codes yield 0, which means no known rate and not a failure.
ULONG V110Rate(UCHAR code) {
  static const ULONG rates[] = {0,     600,   1200,  2400,  3600,  4800,  7200,  8000,
                                9600,  14400, 16000, 19200, 32000, 38400, 48000, 56000};
  if (code < 16) return rates[code];
  return code == 30 ? 300 : 0;
}

// Whether the call is V.110 (BC, or LLC when the BC does not settle it); its rate.
bool IsV110(const Incoming& in, ULONG* rate) {
  // Leaves *rate alone when the answer is no, so callers set it to 0 beforehand.
  capi::ParamReader r = capi::ParamReader::OfMessage(in.message, in.length);
  std::uint32_t plci;
  std::uint16_t cip;
  if (!r.U32(plci) || !r.U16(cip)) return false;
  // Skips the called and calling numbers and the two subaddresses, which stand before the BC in a
  // CONNECT_IND.
  for (int i = 0; i < 4; ++i)
    if (!r.SkipStruct()) return false;
  capi::StructView bc, llc;
  if (!r.Struct(bc)) return false;
  // A message may end after the BC. An empty LLC then takes part in the test and simply fails it
  // if the BC was not enough.
  if (!r.Struct(llc)) llc = {};
  BearerWalk b = WalkBearer(bc);
  bool digital = b.transfer == 8;
  // A BC with an octet 5 decides alone, for or against, and the LLC is not consulted. Without
  // octet 5a the call still counts as V.110, with rate 0.
  if (b.have5) {
    if (!digital || !b.octet4Ok || b.o5 != 0x21 || !b.have5c || b.o5c != 0x3B) return false;
    *rate = b.have5a ? V110Rate(b.o5a & 0x1F) : 0;
    return true;
  }
  BearerWalk l = WalkBearer(llc);
  // The transfer capability still comes from the BC, but the rest must be in the LLC. Octet 5a is
  // mandatory here and its bits 5 and 6 must read 0x40: 0x48 passes and gives code 8, 9600 bit/s.
  if (!digital || !l.octet4Ok || !l.have5 || l.o5 != 0x21 || !l.have5a || (l.o5a & 0x60) != 0x40 || !l.have5c ||
      l.o5c != 0x3B)
    return false;
  *rate = V110Rate(l.o5a & 0x1F);
  return true;
}

// The indication's additional information starts with a B channel
// information saying that no B channel is used: a waiting call.
bool IsWaitingCall(const Incoming& in) {
  capi::ParamReader r = capi::ParamReader::OfMessage(in.message, in.length);
  std::uint32_t plci;
  std::uint16_t cip;
  if (!r.U32(plci) || !r.U16(cip)) return false;
  // Seven structures precede the additional information: two numbers, two subaddresses, BC, LLC
  // and HLC.
  for (int i = 0; i < 7; ++i)
    if (!r.SkipStruct()) return false;
  capi::StructView additional;
  if (!r.Struct(additional) || !additional.Whole()) return false;
  capi::ParamReader inner = capi::ParamReader::OfStruct(additional);
  capi::StructView channel;
  // The channel word needs two bytes, so a shorter structure counts as no waiting call.
  if (!inner.Struct(channel) || !channel.Whole() || channel.length < 2) return false;
  return GetU16(channel.data) == 2;
}

// Every B channel carries dial-up calls of one direction.
bool AllChannelsDialup(MiniportAdapter* a, USHORT c) {
  const ControllerInfo& ci = a->Controllers[c - 1];
  // With two lines, two outgoing calls qualify, but one outgoing and one incoming do not.
  return ci.DialupOutgoing == a->LinesPerController || ci.DialupIncoming == a->LinesPerController;
}

// Of the adapter's first two active dial-up calls, the one connected later
// (the first when the times are equal or one is active).
WanLink* LinkToDrop(MiniportAdapter* a) {
  WanLink* candidate = nullptr;
  for (ULONG l = 0; l < a->WanEndPoints; ++l) {
    WanLink* link = &a->LinkTable[l];
    if (link->Plci == 0) continue;
    if (!candidate) {
      candidate = link;
      continue;
    }
    if (link->ConnectTime > candidate->ConnectTime) candidate = link;
    // The second active link ends the search. With connect times 500 and 700 the second is
    // returned; a third active link is not looked at.
    break;
  }
  return candidate;
}

// Asks for the disconnect under the dial-up driver's id. True means that the request was passed to
// NMP_PutMessage, not that the channel is free already.
bool DropDialupCall(MiniportAdapter* a) {
  WanLink* link = LinkToDrop(a);
  if (!link) {
    DebugPrint(DBG_ERROR, a, nullptr, "Call Waiting: No active tapi connection found!");
    return false;
  }
  DebugPrint(DBG_WARNING, a, link, "Call waiting: dropping active tapi call PLCI=$%08X", link->Plci);
  SendDisconnectReq(a, link->Plci);
  return true;
}

// The length excludes the kind word, which NMP_DeliverMessage adds itself, but includes the B3
// data behind the message.
void Deliver(MiniportAdapter* a, const Incoming& in, int cst) {
  NMP_DeliverMessage(a, in.buffer, in.length + in.dataLength, kHookCard, cst);
}

void RefuseCall(MiniportAdapter* a, const Incoming& in, ULONG plci, USHORT reject) {
  // Noted before the response goes out, so that the entry is in place when the DISCONNECT_IND for
  // this call is processed.
  RememberRejected(a, in.applId, static_cast<USHORT>(plci & 0xFFFF));
  SendConnectResp(a, in.applId, plci, reject);
}

// Decides on one driver's copy of a CONNECT_IND: routing table first, then access control, then
// call waiting. The address already carries the global controller. Each refusal returns before
// BChannelTaken, so a refused call is not counted, and its remembered DISCONNECT_IND in turn
// releases nothing. cst is set even when this copy is refused.
void RouteIncomingCall(MiniportAdapter* a, Incoming& in, int& cst) {
  ULONG plci = GetU32(in.message + capi::kOffsetAddress);
  USHORT cip = in.length >= 14 ? GetU16(in.message + 12) : 0;
  // A shift by 32 or more would be undefined, so such CIP values get an empty mask. CIP 16 gives
  // 0x00010000.
  ULONG cipBit = cip < 32 ? 1u << cip : 0;
  ULONG rate = 0;
  // V.110 has no CIP value of its own and arrives as 0 or 2. Bit 31 stands for it in the table
  // lookup and replaces the ordinary bit, so an entry for CIP 2 alone does not select it through
  // bit 2.
  if ((cip == 0 || cip == 2) && IsV110(in, &rate)) {
    cipBit = 0x80000000;
    DebugPrint(DBG_INFO, a, nullptr, "V.110 call with Bitrate %d", rate);
  }
  const UCHAR* number;
  const UCHAR* subaddress;
  FindCalledParty(in.message, in.length, &number, &subaddress);
  int index = CstLookup(a, static_cast<USHORT>(a->CapiControllerBase + in.c), number, subaddress, cipBit);
  cst = index;
  // Without a matching entry the call belongs to kDriverZelvCapi, and the test below refuses a
  // copy addressed to another driver.
  USHORT handler = index >= 0 ? a->CST[index].Driver : zelv::kDriverZelvCapi;
  DebugPrint(DBG_INFO, a, nullptr, "Incoming call will be handled by Appl %d (CST=%d) (Header.ApplID=%d)", handler,
             index, in.applId);
  if (in.applId != handler) {
    RefuseCall(a, in, plci, kRejectIgnore);
    return;
  }
  AccessControlInfo& ac = a->AccessControl[in.c - 1];
  if (ac.AccessControl) {
    if (AcCheck(a, &ac, in.message, in.length, in.applId) != kAcAllow) {
      DebugPrint(DBG_INFO, a, nullptr, "Access Control failed call will be rejected!");
      RefuseCall(a, in, plci, kRejectUserBusy);
      if (ac.AccessControlLog & 2) {
        char text[80];
        CallerText(a, in, text, sizeof text);
        WriteEvtLogEntryNoAlloc(a, kEventAccessDenied, 0, text, nullptr, 0);
      }
      return;
    }
    DebugPrint(DBG_INFO, a, nullptr, "Access Control succeded. call will be accepted");
  }
  ControllerInfo& ci = a->Controllers[in.c - 1];
  if (ci.DropMLPonCW && AllChannelsDialup(a, in.c) && IsWaitingCall(in)) {
    DebugPrint(DBG_INFO, a, nullptr, "Call waiting CIP=%d", cip);
    // More channels in use than lines means that a waiting call was already let through. With two
    // lines, the first waiting call that is not refused raises the count from 2 to 3, and the next
    // one is refused as busy.
    if (ci.BChannelsInUse > static_cast<LONG>(a->LinesPerController)) {
      DebugPrint(DBG_WARNING, a, nullptr, "Only one simultanous CW supported! drop call");
      RefuseCall(a, in, plci, kRejectUserBusy);
      return;
    }
    // In CAPI these are speech, 3.1 kHz audio, telephony and group 2/3 fax. For them a dial-up
    // call is dropped and the waiting call itself refused. Other services, or a failed drop, fall
    // through to normal delivery.
    if ((cip == 1 || cip == 4 || cip == 16 || cip == 17) && DropDialupCall(a)) {
      RefuseCall(a, in, plci, kRejectNoChannel);
      return;
    }
  }
  // Counted before the notice, so that the number reported to driver 3 includes this call.
  BChannelTaken(a, in.c);
  UsageNotice(a, in.c, plci, cst);
  // The upper half of the address carries the table entry's port to this driver: PLCI word 0x0101
  // with port 3 becomes 0x00030101. The index test keeps -1 from being used on the table.
  if (in.applId == zelv::kDriverZelvcom && index >= 0)
    PutU32(in.message + capi::kOffsetAddress, (plci & 0xFFFF) | (static_cast<ULONG>(a->CST[index].Port) << 16));
  Deliver(a, in, cst);
}

// The SPID map of US switch types: one entry per call, counting the drivers
// that got a copy of it.
void KeepSpidMap(MiniportAdapter* a, const Incoming& in) {
  // Needs the address as the card sent it, with the local controller; NMP_PutMessage subtracts the
  // base before it searches the map.
  USHORT plciWord = static_cast<USHORT>(GetU32(in.message + capi::kOffsetAddress) & 0xFFFF);
  USHORT bit = static_cast<USHORT>(1u << in.applId);
  SpidMapEntry* found = nullptr;
  for (SpidMapEntry& e : a->SPIDMap)
    if (e.UseCount && e.Plci == plciWord) found = &e;
  if (in.command == capi::kConnectInd) {
    if (found) {
      // The bit keeps a repeated CONNECT_IND for one driver from being counted twice. Copies for
      // drivers 2 and 3 give Drivers 0x0C and UseCount 2, and the entry goes when both have had
      // their DISCONNECT_IND.
      if (!(found->Drivers & bit)) {
        found->Drivers |= bit;
        ++found->UseCount;
      }
      return;
    }
    for (SpidMapEntry& e : a->SPIDMap) {
      if (e.UseCount) continue;
      const UCHAR* number;
      const UCHAR* subaddress;
      FindCalledParty(in.message, in.length, &number, &subaddress);
      e = {plciWord, SpidLookup(a, &a->ControllerConfigs[in.c - 1], number, subaddress, 1), 1, bit};
      DebugPrint(DBG_INFO, a, nullptr, "Using SPIDID %d for PLCI %04X", e.SpidId, plciWord);
      return;
    }
    DebugPrint(DBG_ERROR, a, nullptr, "No more free entries in SPIDMap!");
    return;
  }
  if (!found) {
    DebugPrint(DBG_INFO, a, nullptr, "PLCI $%04X not found in SPIDMap", plciWord);
    return;
  }
  // A driver without its bit has no share in the count, so a repeated DISCONNECT_IND cannot free
  // the entry under another driver.
  if (!(found->Drivers & bit)) return;
  found->Drivers &= static_cast<USHORT>(~bit);
  if (--found->UseCount == 0) {
    DebugPrint(DBG_INFO, a, nullptr, "Deleting SPIDMap[%d] for PLCI $%04X", static_cast<int>(found - a->SPIDMap),
               plciWord);
    *found = {};
  }
}

// Checks length, application and controller before anything is indexed by them. A message that
// fails is dropped; NMP_IntrHandler returns the buffer in either case.
void ProcessCapiMessage(MiniportAdapter* a, IntrQueueBuffer* b, int& cst) {
  Incoming in{};
  in.buffer = reinterpret_cast<PUCHAR>(&b->Kind);
  in.message = b->Message;
  in.length = GetU16(in.message);
  if (in.length < capi::kMinMessageLength || in.length > kMsgAreaSize) {
    DebugPrint(DBG_ERROR, a, nullptr, "illegal CapiMsg length %d from card, dropped", in.length);
    return;
  }
  in.applId = GetU16(in.message + capi::kOffsetApplId);
  in.command = GetU16(in.message + capi::kOffsetCommand);
  // The header's length does not cover B3 data. A 30-byte message announcing 128 bytes therefore
  // counts as 158 against kMsgAreaSize.
  if (in.command == capi::kDataB3Ind && in.length >= capi::kOffsetDataLength + 2)
    in.dataLength = GetU16(in.message + capi::kOffsetDataLength);
  if (in.length + in.dataLength > kMsgAreaSize) {
    DebugPrint(DBG_ERROR, a, nullptr, "DATA_B3_IND with %d bytes of data too long, dropped", in.dataLength);
    return;
  }
  TraceRouterMessage(a, in.message, in.length + in.dataLength, capi::kDataB3Ind);
  if (in.applId >= kMaxDrivers || !a->Appl[in.applId].Registered) {
    DebugPrint(DBG_WARNING, a, nullptr, "unknown/unregistered ApplID %d", in.applId);
    return;
  }
  ULONG address = GetU32(in.message + capi::kOffsetAddress);
  // The low seven bits are the controller, still numbered locally from 1 here.
  in.c = static_cast<USHORT>(address & 0x7F);
  if (in.c < 1 || in.c > a->CapiControllerCount) {
    DebugPrint(DBG_WARNING, a, nullptr, "Capi Message for unknown Controller %d, dropped", in.c);
    return;
  }
  if (in.command == capi::kConnectInd && in.applId == zelv::kDriverDialup &&
      (a->AccessControl[in.c - 1].AccessControlLog & 1)) {
    char text[80];
    CallerText(a, in, text, sizeof text);
    WriteEvtLogEntryNoAlloc(a, kEventIncomingCall, 0, text, nullptr, 0);
  }
  // Must run before the base is added below, because the map is keyed by local PLCI words.
  if (a->UsSwitchType && (in.command == capi::kConnectInd || in.command == capi::kDisconnectInd)) KeepSpidMap(a, in);
  // From here on the address is global: with a base of 2, 0x0101 becomes 0x0103. The cases below
  // and the refused PLCI list rely on this form.
  address += a->CapiControllerBase;
  PutU32(in.message + capi::kOffsetAddress, address);
  if (a->Controllers[in.c - 1].TraceToCapi) {
    DebugPrint(DBG_INFO, a, nullptr, "Send Outgoing Msg as Trace to Capi");
    // The copy covers the kind word and the message but not B3 data.
    IndicatePrivateStatus(a, zelv::STATUS_PRIVATE_TRACE_COPY, in.buffer, in.length + 4);
  }
  switch (in.command) {
    case capi::kConnectConf:
      // The word behind the PLCI is the info, and 0 means that the call was started. A failed or
      // shortened confirmation takes no channel.
      if (in.length >= 14 && GetU16(in.message + 12) == 0) BChannelTaken(a, in.c);
      UsageNotice(a, in.c, address, cst);
      Deliver(a, in, cst);
      break;
    case capi::kListenConf:
      if (in.applId == zelv::kDriverZelvCapi) {
        UsageNotice(a, in.c, address, cst);
        // The bundles of other drivers live on: only the references are asked for.
        if (a->BundlingEnabled && in.c == 1) ChbRequestMlpRefs(a);
      }
      // Dial-up receives its confirmation as a message. For the other drivers it completes a
      // waiting request, and only when both driver and message number match; confirmations of
      // replayed LISTENs otherwise end here.
      if (in.applId == zelv::kDriverDialup) {
        Deliver(a, in, cst);
      } else if (a->PendingListen && a->PendingListenDriver == in.applId &&
                 a->PendingListenMsgNo == GetU16(in.message + capi::kOffsetMessageNumber)) {
        CompletePendingListen(a, in.length >= 14 ? GetU16(in.message + 12) : capi::kInfoIllegalCommand);
      }
      break;
    case capi::kFacilityConf: {
      capi::ParamReader r = capi::ParamReader::OfMessage(in.message, in.length);
      std::uint32_t plci;
      std::uint16_t info, selector;
      capi::StructView parameter;
      // Detects a successful suspend, which is function 4 of supplementary services (selector 3).
      // The parameter holds the function word, a length byte and the result word at offset 3,
      // hence the minimum of 5 bytes. The suspended call gives its B channel back.
      if (r.U32(plci) && r.U16(info) && r.U16(selector) && r.Struct(parameter) && parameter.Whole() && info == 0 &&
          selector == 3 && parameter.length >= 5 && GetU16(parameter.data) == 4 && GetU16(parameter.data + 3) == 0) {
        BChannelReleased(a, in.c);
        UsageNotice(a, in.c, address, cst);
      }
      Deliver(a, in, cst);
      break;
    }
    case capi::kConnectInd:
      RouteIncomingCall(a, in, cst);
      break;
    case capi::kDisconnectInd:
      // A refused call was neither counted nor shown to its driver, so its end is answered here
      // without releasing a channel or delivering anything.
      if (ForgetRejected(a, in.applId, static_cast<USHORT>(address & 0xFFFF))) {
        DebugPrint(DBG_INFO, a, nullptr, "Send disc resp for PLCI $%X", address);
        SendDisconnectResp(a, in.applId, address);
        break;
      }
      BChannelReleased(a, in.c);
      UsageNotice(a, in.c, address, cst);
      Deliver(a, in, cst);
      break;
    case capi::kManufacturerInd: {
      capi::ParamReader r = capi::ParamReader::OfMessage(in.message, in.length);
      std::uint32_t controller, manufacturer;
      capi::StructView specific;
      // The contents need a kind byte and a 32-bit trigger. Anything shorter or cut off is passed
      // on unexamined.
      if (!r.U32(controller) || !r.U32(manufacturer) || !r.Struct(specific) || !specific.Whole() ||
          specific.length < 5) {
        Deliver(a, in, cst);
        break;
      }
      UCHAR kind = specific.data[0];
      ULONG trigger = GetU32(specific.data + 1);
      // Handled entirely here: the driver does not see this kind, whether or not a call was
      // dropped.
      if (kind == 0xA2) {
        if (a->Controllers[in.c - 1].DropMLPonCW && AllChannelsDialup(a, in.c)) DropDialupCall(a);
        break;
      }
      if (kind == 0x85) {
        BChannelTaken(a, in.c);
        UsageNotice(a, in.c, trigger, cst);
      } else if (kind == 0x86) {
        BChannelReleased(a, in.c);
        UsageNotice(a, in.c, trigger, cst);
      }
      Deliver(a, in, cst);
      break;
    }
    default:
      Deliver(a, in, cst);
      break;
  }
}

// The parameters come from the driver's Appl entry, which must be filled in before this call.
void RegisterAtLayer(MiniportAdapter* a, USHORT driver) {
  const ApplInfo& info = a->Appl[driver];
  if (a->Zai.ZAI_RegisterApplication)
    a->Zai.ZAI_RegisterApplication(a, info.MessageBufferSize, info.maxLogicalConnection, info.maxBDataBlocks,
                                   info.maxBDataLen, driver);
  a->Appl[driver].Registered = TRUE;
}

// Serves two cases. Despite its name, kResetRunning is the ordinary state, in which NMP_PutMessage
// accepts all commands; finding it here means a first start. In any other state a reset is ending
// and the registered drivers are restored.
void CardIsReady(MiniportAdapter* a) {
  DebugPrint(DBG_INFO, a, nullptr, "card is ready....");
  for (USHORT c = 1; c <= a->CapiControllerCount; ++c) {
    ControllerInfo& ci = a->Controllers[c - 1];
    if (a->Zai.ZAI_GetCapability) {
      a->Zai.ZAI_GetCapability(a, c, 1, ci.Profile);
      // The global controller number must be in the first word of ExtProfile before the second
      // query is made.
      capi::PutU16(ci.ExtProfile, static_cast<USHORT>(a->CapiControllerBase + c));
      a->Zai.ZAI_GetCapability(a, c, 2, ci.ExtProfile);
    }
    // One controller with either bit is enough to switch bundling on for the whole adapter.
    if (ci.Profile[52] & 0x0C) a->BundlingEnabled = TRUE;
  }
  if (a->ResetState == kResetRunning) {
    RegisterAtLayer(a, zelv::kDriverDialup);
    a->Appl[zelv::kDriverDialup].OwnerOpenId = 0;
    CompletePendingRegister(a);
    // The dial-up client's first LISTEN; a reset replays its stored masks.
    const ListenMask first{0xFF, 0xFFFF, 0};
    for (USHORT c = 1; c <= a->CapiControllerCount; ++c) SendListenReq(a, zelv::kDriverDialup, c, first);
    a->CardReady = TRUE;
    return;
  }
  // The end of a reset: the restarted card knows no driver and no call.
  for (USHORT d = 0; d < kMaxDrivers; ++d) ClearRejectedPlcis(a, d);
  NdisZeroMemory(a->SPIDMap, sizeof a->SPIDMap);
  for (USHORT d = 0; d < kMaxDrivers; ++d) {
    if (!a->Appl[d].Registered) continue;
    DebugPrint(DBG_INFO, a, nullptr, "re-register ApplID %d", d);
    RegisterAtLayer(a, d);
    for (USHORT c = 1; c <= a->CapiControllerCount; ++c) {
      // A driver is registered before its LISTENs go out. The returned message number is what the
      // LISTEN_CONF will carry, and ProcessCapiMessage compares it with the pending one.
      USHORT number = SendListenReq(a, d, c, *ListenMaskOf(a, d, c));
      // A LISTEN request parked while the card was down waits for this one.
      if (a->PendingListen && a->PendingListenDriver == d &&
          a->PendingListenController == a->CapiControllerBase + c)
        a->PendingListenMsgNo = number;
    }
  }
  CompletePendingRegister(a);
  // Until this point NMP_PutMessage lets nothing but LISTEN_REQ through to the card.
  a->ResetState = kResetRunning;
  DebugPrint(DBG_INFO, a, nullptr, "Complete Reset");
  IndicatePrivateStatus(a, zelv::STATUS_PRIVATE_RESET_END, nullptr, 0);
  a->CardReady = TRUE;
}

}  // namespace

// Fills just the two fields that IsV110 reads. The message is not modified, so the const_cast has
// no effect on the caller's data.
BOOLEAN IsV110Call(const UCHAR* message, ULONG length, ULONG* rate) {
  Incoming in{};
  in.message = const_cast<PUCHAR>(message);
  in.length = length;
  *rate = 0;
  return IsV110(in, rate) ? TRUE : FALSE;
}

BOOLEAN IsWaitingCallInd(const UCHAR* message, ULONG length) {
  Incoming in{};
  in.message = const_cast<PUCHAR>(message);
  in.length = length;
  return IsWaitingCall(in) ? TRUE : FALSE;
}

VOID BChannelTaken(MiniportAdapter* adapter, USHORT c) {
  NdisInterlockedIncrement(&adapter->Controllers[c - 1].BChannelsInUse);
}

VOID BChannelReleased(MiniportAdapter* adapter, USHORT c) {
  LONG* count = &adapter->Controllers[c - 1].BChannelsInUse;
  // At 0 the decrement gives -1 and the increment restores 0. The two steps are not one atomic
  // step, so a reader may see the -1 in between.
  if (NdisInterlockedDecrement(count) < 0) NdisInterlockedIncrement(count);
}

// Offers the message to the layers in turn. A handler that returns false has consumed it and
// delivery stops there.
VOID NMP_DeliverMessage(MiniportAdapter* adapter, PUCHAR buffer, ULONG length, ULONG hookLevel, int cstIndex) {
  PUCHAR m = buffer + 4;
  USHORT appl = GetU16(m + capi::kOffsetApplId);
  USHORT command = GetU16(m + capi::kOffsetCommand);
  ULONG address = GetU32(m + capi::kOffsetAddress);
  // Levels are compared with <= on the way up and with >= in NMP_PutMessage on the way down, so
  // the level tells which layers still lie ahead.
  if (hookLevel <= kHookDialup && adapter->BundlingEnabled && !ChbHandleMsg(adapter, buffer, kChbUp)) return;
  if (hookLevel <= kHookPrivate) {
    // A CONNECT_CONF is the first message to bring the PLCI, so the connection can be found only
    // by the message number of its request.
    X25Struct* x = command == capi::kConnectConf
                       ? X25GetFromMsgNo(adapter, static_cast<USHORT>(address & 0x7F),
                                         GetU16(m + capi::kOffsetMessageNumber), appl)
                       : X25GetFromPLCI(adapter, address);
    if (x && !X25HandleMsg(adapter, buffer, x)) return;
  }
  if (appl == zelv::kDriverZelvCapi && hookLevel <= kHookPrivate) {
    T30Fax* f = command == capi::kConnectConf
                    ? T30GetFromMsgNo(adapter, static_cast<USHORT>(address & 0x7F),
                                      GetU16(m + capi::kOffsetMessageNumber))
                    : T30GetFromPLCI(adapter, address);
    if (f && !T30HandleMsg(adapter, buffer, f)) return;
  }
  // Dial-up messages stay inside the miniport; the other drivers receive theirs as a private
  // status indication.
  if (appl == zelv::kDriverDialup) {
    WanHandleMsg(adapter, buffer, cstIndex);
    return;
  }
  if (appl >= kMaxDrivers) return;
  IndicatePrivateStatus(adapter, zelv::StatusCapiMessageFor(appl), buffer, length + 4);
}

VOID NMP_IntrHandler(PVOID, PVOID context, PVOID, PVOID) {
  auto* adapter = static_cast<MiniportAdapter*>(context);
  DebugPrint(DBG_INFO, adapter, nullptr, "Enter NMP_IntrHandler");
  int cst = 0;  // the routing entry of the run's latest CONNECT_IND, 0 before the first
  while (true) {
    // The lock covers the queue and the timer, not the processing. Messages queued meanwhile are
    // picked up by a later pass of this loop.
    NdisAcquireSpinLock(&adapter->IntrMsgQueueLock);
    if (IsListEmpty(&adapter->IntrMsgQueue)) {
      DebugPrint(DBG_INFO, adapter, nullptr, "Exit NMP_IntrHandler");
      NdisReleaseSpinLock(&adapter->IntrMsgQueueLock);
      return;
    }
    auto* buffer = CONTAINING_RECORD(RemoveHeadList(&adapter->IntrMsgQueue), IntrQueueBuffer, Link);
    BOOLEAN cancelled;
    NdisMCancelTimer(&adapter->PumpTimer, &cancelled);
    NdisReleaseSpinLock(&adapter->IntrMsgQueueLock);
    switch (buffer->Kind) {
      case kMsgKindCapi:
        ProcessCapiMessage(adapter, buffer, cst);
        break;
      case kMsgKindCardReady:
        CardIsReady(adapter);
        break;
      case kMsgKindRouterReply:
        // Skips ProcessCapiMessage, which would add the controller base to an address that is
        // already global.
        NMP_DeliverMessage(adapter, reinterpret_cast<PUCHAR>(&buffer->Kind), GetU16(buffer->Message), kHookNotice,
                           cst);
        break;
      default:
        DebugPrint(DBG_WARNING, adapter, nullptr, "unknown MsgType: $%04X", buffer->Kind);
        break;
    }
    // Reached for unknown kinds and dropped messages too. Pointers into the buffer must not be
    // used after this.
    ZaiReturnFreeBuffer(adapter, buffer);
  }
}

}  // namespace zelvwan

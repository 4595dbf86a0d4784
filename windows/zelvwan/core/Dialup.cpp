// The dial-up CAPI client (driver 1): the CAPI phases of a link's call, the
// send path from NDISWAN and the receive path to it, with the PPP framing
// of asynchronous links.
#include "windows/zelvwan/core/Dialup.h"

#include <cstring>

#include "platform/ndis/NdisProtocol.h"
#include "platform/ndis/NdisTapi.h"
#include "platform/ndis/NdisWan.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/CapiBuilder.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Miniport.h"
#include "windows/zelvwan/core/PppFraming.h"
#include "windows/zelvwan/core/Pump.h"
#include "windows/zelvwan/core/PutMessage.h"
#include "windows/zelvwan/core/TraceLog.h"
#include "windows/zelvwan/core/Wan.h"

namespace zelvwan {

namespace {

using capi::GetU16;
using capi::GetU32;

using capi::kRejectIncompatibleDestination;
using capi::kRejectNoChannel;
using capi::kRejectNormalClearing;
using capi::kRejectUserBusy;
// Upper bound for a frame in WanSend, checked before any header is written.
inline constexpr ULONG kMaxSendLength = 1532;
inline constexpr USHORT kInfoChargeUnits = 0x4000;
inline constexpr UCHAR kMlpActive = 0x7C;
inline constexpr UCHAR kProtocolDetected = 0xB0;
inline constexpr USHORT kB3MakersMlp = 133;

// Messages that belong to no link are built in the buffer of InternalLink. DialupMessage and
// DialupSend both choose the buffer here, so one message needs the same link argument in both
// calls.
WanLink* BufferLink(MiniportAdapter* a, WanLink* link) { return link ? link : a->InternalLink; }

// Counters kept with interlocked operations; they never go below zero.
void CountUp(ULONG& counter) { NdisInterlockedIncrement(reinterpret_cast<PLONG>(&counter)); }
void CountDown(ULONG& counter) {
  // Seen as a signed value, a step below zero is recognisable: a counter at 0 becomes -1 and is
  // raised to 0 again.
  auto* c = reinterpret_cast<PLONG>(&counter);
  if (NdisInterlockedDecrement(c) < 0) NdisInterlockedIncrement(c);
}
void CountDown(LONG& counter) {
  if (NdisInterlockedDecrement(&counter) < 0) NdisInterlockedIncrement(&counter);
}

// Returns null for a controller outside the adapter's range, so callers have to check. With base 2
// and count 1, controller 3 gives index 0. Controller 2 gives 0 and controller 1 wraps to a huge
// unsigned number, and both are rejected.
ControllerInfo* ControllerOfLink(MiniportAdapter* a, const WanLink* link) {
  ULONG c = link->Controller - a->CapiControllerBase;
  return c >= 1 && c <= a->CapiControllerCount ? &a->Controllers[c - 1] : nullptr;
}

// A party structure of a message kept in 32 bytes (a longer one is cut).
void StoreStruct(UCHAR (&dest)[32], const capi::StructView& v) {
  // The first byte of dest holds the length, which leaves 31 for the content: a structure with 40
  // bytes present is stored as 31 followed by its first 31 bytes.
  ULONG n = v.present < sizeof dest - 1 ? static_cast<ULONG>(v.present) : sizeof dest - 1;
  dest[0] = static_cast<UCHAR>(n);
  if (n) std::memcpy(dest + 1, v.data, n);
}

// For messages whose sole parameter is the address. A null link is allowed and uses the internal
// link's buffer.
void SimpleMessage(MiniportAdapter* a, WanLink* link, UCHAR command, UCHAR subcommand, ULONG address) {
  PUCHAR m = DialupMessage(a, link, command, subcommand);
  CapiPutDword(m, address);
  DialupSend(a, link);
}

// The structure-only tail of messages that carry one empty NCPI.
void ConnectB3Req(MiniportAdapter* a, WanLink* link) {
  PUCHAR m = DialupMessage(a, link, capi::kConnectB3, capi::kReq);
  CapiPutDword(m, link->Plci);
  CapiPutByte(m, 0);
  DialupSend(a, link);
}

// A reject of 0 accepts the B3 connection. The address comes from link->Ncci, so the caller stores
// the NCCI first.
void ConnectB3Resp(MiniportAdapter* a, WanLink* link, USHORT reject) {
  PUCHAR m = DialupMessage(a, link, capi::kConnectB3, capi::kResp);
  CapiPutDword(m, link->Ncci);
  CapiPutWord(m, reject);
  CapiPutByte(m, 0);
  DialupSend(a, link);
}

// Takes the NCCI as an argument because it also answers data for an unknown call or an old NCCI.
// The handle must be the one from the indication, since CAPI uses it to release that data block.
void DataB3Resp(MiniportAdapter* a, WanLink* link, ULONG ncci, USHORT handle) {
  PUCHAR m = DialupMessage(a, link, capi::kDataB3, capi::kResp);
  CapiPutDword(m, ncci);
  CapiPutWord(m, handle);
  DialupSend(a, link);
}

// ---- receive ----
void IndicateFrame(MiniportAdapter* a, WanLink* link, const UCHAR* frame, ULONG length) {
  DebugPrint(DBG_INFO, a, link, "Call NdisMWanIndicateReceive() LinkContext=$%X  BytesReceived=%d",
             HandleToUlong(link->LinkContext), length);
  HexDumpLines(DBG_PPP, a, link, "Rx:", frame, length);
  NDIS_STATUS status = NDIS_STATUS_FAILURE;
  // The const is cast away just to fit the NDIS signature.
  NdisMWanIndicateReceive(&status, a->MiniportAdapterHandle, link->LinkContext, const_cast<PUCHAR>(frame), length);
  if (status != NDIS_STATUS_SUCCESS) {
    DebugPrint(DBG_ERROR, a, link, "NdisMWanIndicateReceive returned Status $%08X != NDIS_STATUS_SUCCESS", status);
    return;
  }
  // Reached just after an accepted frame; a refused one has returned above without the completion
  // call.
  DebugPrint(DBG_INFO, a, link, "Call NdisMWanIndicateReceiveComplete()");
  NdisMWanIndicateReceiveComplete(a->MiniportAdapterHandle, link->LinkContext);
}

// Lives on the stack of Receive, so the callback may use it during PppAsyncReceive but must not
// keep it.
struct RxContext {
  MiniportAdapter* adapter;
  WanLink* link;
};

// Just complete frames with a correct checksum go up to NDISWAN. Damaged, short and overlong ones
// are logged and dropped, and PPP has to cope with the loss.
VOID OnAsyncFrame(PVOID context, PppRx what, const UCHAR* frame, ULONG length) {
  auto* rx = static_cast<RxContext*>(context);
  switch (what) {
    case PppRx::kFrame: IndicateFrame(rx->adapter, rx->link, frame, length); break;
    case PppRx::kBadFcs: DebugPrint(DBG_WARNING, rx->adapter, rx->link, "Received PPP Frame with incorrect FCS"); break;
    case PppRx::kTooShort: DebugPrint(DBG_WARNING, rx->adapter, rx->link, "Received PPP < 4 Byte"); break;
    case PppRx::kTooLong: DebugPrint(DBG_WARNING, rx->adapter, rx->link, "Received PPP Frame to long"); break;
  }
}

void Receive(MiniportAdapter* a, WanLink* link, const UCHAR* data, ULONG length) {
  // Without a LinkContext there is no line-up and thus nobody to give the data to. It is dropped
  // here, while WanHandleMsg still answers the indication.
  if (!link->Adapter || !link->LinkContext) {
    DebugPrint(DBG_ERROR, a, link, "No LineUp!!");
    return;
  }
  // On a synchronous link one data block is one whole frame. On an asynchronous link a frame may
  // begin in one block and end in a later one, so the partial frame is kept in the link between
  // calls.
  if (link->AsyncMode == 0) {
    IndicateFrame(a, link, data, length);
    return;
  }
  DebugPrint(DBG_INFO, a, link, "Async => Sync: >FlagReceived: %s  RxBufferLen: %d",
             link->FlagReceived ? "TRUE" : "FALSE", link->RxBufferLen);
  RxContext rx{a, link};
  PppAsyncReceive(link, data, length, OnAsyncFrame, &rx);
}

// ---- the incoming call ----
void IncomingCall(MiniportAdapter* a, const UCHAR* m, ULONG length, int cstIndex) {
  capi::ParamReader r = capi::ParamReader::OfMessage(m, length);
  std::uint32_t plci = 0;
  std::uint16_t cip = 0;
  capi::StructView called, calling, calledSub, callingSub, bc;
  // The parameters are read in message order, each starting where the one before ended. If one is
  // missing, the call is ignored without an answer.
  if (!r.U32(plci) || !r.U16(cip) || !r.Struct(called) || !r.Struct(calling) || !r.Struct(calledSub) ||
      !r.Struct(callingSub) || !r.Struct(bc)) {
    DebugPrint(DBG_ERROR, a, nullptr, "CONNECT_IND too short, ignored");
    return;
  }
  DebugPrint(DBG_INFO, a, nullptr, "Call present PLCI=$%04X  CIP=%d", plci, cip);
  // This and the refusals below pass no link, so a link's own message buffer is not touched for a
  // call it does not take.
  if (IsWaitingCallInd(m, length)) {
    DebugPrint(DBG_INFO, a, nullptr, "Call waiting, ignore call");
    DialupRefuse(a, nullptr, plci, kRejectNoChannel);
    return;
  }
  // The low seven bits of a PLCI are the controller number. The link returned stays unchanged
  // until all checks have passed.
  WanLink* link = GetFreeLink(a, plci & 0x7F);
  if (!link) {
    DebugPrint(DBG_ERROR, a, nullptr, "no (more) free links, reject call!");
    DialupRefuse(a, nullptr, plci, kRejectUserBusy);
    return;
  }
  if (cip != 0 && cip != 1 && cip != 2 && cip != 4 && cip != 16) {
    DebugPrint(DBG_ERROR, a, link, "unsupported CIP Value!");
    DialupRefuse(a, nullptr, plci, kRejectIncompatibleDestination);
    return;
  }
  // MaxIncomingLines serves as the count of lines still free in this entry: it goes down when a
  // call is taken and up again in CallGone. An index outside the table is refused like a full
  // entry.
  CstEntry* entry = cstIndex >= 0 && cstIndex < a->CstCount ? &a->CST[cstIndex] : nullptr;
  if (!entry || entry->MaxIncomingLines == 0) {
    DebugPrint(DBG_ERROR, a, link, "No more Free lines for incoming calls!");
    DialupRefuse(a, nullptr, plci, kRejectUserBusy);
    return;
  }
  USHORT mode = 0;
  // AsyncMode becomes 0xFFFF for these CIP values and the user rate for V.110. CIP 2 without V.110
  // keeps 0, which is synchronous, and CIP 0 is taken just when it turns out to be V.110.
  if (cip == 1 || cip == 4 || cip == 16) {
    mode = 0xFFFF;
  } else {
    ULONG rate = 0;
    if (IsV110Call(m, length, &rate)) {
      // A V.110 call is asynchronous even when its user rate has no value.
      mode = static_cast<USHORT>(rate ? rate : 9600);
    } else if (cip == 0) {
      DebugPrint(DBG_ERROR, a, link, "unsupported CIP Value!");
      DialupRefuse(a, nullptr, plci, kRejectIncompatibleDestination);
      return;
    }
  }
  link->AsyncMode = mode;
  // All 32 control characters are escaped until WanSend sees another map being negotiated. This
  // and the receive state must not carry over from the link's previous call.
  link->Accm = 0xFFFFFFFF;
  link->RxBufferLen = 0;
  link->FlagReceived = link->EscapePending = FALSE;
  // From here on the link counts as occupied by a call, as WanCardRestarted sees it too.
  link->Plci = plci;
  link->Ncci = 0;
  link->ReasonB3 = 0;
  link->MlpMode = FALSE;
  link->DropRequested = FALSE;
  link->Answered = FALSE;
  link->ChargingUnits = 0;
  link->AwaitingConnectConf = 0;
  StoreStruct(link->CalledNumber, called);
  StoreStruct(link->CalledSubaddress, calledSub);
  StoreStruct(link->CallerNumber, calling);
  StoreStruct(link->CallerSubaddress, callingSub);
  StoreStruct(link->BC, bc);
  link->ConnectedNumber[0] = link->ConnectedSubaddress[0] = 0;
  NdisInterlockedIncrement(&a->IncomingConnections);
  if (ControllerInfo* ci = ControllerOfLink(a, link)) CountUp(ci->DialupIncoming);
  // Marks the call as incoming and tells CallGone which entry gets its line back; 0xFFFF stands
  // for a call without an entry.
  link->RoutingEntry = static_cast<USHORT>(cstIndex);
  --entry->MaxIncomingLines;
  // Comes last so that the ringing report finds the numbers, mode and counters of the call
  // complete.
  TapiLineDevStateHandler(a, link, LINEDEVSTATE_RINGING);
}

// ---- the other indications and confirmations ----
void ConnectConf(MiniportAdapter* a, const UCHAR* m, ULONG length) {
  // No link has the new PLCI yet, so the confirmation is matched by the message number of the
  // CONNECT_REQ. AwaitingConnectConf keeps a number left from an earlier call from matching.
  USHORT number = GetU16(m + capi::kOffsetMessageNumber);
  WanLink* link = nullptr;
  for (ULONG l = 0; l < a->WanEndPoints && !link; ++l) {
    WanLink* k = &a->LinkTable[l];
    if (k->AwaitingConnectConf && k->ConnectReqNumber == number) link = k;
  }
  if (!link) {
    DebugPrint(DBG_ERROR, a, nullptr, "No associated Link found!");
    return;
  }
  link->AwaitingConnectConf = 0;
  // The info word follows the 8-byte header and the 4-byte address. A message too short to hold it
  // counts as a failed call.
  USHORT info = length >= 14 ? GetU16(m + 12) : capi::kInfoIllegalCommand;
  if (info != 0) {
    DebugPrint(DBG_WARNING, a, link, "CONNECT_CONF Info (%d) != 0", info);
    // The failed call never gets its PLCI stored, so no later CallGone will lower the outgoing
    // count; it has to happen here.
    if (ControllerInfo* ci = ControllerOfLink(a, link)) CountDown(ci->DialupOutgoing);
    LinkCallCleared(a, link, info);
    return;
  }
  link->Plci = GetU32(m + capi::kOffsetAddress);
  // A drop that came while the call was being set up goes out now.
  if (link->DropRequested) DialupDisconnectReq(a, link);
}

void DataB3Conf(MiniportAdapter* a, WanLink* link, const UCHAR* m, ULONG length) {
  USHORT info = length >= 16 ? GetU16(m + capi::kOffsetConfInfo) : capi::kInfoIllegalCommand;
  NdisAcquireSpinLock(&link->OutstandingPacketsLock);
  // The check keeps a confirmation that comes after LinkCallCleared has zeroed the count from
  // wrapping it to 65535.
  if (link->OutstandingDataB3Req) --link->OutstandingDataB3Req;
  USHORT outstanding = link->OutstandingDataB3Req;
  NdisReleaseSpinLock(&link->OutstandingPacketsLock);
  // Confirmations are matched to packets by order, not by data handle. The list can be empty while
  // data was outstanding, because WanSend does not queue the packets it reports as sent at once.
  PLIST_ENTRY e = NdisInterlockedRemoveHeadList(&link->OutstandingPackets, &link->OutstandingPacketsLock);
  if (!e) return;
  DebugPrint(DBG_INFO, a, link, "Call NdisMWanSendComplete Info=$%04X  OutstandingDataB3Req=%d", info, outstanding);
  // Called without the lock, which WanSend takes too. Info values below 0x1000 still count as
  // sent.
  NdisMWanSendComplete(a->MiniportAdapterHandle, CONTAINING_RECORD(e, NDIS_WAN_PACKET, WanPacketQueue),
                       info < 0x1000 ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE);
}

// The end of a call (its DISCONNECT_IND, or the card's restart).
void CallGone(MiniportAdapter* a, WanLink* link, USHORT reason) {
  // Runs before the PLCI is cleared, so the TAPI reports it makes still see the call's PLCI.
  LinkCallCleared(a, link, reason);
  link->Plci = 0;
  ControllerInfo* ci = ControllerOfLink(a, link);
  if (link->RoutingEntry != 0xFFFF) {
    // Gives back the line that IncomingCall took. Setting RoutingEntry to 0xFFFF afterwards keeps
    // the same line from being returned twice.
    if (link->RoutingEntry < a->CstCount) ++a->CST[link->RoutingEntry].MaxIncomingLines;
    link->RoutingEntry = 0xFFFF;
    CountDown(a->IncomingConnections);
    if (ci) CountDown(ci->DialupIncoming);
  } else if (ci) {
    CountDown(ci->DialupOutgoing);
  }
}

void DisconnectInd(MiniportAdapter* a, WanLink* link, const UCHAR* m, ULONG length) {
  // A message without a reason gives 0, which DisconnectModeOf turns into
  // LINEDISCONNECTMODE_UNAVAIL.
  CallGone(a, link, length >= 14 ? GetU16(m + 12) : 0);
}

void InfoInd(MiniportAdapter* a, WanLink* link, const UCHAR* m, ULONG length) {
  DebugPrint(DBG_INFO, a, link, "INFO IND");
  capi::ParamReader r = capi::ParamReader::OfMessage(m, length);
  std::uint32_t plci;
  std::uint16_t number;
  capi::StructView element;
  // Other information elements are ignored here, but WanHandleMsg answers the indication in either
  // case.
  if (!r.U32(plci) || !r.U16(number) || !r.Struct(element) || number != kInfoChargeUnits) return;
  if (element.length != 4 || !element.Whole()) {
    DebugPrint(DBG_WARNING, a, link, "Charging Info Len != 4");
    return;
  }
  link->ChargingUnits = GetU32(element.data);
  DebugPrint(DBG_INFO, a, link, "Charging Info: %d units", link->ChargingUnits);
  TapiCallInfoStateHandler(a, link, LINECALLINFOSTATE_CHARGINGINFO);
}

void ManufacturerInd(MiniportAdapter* a, WanLink* link, const UCHAR* m, ULONG length) {
  capi::ParamReader r = capi::ParamReader::OfMessage(m, length);
  std::uint32_t controller, manufacturer;
  capi::StructView specific;
  // Other manufacturers' messages and structures that are cut short or under 5 bytes are ignored;
  // the 5 bytes come before the words read below.
  if (!r.U32(controller) || !r.U32(manufacturer) || manufacturer != zelv::kCapiManufacturerId || !r.Struct(specific) ||
      !specific.Whole() || specific.length < 5)
    return;
  // Reads word i behind the first 5 bytes, or 0 if the structure ends before it. With a length of
  // 7, word(0) is bytes 5 and 6, and word(1) is 0.
  auto word = [&](ULONG i) -> USHORT { return 5 + 2 * i + 2 <= specific.length ? GetU16(specific.data + 5 + 2 * i) : 0; };
  if (specific.data[0] == kMlpActive) {
    USHORT channels = word(0);
    DebugPrint(DBG_INFO, a, link, "X75 MLP active Channels=%d", channels);
    if (!channels) return;
    // Two channels give a window of 8 packets and a speed of 128000.
    link->SendWindow = static_cast<USHORT>(channels * 4);
    link->Speed = channels * 64000u;
    DebugPrint(DBG_INFO, a, link, "X75 MLP new windowsize=%d", link->SendWindow);
    // Before NDISWAN has asked for the call's line id, the new values go
    // into that first line-up.
    if (link->LinkContext) LinkLineUp(link);
  } else if (specific.data[0] == kProtocolDetected) {
    DebugPrint(DBG_INFO, a, link, "Protocol detected: B2=%d  B3=%d  MLP=%04X", word(0), word(1), word(2));
    // Switches WanSend to completing packets at once as long as the send window has room.
    if (word(1) == kB3MakersMlp) link->MlpMode = TRUE;
  }
}

}  // namespace

// ---- messages of driver 1 ----
PUCHAR DialupMessage(MiniportAdapter* adapter, WanLink* link, UCHAR command, UCHAR subcommand) {
  PUCHAR buffer = BufferLink(adapter, link)->MessageBuffer;
  // Four bytes stay free in front of the message, as NMP_PutMessage is given the start of the
  // buffer. The pointer returned is behind the header, where the caller appends the parameters.
  PUCHAR m = buffer + 4;
  CapiPutHeader(m, zelv::kDriverDialup, command, subcommand, adapter->MsgNumberCounter++);
  return m;
}

// Sends what the link's buffer holds at this moment, so it has to follow its DialupMessage before
// another message is built for the same link.
VOID DialupSend(MiniportAdapter* adapter, WanLink* link) {
  NMP_PutMessage(adapter, link, zelv::kDriverDialup, BufferLink(adapter, link)->MessageBuffer, kHookDialup);
}

// Takes the PLCI as an argument because a refused call has no link. The five zero bytes are the
// empty structures that CONNECT_RESP carries after the reject word.
VOID DialupRefuse(MiniportAdapter* adapter, WanLink* link, ULONG plci, USHORT reject) {
  PUCHAR m = DialupMessage(adapter, link, capi::kConnect, capi::kResp);
  CapiPutDword(m, plci);
  CapiPutWord(m, reject);
  for (int i = 0; i < 5; ++i) CapiPutByte(m, 0);
  DialupSend(adapter, link);
}

VOID DialupDisconnectReq(MiniportAdapter* adapter, WanLink* link) {
  PUCHAR m = DialupMessage(adapter, link, capi::kDisconnect, capi::kReq);
  CapiPutDword(m, link->Plci);
  CapiPutByte(m, 0);
  DialupSend(adapter, link);
}

// Ends just the B3 connection. The DISCONNECT_B3_IND that follows makes WanHandleMsg send the
// DISCONNECT_REQ for the call itself.
VOID DialupDisconnectB3Req(MiniportAdapter* adapter, WanLink* link) {
  PUCHAR m = DialupMessage(adapter, link, capi::kDisconnectB3, capi::kReq);
  CapiPutDword(m, link->Ncci);
  CapiPutByte(m, 0);
  DialupSend(adapter, link);
}

// Picks the message by how far the call has come: B3 connection up, incoming but unanswered, known
// by PLCI, or still waiting for CONNECT_CONF. In the last case nothing is sent now and ConnectConf
// sends the disconnect later. With no call at all the drop is done at once.
NDIS_STATUS DropCall(MiniportAdapter* adapter, WanLink* link) {
  ULONG state = link->CallState;
  if (link->Connected && link->Ncci) {
    DebugPrint(DBG_INFO, adapter, link, "Disconnecting Line=%d", link->LinkNumber);
    // The B3 connection goes first, and the call follows when its end is indicated.
    DialupDisconnectB3Req(adapter, link);
  } else if (link->Plci && (state == LINECALLSTATE_OFFERING || state == LINECALLSTATE_ACCEPTED) && !link->Answered) {
    // An incoming call that has not been answered is ended by answering its CONNECT_IND with a
    // reject, not by a DISCONNECT_REQ.
    PUCHAR m = DialupMessage(adapter, link, capi::kConnect, capi::kResp);
    CapiPutDword(m, link->Plci);
    CapiPutWord(m, kRejectNormalClearing);
    for (int i = 0; i < 5; ++i) CapiPutByte(m, 0);
    DialupSend(adapter, link);
  } else if (link->Plci) {
    DialupDisconnectReq(adapter, link);
  } else if (!link->AwaitingConnectConf) {
    return NDIS_STATUS_SUCCESS;
  }
  // DropRequested makes later steps of the call setup turn into its end. SetPending makes
  // LinkCallCleared complete the request that returns as pending here.
  link->DropRequested = TRUE;
  link->SetPending = TRUE;
  return NDIS_STATUS_PENDING;
}

ULONG DisconnectModeOf(USHORT reason) {
  // Just reasons with the high byte 0x34 carry a cause from the network. The top bit of the low
  // byte is masked off: 0x3490 gives 16, a normal end, and 0x3491 gives 17, busy.
  if ((reason & 0xFF00) != 0x3400) return LINEDISCONNECTMODE_UNAVAIL;
  switch (reason & 0x7F) {
    case 16:
    case 31: return LINEDISCONNECTMODE_NORMAL;
    case 21:
    case 26: return LINEDISCONNECTMODE_REJECT;
    case 17:
    case 34: return LINEDISCONNECTMODE_BUSY;
    case 18:
    case 19: return LINEDISCONNECTMODE_NOANSWER;
    case 28: return LINEDISCONNECTMODE_BADADDRESS;
    case 3:
    case 27:
    case 38:
    case 91: return LINEDISCONNECTMODE_UNREACHABLE;
    case 42: return LINEDISCONNECTMODE_CONGESTION;
    default: return LINEDISCONNECTMODE_UNAVAIL;
  }
}

// Ends the call towards NDISWAN and TAPI, whether it was connected or failed during setup. It
// leaves the PLCI and the call counters alone; those belong to CallGone and ConnectConf.
VOID LinkCallCleared(MiniportAdapter* adapter, WanLink* link, USHORT reason) {
  link->Connected = FALSE;
  if (link->SetPending) {
    // Cleared before the completion, so one pending drop is completed just once.
    link->SetPending = FALSE;
    NdisMSetInformationComplete(adapter->MiniportAdapterHandle, NDIS_STATUS_SUCCESS);
  }
  DebugPrint(DBG_INFO, adapter, link, "Complete outstanding packets");
  // Packets still queued go back to NDISWAN as failed before the line-down, while the link is
  // still known there.
  LinkCompletePackets(link, NDIS_STATUS_FAILURE);
  NdisAcquireSpinLock(&link->OutstandingPacketsLock);
  // The confirmations for these packets may never come, and a count left over would shrink the
  // send window of the next call.
  link->OutstandingDataB3Req = 0;
  NdisReleaseSpinLock(&link->OutstandingPacketsLock);
  if (link->LinkContext) LinkLineDown(link);
  link->DisconnectMode = DisconnectModeOf(reason);
  link->DropRequested = FALSE;
  link->Answered = FALSE;
  link->AwaitingConnectConf = 0;
  link->Ncci = 0;
  // TAPI expects the disconnected state with its mode first and the idle state after it.
  TapiCallStateHandler(adapter, link, LINECALLSTATE_DISCONNECTED, link->DisconnectMode);
  TapiCallStateHandler(adapter, link, LINECALLSTATE_IDLE, 0);
  TapiLineDevStateHandler(adapter, link, LINEDEVSTATE_DISCONNECTED);
}

VOID WanCardRestarted(MiniportAdapter* adapter) {
  // A restarted card knows none of the calls and sends no DISCONNECT_IND for them.
  for (ULONG l = 0; l < adapter->WanEndPoints; ++l) {
    WanLink* link = &adapter->LinkTable[l];
    // Links with neither a PLCI nor an open CONNECT_REQ have no call to end, so no counter is
    // lowered for them.
    if (!link->Plci && !link->AwaitingConnectConf) continue;
    DebugPrint(DBG_WARNING, adapter, link, "call lost with the card's restart");
    CallGone(adapter, link, capi::kReasonLayer1);
  }
}

// ---- the entry points ----
VOID WanHandleMsg(MiniportAdapter* adapter, PUCHAR buffer, int routingEntry) {
  PUCHAR m = buffer + 4;
  ULONG length = GetU16(m);
  // The length comes from the message itself and is checked before any field behind it is read.
  if (length < capi::kMinMessageLength || length > kMsgAreaSize) return;
  USHORT command = GetU16(m + capi::kOffsetCommand);
  ULONG address = GetU32(m + capi::kOffsetAddress);
  // These messages are handled before the link lookup: CONNECT_CONF brings a PLCI no link has yet,
  // CONNECT_IND a new call, and the others are just logged.
  switch (command) {
    case capi::kConnectConf: ConnectConf(adapter, m, length); return;
    case capi::kConnectInd: IncomingCall(adapter, m, length, routingEntry); return;
    case capi::kListenConf:
      DebugPrint(DBG_INFO, adapter, nullptr, "LISTEN CONF: Info=$%04X", length >= 14 ? GetU16(m + 12) : 0);
      return;
    case capi::kDisconnectConf:
    case capi::kDisconnectB3Conf: {
      USHORT info = length >= 14 ? GetU16(m + 12) : 0;
      if (info)
        DebugPrint(DBG_WARNING, adapter, LinkFromPLCI(adapter, address),
                   command == capi::kDisconnectConf ? "DISCONNECT_CONF Info ($%04X) != 0!"
                                                    : "DISCONNECT_B3_CONF Info ($%04X) != 0!",
                   info);
      return;
    }
    default: break;
  }
  WanLink* link = LinkFromPLCI(adapter, address);
  if (!link) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "No associated Link found!");
    // Answers the protocol needs even for a call nobody knows.
    if (command == capi::kDisconnectInd) SimpleMessage(adapter, nullptr, capi::kDisconnect, capi::kResp, address);
    if (command == capi::kInfoInd) SimpleMessage(adapter, nullptr, capi::kInfo, capi::kResp, address);
    // The data handle is read just if the message is long enough to contain it.
    if (command == capi::kDataB3Ind && length >= capi::kOffsetDataHandle + 2)
      DataB3Resp(adapter, nullptr, address, GetU16(m + capi::kOffsetDataHandle));
    return;
  }
  switch (command) {
    case capi::kConnectB3Conf: {
      link->Ncci = address;
      DebugPrint(DBG_INFO, adapter, link, "Using NCCI $%08X", address);
      USHORT info = length >= 14 ? GetU16(m + 12) : capi::kInfoIllegalCommand;
      if (info) {
        DebugPrint(DBG_ERROR, adapter, link, "CONNECT_B3_CONF Info (%d) != 0)", info);
        // A call without its B3 connection carries nothing: it is cleared.
        link->Ncci = 0;
        // Makes a CONNECT_B3_IND that still arrives be rejected while the disconnect is under way.
        link->DropRequested = TRUE;
        DialupDisconnectReq(adapter, link);
      }
      break;
    }
    case capi::kDataB3Conf: DataB3Conf(adapter, link, m, length); break;
    case capi::kConnectActiveInd: {
      capi::ParamReader r = capi::ParamReader::OfMessage(m, length);
      std::uint32_t plci;
      capi::StructView number, subaddress;
      // Without a readable number both stored fields keep their values. The subaddress is
      // optional, and its absence does not affect the number.
      if (r.U32(plci) && r.Struct(number)) {
        StoreStruct(link->ConnectedNumber, number);
        if (r.Struct(subaddress)) StoreStruct(link->ConnectedSubaddress, subaddress);
      }
      SimpleMessage(adapter, link, capi::kConnectActive, capi::kResp, link->Plci);
      // Just the side that dialled asks for the B3 connection; for an incoming call it comes with
      // CONNECT_B3_IND. A call already being dropped gets none.
      if (link->CallState == LINECALLSTATE_DIALING && !link->DropRequested) ConnectB3Req(adapter, link);
      break;
    }
    case capi::kDisconnectInd:
      DisconnectInd(adapter, link, m, length);
      // Uses the address from the message, because link->Plci is already 0 after DisconnectInd.
      SimpleMessage(adapter, link, capi::kDisconnect, capi::kResp, address);
      break;
    case capi::kInfoInd:
      InfoInd(adapter, link, m, length);
      SimpleMessage(adapter, link, capi::kInfo, capi::kResp, address);
      break;
    case capi::kConnectB3Ind:
      link->Ncci = address;
      DebugPrint(DBG_INFO, adapter, link, "Using NCCI $%08X", address);
      // A call being dropped takes no B3 connection.
      ConnectB3Resp(adapter, link, link->DropRequested ? kRejectNormalClearing : 0);
      break;
    case capi::kConnectB3ActiveInd:
      SimpleMessage(adapter, link, capi::kConnectB3Active, capi::kResp, address);
      if (link->DropRequested) {
        // The drop goes on with the B3 connection that came meanwhile.
        link->Connected = TRUE;
        DialupDisconnectB3Req(adapter, link);
        break;
      }
      TapiLineDevStateHandler(adapter, link, LINEDEVSTATE_CONNECTED);
      // From here on WanSend accepts packets for this link.
      link->Connected = TRUE;
      NdisGetSystemUpTime(&link->ConnectTime);
      break;
    case capi::kDisconnectB3Ind: {
      link->ReasonB3 = length >= 14 ? GetU16(m + 12) : 0;
      DebugPrint(DBG_ERROR, adapter, link, "DISCONNECT_B3_IND Reason_B3=$%04X", link->ReasonB3);
      SimpleMessage(adapter, link, capi::kDisconnectB3, capi::kResp, address);
      // With the NCCI gone, WanSend refuses packets and a DropCall would address the call by its
      // PLCI.
      link->Ncci = 0;
      link->Connected = FALSE;
      // Also when the network took the B3 connection: the call is of no
      // use without it.
      link->DropRequested = TRUE;
      DialupDisconnectReq(adapter, link);
      break;
    }
    case capi::kDataB3Ind: {
      auto data = capi::DataBehindMessage(m, kMsgAreaSize);
      // Data for an NCCI the link no longer uses is not passed on but is answered all the same.
      // The answer comes after Receive because it gives the data block back to CAPI.
      if (link->Ncci == address) Receive(adapter, link, data.data(), static_cast<ULONG>(data.size()));
      DataB3Resp(adapter, link, address, length >= capi::kOffsetDataHandle + 2 ? GetU16(m + capi::kOffsetDataHandle) : 0);
      break;
    }
    case capi::kManufacturerInd: ManufacturerInd(adapter, link, m, length); break;
    default: CapiTraceMsgLine(DBG_CAPI_LINE | DBG_WARNING, adapter, link, m, length, "ZAI: "); break;
  }
}

NDIS_STATUS WanSend(NDIS_HANDLE macBindingHandle, NDIS_HANDLE ndisLinkHandle, PNDIS_WAN_PACKET packet) {
  auto* a = static_cast<MiniportAdapter*>(macBindingHandle);
  WanLink* link = LinkFromHandle(a, HandleToUlong(ndisLinkHandle));
  ULONG length = packet ? packet->CurrentLength : 0;
  DebugPrint(DBG_INFO, a, link, "WanSend %d Bytes", length);
  if (!link || !packet) {
    DebugPrint(DBG_ERROR, a, nullptr, "WanSend for unknown link $%X", HandleToUlong(ndisLinkHandle));
    return NDIS_STATUS_FAILURE;
  }
  PUCHAR frame = packet->CurrentBuffer;
  // Has to come before the length checks: with frame between StartBuffer and EndBuffer neither
  // difference below can be negative and wrap to a huge ULONG.
  if (!frame || frame < packet->StartBuffer || frame > packet->EndBuffer) {
    DebugPrint(DBG_ERROR, a, link, "illegal packet length %d", length);
    return NDIS_STATUS_INVALID_LENGTH;
  }
  ULONG room = static_cast<ULONG>(frame - packet->StartBuffer);
  // The message is written directly in front of the frame, so the padding announced in WanInfo
  // must really be there. It has to cover 4 + kDataB3Length bytes.
  if (room < a->WanInfo.HeaderPadding) {
    DebugPrint(DBG_ERROR, a, link, "HeaderPadding to small (%d < %d)", room, a->WanInfo.HeaderPadding);
    return NDIS_STATUS_INVALID_LENGTH;
  }
  if (length == 0 || length > kMaxSendLength || length > static_cast<ULONG>(packet->EndBuffer - frame)) {
    DebugPrint(DBG_ERROR, a, link, "illegal packet length %d", length);
    return NDIS_STATUS_INVALID_LENGTH;
  }
  // A synchronous frame is sent in place without a copy: four free bytes, the DATA_B3_REQ and then
  // the frame follow each other in the packet's own buffer.
  PUCHAR m = frame - capi::kDataB3Length;
  PUCHAR buffer = m - 4;
  CapiPutHeader(m, zelv::kDriverDialup, capi::kDataB3, capi::kReq, a->MsgNumberCounter++);
  CapiPutDword(m, link->Ncci);
  CapiPutDword(m, 0);
  CapiPutWord(m, static_cast<USHORT>(length));
  CapiPutWord(m, link->DataHandleCounter++);
  CapiPutWord(m, 0);
  HexDumpLines(DBG_PPP, a, link, "Tx:", frame, length);
  // The packet has not been queued or counted yet, so a failure here leaves nothing to undo.
  if (!link->Connected || !link->Ncci) {
    DebugPrint(DBG_ERROR, a, link, "Argh! Somebody is sending data, but connection not yet established!");
    return NDIS_STATUS_FAILURE;
  }
  ULONG now = 0;
  NdisGetSystemUpTime(&now);
  packet->MacReserved1 = UlongToHandle(now);
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  NdisAcquireSpinLock(&link->OutstandingPacketsLock);
  // Without MlpMode each packet waits for its confirmation. With it, packets are reported as sent
  // while more than 4 places of the window are free. For a window of 8, the packet that finds 3
  // outstanding succeeds at once (8 - 3 = 5), and the one that finds 4 is queued and stays
  // pending.
  if (!link->MlpMode || static_cast<LONG>(link->SendWindow) - link->OutstandingDataB3Req <= 4) {
    InsertTailList(&link->OutstandingPackets, &packet->WanPacketQueue);
    status = NDIS_STATUS_PENDING;
  }
  // Counted and queued before the message goes out, so its confirmation finds both. Packets that
  // succeed at once are counted too, since CAPI confirms them as well.
  USHORT outstanding = ++link->OutstandingDataB3Req;
  NdisReleaseSpinLock(&link->OutstandingPacketsLock);
  if (link->AsyncMode == 0) {
    NMP_PutMessage(a, link, zelv::kDriverDialup, buffer, kHookDialup);
  } else {
    PUCHAR out = link->AsyncSendBuffer;
    // Framing changes the length of the data, so the finished header is copied to a separate
    // buffer and the framed data is written behind it.
    std::memcpy(out, buffer, 4 + capi::kDataB3Length);
    ULONG framed = PppAsyncFrame(frame, length, link->Accm, out + 4 + capi::kDataB3Length,
                                 sizeof link->AsyncSendBuffer - 4 - capi::kDataB3Length);
    // Replaces the length of the plain frame. A single byte that has to be escaped already becomes
    // two.
    capi::PutU16(out + 4 + capi::kOffsetDataLength, static_cast<USHORT>(framed));
    NMP_PutMessage(a, link, zelv::kDriverDialup, out, kHookDialup);
    ULONG accm;
    // Looks at the plain frame for a newly negotiated map. It applies from the next frame on; the
    // one that carries it has gone out with the old map.
    if (PppSnoopAccm(frame, length, &accm)) {
      DebugPrint(DBG_INFO, a, link, "ACCM negotiated from $%X to $%X", link->Accm, accm);
      link->Accm = accm;
    }
  }
  DebugPrint(DBG_INFO, a, link, "OutstandingDataB3Req: %d", outstanding);
  DebugPrint(DBG_INFO, a, link, "WANSend Status:$%08X", status);
  return status;
}

}  // namespace zelvwan

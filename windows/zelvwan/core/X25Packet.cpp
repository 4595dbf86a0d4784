// The X.25 packet layer: restart, packet-level and flow-control machines,
// data transfer and timers of one connection.
#include "windows/zelvwan/core/X25Packet.h"

#include <cstring>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/core/CapiBuilder.h"
#include "windows/zelvwan/core/Debug.h"

namespace zelvwan {
namespace {

inline constexpr ULONG kX25Log = 0x400000;

// Without an adapter in the environment nothing is printed, so the layer also runs where there is
// no adapter to log against.
template <class... A>
VOID Log(const X25Struct* x, ULONG level, const char* format, const A&... args) {
  if (x->Env->Adapter) DebugPrint(level, x->Env->Adapter, nullptr, format, args...);
}

inline USHORT Get16(const UCHAR* p) { return capi::GetU16(p); }

// ---- packets ----

VOID SendHeader(X25Struct* x, USHORT channel, const UCHAR* body, ULONG bodyLength, const UCHAR* data = nullptr,
                ULONG dataLength = 0, UCHAR gfiBits = 0) {
  UCHAR header[3 + kX25NcpiMax];
  // The group number sits in the top four bits of a channel and the channel octet in the low
  // eight; bits 8 to 11 are not sent. Channel 0x1005 becomes group 1 in the first octet and 0x05
  // in the second, and X25DataInd puts it together the same way.
  header[0] = static_cast<UCHAR>(0x10 | gfiBits | ((channel >> 12) & 0x0F));
  header[1] = static_cast<UCHAR>(channel);
  // The type octet counts as part of the body, so the body gets what the buffer leaves after the
  // two channel octets. User data travels separately and is not cut here.
  if (bodyLength > sizeof(header) - 2) bodyLength = sizeof(header) - 2;
  std::memcpy(header + 2, body, bodyLength);
  x->Env->SendPacket(x->Env, x, header, 2 + bodyLength, data, dataLength);
}

VOID SendDiagnostic(X25Struct* x, UCHAR code) {
  UCHAR body[] = {kX25Diagnostic, code};
  SendHeader(x, 0, body, sizeof(body));
}

// The card's X.75 window: TRUE when a data-phase packet may go down now.
BOOLEAN X75WindowOpen(const X25Struct* x) {
  USHORT limit = (x->Env->CardFamily == 1 || x->Env->CardFamily == 4) ? 1 : 3;
  return x->X75Outstanding < limit;
}

// A data-phase packet: held (acknowledgement pending) while the X.75
// window is full.
BOOLEAN SendWindowed(X25Struct* x, X25CallState* s, const UCHAR* body, ULONG bodyLength, const UCHAR* data = nullptr,
                     ULONG dataLength = 0, UCHAR gfiBits = 0) {
  if (!X75WindowOpen(x)) {
    s->AckPending = TRUE;
    return FALSE;
  }
  SendHeader(x, s->Channel, body, bodyLength, data, dataLength, gfiBits);
  return TRUE;
}

VOID SendSupervisory(X25Struct* x, X25CallState* s, UCHAR type) {
  UCHAR body[] = {static_cast<UCHAR>((s->VR << 5) | type)};
  // T24 is armed only when the packet really went down. A held one leaves AckPending set, and flow
  // event 27 later builds a fresh packet from the VR of that moment.
  if (SendWindowed(x, s, body, 1)) X25StartTimer(x, kT24, 60, s->Channel, s);
}

// ---- messages for the application ----

VOID AppSimple(X25Struct* x, UCHAR command, UCHAR subcommand, ULONG ncci, const UCHAR* ncpi, ULONG ncpiLength,
               BOOLEAN withReason = FALSE, USHORT number = 0xFFFF) {
  UCHAR m[32 + kX25NcpiMax];
  // 0xFFFF asks for the next number of the connection's own counter; another value is used as it
  // stands.
  CapiPutHeader(m, x->ApplId, command, subcommand, number == 0xFFFF ? x->MessageNumber++ : number);
  CapiPutDword(m, ncci);
  if (withReason) CapiPutWord(m, 0);
  CapiPutStruct(m, ncpiLength ? ncpi : nullptr, static_cast<LONG>(ncpiLength), TRUE);
  // An empty CAPI structure is a single length octet of 0.
  if (!ncpiLength) CapiPutByte(m, 0);
  // A CAPI message carries its total length in its first two octets, so the finished message tells
  // its own size.
  x->Env->ToApp(x->Env, x, m, Get16(m));
}

VOID AppDisconnectB3Ncci(X25Struct* x, ULONG ncci) {
  AppSimple(x, capi::kDisconnectB3, capi::kInd, ncci, nullptr, 0, TRUE);
}

VOID AppDisconnectB3(X25Struct* x, X25CallState* s) {
  AppDisconnectB3Ncci(x, X25Ncci(x, s->Channel));
  // Clearing the mark keeps the later clean-up paths, which test Reported, from announcing the
  // same end a second time.
  s->Reported = FALSE;
}

VOID AppIncomingNcpi(X25Struct* x, X25CallState* s, UCHAR command) {
  AppSimple(x, command, capi::kInd, X25Ncci(x, s->Channel), x->NcpiIn + 1, x->NcpiIn[0]);
}

VOID AppDataConf(X25Struct* x, const UCHAR* request, USHORT info) {
  UCHAR m[32];
  // Application and message number come from the stored request, so the application can match the
  // confirmation with its DATA_B3_REQ. The copy must therefore still exist here; callers free it
  // afterwards.
  CapiPutHeader(m, Get16(request + capi::kOffsetApplId), capi::kDataB3, capi::kConf,
                Get16(request + capi::kOffsetMessageNumber));
  CapiPutDword(m, capi::GetU32(request + capi::kOffsetAddress));
  CapiPutWord(m, Get16(request + capi::kOffsetDataHandle));
  CapiPutWord(m, info);
  x->Env->ToApp(x->Env, x, m, Get16(m));
}

// ---- channels ----

VOID FreeChannel(X25CallState* s) {
  // Requests and receive buffers are not released here. DropRequests has to run first on a channel
  // that was in use, because TakeChannel later zeroes the slot and its pointers with it.
  s->Channel = kX25FreeChannel;
  s->Retries = 0;
  s->PacketState = 1;
  s->FlowState = 1;
  s->Reported = FALSE;
}

// A number already in use gives null, as does a full table. X25DataInd answers a second CALL on a
// busy channel with a DIAGNOSTIC for that reason.
X25CallState* TakeChannel(X25Struct* x, USHORT number) {
  for (auto& s : x->Calls)
    if (s.Channel == number) return nullptr;
  for (auto& s : x->Calls)
    if (s.Channel == kX25FreeChannel) {
      std::memset(&s, 0, sizeof(s));
      s.Channel = number;
      s.PacketState = 1;
      s.FlowState = 1;
      s.MaxPacketLength = kX25MaxPacketLength;
      s.MaxReceiveLength = kX25MaxPacketLength;
      s.W = x->K;
      return &s;
    }
  return nullptr;
}

// A channel of the layer's own choice: its position 1 … 4 as number.
X25CallState* TakeOwnChannel(X25Struct* x) {
  // Slot and number may differ. If an incoming call on channel 2 holds slot 0, slot 1 is passed
  // over because number 2 is taken, slot 2 offers number 3, and TakeChannel then stores channel 3
  // in the first free slot, slot 1.
  for (int i = 0; i < kX25Channels; ++i)
    if (x->Calls[i].Channel == kX25FreeChannel) {
      BOOLEAN numberFree = TRUE;
      for (auto& s : x->Calls)
        if (s.Channel == i + 1) numberFree = FALSE;
      if (numberFree) return TakeChannel(x, static_cast<USHORT>(i + 1));
    }
  return nullptr;
}

VOID DropRequests(X25Struct* x, X25CallState* s, BOOLEAN confirm) {
  // Fully cut requests belong to their last segment in the ring.
  for (USHORT i = s->RingAck; i != s->RingFill; i = static_cast<USHORT>((i + 1) % kX25RingSlots)) {
    X25Segment& seg = s->Ring[i];
    // Earlier segments of a request point to the same copy without owning it. Testing Last makes
    // sure it is freed and confirmed once.
    if (seg.Last && seg.Request) {
      if (confirm) AppDataConf(x, seg.Request, kX25InfoDataLost);
      NdisFreeMemory(seg.Request, 22u + Get16(seg.Request + capi::kOffsetDataLength), 0);
    }
    seg.Request = nullptr;
  }
  // What is still queued was not cut to its end, so the queue entry owns the copy even when some
  // of its segments were in the ring.
  while (s->QueueTake != s->QueueFill) {
    X25Request& r = s->Queue[s->QueueTake];
    if (confirm) AppDataConf(x, r.Copy, kX25InfoDataLost);
    NdisFreeMemory(r.Copy, r.CopySize, 0);
    r.Copy = nullptr;
    s->QueueTake = static_cast<USHORT>((s->QueueTake + 1) % kX25QueueEntries);
  }
  s->RingAck = s->RingSend = s->RingFill = 0;
}

// Every channel freed by a restart: the application is told of each call
// it held.
VOID FreeAllChannels(X25Struct* x) {
  for (auto& s : x->Calls) {
    if (s.Channel == kX25FreeChannel) continue;
    for (int t = 0; t < kX25TimerSlots; ++t)
      if (x->Timers[t].Running && x->Timers[t].Channel == s.Channel) X25StopTimer(x, x->Timers[t].Number, s.Channel);
    // The application first gets the error confirmations of its lost requests and then the
    // disconnect. Both need the channel number, so the slot is freed last.
    BOOLEAN reported = s.Reported;
    DropRequests(x, &s, TRUE);
    for (auto& d : x->Rx)
      if (d.InUse && d.Channel == s.Channel) d.InUse = FALSE;
    if (reported) AppDisconnectB3(x, &s);
    FreeChannel(&s);
  }
  // A value below 0 means that no receive buffer was free. Buffers released above may end that, so
  // a new one is chosen.
  if (x->CurrentRx < 0) {
    for (int i = 0; i < kX25RxBuffers; ++i)
      if (!x->Rx[i].InUse) {
        x->CurrentRx = i;
        break;
      }
  }
}

// Used at call set-up and after a reset. Packet size, window and the Reported mark survive it;
// sequence numbers, busy states, queued requests and the channel's receive buffers do not.
VOID ResetDataVariables(X25Struct* x, X25CallState* s) {
  // Whatever was queued or in flight is lost: the application learns it
  // from an error confirmation, never from a success.
  DropRequests(x, s, TRUE);
  for (auto& d : x->Rx)
    if (d.InUse && d.Channel == s->Channel) d.InUse = FALSE;
  if (x->CurrentRx < 0)
    for (int i = 0; i < kX25RxBuffers; ++i)
      if (!x->Rx[i].InUse) {
        x->CurrentRx = i;
        break;
      }
  s->VR = s->VS = s->VA = 0;
  s->LastPR = 0;
  s->RejSent = s->LocalBusy = s->PeerBusy = s->AckPending = FALSE;
  s->BytesReceived = 0;
}

// ---- flow machine ----

VOID FlowChange(X25Struct* x, X25CallState* s, USHORT event, const UCHAR* packet, ULONG length);

VOID CutSegments(X25Struct* x, X25CallState* s) {
  // One ring slot stays empty so that a full ring differs from an empty one. When the ring fills
  // in the middle of a request, Cut remembers where to go on.
  while (s->QueueTake != s->QueueFill && (s->RingFill + 1) % kX25RingSlots != s->RingAck) {
    X25Request& r = s->Queue[s->QueueTake];
    USHORT total = Get16(r.Copy + capi::kOffsetDataLength);
    USHORT left = static_cast<USHORT>(total - r.Cut);
    // With a packet length of 128, a request of 300 octets gives segments of 128, 128 and 44, and
    // only the third is Last. A request of 0 octets still gives one empty segment, which is Last
    // at once.
    USHORT len = left < s->MaxPacketLength ? left : s->MaxPacketLength;
    X25Segment& seg = s->Ring[s->RingFill];
    seg.Request = r.Copy;
    seg.Offset = r.Cut;
    seg.Length = len;
    r.Cut = static_cast<USHORT>(r.Cut + len);
    seg.Last = r.Cut >= total;
    s->RingFill = static_cast<USHORT>((s->RingFill + 1) % kX25RingSlots);
    if (seg.Last) {
      r.Copy = nullptr;  // the ring's last segment owns the copy now
      s->QueueTake = static_cast<USHORT>((s->QueueTake + 1) % kX25QueueEntries);
    }
  }
}

// Sends at most one DATA packet per call. The next one follows when the card confirms a frame
// (X25DataConf) or another flow event 23 arrives.
VOID SendData(X25Struct* x, X25CallState* s) {
  if (!X75WindowOpen(x) || s->PeerBusy) return;
  // VA is the oldest unacknowledged number and W the window. With VA 6 and W 3 the limit is 9 % 8
  // = 1, so packets 6, 7 and 0 may go and packet 1 has to wait.
  if (s->VS != (s->VA + s->W) % 8 && s->RingSend != s->RingFill) {
    X25Segment& seg = s->Ring[s->RingSend];
    USHORT flags = Get16(seg.Request + 20);
    // Every segment but the last must carry the M bit so that the peer joins them. The last one
    // passes on what the application asked for.
    UCHAR m = seg.Last ? ((flags & kX25FlagMoreData) ? 1 : 0) : 1;
    UCHAR gfi = static_cast<UCHAR>(((flags & kX25FlagQualifier) ? 0x80 : 0) | ((flags & kX25FlagDelivery) ? 0x40 : 0));
    // P(R) is in the top three bits, then M, then P(S), and the low bit 0 marks DATA. VR 3, M 1
    // and VS 5 give 0x60 + 0x10 + 0x0A = 0x7A.
    UCHAR body[] = {static_cast<UCHAR>((s->VR << 5) | (m << 4) | (s->VS << 1))};
    SendHeader(x, s->Channel, body, 1, seg.Request + 22 + seg.Offset, seg.Length, gfi);
    s->RingSend = static_cast<USHORT>((s->RingSend + 1) % kX25RingSlots);
    s->VS = static_cast<UCHAR>((s->VS + 1) % 8);
    // The packet just sent carried P(R), so no separate RR is owed.
    s->AckPending = FALSE;
    X25StartTimer(x, kT24, 60, s->Channel, s);
  }
  if (s->AckPending) FlowChange(x, s, 27, nullptr, 0);
}

// P(R) must lie between VA and VS, counted modulo 8. With VA 6 and VS 1, P(R) 0 is valid (distance
// 2 of 3), while P(R) 3 is not (distance 5) and makes the callers reset the call.
BOOLEAN PrValid(const X25CallState* s, UCHAR pr) {
  return ((pr - s->VA + 8) % 8) <= ((s->VS - s->VA + 8) % 8);
}

// Callers check P(R) with PrValid first. Each acknowledged segment leaves the ring, and the
// application gets its confirmation when the last segment of a request is acknowledged, so success
// means that the whole message arrived.
VOID AckFrames(X25Struct* x, X25CallState* s, UCHAR pr) {
  X25StopTimer(x, kT24, s->Channel);
  USHORT acked = static_cast<USHORT>((pr - s->VA + 8) % 8);
  for (USHORT i = 0; i < acked && s->RingAck != s->RingSend; ++i) {
    X25Segment& seg = s->Ring[s->RingAck];
    if (seg.Last) {
      // The confirmation reads the request copy, so it has to come before the copy is freed.
      AppDataConf(x, seg.Request, 0);
      NdisFreeMemory(seg.Request, 22 + Get16(seg.Request + capi::kOffsetDataLength), 0);
    }
    seg.Request = nullptr;
    s->RingAck = static_cast<USHORT>((s->RingAck + 1) % kX25RingSlots);
  }
  s->VA = pr;
  // The ring is refilled once nothing sent is left unacknowledged.
  if (s->RingAck == s->RingSend) CutSegments(x, s);
}

// Flow state 1 is normal transfer, 2 means that our RESET REQUEST awaits its answer. Events 13 to
// 17 come from the packet machine; 21 and 23 to 28 stand for queued data, send attempt, RR, REJ,
// RNR, acknowledgement due and the P(R) of a DATA packet. Events run nested inside one another, so
// a caller must expect the state to have changed on return.
VOID FlowChange(X25Struct* x, X25CallState* s, USHORT event, const UCHAR* packet, ULONG length) {
  // Outside packet state 4 there is no data phase, and the event is dropped without a trace.
  if (s->PacketState != 4) return;
  s->FlowEvent = event;
  if (s->FlowState == 1) {
    switch (event) {
      case 21:  // data queued
        CutSegments(x, s);
        FlowChange(x, s, 23, nullptr, 0);
        return;
      case 23:
        SendData(x, s);
        return;
      case 24:  // RR
        s->PeerBusy = FALSE;
        if (!PrValid(s, s->LastPR)) return FlowChange(x, s, 16, nullptr, 0);
        // A P(R) that repeats VA while packets are outstanding brings nothing new, so T24 keeps
        // running: with VA 2 and VS 4, P(R) 2 is passed over, while 3 or 4 is processed.
        if (s->LastPR == s->VS || s->LastPR != s->VA) AckFrames(x, s, s->LastPR);
        FlowChange(x, s, 23, nullptr, 0);
        return;
      case 26:  // RNR
        // SendData stops at this mark until an RR, a REJ or a reset takes it back.
        s->PeerBusy = TRUE;
        if (!PrValid(s, s->LastPR)) return FlowChange(x, s, 16, nullptr, 0);
        AckFrames(x, s, s->LastPR);
        return;
      case 25: {  // REJ
        s->PeerBusy = FALSE;
        if (!PrValid(s, s->LastPR)) return FlowChange(x, s, 16, nullptr, 0);
        AckFrames(x, s, s->LastPR);
        // Go back to the rejected packet: ring position and VS step back together. With P(R) 3 and
        // VS 6, three steps bring VS to 3, and the same segments go out again with their old
        // numbers. Adding 7 modulo 8 subtracts 1.
        for (int i = 0; i <= s->W && s->VS != s->LastPR && s->RingSend != s->RingAck; ++i) {
          s->RingSend = static_cast<USHORT>((s->RingSend + kX25RingSlots - 1) % kX25RingSlots);
          s->VS = static_cast<UCHAR>((s->VS + 7) % 8);
        }
        FlowChange(x, s, 23, nullptr, 0);
        return;
      }
      case 27:  // acknowledgement due
        // This must come before the sending: if the X.75 window is full, SendWindowed sets the
        // mark again and the acknowledgement is still owed.
        s->AckPending = FALSE;
        SendSupervisory(x, s, s->LocalBusy ? kX25RNR : kX25RR);
        return;
      case 28:  // end of DATA reception: its P(R)
        if (!PrValid(s, s->LastPR)) return FlowChange(x, s, 16, nullptr, 0);
        if (s->PeerBusy || s->LastPR == s->VS || s->LastPR != s->VA) AckFrames(x, s, s->LastPR);
        return;
      case 13:
      case 14:
        if (event == 13) {
          // The confirmation goes straight down, past the X.75 window check, and the application
          // is not told of the interrupt.
          UCHAR body[] = {kX25InterruptConfirmation};
          SendHeader(x, s->Channel, body, 1);
        }
        return;
      case 15: {
        UCHAR body[] = {kX25ResetConfirmation};
        SendWindowed(x, s, body, 1);
        ResetDataVariables(x, s);
        if (s->Reported) AppSimple(x, capi::kResetB3, capi::kInd, X25Ncci(x, s->Channel), nullptr, 0);
        return;
      }
      case 16: {
        if (!s->Retries) s->Retries = 1;
        X25StartTimer(x, kT22, 180, s->Channel, s);
        // From now on the flow machine reacts to nothing but the answer to the reset. Requests
        // queued meanwhile are dropped with an error confirmation when it arrives.
        s->FlowState = 2;
        UCHAR body[] = {kX25ResetRequest, 0x00, 0x00};
        SendWindowed(x, s, body, sizeof(body));
        return;
      }
      default:
        return;
    }
  }
  // A RESET from the peer that crosses ours counts as the answer, and no confirmation is sent for
  // it.
  if (s->FlowState == 2 && (event == 17 || event == 15)) {
    X25StopTimer(x, kT22, s->Channel);
    ResetDataVariables(x, s);
    s->FlowState = 1;
    if (s->Reported) AppSimple(x, capi::kResetB3, capi::kInd, X25Ncci(x, s->Channel), nullptr, 0);
  }
}

// ---- packet machine ----

VOID SendCallRequest(X25Struct* x, X25CallState* s) {
  s->MaxPacketLength = kX25MaxPacketLength;
  s->W = x->K;
  if (x->NcpiOut[0] > 3) {
    UCHAR body[1 + kX25NcpiMax];
    body[0] = kX25CallRequest;
    // The application's NCPI starts with three octets that are not part of the packet; the rest
    // follows the type octet unchanged. An NCPI length of 12 gives 9 octets.
    ULONG n = x->NcpiOut[0] - 3u;
    std::memcpy(body + 1, x->NcpiOut + 4, n);
    SendWindowed(x, s, body, 1 + n);
  } else {
    // No addresses, then six octets of facilities: packet size code 0x0B both ways, which is 2 to
    // the 11th or 2048 octets, and the window K both ways.
    UCHAR body[] = {kX25CallRequest, 0x00, 0x06, 0x42, 0x0B, 0x0B, 0x43, x->K, x->K};
    SendWindowed(x, s, body, sizeof(body));
  }
}

// The slot stays taken in state 6 until the peer confirms or T23 gives up. Reported is left alone,
// so an application that knows the call hears of its end at that point.
VOID ClearCall(X25Struct* x, X25CallState* s) {
  if (!s->Retries) s->Retries = 1;
  X25StartTimer(x, kT23, 180, s->Channel, s);
  UCHAR body[] = {kX25ClearRequest, 0x00, 0x00};  // cause and diagnostic 0
  SendHeader(x, s->Channel, body, sizeof(body));
  s->PacketState = 6;
}

UCHAR SizeCode(USHORT length) {
  // Finds the largest power of two not above the length, within codes 4 to 12. For 128 the loop
  // stops at 7 because 256 is too large; for 1000 it stops at 9, which is 512.
  UCHAR code = 4;
  while (code < 12 && (1u << (code + 1)) <= length) ++code;
  return code;
}

// States: 1 ready, 2 our CALL sent, 3 incoming call waiting for the application, 4 data transfer,
// 6 our CLEAR sent, 7 the peer's CLEAR waiting for the application. Events 5, 8, 9 and 11 are
// CALL, CALL ACCEPTED, CLEAR and its confirmation from the peer; 6, 7, 10 and 12 are the local
// call, acceptance, clear and disconnect response. A case that breaks out of the switch ends in
// the common clearing at the bottom.
VOID PacketChange(X25Struct* x, X25CallState* s, USHORT event, const UCHAR* packet, ULONG length) {
  s->PacketEvent = event;
  USHORT st = s->PacketState;
  auto diag = [&] {
    Log(x, kX25Log, "X25: no such packet st %4x and ev %4x", st, event);
    SendDiagnostic(x, 0x21);
  };
  switch (st) {
    case 4:
      if (event == 22 || event == 15 || event == 16 || event == 17 || event == 13 || event == 14) {
        FlowChange(x, s, event, packet, length);
        return;
      }
      if (event == 9) {
        x->Clearing = TRUE;
        AppDisconnectB3(x, s);
        // The channel stays occupied and the CLEAR unconfirmed until X25DiscResp brings event 12.
        s->PacketState = 7;
        return;
      }
      if (event == 10) return ClearCall(x, s);
      if (event == 11) break;  // as p6/11
      return diag();
    case 1:
      if (event == 6) {
        SendCallRequest(x, s);
        if (!s->Retries) s->Retries = 1;
        X25StartTimer(x, kT21, 200, s->Channel, s);
        ResetDataVariables(x, s);
        s->PacketState = 2;
        return;
      }
      if (event == 5) {
        // Besides setting sizes and window this fills NcpiIn, which the CONNECT_B3_IND below hands
        // to the application.
        USHORT r = X25check_setup(x, s, packet, length, TRUE);
        // Reported is not set yet, so a refused call is cleared without the application hearing of
        // it.
        if (r & kSetupRefused) return ClearCall(x, s);
        x->B3Reported = TRUE;
        s->Reported = TRUE;
        ResetDataVariables(x, s);
        s->PacketState = 3;
        AppIncomingNcpi(x, s, capi::kConnectB3);
        return;
      }
      if (event == 9) {
        x->Clearing = TRUE;
        if (s->Reported) AppDisconnectB3(x, s);
        s->PacketState = 7;
        return;
      }
      if (event == 10) return ClearCall(x, s);
      if (event == 13 || event == 14) return;
      return diag();
    case 2:
      if (event == 8) {
        X25StopTimer(x, kT21, s->Channel);
        s->Retries = 0;
        USHORT r = X25check_setup(x, s, packet, length, FALSE);
        // Here the application already holds the NCCI, so it gets a disconnect indication once the
        // clearing is done.
        if (r & kSetupRefused) return ClearCall(x, s);
        s->PacketState = 4;
        s->Reported = TRUE;
        AppIncomingNcpi(x, s, capi::kConnectB3Active);
        return;
      }
      if (event == 5) {
        X25StopTimer(x, kT21, s->Channel);
        s->Retries = 0;
        s->PacketState = 5;
        return;
      }
      if (event == 9) {
        X25StopTimer(x, kT21, s->Channel);
        x->Clearing = TRUE;
        AppDisconnectB3(x, s);
        s->PacketState = 7;
        return;
      }
      if (event == 10) {
        X25StopTimer(x, kT21, s->Channel);
        return ClearCall(x, s);
      }
      return diag();
    case 3:
      if (event == 7) {
        s->Retries = 0;
        // The answer states the values settled by X25check_setup, with the sending size and window
        // given for both directions.
        UCHAR sc = SizeCode(s->MaxPacketLength);
        UCHAR body[] = {kX25CallAccepted, 0x00, 0x06, 0x42, sc, sc, 0x43, s->W, s->W};
        SendWindowed(x, s, body, sizeof(body));
        s->PacketState = 4;
        AppIncomingNcpi(x, s, capi::kConnectB3Active);
        return;
      }
      if (event == 6) {
        s->PacketState = 5;
        return;
      }
      if (event == 9) {
        x->Clearing = TRUE;
        AppDisconnectB3(x, s);
        s->PacketState = 7;
        return;
      }
      if (event == 10) return ClearCall(x, s);
      return diag();
    case 5:
      if (event == 8) {
        s->PacketState = 4;
        return;
      }
      return diag();
    case 6:
      // A CLEAR from the peer that crosses ours ends the call just as a confirmation does.
      if (event == 11 || event == 9) break;
      if (event == 10 || event == 8 || event == 5) return;
      return diag();
    case 7:
      if (event == 12) {
        UCHAR body[] = {kX25ClearConfirmation};
        SendWindowed(x, s, body, 1);
        // Requests are confirmed as lost while the slot still belongs to the call; only then is it
        // given back.
        DropRequests(x, s, TRUE);
        FreeChannel(s);
        return;
      }
      if (event == 9 || event == 6 || event == 7) return;
      return diag();
    default:
      return diag();
  }
  // p6/11, p6/9, p4/11: clearing done.
  X25StopTimer(x, kT23, s->Channel);
  x->Clearing = TRUE;
  if (s->Reported) AppDisconnectB3(x, s);
  DropRequests(x, s, TRUE);
  FreeChannel(s);
}

// ---- restart machine ----

VOID SendRestartRequest(X25Struct* x) {
  UCHAR body[] = {kX25RestartRequest, 0x00, 0xF0};
  SendHeader(x, 0, body, sizeof(body));
  // T20 belongs to no call, so it runs under the free-channel marker, and it has to be stopped
  // with the same marker.
  X25StartTimer(x, kT20, 30, kX25FreeChannel, nullptr);
}

// RestartNeeded is 1 when the next call must begin with a restart, 2 when such a call is waiting
// for the restart to finish, and 0 otherwise.
VOID StartWaitingCall(X25Struct* x) {
  if (x->RestartNeeded != 2) return;
  x->RestartNeeded = 0;
  if (X25CallState* s = TakeOwnChannel(x)) {
    s->Reported = TRUE;
    PacketChange(x, s, 6, nullptr, 0);
  } else {
    // X25ConReq has already given out channel 1 for the waiting call, so its failure is reported
    // on that number.
    AppDisconnectB3Ncci(x, X25Ncci(x, 1));
  }
}

// State 1 is idle and state 2 means that our RESTART REQUEST awaits an answer. Event 1 sends a
// request, 2 is a restart from the network and 4 its confirmation.
VOID RestartChange(X25Struct* x, USHORT event) {
  x->RestartEvent = event;
  switch (x->RestartState) {
    case 1:
      if (event == 1) {
        // One retry: the first expiry of T20 sends the request again, the second gives up.
        if (!x->T20Retries) x->T20Retries = 1;
        SendRestartRequest(x);
        x->RestartState = 2;
      } else if (event == 2) {
        FreeAllChannels(x);
        UCHAR body[] = {kX25RestartConfirmation};
        SendHeader(x, 0, body, 1);
        x->RestartState = 1;
      }
      return;
    case 2:
      if (event == 4 || event == 2) {
        // A RESTART INDICATION crossing our request completes it as well:
        // the waiting call starts either way.
        X25StopTimer(x, kT20, kX25FreeChannel);
        x->T20Retries = 0;
        // This has to come before the waiting call starts, or the new channel would be freed along
        // with the old ones.
        FreeAllChannels(x);
        if (event == 2) {
          UCHAR body[] = {kX25RestartConfirmation};
          SendHeader(x, 0, body, 1);
        }
        x->RestartState = 1;
        StartWaitingCall(x);
      } else if (event == 1) {
        SendRestartRequest(x);
      }
      return;
    default:
      return;
  }
}

// The caller guarantees at least three octets. The order is: check state and length, store the
// data, judge P(S), process P(R), and only then hand the message up.
VOID DataReception(X25Struct* x, X25CallState* s, const UCHAR* packet, ULONG length) {
  UCHAR type = packet[2];
  // The reverse of the packing in SendData: 0x7A gives P(R) 3, M 1 and P(S) 5.
  s->LastPR = static_cast<UCHAR>(type >> 5);
  s->LastPS = static_cast<UCHAR>((type >> 1) & 7);
  s->MBit = (type >> 4) & 1;
  s->QBit = (packet[0] & 0x80) ? 1 : 0;
  s->DBit = (packet[0] & 0x40) ? 1 : 0;
  ULONG data = length - 3;
  if (s->PacketState != 4) {
    SendDiagnostic(x, 0x21);
    return;
  }
  if (data > s->MaxReceiveLength || data > kX25RxBufferSize) {
    // Longer than agreed: the call is reset and nothing is stored.
    FlowChange(x, s, 16, nullptr, 0);
    return;
  }
  s->BytesReceived = 0;
  x->ChannelInReception = s->Channel;
  BOOLEAN stored = FALSE;
  // Receive buffers are shared by the channels of the connection, so another call may have used
  // them up.
  if (s->LocalBusy || x->CurrentRx < 0) {
    s->BytesReceived = 1;
  } else {
    std::memcpy(x->Rx[x->CurrentRx].Buffer, packet + 3, data);
    s->BytesReceived = static_cast<USHORT>(data);
    stored = TRUE;
  }
  // Flow event 22.
  if (s->LocalBusy || x->CurrentRx < 0) {
    // VR does not move, so the peer has to send this packet again after the busy state ends.
    SendSupervisory(x, s, kX25RNR);
    s->InSequence = FALSE;
  } else if (s->LastPS == s->VR) {
    s->VR = static_cast<UCHAR>((s->VR + 1) % 8);
    s->RejSent = FALSE;
    s->InSequence = TRUE;
    // The acknowledgement is only noted here. It goes out with the next DATA packet, with the
    // application's response, or when the card confirms a frame.
    s->AckPending = TRUE;
  } else {
    s->InSequence = FALSE;
    s->AckPending = FALSE;
    // One REJ per gap: further packets out of sequence get an RR until the expected one arrives
    // and clears RejSent.
    SendSupervisory(x, s, s->RejSent ? kX25RR : kX25REJ);
    s->RejSent = TRUE;
  }
  FlowChange(x, s, 28, nullptr, 0);
  // Event 28 may have started a reset because of a bad P(R), so the flow state is tested again
  // before anything goes up.
  if (s->FlowState == 1 && s->InSequence && stored) {
    int cur = x->CurrentRx;
    UCHAR m[22 + kX25RxBufferSize];
    CapiPutHeader(m, x->ApplId, capi::kDataB3, capi::kInd, x->MessageNumber++);
    CapiPutDword(m, X25Ncci(x, s->Channel));
    CapiPutDword(m, 0);
    CapiPutWord(m, static_cast<USHORT>(data));
    // The buffer index serves as data handle. The application returns it in its DATA_B3_RESP, and
    // X25DataResp frees the buffer by it.
    CapiPutWord(m, static_cast<USHORT>(cur));
    CapiPutWord(m, static_cast<USHORT>((s->QBit ? kX25FlagQualifier : 0) | (s->MBit ? kX25FlagMoreData : 0) |
                                       (s->DBit ? kX25FlagDelivery : 0)));
    std::memcpy(m + 22, x->Rx[cur].Buffer, data);
    // Buffer and successor are settled before the message goes up, so a response given from inside
    // ToApp already finds a consistent state.
    x->Rx[cur].InUse = TRUE;
    x->Rx[cur].Channel = s->Channel;
    x->CurrentRx = -1;
    // The search starts behind the current buffer and wraps around; if no buffer is free,
    // CurrentRx stays at -1.
    for (int i = 1; i <= kX25RxBuffers; ++i) {
      int n = (cur + i) % kX25RxBuffers;
      if (!x->Rx[n].InUse) {
        x->CurrentRx = n;
        break;
      }
    }
    x->Env->ToApp(x->Env, x, m, 22 + data);
    // That was the last free buffer. VR has already moved on, so this RNR acknowledges the packet
    // as well as stopping the peer, and no other acknowledgement is owed.
    if (x->CurrentRx < 0) {
      s->LocalBusy = TRUE;
      s->AckPending = FALSE;
      SendSupervisory(x, s, kX25RNR);
    }
  }
  s->BytesReceived = 0;
  x->ChannelInReception = 0;
}

}  // namespace

// ---- set-up ----

BOOLEAN X25ParseCallPacket(const UCHAR* p, ULONG length, BOOLEAN calledSide, X25Facilities* f) {
  std::memset(f, 0, sizeof(*f));
  if (length < 4) return length == 3;  // no address block: nothing offered
  UCHAR lengths = p[3];
  // The two half octets count address digits, packed two to an octet and rounded up. Lengths 5 and
  // 2 give (5 + 2 + 1) / 2 = 4 octets, so the facilities length is at position 8.
  ULONG pos = 4 + ((lengths >> 4) + (lengths & 0x0F) + 1u) / 2;
  // A packet ending exactly after the addresses offers no facilities and is accepted; one that
  // ends inside them is refused.
  if (pos >= length) return pos == length;
  ULONG flen = p[pos++];
  if (pos + flen > length) {
    f->Truncated = TRUE;
    return FALSE;
  }
  f->Present = flen != 0;
  ULONG end = pos + flen;
  while (pos < end) {
    UCHAR code = p[pos];
    // The top two bits of a code give its class: one, two or three parameter octets, or a length
    // octet followed by that many.
    ULONG params = code < 0x40 ? 1 : code < 0x80 ? 2 : code < 0xC0 ? 3 : 0;
    if (params == 0) {
      if (pos + 1 >= end) break;
      params = 1u + p[pos + 1];
    }
    if (pos + 1 + params > end) {
      f->Truncated = TRUE;
      return FALSE;
    }
    const UCHAR* q = p + pos + 1;
    if (code == 0x02) {
      f->Throughput = TRUE;
    } else if (code == 0x42) {
      // First octet: the called DTE's transmit direction.
      f->SizeOffered = TRUE;
      // The called side sends in the direction of the first octet, the caller in that of the
      // second. Octets 0x07 and 0x08 mean sending 128 and receiving 256 for the called side, and
      // the reverse for the caller.
      f->SendSizeCode = calledSide ? q[0] : q[1];
      f->ReceiveSizeCode = calledSide ? q[1] : q[0];
    } else if (code == 0x43) {
      f->WindowOffered = TRUE;
      f->SendWindow = calledSide ? q[0] : q[1];
      f->ReceiveWindow = calledSide ? q[1] : q[0];
    } else if (code != 0x03 && code != 0x01 && code != 0x0A) {
      break;  // unknown facility: the rest is not read
    }
    pos += 1 + params;
  }
  return TRUE;
}

// A refusal is returned before NcpiIn is touched. Otherwise the flags say what was adjusted, while
// the values to use are in the call state.
USHORT X25check_setup(X25Struct* x, X25CallState* s, const UCHAR* packet, ULONG length, BOOLEAN calledSide) {
  USHORT result = 0;
  X25Facilities f;
  if (!X25ParseCallPacket(packet, length, calledSide, &f)) return kSetupRefused;
  if (f.SizeOffered) {
    if (f.SendSizeCode < 4 || f.SendSizeCode > 12 || f.ReceiveSizeCode < 4 || f.ReceiveSizeCode > 12)
      return kSetupRefused;
    // The code is the exponent: 7 stands for 128 octets, 12 for 4096.
    s->MaxPacketLength = static_cast<USHORT>(1u << f.SendSizeCode);
    s->MaxReceiveLength = static_cast<USHORT>(1u << f.ReceiveSizeCode);
    if (s->MaxReceiveLength > x->PacketLength) result |= kSetupPacketInTooLarge | kSetupPacketReduced;
  }
  if (f.WindowOffered) {
    if (f.SendWindow == 0 || f.ReceiveWindow == 0) return kSetupRefused;
    s->W = f.SendWindow;
    // Sequence numbers run modulo 8, so at most seven packets can be outstanding without
    // ambiguity.
    if (s->W > 7) {
      s->W = 7;
      result |= kSetupWindowCapped;
    }
    if (f.ReceiveWindow > 7) result |= kSetupWindowInvalid;
  }
  // An incoming call without facilities gets 1024 octets and window 2. An accepted call of our own
  // keeps what SendCallRequest set.
  if (!f.Present && calledSide) {
    s->MaxPacketLength = s->MaxReceiveLength = 1024;
    s->W = 2;
    result |= kSetupDefaults;
  }
  // Only the sending size is lowered to our limit. For the receiving size the result flags report
  // the excess, and DataReception checks each packet against the buffer size.
  if (x->PacketLength < s->MaxPacketLength) {
    s->MaxPacketLength = x->PacketLength;
    result |= kSetupPacketReduced;
  }
  if (x->PacketLength < s->MaxReceiveLength) result |= kSetupPacketReduced;
  // The NCPI: 3 octets 0, then the packet from its 4th octet on, cut to
  // what its length octet can say.
  ULONG n = length > 3 ? length - 3 : 0;
  if (n > kX25NcpiMax - 3) n = kX25NcpiMax - 3;
  // A packet of 12 octets leaves n = 9: the length octet becomes 12, three zero octets follow, and
  // the packet's fourth octet lands at index 4.
  x->NcpiIn[0] = static_cast<UCHAR>(3 + n);
  x->NcpiIn[1] = x->NcpiIn[2] = x->NcpiIn[3] = 0;
  if (n) std::memcpy(x->NcpiIn + 4, packet + 3, n);
  return result;
}

// ---- entry points ----

VOID X25InitRecord(X25Struct* x, X25Env* env) {
  x->Env = env;
  for (auto& s : x->Calls) FreeChannel(&s);
  x->CurrentRx = 0;
  x->RestartState = 1;
  x->PacketLength = kX25MaxPacketLength;
  x->K = 2;
}

// Prepares the record for a new connection. Old requests are freed without confirmation, and the
// first call will have to begin with a restart.
VOID X25Ind(X25Struct* x) {
  for (auto& s : x->Calls) DropRequests(x, &s, FALSE);
  for (auto& d : x->Rx) d.InUse = FALSE;
  x->CurrentRx = 0;
  x->RestartNeeded = 1;
  x->ChannelInReception = 0;
  x->K = 0;
  x->PacketLength = 0;
  x->RestartState = 1;
  const UCHAR* n = x->NcpiOut;
  ULONG len = n[0];
  if (len > 3) {
    // NCPI: D-bit, LCGN, LCN, then the packet's octets from the address lengths on.
    ULONG pos = 4;
    // Index 4 holds the address lengths, since the length octet and three leading octets precede
    // it. As the length octet does not count itself, the last valid index is len.
    UCHAR lengths = n[pos];
    pos += 1 + ((lengths >> 4) + (lengths & 0x0F) + 1u) / 2;
    if (pos < 1 + len) {
      ULONG end = pos + 1 + n[pos];
      if (end > 1 + len) end = 1 + len;
      ++pos;
      // Both facilities read here take three octets. The scan stops at the first other code, so
      // sizes or windows placed behind one are not seen.
      while (pos + 3 <= end) {
        if (n[pos] == 0x42) {
          // Only the first of the two size octets is read. Codes 4 to 11 give 16 to 2048 octets;
          // with another code the limit stays 0 and the default below applies.
          UCHAR code = n[pos + 1] & 0x1F;
          // Never above the receive buffers.
          if (code >= 4 && code <= 11) x->PacketLength = static_cast<USHORT>(1u << code);
        } else if (n[pos] == 0x43) {
          UCHAR k = n[pos + 1];
          if (k >= 1) x->K = k > 7 ? 7 : k;
        } else {
          break;
        }
        pos += 3;
      }
    }
  }
  // The window from the NCPI comes first, then the configured one if it is 1 to 7, then 2.
  if (x->K == 0) x->K = static_cast<UCHAR>(x->B3Config[7] >= 1 && x->B3Config[7] <= 7 ? x->B3Config[7] : 2);
  if (x->PacketLength == 0) x->PacketLength = kX25MaxPacketLength;
}

// Returns the channel number for the NCCI, or 0 when no channel can be taken.
USHORT X25ConReq(X25Struct* x) {
  if (x->RestartNeeded) {
    x->RestartNeeded = 2;
    RestartChange(x, 1);
    // The restart frees every slot before the waiting call starts, so TakeOwnChannel will then
    // find slot 0 and number 1. That is why the number can be given out now.
    return 1;
  }
  X25CallState* s = TakeOwnChannel(x);
  if (!s) return 0;
  s->Reported = TRUE;  // the application holds the NCCI from CONNECT_B3_CONF
  PacketChange(x, s, 6, nullptr, 0);
  return s->Channel;
}

// Ends the calls towards the application alone; no packet goes to the network.
VOID X25ReleaseChannels(X25Struct* x) {
  if (x->RestartNeeded == 2) AppDisconnectB3Ncci(x, X25Ncci(x, 1));
  x->RestartNeeded = 0;
  FreeAllChannels(x);
}

X25CallState* X25FindChannel(X25Struct* x, USHORT channel) {
  // Unused slots carry this marker, so without the test a search for it would return a free slot
  // as if it were a call.
  if (channel == kX25FreeChannel) return nullptr;
  for (auto& s : x->Calls)
    if (s.Channel == channel) return &s;
  return nullptr;
}

VOID X25ConResp(X25Struct* x, USHORT channel) {
  if (X25CallState* s = X25FindChannel(x, channel)) PacketChange(x, s, 7, nullptr, 0);
}

VOID X25DiscReq(X25Struct* x, USHORT channel) {
  if (X25CallState* s = X25FindChannel(x, channel)) {
    PacketChange(x, s, 10, nullptr, 0);
    return;
  }
  // No such call, for instance because a restart has ended it: T24 and T20 are stopped and nothing
  // is sent.
  X25StopAllTimers(x);
}

VOID X25DiscResp(X25Struct* x, USHORT channel) {
  // After a restart the channel is already gone, and a late response is dropped here.
  if (X25CallState* s = X25FindChannel(x, channel)) PacketChange(x, s, 12, nullptr, 0);
}

VOID X25ResetReq(X25Struct* x, USHORT channel) {
  if (X25CallState* s = X25FindChannel(x, channel)) PacketChange(x, s, 16, nullptr, 0);
}

// TRUE means that the layer has its own copy and will confirm the request later, through AckFrames
// or DropRequests. FALSE means that nothing was kept and no confirmation will follow.
BOOLEAN X25DataReq(X25Struct* x, const UCHAR* message, ULONG length) {
  if (length < 22) return FALSE;
  USHORT data = Get16(message + capi::kOffsetDataLength);
  // The length field comes from the application; without this test the copy below could read past
  // the end of the message.
  if (length < 22u + data) return FALSE;
  // The channel is the upper half of the NCCI, which begins at octet 8 with its low word first.
  USHORT channel = Get16(message + 10);
  X25CallState* s = X25FindChannel(x, channel);
  if (!s || s->PacketState != 4) return FALSE;
  // One entry stays empty, so that a full queue can be told from an empty one.
  if ((s->QueueFill + 1) % kX25QueueEntries == s->QueueTake) {
    Log(x, kX25Log, "X25: capi_queue full");
    return FALSE;
  }
  PVOID copy = nullptr;
  if (NdisAllocateMemoryWithTag(&copy, 22u + data, PoolTag("X25 ")) != NDIS_STATUS_SUCCESS) return FALSE;
  std::memcpy(copy, message, 22u + data);
  X25Request& r = s->Queue[s->QueueFill];
  r.Copy = static_cast<PUCHAR>(copy);
  r.CopySize = 22u + data;
  r.Cut = 0;
  s->QueueFill = static_cast<USHORT>((s->QueueFill + 1) % kX25QueueEntries);
  FlowChange(x, s, 21, nullptr, 0);
  return TRUE;
}

VOID X25DataResp(X25Struct* x, USHORT channel, USHORT handle) {
  // The handle must name a buffer that is in use and held by this very channel, so a repeated or
  // foreign response cannot release another call's buffer.
  if (handle >= kX25RxBuffers || !x->Rx[handle].InUse || x->Rx[handle].Channel != channel) return;
  x->Rx[handle].InUse = FALSE;
  // Reception may have stopped for want of a buffer; this one becomes the next to be filled.
  if (x->CurrentRx < 0) x->CurrentRx = handle;
  X25CallState* s = X25FindChannel(x, channel);
  if (!s || s->PacketState != 4) return;
  s->LocalBusy = FALSE;
  if (s->RingSend != s->RingFill && s->VS != (s->VA + s->W) % 8 && !s->PeerBusy) {
    // If the X.75 window is closed, no DATA packet goes now and the mark remains, so X25DataConf
    // can still bring the acknowledgement out.
    s->AckPending = TRUE;  // the DATA packet carries the acknowledgement
    FlowChange(x, s, 23, nullptr, 0);
  } else {
    s->AckPending = FALSE;
    // With nothing to send, the RR both acknowledges and ends an earlier RNR.
    SendSupervisory(x, s, kX25RR);
  }
}

VOID X25DataConf(X25Struct* x) {
  if (x->X75Outstanding) --x->X75Outstanding;
  // Every channel whose sending waits for the X.75 window goes on.
  for (auto& s : x->Calls)
    if (s.Channel != kX25FreeChannel && s.PacketState == 4) FlowChange(x, &s, 23, nullptr, 0);
}

VOID X25DataInd(X25Struct* x, const UCHAR* p, ULONG length) {
  if (length < 3) return;
  // The group goes to the top four bits and the channel octet to the low eight, as SendHeader
  // expects: octets 0x11 and 0x05 give 0x1005.
  USHORT channel = static_cast<USHORT>(((p[0] & 0x0F) << 12) | p[1]);
  UCHAR type = p[2];
  if (channel == 0) {
    if (type == kX25RestartRequest) {
      Log(x, kX25Log, "x25: rec RESTART_IND in state %2x", x->RestartState);
      RestartChange(x, 2);
    } else if (type == kX25RestartConfirmation) {
      Log(x, kX25Log, "x25: rec RESTART_CONF in state %2x", x->RestartState);
      RestartChange(x, 4);
    } else {
      Log(x, kX25Log, "x25: restart packet type %2x unknown, state %2x", type, x->RestartState);
    }
    return;
  }
  // While our restart is unanswered, packets for calls are dropped, since the restart frees those
  // channels anyway.
  if (x->RestartState != 1) {
    Log(x, kX25Log, "x25: wrong packet in call.state %2x", x->RestartState);
    return;
  }
  if ((p[0] & 0x30) != 0x10) {  // ignored before a channel is taken
    Log(x, kX25Log, "x25: modulo 128 is indicated");
    return;
  }
  X25CallState* s;
  if (type == kX25CallRequest) s = TakeChannel(x, channel);
  else s = X25FindChannel(x, channel);
  if (!s) {
    Log(x, kX25Log, "x25: no call found for ncci=%4x, send DIAGNOSTIC 40", channel);
    SendDiagnostic(x, 0x28);
    return;
  }
  // The low bit of the type octet separates control packets (1) from DATA (0).
  if (type & 1) {
    // RR, RNR and REJ carry P(R) in their top three bits, so only the low five bits identify them:
    // 0x61 is an RR with P(R) 3.
    switch (type & 0x1F) {
      case kX25RR:
      case kX25RNR:
      case kX25REJ:
        s->LastPR = static_cast<UCHAR>(type >> 5);
        FlowChange(x, s, (type & 0x1F) == kX25RR ? 24 : (type & 0x1F) == kX25RNR ? 26 : 25, p, length);
        return;
      default:
        break;
    }
    USHORT event = 0;
    switch (type) {
      case kX25CallRequest: event = 5; break;
      case kX25CallAccepted: event = 8; break;
      case kX25ClearRequest: event = 9; break;
      case kX25ClearConfirmation: event = 11; break;
      case kX25ResetRequest: event = 15; break;
      case kX25ResetConfirmation: event = 17; break;
      case kX25Interrupt: event = 13; break;
      case kX25InterruptConfirmation: event = 14; break;
      default: break;
    }
    if (!event) {
      Log(x, kX25Log, "X25 <- packetType %2x not known", type);
      return;
    }
    if (event == 5 || event == 8) s->CallPacketLength = static_cast<USHORT>(length);
    PacketChange(x, s, event, p, length);
    return;
  }
  DataReception(x, s, p, length);
}

VOID X25FreeRequests(X25Struct* x) {
  // The positions are reset along with the memory, so a second call finds nothing left to free.
  for (auto& s : x->Calls) DropRequests(x, &s, FALSE);
}

// ---- timers ----

namespace {
VOID SlotStopped(X25Struct* x) {
  // The count is kept in the environment. The tick is switched off when the last running slot
  // stops, so this must be called exactly once per slot, after Running is cleared.
  if (--x->Env->RunningTimers == 0 && x->Env->TickTimer) x->Env->TickTimer(x->Env, FALSE);
}
}  // namespace

BOOLEAN X25StartTimer(X25Struct* x, ULONG number, ULONG seconds, USHORT channel, X25CallState* s) {
  // Without an application no timer starts, and callers do not look at the result.
  if (x->ApplId == 0) return FALSE;
  // A running timer of that number and channel is re-armed, never doubled.
  for (auto& t : x->Timers)
    if (t.Running && t.Number == number && t.Channel == channel) {
      t.Expiry = x->Env->Tick + seconds;
      t.State = s;
      return TRUE;
    }
  for (auto& t : x->Timers)
    if (!t.Running) {
      t = X25Timer{number, TRUE, channel, x->Env->Tick + seconds, s};
      // The first running timer switches the tick on, as the counterpart to SlotStopped.
      if (++x->Env->RunningTimers == 1 && x->Env->TickTimer) x->Env->TickTimer(x->Env, TRUE);
      return TRUE;
    }
  Log(x, 0x1, "X25: no more free timers!");
  return FALSE;
}

VOID X25StopTimer(X25Struct* x, ULONG number, USHORT channel) {
  for (auto& t : x->Timers)
    if (t.Running && t.Number == number && t.Channel == channel) {
      t.Running = FALSE;
      SlotStopped(x);
      // X25StartTimer keeps at most one timer for a number and channel, so the first match is the
      // only one.
      return;
    }
}

VOID X25RemoveAllTimers(X25Struct* x) {
  for (auto& t : x->Timers)
    if (t.Running) {
      t.Running = FALSE;
      SlotStopped(x);
    }
}

VOID X25StopAllTimers(X25Struct* x) {
  // T21, T22 and T23 keep running, so a clearing in progress can still be repeated or given up.
  for (auto& s : x->Calls)
    if (s.Channel != kX25FreeChannel) X25StopTimer(x, kT24, s.Channel);
  X25StopTimer(x, kT20, kX25FreeChannel);
}

VOID X25RunTimers(X25Struct* x) {
  for (auto& t : x->Timers) {
    // The signed difference survives the wrap of the tick counter. Started at 0xFFFFFFF0 for 30, a
    // timer expires at 0x0000000E; the difference is -30 at first and reaches 0 at the right tick.
    if (!t.Running || static_cast<LONG>(x->Env->Tick - t.Expiry) < 0) continue;
    // The slot is released before the handling below, which may start a timer again and may get
    // this same slot.
    t.Running = FALSE;
    SlotStopped(x);
    Log(x, kX25Log, "Timer T%d (%d) for ncci $%04x expired (Contr: %d B: %d)", t.Number + 19, t.Number, t.Channel,
        x->Controller, x->PlciByte);
    if (x->ApplId == 0) continue;
    // The call is looked up by channel and not taken from the stored pointer, because the slot may
    // have been freed since the timer started.
    X25CallState* s = X25FindChannel(x, t.Channel);
    switch (t.Number) {
      case kT20:
        if (x->T20Retries) {
          --x->T20Retries;
          RestartChange(x, 1);
        } else {
          // The second expiry, 60 ticks after the first request: back to idle, and the environment
          // decides what becomes of the connection.
          x->RestartState = 1;
          if (x->Env->GiveUp) x->Env->GiveUp(x->Env, x, t.Number);
        }
        break;
      case kT21:
        // The call found no answer: it is cleared.
        if (s && s->PacketState == 2) {
          s->Retries = 0;
          PacketChange(x, s, 10, nullptr, 0);
        }
        break;
      case kT22:
      case kT23:
        if (s && s->Retries) {
          --s->Retries;
          if (t.Number == kT22) {
            // An unanswered reset is not repeated; the call is cleared instead, which arms T23
            // with a retry of its own.
            s->FlowState = 1;
            PacketChange(x, s, 10, nullptr, 0);
          } else {
            // With one retry the CLEAR is sent again after 180 ticks, and the channel is given up
            // after another 180.
            UCHAR body[] = {kX25ClearRequest, 0x00, 0x00};  // cause and diagnostic 0
            SendHeader(x, s->Channel, body, sizeof(body));
            X25StartTimer(x, kT23, 180, s->Channel, s);
          }
        } else if (s && t.Number == kT23) {
          // No confirmation after the retry: the channel is given up.
          if (s->Reported) AppDisconnectB3(x, s);
          DropRequests(x, s, TRUE);
          FreeChannel(s);
        }
        break;
      case kT24:
        // As the supervisory packet arms T24 again, an idle call repeats its receive state every
        // 60 ticks.
        if (s && s->PacketState == 4) SendSupervisory(x, s, s->LocalBusy ? kX25RNR : kX25RR);
        break;
      case kTGCP:
        if (x->Env->GiveUp) x->Env->GiveUp(x->Env, x, t.Number);
        break;
      default:
        break;
    }
  }
}

}  // namespace zelvwan

#pragma once
// The X.25 packet layer (modulo 8, DTE side) that runs over a card's X.75
// link: the restart machine of the connection, the packet-level and
// flow-control machines of each logical channel, data transfer with its
// window and the X.25 timers. It works on one X25Struct and reaches the
// outside only through the record's X25Env: packets go down with
// SendPacket, CAPI messages for the application with ToApp, and the
// timers count the environment's one-second ticks.
#include <cstddef>

#include "platform/ndis/Ndis.h"

namespace zelvwan {

struct MiniportAdapter;
struct X25Struct;

inline constexpr int kX25Channels = 4;
inline constexpr int kX25RxBuffers = 7;
inline constexpr ULONG kX25RxBufferSize = 2048;
inline constexpr int kX25RingSlots = 8;  // room for a full window of 7
inline constexpr int kX25QueueEntries = 8;
inline constexpr int kX25TimerSlots = 36;
inline constexpr USHORT kX25FreeChannel = 0xFFFF;
inline constexpr USHORT kX25MaxPacketLength = 2048;
inline constexpr ULONG kX25NcpiMax = 255;  // octets behind the NCPI's length octet

// Packet types (octet 3).
inline constexpr UCHAR kX25CallRequest = 0x0B;
inline constexpr UCHAR kX25CallAccepted = 0x0F;
inline constexpr UCHAR kX25ClearRequest = 0x13;
inline constexpr UCHAR kX25ClearConfirmation = 0x17;
inline constexpr UCHAR kX25ResetRequest = 0x1B;
inline constexpr UCHAR kX25ResetConfirmation = 0x1F;
inline constexpr UCHAR kX25Interrupt = 0x23;
inline constexpr UCHAR kX25InterruptConfirmation = 0x27;
inline constexpr UCHAR kX25RestartRequest = 0xFB;
inline constexpr UCHAR kX25RestartConfirmation = 0xFF;
inline constexpr UCHAR kX25Diagnostic = 0xF1;
inline constexpr UCHAR kX25RR = 0x01;
inline constexpr UCHAR kX25RNR = 0x05;
inline constexpr UCHAR kX25REJ = 0x09;

// Timer numbers.
inline constexpr ULONG kT20 = 1, kT21 = 2, kT22 = 3, kT23 = 4, kT24 = 5, kTGCP = 10;

// Info of a DATA_B3_CONF for a request a reset threw away.
inline constexpr USHORT kX25InfoDataLost = 0x2001;

// DATA_B3 flags.
inline constexpr USHORT kX25FlagQualifier = 0x01;
inline constexpr USHORT kX25FlagMoreData = 0x02;
inline constexpr USHORT kX25FlagDelivery = 0x04;

// Set-up check result bits; 1 and 8 refuse the call.
inline constexpr USHORT kSetupPacketReduced = 0x01;
inline constexpr USHORT kSetupPacketInTooLarge = 0x02;
inline constexpr USHORT kSetupWindowCapped = 0x04;
inline constexpr USHORT kSetupWindowInvalid = 0x08;
inline constexpr USHORT kSetupDefaults = 0x10;
inline constexpr USHORT kSetupRefused = kSetupPacketReduced | kSetupWindowInvalid;

struct X25Env {
  // One packet for the card: header octets then user data.
  VOID (*SendPacket)(X25Env* env, X25Struct* x, const UCHAR* header, ULONG headerLength, const UCHAR* data,
                     ULONG dataLength);
  // One CAPI message for the application, data (DATA_B3_IND) behind it.
  VOID (*ToApp)(X25Env* env, X25Struct* x, const UCHAR* message, ULONG length);
  // The tick timer is to run (TRUE) or stop (FALSE).
  VOID (*TickTimer)(X25Env* env, BOOLEAN run);
  // T20 ran out of retries (the X.75 link is to be given up) or TGCP expired.
  VOID (*GiveUp)(X25Env* env, X25Struct* x, ULONG timer);
  PVOID Context;
  // The adapter whose debug log takes the layer's lines; none: no lines.
  MiniportAdapter* Adapter;
  USHORT CardFamily;  // 1 and 4 allow one X.75 frame outstanding, the others 3
  ULONG Tick;
  LONG RunningTimers;
};

struct X25Segment {
  PUCHAR Request;  // the DATA_B3_REQ copy
  USHORT Offset;
  USHORT Length;
  BOOLEAN Last;    // the request's last segment
};

struct X25Request {
  PUCHAR Copy;     // 22-octet DATA_B3_REQ and its data
  ULONG CopySize;
  USHORT Cut;      // octets already cut into segments
};

struct X25CallState {
  USHORT FlowState;
  USHORT FlowEvent;
  USHORT PacketState;
  USHORT PacketEvent;
  USHORT BytesReceived;
  BOOLEAN InSequence;
  USHORT MaxPacketLength;  // send direction
  USHORT MaxReceiveLength;
  USHORT Channel;          // (LCGN << 12) | LCN, kX25FreeChannel when free
  USHORT Retries;
  BOOLEAN RejSent;
  BOOLEAN LocalBusy;
  BOOLEAN PeerBusy;
  BOOLEAN AckPending;
  BOOLEAN Reported;        // the application holds this channel's NCCI
  UCHAR LastPR;
  UCHAR LastPS;
  UCHAR VS, VR, VA;
  UCHAR W;
  UCHAR MBit, QBit, DBit;
  USHORT CallPacketLength;
  // Transmit ring: Ack … Send sent and unacknowledged, Send … Fill waiting.
  X25Segment Ring[kX25RingSlots];
  USHORT RingAck, RingSend, RingFill;
  X25Request Queue[kX25QueueEntries];
  USHORT QueueTake, QueueFill;
};

struct X25RxDesc {
  UCHAR Buffer[kX25RxBufferSize];
  USHORT Channel;
  BOOLEAN InUse;  // indicated and not yet answered
};

struct X25Timer {
  ULONG Number;
  BOOLEAN Running;
  USHORT Channel;
  ULONG Expiry;
  X25CallState* State;
};

struct X25Struct {
  LIST_ENTRY Links;
  ULONG Plci;
  USHORT MessageNumber;
  USHORT AppMessageNumber;     // the application's CONNECT_B3_REQ
  BOOLEAN CallWanted;
  BOOLEAN DisconnectHeld;
  BOOLEAN Clearing;
  BOOLEAN AutoMode;
  BOOLEAN B3Reported;
  BOOLEAN X75Up;
  ULONG X75Ncci;
  USHORT X75Outstanding;
  USHORT CardDataHandle;
  USHORT B3Config[8];  // LIC, HIC, LTC, HTC, LOC, HOC, modulo, window
  UCHAR Controller;
  UCHAR PlciByte;
  USHORT ApplId;
  NDIS_SPIN_LOCK Lock;
  X25Env* Env;
  X25RxDesc Rx[kX25RxBuffers];
  int CurrentRx;  // -1: every buffer is with the application
  X25CallState Calls[kX25Channels];
  USHORT RestartNeeded;
  USHORT RestartState;
  USHORT RestartEvent;
  USHORT ChannelInReception;
  USHORT PacketLength;
  USHORT T20Retries;
  UCHAR K;
  UCHAR NcpiOut[1 + kX25NcpiMax];
  UCHAR NcpiIn[1 + kX25NcpiMax];
  X25Timer Timers[kX25TimerSlots];
  // Fallback store of the automatic mode: DATA_B3_INDs with their data.
  UCHAR Fallback[4][4122];
};

// NCCI of a channel towards the application.
inline ULONG X25Ncci(const X25Struct* x, USHORT channel) {
  return (static_cast<ULONG>(channel) << 16) | (static_cast<ULONG>(x->PlciByte) << 8) | x->Controller;
}

// Facilities of a call packet as this end sees them.
struct X25Facilities {
  UCHAR SendSizeCode;     // 0: not offered
  UCHAR ReceiveSizeCode;
  UCHAR SendWindow;       // 0: not offered
  UCHAR ReceiveWindow;
  BOOLEAN SizeOffered;
  BOOLEAN WindowOffered;
  BOOLEAN Throughput;
  BOOLEAN Present;
  BOOLEAN Truncated;      // a facility ran past the field
};
// Reads the facilities of a call packet; calledSide: this end is the
// called DTE (INCOMING CALL), else the calling DTE (CALL CONNECTED).
// Returns FALSE when the field runs past the packet.
BOOLEAN X25ParseCallPacket(const UCHAR* packet, ULONG length, BOOLEAN calledSide, X25Facilities* f);
// The set-up check of a received call packet on its channel: result bits.
USHORT X25check_setup(X25Struct* x, X25CallState* s, const UCHAR* packet, ULONG length, BOOLEAN calledSide);

// The record's initial state (zeroed record, env set).
VOID X25InitRecord(X25Struct* x, X25Env* env);

// Entry points (the caller holds the record lock).
VOID X25Ind(X25Struct* x);
// The channel the call is made on (1 while a restart runs first), 0 when none is free.
USHORT X25ConReq(X25Struct* x);
// The X.75 link is gone: every channel is freed, the application told of each call it holds.
VOID X25ReleaseChannels(X25Struct* x);
VOID X25ConResp(X25Struct* x, USHORT channel);
VOID X25DiscReq(X25Struct* x, USHORT channel);
VOID X25DiscResp(X25Struct* x, USHORT channel);
VOID X25ResetReq(X25Struct* x, USHORT channel);
// DATA_B3_REQ (22 octets, its data behind): FALSE when refused (the caller
// confirms with Info 0x2001).
BOOLEAN X25DataReq(X25Struct* x, const UCHAR* message, ULONG length);
VOID X25DataResp(X25Struct* x, USHORT channel, USHORT handle);
VOID X25DataConf(X25Struct* x);
VOID X25DataInd(X25Struct* x, const UCHAR* packet, ULONG length);
// Frees every request copy the record still holds.
VOID X25FreeRequests(X25Struct* x);

X25CallState* X25FindChannel(X25Struct* x, USHORT channel);

// Timers.
BOOLEAN X25StartTimer(X25Struct* x, ULONG number, ULONG seconds, USHORT channel, X25CallState* s);
VOID X25StopTimer(X25Struct* x, ULONG number, USHORT channel);
VOID X25RemoveAllTimers(X25Struct* x);
VOID X25StopAllTimers(X25Struct* x);
// Runs the record's expired timers at the environment's tick.
VOID X25RunTimers(X25Struct* x);

}  // namespace zelvwan

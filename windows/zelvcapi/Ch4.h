#pragma once
// Four-channel bundling ("power speed"): the bundle record, the in-band
// header that pairs the two channels of a bundle, the distribution pattern
// and the entry table of an application.
#include <cstddef>

#include "windows/zelvcapi/CapiDriver.h"

namespace zelvcapi {

// ---- in-band header ----
inline constexpr ULONG kCh4HeaderSize = 68;
inline constexpr ULONG kCh4HeaderTextOffset = 4;
inline constexpr const char kCh4HeaderText[] = "Vintorra QX power speed connection established";
inline constexpr ULONG kCh4HeaderTextLength = sizeof kCh4HeaderText - 1;
static_assert(kCh4HeaderTextLength == 46);
static_assert(kCh4HeaderTextOffset + 1 + kCh4HeaderTextLength + 17 == kCh4HeaderSize);
inline constexpr USHORT kCh4Marker0 = 0x0100;
inline constexpr USHORT kCh4Marker1 = 0x0200;
inline constexpr USHORT kCh4HeaderHandle0 = 0x4100;
inline constexpr USHORT kCh4HeaderHandle1 = 0x4200;

// Writes the 68-octet header.
void Ch4BuildHeader(UCHAR* out, USHORT connectionId, USHORT marker);
// True when the data block is a header; its id and marker then.
bool Ch4ParseHeader(const UCHAR* data, ULONG length, USHORT* connectionId, USHORT* marker);

// The distribution pattern for the channels' 64k-only flags: letters A
// (channel 0) and B (channel 1).
const char* Ch4Pattern(bool only64k0, bool only64k1);

// ---- entries ----
inline constexpr ULONG kCh4TextRoom = 80;  // counted text: length octet and up to 79 characters
inline constexpr ULONG kCh4EntryMsnOffset = 4;
inline constexpr ULONG kCh4EntryCallerOffset = 4 + kCh4TextRoom;
static_assert(kCh4EntryCallerOffset + kCh4TextRoom == kCh4EntrySize);

// MANUFACTURER_REQ function 5/6 of an application: fills the entry table
// (cleared first). Counted texts longer than 79 characters, entries beyond
// the table and structures that run past the message stop the walk.
void Ch4ExtractManufacturerData(Ch4Appl* appl, const UCHAR* message, ULONG size);
// The entry of the controller whose MSN ends the called-number text, or null.
const UCHAR* Ch4MatchEntry(const Ch4Appl* appl, ULONG controller, const char* calledText);

// Splits the digits of a called number "common+tail1&tail2" or "n1&n2"
// into the two channels' numbers ("-" becomes "|"); false when there is
// only one number (it is in n1). Each output has room for kCh4TextRoom.
bool Ch4SplitCalledNumber(const char* digits, char* n1, char* n2);

// ---- bundle record ----
inline constexpr ULONG kCh4Handles = 64;
inline constexpr ULONG kCh4HandlesPerChannel = kCh4Handles / 2;
inline constexpr USHORT kCh4Window = 7;          // DATA_B3_IND with the application at a time
inline constexpr ULONG kCh4MaxHeld = 64;         // blocks held for ordering
inline constexpr ULONG kCh4MaxAppQueue = 256;    // blocks waiting for the application
inline constexpr ULONG kCh4MaxNcpi = 64;
inline constexpr UCHAR kCh4TimerOutgoing = 3;    // 3 s for the peer's header
inline constexpr UCHAR kCh4TimerIncoming = 8;    // 8 s for the first data on an incoming channel
inline constexpr ULONG kCh4TickMs = 200;

enum Ch4State : ULONG {
  CH4_IDLE = 0,
  CH4_CONNECTING = 2,
  CH4_INDICATED = 3,
  CH4_APP_DISCONNECTING = 6,
  CH4_DISCONNECTED = 7,
  CH4_CONNECTED = 8,
  CH4_WAIT_B3 = 10,
  CH4_B3_CONNECTING = 11,
  CH4_B3_DISCONNECTED = 14,
  CH4_DATA = 15,
};

struct Ch4Channel {
  ULONG Ncci;  // PLCI, later NCCI; 0 = none
  ULONG Charge;
  char Called[kCh4TextRoom];
  char Calling[kCh4TextRoom];
  UCHAR Disconnecting;
  USHORT MessageCounter;
  USHORT ConnectReqNumber;
  UCHAR ConnectReqPending;
  UCHAR Only64k;
  UCHAR B3Active;
  UCHAR Ch4;  // the peer's header was seen on this channel
  UCHAR HeaderConfPending;
  USHORT HeaderNumber;  // message number of the header's DATA_B3_REQ
  UCHAR Reserved;  // B channels counted in the controller's used ones
};

struct Ch4Bundle {
  LIST_ENTRY Link;
  KSPIN_LOCK Lock;  // the deferred list
  USHORT RefCount;
  USHORT Outstanding;  // DATA_B3_IND with the application
  UCHAR InUse;
  UCHAR Outgoing;
  UCHAR Single;
  UCHAR PowerSpeed;
  UCHAR Crossed;
  UCHAR B3Proto129;
  UCHAR TimerCount;
  UCHAR TimerKind;
  UCHAR TimerDue;  // fired while the record was busy
  UCHAR Busy;      // a handler works on the record (under the application's list lock)
  UCHAR Told;      // the application knows the connection (CONNECT_CONF or CONNECT_IND)
  ULONG State;
  ULONG VirtualNcci;
  USHORT AppMessageCounter;
  UCHAR SendPosition;
  UCHAR ReceivePosition;
  UCHAR Ncpi[kCh4MaxNcpi];  // a structure: length octet and contents
  USHORT Handles[kCh4Handles];
  ULONG HandleNcci[kCh4Handles];  // the channel the block came on
  UCHAR HandleInUse[kCh4Handles];
  Ch4Channel Physical[2];
  USHORT OwnId;
  USHORT PeerId;
  ULONG ChargeTotal;
  LIST_ENTRY Held;  // QueueBlocks; Offset holds the channel's NCCI
  ULONG HeldCount;
  LIST_ENTRY AppQueue;
  ULONG AppQueueCount;
  LIST_ENTRY Deferred;  // messages that came while the record was busy
};

// The driver's 200 ms timer for the bundles (armed while a bundle waits).
void Ch4InitTimer();
void Ch4StopTimer();
// Runs the timer once (the timer's routine).
void Ch4TimerTick();

}  // namespace zelvcapi

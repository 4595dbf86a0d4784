#pragma once
// The WAN link record (one per link: TAPI line and call, CAPI connection of
// the dial-up client, NDIS WAN link), its set-up at initialisation, and the
// registry reader the initialisation uses for every setting.
#include <cstdint>

#include "platform/ndis/Ndis.h"
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

// The Flags word of a fresh DEV_CONFIG.
inline constexpr ULONG kDevConfigMarker = 0x5A454C56;

struct DevConfig {
  CHAR String[40];
  ULONG Flags;
};
static_assert(sizeof(DevConfig) == 44);

// The NDIS_WAN_GET_LINK_INFO fields in their platform order.
struct WanLinkInfo {
  NDIS_HANDLE NdisLinkHandle;
  ULONG MaxSendFrameSize;
  ULONG MaxRecvFrameSize;
  ULONG HeaderPadding;
  ULONG TailPadding;
  ULONG SendFramingBits;
  ULONG RecvFramingBits;
  ULONG SendCompressionBits;
  ULONG RecvCompressionBits;
  ULONG SendACCM;
  ULONG RecvACCM;
};

struct WanLink {
  MiniportAdapter* Adapter;  // set while the line is open
  USHORT LinkNumber;         // index + 1; 0 for the spare link
  ULONG Controller;          // global CAPI controller number
  USHORT LinkIndex;
  NDIS_HANDLE LinkContext;
  ULONG htLine;
  ULONG htCall;
  BOOLEAN SetPending;
  USHORT OutstandingDataB3Req;
  BOOLEAN MlpMode;
  LIST_ENTRY OutstandingPackets;
  NDIS_SPIN_LOCK OutstandingPacketsLock;
  ULONG LineDeviceState;
  ULONG LineStatesSupported;
  ULONG LineStatesEnabled;
  ULONG AddressStatesSupported;
  ULONG AddressStatesEnabled;
  ULONG CallState;
  ULONG CallStatesSupported;
  ULONG CallStatesEnabled;
  ULONG CallInfoStatesSupported;
  ULONG CallInfoStatesEnabled;
  ULONG MediaMode;
  ULONG MediaModes;
  ULONG MediaModesToDetect;
  ULONG BearerModes;
  ULONG AppSpecific;
  ULONG DisconnectMode;
  CHAR Address[20];
  ULONG Speed;
  ULONG Quality;
  USHORT SendWindow;
  BOOLEAN DropRequested;
  WanLinkInfo LinkInfo;
  BOOLEAN Connected;
  USHORT BChannelProtocol;
  UCHAR OwnNumber[32];
  UCHAR OwnSubaddress[32];
  UCHAR CallerNumber[32];
  UCHAR CallerSubaddress[32];
  UCHAR CalledNumber[32];
  UCHAR CalledSubaddress[32];
  UCHAR ConnectedNumber[32];
  UCHAR ConnectedSubaddress[32];
  ULONG ChargingUnits;
  UCHAR MessageBuffer[4122];  // {u32 kind, CAPI message} of this link's messages
  USHORT AwaitingConnectConf;
  USHORT ConnectReqNumber;
  USHORT RoutingEntry;  // 0xFFFF for none
  UCHAR BC[32];
  ULONG Plci;
  ULONG Ncci;
  USHORT ReasonB3;
  USHORT DataHandleCounter;
  DevConfig DEV_CONFIG;
  UCHAR AsyncSendBuffer[4122];
  UCHAR RxBuffer[2000];
  USHORT RxBufferLen;
  USHORT AsyncMode;  // 0 synchronous, 0xFFFF analog, else the V.110 rate
  BOOLEAN FlagReceived;
  BOOLEAN EscapePending;
  ULONG Accm;
  ULONG ConnectTime;
};

// Sets up link `index` of the adapter; the adapter's numbering and
// LinesPerController are set.
VOID LinkInitialize(MiniportAdapter* adapter, WanLink* link, USHORT index);

// Index of link `line` (0-based) of local controller c (1 … count): under
// Windows 2000 the first LinesPerController links belong to the highest
// controller, so c's links start at (count - c) * L; under NT 4 at (c - 1) * L.
ULONG LinkIndexOf(const MiniportAdapter* adapter, USHORT localController, ULONG line);

// Reads a registry value. Integer types store a ULONG (length 4); string
// types convert to 8-bit characters into the caller's buffer of *length
// bytes, cut to fit with the terminator (a multi-string keeps its final
// empty text), and set *length to the character count. A value stored with
// another type than asked for counts as missing (NDIS_STATUS_FAILURE).
NDIS_STATUS ReadRegistryValue(NDIS_HANDLE configHandle, PCWSTR name, NDIS_PARAMETER_TYPE type, PVOID value,
                              PULONG length);

}  // namespace zelvwan

#pragma once
// The WAN link table: one record per link (TAPI line and call, CAPI
// connection of the dial-up client, NDIS WAN link), the operations that set
// up, open, release, bring up and take down a link and find it by handle,
// PLCI or free state, and the registry reader the initialisation uses for
// every setting.
#include <cstdint>

#include "platform/ndis/Ndis.h"
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

// The tag of a link's handle in the machine's handle table. The handle is
// the link's hdLine, hdCall and NDIS link handle at once.
inline constexpr ULONG kLinkHandleTag = 0x574C4E4B;  // 'WLNK'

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
  MiniportAdapter* Adapter;  // set while the line is open (TAPI OPEN)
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
  // The link's handle (kLinkHandleTag), given out at initialisation.
  ULONG Handle;
  // A CONNECT_RESP accepting the offered call was sent: it is cleared with
  // DISCONNECT_REQ, not with a second CONNECT_RESP.
  BOOLEAN Answered;
  // Received frames dropped: bad FCS, longer than the receive buffer,
  // shorter than an FCS.
  ULONG RxBadFcs;
  ULONG RxTooLong;
  ULONG RxTooShort;
};

// Sets up link `index` of the adapter; the adapter's numbering and
// LinesPerController are set. The link gets its handle here.
VOID LinkInitialize(MiniportAdapter* adapter, WanLink* link, USHORT index);
// Gives the handles of the adapter's links back (before the table is freed).
VOID LinkTableRelease(MiniportAdapter* adapter);

// Opens the line of link `index` for TAPI's htLine: the link, or null when
// it is open already or still clearing the call of its last opening.
WanLink* LinkAllocate(MiniportAdapter* adapter, ULONG htLine, USHORT index);
// Closes the line: an NDIS link that is up goes down and the packets the
// link holds are completed with NDIS_STATUS_FAILURE. A call still being
// cleared keeps its PLCI until its DISCONNECT_IND.
VOID LinkRelease(WanLink* link);
// Indicates NDIS_STATUS_WAN_LINE_UP (again, with the current context, when
// the link is up) and keeps the link context NDISWAN gives back.
VOID LinkLineUp(WanLink* link);
// Indicates NDIS_STATUS_WAN_LINE_DOWN when the link is up.
VOID LinkLineDown(WanLink* link);
// The first open, idle line of the global controller without link context
// and PLCI; null when none.
WanLink* GetFreeLink(MiniportAdapter* adapter, ULONG controller);
// The open line of this adapter whose handle is given; null otherwise.
WanLink* LinkFromHandle(MiniportAdapter* adapter, ULONG handle);
// The first line whose PLCI is the low 16 bits of a PLCI or NCCI; null when none.
WanLink* LinkFromPLCI(MiniportAdapter* adapter, ULONG plciOrNcci);
// Completes every packet the link holds with the status.
VOID LinkCompletePackets(WanLink* link, NDIS_STATUS status);

// Index of link `line` (0-based) of local controller c (1 … count): under
// Windows 2000 the first LinesPerController links belong to the highest
// controller, so c's links start at (count - c) * L; under NT 4 at (c - 1) * L.
ULONG LinkIndexOf(const MiniportAdapter* adapter, USHORT localController, ULONG line);

// Reads a registry value. Integer types store a ULONG (length 4); string
// types convert to 8-bit characters into the caller's buffer of *length
// bytes, cut to fit with the terminator (a multi-string keeps its final
// empty text), and set *length to the character count. A value stored with
// another type than asked for counts as missing (NDIS_STATUS_FAILURE); any
// other parameter type is NDIS_STATUS_NOT_SUPPORTED with nothing stored.
NDIS_STATUS ReadRegistryValue(NDIS_HANDLE configHandle, PCWSTR name, NDIS_PARAMETER_TYPE type, PVOID value,
                              PULONG length);

}  // namespace zelvwan

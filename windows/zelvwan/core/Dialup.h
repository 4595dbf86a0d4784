#pragma once
// What the TAPI provider and the dial-up CAPI client share: the messages
// driver 1 builds for a link, the clearing of a call, and the TAPI event
// handlers the client reports through.
#include "windows/zelvwan/core/Adapter.h"
#include "windows/zelvwan/core/Link.h"

namespace zelvwan {

// ---- messages of driver 1 ----
// Starts a message of driver 1 in the link's message buffer (the spare
// link's for null) with the next number of MsgNumberCounter; the CAPI
// message, for the builder.
PUCHAR DialupMessage(MiniportAdapter* adapter, WanLink* link, UCHAR command, UCHAR subcommand);
// Puts the message begun with DialupMessage down (hook level 2).
VOID DialupSend(MiniportAdapter* adapter, WanLink* link);
// CONNECT_RESP with a reject and all its structures empty.
VOID DialupRefuse(MiniportAdapter* adapter, WanLink* link, ULONG plci, USHORT reject);
VOID DialupDisconnectReq(MiniportAdapter* adapter, WanLink* link);
VOID DialupDisconnectB3Req(MiniportAdapter* adapter, WanLink* link);

// Clears the link's call from this side with the message its state needs
// (DISCONNECT_B3_REQ, the refusing CONNECT_RESP, DISCONNECT_REQ, or nothing
// yet while CONNECT_CONF is awaited: then at CONNECT_CONF). When a message
// was sent or is due, the link waits for the end of the call and the result
// is NDIS_STATUS_PENDING (the set-pending flag is set); otherwise success.
NDIS_STATUS DropCall(MiniportAdapter* adapter, WanLink* link);

// Ends the call on the link with a CAPI info or reason value: completes a
// pending drop and the held packets, takes the NDIS link down and reports
// DISCONNECTED and IDLE to TAPI (not for a line already closed).
VOID LinkCallCleared(MiniportAdapter* adapter, WanLink* link, USHORT reason);
// The LINEDISCONNECTMODE of a reason: Q.850 causes of 0x34xx, else UNAVAIL.
ULONG DisconnectModeOf(USHORT reason);

// ---- TAPI events (nothing is indicated for a closed line) ----
VOID TapiCallStateHandler(MiniportAdapter* adapter, WanLink* link, ULONG callState, ULONG stateParam);
VOID TapiLineDevStateHandler(MiniportAdapter* adapter, WanLink* link, ULONG lineDevState);
VOID TapiCallInfoStateHandler(MiniportAdapter* adapter, WanLink* link, ULONG callInfoState);

// ---- dial strings ----
struct DialString {
  CHAR Number[52];       // the number text with its subaddress, the suffix removed
  USHORT ProtocolSet;    // 0 … 4
  USHORT Channels;       // of an X.75 multilink bundle
  BOOLEAN HasBChannelInfo;
  USHORT BChannelInfo;
};
// Reads a dial string with the link's B-channel protocol setting; FALSE for
// an empty one or one longer than 51 characters.
BOOLEAN ParseDialString(const char* text, ULONG length, USHORT setting, USHORT linesPerController,
                        DialString* out);

}  // namespace zelvwan

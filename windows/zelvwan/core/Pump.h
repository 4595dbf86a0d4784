#pragma once
// The message pump: everything that comes from the card reaches the drivers
// through NMP_IntrHandler (declared with the miniport's handlers), which
// drains IntrMsgQueue, and NMP_DeliverMessage.
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

// A message kind of the router itself: an answer it made to a refused
// request, already carrying the sender's (global) controller; the pump
// hands it to its driver at the notice hook level.
inline constexpr ULONG kMsgKindRouterReply = 0x101;

// buffer = {u32 kind, CAPI message}; length = the message's length plus,
// for DATA_B3_IND, its data length. cstIndex is the controller-selection
// entry of the last CONNECT_IND of the pump's run (-1 when none matched it),
// 0 before the run's first CONNECT_IND.
VOID NMP_DeliverMessage(MiniportAdapter* adapter, PUCHAR buffer, ULONG length, ULONG hookLevel, int cstIndex);

// Whether a CONNECT_IND with CIP 0 or 2 is a V.110 asynchronous call (by
// its BC, or its LLC when the BC does not settle it), and its user rate in
// bit/s (0 for a rate code without a value).
BOOLEAN IsV110Call(const UCHAR* message, ULONG length, ULONG* rate);

// Whether a CONNECT_IND's additional information starts with a B channel
// information saying that no B channel is used (a waiting call).
BOOLEAN IsWaitingCallInd(const UCHAR* message, ULONG length);

// B channels in use on a local controller: the count never goes below 0
// (a suspended call's DISCONNECT_IND, or one of a call that was never
// counted, would otherwise wrap it).
VOID BChannelTaken(MiniportAdapter* adapter, USHORT localController);
VOID BChannelReleased(MiniportAdapter* adapter, USHORT localController);

}  // namespace zelvwan

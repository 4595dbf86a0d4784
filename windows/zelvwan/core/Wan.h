#pragma once
// What the router and the miniport handlers call of the dial-up CAPI
// client, the TAPI provider and the link table. Until those are built the
// dial-up client drops what it is given, the TAPI OIDs are unknown and
// sending fails.
#include "platform/ndis/Ndis.h"
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

// Every up-path message for driver 1; routingEntry is the index of the
// controller-selection entry that routed the last CONNECT_IND of the pump's
// run, or -1.
VOID WanHandleMsg(MiniportAdapter* adapter, PUCHAR buffer, int routingEntry);
NDIS_STATUS TapiQueryInformation(MiniportAdapter* adapter, NDIS_OID oid, PVOID informationBuffer,
                                 ULONG informationBufferLength, PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS TapiSetInformation(MiniportAdapter* adapter, NDIS_OID oid, PVOID informationBuffer,
                               ULONG informationBufferLength, PULONG bytesRead, PULONG bytesNeeded);

// The link whose NDIS link handle (a handle of the machine's handle table
// with kLinkHandleTag, naming a link record) is given, when the record is
// an entry of this adapter's link table; else null.
inline constexpr ULONG kLinkHandleTag = 0x574C4E4B;  // 'WLNK'
WanLink* LinkFromHandle(MiniportAdapter* adapter, ULONG handle);

}  // namespace zelvwan

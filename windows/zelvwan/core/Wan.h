#pragma once
// What the router and the miniport handlers call of the dial-up CAPI
// client and the TAPI provider (the send handler WanSend is declared with
// the miniport's handlers).
#include "platform/ndis/Ndis.h"
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

// Every up-path message for driver 1; routingEntry is the index of the
// controller-selection entry that routed the last CONNECT_IND of the pump's
// run, or -1.
VOID WanHandleMsg(MiniportAdapter* adapter, PUCHAR buffer, int routingEntry);
// The OID_TAPI_... requests of NDISTAPI.
NDIS_STATUS TapiQueryInformation(MiniportAdapter* adapter, NDIS_OID oid, PVOID informationBuffer,
                                 ULONG informationBufferLength, PULONG bytesWritten, PULONG bytesNeeded);
NDIS_STATUS TapiSetInformation(MiniportAdapter* adapter, NDIS_OID oid, PVOID informationBuffer,
                               ULONG informationBufferLength, PULONG bytesRead, PULONG bytesNeeded);
// Ends every dial-up call of the adapter whose card is restarted (at
// passive level, while the card is stopped).
VOID WanCardRestarted(MiniportAdapter* adapter);
// Gives the provider's handle back (before the adapter is freed).
VOID TapiProviderRelease(MiniportAdapter* adapter);

}  // namespace zelvwan

#pragma once
// The private OIDs of the protocol drivers (HandlePrivateOid, reached from
// the query and set handlers) and the private status indications.
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

NDIS_STATUS HandlePrivateOid(MiniportAdapter* adapter, NDIS_OID oid, PVOID informationBuffer,
                             ULONG informationBufferLength, PULONG bytesWritten, PULONG bytesNeeded);

// A private status indication and its status-complete, to every binding.
VOID IndicatePrivateStatus(MiniportAdapter* adapter, ULONG status, PVOID buffer, ULONG size);

// Builds and sends a LISTEN_REQ of the driver for the local controller with
// the masks (hook level 0); its message number.
USHORT SendListenReq(MiniportAdapter* adapter, USHORT driver, USHORT localController, const ListenMask& mask);

// The parked requests: registers the parked driver at the layer and
// completes its request with success; completes the parked LISTEN with the
// Info of its LISTEN_CONF. Both do nothing when nothing is parked.
VOID CompletePendingRegister(MiniportAdapter* adapter);
VOID CompletePendingListen(MiniportAdapter* adapter, USHORT info);
// Completes whatever is parked with the status (an adapter reset).
VOID FailPendingRequests(MiniportAdapter* adapter, NDIS_STATUS status);

}  // namespace zelvwan

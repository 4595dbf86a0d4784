// The dial-up client, the TAPI provider and the send path are not part of
// the driver yet.
#include "platform/world/World.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/core/Miniport.h"
#include "windows/zelvwan/core/Wan.h"

namespace zelvwan {

VOID WanHandleMsg(MiniportAdapter*, PUCHAR, int) {}

// Both counts are written without a test, so the pointers must be valid; the zeros keep a caller
// from reading old lengths after the refusal.
NDIS_STATUS TapiQueryInformation(MiniportAdapter*, NDIS_OID, PVOID, ULONG, PULONG bytesWritten, PULONG bytesNeeded) {
  *bytesWritten = *bytesNeeded = 0;
  return NDIS_STATUS_INVALID_OID;
}

NDIS_STATUS TapiSetInformation(MiniportAdapter*, NDIS_OID, PVOID, ULONG, PULONG bytesRead, PULONG bytesNeeded) {
  *bytesRead = *bytesNeeded = 0;
  return NDIS_STATUS_INVALID_OID;
}

NDIS_STATUS WanSend(NDIS_HANDLE, NDIS_HANDLE, PNDIS_WAN_PACKET) { return NDIS_STATUS_FAILURE; }

// A handle that resolves is not enough: the link must also be an entry of this adapter's own
// table, so a link of another adapter gives null. The adapter itself must not be null.
WanLink* LinkFromHandle(MiniportAdapter* adapter, ULONG handle) {
  auto* link = emu::ThisMachine().Handles().Resolve<WanLink>(handle, kLinkHandleTag);
  if (!link || !adapter->LinkTable) return nullptr;
  for (ULONG l = 0; l < adapter->WanEndPoints; ++l)
    if (&adapter->LinkTable[l] == link) return link;
  return nullptr;
}

}  // namespace zelvwan

// Entry points of the card families whose layers are not part of the
// driver yet: an adapter of such a family does not start.
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Zai.h"

namespace zelvwan {

namespace {
NDIS_STATUS Unavailable(MiniportAdapter* adapter, USHORT family) {
  DebugPrint(DBG_ERROR, nullptr, nullptr, "no adapter layer for CardFamily %d", family);
  return NDIS_STATUS_NOT_SUPPORTED;
}
}  // namespace

NDIS_STATUS ZAI_InitVintorra(NDIS_HANDLE, NDIS_HANDLE, MiniportAdapter* adapter, NDIS_HANDLE, NDIS_HANDLE, USHORT,
                             USHORT family, USHORT, PUCHAR, USHORT) {
  return Unavailable(adapter, family);
}

}  // namespace zelvwan

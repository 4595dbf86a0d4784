// The protocols not yet part of the driver (T.30 fax, channel bundling):
// set-up and release have nothing to do, the hooks pass every message.
// X.25 over X.75 lives in X25.cpp.
#include "windows/zelvwan/core/SoftB3.h"

namespace zelvwan {

NTSTATUS T30InitAdapter(MiniportAdapter*) { return STATUS_SUCCESS; }
NTSTATUS ChbInit(MiniportAdapter*) { return STATUS_SUCCESS; }
VOID T30ReleaseAdapter(MiniportAdapter*) {}
VOID ChbCleanup(MiniportAdapter*) {}
VOID ChbRelease(MiniportAdapter*) {}

BOOLEAN ChbHandleMsg(MiniportAdapter*, PUCHAR, ULONG) { return TRUE; }
VOID ChbRequestMlpRefs(MiniportAdapter*) {}

T30Fax* T30GetFromMsgNo(MiniportAdapter*, USHORT, USHORT) { return nullptr; }
T30Fax* T30GetFromPLCI(MiniportAdapter*, ULONG) { return nullptr; }
BOOLEAN T30HandleMsg(MiniportAdapter*, PUCHAR, T30Fax*) { return TRUE; }

}  // namespace zelvwan

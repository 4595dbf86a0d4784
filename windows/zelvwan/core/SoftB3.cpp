// The protocols themselves are not part of the driver yet: set-up and
// release have nothing to do, the hooks pass every message.
#include "windows/zelvwan/core/SoftB3.h"

namespace zelvwan {

NTSTATUS T30InitAdapter(MiniportAdapter*) { return STATUS_SUCCESS; }
NTSTATUS X25InitAdapter(MiniportAdapter*) { return STATUS_SUCCESS; }
NTSTATUS ChbInit(MiniportAdapter*) { return STATUS_SUCCESS; }
VOID T30ReleaseAdapter(MiniportAdapter*) {}
VOID X25ReleaseAdapter(MiniportAdapter*) {}
VOID ChbCleanup(MiniportAdapter*) {}
VOID ChbRelease(MiniportAdapter*) {}

BOOLEAN ChbHandleMsg(MiniportAdapter*, PUCHAR, ULONG) { return TRUE; }
VOID ChbRequestMlpRefs(MiniportAdapter*) {}

X25Struct* X25GetFromMsgNo(MiniportAdapter*, USHORT, USHORT) { return nullptr; }
X25Struct* X25GetFromPLCI(MiniportAdapter*, ULONG) { return nullptr; }
BOOLEAN X25HandleMsg(MiniportAdapter*, PUCHAR, X25Struct*) { return TRUE; }

T30Fax* T30GetFromMsgNo(MiniportAdapter*, USHORT, USHORT) { return nullptr; }
T30Fax* T30GetFromPLCI(MiniportAdapter*, ULONG) { return nullptr; }
BOOLEAN T30HandleMsg(MiniportAdapter*, PUCHAR, T30Fax*) { return TRUE; }

}  // namespace zelvwan

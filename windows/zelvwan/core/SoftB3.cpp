// The protocol not yet part of the driver (channel bundling):
// set-up and release have nothing to do, the hooks pass every message.
// X.25 over X.75 lives in X25.cpp, T.30 fax in T30.cpp.
#include "windows/zelvwan/core/SoftB3.h"

namespace zelvwan {

NTSTATUS ChbInit(MiniportAdapter*) { return STATUS_SUCCESS; }
VOID ChbCleanup(MiniportAdapter*) {}
VOID ChbRelease(MiniportAdapter*) {}

BOOLEAN ChbHandleMsg(MiniportAdapter*, PUCHAR, ULONG) { return TRUE; }
VOID ChbRequestMlpRefs(MiniportAdapter*) {}


}  // namespace zelvwan

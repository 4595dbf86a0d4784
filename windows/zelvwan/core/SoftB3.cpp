// The protocols themselves are not part of the driver yet: set-up and
// release have nothing to do.
#include "windows/zelvwan/core/SoftB3.h"

namespace zelvwan {

NTSTATUS T30InitAdapter(MiniportAdapter*) { return STATUS_SUCCESS; }
NTSTATUS X25InitAdapter(MiniportAdapter*) { return STATUS_SUCCESS; }
NTSTATUS ChbInit(MiniportAdapter*) { return STATUS_SUCCESS; }
VOID T30ReleaseAdapter(MiniportAdapter*) {}
VOID X25ReleaseAdapter(MiniportAdapter*) {}
VOID ChbCleanup(MiniportAdapter*) {}
VOID ChbRelease(MiniportAdapter*) {}

}  // namespace zelvwan

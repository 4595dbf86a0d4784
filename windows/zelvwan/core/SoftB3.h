#pragma once
// The software B3 protocols' adapter set-up and release (T.30 fax, X.25
// over X.75, channel bundling). Each release accepts an adapter whose
// protocol was never set up (a zeroed state), since a failed
// initialisation releases whatever exists.
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

NTSTATUS T30InitAdapter(MiniportAdapter* adapter);
NTSTATUS X25InitAdapter(MiniportAdapter* adapter);
NTSTATUS ChbInit(MiniportAdapter* adapter);
VOID T30ReleaseAdapter(MiniportAdapter* adapter);
VOID X25ReleaseAdapter(MiniportAdapter* adapter);
VOID ChbCleanup(MiniportAdapter* adapter);
VOID ChbRelease(MiniportAdapter* adapter);

}  // namespace zelvwan

// The protocol not yet part of the driver (T.30 fax): set-up and release
// have nothing to do, the hooks pass every message. X.25 over X.75 lives in
// X25.cpp, channel bundling in Chb.cpp.
#include "windows/zelvwan/core/SoftB3.h"

namespace zelvwan {

NTSTATUS T30InitAdapter(MiniportAdapter*) { return STATUS_SUCCESS; }
VOID T30ReleaseAdapter(MiniportAdapter*) {}

T30Fax* T30GetFromMsgNo(MiniportAdapter*, USHORT, USHORT) { return nullptr; }
T30Fax* T30GetFromPLCI(MiniportAdapter*, ULONG) { return nullptr; }
BOOLEAN T30HandleMsg(MiniportAdapter*, PUCHAR, T30Fax*) { return TRUE; }

}  // namespace zelvwan

#pragma once
// The software B3 protocols' adapter set-up and release (T.30 fax, X.25
// over X.75, channel bundling) and their hooks in the message router. Each
// release accepts an adapter whose protocol was never set up (a zeroed
// state), since a failed initialisation releases whatever exists.
//
// A hook returns FALSE when it has consumed the message (its way ends
// there) and TRUE to let it go on. Until T.30 is built its hook passes
// every message and its lookups find nothing.
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

struct X25Struct;
struct T30Fax;

NTSTATUS T30InitAdapter(MiniportAdapter* adapter);
NTSTATUS X25InitAdapter(MiniportAdapter* adapter);
NTSTATUS ChbInit(MiniportAdapter* adapter);
VOID T30ReleaseAdapter(MiniportAdapter* adapter);
VOID X25ReleaseAdapter(MiniportAdapter* adapter);
VOID ChbCleanup(MiniportAdapter* adapter);
VOID ChbRelease(MiniportAdapter* adapter);

// Channel bundling: direction 1 down (from a driver), 0 up (from the card);
// the buffer is {u32 kind, CAPI message}.
inline constexpr ULONG kChbDown = 1;
inline constexpr ULONG kChbUp = 0;
BOOLEAN ChbHandleMsg(MiniportAdapter* adapter, PUCHAR buffer, ULONG direction);
VOID ChbRequestMlpRefs(MiniportAdapter* adapter);

// X.25 over X.75.
// The record of an application's CONNECT_REQ still waiting for its CONNECT_CONF.
X25Struct* X25GetFromMsgNo(MiniportAdapter* adapter, USHORT controller, USHORT messageNumber, USHORT applId);
X25Struct* X25GetFromPLCI(MiniportAdapter* adapter, ULONG plci);
BOOLEAN X25HandleMsg(MiniportAdapter* adapter, PUCHAR buffer, X25Struct* record);

// T.30 fax.
T30Fax* T30GetFromMsgNo(MiniportAdapter* adapter, USHORT controller, USHORT messageNumber);
T30Fax* T30GetFromPLCI(MiniportAdapter* adapter, ULONG plci);
BOOLEAN T30HandleMsg(MiniportAdapter* adapter, PUCHAR buffer, T30Fax* fax);

}  // namespace zelvwan

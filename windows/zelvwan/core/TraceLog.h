#pragma once
// zelvwan's use of the CAPI message trace formatter: the one-line trace,
// the full decode and the data dump of a message, written to the debug log.
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

// The one-line summary at the level (through the debug print, as text).
VOID CapiTraceMsgLine(ULONG level, MiniportAdapter* adapter, WanLink* link, const UCHAR* message, ULONG available,
                      const char* prefix);
// The full decode at level 0x8000, one debug line per decoded line; a
// DATA_B3 message only with LogMask bit 0x4000.
VOID CapiTraceMsg(MiniportAdapter* adapter, WanLink* link, const UCHAR* message, ULONG available, const char* prefix);
// The traces LogMask selects for a message on the router's paths: 0x8000
// full decode, 0x1000 one line, 0x2000 the DATA_B3 data (for the given
// DATA_B3 command) as a hex dump. available counts the message and its data.
VOID TraceRouterMessage(MiniportAdapter* adapter, const UCHAR* message, ULONG available, USHORT dataCommand);

}  // namespace zelvwan

#pragma once
// The small CAPI message builder every message zelvwan makes is built
// with: each operation appends at the message's current length and keeps
// its length word up to date. The message is the CAPI message itself (not
// the kind word in front of it) in one of the driver's own buffers; an
// append that would take the message beyond kBuiltMessageLimit octets
// writes nothing.
#include "platform/ndis/Ndis.h"

namespace zelvwan {

// The message room of a link's send buffer (4,122 octets with the kind word).
inline constexpr ULONG kBuiltMessageLimit = 4118;

VOID CapiPutHeader(PUCHAR message, USHORT applId, UCHAR command, UCHAR subcommand, USHORT messageNumber);
// With the flag: a negative length copies the source's own structure whole
// (its length octet(s) and contents, the 0xFF escape followed); below 255 a
// length octet is written first, from 255 on 0xFF and a u16 length.
// Without the flag the bytes are copied as they are. A null source or
// length 0 copies nothing.
VOID CapiPutStruct(PUCHAR message, const UCHAR* source, LONG length, BOOLEAN withLength);
VOID CapiPutByte(PUCHAR message, UCHAR value);
VOID CapiPutWord(PUCHAR message, USHORT value);
VOID CapiPutDword(PUCHAR message, ULONG value);
// Appends a length octet 0 and returns its position.
ULONG CapiBeginStruct(PUCHAR message);
// Sets the structure's length to the octets behind the position; from 255
// octets on the contents move up by two for the 0xFF escape.
VOID CapiEndStruct(PUCHAR message, ULONG position);
// Walks parameters by the letters B (1 octet), W (2), D (4), H (8) and S (a
// structure, the 0xFF escape followed); the pointer behind them, or null for
// any other letter or when a parameter would pass end.
const UCHAR* CapiSkipParams(const UCHAR* parameter, const char* format, const UCHAR* end);
// Same length and the same contents after the first content octet (the
// first two with skipTwo); a first structure of length 0 equals any second.
BOOLEAN CapiStructEqual(const UCHAR* a, const UCHAR* b, BOOLEAN skipTwo);
// The FCS-16 of RFC 1662, continued from fcs.
USHORT PppFcs16(USHORT fcs, const UCHAR* data, ULONG length);

// The length of a structure at p (its length octet(s) and contents), 0 when
// its length octets do not fit before end.
ULONG CapiStructSize(const UCHAR* p, const UCHAR* end);

}  // namespace zelvwan

#pragma once
// Access control and caller screening: the rules of ZelvAccess.ctl per
// controller, the check of every incoming call the pump is about to
// deliver, and the four configuration commands that replace the rules.
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

// Settings of an entry per driver number.
inline constexpr ULONG kAcNone = 0;
inline constexpr ULONG kAcDeny = 1;
inline constexpr ULONG kAcAllow = 2;
inline constexpr ULONG kAcFieldSize = 21;      // characters of a number or subaddress
inline constexpr ULONG kAcLineChars = 80;      // characters of a line that are read
inline constexpr ULONG kAcEntriesPerPage = 4096 / sizeof(AccessControlEntry);

// NTSTATUS AcLoad(adapter, local controller, info) is declared with the
// miniport's entry points.

// One line of [text, end): STATUS_SUCCESS with the entry and its
// controller (controller 0 for a blank or comment line), STATUS_UNSUCCESSFUL
// for a line that is not valid. *consumed counts the octets up to the next
// line, line end included; the parser never reads at or beyond end.
NTSTATUS AcParseLine(MiniportAdapter* adapter, const char* text, const char* end, AccessControlEntry* entry,
                     USHORT* controller, ULONG* consumed);
// Inserts before the first entry with a longer number (sorted) or at the
// end; an entry beyond the capacity is not taken.
VOID AcInsert(MiniportAdapter* adapter, AccessControlInfo* info, const AccessControlEntry& entry, BOOLEAN sorted);
VOID AcBuildIndex(MiniportAdapter* adapter, AccessControlInfo* info);
VOID AcDump(MiniportAdapter* adapter, AccessControlInfo* info);
// The setting for a CONNECT_IND and the driver it is for: kAcAllow lets the
// call through, anything else rejects it.
ULONG AcCheck(MiniportAdapter* adapter, AccessControlInfo* info, const UCHAR* message, ULONG available,
              USHORT driver);
// Configuration functions 9 to 12; the block has blockLength octets.
NTSTATUS AcConfig(MiniportAdapter* adapter, const UCHAR* block, ULONG blockLength);
// The capacity for a count of entries: the largest count that fits in the
// whole 4,096-octet pages those entries occupy.
USHORT AcCapacityFor(ULONG count);

}  // namespace zelvwan

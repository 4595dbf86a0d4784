#pragma once
// Controller selection table and SPID table: the entries initialisation
// makes from the registry, and the conversions between number texts
// ("digits" or "digits|subaddress") and CAPI number structures.
#include "windows/zelvwan/core/Adapter.h"

namespace zelvwan {

// The CIP mask of every entry made from the registry.
inline constexpr ULONG kRegistryCipMask = 0x80010016;

// 0, or STATUS_INSUFFICIENT_RESOURCES when the table holds 100 entries.
NTSTATUS CstAdd(MiniportAdapter* adapter, USHORT controller, const char* numberText, USHORT driver, ULONG cipMask,
                USHORT port, USHORT maxIncomingLines);
VOID CstDump(MiniportAdapter* adapter);

// Number structure: {length, type1, type2 when nonzero, digits up to the
// separator}; subaddress structure: {length, 0x80, 0x50, digits behind the
// separator}, or length 0. 'p', 'P', 't', 'T' and blanks are dropped; the
// structures are cut to their 32 bytes of room.
VOID NumberToStructs(const MiniportAdapter* adapter, const char* text, UCHAR type1, UCHAR type2, UCHAR number[32],
                     UCHAR subaddress[32]);
// The number's digits (behind one type byte, two with skipPresentation),
// then the separator and the subaddress digits when it has any; cut to
// size, NUL-terminated. The result is the length.
ULONG StructsToText(const MiniportAdapter* adapter, const UCHAR* number, const UCHAR* subaddress,
                    BOOLEAN skipPresentation, char* text, ULONG size);

VOID SpidClear(ControllerConfig* table);
// Splits the number text at the separator and appends {number, its length,
// subaddress, SPID}. STATUS_UNSUCCESSFUL for a SPID already in the table or
// a full table (10 entries). Texts longer than their fields are cut.
NTSTATUS SpidAdd(MiniportAdapter* adapter, ControllerConfig* table, const char* numberText, const char* spid);
VOID SpidDump(MiniportAdapter* adapter, const ControllerConfig* table);

}  // namespace zelvwan

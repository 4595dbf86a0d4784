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
// The entry for an incoming call on the global controller (called number
// {length, type, digits} and subaddress {length, 0x80, 0x50, digits}, either
// may be null), or -1. Nothing matches while ConfigLock is set. Numbers
// match by their last digits: an entry "123" takes calls to 301234123, and
// an entry without digits takes every call of its controller and services.
int CstLookup(MiniportAdapter* adapter, USHORT controller, const UCHAR* number, const UCHAR* subaddress,
              ULONG cipBit);
// Removes every entry of the driver, closing the gaps.
NTSTATUS CstDeleteDriver(MiniportAdapter* adapter, USHORT driver);
// Empties the table.
VOID CstClear(MiniportAdapter* adapter);

// The called (or calling) party number and subaddress of a CONNECT_IND or
// CONNECT_REQ, each a whole structure inside the message's length and the
// available octets, or null.
VOID FindCalledParty(const UCHAR* message, ULONG available, const UCHAR** number, const UCHAR** subaddress);
VOID FindCallingParty(const UCHAR* message, ULONG available, const UCHAR** number, const UCHAR** subaddress);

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
// The SPID id (entry index) for a number structure whose digits follow
// typeBytes type octets, and a subaddress structure (either may be null); 0
// when no entry 1 … count - 1 matches.
USHORT SpidLookup(MiniportAdapter* adapter, const ControllerConfig* table, const UCHAR* number,
                  const UCHAR* subaddress, ULONG typeBytes);

// ---- advice of charge and TAPI structures ----
// The Q.932 facility element with the charging units (ASN.1 BER; the units
// are a standard INTEGER, with a leading 0x00 when their top bit is set);
// its length, or 0 when the buffer is too small.
ULONG BuildAocElement(PUCHAR buffer, ULONG bufferSize, UCHAR operation, ULONG units, UCHAR typeOfCharging);
// Appends a variable part to a TAPI structure {u32 total size, u32 needed
// size, u32 used size, ...}; pair is its {u32 size, u32 offset}.
BOOLEAN TapiAppendVarPart(PUCHAR structure, const void* source, ULONG length, PUCHAR pair, BOOLEAN append);

}  // namespace zelvwan

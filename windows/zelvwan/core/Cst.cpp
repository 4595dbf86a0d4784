/*
 * Keeps two tables for incoming calls: the adapter's CST, which maps called numbers to a driver,
 * and a SPID table for each controller. Configured text is turned into CAPI structures, a length
 * octet followed by type octets and digits, so that numbers from a message can be compared with it
 * directly. Numbers are compared from the last digit backwards, because one side may carry a
 * prefix that the other lacks. Links store the index of their CST entry, so removing or clearing
 * entries has to correct the links too.
 */
#include "windows/zelvwan/core/Cst.h"

#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/core/CapiBuilder.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Link.h"

namespace zelvwan {

namespace {
// Characters left out of number and subaddress alike: "0 30p12" becomes "03012". Anything else,
// such as a hyphen, is kept.
bool Dropped(char c) { return c == 'p' || c == 'P' || c == 't' || c == 'T' || c == ' '; }
}  // namespace

// With types 0x80 and 0, "4711|22" gives the number 05 80 '4' '7' '1' '1' and the subaddress 04 80
// 50 '2' '2'. A type2 of 0 leaves its octet out, which moves the digits forward by one. Both
// arrays hold 32 octets, so digits beyond index 31 are dropped.
VOID NumberToStructs(const MiniportAdapter* adapter, const char* text, UCHAR type1, UCHAR type2, UCHAR number[32],
                     UCHAR subaddress[32]) {
  char separator = adapter ? adapter->SubaddressSeparator : '|';
  ULONG n = 0;
  number[++n] = type1;
  if (type2) number[++n] = type2;
  const char* p = text ? text : "";
  for (; *p && *p != separator; ++p)
    if (!Dropped(*p) && n < 31) number[++n] = static_cast<UCHAR>(*p);
  number[0] = static_cast<UCHAR>(n);
  subaddress[0] = 0;
  // A separator with nothing behind it leaves a subaddress of length 2, which DigitCount treats
  // like a missing one.
  if (*p == separator) {
    ULONG s = 0;
    subaddress[++s] = 0x80;
    subaddress[++s] = 0x50;
    for (++p; *p; ++p)
      if (!Dropped(*p) && s < 31) subaddress[++s] = static_cast<UCHAR>(*p);
    subaddress[0] = static_cast<UCHAR>(s);
  }
}

ULONG StructsToText(const MiniportAdapter* adapter, const UCHAR* number, const UCHAR* subaddress,
                    BOOLEAN skipPresentation, char* text, ULONG size) {
  if (!text || !size) return 0;
  ULONG n = 0;
  auto put = [&](UCHAR c) {
    if (n + 1 < size) text[n++] = static_cast<char>(c);
  };
  // The number of type octets in front of the digits. It has to fit how the number was built: CST
  // entries have one, so CstDump passes FALSE; a number with a presentation octet has two.
  ULONG skip = skipPresentation ? 2 : 1;
  if (number)
    for (ULONG i = 1 + skip; i <= number[0] && i < 32; ++i) put(number[i]);
  // Two octets are the type alone, so such a subaddress adds no separator. The result is cut to
  // size - 1 characters, and the returned length leaves out the NUL.
  if (subaddress && subaddress[0] > 2) {
    put(static_cast<UCHAR>(adapter ? adapter->SubaddressSeparator : '|'));
    for (ULONG i = 3; i <= subaddress[0] && i < 32; ++i) put(subaddress[i]);
  }
  text[n] = 0;
  return n;
}

NTSTATUS CstAdd(MiniportAdapter* adapter, USHORT controller, const char* numberText, USHORT driver, ULONG cipMask,
                USHORT port, USHORT maxIncomingLines) {
  DebugPrint(DBG_INFO, adapter, nullptr,
             "Adding MSN %s (ApplID: %d  CapiContr: %d  CIPMask=$%08X  MaxIncomingLines=%d) to CST", numberText,
             driver, controller, cipMask, maxIncomingLines);
  if (adapter->CstCount >= kCstEntries) return STATUS_INSUFFICIENT_RESOURCES;
  CstEntry& e = adapter->CST[adapter->CstCount];
  // The second type is 0, so the digits start at Number[2], where CstLookup expects them.
  NumberToStructs(adapter, numberText, 0x80, 0, e.Number, e.Subaddress);
  e.Controller = controller;
  e.Driver = driver;
  e.CipMask = cipMask;
  e.Port = port;
  e.MaxIncomingLines = maxIncomingLines;
  ++adapter->CstCount;
  return STATUS_SUCCESS;
}

VOID CstDump(MiniportAdapter* adapter) {
  for (USHORT i = 0; i < adapter->CstCount; ++i) {
    const CstEntry& e = adapter->CST[i];
    // Large enough for the longest entry: 30 digits, a separator and 29 subaddress digits make 60
    // characters. In the log line, "CapiContr" is the entry's Controller and "Controller" its
    // Port.
    char text[80];
    StructsToText(adapter, e.Number, e.Subaddress, FALSE, text, sizeof text);
    DebugPrint(DBG_INFO, adapter, nullptr,
               "CST #%d  ApplID=%d  CapiContr=%d  CIPMask=$%08X  Controller=%d  LineCount=%d  MSN=>%s<", i, e.Driver,
               e.Controller, e.CipMask, e.Port, e.MaxIncomingLines, text);
  }
}

VOID SpidClear(ControllerConfig* table) {
  NdisZeroMemory(table->Spid, sizeof table->Spid);
  table->SpidCount = 0;
}

NTSTATUS SpidAdd(MiniportAdapter* adapter, ControllerConfig* table, const char* numberText, const char* spid) {
  const char* text = numberText ? numberText : "";
  spid = spid ? spid : "";
  // The SPID is the key; the same directory number may appear again under another one. A null SPID
  // counts as an empty text, so a second empty one is a duplicate.
  for (USHORT i = 0; i < table->SpidCount; ++i) {
    if (StrNCmp(table->Spid[i].Spid, spid, sizeof table->Spid[i].Spid) == 0) {
      DebugPrint(DBG_ERROR, adapter, nullptr, "duplicate SPID %s", spid);
      return STATUS_UNSUCCESSFUL;
    }
  }
  if (table->SpidCount >= kSpidEntries) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "SPID table full, SPID %s not added", spid);
    return STATUS_UNSUCCESSFUL;
  }
  SpidEntry& e = table->Spid[table->SpidCount];
  char separator = adapter ? adapter->SubaddressSeparator : '|';
  const char* bar = StrChr(text, separator);
  std::size_t numberLength = bar ? static_cast<std::size_t>(bar - text) : std::char_traits<char>::length(text);
  // "5551|2" is stored as number "5551" with length 4 and subaddress "2". A longer number is cut
  // at its end to fit the field, and the stored length is that of the cut text.
  std::size_t keep = numberLength < sizeof e.DirectoryNumber - 1 ? numberLength : sizeof e.DirectoryNumber - 1;
  StrNCpy(e.DirectoryNumber, text, keep);
  e.DirectoryNumberLength = static_cast<USHORT>(keep);
  StrNCpy(e.Subaddress, bar ? bar + 1 : "", sizeof e.Subaddress - 1);
  StrNCpy(e.Spid, spid, sizeof e.Spid - 1);
  ++table->SpidCount;
  return STATUS_SUCCESS;
}

VOID SpidDump(MiniportAdapter* adapter, const ControllerConfig* table) {
  for (USHORT i = 0; i < table->SpidCount; ++i)
    DebugPrint(DBG_INFO, adapter, nullptr, "#%d: SPID:%s DN:%s Sub:%s", i, table->Spid[i].Spid,
               table->Spid[i].DirectoryNumber, table->Spid[i].Subaddress);
}

}  // namespace zelvwan

namespace zelvwan {

namespace {

// Digits of a structure behind its type octets (0 for none or null).
ULONG DigitCount(const UCHAR* s, ULONG typeBytes) { return s && s[0] > typeBytes ? s[0] - typeBytes : 0; }

// Unlike numbers, subaddresses have to agree in full length. The type octets are not compared, and
// a null, an empty one and one with type octets alone all count as having no digits.
bool SameSubaddress(const UCHAR* a, const UCHAR* b) {
  ULONG na = DigitCount(a, 2), nb = DigitCount(b, 2);
  if (na == 0 && nb == 0) return true;
  if (na != nb) return false;
  for (ULONG i = 0; i < na; ++i)
    if (a[3 + i] != b[3 + i]) return false;
  return true;
}

// Compares digits from the last one backwards until either runs out.
bool TailsMatch(const UCHAR* a, ULONG na, const UCHAR* b, ULONG nb) {
  // "4711" matches "0304711" after four comparisons. A side without digits matches anything, so a
  // CST entry without a number accepts every called number.
  while (na && nb)
    if (a[--na] != b[--nb]) return false;
  return true;
}

// The links keep the index of the entry that routed their call; entries
// that move keep them right.
void FixLinksAfterRemoval(MiniportAdapter* adapter, USHORT removed) {
  // Has to run once for every single removal, with the index the entry had. After removing 2, a
  // link at 2 has no entry any more, one at 3 moves to 2 and one at 1 stays.
  if (!adapter->LinkTable) return;
  for (ULONG l = 0; l < adapter->WanEndPoints; ++l) {
    USHORT& e = adapter->LinkTable[l].RoutingEntry;
    // The mark for no entry is larger than any index; without this test it would be counted down
    // to 0xFFFE and look like an entry.
    if (e == 0xFFFF) continue;
    if (e == removed)
      e = 0xFFFF;
    else if (e > removed)
      --e;
  }
}

void FindParty(const UCHAR* message, ULONG available, int skipStructs, const UCHAR** number,
               const UCHAR** subaddress) {
  *number = *subaddress = nullptr;
  // The smaller of the length in the message and the octets at hand sets the end, so a wrong
  // length cannot lead past the buffer.
  ULONG length = message && available >= 2 ? capi::GetU16(message) : 0;
  if (length > available) length = available;
  if (length <= capi::kHeaderSize) return;
  const UCHAR* end = message + length;
  // Controller or PLCI, CIP value, called number, calling number, called
  // subaddress, calling subaddress.
  const UCHAR* p = CapiSkipParams(message + capi::kHeaderSize, "DW", end);
  const UCHAR* structs[4] = {};
  for (int i = 0; i < 4 && p; ++i) {
    // A missing, escaped or cut-off structure ends the walk, and those from there on stay null.
    // The results point into the message and hold no longer than it does.
    ULONG size = CapiStructSize(p, end);
    if (!size || p[0] == capi::kStructEscape || static_cast<ULONG>(end - p) < size) break;
    structs[i] = p;
    p += size;
  }
  *number = structs[skipStructs];
  *subaddress = structs[2 + skipStructs];
}

}  // namespace

int CstLookup(MiniportAdapter* adapter, USHORT controller, const UCHAR* number, const UCHAR* subaddress,
              ULONG cipBit) {
  // -1 means no entry. It is also the answer during a configuration pass, when the table may be
  // incomplete.
  if (adapter->CstCount == 0 || adapter->ConfigLock) return -1;
  ULONG digits = DigitCount(number, 1);
  // A call without called number and subaddress cannot be told apart by digits, so the first entry
  // for its controller and service gets it.
  if (digits == 0 && DigitCount(subaddress, 2) == 0) {
    for (USHORT i = 0; i < adapter->CstCount; ++i)
      if (adapter->CST[i].Controller == controller && (adapter->CST[i].CipMask & cipBit)) return i;
    return -1;
  }
  // From the newest entry back, so a later one wins: with "4711" added first and "11" second, a
  // call to 4711 goes to "11".
  for (int i = adapter->CstCount - 1; i >= 0; --i) {
    const CstEntry& e = adapter->CST[i];
    if (e.Controller != controller) continue;
    DebugPrint(DBG_INFO, adapter, nullptr, "Comparing CIPMask $%08X with CST Mask $%08X", cipBit, e.CipMask);
    if (!(e.CipMask & cipBit)) continue;
    if (!SameSubaddress(subaddress, e.Subaddress)) continue;
    // Without digits the matching subaddress alone decides. The 2 passes over the length and the
    // single type octet on both sides.
    if (digits && !TailsMatch(number + 2, digits, e.Number + 2, DigitCount(e.Number, 1))) continue;
    return i;
  }
  return -1;
}

NTSTATUS CstDeleteDriver(MiniportAdapter* adapter, USHORT driver) {
  USHORT i = 0;
  while (i < adapter->CstCount) {
    if (adapter->CST[i].Driver != driver) {
      ++i;
      continue;
    }
    DebugPrint(DBG_INFO, adapter, nullptr, "Deleting Entry %d of %d from CST", i, adapter->CstCount);
    // i stays where it is after a removal, because the next entry has moved into its place. For
    // drivers 1, 2, 2, deleting 2 removes index 1 twice, and the links are corrected after each
    // step.
    for (USHORT k = i; k + 1 < adapter->CstCount; ++k) adapter->CST[k] = adapter->CST[k + 1];
    --adapter->CstCount;
    FixLinksAfterRemoval(adapter, i);
  }
  return STATUS_SUCCESS;
}

VOID CstClear(MiniportAdapter* adapter) {
  // The entries themselves stay in memory behind the count. The links must lose their indexes,
  // which would otherwise point at whatever is added next.
  adapter->CstCount = 0;
  if (!adapter->LinkTable) return;
  for (ULONG l = 0; l < adapter->WanEndPoints; ++l) adapter->LinkTable[l].RoutingEntry = 0xFFFF;
}

VOID FindCalledParty(const UCHAR* message, ULONG available, const UCHAR** number, const UCHAR** subaddress) {
  FindParty(message, available, 0, number, subaddress);
}

VOID FindCallingParty(const UCHAR* message, ULONG available, const UCHAR** number, const UCHAR** subaddress) {
  FindParty(message, available, 1, number, subaddress);
}

// Returns the index of the matching entry. Entry 0 is not compared, and 0 is the answer when
// nothing matches or the number has no digits. typeBytes says how many octets stand before the
// digits.
USHORT SpidLookup(MiniportAdapter*, const ControllerConfig* table, const UCHAR* number, const UCHAR* subaddress,
                  ULONG typeBytes) {
  ULONG subDigits = DigitCount(subaddress, 2);
  ULONG digits = DigitCount(number, typeBytes);
  if (digits == 0) return 0;
  const UCHAR* numberDigits = number + 1 + typeBytes;
  for (USHORT i = 1; i < table->SpidCount && i < kSpidEntries; ++i) {
    const SpidEntry& e = table->Spid[i];
    // A call without a subaddress ignores the entry's. Otherwise the entry has to begin with the
    // call's digits: "123" fits a call with "12", but not the other way round.
    if (subDigits) {
      bool same = true;
      for (ULONG k = 0; k < subDigits && same; ++k)
        same = k < sizeof e.Subaddress - 1 && static_cast<UCHAR>(e.Subaddress[k]) == subaddress[3 + k];
      if (!same) continue;
    }
    ULONG dn = e.DirectoryNumberLength < sizeof e.DirectoryNumber ? e.DirectoryNumberLength : sizeof e.DirectoryNumber - 1;
    // The shorter number sets how many digits are compared, from the end: for "5551" and a call to
    // "2125551", k = 1 compares index 3 with index 6. An entry without a number therefore fits any
    // call.
    ULONG n = dn < digits ? dn : digits;
    bool same = true;
    for (ULONG k = 1; k <= n && same; ++k)
      same = static_cast<UCHAR>(e.DirectoryNumber[dn - k]) == numberDigits[digits - k];
    if (same) return i;
  }
  return 0;
}

}  // namespace zelvwan

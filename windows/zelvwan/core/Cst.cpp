#include "windows/zelvwan/core/Cst.h"

#include "windows/zelvwan/core/Debug.h"

namespace zelvwan {

namespace {
bool Dropped(char c) { return c == 'p' || c == 'P' || c == 't' || c == 'T' || c == ' '; }
}  // namespace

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
  ULONG skip = skipPresentation ? 2 : 1;
  if (number)
    for (ULONG i = 1 + skip; i <= number[0] && i < 32; ++i) put(number[i]);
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

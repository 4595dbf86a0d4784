/*
 * Looks up which setting a CAPI driver has for the number of a caller. Text lines, from the file
 * in AcLoad or from configuration blocks in AcConfig, go through AcParseLine into a table sorted
 * by number length, and lines without a number change the defaults. AcBuildIndex then notes where
 * each length begins, and AcCheck starts its search there, so the index has to be rebuilt after
 * the table changes. While LockCount is not zero, or when no entry matches, AcCheck answers from
 * the defaults.
 */
#include "windows/zelvwan/core/AccessControl.h"

#include "windows/capitrace/CapiMessage.h"
#include "windows/include/DriverConfig.h"
#include "windows/zelvwan/core/Cst.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Miniport.h"

namespace zelvwan {

namespace {

inline constexpr ULONG kEventAcFileMissing = 0xC007001E;
inline constexpr ULONG kEventAcFileInvalid = 0xC007001F;
inline constexpr ULONG kEventAcInitError = 0xC0070020;
// Marks a length without entries. It cannot collide with an index: the capacity is at most 0xFFFF,
// so the highest index is 0xFFFE.
inline constexpr ULONG kIndexNone = 0xFFFF;

void SettingsText(const ULONG settings[kMaxDrivers], char text[kMaxDrivers + 1]) {
  // One letter per driver, starting with driver 0. A line that allows drivers 1 and 3 shows as
  // -A-A and then dashes.
  for (int d = 0; d < kMaxDrivers; ++d) text[d] = settings[d] == kAcDeny ? 'D' : settings[d] == kAcAllow ? 'A' : '-';
  text[kMaxDrivers] = 0;
}

void DumpDefaults(MiniportAdapter* adapter, AccessControlInfo* info, USHORT global) {
  char text[kMaxDrivers + 1];
  SettingsText(info->DefaultSettings, text);
  DebugPrint(DBG_INFO, adapter, nullptr, "ACL for CapiController %d:", global);
  DebugPrint(DBG_INFO, adapter, nullptr, "     Default settings  --> %s", text);
}

// The default line's nonzero settings replace the controller's defaults.
void TakeDefaults(AccessControlInfo* info, const AccessControlEntry& e) {
  // A zero setting means that the line does not name the driver, so several default lines add up
  // and the later one wins for a driver named twice.
  for (int d = 0; d < kMaxDrivers; ++d)
    if (e.Setting[d]) info->DefaultSettings[d] = e.Setting[d];
}

// Each '?' in the pattern stands for exactly one digit. Both sides must have n characters, which
// the callers ensure by comparing lengths first.
bool DigitsMatch(const CHAR* pattern, const UCHAR* digits, ULONG n) {
  for (ULONG i = n; i-- > 0;)
    if (pattern[i] != '?' && static_cast<UCHAR>(pattern[i]) != digits[i]) return false;
  return true;
}

// Replaces the table with an empty, zeroed one and does not copy old entries. The index is left as
// it was, which does no harm while EntryCount is 0, but it must be rebuilt once entries are in.
NTSTATUS AllocateEntries(AccessControlInfo* info, USHORT capacity) {
  PVOID memory = nullptr;
  if (NdisAllocateMemory(&memory, capacity * static_cast<UINT>(sizeof(AccessControlEntry)), 0, HighestAcceptableMax) !=
      NDIS_STATUS_SUCCESS)
    return STATUS_INSUFFICIENT_RESOURCES;
  NdisZeroMemory(memory, capacity * static_cast<ULONG>(sizeof(AccessControlEntry)));
  // The old table is freed only once the new memory is there, so a failed allocation leaves it in
  // place.
  AcFree(info);
  info->Entries = static_cast<AccessControlEntry*>(memory);
  info->Capacity = capacity;
  info->EntryCount = 0;
  return STATUS_SUCCESS;
}

}  // namespace

// Rounds the request up to whole 4096-byte pages and returns how many entries fit into them. If an
// entry took 80 bytes, 60 entries would need 4800 bytes, hence two pages, and 8192 / 80 gives 102.
USHORT AcCapacityFor(ULONG count) {
  if (count == 0) return 0;
  ULONG bytes = count * static_cast<ULONG>(sizeof(AccessControlEntry));
  ULONG pages = (bytes + 4095) / 4096;
  ULONG capacity = pages * 4096 / static_cast<ULONG>(sizeof(AccessControlEntry));
  return static_cast<USHORT>(capacity > 0xFFFF ? 0xFFFF : capacity);
}

// A line reads action;controller;number;drivers. "A;1;555;13" allows drivers 1 and 3 for caller
// 555 on controller 1. Blank and comment lines succeed with controller 0 and an empty entry, so
// callers must compare the controller before they use the result. consumed is set ahead of every
// return, which lets a caller step over a bad line.
NTSTATUS AcParseLine(MiniportAdapter* adapter, const char* text, const char* end, AccessControlEntry* entry,
                     USHORT* controller, ULONG* consumed) {
  *entry = AccessControlEntry{};
  *controller = 0;
  const char* p = text;
  char line[kAcLineChars + 1];
  ULONG n = 0;
  // The text need not end in a zero, so each step is also checked against end.
  while (p < end && *p && *p != '\r' && *p != '\n' && *p != '#') {
    if (n < kAcLineChars) line[n++] = *p;
    ++p;
  }
  // A comment or the part beyond 80 characters runs to the line end.
  while (p < end && *p && *p != '\r' && *p != '\n') ++p;
  while (p < end && (*p == '\r' || *p == '\n')) ++p;
  *consumed = static_cast<ULONG>(p - text);
  while (n > 0 && (line[n - 1] == ' ' || line[n - 1] == '\t')) --n;
  line[n] = 0;
  if (n == 0) return STATUS_SUCCESS;
  const char* semicolon[3];
  int count = 0;
  for (ULONG i = 0; i < n; ++i)
    if (line[i] == ';') {
      // Only three positions are kept, but counting goes on, so that a line with four semicolons
      // is rejected as well.
      if (count < 3) semicolon[count] = line + i;
      ++count;
    }
  if (count != 3) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "invalid AC Line >%s<", line);
    return STATUS_UNSUCCESSFUL;
  }
  DebugPrint(DBG_INFO, adapter, nullptr, "parsing AC Line >%s<", line);
  ULONG setting;
  switch (line[0]) {
    case 'A': case 'a': setting = kAcAllow; break;
    case 'D': case 'd': setting = kAcDeny; break;
    default:
      DebugPrint(DBG_WARNING, adapter, nullptr, "unknown AC Command '%c' found!", line[0]);
      return STATUS_UNSUCCESSFUL;
  }
  char field[kAcLineChars + 1];
  // field is as large as line, and each piece copied is a part of line, so it fits.
  auto copy = [&](const char* from, const char* to) {
    ULONG k = 0;
    while (from < to) field[k++] = *from++;
    field[k] = 0;
    return k;
  };
  copy(semicolon[0] + 1, semicolon[1]);
  // A number above 0xFFFF is turned into 0 instead of being cut. Otherwise 65537 would become
  // controller 1.
  ULONG number = AsciiToInt(field);
  *controller = static_cast<USHORT>(number > 0xFFFF ? 0 : number);
  const char* bar = semicolon[1] + 1;
  while (bar < semicolon[2] && *bar != adapter->SubaddressSeparator) ++bar;
  // Without a separator bar stops at the third semicolon, and the whole field is the number. If
  // the separator is '|', "555|12" gives the lengths 3 and 2.
  ULONG numberLength = static_cast<ULONG>(bar - (semicolon[1] + 1));
  ULONG subLength = bar < semicolon[2] ? static_cast<ULONG>(semicolon[2] - bar - 1) : 0;
  // Both lengths are checked before the copies below, which write into fields of fixed size.
  if (numberLength > kAcFieldSize || subLength > kAcFieldSize) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "AC Line with too long number >%s<", line);
    return STATUS_UNSUCCESSFUL;
  }
  entry->NumberLength = static_cast<UCHAR>(numberLength);
  NdisMoveMemory(entry->Number, semicolon[1] + 1, numberLength);
  entry->SubaddressLength = static_cast<UCHAR>(subLength);
  if (subLength) NdisMoveMemory(entry->Subaddress, bar + 1, subLength);
  // Each character is one driver, so 13 means drivers 1 and 3 and not thirteen. Other characters
  // are logged and skipped, and the line still counts.
  for (const char* d = semicolon[2] + 1; *d; ++d) {
    if (*d >= '1' && *d <= '7')
      entry->Setting[*d - '0'] = setting;
    else
      DebugPrint(DBG_WARNING, adapter, nullptr, "unknown ApplID %d in AC Line", *d - 48);
  }
  return STATUS_SUCCESS;
}

// Without a table, or with a full one, the entry is dropped silently. AcBuildIndex relies on
// sorted insertion, because a length must form one unbroken run.
VOID AcInsert(MiniportAdapter*, AccessControlInfo* info, const AccessControlEntry& entry, BOOLEAN sorted) {
  if (!info->Entries || info->EntryCount >= info->Capacity) return;
  USHORT at = info->EntryCount;
  if (sorted)
    for (USHORT i = 0; i < info->EntryCount; ++i)
      if (info->Entries[i].NumberLength > entry.NumberLength) {
        at = i;
        break;
      }
  // Moves from the end downwards, so that no entry is overwritten before it was copied.
  for (USHORT i = info->EntryCount; i > at; --i) info->Entries[i] = info->Entries[i - 1];
  info->Entries[at] = entry;
  ++info->EntryCount;
}

VOID AcBuildIndex(MiniportAdapter* adapter, AccessControlInfo* info) {
  for (USHORT& i : info->LengthIndex) i = kIndexNone;
  // Runs backwards, so the last value written for a length is its lowest index. The lengths 3, 3,
  // 5 give index 0 for 3 and index 2 for 5.
  for (USHORT i = info->EntryCount; i-- > 0;) {
    UCHAR n = info->Entries[i].NumberLength;
    if (n < 23) info->LengthIndex[n] = i;
  }
  DebugPrint(DBG_INFO, adapter, nullptr, "ACL HashTable:");
  for (int n = 0; n < 23; ++n) DebugPrint(DBG_INFO, adapter, nullptr, " len %2d --> %2d", n, info->LengthIndex[n]);
}

VOID AcDump(MiniportAdapter* adapter, AccessControlInfo* info) {
  for (USHORT i = 0; i < info->EntryCount; ++i) {
    const AccessControlEntry& e = info->Entries[i];
    // Room for a full number, the separator, a full subaddress and the closing zero.
    char number[2 * kAcFieldSize + 2];
    ULONG k = 0;
    for (ULONG j = 0; j < e.NumberLength && j < kAcFieldSize; ++j) number[k++] = e.Number[j];
    if (e.SubaddressLength) {
      number[k++] = adapter->SubaddressSeparator;
      for (ULONG j = 0; j < e.SubaddressLength && j < kAcFieldSize; ++j) number[k++] = e.Subaddress[j];
    }
    number[k] = 0;
    char settings[kMaxDrivers + 1];
    SettingsText(e.Setting, settings);
    DebugPrint(DBG_INFO, adapter, nullptr, " #%d  MSN >%-22s<  --> %s", i, number, settings);
  }
}

ULONG AcCheck(MiniportAdapter* adapter, AccessControlInfo* info, const UCHAR* message, ULONG available,
              USHORT driver) {
  if (driver >= kMaxDrivers) return kAcNone;
  // During a configuration pass the table may be half filled, so it is skipped and the defaults
  // decide.
  if (info->EntryCount && !info->LockCount && info->Entries) {
    const UCHAR* number;
    const UCHAR* subaddress;
    FindCallingParty(message, available, &number, &subaddress);
    // A caller without digits is looked up as the two characters <>, so a line with that text as
    // its number covers withheld numbers.
    static const UCHAR kNoNumber[] = {'<', '>'};
    const UCHAR* digits = kNoNumber;
    ULONG n = 2;
    // The struct length counts two octets before the digits. A length of 5 means 3 digits,
    // starting at byte 3.
    if (number && number[0] > 2) {
      digits = number + 3;
      n = number[0] - 2u;
    }
    // Whether the network screened the number: the presentation octet's
    // screening indicator (0 user-provided not screened, 1 verified and
    // passed, 2 verified and failed, 3 network-provided).
    int screening = number && number[0] >= 2 ? number[2] & 3 : -1;
    // The indicator is only logged and has no influence on the result.
    DebugPrint(DBG_INFO, adapter, nullptr, "AcCheck: %d digits, screening indicator %d", n, screening);
    const UCHAR* subDigits = subaddress && subaddress[0] > 2 ? subaddress + 3 : nullptr;
    ULONG subCount = subDigits ? subaddress[0] - 2u : 0;
    if (n < 23 && info->LengthIndex[n] != kIndexNone) {
      // The run of one length ends at the first entry with another, so longer and shorter numbers
      // are never compared.
      for (USHORT i = info->LengthIndex[n]; i < info->EntryCount && info->Entries[i].NumberLength == n; ++i) {
        const AccessControlEntry& e = info->Entries[i];
        if (!DigitsMatch(e.Number, digits, n)) continue;
        // The subaddress counts only when the caller sent one of the entry's length.
        if (e.SubaddressLength && subCount == e.SubaddressLength && !DigitsMatch(e.Subaddress, subDigits, subCount))
          continue;
        // The first match decides, even if its line does not name this driver. The defaults are
        // not asked in that case.
        return e.Setting[driver];
      }
    }
  }
  return info->DefaultSettings[driver];
}

NTSTATUS AcLoad(MiniportAdapter* adapter, USHORT localController, AccessControlInfo* info) {
  NDIS_STRING name = NDIS_STRING_CONST("ZelvAccess.ctl");
  NDIS_STATUS status;
  NDIS_HANDLE file;
  UINT length;
  NdisOpenFile(&status, &file, &length, &name, HighestAcceptableMax);
  if (status != NDIS_STATUS_SUCCESS) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "Cannot open AccessControl file. Status=$%x", status);
    ULONG dump = static_cast<ULONG>(status);
    WriteEvtLogEntry(kEventAcFileMissing, 0, nullptr, &dump, sizeof dump);
    return status;
  }
  PVOID mapped = nullptr;
  NdisMapFile(&status, &mapped, file);
  if (status != NDIS_STATUS_SUCCESS) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "VinZAI: Cannot map AccessControl file!  Status=$%x", status);
    WriteEvtLogEntry(kEventAcInitError, 0, nullptr, nullptr, 0);
    NdisCloseFile(file);
    return status;
  }
  DebugPrint(DBG_INFO, adapter, nullptr, "ACLFileBuf $%08X",
             static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(mapped)));
  const char* text = static_cast<const char*>(mapped);
  const char* end = text + length;
  // Every exit after the mapping goes through here, so the view is released before the file is
  // closed.
  auto finish = [&](NTSTATUS result) {
    NdisUnmapFile(file);
    NdisCloseFile(file);
    return result;
  };
  // The mark starts with '#', so the parser later treats this first line as a comment.
  if (length < 4 || !NdisEqualMemory(text, "#VAC", 4)) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "File is no AccessControl File!");
    WriteEvtLogEntry(kEventAcFileInvalid, 0, nullptr, text, length < 4 ? length : 4);
    return finish(STATUS_UNSUCCESSFUL);
  }
  USHORT global = static_cast<USHORT>(adapter->CapiControllerBase + localController);
  ULONG count = 0;
  AccessControlEntry entry;
  USHORT controller;
  ULONG consumed;
  // The first of two passes over the text. It only counts the lines for this controller, default
  // lines included, so that the table can be allocated once and is large enough for the second
  // pass.
  for (const char* p = text; p < end && *p; p += consumed) {
    if (AcParseLine(adapter, p, end, &entry, &controller, &consumed) == STATUS_SUCCESS && controller == global) ++count;
    // Stops when nothing was consumed, since p would otherwise stay where it is for ever.
    if (!consumed) break;
  }
  DebugPrint(DBG_INFO, adapter, nullptr, "Found %d AC Entries for CapiController %d", count, global);
  info->EntryCount = 0;
  if (count) {
    USHORT capacity = AcCapacityFor(count);
    DebugPrint(DBG_INFO, adapter, nullptr, "Allocating Memory for %d Entries", capacity);
    if (AllocateEntries(info, capacity) != STATUS_SUCCESS) return finish(STATUS_INSUFFICIENT_RESOURCES);
  }
  for (const char* p = text; p < end && *p; p += consumed) {
    NTSTATUS s = AcParseLine(adapter, p, end, &entry, &controller, &consumed);
    if (s == STATUS_SUCCESS && controller == global) {
      if (entry.NumberLength) {
        if (info->EntryCount >= info->Capacity) break;
        AcInsert(adapter, info, entry, TRUE);
      } else {
        TakeDefaults(info, entry);
      }
    }
    if (!consumed) break;
  }
  DumpDefaults(adapter, info, global);
  AcDump(adapter, info);
  // Also needed without entries, to clear the positions of an earlier table.
  AcBuildIndex(adapter, info);
  return finish(STATUS_SUCCESS);
}

NTSTATUS AcConfig(MiniportAdapter* adapter, const UCHAR* block, ULONG blockLength) {
  zelv::DriverConfigHeader h;
  if (!h.Decode({block, blockLength})) return STATUS_UNSUCCESSFUL;
  // The block carries the system-wide controller number. With a base of 2, controller 3 is local
  // controller 1 and uses AccessControl[0].
  int local = static_cast<int>(h.contr) - adapter->CapiControllerBase;
  if (local < 1 || local > adapter->CapiControllerCount) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "invalid Capi Controller %d", h.contr);
    return STATUS_UNSUCCESSFUL;
  }
  AccessControlInfo* info = &adapter->AccessControl[local - 1];
  switch (h.fctn) {
    case zelv::CFG_FCTN_AC_START: {
      if (!info->AccessControl) return STATUS_UNSUCCESSFUL;
      USHORT announced = capi::GetU16(block + zelv::kCfgValue);
      DebugPrint(DBG_INFO, adapter, nullptr, "ConfigStart ACLEntries=%d CurMax=%d", announced, info->Capacity);
      // The lock is taken before the table is touched, so that AcCheck stays away while memory is
      // exchanged and entries are emptied. The failure path takes it back.
      ++info->LockCount;
      DebugPrint(DBG_INFO, adapter, nullptr, "ACLLocked=%d", info->LockCount);
      if (info->Capacity < announced) {
        USHORT capacity = AcCapacityFor(announced);
        DebugPrint(DBG_INFO, adapter, nullptr, "ReAllocating Memory for %d ACL entries", capacity);
        if (AllocateEntries(info, capacity) != STATUS_SUCCESS) {
          DebugPrint(DBG_ERROR, adapter, nullptr, "Not enough memory!");
          --info->LockCount;
          return STATUS_INSUFFICIENT_RESOURCES;
        }
      }
      info->EntryCount = 0;
      // Until a default line says otherwise, every driver is denied. As the lock sends AcCheck to
      // the defaults, this also holds for calls during the pass.
      for (ULONG& d : info->DefaultSettings) d = kAcDeny;
      return STATUS_SUCCESS;
    }
    case zelv::CFG_FCTN_AC_STOP:
      // The lock always ends here, so that a pass cut short by AC_MODE 0
      // cannot leave the check on the defaults for ever.
      if (!info->AccessControl) {
        info->LockCount = 0;
        return STATUS_UNSUCCESSFUL;
      }
      DumpDefaults(adapter, info, h.contr);
      AcDump(adapter, info);
      // The index must match the new table before the lock is lifted in the next step.
      AcBuildIndex(adapter, info);
      info->LockCount = 0;
      DebugPrint(DBG_INFO, adapter, nullptr, "ACLLocked=%d", info->LockCount);
      return STATUS_SUCCESS;
    case zelv::CFG_FCTN_AC_ENTRY: {
      if (blockLength <= zelv::kCfgAcLine) return STATUS_UNSUCCESSFUL;
      AccessControlEntry entry;
      USHORT controller;
      ULONG consumed;
      const char* text = reinterpret_cast<const char*>(block + zelv::kCfgAcLine);
      if (AcParseLine(adapter, text, reinterpret_cast<const char*>(block + blockLength), &entry, &controller,
                      &consumed) != STATUS_SUCCESS)
        return STATUS_UNSUCCESSFUL;
      // A line for another controller is no error. It is ignored, and so is a blank one, whose
      // controller is 0.
      if (controller != h.contr) return STATUS_SUCCESS;
      if (entry.NumberLength) {
        AcInsert(adapter, info, entry, TRUE);
        // Outside a pass the entry takes effect at once and needs a new index, because insertion
        // shifts the positions. Within a pass AC_STOP builds it once for all lines.
        if (!info->LockCount) AcBuildIndex(adapter, info);
      } else {
        TakeDefaults(info, entry);
      }
      return STATUS_SUCCESS;
    }
    case zelv::CFG_FCTN_AC_MODE:
      info->AccessControl = capi::GetU32(block + zelv::kCfgValue);
      info->AccessControlLog = capi::GetU32(block + zelv::kCfgValue2);
      DebugPrint(DBG_INFO, adapter, nullptr, "AC_MODE: Flags:$%08X  LogFlags=$%08X", info->AccessControl,
                 info->AccessControlLog);
      // Mode 0 switches the check off and gives up the table. A later AC_START needs a nonzero
      // mode first.
      if (!info->AccessControl) {
        AcFree(info);
        info->LockCount = 0;
      }
      return STATUS_SUCCESS;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

}  // namespace zelvwan

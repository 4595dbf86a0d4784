// Driver entry, adapter initialisation from the registry, and halt.
#include "windows/zelvwan/core/Miniport.h"

#include <cstring>

#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/Cst.h"
#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/core/PppFraming.h"
#include "windows/zelvwan/core/SoftB3.h"
#include "windows/zelvwan/core/Wan.h"

namespace zelvwan {

namespace {

std::uint32_t Low32(const void* p) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p)); }

// A registry value name in both forms: UTF-16 for NDIS, 8-bit for the logs.
struct ValueName {
  PCWSTR wide;
  const char* text;
};
// The argument has to be a string literal, since the UTF-16 form relies on the compiler merging
// neighbouring literals; both forms then come from one spelling.
#define VALUE_NAME(x) \
  ValueName { u"" x, x }

// Writes value only when the read succeeds, so a caller can preload its default. A null key counts
// as a missing value. The hex flag only chooses the type asked for, as ReadRegistryValue accepts
// either integer kind.
bool ReadInt(NDIS_HANDLE h, ValueName name, ULONG& value, bool hex = false) {
  if (!h) return false;
  ULONG length = 4;
  ULONG v = 0;
  if (ReadRegistryValue(h, name.wide, hex ? NdisParameterHexInteger : NdisParameterInteger, &v, &length) !=
      NDIS_STATUS_SUCCESS)
    return false;
  value = v;
  return true;
}

// On any failure, a null key included, the buffer holds an empty text, or an empty list for a
// multi-string, so callers may use it without testing the result. size counts the terminator and
// has to be at least 1.
bool ReadText(NDIS_HANDLE h, ValueName name, char* buffer, ULONG size, bool multi = false) {
  buffer[0] = 0;
  if (multi && size > 1) buffer[1] = 0;
  if (!h) return false;
  ULONG length = size;
  if (ReadRegistryValue(h, name.wide, multi ? NdisParameterMultiString : NdisParameterString, buffer, &length) !=
      NDIS_STATUS_SUCCESS) {
    buffer[0] = 0;
    if (multi && size > 1) buffer[1] = 0;
    return false;
  }
  return true;
}

// Whether the text is one of the texts of a multi-string of `size` bytes.
bool InMultiString(const char* list, ULONG size, const char* text) {
  // Texts are compared whole, so 111 does not match an entry 1112. The walk ends at the empty
  // text, or without a match at an entry that runs to the end of the buffer with no terminator.
  ULONG i = 0;
  while (i < size && list[i]) {
    const char* item = list + i;
    ULONG n = 0;
    while (i + n < size && item[n]) ++n;
    if (i + n >= size) return false;
    if (std::strcmp(item, text) == 0) return true;
    i += n + 1;
  }
  return false;
}

// Returns a handle the caller has to close, which ConfigKey does, or null. A null parent gives
// null, so nested keys can be opened in a row and only the last one tested. Names are cut at 63
// characters.
NDIS_HANDLE OpenSubkey(NDIS_HANDLE parent, const char* name) {
  if (!parent) return nullptr;
  WCHAR wide[64];
  std::size_t n = 0;
  for (; name[n] && n < 63; ++n) wide[n] = static_cast<UCHAR>(name[n]);
  wide[n] = 0;
  NDIS_STRING s;
  NdisInitUnicodeString(&s, wide);
  NDIS_STATUS status;
  NDIS_HANDLE h = nullptr;
  NdisOpenConfigurationKeyByName(&status, parent, &s, &h);
  return status == NDIS_STATUS_SUCCESS ? h : nullptr;
}

// A configuration key closed when it goes out of scope.
struct ConfigKey {
  NDIS_HANDLE h = nullptr;
  ConfigKey() = default;
  explicit ConfigKey(NDIS_HANDLE handle) : h(handle) {}
  // A copy would close the same handle a second time.
  ConfigKey(const ConfigKey&) = delete;
  ConfigKey& operator=(const ConfigKey&) = delete;
  ~ConfigKey() {
    if (h) NdisCloseConfiguration(h);
  }
};

void EventWithText(ULONG code, const char* text) { WriteEvtLogEntry(code, 0, text, nullptr, 0); }
void EventWithStatus(ULONG code, NDIS_STATUS status) {
  ULONG dump = static_cast<ULONG>(status);
  WriteEvtLogEntry(code, 0, nullptr, &dump, sizeof dump);
}
void EventWithNumber(ULONG code, ULONG number) {
  char text[12];
  SPrintf(text, "%d", number);
  WriteEvtLogEntry(code, 0, text, nullptr, 0);
}

// The D-channel protocol of the Windows 2000 IsdnSwitchType bit mask: the
// first bit set, in the order of the table.
ULONG ProtocolOfSwitchMask(ULONG mask) {
  // Row order decides when several bits are set: 0x00C has 0x004 and 0x008, and the earlier row
  // gives 25. A mask with none of these bits, 0 included, gives 0xFFFF.
  static const struct {
    ULONG bit, protocol;
  } table[] = {{0x001, 23}, {0x002, 22}, {0x004, 25}, {0x008, 24}, {0x010, 11}, {0x020, 3},
               {0x040, 6},  {0x080, 4},  {0x100, 0},  {0x200, 4},  {0x400, 6},  {0x800, 25}};
  for (const auto& row : table)
    if (mask & row.bit) return row.protocol;
  return 0xFFFF;
}

// The size is worked out in 64 bits, so a large count is refused by the range test and does not
// wrap to a small block. A count of 0 is refused too. On failure target is left as it was; in a
// zeroed adapter that is null, which FreeArray skips.
template <class T>
NDIS_STATUS AllocateZeroed(T*& target, ULONG count) {
  PVOID memory = nullptr;
  ULONGLONG bytes = static_cast<ULONGLONG>(count) * sizeof(T);
  if (bytes == 0 || bytes > 0xFFFFFFFFull) return NDIS_STATUS_RESOURCES;
  NDIS_STATUS status = NdisAllocateMemory(&memory, static_cast<UINT>(bytes), 0, HighestAcceptableMax);
  if (status != NDIS_STATUS_SUCCESS) return status;
  NdisZeroMemory(memory, static_cast<ULONG>(bytes));
  target = static_cast<T*>(memory);
  return NDIS_STATUS_SUCCESS;
}

// count has to be the one given to AllocateZeroed, because NdisFreeMemory takes the length of the
// block. The pointer is cleared, so a second call does nothing.
template <class T>
void FreeArray(T*& target, ULONG count) {
  if (!target) return;
  NdisFreeMemory(target, static_cast<UINT>(count * sizeof(T)), 0);
  target = nullptr;
}

// Frees what the adapter holds, in the order of the cleanup, and the record.
void FreeAdapter(MiniportAdapter* adapter) {
  LinkTableRelease(adapter);
  TapiProviderRelease(adapter);
  FreeArray(adapter->LinkTable, adapter->WanEndPoints + 1);
  adapter->InternalLink = nullptr;
  FreeArray(adapter->IntrQueueBufferPtr, adapter->IntrBufferCnt);
  FreeArray(adapter->ControllerConfigs, adapter->CapiControllerCount);
  if (adapter->AccessControl)
    for (USHORT c = 0; c < adapter->CapiControllerCount; ++c) AcFree(&adapter->AccessControl[c]);
  FreeArray(adapter->AccessControl, adapter->CapiControllerCount);
  // Controllers is the last array Initialize takes, so a start that failed earlier skips this
  // block. One that failed after it but before T30InitAdapter comes through here with these
  // modules not yet initialised.
  if (adapter->Controllers) {
    T30ReleaseAdapter(adapter);
    X25ReleaseAdapter(adapter);
    ChbCleanup(adapter);
    ChbRelease(adapter);
    FreeArray(adapter->Controllers, adapter->CapiControllerCount);
  }
  NdisFreeMemory(adapter, sizeof(MiniportAdapter), 0);
}

// What NMPInitialize opened and took, so that every exit gives it back.
struct InitState {
  ConfigKey main, vs, sub0, sub0vs;
  MiniportAdapter* adapter = nullptr;
  // Set only when NumberAdapter added a table entry; a start that reused one must not remove it on
  // failure.
  bool numberedNew = false;
  // Tells NMPInitialize whether PumpTimer was set up and may be cancelled.
  bool timerReady = false;
  // Kept beside the adapter because NumberAdapter adds these counts to the global totals and
  // UnnumberAdapter takes the same amounts off.
  ULONG links = 0;
  USHORT controllers = 0;
};

NDIS_STATUS Fatal(const char* valueName) {
  EventWithText(EVT_VALUE_MISSING, valueName);
  return STATUS_UNSUCCESSFUL;
}

// Offers a number to the controller selection table for driver 1 unless it
// is one of the CAPI MSNs (list null: no CapiMSNs value).
void OfferMsn(MiniportAdapter* adapter, USHORT controller, const char* number, const char* capiMsns, ULONG listSize,
              USHORT maxLines) {
  // The whole text has to match: a number the caller joined with a subaddress is held back only
  // when the list has the same joined text.
  if (capiMsns && InMultiString(capiMsns, listSize, number)) {
    DebugPrint(DBG_INFO, adapter, nullptr, "MSN >%s< not added for Controller %d (reserved for CAPI)", number,
               controller);
    return;
  }
  CstAdd(adapter, controller, number, zelv::kDriverDialup, kRegistryCipMask, adapter->AdapterNumber, maxLines);
  DebugPrint(DBG_INFO, adapter, nullptr, "MSN >%s< added for Controller %d", number, controller);
}

// The MSN%d / SPID%d pairs of an MSN key into the controller's SPID table.
void ReadSpidPairs(MiniportAdapter* adapter, NDIS_HANDLE msnKey, char port, ControllerConfig* config, bool w2k) {
  // Gaps are allowed: a missing or empty MSN only skips its own number, so MSN3 is still read when
  // there is no MSN2.
  for (int i = 1; i <= 10; ++i) {
    char name[12];
    SPrintf(name, "MSN%d", i);
    WCHAR wide[12];
    for (int k = 0; k < 12; ++k) wide[k] = static_cast<UCHAR>(name[k]);
    char msn[44];
    if (!ReadText(msnKey, ValueName{wide, name}, msn, sizeof msn)) {
      if (w2k)
        DebugPrint(DBG_WARNING, adapter, nullptr, "Port%c/MSN/MSN%d Value not found", port, i);
      else
        DebugPrint(DBG_WARNING, adapter, nullptr, "Port%c/MSN%d Value not found", port, i);
      continue;
    }
    if (!msn[0]) continue;
    char spidName[12];
    SPrintf(spidName, "SPID%d", i);
    WCHAR spidWide[12];
    for (int k = 0; k < 12; ++k) spidWide[k] = static_cast<UCHAR>(spidName[k]);
    char spid[40];
    if (ReadText(msnKey, ValueName{spidWide, spidName}, spid, sizeof spid)) SpidAdd(adapter, config, msn, spid);
  }
  SpidDump(adapter, config);
}

// The values both layouts read from a controller's vendor key (or port key).
void ReadControllerCommon(MiniportAdapter* adapter, USHORT c, NDIS_HANDLE key) {
  ControllerConfig* config = &adapter->ControllerConfigs[c - 1];
  AccessControlInfo* ac = &adapter->AccessControl[c - 1];
  // Without a key the zeroes from the allocation stand: B-channel protocol 0, the same as the
  // default of 1 gives, no PTP flag and access control off.
  if (key) {
    ULONG bprot = 1;
    if (!ReadInt(key, VALUE_NAME("BChannelProtocol"), bprot)) {
      DebugPrint(DBG_WARNING, adapter, nullptr,
                 "NdisReadConfiguration(BChannelProtocol) failed (Status=$%X) using Defaultvalue", NDIS_STATUS_FAILURE);
      EventWithText(EVT_VALUE_MISSING, "BChannelProtocol");
      bprot = 1;
    }
    for (ULONG l = 0; l < adapter->LinesPerController; ++l) {
      WanLink* link = &adapter->LinkTable[LinkIndexOf(adapter, c, l)];
      // Stored one lower than in the registry: 1 becomes 0 and 2 becomes 1.
      link->BChannelProtocol = static_cast<USHORT>(bprot - 1);
    }
    DebugPrint(DBG_INFO, adapter, nullptr, "Using B-ChannelProt %d", static_cast<USHORT>(bprot - 1));
    ULONG ptp = 0;
    if (!ReadInt(key, VALUE_NAME("PTP"), ptp)) {
      EventWithText(EVT_VALUE_MISSING, "PTP");
      ptp = 0;
    }
    // Only the lowest bit counts, so 3 sets the flag and 2 does not.
    if (ptp & 1) config->Flags |= kControllerFlagPtp;
    if (!ReadInt(key, VALUE_NAME("AccessControl"), ac->AccessControl)) {
      EventWithText(EVT_VALUE_MISSING, "AccessControl");
      ac->AccessControl = 0;
    }
    if (!ReadInt(key, VALUE_NAME("AccessControlLog"), ac->AccessControlLog)) {
      EventWithText(EVT_VALUE_MISSING, "AccessControlLog");
      ac->AccessControlLog = 0;
    }
  }
}

// Runs after ReadControllerCommon, which sets the AccessControl switch tested first. A failed load
// does not stop the start; it sets LoadFailed and leaves an event with the global controller
// number.
void LoadAccessControl(MiniportAdapter* adapter, USHORT c) {
  AccessControlInfo* ac = &adapter->AccessControl[c - 1];
  if (!ac->AccessControl) return;
  USHORT global = static_cast<USHORT>(adapter->CapiControllerBase + c);
  if (AcLoad(adapter, c, ac) != STATUS_SUCCESS) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "AC Initialisation failed!");
    ac->LoadFailed = 1;
    EventWithNumber(EVT_AC_INIT_FAILED, global);
  } else {
    EventWithNumber(EVT_AC_ENABLED, global);
  }
}

void ReadDropMlp(MiniportAdapter* adapter, USHORT c, NDIS_HANDLE key) {
  ULONG drop = 0;
  if (!ReadInt(key, VALUE_NAME("DropMLPonCW"), drop)) drop = 0;
  adapter->Controllers[c - 1].DropMLPonCW = drop;
}

// Sets a link's own calling-party structures from a number text.
void SetOwnNumber(MiniportAdapter* adapter, ULONG index, const char* text) {
  if (index >= adapter->WanEndPoints) return;
  WanLink* link = &adapter->LinkTable[index];
  NumberToStructs(adapter, text, 0x00, 0x80, link->OwnNumber, link->OwnSubaddress);
}

// Each controller has a subkey numbered from 0 with VendorSpecific below it. For US switch types
// numbers and SPIDs come from two line subkeys and the MSN key; otherwise one MSN list serves the
// whole controller and its lines share a caller id. Missing controller or line keys are only
// logged, while a missing MSN key on the US path ends the start.
NDIS_STATUS ReadControllersW2K(InitState& s) {
  MiniportAdapter* adapter = s.adapter;
  for (USHORT c = 1; c <= adapter->CapiControllerCount; ++c) {
    USHORT global = static_cast<USHORT>(adapter->CapiControllerBase + c);
    ControllerConfig* config = &adapter->ControllerConfigs[c - 1];
    char cname[8];
    SPrintf(cname, "%d", c - 1);
    ConfigKey ckey(OpenSubkey(s.main.h, cname));
    if (!ckey.h) DebugPrint(DBG_ERROR, adapter, nullptr, "unable to open RegistryPath %s", cname);
    char cvName[24];
    SPrintf(cvName, "%s\\VendorSpecific", cname);
    ConfigKey cv(OpenSubkey(ckey.h, "VendorSpecific"));
    if (ckey.h && !cv.h) DebugPrint(DBG_ERROR, adapter, nullptr, "unable to open RegistryPath %s", cvName);
    // Used for log texts only in this layout. Controller 1 is A, 26 is Z, and 27 starts at A
    // again.
    char port = static_cast<char>('A' + (c - 1) % 26);
    if (adapter->UsSwitchType) {
      SpidClear(config);
      SpidAdd(adapter, config, "", "");
      // This buffer belongs to the adapter and is refilled for each controller, so its contents
      // hold for the current round only.
      char* capiMsns = adapter->CapiMsnListBuffer;
      bool haveCapiMsns = ReadText(ckey.h, VALUE_NAME("CapiMSNs"), capiMsns, sizeof adapter->CapiMsnListBuffer, true);
      // Two subkeys are read whatever LinesPerController is. A line beyond that count sets no own
      // number, yet its MSN and SPID are still handled.
      for (ULONG line = 0; line < 2 && ckey.h; ++line) {
        char lname[8];
        SPrintf(lname, "%d", line);
        ConfigKey lkey(OpenSubkey(ckey.h, lname));
        if (!lkey.h) {
          EventWithText(EVT_KEY_NOT_OPENED, nullptr);
          DebugPrint(DBG_ERROR, adapter, nullptr, "unable to open configuration registry subkey %d/%d", c - 1, line);
          continue;
        }
        char number[44], subaddress[40];
        if (!ReadText(lkey.h, VALUE_NAME("IsdnPhoneNumber"), number, sizeof number))
          DebugPrint(DBG_WARNING, adapter, nullptr, "No PhoneNr specified for line %d", line);
        if (!ReadText(lkey.h, VALUE_NAME("IsdnSubaddress"), subaddress, sizeof subaddress))
          DebugPrint(DBG_WARNING, adapter, nullptr, "No SubAddress specified for line %d", line);
        // 44 + 1 + 40 bytes: the separator and both texts always fit.
        char text[sizeof number + 1 + sizeof subaddress];
        // Number 4711 with subaddress 12 becomes 4711|12.
        if (subaddress[0])
          SPrintf(text, "%s%c%s", number, adapter->SubaddressSeparator, subaddress);
        else
          SPrintf(text, "%s", number);
        DebugPrint(DBG_INFO, adapter, nullptr, "using PhoneNr >%s< for line", text);
        if (!number[0]) continue;
        if (line < adapter->LinesPerController) SetOwnNumber(adapter, LinkIndexOf(adapter, c, line), text);
        if (!haveCapiMsns) DebugPrint(DBG_INFO, adapter, nullptr, "No CAPIMSNs specified for Controller %d", global);
        OfferMsn(adapter, global, text, haveCapiMsns ? capiMsns : nullptr, sizeof adapter->CapiMsnListBuffer,
                 adapter->LinesPerController);
        char spid[40];
        if (ReadText(lkey.h, VALUE_NAME("IsdnSpid"), spid, sizeof spid)) {
          DebugPrint(DBG_INFO, adapter, nullptr, "read from Reg MSN >%s< SPID >%s<", text, spid);
          SpidAdd(adapter, config, text, spid);
        }
      }
      // OpenSubkey returns null for a null cv.h, so a missing VendorSpecific key also ends the
      // start here.
      ConfigKey msn(OpenSubkey(cv.h, "MSN"));
      if (!msn.h) {
        EventWithText(EVT_KEY_NOT_OPENED, nullptr);
        DebugPrint(DBG_ERROR, adapter, nullptr, "unable to open configuration registry subkey Port%c/MSN", port);
        return STATUS_UNSUCCESSFUL;
      }
      ReadSpidPairs(adapter, msn.h, port, config, true);
    } else {
      char* capiMsns = adapter->CapiMsnListBuffer;
      bool haveCapiMsns = ReadText(cv.h, VALUE_NAME("CapiMSNs"), capiMsns, sizeof adapter->CapiMsnListBuffer, true);
      ULONG single = 0;
      char singleNumber[40] = "";
      if (cv.h) {
        if (!ReadInt(cv.h, VALUE_NAME("SingleCallerIDFlag"), single)) {
          DebugPrint(DBG_WARNING, adapter, nullptr, "SingleCallerIDFlag Registry Value not found!");
          single = 0;
        }
        // The flag counts only with a number that can be read; otherwise it is dropped and the
        // first MSN serves as caller id.
        if (single) {
          if (ReadText(cv.h, VALUE_NAME("SingleCallerIDNr"), singleNumber, sizeof singleNumber)) {
            DebugPrint(DBG_INFO, adapter, nullptr, "Using SingleCallerID >%s<", singleNumber);
          } else {
            DebugPrint(DBG_WARNING, adapter, nullptr, "SingleCallerIDNr Registry Value not found!");
            single = 0;
          }
        }
      }
      char* msns = adapter->MsnListBuffer;
      bool haveMsns = ReadText(ckey.h, VALUE_NAME("IsdnMultiSubscriberNumbers"), msns, sizeof adapter->MsnListBuffer, true);
      if (!haveMsns) DebugPrint(DBG_WARNING, adapter, nullptr, "No MSNs specified for Controller %d", global);
      // Points into MsnListBuffer and so holds only until the next controller's list is read.
      const char* firstMsn = nullptr;
      for (ULONG i = 0; haveMsns && i < sizeof adapter->MsnListBuffer && msns[i];) {
        const char* item = msns + i;
        ULONG n = 0;
        while (i + n < sizeof adapter->MsnListBuffer && item[n]) ++n;
        if (i + n >= sizeof adapter->MsnListBuffer) break;
        // Taken before the CAPI test in OfferMsn: a number reserved for CAPI can still be the
        // caller id.
        if (!firstMsn) firstMsn = item;
        OfferMsn(adapter, global, item, haveCapiMsns ? capiMsns : nullptr, sizeof adapter->CapiMsnListBuffer,
                 adapter->LinesPerController);
        i += n + 1;
      }
      const char* callerId = single ? singleNumber : firstMsn;
      if (callerId && callerId[0]) {
        DebugPrint(DBG_INFO, adapter, nullptr, "using CallerID >%s< for Line", callerId);
        for (ULONG line = 0; line < 2 && line < adapter->LinesPerController; ++line)
          SetOwnNumber(adapter, LinkIndexOf(adapter, c, line), callerId);
      }
    }
    ReadControllerCommon(adapter, c, cv.h);
    LoadAccessControl(adapter, c);
    ReadDropMlp(adapter, c, cv.h);
  }
  return STATUS_SUCCESS;
}

// First gives each link the phone number of its own line key, then reads a port key per controller
// for the shared settings, MSNs and line counts. A missing line or port key is only logged, but on
// US switch types a missing MSN key below the port ends the start.
NDIS_STATUS ReadControllersNT4(InitState& s) {
  MiniportAdapter* adapter = s.adapter;
  for (ULONG l = 0; l < adapter->WanEndPoints; ++l) {
    char name[16];
    SPrintf(name, "0\\%d", l);
    ConfigKey lkey(OpenSubkey(s.main.h, name));
    if (!lkey.h) {
      EventWithText(EVT_KEY_NOT_OPENED, nullptr);
      DebugPrint(DBG_ERROR, adapter, nullptr, "unable to open configuration registry subkey 0/%d", l);
      continue;
    }
    char number[44];
    if (!ReadText(lkey.h, VALUE_NAME("IsdnPhoneNumber"), number, sizeof number)) {
      DebugPrint(DBG_WARNING, adapter, nullptr, "No PhoneNr specified for line %d", l);
      continue;
    }
    if (!number[0]) continue;
    DebugPrint(DBG_INFO, adapter, nullptr, "using PhoneNr >%s< for line", number);
    // Line keys follow the link order, which under NT 4 is controller order, so no LinkIndexOf is
    // needed.
    SetOwnNumber(adapter, l, number);
  }
  for (USHORT c = 1; c <= adapter->CapiControllerCount; ++c) {
    USHORT global = static_cast<USHORT>(adapter->CapiControllerBase + c);
    ControllerConfig* config = &adapter->ControllerConfigs[c - 1];
    // Here the letter names the key: PortA for controller 1, PortB for controller 2.
    char port = static_cast<char>('A' + (c - 1) % 26);
    char pname[8];
    SPrintf(pname, "Port%c", port);
    ConfigKey p(OpenSubkey(s.sub0vs.h, pname));
    if (!p.h) DebugPrint(DBG_ERROR, adapter, nullptr, "unable to open RegistryPath %s", pname);
    ReadControllerCommon(adapter, c, p.h);
    for (int i = 1; i <= 10 && p.h; ++i) {
      char msnName[12], countName[16];
      SPrintf(msnName, "MSN%d", i);
      SPrintf(countName, "LineCount%d", i);
      WCHAR msnWide[12], countWide[16];
      for (int k = 0; k < 12; ++k) msnWide[k] = static_cast<UCHAR>(msnName[k]);
      for (int k = 0; k < 16; ++k) countWide[k] = static_cast<UCHAR>(countName[k]);
      char msn[44];
      if (!ReadText(p.h, ValueName{msnWide, msnName}, msn, sizeof msn)) {
        DebugPrint(DBG_WARNING, adapter, nullptr, "Port%c/MSN%d Value not found", port, i);
        continue;
      }
      if (!msn[0]) continue;
      ULONG lines = adapter->LinesPerController;
      if (!ReadInt(p.h, ValueName{countWide, countName}, lines)) {
        DebugPrint(DBG_WARNING, adapter, nullptr, "LineCount%d Value not found using default Value %d", i,
                   adapter->LinesPerController);
        lines = adapter->LinesPerController;
      }
      // Entered directly without OfferMsn, so this layout has no test against a CAPI MSN list.
      // Line counts are clamped because a cast alone would wrap: 70000 becomes 65535, not 4464.
      CstAdd(adapter, global, msn, zelv::kDriverDialup, kRegistryCipMask, adapter->AdapterNumber,
             static_cast<USHORT>(lines > 0xFFFF ? 0xFFFF : lines));
    }
    LoadAccessControl(adapter, c);
    ReadDropMlp(adapter, c, p.h);
    if (adapter->UsSwitchType) {
      SpidClear(config);
      SpidAdd(adapter, config, "", "");
      ConfigKey msn(OpenSubkey(p.h, "MSN"));
      if (!msn.h) {
        EventWithText(EVT_KEY_NOT_OPENED, nullptr);
        DebugPrint(DBG_ERROR, adapter, nullptr, "unable to open configuration registry subkey Port%c/MSN", port);
        return STATUS_UNSUCCESSFUL;
      }
      ReadSpidPairs(adapter, msn.h, port, config, false);
    }
  }
  return STATUS_SUCCESS;
}

// Gives the adapter its number and controller base. A NetcardNumber seen
// before keeps its numbers (and must keep its controller count and not
// grow its link count, or its ranges would overlap the next adapter's).
NDIS_STATUS NumberAdapter(InitState& s, ULONG netcard) {
  MiniportAdapter* adapter = s.adapter;
  ZelvGlobals& g = Globals();
  // An entry outlives NMPHalt, so a stopped card that starts again is found here by its
  // NetcardNumber.
  for (USHORT i = 0; i < g.AdapterCount && i < kMaxAdapters; ++i) {
    AdapterTableEntry& e = g.AdapterTable[i];
    if (e.NetcardNumber != netcard) continue;
    if (e.ControllerCount != s.controllers || s.links > e.LinkCount) {
      DebugPrint(DBG_ERROR, adapter, nullptr,
                 "Adapter %d was numbered with %d controllers and %d links, now %d controllers and %d links", e.AdapterNumber,
                 e.ControllerCount, e.LinkCount, s.controllers, s.links);
      EventWithText(EVT_ILLEGAL_CONFIGURATION, nullptr);
      return STATUS_UNSUCCESSFUL;
    }
    adapter->AdapterNumber = e.AdapterNumber;
    adapter->CapiControllerBase = e.ControllerBase;
    adapter->FirstLineNumber = e.FirstLineNumber;
    return NDIS_STATUS_SUCCESS;
  }
  // Checked before anything is written, so a refusal leaves the globals unchanged. The link sum is
  // taken in 32 bits and cannot wrap before the comparison.
  if (g.AdapterCount >= kMaxAdapters || g.NextControllerBase + s.controllers > kMaxCapiController ||
      static_cast<ULONG>(g.TotalLinks) + s.links > 0xFFFF) {
    DebugPrint(DBG_ERROR, adapter, nullptr, "no room for adapter %d (%d adapters, %d controllers)", netcard,
               g.AdapterCount, g.NextControllerBase);
    EventWithText(EVT_ILLEGAL_CONFIGURATION, nullptr);
    return STATUS_UNSUCCESSFUL;
  }
  USHORT number = static_cast<USHORT>(g.AdapterCount + 1);
  AdapterTableEntry& e = g.AdapterTable[number - 1];
  e.NetcardNumber = netcard;
  e.AdapterNumber = number;
  e.ControllerBase = g.NextControllerBase;
  e.ControllerCount = s.controllers;
  e.FirstLineNumber = g.TotalLinks;
  e.LinkCount = static_cast<USHORT>(s.links);
  adapter->AdapterNumber = number;
  adapter->CapiControllerBase = e.ControllerBase;
  adapter->FirstLineNumber = e.FirstLineNumber;
  g.AdapterCount = number;
  g.NextControllerBase = static_cast<USHORT>(g.NextControllerBase + s.controllers);
  g.TotalLinks = static_cast<USHORT>(g.TotalLinks + s.links);
  s.numberedNew = true;
  return NDIS_STATUS_SUCCESS;
}

// Removes the newest table entry, so it must run before another adapter is numbered. It does
// nothing for an adapter that reused an old entry, which keeps its range.
void UnnumberAdapter(InitState& s) {
  if (!s.numberedNew) return;
  ZelvGlobals& g = Globals();
  g.AdapterTable[g.AdapterCount - 1] = AdapterTableEntry{};
  --g.AdapterCount;
  g.NextControllerBase = static_cast<USHORT>(g.NextControllerBase - s.controllers);
  g.TotalLinks = static_cast<USHORT>(g.TotalLinks - s.links);
  s.numberedNew = false;
}

VOID ResetWorkItemRoutine(PNDIS_WORK_ITEM, PVOID context) {
  auto* adapter = static_cast<MiniportAdapter*>(context);
  // A reset still queued when the halt begins is skipped.
  if (!adapter->Halting) NMPResetAtPassiveLevel(adapter);
  adapter->ResetWorkItemPending = 0;
  // This must stay the last access to the adapter: NMPHalt may be waiting on the event and frees
  // the record after it.
  NdisSetEvent(&adapter->ResetWorkItemIdle);
}

// Reads the settings, builds the adapter record, numbers it, fills the links and controllers and
// starts the hardware last. It may return at any step without freeing: whatever was taken is noted
// in s, and NMPInitialize gives it back.
NDIS_STATUS Initialize(InitState& s, PUINT selectedMediumIndex, PNDIS_MEDIUM mediumArray, UINT mediumArraySize,
                       NDIS_HANDLE handle, NDIS_HANDLE wrapperContext) {
  ZelvGlobals& g = Globals();
  DebugPrint(DBG_INFO, nullptr, nullptr, "enter NMPInitialize MiniportAdapterHandle=$%X", Low32(handle));
  UINT medium = 0;
  while (medium < mediumArraySize && mediumArray[medium] != NdisMediumWan) ++medium;
  if (medium >= mediumArraySize) {
    EventWithText(EVT_NO_MEDIUM, nullptr);
    DebugPrint(DBG_ERROR, nullptr, nullptr, "unsupported Media");
    return NDIS_STATUS_UNSUPPORTED_MEDIA;
  }
  *selectedMediumIndex = medium;

  NDIS_STATUS status;
  DebugPrint(DBG_INFO, nullptr, nullptr, "open configuration registry");
  NdisOpenConfiguration(&status, &s.main.h, wrapperContext);
  if (status != NDIS_STATUS_SUCCESS) {
    // Keeps ConfigKey from closing a handle that was never opened.
    s.main.h = nullptr;
    EventWithStatus(EVT_KEY_NOT_OPENED, status);
    DebugPrint(DBG_ERROR, nullptr, nullptr, "unable to open configuration registry");
    return STATUS_UNSUCCESSFUL;
  }

  char coinstallers[80];
  // Whether this value can be read as a string decides the Windows version; the text itself is not
  // used, so being cut to 80 bytes does not matter.
  bool w2k = ReadText(s.main.h, VALUE_NAME("Coinstallers32"), coinstallers, sizeof coinstallers);
  // Controller order depends on this flag, so it is set before the links are initialised and their
  // settings read.
  g.RunningW2K = w2k ? TRUE : FALSE;
  DebugPrint(DBG_INFO, nullptr, nullptr, w2k ? "we are running under 2000" : "we are running under NT 4");
  const char* vsName = w2k ? "VendorSpecific" : "VendorSpec";

  s.vs.h = OpenSubkey(s.main.h, vsName);
  if (!s.vs.h) {
    EventWithText(EVT_KEY_NOT_OPENED, nullptr);
    DebugPrint(DBG_ERROR, nullptr, nullptr, "unable to open configuration registry subkey VendorSpec");
    return STATUS_UNSUCCESSFUL;
  }
  s.sub0.h = OpenSubkey(s.main.h, "0");
  if (!s.sub0.h) {
    EventWithText(EVT_KEY_NOT_OPENED, nullptr);
    DebugPrint(DBG_ERROR, nullptr, nullptr, "unable to open configuration registry subkey 0");
    return STATUS_UNSUCCESSFUL;
  }

  ULONG logBufSize = 0;
  ReadInt(s.vs.h, VALUE_NAME("LogBufSize"), logBufSize);
  // The debug buffer is global: the first request that succeeds sets its size and later ones are
  // ignored. A failed allocation is logged and the start goes on.
  if (logBufSize && !g.DebugBuffer.Buffer) {
    DebugPrint(DBG_INFO, nullptr, nullptr, "Allocating %d Bytes DebugBuffer", logBufSize);
    NDIS_STATUS ring = DebugBufferAllocate(&g.DebugBuffer, logBufSize);
    if (ring == NDIS_STATUS_SUCCESS)
      DebugPrint(DBG_INFO, nullptr, nullptr, "DebugBuffer allocated at $%X (BufferInfo $%X)",
                 g.DebugBuffer.Buffer, Low32(&g.DebugBuffer));
    else
      DebugPrint(DBG_ERROR, nullptr, nullptr, "Unable to allocate DebugBuffer Status=$%X", ring);
  }
  ULONG logMask = 0;
  ReadInt(s.vs.h, VALUE_NAME("Log"), logMask, true);
  // Masks are joined, so an adapter can add log classes to the global mask but not take away
  // another's.
  g.GlobalLogMask |= logMask;
  DebugPrint(DBG_INFO, nullptr, nullptr, "using LogMask $%08X  GlobalLogMask $%08X", logMask, g.GlobalLogMask);

  if (!w2k) {
    s.sub0vs.h = OpenSubkey(s.main.h, "0\\VendorSpec");
    if (!s.sub0vs.h) {
      EventWithText(EVT_KEY_NOT_OPENED, nullptr);
      DebugPrint(DBG_ERROR, nullptr, nullptr, "unable to open configuration registry subkey 0/VendorSpec");
      return STATUS_UNSUCCESSFUL;
    }
  }

  [[maybe_unused]] ULONG codepage = 0x407;
  if (!ReadInt(s.vs.h, VALUE_NAME("Codepage"), codepage, true)) {
    codepage = 0x407;
    EventWithText(EVT_VALUE_MISSING, "Codepage");
  }
  char mediaType[10], deviceName[32];
  // These settings have no default: a missing one ends the start with its name in the event log.
  if (!ReadText(s.vs.h, VALUE_NAME("MediaType"), mediaType, sizeof mediaType)) return Fatal("MediaType");
  if (!ReadText(s.vs.h, VALUE_NAME("DeviceName"), deviceName, sizeof deviceName)) return Fatal("DeviceName");
  ULONG netcard, bus, slot = 0, links, buffers;
  if (!ReadInt(s.vs.h, VALUE_NAME("NetcardNumber"), netcard)) return Fatal("NetcardNumber");
  if (!ReadInt(s.main.h, VALUE_NAME("BusNumber"), bus)) return Fatal("BusNumber");
  if (!w2k && !ReadInt(s.vs.h, VALUE_NAME("SlotNumber"), slot)) return Fatal("SlotNumber");
  if (!ReadInt(s.main.h, VALUE_NAME("WanEndPoints"), links)) return Fatal("WanEndPoints");
  if (!ReadInt(s.vs.h, VALUE_NAME("IntrBufferCnt"), buffers)) return Fatal("IntrBufferCnt");
  if (links == 0 || buffers == 0) {
    DebugPrint(DBG_ERROR, nullptr, nullptr, "WanEndpoints || IntrBufferCnt == 0");
    EventWithText(EVT_ILLEGAL_CONFIGURATION, nullptr);
    return STATUS_UNSUCCESSFUL;
  }
  // The record keeps these as 16-bit counts.
  if (links > 0xFFFF || buffers > 0xFFFF || netcard > 0xFFFF || slot > 0xFFFF) {
    DebugPrint(DBG_ERROR, nullptr, nullptr, "WanEndPoints (%d), IntrBufferCnt (%d), NetcardNumber or SlotNumber too large",
               links, buffers);
    EventWithText(EVT_ILLEGAL_CONFIGURATION, nullptr);
    return STATUS_UNSUCCESSFUL;
  }

  ULONG family, type;
  if (!ReadInt(s.vs.h, VALUE_NAME("CardFamily"), family)) return Fatal("CardFamily");
  if (!ReadInt(s.vs.h, VALUE_NAME("CardType"), type)) return Fatal("CardType");
  ULONG hangDefault = 15;
  // family later indexes ZaiInitFunction(), so this switch is also its range check. A new family
  // needs a case here and an entry there.
  switch (family) {
    case 1: DebugPrint(DBG_INFO, nullptr, nullptr, "Zelvanour Vintorra PCI Adapter found"); break;
    case 2: DebugPrint(DBG_INFO, nullptr, nullptr, "Zelvanour Ombrevix found"); break;
    case 4: DebugPrint(DBG_INFO, nullptr, nullptr, "Zelvanour Orvalith PCI Adapter found"); break;
    case 6: DebugPrint(DBG_INFO, nullptr, nullptr, "Zelvanour Brisotta found"); break;
    case 7:
      DebugPrint(DBG_INFO, nullptr, nullptr, "Vintorra USB Adapter found");
      // USB cards get twice the default time for the hang check; a CheckForHangTimeout value in
      // the registry replaces either default.
      hangDefault = 30;
      break;
    case 8: DebugPrint(DBG_INFO, nullptr, nullptr, "Brindel SL Adapter found"); break;
    default: {
      DebugPrint(DBG_ERROR, nullptr, nullptr, "Unsupported card found (Family=%d  Type=%d)!", family, type);
      char text[24];
      SPrintf(text, "%d|%d", family, type);
      EventWithText(EVT_UNSUPPORTED_ADAPTER, text);
      return STATUS_UNSUCCESSFUL;
    }
  }

  ULONG hang = hangDefault;
  if (!ReadInt(s.vs.h, VALUE_NAME("CheckForHangTimeout"), hang)) {
    DebugPrint(DBG_WARNING, nullptr, nullptr, "NdisReadConfiguration(CheckForHangTimeout) failed, using default");
    hang = hangDefault;
  }
  DebugPrint(DBG_INFO, nullptr, nullptr, "Using CheckForHang Timeout of %d s", hang);
  ULONG protocol;
  if (w2k) {
    ULONG mask;
    if (!ReadInt(s.main.h, VALUE_NAME("IsdnSwitchType"), mask)) {
      DebugPrint(DBG_WARNING, nullptr, nullptr,
                 "NdisReadConfiguration(IsdnSwitchType) failed (Status=$%X). Use DDS1 as default.", NDIS_STATUS_FAILURE);
      mask = 0x80;
    }
    // An unknown mask gives 0xFFFF and the start goes on, without the SPID handling that protocols
    // 22 to 25 get.
    protocol = ProtocolOfSwitchMask(mask);
  } else if (!ReadInt(s.sub0.h, VALUE_NAME("IsdnSwitchType"), protocol)) {
    return Fatal("IsdnSwitchType");
  }
  DebugPrint(DBG_INFO, nullptr, nullptr, "Using D-Channel Protocol %d", protocol);
  ULONG controllers;
  if (w2k) {
    if (!ReadInt(s.main.h, VALUE_NAME("IsdnNumDChannels"), controllers)) return Fatal("IsdnNumDChannels");
  } else if (!ReadInt(s.vs.h, VALUE_NAME("CapiControllers"), controllers)) {
    return Fatal("CapiControllers");
  }
  // The test for 0 comes first, so the remainder never divides by it. Links are shared out evenly:
  // 4 links on 2 controllers make 2 lines each, while 5 are refused.
  if (controllers < 1 || links % controllers != 0) {
    DebugPrint(DBG_ERROR, nullptr, nullptr, "WanEndPoints (%d) must be a multiple of CapiControllers (%d)!!", links,
               controllers);
    EventWithText(EVT_ILLEGAL_CONFIGURATION, nullptr);
    return STATUS_UNSUCCESSFUL;
  }
  s.links = links;
  // Nothing is lost in the cast: controllers divides links, which is from 1 to 0xFFFF, so it is no
  // larger.
  s.controllers = static_cast<USHORT>(controllers);

  // ---- the adapter record and what it owns ----
  DebugPrint(DBG_INFO, nullptr, nullptr, "Call NdisAllocateMemory");
  // Stored in s at once, so each later failure return leaves the record for NMPInitialize to free.
  status = AllocateZeroed(s.adapter, 1);
  if (status != NDIS_STATUS_SUCCESS) {
    EventWithStatus(EVT_NO_MEMORY, status);
    DebugPrint(DBG_ERROR, nullptr, nullptr, "memory allocation failed. Status=%x", status);
    return STATUS_UNSUCCESSFUL;
  }
  MiniportAdapter* adapter = s.adapter;
  adapter->LogMask = logMask;
  adapter->MiniportAdapterHandle = handle;
  // The counts are set before the arrays are taken, because FreeAdapter works out the sizes of the
  // blocks from them after a failure.
  adapter->WanEndPoints = links;
  adapter->IntrBufferCnt = static_cast<USHORT>(buffers);
  adapter->CapiControllerCount = s.controllers;
  adapter->LinesPerController = static_cast<USHORT>(links / controllers);
  adapter->NetcardNumber = static_cast<USHORT>(netcard);
  adapter->BusNumber = bus;
  adapter->SlotNumber = static_cast<USHORT>(slot);
  adapter->CardFamily = static_cast<USHORT>(family);
  adapter->CardType = static_cast<USHORT>(type);
  ReadInt(s.vs.h, VALUE_NAME("DisableAutoRecovery"), adapter->DisableAutoRecovery);
  if (adapter->DisableAutoRecovery) DebugPrint(DBG_WARNING, adapter, nullptr, "AutoRecovery disabled!");
  ULONG recovery = 40;
  if (!ReadInt(s.vs.h, VALUE_NAME("AutoRecoveryTimeOut"), recovery)) recovery = 40;
  DebugPrint(DBG_INFO, adapter, nullptr, "AutoRecoveryTimeOut: %d s", recovery);
  // In units of 100 ns: 40 s become 400,000,000. The cast comes first, since a 32-bit product
  // would overflow from 430 s on.
  adapter->AutoRecoveryTimeOut = static_cast<LONGLONG>(recovery) * 10000000LL;
  NdisAllocateSpinLock(&adapter->EventTextLock);
  NdisInitializeEvent(&adapter->ResetWorkItemIdle);
  // Signalled means no reset work item is outstanding, which is how the adapter starts.
  NdisSetEvent(&adapter->ResetWorkItemIdle);

  auto failed = [&](NDIS_STATUS st, const char* message) {
    EventWithStatus(EVT_NO_MEMORY, st);
    DebugPrint(DBG_ERROR, adapter, nullptr, message, st);
    return STATUS_UNSUCCESSFUL;
  };
  // One record more than there are lines: loops up to WanEndPoints do not see the spare one at the
  // end.
  if ((status = AllocateZeroed(adapter->LinkTable, links + 1)) != NDIS_STATUS_SUCCESS)
    return failed(status, "memory allocation (LinkInfo) failed. Status=%x");
  adapter->InternalLink = &adapter->LinkTable[links];
  if ((status = AllocateZeroed(adapter->IntrQueueBufferPtr, buffers)) != NDIS_STATUS_SUCCESS)
    return failed(status, "memory allocation (IntrQueueBufferPtr) failed. Status=%x");
  if ((status = AllocateZeroed(adapter->ControllerConfigs, controllers)) != NDIS_STATUS_SUCCESS)
    return failed(status, "memory allocation (CardConfiguration) failed. Status=%x");
  if ((status = AllocateZeroed(adapter->AccessControl, controllers)) != NDIS_STATUS_SUCCESS)
    return failed(status, "memory allocation (AccessControl) failed. Status=%x");
  if ((status = AllocateZeroed(adapter->Controllers, controllers)) != NDIS_STATUS_SUCCESS)
    return failed(status, "memory allocation (ControllerInfo) failed. Status=%x");

  // Locks and lists have to be ready before the loop below puts every buffer on the free list. The
  // buffers stay part of one array, which FreeAdapter frees as a single block.
  NdisAllocateSpinLock(&adapter->IntrMsgQueueLock);
  NdisAllocateSpinLock(&adapter->FreeMsgQueueLock);
  NdisInitializeListHead(&adapter->IntrMsgQueue);
  NdisInitializeListHead(&adapter->FreeMsgQueue);
  for (ULONG i = 0; i < buffers; ++i)
    NdisInterlockedInsertTailList(&adapter->FreeMsgQueue, &adapter->IntrQueueBufferPtr[i].Link,
                                  &adapter->FreeMsgQueueLock);

  // Comes before LinkInitialize, which works out controller numbers from the base set here.
  // NumberAdapter has logged its own event, so the status is only passed on.
  if ((status = NumberAdapter(s, netcard)) != NDIS_STATUS_SUCCESS) return status;
  DebugPrint(DBG_INFO, adapter, nullptr, "using CapiControllerBase %d  CapiControllerCount=%d",
             adapter->CapiControllerBase, g.NextControllerBase);

  adapter->SubaddressSeparator = '|';
  std::memcpy(adapter->AdapterTag, "ZELV_", 5);
  adapter->AdapterTag[5] = static_cast<CHAR>('0' + adapter->AdapterNumber % 10);
  // Lengths include the terminators, so the two texts stand one behind the other, each ended by
  // its own zero; the local buffers limit them to 10 + 32 = 42 bytes together.
  std::size_t mediaLength = std::strlen(mediaType) + 1;
  std::size_t deviceLength = std::strlen(deviceName) + 1;
  std::memcpy(adapter->MediaAndDeviceNames, mediaType, mediaLength);
  std::memcpy(adapter->MediaAndDeviceNames + mediaLength, deviceName, deviceLength);
  adapter->MediaAndDeviceNamesLength = static_cast<USHORT>(mediaLength + deviceLength);
  StrNCpy(adapter->DeviceName, deviceName, sizeof adapter->DeviceName - 1);
  DebugPrint(DBG_INFO, adapter, nullptr, "Media=%s Device=%s", mediaType, deviceName);

  // LinkAllocate copies the frame sizes, paddings, framing bits and ACCM from here into each line
  // it opens, so they have to be complete before TAPI opens one.
  NDIS_WAN_INFO& wan = adapter->WanInfo;
  wan.MaxFrameSize = 1500;
  wan.MaxTransmit = 4;
  wan.HeaderPadding = 26;
  wan.TailPadding = 0;
  DebugPrint(DBG_INFO, adapter, nullptr, "WAN HeaderPadding: %d TailPadding: %d", wan.HeaderPadding, wan.TailPadding);
  wan.Endpoints = links;
  wan.MemoryFlags = 0;
  wan.HighestAcceptableAddress = HighestAcceptableMax;
  wan.FramingBits = PPP_FRAMING | TAPI_PROVIDER;
  wan.DesiredACCM = 0;

  // These protocols choose the SPID path in both controller readers, so the flag is needed before
  // they run.
  adapter->UsSwitchType = protocol >= 22 && protocol <= 25 ? TRUE : FALSE;
  for (USHORT c = 0; c < s.controllers; ++c) adapter->ControllerConfigs[c].DChannelProtocol = protocol;

  // Makes adapter the context NDIS passes to the handlers. NDIS wants this call before hardware
  // resources are claimed, so it stays ahead of the hardware start below.
  NdisMSetAttributesEx(handle, adapter, hang, 0, NdisInterfacePci);

  // The spare record is left out of both calls; NMPHalt frees the locks over the same range.
  for (ULONG l = 0; l < links; ++l) {
    LinkInitialize(adapter, &adapter->LinkTable[l], static_cast<USHORT>(l));
    NdisAllocateSpinLock(&adapter->LinkTable[l].OutstandingPacketsLock);
  }
  status = w2k ? ReadControllersW2K(s) : ReadControllersNT4(s);
  if (status != NDIS_STATUS_SUCCESS) return status;
  CstDump(adapter);

  ApplInfo& dialup = adapter->Appl[zelv::kDriverDialup];
  dialup.MessageBufferSize = (adapter->LinesPerController + 1u) * 1024u;
  dialup.maxLogicalConnection = adapter->LinesPerController;
  dialup.maxBDataBlocks = 7;
  // A frame of 1,532 octets grows by its stuffing on asynchronous links.
  dialup.maxBDataLen = PppAsyncFramedMax(1532);
  for (USHORT c = 1; c <= s.controllers; ++c) {
    ListenMask* m = ListenMaskOf(adapter, zelv::kDriverDialup, c);
    m->InfoMask = 0x1FF;
    m->CIPMask = 0xFFFF;
    m->CIPMask2 = 0;
  }

  T30InitAdapter(adapter);
  X25InitAdapter(adapter);
  ChbInit(adapter);

  NdisMInitializeTimer(&adapter->PumpTimer, handle, NMP_IntrHandler, adapter);
  s.timerReady = true;

  // Lives only until Initialize returns, so the hardware start must not keep its address.
  UCHAR scratch[768] = {};
  // The hardware start is the last step that can fail, so the numbers, links, timer and tables it
  // can reach through adapter are all set up by then.
  status = ZaiInitFunction()[family](handle, wrapperContext, adapter, s.main.h, s.vs.h, adapter->SlotNumber,
                                     adapter->CardFamily, adapter->CardType, scratch, s.controllers);
  if (status != NDIS_STATUS_SUCCESS) {
    EventWithStatus(EVT_HARDWARE_INIT_FAILED, status);
    DebugPrint(DBG_ERROR, adapter, nullptr, "ZaiInitFunction() failed Status=%x", status);
    return STATUS_UNSUCCESSFUL;
  }

  NdisInitializeWorkItem(&adapter->ResetWorkItem, ResetWorkItemRoutine, adapter);
  return NDIS_STATUS_SUCCESS;
}

}  // namespace

// Runs once for the driver: the adapter table is cleared here and not per adapter, so numbers
// given out survive halts and restarts of single cards. The wrapper has to be initialised before
// the miniport can register with it.
NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
  ZelvGlobals& g = Globals();
  NdisZeroMemory(g.AdapterTable, sizeof g.AdapterTable);
  NdisZeroMemory(g.Versions, sizeof g.Versions);
  g.DriverObject = driverObject;
  NdisInitializeWrapper(&g.WrapperHandle, driverObject, registryPath, nullptr);
  DebugPrint(DBG_INFO, nullptr, nullptr, "enter DriverEntry");
  DebugPrint(DBG_INFO, nullptr, nullptr, "Build date: %s %s", kBuildDate, kBuildTime);
  DebugPrint(DBG_INFO, nullptr, nullptr, "$Revision: 2.0.1.%d $", kBuildNumber);
  char text[64];
  SPrintf(text, "%d|%s|%s", kBuildNumber, kBuildDate, kBuildTime);
  WriteEvtLogEntry(EVT_DRIVER_STARTED, 0, text, nullptr, 0);

  // Handlers not assigned below stay null, which tells NDIS that the driver does not have them.
  NDIS40_MINIPORT_CHARACTERISTICS wanChar{};
  wanChar.MajorNdisVersion = 4;
  wanChar.MinorNdisVersion = 0;
  // Asks NDIS to treat this as a WAN miniport, with its sends arriving through WanSend.
  wanChar.Reserved = NDIS_USE_WAN_WRAPPER;
  wanChar.CheckForHangHandler = CheckForHang;
  wanChar.DisableInterruptHandler = DisableInterrupt;
  wanChar.EnableInterruptHandler = EnableInterrupt;
  wanChar.HaltHandler = NMPHalt;
  wanChar.HandleInterruptHandler = HandleInterrupt;
  wanChar.InitializeHandler = NMPInitialize;
  wanChar.ISRHandler = ISR;
  wanChar.QueryInformationHandler = QueryInformation;
  wanChar.ReconfigureHandler = NMPReconfigure;
  wanChar.ResetHandler = NMPReset;
  wanChar.WanSendHandler = WanSend;
  wanChar.SetInformationHandler = SetInformation;
  DebugPrint(DBG_INFO, nullptr, nullptr, "Call ndismregminiport &WanChar=$%X", Low32(&wanChar));
  NDIS_STATUS status = NdisMRegisterMiniport(g.WrapperHandle, &wanChar, sizeof wanChar);
  DebugPrint(DBG_INFO, nullptr, nullptr, "RegisterMiniport: Status=%x", status);
  if (status != NDIS_STATUS_SUCCESS) {
    EventWithStatus(EVT_REGISTER_FAILED, status);
    NdisTerminateWrapper(g.WrapperHandle, nullptr);
    DebugPrint(DBG_INFO, nullptr, nullptr, "exit DriverEntry (STATUS_UNSUCCESSFUL)");
    return status;
  }
  DebugPrint(DBG_INFO, nullptr, nullptr, "exit DriverEntry (STATUS_SUCCESS)");
  return STATUS_SUCCESS;
}

// Runs Initialize and owns the clean-up. On success the adapter record stays behind as the handler
// context until NMPHalt frees it; on failure everything noted in InitState is undone before the
// record goes.
NDIS_STATUS NMPInitialize(PNDIS_STATUS openErrorStatus, PUINT selectedMediumIndex, PNDIS_MEDIUM mediumArray,
                          UINT mediumArraySize, NDIS_HANDLE miniportAdapterHandle,
                          NDIS_HANDLE wrapperConfigurationContext) {
  if (openErrorStatus) *openErrorStatus = NDIS_STATUS_SUCCESS;
  NDIS_STATUS status;
  {
    InitState s;
    status = Initialize(s, selectedMediumIndex, mediumArray, mediumArraySize, miniportAdapterHandle,
                        wrapperConfigurationContext);
    if (status != NDIS_STATUS_SUCCESS && s.adapter) {
      // The timer's handler gets the adapter record, so it is cancelled before that memory is
      // freed.
      if (s.timerReady) {
        BOOLEAN cancelled;
        NdisMCancelTimer(&s.adapter->PumpTimer, &cancelled);
      }
      UnnumberAdapter(s);
      FreeAdapter(s.adapter);
    }
    // The configuration keys close here, children first.
  }
  DebugPrint(DBG_INFO, nullptr, nullptr, "exit NMPInitialize  Status=$%X", status);
  return status;
}

VOID NMPHalt(NDIS_HANDLE miniportAdapterContext) {
  auto* adapter = static_cast<MiniportAdapter*>(miniportAdapterContext);
  DebugPrint(DBG_INFO, adapter, nullptr, "enter NMPHalt");
  // Set first: from here NMPScheduleResetWorkItem refuses new work, and a queued reset only
  // signals that it is done.
  adapter->Halting = TRUE;
  // A time of 0 waits without limit. The wait keeps the work item from running on an adapter that
  // is freed below.
  if (adapter->ResetWorkItemPending) NdisWaitEvent(&adapter->ResetWorkItemIdle, 0);
  // The application is released only on a card that is ready, and before the card is halted.
  // Either function pointer may be null and is tested before its call.
  if (adapter->CardReady && adapter->Zai.ZAI_ReleaseApplication)
    adapter->Zai.ZAI_ReleaseApplication(adapter, zelv::kDriverDialup);
  if (adapter->Zai.ZAI_Halt) adapter->Zai.ZAI_Halt(adapter);
  NdisFreeSpinLock(&adapter->IntrMsgQueueLock);
  NdisFreeSpinLock(&adapter->FreeMsgQueueLock);
  for (ULONG l = 0; l < adapter->WanEndPoints; ++l) NdisFreeSpinLock(&adapter->LinkTable[l].OutstandingPacketsLock);
  BOOLEAN cancelled;
  NdisMCancelTimer(&adapter->PumpTimer, &cancelled);
  FreeAdapter(adapter);
  DebugPrint(DBG_INFO, nullptr, nullptr, "exit NMPHalt");
}

// Allows one reset at a time: while one is pending, or the adapter is halting, the caller gets
// NDIS_STATUS_FAILURE and nothing is queued.
NDIS_STATUS NMPScheduleResetWorkItem(MiniportAdapter* adapter) {
  if (adapter->Halting || adapter->ResetWorkItemPending) return NDIS_STATUS_FAILURE;
  // Flag and event change before the item is queued, because the routine may run at once and put
  // them back; changed afterwards, they would stay pending for good.
  adapter->ResetWorkItemPending = 1;
  NdisResetEvent(&adapter->ResetWorkItemIdle);
  NDIS_STATUS status = NdisScheduleWorkItem(&adapter->ResetWorkItem);
  // The routine will not run, so the flag and event are put back here; otherwise NMPHalt would
  // wait without end.
  if (status != NDIS_STATUS_SUCCESS) {
    adapter->ResetWorkItemPending = 0;
    NdisSetEvent(&adapter->ResetWorkItemIdle);
  }
  return status;
}

// Frees by Capacity, the size of the block, not by the number of entries in use. Pointer and
// counts are cleared, so a second call, or one on an empty list, frees nothing; info itself stays
// with the caller.
VOID AcFree(AccessControlInfo* info) {
  if (info->Entries) NdisFreeMemory(info->Entries, info->Capacity * static_cast<UINT>(sizeof(AccessControlEntry)), 0);
  info->Entries = nullptr;
  info->Capacity = info->EntryCount = 0;
}

}  // namespace zelvwan

#pragma once
// The DSL modem settings: the Setup dictionary of the DSL domain (any user,
// current host), and the DSL bundle's configuration record made from them.
#include "mac/capibundle/CapiRecords.h"
#include "platform/cf/CFBase.h"

namespace tessarine {

struct DSLPreferencesVariables {
  Str255 sAnnex = {};
  SInt8 sAlternateSetting = 0;
  SInt8 sRFC1483Mode = 0;
  SInt8 sRFC1577Enable = 0;
  SInt8 sRFC2364Enable = 0;
  SInt8 sRFC2364Mode = 0;
  SInt8 sRFC2516Enable = 0;
  SInt16 sRxBufferCount = 0;
  SInt16 sTxBufferCount = 0;
  Str255 sProvider = {};
  SInt16 sVCI = 0;
  SInt16 sVPI = 0;
  SInt16 sVersion = 0;
  SInt16 sGtiStandard = 0, sGtiTrellis = 0, sGtiTxPowerAtten = 0, sGtiCodingGain = 0, sGtiMaxBitsPerBin = 0,
         sGtiTxStartBin = 0, sGtiTxEndBin = 0, sGtiRxStartBin = 0, sGtiRxEndBin = 0, sGtiRxAdjustBin = 0,
         sGtiFramingStruct = 0, sGtiExpandedExchange = 0, sGtiClockType = 0, sGtiMaxDownRate = 0;
  UInt8 sMACAddress[8] = {};  // no key fills it
  SInt16 sIsoMaxBWLimit = 0;  // no key fills it
  // sGtiStandard as last loaded or stored: the modulation is written only
  // when the program changed it, so that an unloaded 0 never replaces the
  // stored or default standard.
  SInt16 sGtiStandardStored = 0;
};

class DSLPreferences {
 public:
  static DSLPreferencesVariables& Vars();  // the current process's

  // Reads Setup into the variables; without Setup nothing changes.
  static void LoadPreferences();
  // Writes the settings the program changes (the RFC settings, VCI, VPI,
  // Version, and the modulation standard when it was changed) into a copy of
  // the stored Setup (or of the default one), keeping its other keys, and
  // synchronises the domain; true when that succeeded.
  static bool SyncPreferences();
  // 'A', 'B' or '?' from Setup's Annex.
  static char GetAnnexType();
  // The Setup dictionary of Resources/<DSL domain>.plist in the application
  // bundle, or null; the caller releases it.
  static CFDictionaryRef GetDefaultDSLPrefs();
  static void FillInTDSLPreferences(capibundle::tCardConfigRec* config);
};

}  // namespace tessarine

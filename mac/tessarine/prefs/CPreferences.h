#pragma once
// The application's own settings (class-wide variables, one set per process),
// loaded from and saved to the application's preference domain, with the
// adapter-sharing switch and the blocked calling numbers of the ISDN domain.
#include <array>
#include <vector>

#include "mac/capibundle/DeviceSetup.h"
#include "platform/cf/CFBase.h"

namespace tessarine {

constexpr int kDeviceKinds = 6;
constexpr int kMaxPanels = 7;
constexpr int kSelectedRouters = 7;

// Load and save groups; the network-router keys need both of these bits.
constexpr UInt32 kAllPrefs = 255;
constexpr UInt32 kPrefsWithoutRouters = 245;
constexpr UInt32 kNetworkRouterBits = 0x02 | 0x08;

struct Rect {
  SInt16 top = 0, left = 0, bottom = 0, right = 0;
};

struct TTracePrefs {
  SInt8 NumberOfControllers = 0;
  SInt64 ControllerChoosen = 0x7FFFFFFF;
  SInt64 FilterChoosen = 0x1FFF;
  SInt64 ErrorChoosen = 7;
  Boolean DataChoosen = true;
};

struct TQuillomar {
  UInt32 address = 0;  // IPv4
  UInt8 active = 0;
};

// A blocked calling number: length-prefixed, up to 42 characters.
using TBlacklistItem = std::array<unsigned char, 43>;

struct CPreferencesVariables {
  SInt16 sVersion = 0;
  Rect sUserBounds;
  SInt16 sSelectedBundle = 0;
  SInt32 sSelectedPanes[kDeviceKinds] = {2500, 2000, 10000, 11000, 15000, 0};
  SInt16 sPrefsTab = 0;
  Boolean sShowInDock = false;
  SInt32 sDockDisplay = 0;
  SInt16 sChargeModel = 0;
  Float32 sChargeAmount = 0;
  SInt32 sDisplayTypes[kDeviceKinds] = {};
  SInt32 sTimeScales[kDeviceKinds] = {};
  SInt32 sTxColors[kDeviceKinds] = {3, 3, 3, 3, 0, 0};
  SInt32 sRxColors[kDeviceKinds] = {1, 1, 1, 1, 0, 0};
  Boolean sOverwriteExisting = true;
  TTracePrefs sTracePrefs;
  Boolean sStopAtEndOfDocument = false;
  Boolean sCaseSensitive = false;
  Boolean sWholeWord = false;
  capibundle::TPortIdentifier sActivePort[kDeviceKinds][kMaxPanels];
  SInt32 sADSLUpstreamStatColor = 0;
  SInt32 sADSLDownstreamStatColor = 1;
  SInt32 sADSLSNRStatColor = 1;
  Boolean sQuillomarActive = false;
  std::vector<TQuillomar> sQuillomarAddresses;  // sorted by address
  SInt32 sQuillomarSelected[kSelectedRouters] = {};
  Boolean sVinShareActive = false;  // ServerInfo/VSActive of the ISDN domain

  // Not stored.
  SInt16 sMaxViews[kDeviceKinds] = {6, 7, 6, 1, 1, 7};
  SInt32 sPaneOrders[kDeviceKinds][kMaxPanels] = {};
};

class CPreferences {
 public:
  static CPreferencesVariables& Vars();  // the current process's

  static void LoadPreferences(UInt32 mask);
  // True when every domain it writes was synchronised.
  static bool SyncPreferences(UInt32 mask);

  static std::vector<TBlacklistItem> LoadBlacklistingPrefs();
  static bool SaveBlacklistingPrefs(const std::vector<TBlacklistItem>& list);

  // The fixed panel orders per device kind.
  static void SetPaneOrders();
  // Marks a known network router active (seen in this run) or adds it.
  static void NoteQuillomar(UInt32 address);

  // Helpers on the application domain; a get leaves *value alone when the
  // key is missing.
  static bool PrefsCopyIntValue(CFStringRef key, SInt8* value);
  static bool PrefsCopyIntValue(CFStringRef key, SInt16* value);
  static bool PrefsCopyIntValue(CFStringRef key, SInt32* value);
  static bool PrefsCopyIntValue(CFStringRef key, SInt64* value);
  static bool PrefsCopyIntValue(CFStringRef key, Float32* value);
  static bool PrefsCopyBoolValue(CFStringRef key, Boolean* value);
  // The whole size must match.
  static bool PrefsCopyDataValue(CFStringRef key, void* data, std::size_t size);
  static void PrefsSetIntValue(CFStringRef key, SInt8 value);
  static void PrefsSetIntValue(CFStringRef key, SInt16 value);
  static void PrefsSetIntValue(CFStringRef key, SInt32 value);
  static void PrefsSetIntValue(CFStringRef key, SInt64 value);
  static void PrefsSetIntValue(CFStringRef key, Float32 value);
  static void PrefsSetBoolValue(CFStringRef key, Boolean value);
  static void PrefsSetDataValue(CFStringRef key, const void* data, std::size_t size);
  // A copy of the stored array, or null; the caller releases it.
  static CFArrayRef PrefsGetArray(CFStringRef key);

  // Helpers on arrays and dictionaries.
  static bool PrefsGetStrArrayValue(CFArrayRef array, CFIndex index, StringPtr text, std::size_t room = 256);
  static void PrefsAppendStrArrayValue(CFMutableArrayRef array, ConstStringPtr text);
  static bool PrefsGetIntArrayValue(CFArrayRef array, CFIndex index, SInt32* value);
  static void PrefsSetIntArrayValue(CFMutableArrayRef array, CFIndex index, SInt32 value);
  static void PrefsAppendIntArrayValue(CFMutableArrayRef array, SInt32 value);
  static bool PrefsGetBoolDictValue(CFDictionaryRef dict, CFStringRef key, Boolean* value);
  static void PrefsSetBoolDictValue(CFMutableDictionaryRef dict, CFStringRef key, Boolean value);
  static bool PrefsGetIntDictValue(CFDictionaryRef dict, CFStringRef key, SInt32* value);
  static void PrefsSetIntDictValue(CFMutableDictionaryRef dict, CFStringRef key, SInt32 value);
  static bool PrefsGetStringDictValue(CFDictionaryRef dict, CFStringRef key, StringPtr text, std::size_t room = 256);
};

}  // namespace tessarine

/*
 * Moves the application's settings between the preference domains and one CPreferencesVariables
 * object per process. LoadPreferences fills that object and SyncPreferences writes all of it back,
 * so a sync without an earlier load overwrites the stored settings with whatever the object holds.
 * Most keys belong to the application's domain; the sharing switch and the call-control list lie
 * in the ISDN domain, which applies to all users of this host. The router keys are handled only
 * when the mask asks for them. The small PrefsCopy, PrefsGet and PrefsSet helpers deal with types
 * and references, and setting a value reaches the disk only with the next synchronize.
 */
#include "mac/tessarine/prefs/CPreferences.h"

#include <algorithm>
#include <cstring>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/prefs/PrefsDomains.h"
#include "mac/tessarine/prefs/PrefsValues.h"
#include "mac/tessarine/utils/StCFRef.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/world/World.h"

namespace tessarine {

using namespace prefs;

namespace {

// One row per device kind and one column per panel; unused columns hold 0. SetPaneOrders copies
// the table as raw bytes, so sPaneOrders must have the same element type and dimensions.
const SInt32 kPaneOrders[kDeviceKinds][kMaxPanels] = {
    {2500, 3000, 4500, 5000, 6000, 7000, 0},
    {2000, 3000, 4000, 5000, 6000, 7000, 13000},
    {8000, 10000, 12000, 9000, 5000, 7000, 0},
    {11000, 0, 0, 0, 0, 0, 0},
    {15000, 0, 0, 0, 0, 0, 0},
    {2000, 3000, 4000, 5000, 6000, 7000, 13000},
};

// The type of the target picks the number conversion. The wrapper releases the copied value on
// return, whether or not it was a number.
template <class T>
bool CopyApp(CFStringRef key, T* value) {
  StCFRef<CFPropertyListRef> v(CFPreferencesCopyAppValue(key, AppDomain()));
  return GetNumber(v.Get(), value);
}

// Changes the value in memory only; SyncPreferences writes the whole domain out at its end.
template <class T>
void SetApp(CFStringRef key, T value) {
  StCFRef<CFNumberRef> n(MakeNumber(value));
  CFPreferencesSetAppValue(key, n, AppDomain());
}

// The stored array as a mutable copy, or a new one.
CFMutableArrayRef StoredArray(CFStringRef key) {
  // The caller owns the result. Starting from the stored array keeps entries beyond those the
  // caller overwrites.
  StCFRef<CFArrayRef> stored(CPreferences::PrefsGetArray(key));
  return stored ? CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, stored) : NewArray();
}

// Asks for exactly this user and host combination, without the search through several domains that
// the application calls make. The caller releases the result.
CFPropertyListRef CopyIsdn(CFStringRef key) {
  return CFPreferencesCopyValue(key, ISDNDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
}

}  // namespace

// All the static methods share this object. Code running outside an emulated process gets the one
// kept for the machine.
CPreferencesVariables& CPreferences::Vars() {
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<CPreferencesVariables>("CPreferences");
  return emu::ThisMachine().Local<CPreferencesVariables>("CPreferences");
}

void CPreferences::SetPaneOrders() { std::memcpy(Vars().sPaneOrders, kPaneOrders, sizeof kPaneOrders); }

// Keeps the list sorted by address, which the binary search needs, and free of duplicates. An
// address loaded from the preferences starts with active 0 and becomes 1 when it is noted here;
// SyncPreferences stores just the active ones.
void CPreferences::NoteQuillomar(UInt32 address) {
  auto& list = Vars().sQuillomarAddresses;
  auto it = std::lower_bound(list.begin(), list.end(), address, [](const TQuillomar& q, UInt32 a) { return q.address < a; });
  if (it != list.end() && it->address == address) it->active = 1;
  else list.insert(it, TQuillomar{address, 1});
}

void CPreferences::LoadPreferences(UInt32 mask) {
  CPreferencesVariables& v = Vars();
  SetPaneOrders();
  // The controller count is carried over the reset of the trace settings, so it survives when no
  // count is stored. The other trace settings start again from their defaults.
  SInt8 controllers = v.sTracePrefs.NumberOfControllers;
  v.sTracePrefs = TTracePrefs();
  v.sTracePrefs.NumberOfControllers = controllers;

  PrefsCopyIntValue(CFSTR("Version"), &v.sVersion);
  UInt8 bounds[8];
  // Eight bytes, high byte first, in the order top, left, bottom, right. The bytes 0x01 0x2C give
  // 300, and 0xFF 0xF6 give -10 through the cast to SInt16. Data of any other length is ignored
  // and the bounds stay as they were.
  if (PrefsCopyDataValue(CFSTR("UserBounds"), bounds, sizeof bounds)) {
    auto s16 = [&](int i) { return static_cast<SInt16>(bounds[i] << 8 | bounds[i + 1]); };
    v.sUserBounds = Rect{s16(0), s16(2), s16(4), s16(6)};
  }
  PrefsCopyIntValue(CFSTR("SelectedBundle"), &v.sSelectedBundle);
  // The wrapper owns the array for the length of the if statement. A stored array that is too
  // short leaves the remaining kinds unchanged, and a longer one is read only up to kDeviceKinds.
  if (StCFRef<CFArrayRef> panes{PrefsGetArray(CFSTR("SelectedPanes"))}) {
    for (CFIndex i = 0; i < kDeviceKinds && i < CFArrayGetCount(panes); ++i) PrefsGetIntArrayValue(panes, i, &v.sSelectedPanes[i]);
  }
  PrefsCopyIntValue(CFSTR("PrefsTab"), &v.sPrefsTab);
  PrefsCopyBoolValue(CFSTR("ShowInDock"), &v.sShowInDock);
  PrefsCopyIntValue(CFSTR("DockDisplay"), &v.sDockDisplay);
  PrefsCopyIntValue(CFSTR("ChargeModel"), &v.sChargeModel);
  PrefsCopyIntValue(CFSTR("ChargeAmount"), &v.sChargeAmount);
  if (StCFRef<CFArrayRef> monitors{PrefsGetArray(CFSTR("MonitorSettings"))}) {
    for (CFIndex i = 0; i < kDeviceKinds && i < CFArrayGetCount(monitors); ++i) {
      CFDictionaryRef d = AsDictionary(CFArrayGetValueAtIndex(monitors, i));
      // An entry that is not a dictionary is passed over, and that kind keeps its present values.
      if (!d) continue;
      PrefsGetIntDictValue(d, CFSTR("DisplayType"), &v.sDisplayTypes[i]);
      PrefsGetIntDictValue(d, CFSTR("TimeScale"), &v.sTimeScales[i]);
      PrefsGetIntDictValue(d, CFSTR("TxColor"), &v.sTxColors[i]);
      PrefsGetIntDictValue(d, CFSTR("RxColor"), &v.sRxColors[i]);
    }
  }
  PrefsCopyBoolValue(CFSTR("OverwriteExisting"), &v.sOverwriteExisting);
  PrefsCopyIntValue(CFSTR("NumberOfControllers"), &v.sTracePrefs.NumberOfControllers);
  PrefsCopyIntValue(CFSTR("ControllerChoosen"), &v.sTracePrefs.ControllerChoosen);
  PrefsCopyIntValue(CFSTR("FilterChoosen"), &v.sTracePrefs.FilterChoosen);
  PrefsCopyIntValue(CFSTR("ErrorChoosen"), &v.sTracePrefs.ErrorChoosen);
  PrefsCopyBoolValue(CFSTR("DataChoosen"), &v.sTracePrefs.DataChoosen);
  PrefsCopyBoolValue(CFSTR("StopAtEndOfDoc"), &v.sStopAtEndOfDocument);
  PrefsCopyBoolValue(CFSTR("CaseSensitive"), &v.sCaseSensitive);
  PrefsCopyBoolValue(CFSTR("WholeWords"), &v.sWholeWord);
  // Three levels: device kind, then panel, then a pair of device name and port name. A level of
  // the wrong type or a pair with fewer than two strings is skipped without disturbing its
  // neighbours.
  if (StCFRef<CFArrayRef> kinds{PrefsGetArray(CFSTR("SelectedPortsStrings"))}) {
    for (CFIndex k = 0; k < kDeviceKinds && k < CFArrayGetCount(kinds); ++k) {
      CFArrayRef panels = AsArray(CFArrayGetValueAtIndex(kinds, k));
      if (!panels) continue;
      for (CFIndex i = 0; i < kMaxPanels && i < CFArrayGetCount(panels); ++i) {
        CFArrayRef pair = AsArray(CFArrayGetValueAtIndex(panels, i));
        if (!pair || CFArrayGetCount(pair) < 2) continue;
        PrefsGetStrArrayValue(pair, 0, v.sActivePort[k][i].deviceName);
        PrefsGetStrArrayValue(pair, 1, v.sActivePort[k][i].portName);
      }
    }
  }
  if (StCFRef<CFPropertyListRef> adsl{CFPreferencesCopyAppValue(CFSTR("ADSLStatSettings"), AppDomain())}) {
    if (CFDictionaryRef d = AsDictionary(adsl)) {
      PrefsGetIntDictValue(d, CFSTR("ADSLUpStatColor"), &v.sADSLUpstreamStatColor);
      PrefsGetIntDictValue(d, CFSTR("ADSLDownStatColor"), &v.sADSLDownstreamStatColor);
      PrefsGetIntDictValue(d, CFSTR("ADSLSNRStatColor"), &v.sADSLSNRStatColor);
    }
  }
  // Read from the ISDN domain, where SyncPreferences also writes it.
  if (StCFRef<CFPropertyListRef> server{CopyIsdn(CFSTR("ServerInfo"))}) {
    if (CFDictionaryRef d = AsDictionary(server)) PrefsGetBoolDictValue(d, CFSTR("VSActive"), &v.sVinShareActive);
  }
  // All the router bits must be set in the mask; a part of them is not enough.
  if ((mask & kNetworkRouterBits) == kNetworkRouterBits) {
    PrefsCopyBoolValue(CFSTR("QuillomarActive"), &v.sQuillomarActive);
    if (StCFRef<CFArrayRef> routers{PrefsGetArray(CFSTR("QuillomarRouters"))}) {
      // Cleared only when a stored array exists; without one the list in memory stays.
      v.sQuillomarAddresses.clear();
      for (CFIndex i = 0; i < CFArrayGetCount(routers); ++i) {
        SInt32 a;
        if (!PrefsGetIntArrayValue(routers, i, &a)) continue;
        // Addresses are stored as signed numbers and turned back here: 0xFFFFFFFE is stored as -2
        // and becomes 0xFFFFFFFE again. The order of the list follows the unsigned value.
        UInt32 address = static_cast<UInt32>(a);
        auto& list = v.sQuillomarAddresses;
        auto it = std::lower_bound(list.begin(), list.end(), address,
                                   [](const TQuillomar& q, UInt32 x) { return q.address < x; });
        // A repeated address is dropped. New ones start inactive, so a router that is not noted
        // again before the next sync disappears from the stored list.
        if (it == list.end() || it->address != address) list.insert(it, TQuillomar{address, 0});
      }
    }
    if (StCFRef<CFArrayRef> selected{PrefsGetArray(CFSTR("QuillomarSelected"))}) {
      for (CFIndex i = 0; i < kSelectedRouters && i < CFArrayGetCount(selected); ++i)
        PrefsGetIntArrayValue(selected, i, &v.sQuillomarSelected[i]);
    }
  }
}

// Writes every value, changed or not. The mask must carry the router bits for the router keys to
// be written, as in LoadPreferences.
bool CPreferences::SyncPreferences(UInt32 mask) {
  CPreferencesVariables& v = Vars();
  PrefsSetIntValue(CFSTR("Version"), v.sVersion);
  UInt8 bounds[8];
  const SInt16 edges[4] = {v.sUserBounds.top, v.sUserBounds.left, v.sUserBounds.bottom, v.sUserBounds.right};
  for (int i = 0; i < 4; ++i) {
    // The reverse of the loading: -10 becomes 0xFFF6 as UInt16 and is stored as 0xFF, 0xF6. The
    // fixed byte order keeps the data independent of the processor.
    bounds[2 * i] = static_cast<UInt8>(static_cast<UInt16>(edges[i]) >> 8);
    bounds[2 * i + 1] = static_cast<UInt8>(edges[i]);
  }
  PrefsSetDataValue(CFSTR("UserBounds"), bounds, sizeof bounds);
  PrefsSetIntValue(CFSTR("SelectedBundle"), v.sSelectedBundle);
  {
    // Only the first kDeviceKinds entries are overwritten; further stored ones are written back as
    // they were.
    StCFRef<CFMutableArrayRef> panes(StoredArray(CFSTR("SelectedPanes")));
    for (CFIndex i = 0; i < kDeviceKinds; ++i) PrefsSetIntArrayValue(panes, i, v.sSelectedPanes[i]);
    CFPreferencesSetAppValue(CFSTR("SelectedPanes"), panes, AppDomain());
  }
  PrefsSetIntValue(CFSTR("PrefsTab"), v.sPrefsTab);
  PrefsSetBoolValue(CFSTR("ShowInDock"), v.sShowInDock);
  PrefsSetIntValue(CFSTR("DockDisplay"), v.sDockDisplay);
  PrefsSetIntValue(CFSTR("ChargeModel"), v.sChargeModel);
  PrefsSetIntValue(CFSTR("ChargeAmount"), v.sChargeAmount);
  {
    StCFRef<CFMutableArrayRef> monitors(StoredArray(CFSTR("MonitorSettings")));
    for (CFIndex i = 0; i < kDeviceKinds; ++i) {
      CFDictionaryRef old = i < CFArrayGetCount(monitors) ? AsDictionary(CFArrayGetValueAtIndex(monitors, i)) : nullptr;
      // Copying the old dictionary keeps keys that are not set here. An entry of another type is
      // replaced by a new dictionary.
      StCFRef<CFMutableDictionaryRef> d(old ? CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, old) : NewDictionary());
      PrefsSetIntDictValue(d, CFSTR("DisplayType"), v.sDisplayTypes[i]);
      PrefsSetIntDictValue(d, CFSTR("TimeScale"), v.sTimeScales[i]);
      PrefsSetIntDictValue(d, CFSTR("TxColor"), v.sTxColors[i]);
      PrefsSetIntDictValue(d, CFSTR("RxColor"), v.sRxColors[i]);
      SetArrayEntry(monitors, i, d);
    }
    CFPreferencesSetAppValue(CFSTR("MonitorSettings"), monitors, AppDomain());
  }
  PrefsSetBoolValue(CFSTR("OverwriteExisting"), v.sOverwriteExisting);
  PrefsSetIntValue(CFSTR("NumberOfControllers"), v.sTracePrefs.NumberOfControllers);
  PrefsSetIntValue(CFSTR("ControllerChoosen"), v.sTracePrefs.ControllerChoosen);
  PrefsSetIntValue(CFSTR("FilterChoosen"), v.sTracePrefs.FilterChoosen);
  PrefsSetIntValue(CFSTR("ErrorChoosen"), v.sTracePrefs.ErrorChoosen);
  PrefsSetBoolValue(CFSTR("DataChoosen"), v.sTracePrefs.DataChoosen);
  PrefsSetBoolValue(CFSTR("StopAtEndOfDoc"), v.sStopAtEndOfDocument);
  PrefsSetBoolValue(CFSTR("CaseSensitive"), v.sCaseSensitive);
  PrefsSetBoolValue(CFSTR("WholeWords"), v.sWholeWord);
  {
    StCFRef<CFMutableArrayRef> kinds(StoredArray(CFSTR("SelectedPortsStrings")));
    for (CFIndex k = 0; k < kDeviceKinds; ++k) {
      CFArrayRef old = k < CFArrayGetCount(kinds) ? AsArray(CFArrayGetValueAtIndex(kinds, k)) : nullptr;
      StCFRef<CFMutableArrayRef> panels(old ? CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, old) : NewArray());
      // Only the panels in use, sMaxViews of this kind, are rewritten, so the stored choices of
      // the panels beyond them are kept. The second test keeps the index inside sActivePort.
      for (CFIndex i = 0; i < v.sMaxViews[k] && i < kMaxPanels; ++i) {
        StCFRef<CFMutableArrayRef> pair(NewArray());
        PrefsAppendStrArrayValue(pair, v.sActivePort[k][i].deviceName);
        PrefsAppendStrArrayValue(pair, v.sActivePort[k][i].portName);
        SetArrayEntry(panels, i, pair);
      }
      SetArrayEntry(kinds, k, panels);
    }
    CFPreferencesSetAppValue(CFSTR("SelectedPortsStrings"), kinds, AppDomain());
  }

  // The sharing switch lives in the ISDN domain, for any user.
  bool isdnOk;
  {
    StCFRef<CFPropertyListRef> stored(CopyIsdn(CFSTR("ServerInfo")));
    CFDictionaryRef old = AsDictionary(stored);
    // ServerInfo can hold other keys than VSActive, so the stored dictionary is changed in a copy
    // and not rebuilt.
    StCFRef<CFMutableDictionaryRef> server(old ? CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, old) : NewDictionary());
    PrefsSetBoolDictValue(server, CFSTR("VSActive"), v.sVinShareActive);
    CFPreferencesSetValue(CFSTR("ServerInfo"), server, ISDNDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    // Writing for all users can fail for an account without the rights to do so. The result is
    // kept until the end, so that the application's own settings are still saved.
    isdnOk = CFPreferencesSynchronize(ISDNDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  }
  {
    StCFRef<CFPropertyListRef> stored(CFPreferencesCopyAppValue(CFSTR("ADSLStatSettings"), AppDomain()));
    CFDictionaryRef old = AsDictionary(stored);
    // Here too the stored dictionary is the base, and only the three colours are replaced.
    StCFRef<CFMutableDictionaryRef> d(old ? CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, old) : NewDictionary());
    PrefsSetIntDictValue(d, CFSTR("ADSLUpStatColor"), v.sADSLUpstreamStatColor);
    PrefsSetIntDictValue(d, CFSTR("ADSLDownStatColor"), v.sADSLDownstreamStatColor);
    PrefsSetIntDictValue(d, CFSTR("ADSLSNRStatColor"), v.sADSLSNRStatColor);
    CFPreferencesSetAppValue(CFSTR("ADSLStatSettings"), d, AppDomain());
  }
  if ((mask & kNetworkRouterBits) == kNetworkRouterBits) {
    PrefsSetBoolValue(CFSTR("QuillomarActive"), v.sQuillomarActive);
    // A new array and not the stored one, so that routers no longer active drop out. With two
    // loaded addresses of which one was noted since, just that one is written.
    StCFRef<CFMutableArrayRef> routers(NewArray());
    for (const TQuillomar& q : v.sQuillomarAddresses)
      if (q.active) PrefsAppendIntArrayValue(routers, static_cast<SInt32>(q.address));
    CFPreferencesSetAppValue(CFSTR("QuillomarRouters"), routers, AppDomain());
    StCFRef<CFMutableArrayRef> selected(StoredArray(CFSTR("QuillomarSelected")));
    for (CFIndex i = 0; i < kSelectedRouters; ++i) PrefsSetIntArrayValue(selected, i, v.sQuillomarSelected[i]);
    CFPreferencesSetAppValue(CFSTR("QuillomarSelected"), selected, AppDomain());
  }
  // Comes after all the application values have been set, as it writes them out together. The
  // method reports success only when both domains were written.
  bool appOk = CFPreferencesAppSynchronize(AppDomain());
  return appOk && isdnOk;
}

// Gives the entries in stored order and skips those that can't be read as strings. A missing key
// or a value of another type gives an empty list.
std::vector<TBlacklistItem> CPreferences::LoadBlacklistingPrefs() {
  std::vector<TBlacklistItem> list;
  StCFRef<CFPropertyListRef> stored(CopyIsdn(CFSTR("CallControl")));
  if (CFArrayRef a = AsArray(stored)) {
    for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) {
      // Cleared anew for each entry, so no characters of the previous one remain behind a shorter
      // text.
      TBlacklistItem item{};
      if (GetPString(CFArrayGetValueAtIndex(a, i), item.data(), item.size())) list.push_back(item);
    }
  }
  return list;
}

// Replaces the whole stored list, so the caller must pass the entries it wants to keep as well. An
// empty list is stored as an empty array. Unlike the single setters, this writes to disk at once
// and reports the result.
bool CPreferences::SaveBlacklistingPrefs(const std::vector<TBlacklistItem>& list) {
  StCFRef<CFMutableArrayRef> a(NewArray());
  for (const TBlacklistItem& item : list) PrefsAppendStrArrayValue(a, item.data());
  CFPreferencesSetValue(CFSTR("CallControl"), a, ISDNDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  return CFPreferencesSynchronize(ISDNDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
}

bool CPreferences::PrefsCopyIntValue(CFStringRef key, SInt8* value) { return CopyApp(key, value); }
bool CPreferences::PrefsCopyIntValue(CFStringRef key, SInt16* value) { return CopyApp(key, value); }
bool CPreferences::PrefsCopyIntValue(CFStringRef key, SInt32* value) { return CopyApp(key, value); }
bool CPreferences::PrefsCopyIntValue(CFStringRef key, SInt64* value) { return CopyApp(key, value); }
bool CPreferences::PrefsCopyIntValue(CFStringRef key, Float32* value) { return CopyApp(key, value); }

// On false *value is not written, so LoadPreferences can call this on fields that already hold
// their defaults and ignore the result.
bool CPreferences::PrefsCopyBoolValue(CFStringRef key, Boolean* value) {
  StCFRef<CFPropertyListRef> v(CFPreferencesCopyAppValue(key, AppDomain()));
  bool b;
  if (!GetBool(v.Get(), &b)) return false;
  *value = b;
  return true;
}

// The size must match exactly, which protects the buffer from longer data and the caller from a
// partly filled one. The buffer is untouched on false.
bool CPreferences::PrefsCopyDataValue(CFStringRef key, void* data, std::size_t size) {
  StCFRef<CFPropertyListRef> v(CFPreferencesCopyAppValue(key, AppDomain()));
  if (!v || CFGetTypeID(v) != CFDataGetTypeID()) return false;
  CFDataRef d = static_cast<CFDataRef>(v.Get());
  if (static_cast<std::size_t>(CFDataGetLength(d)) != size) return false;
  std::memcpy(data, CFDataGetBytePtr(d), size);
  return true;
}

void CPreferences::PrefsSetIntValue(CFStringRef key, SInt8 value) { SetApp(key, value); }
void CPreferences::PrefsSetIntValue(CFStringRef key, SInt16 value) { SetApp(key, value); }
void CPreferences::PrefsSetIntValue(CFStringRef key, SInt32 value) { SetApp(key, value); }
void CPreferences::PrefsSetIntValue(CFStringRef key, SInt64 value) { SetApp(key, value); }
void CPreferences::PrefsSetIntValue(CFStringRef key, Float32 value) { SetApp(key, value); }

// The two boolean constants belong to Core Foundation, so there is nothing to release here.
void CPreferences::PrefsSetBoolValue(CFStringRef key, Boolean value) {
  CFPreferencesSetAppValue(key, value ? kCFBooleanTrue : kCFBooleanFalse, AppDomain());
}

// CFDataCreate copies the bytes, so the caller's buffer may be a local one.
void CPreferences::PrefsSetDataValue(CFStringRef key, const void* data, std::size_t size) {
  StCFRef<CFDataRef> d(CFDataCreate(kCFAllocatorDefault, static_cast<const UInt8*>(data), static_cast<CFIndex>(size)));
  CFPreferencesSetAppValue(key, d, AppDomain());
}

// The caller must release the result; the callers here put it into a StCFRef. A value of another
// type is released at once and reported as null, just like a missing key.
CFArrayRef CPreferences::PrefsGetArray(CFStringRef key) {
  CFPropertyListRef v = CFPreferencesCopyAppValue(key, AppDomain());
  if (v && CFGetTypeID(v) == CFArrayGetTypeID()) return static_cast<CFArrayRef>(v);
  if (v) CFRelease(v);
  return nullptr;
}

// The index is checked here because CFArrayGetValueAtIndex must not be called outside the array.
bool CPreferences::PrefsGetStrArrayValue(CFArrayRef array, CFIndex index, StringPtr text, std::size_t room) {
  if (!array || index < 0 || index >= CFArrayGetCount(array)) return false;
  return GetPString(CFArrayGetValueAtIndex(array, index), text, room);
}

// The local string is released on return, so the array has to hold its own reference.
void CPreferences::PrefsAppendStrArrayValue(CFMutableArrayRef array, ConstStringPtr text) {
  StCFRef<CFStringRef> s(MakeString(text));
  CFArrayAppendValue(array, s);
}

bool CPreferences::PrefsGetIntArrayValue(CFArrayRef array, CFIndex index, SInt32* value) {
  if (!array || index < 0 || index >= CFArrayGetCount(array)) return false;
  return GetNumber(CFArrayGetValueAtIndex(array, index), value);
}

// Callers here go through the indexes upward from 0.
void CPreferences::PrefsSetIntArrayValue(CFMutableArrayRef array, CFIndex index, SInt32 value) {
  StCFRef<CFNumberRef> n(MakeNumber(value));
  SetArrayEntry(array, index, n);
}

void CPreferences::PrefsAppendIntArrayValue(CFMutableArrayRef array, SInt32 value) {
  StCFRef<CFNumberRef> n(MakeNumber(value));
  CFArrayAppendValue(array, n);
}

// On false *value keeps what it had, so the sharing switch stays unchanged when its key is
// missing.
bool CPreferences::PrefsGetBoolDictValue(CFDictionaryRef dict, CFStringRef key, Boolean* value) {
  bool b;
  if (!dict || !GetBool(CFDictionaryGetValue(dict, key), &b)) return false;
  *value = b;
  return true;
}

void CPreferences::PrefsSetBoolDictValue(CFMutableDictionaryRef dict, CFStringRef key, Boolean value) {
  SetBool(dict, key, value);
}

// A null dictionary gives false before any lookup is made.
bool CPreferences::PrefsGetIntDictValue(CFDictionaryRef dict, CFStringRef key, SInt32* value) {
  return dict && GetNumber(CFDictionaryGetValue(dict, key), value);
}

void CPreferences::PrefsSetIntDictValue(CFMutableDictionaryRef dict, CFStringRef key, SInt32 value) {
  SetNumber(dict, key, value);
}

// room is passed on to GetPString as the size of the text buffer, with the length byte included.
bool CPreferences::PrefsGetStringDictValue(CFDictionaryRef dict, CFStringRef key, StringPtr text, std::size_t room) {
  return dict && GetPString(CFDictionaryGetValue(dict, key), text, room);
}

}  // namespace tessarine

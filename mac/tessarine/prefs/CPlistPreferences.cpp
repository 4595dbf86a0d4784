/*
 * Reads and writes the port settings as nested property lists. A record is matched to its stored
 * entry by exact card name, by port kind and by its position among the ports of that kind. Loading
 * a record that has no entry gives it the defaults and also writes entries made from the port
 * cache of CConfigurationPreferences, so that cache has to be filled first. Saving only replaces
 * an entry that exists already. The array read last is held in mDevices, and dictionaries taken
 * from it are borrowed, so they last only until the next read or the end of the object.
 */
#include "mac/tessarine/prefs/CPlistPreferences.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/prefs/CConfigurationPreferences.h"
#include "mac/tessarine/prefs/PrefsDomains.h"
#include "mac/tessarine/prefs/PrefsValues.h"
#include "mac/tessarine/utils/StCFRef.h"
#include "platform/cf/CoreFoundation.h"

namespace tessarine {

using capibundle::PToString;
using capibundle::TDeviceSetup;
using namespace prefs;

namespace {

// Counts characters without the Pascal length byte; the reads below therefore pass one more as the
// room.
constexpr std::size_t kMaxNumberChars = 30;  // MSN and sub-address in the domain

bool Contains(ConstStringPtr text, const char* part) { return PToString(text).find(part) != std::string::npos; }

// A value that can't be read as a string gives an empty text, which matches no port kind in the
// comparisons below.
std::string TextOf(CFTypeRef v) {
  Str255 s;
  return GetPString(v, s, sizeof s) ? PToString(s) : std::string();
}

// Accepts a null kind, which PortKindOf returns for a port name with none of the four words;
// strcmp must not be given null.
bool Same(const char* kind, const char* other) { return kind && std::strcmp(kind, other) == 0; }

}  // namespace

const char* PortKindOf(const TDeviceSetup& setup) {
  // The order decides when a name contains more than one of the words: a name with both MLPPP and
  // COM counts as MLPPP.
  for (const char* kind : {"MLPPP", "FAX", "COM", "POTS"})
    if (Contains(setup.portName, kind)) return kind;
  return nullptr;
}

CPlistPreferences::CPlistPreferences(capibundle::EBundleType bundle) : mBundle(bundle) {}

// Releases the one reference ReadDevices holds; copying is deleted in the header so that two
// objects can't release the same array.
CPlistPreferences::~CPlistPreferences() {
  if (mDevices) CFRelease(mDevices);
}

// The copy call hands over a reference, which mDevices keeps; callers must not release the result.
// The old array is released and the pointer cleared first, so a missing or wrongly typed value
// leaves null and not a stale pointer.
CFArrayRef CPlistPreferences::ReadDevices() {
  if (mDevices) CFRelease(mDevices);
  mDevices = nullptr;
  CFPropertyListRef v = CFPreferencesCopyValue(CFSTR("Devices"), ISDNDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  if (v && CFGetTypeID(v) == CFArrayGetTypeID()) mDevices = static_cast<CFArrayRef>(v);
  else if (v) CFRelease(v);
  return mDevices;
}

// Setting the value only changes it in memory; the synchronize call writes it out, and its result
// is the one reported. mDevices keeps the array read before and is not refreshed here.
bool CPlistPreferences::StoreDevices(CFArrayRef devices) {
  CFPreferencesSetValue(CFSTR("Devices"), devices, ISDNDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  return CFPreferencesSynchronize(ISDNDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
}

void CPlistPreferences::LoadEntriesFromPlist(TDeviceSetup* setup) {
  if (!setup) return;
  const char* kind = PortKindOf(*setup);
  std::string card = PToString(setup->deviceName);
  // An index of 0, as in a record that was never numbered, counts as the first port of its kind.
  SInt16 wanted = std::max<SInt16>(1, setup->kindIndex);
  CFArrayRef devices = ReadDevices();
  // With no stored array at all, entries are written for every device in the cache, not just for
  // this one.
  if (!devices) {
    CConfigurationPreferences::CreateDefaultPortPrefs(setup);
    CreateAllDevices();
    return;
  }
  // A port of no known kind skips the search and ends at the defaults below.
  for (CFIndex i = 0; kind && i < CFArrayGetCount(devices); ++i) {
    CFDictionaryRef device = AsDictionary(CFArrayGetValueAtIndex(devices, i));
    if (!device || !CFDictionaryGetValue(device, CFSTR("DeviceName")) ||
        TextOf(CFDictionaryGetValue(device, CFSTR("DeviceName"))) != card)
      continue;
    CFArrayRef ports = AsArray(CFDictionaryGetValue(device, CFSTR("Ports")));
    if (!ports) continue;
    // Counting starts again for each device entry. With the suffixes COM, FAX, COM and wanted = 2,
    // n becomes 1 at the first port and 2 at the third, whose settings are taken.
    SInt16 n = 0;
    for (CFIndex p = 0; p < CFArrayGetCount(ports); ++p) {
      CFDictionaryRef port = AsDictionary(CFArrayGetValueAtIndex(ports, p));
      CFTypeRef suffix = port ? CFDictionaryGetValue(port, CFSTR("Suffix")) : nullptr;
      // The stored suffix is compared whole, since SetAllEntries writes the bare kind and not the
      // full port name.
      if (!suffix || TextOf(suffix) != kind) continue;
      if (++n == wanted) {
        GetAllEntries(port, setup);
        return;
      }
    }
  }
  CConfigurationPreferences::CreateDefaultPortPrefs(setup);
  CreateDeviceEntries(*setup);
}

// Appends one device entry for the record's card, with ports built from the cache. It gives up
// silently when the bundle can't be asked or no controller carries that card name.
void CPlistPreferences::CreateDeviceEntries(const TDeviceSetup& setup) {
  std::string card = PToString(setup.deviceName);
  // A record without a card name names no device: no entries for it.
  if (card.empty()) return;
  UInt16 controllers = 0;
  if (capibundle::GetNumberOfControllers(mBundle, &controllers) != noErr) return;
  UInt16 controller = 0;
  // Stops at the first controller whose name contains the card name; the c != 0 test ends the loop
  // if the 16-bit counter wraps.
  for (UInt16 c = 1; c <= controllers && c != 0 && !controller; ++c) {
    Str63 name;
    if (capibundle::GetCardName(mBundle, c, name) == noErr && PToString(name).find(card) != std::string::npos) controller = c;
  }
  if (!controller) return;
  UInt16 portCount = 0;
  if (capibundle::GetNumberOfPorts(mBundle, &portCount, controller) != noErr) return;
  auto& cache = CConfigurationPreferences::PortPrefs();
  StCFRef<CFMutableArrayRef> ports(NewArray());
  for (TDeviceSetup& cached : cache) {
    if (PToString(cached.deviceName) != card) continue;
    // Done before the count check, so every cached record of this card goes back to the defaults,
    // including those beyond portCount that get no entry. Values loaded or changed earlier in
    // these records are lost.
    CConfigurationPreferences::CreateDefaultPortPrefs(&cached);
    if (CFArrayGetCount(ports) >= portCount) continue;
    StCFRef<CFMutableDictionaryRef> port(NewDictionary());
    SetAllEntries(port, &cached, false);
    CFArrayAppendValue(ports, port);
  }
  StCFRef<CFMutableDictionaryRef> device(NewDictionary());
  StCFRef<CFStringRef> name(MakeString(setup.deviceName));
  CFDictionarySetValue(device, CFSTR("DeviceName"), name);
  CFDictionarySetValue(device, CFSTR("Ports"), ports);
  // The stored array can't be changed in place, so a mutable copy takes the new entry and the
  // other devices are written back unchanged.
  StCFRef<CFMutableArrayRef> devices(mDevices ? CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, mDevices) : NewArray());
  CFArrayAppendValue(devices, device);
  StoreDevices(devices);
}

// Writes a complete new Devices array from the cache, grouped by controllerId. It replaces
// whatever is under the key, so it is meant for the case where no array could be read.
void CPlistPreferences::CreateAllDevices() {
  auto& cache = CConfigurationPreferences::PortPrefs();
  if (cache.empty()) return;
  // The records written here have never been loaded; they are written with
  // the defaults rather than their empty fields.
  for (std::size_t i = 0; i < cache.size(); ++i)
    if (i == 0 || cache[i].removePersist == 0) CConfigurationPreferences::CreateDefaultPortPrefs(&cache[i]);
  // Collects each controllerId once, in cache order. Records with the ids 1, 1, 2 give two
  // devices, the first with two ports.
  std::vector<UInt32> controllers;
  for (const TDeviceSetup& s : cache)
    if (std::find(controllers.begin(), controllers.end(), s.controllerId) == controllers.end()) controllers.push_back(s.controllerId);
  StCFRef<CFMutableArrayRef> devices(NewArray());
  for (UInt32 c : controllers) {
    const TDeviceSetup* first = nullptr;
    StCFRef<CFMutableArrayRef> ports(NewArray());
    for (const TDeviceSetup& s : cache) {
      if (s.controllerId != c) continue;
      if (!first) first = &s;
      StCFRef<CFMutableDictionaryRef> port(NewDictionary());
      SetAllEntries(port, &s, false);
      CFArrayAppendValue(ports, port);
    }
    // The group's first record names the device; without a name a later load could not find the
    // entry, so it is left out.
    if (!first || first->deviceName[0] == 0) continue;
    StCFRef<CFMutableDictionaryRef> device(NewDictionary());
    StCFRef<CFStringRef> name(MakeString(first->deviceName));
    CFDictionarySetValue(device, CFSTR("DeviceName"), name);
    CFDictionarySetValue(device, CFSTR("Ports"), ports);
    CFArrayAppendValue(devices, device);
  }
  StoreDevices(devices);
}

// Rebuilds the path down to one port: a copy of the outer array, a new device dictionary, a copy
// of its ports and a fresh port dictionary. The loops read the original arrays and write to the
// copies, whose indexes are the same.
bool CPlistPreferences::SaveEntriesToPlist(TDeviceSetup* setup) {
  if (!setup) return false;
  CFArrayRef devices = ReadDevices();
  const char* kind = PortKindOf(*setup);
  if (!devices || !kind) return false;
  std::string card = PToString(setup->deviceName);
  SInt16 wanted = std::max<SInt16>(1, setup->kindIndex);
  StCFRef<CFMutableArrayRef> copy(CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, devices));
  for (CFIndex i = 0; i < CFArrayGetCount(devices); ++i) {
    CFDictionaryRef device = AsDictionary(CFArrayGetValueAtIndex(devices, i));
    CFTypeRef deviceName = device ? CFDictionaryGetValue(device, CFSTR("DeviceName")) : nullptr;
    if (!deviceName || TextOf(deviceName) != card) continue;
    // The new dictionary gets only DeviceName and Ports; any other key of the stored device is
    // dropped.
    StCFRef<CFMutableDictionaryRef> replaced(NewDictionary());
    CFDictionarySetValue(replaced, CFSTR("DeviceName"), deviceName);
    CFArrayRef ports = AsArray(CFDictionaryGetValue(device, CFSTR("Ports")));
    bool saved = false;
    if (ports) {
      StCFRef<CFMutableArrayRef> portsCopy(CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, ports));
      SInt16 n = 0;
      for (CFIndex p = 0; p < CFArrayGetCount(ports) && !saved; ++p) {
        CFDictionaryRef port = AsDictionary(CFArrayGetValueAtIndex(ports, p));
        CFTypeRef suffix = port ? CFDictionaryGetValue(port, CFSTR("Suffix")) : nullptr;
        // The order of the tests matters: n is raised only for a port of the right kind, so it
        // counts those ports alone.
        if (!suffix || TextOf(suffix) != kind || ++n != wanted) continue;
        StCFRef<CFMutableDictionaryRef> fresh(NewDictionary());
        SetAllEntries(fresh, setup, true);
        CFArraySetValueAtIndex(portsCopy, p, fresh);
        saved = true;
      }
      CFDictionarySetValue(replaced, CFSTR("Ports"), portsCopy);
    }
    CFArraySetValueAtIndex(copy, i, replaced);
    // Storing happens only after a port was replaced. Otherwise the search goes on to a further
    // device of the same name, and the copy is thrown away if none fits.
    if (saved) return StoreDevices(copy);
  }
  return false;
}

// Every setting has its own fallback, so an entry lacking some keys still gives a usable record.
// Settings that don't apply to the port's kind are mostly left as they were in the record.
void CPlistPreferences::GetAllEntries(CFDictionaryRef port, TDeviceSetup* s) {
  if (!port || !s) return;
  const char* kind = PortKindOf(*s);
  bool pots = Same(kind, "POTS"), mlppp = Same(kind, "MLPPP"), com = Same(kind, "COM"), fax = Same(kind, "FAX");
  SInt16 v;
  // Without a stored protocol the kind decides: 5 for MLPPP and COM, 3 for FAX. Other ports keep
  // the value they have.
  if (GetSInt16Value(port, CFSTR("Protocol"), &v)) s->protocol = v;
  else if (mlppp || com) s->protocol = 5;
  else if (fax) s->protocol = 3;
  // A value outside the range is replaced by the fallback, not moved to the nearest limit: a
  // RemovePersist of 250 becomes 120, not 240. Both limits are allowed values.
  auto ranged = [&](CFStringRef key, SInt16 lo, SInt16 hi, SInt16 fallback, SInt16* field) {
    *field = GetSInt16Value(port, key, &v) && v >= lo && v <= hi ? v : fallback;
  };
  if (!pots) {
    s->channels = GetSInt16Value(port, CFSTR("Channels"), &v) ? v : 1;
    ranged(CFSTR("RemovePersist"), 20, 240, 120, &s->removePersist);
    ranged(CFSTR("AddPersist"), 20, 240, 120, &s->addPersist);
    ranged(CFSTR("RemoveThreshold"), 1, 100, 40, &s->removeThreshold);
    ranged(CFSTR("AddThreshold"), 1, 100, 85, &s->addThreshold);
    if (!GetBoolValue(port, CFSTR("AuthenticationConversion"), &s->authenticationConversion)) s->authenticationConversion = 1;
    if (!GetBoolValue(port, CFSTR("FastRelease"), &s->fastRelease)) s->fastRelease = 0;
    if (!GetBoolValue(port, CFSTR("ThruPut_BOD"), &s->thruPutBOD)) s->thruPutBOD = 0;
  }
  if (mlppp && !GetBoolValue(port, CFSTR("Resource_BOD"), &s->resourceBOD)) s->resourceBOD = 1;
  if (!GetBoolValue(port, CFSTR("AcceptAllCalls"), &s->acceptAllCalls)) s->acceptAllCalls = 1;
  if ((mlppp || com || fax || pots) && !GetBoolValue(port, CFSTR("byMSN"), &s->byMSN)) s->byMSN = 0;
  if ((mlppp || com) && !GetBoolValue(port, CFSTR("bySubAddress"), &s->bySubAddress)) s->bySubAddress = 0;
  // 31 bytes of room: the length byte and up to 30 characters.
  GetStringValue(port, CFSTR("MSN"), s->msn, kMaxNumberChars + 1);
  if (mlppp || com) GetStringValue(port, CFSTR("Subaddress"), s->subAddress, kMaxNumberChars + 1);
}

// Fills a port dictionary with the keys that fit the port's kind. The entries made from the cache
// pass false for resetDChannel, so that creating defaults leaves the line's protocol setting
// alone.
void CPlistPreferences::SetAllEntries(CFMutableDictionaryRef port, const TDeviceSetup* s, bool resetDChannel) {
  if (!port || !s) return;
  const char* kind = PortKindOf(*s);
  bool pots = Same(kind, "POTS"), mlppp = Same(kind, "MLPPP"), com = Same(kind, "COM");
  if (!pots && resetDChannel) {
    StCFRef<CFNumberRef> zero(MakeNumber<SInt16>(0));
    // This key lies in the domain itself, not in the port dictionary. It is only set here; the
    // synchronize call in StoreDevices writes it out together with Devices.
    CFPreferencesSetValue(CFSTR("DChannelProtocol"), zero, ISDNDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  }
  // A port of no known kind is stored under its full name instead.
  StCFRef<CFStringRef> suffix(kind ? MakeString(std::string(kind)) : MakeString(s->portName));
  CFDictionarySetValue(port, CFSTR("Suffix"), suffix);
  if (!pots) {
    SetSInt16Value(port, CFSTR("Protocol"), s->protocol);
    SetSInt16Value(port, CFSTR("Channels"), s->channels);
    SetSInt16Value(port, CFSTR("RemovePersist"), s->removePersist);
    SetSInt16Value(port, CFSTR("AddPersist"), s->addPersist);
    SetSInt16Value(port, CFSTR("RemoveThreshold"), s->removeThreshold);
    SetSInt16Value(port, CFSTR("AddThreshold"), s->addThreshold);
    SetBooleanValue(port, CFSTR("AuthenticationConversion"), s->authenticationConversion);
    SetBooleanValue(port, CFSTR("FastRelease"), s->fastRelease);
  }
  if (mlppp) {
    SetBooleanValue(port, CFSTR("ThruPut_BOD"), s->thruPutBOD);
    SetBoolValueFromShort(port, CFSTR("Resource_BOD"), s->resourceBOD);
  }
  SetBoolValueFromShort(port, CFSTR("AcceptAllCalls"), s->acceptAllCalls);
  if (mlppp || com || pots) SetBoolValueFromShort(port, CFSTR("byMSN"), s->byMSN);
  if (mlppp || com) SetBoolValueFromShort(port, CFSTR("bySubAddress"), s->bySubAddress);
  SetStringValue(port, CFSTR("MSN"), s->msn, kMaxNumberChars);
  if (mlppp || com) SetStringValue(port, CFSTR("Subaddress"), s->subAddress, kMaxNumberChars);
}

bool CPlistPreferences::GetSInt16Value(CFDictionaryRef dict, CFStringRef key, SInt16* value) {
  return dict && GetNumber(CFDictionaryGetValue(dict, key), value);
}

void CPlistPreferences::SetSInt16Value(CFMutableDictionaryRef dict, CFStringRef key, SInt16 value) { SetNumber(dict, key, value); }

// The two overloads serve the record's flag fields, which are partly 16 and partly 8 bits wide. On
// false *value is untouched, and GetAllEntries then sets the default.
bool CPlistPreferences::GetBoolValue(CFDictionaryRef dict, CFStringRef key, SInt16* value) {
  bool b;
  if (!dict || !GetBool(CFDictionaryGetValue(dict, key), &b)) return false;
  *value = b ? 1 : 0;
  return true;
}

bool CPlistPreferences::GetBoolValue(CFDictionaryRef dict, CFStringRef key, UInt8* value) {
  bool b;
  if (!dict || !GetBool(CFDictionaryGetValue(dict, key), &b)) return false;
  *value = b ? 1 : 0;
  return true;
}

// Any nonzero value is stored as true, so a 2 comes back as 1 after loading.
void CPlistPreferences::SetBoolValueFromShort(CFMutableDictionaryRef dict, CFStringRef key, SInt16 value) {
  SetBool(dict, key, value != 0);
}

void CPlistPreferences::SetBooleanValue(CFMutableDictionaryRef dict, CFStringRef key, Boolean value) {
  SetBool(dict, key, value != 0);
}

bool CPlistPreferences::GetStringValue(CFDictionaryRef dict, CFStringRef key, StringPtr text, std::size_t room) {
  return dict && GetPString(CFDictionaryGetValue(dict, key), text, room);
}

// maxChars leaves out the length byte, unlike room in GetStringValue. The local string is released
// on return, so the dictionary has to hold its own reference.
void CPlistPreferences::SetStringValue(CFMutableDictionaryRef dict, CFStringRef key, ConstStringPtr text, std::size_t maxChars) {
  StCFRef<CFStringRef> s(MakeString(text, maxChars));
  CFDictionarySetValue(dict, key, s);
}

}  // namespace tessarine

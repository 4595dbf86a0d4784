#pragma once
// SystemConfiguration preferences: a session on the machine's network
// configuration, the property list
// /Library/Preferences/SystemConfiguration/preferences.plist (a relative
// preferences id names a file in that folder; "preferences.xml", the name of
// older systems, is the same file).
//
// Values read through a session are immutable and belong to the session;
// changes stay in the session until SCPreferencesCommitChanges writes them
// (a new file renamed over the old one) and SCPreferencesApplyChanges makes
// the system use the committed configuration. Commit and apply need root.
//
// Paths name dictionaries inside the preferences ("/Sets/<id>/Network").
// A dictionary holding "__LINK__" is a link to the dictionary at that path:
// reading and setting a path follow links at every component, the last one
// included, so that setting a link's path changes the linked dictionary;
// SCPreferencesPathGetLink, SCPreferencesPathSetLink and
// SCPreferencesPathRemoveValue act on the link entry itself.
#include <string>

#include "platform/cf/CFBase.h"
#include "platform/cf/CFString.h"

struct __SCPreferences;
using SCPreferencesRef = const __SCPreferences*;

enum : int {
  kSCStatusOK = 0,
  kSCStatusFailed = 1001,
  kSCStatusInvalidArgument = 1002,
  kSCStatusAccessError = 1003,
  kSCStatusNoKey = 1004,
  kSCStatusKeyExists = 1005,
  kSCStatusLocked = 1006,
  kSCStatusNeedLock = 1007,
  kSCStatusNoPrefsSession = 3001,
  kSCStatusPrefsBusy = 3002,
  kSCStatusNoConfigFile = 3003,
  kSCStatusNoLink = 3004,
  kSCStatusStale = 3005,
  kSCStatusMaxLink = 3006,
};

// The status of the calling thread's last SystemConfiguration call.
int SCError();
const char* SCErrorString(int status);

CFTypeID SCPreferencesGetTypeID();
// Null when the file exists but holds no readable dictionary.
SCPreferencesRef SCPreferencesCreate(CFAllocatorRef alloc, CFStringRef name, CFStringRef prefsID);
// Fails with kSCStatusStale when the file changed since the session read it,
// kSCStatusPrefsBusy when another session holds the lock (or waits for it
// when wait is set).
Boolean SCPreferencesLock(SCPreferencesRef prefs, Boolean wait);
Boolean SCPreferencesUnlock(SCPreferencesRef prefs);
Boolean SCPreferencesCommitChanges(SCPreferencesRef prefs);
Boolean SCPreferencesApplyChanges(SCPreferencesRef prefs);
// Reads the file again, dropping uncommitted changes.
void SCPreferencesSynchronize(SCPreferencesRef prefs);
CFDataRef SCPreferencesGetSignature(SCPreferencesRef prefs);
CFArrayRef SCPreferencesCopyKeyList(SCPreferencesRef prefs);
CFPropertyListRef SCPreferencesGetValue(SCPreferencesRef prefs, CFStringRef key);
Boolean SCPreferencesAddValue(SCPreferencesRef prefs, CFStringRef key, CFPropertyListRef value);
Boolean SCPreferencesSetValue(SCPreferencesRef prefs, CFStringRef key, CFPropertyListRef value);
Boolean SCPreferencesRemoveValue(SCPreferencesRef prefs, CFStringRef key);

// An empty dictionary under a new unique key below prefix; its path.
CFStringRef SCPreferencesPathCreateUniqueChild(SCPreferencesRef prefs, CFStringRef prefix);
CFDictionaryRef SCPreferencesPathGetValue(SCPreferencesRef prefs, CFStringRef path);
CFStringRef SCPreferencesPathGetLink(SCPreferencesRef prefs, CFStringRef path);
// Creates missing dictionaries on the way.
Boolean SCPreferencesPathSetValue(SCPreferencesRef prefs, CFStringRef path, CFDictionaryRef value);
Boolean SCPreferencesPathSetLink(SCPreferencesRef prefs, CFStringRef path, CFStringRef link);
Boolean SCPreferencesPathRemoveValue(SCPreferencesRef prefs, CFStringRef path);

// /System/System ComputerName and ComputerNameEncoding; a null name removes
// them.
Boolean SCPreferencesSetComputerName(SCPreferencesRef prefs, CFStringRef name, CFStringEncoding nameEncoding);

namespace emu {
class Machine;
}
namespace macsys {
// How often the machine's network configuration was applied, and the path of
// the file last applied.
struct AppliedNetworkConfiguration {
  int count = 0;
  std::string path;
};
const AppliedNetworkConfiguration& NetworkConfigurationApplied(emu::Machine& machine);
}  // namespace macsys

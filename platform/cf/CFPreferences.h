#pragma once
// CFPreferences: preference domains (application x user x host) kept as
// property-list files on the machine's disk, as Mac OS X keeps them (read in
// either format, written in the binary one):
//   current user, any host      ~/Library/Preferences/<app>.plist
//   current user, current host  ~/Library/Preferences/ByHost/<app>.<host id>.plist
//   any user, current host      /Library/Preferences/<app>.plist
//   any user, any host          /Network/Library/Preferences/<app>.plist
// The any application domain is ".GlobalPreferences". Each process caches the
// domains it has read; CFPreferencesSynchronize writes the keys this process
// changed into the file as it now stands and reads the file again. A file
// that is there but cannot be read reads as an empty domain and is never
// replaced.
#include <string>

#include "platform/cf/CFBase.h"

namespace emu {
class Machine;
}

extern const CFStringRef kCFPreferencesAnyApplication;
extern const CFStringRef kCFPreferencesCurrentApplication;
extern const CFStringRef kCFPreferencesAnyHost;
extern const CFStringRef kCFPreferencesCurrentHost;
extern const CFStringRef kCFPreferencesAnyUser;
extern const CFStringRef kCFPreferencesCurrentUser;

// The value of the first domain that has the key, searched from the most
// specific (current user, application, current host) to the most general
// (any user, any application, any host).
CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
Boolean CFPreferencesGetAppBooleanValue(CFStringRef key, CFStringRef applicationID, Boolean* keyExistsAndHasValidFormat);
CFIndex CFPreferencesGetAppIntegerValue(CFStringRef key, CFStringRef applicationID, Boolean* keyExistsAndHasValidFormat);
// Current user, any host. A null value removes the key.
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID);
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);

CFPropertyListRef CFPreferencesCopyValue(CFStringRef key, CFStringRef applicationID, CFStringRef userName,
                                         CFStringRef hostName);
void CFPreferencesSetValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID, CFStringRef userName,
                           CFStringRef hostName);
// False when the changes cannot be written (the user may not write there,
// the file there cannot be read, or the write failed); the changes then stay
// in this process's cache.
Boolean CFPreferencesSynchronize(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName);
CFArrayRef CFPreferencesCopyKeyList(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName);

namespace cf {
// The Mac path of a domain's file for the current machine and user.
std::string PreferencesFilePath(CFStringRef applicationID, CFStringRef userName, CFStringRef hostName);
// The host part of by-host file names: 12 hex digits derived from the
// machine's name.
std::string HostIdentifier(const emu::Machine& machine);
}  // namespace cf

#include "mac/tessarine/sharing/CVinShare.h"

#include <cstring>
#include <string>

#include "mac/capibundle/CapiBundle.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "mac/tessarine/prefs/PrefsDomains.h"
#include "mac/tessarine/utils/StCFRef.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/macsys/OpenTransport.h"

namespace tessarine {

namespace cb = capibundle;

OSStatus CVinShare::OTValidateAddress(ConstStringPtr text, UInt32* address) {
  std::string s(reinterpret_cast<const char*>(text + 1), text[0]);
  InetHost host = 0;
  OSStatus err = OTInetStringToHost(s.c_str(), &host);
  if (err == noErr && address) *address = host;
  return err;
}

OSStatus CVinShare::WriteDataToDriver() {
  StCFRef<CFPropertyListRef> stored(
      CFPreferencesCopyValue(CFSTR("ServerInfo"), ISDNDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost));
  if (!stored || CFGetTypeID(stored) != CFDictionaryGetTypeID()) return noErr;
  auto dict = static_cast<CFDictionaryRef>(stored.Get());
  Str255 address = {0}, user = {0}, password = {0};
  CPreferences::PrefsGetStringDictValue(dict, CFSTR("VSServerAddress"), address, 31);
  CPreferences::PrefsGetStringDictValue(dict, CFSTR("VSUsername"), user, 31);
  CPreferences::PrefsGetStringDictValue(dict, CFSTR("VSPassword"), password, 31);
  // A missing port is the protocol's own, not 0.
  SInt32 port = static_cast<SInt32>(kVinShareDefaultPort);
  CPreferences::PrefsGetIntDictValue(dict, CFSTR("VSServerPort"), &port);
  Boolean guest = false;
  CPreferences::PrefsGetBoolDictValue(dict, CFSTR("VSGuest"), &guest);

  cb::vinShareConfig config;
  if (address[0] != 0) {
    UInt32 host = 0;
    if (OSStatus err = OTValidateAddress(address, &host)) return err;
    for (int i = 0; i < 4; ++i) config.address[i] = static_cast<UInt8>(host >> (24 - 8 * i));  // network order
  }
  config.enabled = CPreferences::Vars().sVinShareActive ? 1 : 0;
  config.guest = guest ? 1 : 0;
  config.port = static_cast<UInt32>(port);
  std::memcpy(config.userName, user + 1, std::min<std::size_t>(user[0], sizeof config.userName - 1));
  std::memcpy(config.password, password + 1, std::min<std::size_t>(password[0], sizeof config.password - 1));
  return cb::WriteVSServerIP(&config);
}

}  // namespace tessarine

#pragma once
// Network services prepared from the provider templates in the Resources
// folder, and the DSL provider settings. A template's NetworkServices
// dictionary holds the service under the key "0". A prepared file is written
// into a new private folder in the temporary folder (owner-only, a name
// nobody can guess), created anew and never through a link.
#include <string>

#include "mac/tessarine/panels/TAssistantData.h"
#include "platform/cf/CFURL.h"
#include "platform/macsys/Authorization.h"

namespace tessarine {

constexpr OSStatus kErrTemplate = -1;  // a template that cannot be found, read or changed

// The property list of the file with mutable containers; null when it cannot
// be read or parsed. The caller releases it.
CFPropertyListRef GetPropertyList(CFURLRef url);
// Writes the list as XML; 0 or the write's error.
OSStatus WritePropertyList(CFURLRef url, CFPropertyListRef plist);

// ISDN and router form: the service's name, its interface and its script.
bool ChangePropertyList(CFPropertyListRef plist, CFStringRef userName, CFStringRef deviceName, CFStringRef scriptName);
// DSL form: the modem's interface and MAC address, and the account.
bool ChangePropertyList(const TAssistantData* data, CFPropertyListRef plist, CFStringRef bsdName, CFStringRef macText);

OSStatus PrepareNetworkService(CFStringRef providerFolder, CFStringRef country, CFStringRef providerFile,
                               CFStringRef userName, CFStringRef deviceName, CFStringRef scriptName,
                               std::string* outPath);
OSStatus PrepareNetworkService(const TAssistantData* data, CFStringRef templateFile, std::string* outPath);

// The password's UTF-16 characters in the host's byte order.
OSStatus MoreSCFCopyEncodedPPPPassword(CFStringRef password, CFDataRef* out);

// Setup/Provider of a provider file; false when missing.
bool GetProviderName(CFURLRef file, StringPtr name);
// Setup/Annex of a provider file: 'A', 'B', else '?'.
char GetAnnexType(CFStringRef providerFolder, CFStringRef country, CFStringRef file);

// Stores the provider file's Setup as the DSL domain's Setup and, for annex
// 'A' or 'B', copies it into that DSL kernel extension with the tool; then
// the DSL preferences are read again.
OSStatus WriteProvider(AuthorizationRef authorization, CFStringRef providerFolder, CFStringRef country,
                       CFStringRef file, char annex);
OSStatus WritePropertyList(AuthorizationRef authorization, CFPropertyListRef providerPlist, char annex);

// The login conventions of the DSL provider kinds 1 to 3.
struct TProviderLogin {
  const char* realmPrefix;
  const char* domainSuffix;
};
const TProviderLogin& ProviderLogin(SInt32 kind);

}  // namespace tessarine

/*
 * Turns property list templates into network service files for the privileged tool, and stores a
 * provider's DSL settings. PrepareNetworkService loads a template, edits it in memory through
 * ChangePropertyList and writes the result to a private temporary file, whose path the caller can
 * pass to SetProvider, which also deletes it. WriteProvider takes the other path: it puts the
 * template's Setup dictionary into the preferences and has the tool copy it to the kernel
 * extension. Both depend on GetPropertyList returning mutable containers, as the edits are made in
 * place.
 */
#include "mac/tessarine/auth/UNetworkService.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "mac/capibundle/CapiBundle.h"
#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/auth/UAuthorization.h"
#include "mac/tessarine/prefs/DSLPreferences.h"
#include "mac/tessarine/prefs/PrefsDomains.h"
#include "mac/tessarine/utils/StCFRef.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/macsys/BsdFiles.h"

namespace tessarine {

namespace {

using capibundle::PToString;

std::string Utf8(CFStringRef s) {
  char buf[1024];
  return s && CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8) ? buf : "";
}

CFStringRef CFText(const std::string& s) { return CFStringCreateWithCString(nullptr, s.c_str(), kCFStringEncodingUTF8); }
// Pascal strings are read as MacRoman, C++ strings as UTF-8. With both overloads the caller owns
// the result.
CFStringRef CFText(ConstStringPtr p) { return CFStringCreateWithPascalString(nullptr, p, kCFStringEncodingMacRoman); }

// The type check cannot tell a mutable dictionary from an immutable one, because both share one
// type ID. Writing through the result is therefore valid only for lists parsed with mutable
// containers, as GetPropertyList does. The result is borrowed from its parent and must not be
// released.
CFMutableDictionaryRef MutableDict(CFTypeRef v) {
  return v && CFGetTypeID(v) == CFDictionaryGetTypeID() ? const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(v))
                                                        : nullptr;
}

// NetworkServices/"0" of a template.
CFMutableDictionaryRef ServiceOf(CFPropertyListRef plist) {
  CFMutableDictionaryRef top = MutableDict(plist);
  CFMutableDictionaryRef services = top ? MutableDict(CFDictionaryGetValue(top, CFSTR("NetworkServices"))) : nullptr;
  return services ? MutableDict(CFDictionaryGetValue(services, CFSTR("0"))) : nullptr;
}

CFMutableDictionaryRef SubDict(CFMutableDictionaryRef d, CFStringRef key) { return MutableDict(CFDictionaryGetValue(d, key)); }

// Writes the data to name in a new private folder of the temporary folder.
OSStatus WritePrivateTempFile(const std::string& name, CFDataRef data, std::string* outPath) {
  // The name must be a single path component, so the file cannot land outside the new folder. An
  // empty name also arrives here when Utf8 could not convert the template's name.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return kErrTemplate;
  // mkdtemp replaces the six X characters in place, so this has to be a writable array; afterwards
  // it holds the real folder name.
  char folder[] = "/tmp/Tessarine.XXXXXX";
  if (!bsd::mkdtemp(folder)) return ioErr;
  std::string path = std::string(folder) + "/" + name;
  // O_EXCL makes the open fail if the name already exists, and mode 0600 keeps the file, which may
  // hold a password, readable by its owner only.
  int fd = bsd::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) {
    bsd::rmdir(folder);
    return ioErr;
  }
  const UInt8* bytes = CFDataGetBytePtr(data);
  std::size_t left = static_cast<std::size_t>(CFDataGetLength(data));
  OSStatus err = noErr;
  while (left > 0) {
    // write may take fewer bytes than asked: with 1000 left and 600 written, the next round starts
    // 600 bytes further on with 400 left. A call interrupted by a signal is simply repeated.
    ssize_t n = ::write(fd, bytes, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = ioErr;
      break;
    }
    bytes += n;
    left -= static_cast<std::size_t>(n);
  }
  // A delayed write error may show up only at close, so a failure here also discards the file.
  if (::close(fd) != 0) err = ioErr;
  if (err != noErr) {
    bsd::unlink(path.c_str());
    bsd::rmdir(folder);
    return err;
  }
  *outPath = path;
  return noErr;
}

OSStatus WritePrepared(CFPropertyListRef plist, CFStringRef fileName, std::string* outPath) {
  StCFRef<CFDataRef> xml(CFPropertyListCreateXMLData(nullptr, plist));
  if (!xml) return kErrTemplate;
  return WritePrivateTempFile(Utf8(fileName), xml, outPath);
}

// A null value leaves the template's own entry as it is.
void SetText(CFMutableDictionaryRef d, CFStringRef key, CFStringRef value) {
  if (d && value) CFDictionarySetValue(d, key, value);
}

}  // namespace

const TProviderLogin& ProviderLogin(SInt32 kind) {
  static const TProviderLogin kLogins[] = {
      {"", ""},                       // no convention
      {"", "@t-online.de"},           // kind 1: line id, user number, "#", co-user suffix
      {"1und1/", "@online.de"},       // kind 2
      {"ARCOR-DSL/", ""},             // kind 3
  };
  // Kinds outside 1 to 3 share entry 0, whose two strings are empty. The table is static, so the
  // reference stays valid.
  return kLogins[kind >= 1 && kind <= 3 ? kind : 0];
}

CFPropertyListRef GetPropertyList(CFURLRef url) {
  CFDataRef data = nullptr;
  SInt32 err = 0;
  if (!url || !CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, &err) || !data)
    return nullptr;
  // Mutable containers make the dictionaries editable in place, which both forms of
  // ChangePropertyList need; the strings inside stay immutable and are replaced whole.
  CFPropertyListRef plist = CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListMutableContainers, nullptr);
  CFRelease(data);
  return plist;
}

OSStatus WritePropertyList(CFURLRef url, CFPropertyListRef plist) {
  StCFRef<CFDataRef> xml(plist ? CFPropertyListCreateXMLData(nullptr, plist) : nullptr);
  if (!xml) return paramErr;
  SInt32 err = 0;
  // Should the write fail without setting an error code, ioErr is returned so that a failure never
  // looks like 0.
  return CFURLWriteDataAndPropertiesToResource(url, xml, nullptr, &err) ? noErr : (err ? err : ioErr);
}

// Only a missing service entry gives false. A template without an Interface or Modem dictionary is
// accepted, and that part is skipped.
bool ChangePropertyList(CFPropertyListRef plist, CFStringRef userName, CFStringRef deviceName, CFStringRef scriptName) {
  CFMutableDictionaryRef service = ServiceOf(plist);
  if (!service) return false;
  SetText(service, CFSTR("UserDefinedName"), userName);
  if (CFMutableDictionaryRef iface = SubDict(service, CFSTR("Interface"))) {
    SetText(iface, CFSTR("DeviceName"), deviceName);
    SetText(iface, CFSTR("UserDefinedName"), userName);
  }
  if (CFMutableDictionaryRef modem = SubDict(service, CFSTR("Modem"))) SetText(modem, CFSTR("ConnectionScript"), scriptName);
  return true;
}

bool ChangePropertyList(const TAssistantData* data, CFPropertyListRef plist, CFStringRef bsdName, CFStringRef macText) {
  CFMutableDictionaryRef service = ServiceOf(plist);
  if (!service || !data) return false;
  if (CFMutableDictionaryRef iface = SubDict(service, CFSTR("Interface"))) {
    SetText(iface, CFSTR("DeviceName"), bsdName);
    CFTypeRef old = CFDictionaryGetValue(iface, CFSTR("UserDefinedName"));
    if (old && CFGetTypeID(old) == CFStringGetTypeID()) {
      std::string text = Utf8(static_cast<CFStringRef>(old));
      // The template text carries the placeholder "enX": with the interface "en1", "Ethernet
      // (enX)" becomes "Ethernet (en1)". Only the first occurrence is replaced.
      if (std::size_t at = text.find("enX"); at != std::string::npos) text.replace(at, 3, Utf8(bsdName));
      StCFRef<CFStringRef> name(CFText(text));
      SetText(iface, CFSTR("UserDefinedName"), name);
    }
  }
  if (CFMutableDictionaryRef ethernet = SubDict(service, CFSTR("Ethernet"))) SetText(ethernet, CFSTR("MACAddress"), macText);
  CFMutableDictionaryRef ppp = SubDict(service, CFSTR("PPP"));
  if (!ppp) return true;
  StCFRef<CFStringRef> providerText(CFText(data->providerDisplayName));
  // Without an entered account only the display name is set; AuthName and AuthPassword keep the
  // template's values.
  if (!data->accountEntered) {
    if (data->providerDisplayName[0]) SetText(ppp, CFSTR("UserDefinedName"), providerText);
    return true;
  }
  std::string login;
  ConstStringPtr password = data->accountPassword;
  const TProviderLogin& convention = ProviderLogin(data->providerKind);
  if (data->providerKind == 1) {
    if (data->tdslServiceName[0]) {
      StCFRef<CFStringRef> name(CFText(data->tdslServiceName));
      SetText(ppp, CFSTR("UserDefinedName"), name);
    }
    std::string suffix = PToString(data->tdslUserSuffix);
    // Line id "000123", user number "456" and an empty suffix give "000123456#0001@t-online.de".
    login = PToString(data->tdslLineId) + PToString(data->tdslUserNumber) + "#" + (suffix.empty() ? "0001" : suffix) +
            convention.domainSuffix;
    password = data->tdslPassword;
  } else {
    if (data->providerDisplayName[0]) SetText(ppp, CFSTR("UserDefinedName"), providerText);
    std::string user = PToString(data->accountName);
    if (data->providerKind == 2) login = convention.realmPrefix + user + convention.domainSuffix;
    else if (data->providerKind == 3) login = convention.realmPrefix + user;
    else login = user;
  }
  StCFRef<CFStringRef> authName(CFText(login));
  SetText(ppp, CFSTR("AuthName"), authName);
  // The first byte of a Pascal string is its length, so an empty password leaves the template's
  // AuthPassword entry untouched.
  if (password[0]) {
    StCFRef<CFStringRef> pw(CFText(password));
    CFDataRef encoded = nullptr;
    if (MoreSCFCopyEncodedPPPPassword(pw, &encoded) == noErr) {
      CFDictionarySetValue(ppp, CFSTR("AuthPassword"), encoded);
      // The dictionary retains the data it stores, so the reference from the copy call is given up
      // here.
      CFRelease(encoded);
    }
  }
  return true;
}

OSStatus PrepareNetworkService(CFStringRef providerFolder, CFStringRef country, CFStringRef providerFile,
                               CFStringRef userName, CFStringRef deviceName, CFStringRef scriptName,
                               std::string* outPath) {
  if (!outPath) return paramErr;
  StCFRef<CFURLRef> url(GetURLForProviderFile(providerFolder, country, providerFile));
  StCFRef<CFPropertyListRef> plist(GetPropertyList(url));
  if (!plist || !ChangePropertyList(plist, userName, deviceName, scriptName)) return kErrTemplate;
  return WritePrepared(plist, providerFile, outPath);
}

OSStatus PrepareNetworkService(const TAssistantData* data, CFStringRef templateFile, std::string* outPath) {
  if (!outPath) return paramErr;
  StCFRef<CFURLRef> url(GetURLForResourcesObject(templateFile));
  StCFRef<CFPropertyListRef> plist(GetPropertyList(url));
  Str255 bsdName, macText;
  // The interface name and MAC address are fetched before the edit; if they cannot be had, no file
  // is written and outPath stays unchanged.
  if (!plist || capibundle::GetInterfaceInfo(bsdName, macText) != noErr) return kErrTemplate;
  StCFRef<CFStringRef> bsd(CFText(bsdName)), mac(CFText(macText));
  if (!ChangePropertyList(data, plist, bsd, mac)) return kErrTemplate;
  return WritePrepared(plist, templateFile, outPath);
}

OSStatus MoreSCFCopyEncodedPPPPassword(CFStringRef password, CFDataRef* out) {
  if (!password || !out) return paramErr;
  CFIndex n = CFStringGetLength(password);
  std::vector<UniChar> chars(static_cast<std::size_t>(n));
  CFStringGetCharacters(password, CFRangeMake(0, n), chars.data());
  *out = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(chars.data()), n * static_cast<CFIndex>(sizeof(UniChar)));
  return *out ? noErr : memFullErr;
}

bool GetProviderName(CFURLRef file, StringPtr name) {
  StCFRef<CFPropertyListRef> plist(GetPropertyList(file));
  CFMutableDictionaryRef top = MutableDict(plist.Get());
  CFMutableDictionaryRef setup = top ? SubDict(top, CFSTR("Setup")) : nullptr;
  CFTypeRef provider = setup ? CFDictionaryGetValue(setup, CFSTR("Provider")) : nullptr;
  if (!provider || CFGetTypeID(provider) != CFStringGetTypeID()) return false;
  Str255 text = {0};
  if (!CFStringGetPascalString(static_cast<CFStringRef>(provider), text, sizeof text, kCFStringEncodingMacRoman)) return false;
  // Copies the length byte and the characters, 6 bytes for a five-letter name. The target needs up
  // to 256 bytes; a null name just tests whether the entry exists.
  if (name) std::memcpy(name, text, text[0] + 1u);
  return true;
}

char GetAnnexType(CFStringRef providerFolder, CFStringRef country, CFStringRef file) {
  StCFRef<CFURLRef> url(GetURLForProviderFile(providerFolder, country, file));
  StCFRef<CFPropertyListRef> plist(GetPropertyList(url));
  CFMutableDictionaryRef top = MutableDict(plist.Get());
  CFMutableDictionaryRef setup = top ? SubDict(top, CFSTR("Setup")) : nullptr;
  CFTypeRef annex = setup ? CFDictionaryGetValue(setup, CFSTR("Annex")) : nullptr;
  std::string a = annex && CFGetTypeID(annex) == CFStringGetTypeID() ? Utf8(static_cast<CFStringRef>(annex)) : "";
  // The match is exact: "a", "A " or a value that is not a string gives '?'.
  return a == "A" ? 'A' : a == "B" ? 'B' : '?';
}

OSStatus WriteProvider(AuthorizationRef authorization, CFStringRef providerFolder, CFStringRef country,
                       CFStringRef file, char annex) {
  StCFRef<CFURLRef> url(GetURLForProviderFile(providerFolder, country, file));
  StCFRef<CFPropertyListRef> plist(GetPropertyList(url));
  // A file that exists but cannot be parsed is also reported as fnfErr.
  if (!plist) return fnfErr;
  return WritePropertyList(authorization, plist, annex);
}

OSStatus WritePropertyList(AuthorizationRef authorization, CFPropertyListRef providerPlist, char annex) {
  CFMutableDictionaryRef top = MutableDict(providerPlist);
  CFMutableDictionaryRef setup = top ? SubDict(top, CFSTR("Setup")) : nullptr;
  if (!setup) return kErrTemplate;
  CFPreferencesSetValue(CFSTR("Setup"), setup, DSLDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  // The tool is a separate process and is given only the domain and key, so the new Setup must
  // leave this process's preferences cache before it is started.
  CFPreferencesSynchronize(DSLDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  OSStatus err = noErr;
  // With another annex, such as '?' from GetAnnexType, Setup is only stored in the preferences;
  // DSLExtensionPlist has no path for it.
  if (annex == 'A' || annex == 'B') {
    err = CopyPrefsAuthorized(authorization, DSLExtensionPlist(annex));
    DSLPreferences::LoadPreferences();
  }
  return err;
}

}  // namespace tessarine

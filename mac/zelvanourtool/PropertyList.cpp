/*
 * Edits kernel extension property lists by loading the whole file, changing a nested dictionary in
 * place and writing the whole list back. WriteProtocol and ReadProtocol walk the personalities
 * with an applier callback, while CopyPrefs puts one preference value into a single personality.
 * ApplierContext links caller and callback: its protocol is the input when changing and the result
 * when reading. The nested dictionaries are borrowed from the loaded list, so the list must be
 * released last, after any write.
 */
#include "mac/zelvanourtool/PropertyList.h"

#include <string>

namespace zelvanourtool {

namespace {

std::string Text(CFStringRef s) {
  if (!s) return {};
  char buf[1024];
  // The system encoding comes first, and UTF-8 takes over for names it cannot express. A text that
  // does not fit the buffer in either encoding comes back empty.
  if (CFStringGetCString(s, buf, sizeof buf, CFStringGetSystemEncoding())) return buf;
  if (CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8)) return buf;
  return {};
}

// The caller owns the returned URL and must release it; null means that the string or the URL
// could not be made.
CFURLRef UrlOfPath(const char* path) {
  CFStringRef p = CFStringCreateWithCString(kCFAllocatorDefault, path, kCFStringEncodingMacRoman);
  if (!p) return nullptr;
  CFURLRef url = CFURLCreateWithFileSystemPath(kCFAllocatorDefault, p, kCFURLPOSIXPathStyle, false);
  CFRelease(p);
  return url;
}

// The result belongs to the list: it must not be released and is valid only as long as the list.
// Casting const away relies on GetPropertyList having asked for mutable containers. A missing
// entry or one of another type gives null.
CFMutableDictionaryRef Personalities(CFDictionaryRef list) {
  CFTypeRef p = CFDictionaryGetValue(list, CFSTR("IOKitPersonalities"));
  return p && CFGetTypeID(p) == CFDictionaryGetTypeID() ? const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(p))
                                                        : nullptr;
}

bool Matches(const ApplierContext* c, CFStringRef name) {
  bool primary = CFEqual(name, CFSTR("Brisotta"));
  return c->primaryRate ? primary : !primary;
}

}  // namespace

CFMutableDictionaryRef GetPropertyList(std::FILE* err, CFURLRef url) {
  CFDataRef data = nullptr;
  SInt32 code = 0;
  // A call that reports success but delivers no data is treated as a failure too.
  if (!CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, url, &data, nullptr, nullptr, &code) || !data) {
    std::fprintf(err, "Error on reading PropertyList: %ld\n", static_cast<long>(code));
    return nullptr;
  }
  CFStringRef message = nullptr;
  // Mutable containers make the nested dictionaries changeable as well, which the appliers and
  // CopyPrefs depend on.
  CFPropertyListRef list = CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListMutableContainers, &message);
  CFRelease(data);
  // A valid list may have an array or a string at its root. It is dropped and given a message of
  // its own, so that the error branch below prints and releases it like a parser message.
  if (list && CFGetTypeID(list) != CFDictionaryGetTypeID()) {
    CFRelease(list);
    list = nullptr;
    message = CFStringCreateWithCString(kCFAllocatorDefault, "the list holds no dictionary", kCFStringEncodingASCII);
  }
  if (!list) {
    if (message) std::fprintf(err, "Error on creating PropertyList: %s\n", Text(message).c_str());
    else std::fprintf(err, "Error on creating PropertyList\n");
    if (message) CFRelease(message);
    return nullptr;
  }
  if (message) CFRelease(message);
  return static_cast<CFMutableDictionaryRef>(const_cast<void*>(list));
}

SInt32 WritePropertyList(CFPropertyListRef list, CFURLRef url) {
  CFDataRef xml = CFPropertyListCreateXMLData(kCFAllocatorDefault, list);
  if (!xml) return -1;
  SInt32 code = 0;
  Boolean ok = CFURLWriteDataAndPropertiesToResource(url, xml, nullptr, &code);
  CFRelease(xml);
  // A failed write that leaves the code at 0 still returns -1, so callers can take any nonzero
  // value as an error.
  return ok ? 0 : (code ? code : -1);
}

// Runs once for each personality. It replaces a value inside the personality and leaves the
// dictionary being walked as it is, since that must not change during the walk.
void ChangePropertyApplier(const void* key, const void* value, void* context) {
  auto* c = static_cast<ApplierContext*>(context);
  CFStringRef name = static_cast<CFStringRef>(key);
  std::fprintf(c->err, "ChangePropertyApplier called for: %s\n", Text(name).c_str());
  if (!value || CFGetTypeID(value) != CFDictionaryGetTypeID()) return;
  auto personality = const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(value));
  // Only an existing protocol entry is replaced; a personality without one does not gain it.
  if (!CFDictionaryContainsKey(personality, CFSTR("DChannelProto"))) return;
  std::fprintf(c->err, "  contains \"DChannelProto\"\n");
  if (!Matches(c, name)) return;
  std::fprintf(c->err, "  and changed to %d\n", static_cast<int>(c->protocol));
  CFNumberRef n = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &c->protocol);
  CFDictionarySetValue(personality, CFSTR("DChannelProto"), n);
  // The dictionary keeps its own reference to the number, so the one from the create call is given
  // up here.
  CFRelease(n);
}

void ChangePropertyList(CFMutableDictionaryRef personalities, ApplierContext* context) {
  CFDictionaryApplyFunction(personalities, ChangePropertyApplier, context);
}

void ReadPropertyApplier(const void* key, const void* value, void* context) {
  auto* c = static_cast<ApplierContext*>(context);
  if (!value || CFGetTypeID(value) != CFDictionaryGetTypeID() || !Matches(c, static_cast<CFStringRef>(key))) return;
  CFTypeRef proto = CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), CFSTR("DChannelProto"));
  // A value that is no number leaves protocol untouched, so the result of an earlier match or the
  // starting value stands.
  if (proto && CFGetTypeID(proto) == CFNumberGetTypeID())
    CFNumberGetValue(static_cast<CFNumberRef>(proto), kCFNumberSInt32Type, &c->protocol);
}

void ReadPropertyList(CFDictionaryRef personalities, ApplierContext* context) {
  CFDictionaryApplyFunction(personalities, ReadPropertyApplier, context);
}

long WriteProtocol(std::FILE* err, bool primaryRate, SInt32 d) {
  CFURLRef url = UrlOfPath(kISDNExtensionPlist);
  CFMutableDictionaryRef list = url ? GetPropertyList(err, url) : nullptr;
  if (!list) {
    // The reading error is printed; the tool goes on with the next option.
    if (url) CFRelease(url);
    return 0;
  }
  long result = 0;
  // Without personalities nothing is written and the result stays 0. With them the file is
  // rewritten even if no personality matched.
  if (CFMutableDictionaryRef personalities = Personalities(list)) {
    ApplierContext context{err, d, primaryRate};
    ChangePropertyList(personalities, &context);
    if (SInt32 code = WritePropertyList(list, url)) {
      std::fprintf(err, "Error on writing PropertyList: %ld\n", static_cast<long>(code));
      result = code;
    }
  }
  CFRelease(list);
  CFRelease(url);
  return result;
}

void ReadProtocol(std::FILE* err, bool primaryRate) {
  // Protocol starts at 0, and that is what gets printed if the file cannot be read or nothing
  // matches.
  ApplierContext context{err, 0, primaryRate};
  if (CFURLRef url = UrlOfPath(kISDNExtensionPlist)) {
    if (CFMutableDictionaryRef list = GetPropertyList(err, url)) {
      if (CFMutableDictionaryRef personalities = Personalities(list)) ReadPropertyList(personalities, &context);
      CFRelease(list);
    }
    CFRelease(url);
  }
  std::fprintf(err, "D-channel protocol: %d\n", static_cast<int>(context.protocol));
}

long CopyPrefs(std::FILE* err, const char* domain, const char* key, const char* target) {
  CFURLRef url = UrlOfPath(target);
  if (!url) return -1;
  CFMutableDictionaryRef list = GetPropertyList(err, url);
  if (!list) {
    CFRelease(url);
    return -1;
  }
  CFStringRef domainName = CFStringCreateWithCString(kCFAllocatorDefault, domain, kCFStringEncodingMacRoman);
  CFStringRef keyName = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingMacRoman);
  CFPropertyListRef value =
      domainName && keyName
          ? CFPreferencesCopyValue(keyName, domainName, kCFPreferencesAnyUser, kCFPreferencesCurrentHost)
          : nullptr;
  // The result stays -1 until the write is reached, so each failed step below only prints its
  // message and falls through to the shared releases.
  long result = -1;
  CFMutableDictionaryRef personalities = nullptr;
  CFTypeRef dsl = nullptr;
  if (!value) {
    std::fprintf(err, "Error on getting PropertyList\n");
  } else if (!(personalities = Personalities(list))) {
    std::fprintf(err, "Error on getting IOKitPersonalities\n");
  } else if (!(dsl = CFDictionaryGetValue(personalities, CFSTR("FennowagonDSL"))) || CFGetTypeID(dsl) != CFDictionaryGetTypeID()) {
    std::fprintf(err, "Error on getting FennowagonDSL\n");
  } else {
    // The value goes in under the same key it has in the preferences, replacing an earlier one.
    // The change lands inside list because dsl is part of it, so writing list saves it.
    CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(dsl)), keyName, value);
    result = WritePropertyList(list, url);
  }
  // Only created or copied references are released here; personalities and dsl are borrowed from
  // list and go with it.
  if (value) CFRelease(value);
  if (keyName) CFRelease(keyName);
  if (domainName) CFRelease(domainName);
  CFRelease(list);
  CFRelease(url);
  return result;
}

}  // namespace zelvanourtool

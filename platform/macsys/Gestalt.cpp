/*
 * Answers two selectors: a fixed bit for the Appearance Manager, and the system version packed
 * into hexadecimal digits from a property list on the Mac disk. The file is read anew on each
 * version request, and a missing file or unusable version gives the same error as an unknown
 * selector.
 */
#include "platform/macsys/Gestalt.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/cf/CoreFoundation.h"

OSErr Gestalt(OSType selector, SInt32* response) {
  if (!response) return paramErr;
  if (selector == gestaltAppearanceAttr) {
    *response = 1 << gestaltAppearanceExists;
    return noErr;
  }
  if (selector != gestaltSystemVersion) return gestaltUndefSelectorErr;
  CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, CFSTR("/System/Library/CoreServices/SystemVersion.plist"),
                                               kCFURLPOSIXPathStyle, false);
  CFDataRef data = nullptr;
  SInt32 err = 0;
  OSErr result = gestaltUndefSelectorErr;
  if (CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, &err) && data) {
    CFPropertyListRef plist = CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, nullptr);
    if (plist && CFGetTypeID(plist) == CFDictionaryGetTypeID()) {
      CFTypeRef v = CFDictionaryGetValue(static_cast<CFDictionaryRef>(plist), CFSTR("ProductVersion"));
      char text[32];
      if (v && CFGetTypeID(v) == CFStringGetTypeID() &&
          CFStringGetCString(static_cast<CFStringRef>(v), text, sizeof text, kCFStringEncodingASCII)) {
        char* p = text;
        // Each strtol leaves p on the first character it did not use, so a missing part counts as
        // 0: "10.2" gives 10, 2, 0.
        long major = std::strtol(p, &p, 10);
        long minor = *p == '.' ? std::strtol(p + 1, &p, 10) : 0;
        long bug = *p == '.' ? std::strtol(p + 1, &p, 10) : 0;
        // The major number fills two decimal digits and the others one each: 10.4.11 becomes 1, 0,
        // 4 and a capped 9, that is 0x1049.
        major = std::clamp(major, 0L, 99L);
        *response = static_cast<SInt32>(((major / 10) << 12) | ((major % 10) << 8) | (std::clamp(minor, 0L, 9L) << 4) |
                                        std::clamp(bug, 0L, 9L));
        result = noErr;
      }
    }
    if (plist) CFRelease(plist);
    CFRelease(data);
  }
  CFRelease(url);
  return result;
}

/*
 * Converts between Core Foundation strings and Pascal strings, and places entries in arrays, for
 * the preference code.
 */
#include "mac/tessarine/prefs/PrefsValues.h"

#include <algorithm>

#include "mac/capibundle/PascalStrings.h"

namespace tessarine::prefs {

// Returns false without touching out when the value is missing or not a string.
bool GetPString(CFTypeRef v, StringPtr out, std::size_t room) {
  if (!v || CFGetTypeID(v) != CFStringGetTypeID() || !out || room == 0) return false;
  CFStringRef s = static_cast<CFStringRef>(v);
  CFIndex size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingMacRoman) + 1;
  std::string buf(static_cast<std::size_t>(size), '\0');
  if (!CFStringGetCString(s, buf.data(), size, CFStringGetSystemEncoding())) {
    // Characters without a Mac Roman form: take the text as UTF-8 bytes.
    size = CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1;
    buf.assign(static_cast<std::size_t>(size), '\0');
    if (!CFStringGetCString(s, buf.data(), size, kCFStringEncodingUTF8)) return false;
  }
  // The buffer was sized for the longest possible encoding plus a terminator, so the unused tail
  // is cut off here.
  buf.resize(std::strlen(buf.c_str()));
  capibundle::StringToP(buf, out, room);
  return true;
}

CFStringRef MakeString(ConstStringPtr text, std::size_t maxChars) {
  std::string s = capibundle::PToString(text);
  if (s.size() > maxChars) s.resize(maxChars);
  return MakeString(s);
}

// If the bytes cannot be converted, a substitute string is returned instead of null; the caller
// owns either one.
CFStringRef MakeString(const std::string& text) {
  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), CFStringGetSystemEncoding());
  return s ? s : CFStringCreateWithCString(kCFAllocatorDefault, "", kCFStringEncodingASCII);
}

// An index past the end appends without filling the gap: index 5 in an array of 2 lands at 2.
void SetArrayEntry(CFMutableArrayRef a, CFIndex idx, CFTypeRef value) {
  CFIndex n = CFArrayGetCount(a);
  if (idx < n) CFArraySetValueAtIndex(a, idx, value);
  else CFArrayAppendValue(a, value);
}

}  // namespace tessarine::prefs

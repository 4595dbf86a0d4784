#pragma once
// Reading and writing single values of preference dictionaries and arrays.
#include <string>
#include <vector>

#include "platform/cf/CoreFoundation.h"

namespace tessarine::prefs {

template <class T>
constexpr CFNumberType NumberTypeOf() {
  if constexpr (std::is_same_v<T, SInt8>) return kCFNumberSInt8Type;
  else if constexpr (std::is_same_v<T, SInt16>) return kCFNumberSInt16Type;
  else if constexpr (std::is_same_v<T, SInt32>) return kCFNumberSInt32Type;
  else if constexpr (std::is_same_v<T, SInt64>) return kCFNumberSInt64Type;
  else if constexpr (std::is_same_v<T, Float32>) return kCFNumberFloat32Type;
  else return kCFNumberFloat64Type;
}

// The number in v as T; false (and *out unchanged) when v is no number.
template <class T>
bool GetNumber(CFTypeRef v, T* out) {
  if (!v || CFGetTypeID(v) != CFNumberGetTypeID()) return false;
  T x{};
  CFNumberGetValue(static_cast<CFNumberRef>(v), NumberTypeOf<T>(), &x);
  *out = x;
  return true;
}

template <class T>
CFNumberRef MakeNumber(T value) {
  return CFNumberCreate(kCFAllocatorDefault, NumberTypeOf<T>(), &value);
}

// A boolean (or a number, non-zero true); false when v is neither.
inline bool GetBool(CFTypeRef v, bool* out) {
  if (!v) return false;
  if (CFGetTypeID(v) == CFBooleanGetTypeID()) {
    *out = CFBooleanGetValue(static_cast<CFBooleanRef>(v));
    return true;
  }
  SInt32 n;
  if (GetNumber(v, &n)) {
    *out = n != 0;
    return true;
  }
  return false;
}

// The text in the system encoding, cut to room - 1 characters (and 255),
// as a length-prefixed string.
bool GetPString(CFTypeRef v, StringPtr out, std::size_t room);
CFStringRef MakeString(ConstStringPtr text, std::size_t maxChars = 255);
CFStringRef MakeString(const std::string& text);

template <class T>
void SetNumber(CFMutableDictionaryRef d, CFStringRef key, T value) {
  CFNumberRef n = MakeNumber(value);
  CFDictionarySetValue(d, key, n);
  CFRelease(n);
}
inline void SetBool(CFMutableDictionaryRef d, CFStringRef key, bool value) {
  CFDictionarySetValue(d, key, value ? kCFBooleanTrue : kCFBooleanFalse);
}

// Sets entry idx of a mutable array; idx equal to the count appends.
void SetArrayEntry(CFMutableArrayRef a, CFIndex idx, CFTypeRef value);

inline CFMutableDictionaryRef NewDictionary() {
  return CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}
inline CFMutableArrayRef NewArray() { return CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks); }

// The value if it is a dictionary (or array), else null.
inline CFDictionaryRef AsDictionary(CFTypeRef v) {
  return v && CFGetTypeID(v) == CFDictionaryGetTypeID() ? static_cast<CFDictionaryRef>(v) : nullptr;
}
inline CFArrayRef AsArray(CFTypeRef v) {
  return v && CFGetTypeID(v) == CFArrayGetTypeID() ? static_cast<CFArrayRef>(v) : nullptr;
}

}  // namespace tessarine::prefs

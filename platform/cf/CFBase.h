#pragma once
// Core Foundation base types: reference-counted objects, ranges, callbacks.
#include <cstddef>

#include "platform/cf/MacTypes.h"

using CFIndex = long;
using CFTypeID = unsigned long;
using CFHashCode = unsigned long;
using CFOptionFlags = unsigned long;
using CFTypeRef = const void*;
using CFAbsoluteTime = double;
using CFTimeInterval = double;
using CFPropertyListRef = CFTypeRef;

struct __CFAllocator;
using CFAllocatorRef = const __CFAllocator*;
// Every allocator argument is accepted and ignored; objects live on the heap.
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;
inline constexpr CFAllocatorRef kCFAllocatorSystemDefault = nullptr;

struct __CFString;
using CFStringRef = const __CFString*;
using CFMutableStringRef = __CFString*;
struct __CFNumber;
using CFNumberRef = const __CFNumber*;
struct __CFBoolean;
using CFBooleanRef = const __CFBoolean*;
struct __CFData;
using CFDataRef = const __CFData*;
using CFMutableDataRef = __CFData*;
struct __CFArray;
using CFArrayRef = const __CFArray*;
using CFMutableArrayRef = __CFArray*;
struct __CFDictionary;
using CFDictionaryRef = const __CFDictionary*;
using CFMutableDictionaryRef = __CFDictionary*;
struct __CFDate;
using CFDateRef = const __CFDate*;
struct __CFURL;
using CFURLRef = const __CFURL*;
struct __CFBundle;
using CFBundleRef = __CFBundle*;

struct CFRange {
  CFIndex location;
  CFIndex length;
};
inline CFRange CFRangeMake(CFIndex location, CFIndex length) { return CFRange{location, length}; }

enum : CFIndex { kCFNotFound = -1 };

enum CFComparisonResult : CFIndex { kCFCompareLessThan = -1, kCFCompareEqualTo = 0, kCFCompareGreaterThan = 1 };
using CFComparatorFunction = CFComparisonResult (*)(const void* a, const void* b, void* context);

// Reference counting: Create and Copy functions hand out a reference that the
// caller releases; Get functions do not.
CFTypeRef CFRetain(CFTypeRef cf);
void CFRelease(CFTypeRef cf);
CFIndex CFGetRetainCount(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);
Boolean CFEqual(CFTypeRef a, CFTypeRef b);
CFHashCode CFHash(CFTypeRef cf);
CFStringRef CFCopyDescription(CFTypeRef cf);
CFStringRef CFCopyTypeIDDescription(CFTypeID type);

// Collection callbacks. The collections always retain CF objects; the
// callback arguments are accepted for source compatibility.
struct CFArrayCallBacks {
  CFIndex version;
};
struct CFDictionaryKeyCallBacks {
  CFIndex version;
};
struct CFDictionaryValueCallBacks {
  CFIndex version;
};
extern const CFArrayCallBacks kCFTypeArrayCallBacks;
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

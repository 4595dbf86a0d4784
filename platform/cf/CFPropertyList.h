#pragma once
// Property lists in Apple's XML format (plist version 1.0) and in the binary
// format (bplist00): read, written and deep-copied. Types: dict, array,
// string, data, date, integer, real, true, false.
#include <string>

#include "platform/cf/CFBase.h"

using CFPropertyListMutabilityOptions = CFOptionFlags;
enum : CFOptionFlags {
  kCFPropertyListImmutable = 0,
  kCFPropertyListMutableContainers = 1,
  kCFPropertyListMutableContainersAndLeaves = 2,
};

using CFPropertyListFormat = CFIndex;
enum : CFPropertyListFormat {
  kCFPropertyListOpenStepFormat = 1,
  kCFPropertyListXMLFormat_v1_0 = 100,
  kCFPropertyListBinaryFormat_v1_0 = 200,
};

// The property list in the data (XML, or binary as Mac OS X writes
// preference files), or null with a description of the fault (the line
// number of XML included) in *errorString, which the caller releases.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef alloc, CFDataRef xmlData, CFOptionFlags mutabilityOption,
                                                  CFStringRef* errorString);
// The XML form of the list, dictionary keys sorted; null when the list holds
// something that is not a property-list type or that XML cannot carry (a
// control character or a lone surrogate in a string, a date outside the
// years 1 to 9999).
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef alloc, CFPropertyListRef propertyList);
CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef alloc, CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption);
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);

namespace cf {
// The list in the format (XML or binary), or null with the reason in *error.
// The binary form keeps what XML cannot: control characters, fractions of
// seconds, any date; a lone surrogate it refuses as well.
CFDataRef CreatePropertyListData(CFPropertyListRef list, CFPropertyListFormat format, std::string* error = nullptr);
// The list in XML or binary data, its format in *format; null with the
// reason in *error.
CFPropertyListRef CreatePropertyListFromData(CFDataRef data, CFOptionFlags mutability, CFPropertyListFormat* format,
                                             std::string* error);
}  // namespace cf

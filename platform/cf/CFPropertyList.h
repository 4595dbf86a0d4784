#pragma once
// Property lists in Apple's XML format (plist version 1.0): read, written and
// deep-copied. Readable types: dict, array, string, data, date, integer,
// real, true, false.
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

// The property list in the XML data, or null with a description of the
// fault (line number included) in *errorString, which the caller releases.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef alloc, CFDataRef xmlData, CFOptionFlags mutabilityOption,
                                                  CFStringRef* errorString);
// The XML form of the list, dictionary keys sorted; null when the list holds
// something that is not a property-list type.
CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef alloc, CFPropertyListRef propertyList);
CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef alloc, CFPropertyListRef propertyList,
                                               CFOptionFlags mutabilityOption);
Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format);

// Reads arbitrary bytes as an XML property list; whatever it reads must write
// back and read again to an equal list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/cf/CoreFoundation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CFDataRef input = CFDataCreate(nullptr, data, static_cast<CFIndex>(size));
  CFStringRef error = nullptr;
  CFPropertyListRef list = CFPropertyListCreateFromXMLData(nullptr, input, kCFPropertyListMutableContainers, &error);
  CFRelease(input);
  if (error) CFRelease(error);
  if (!list) return 0;
  CFDataRef xml = CFPropertyListCreateXMLData(nullptr, list);
  if (!xml) std::abort();
  CFPropertyListRef again = CFPropertyListCreateFromXMLData(nullptr, xml, kCFPropertyListImmutable, nullptr);
  if (!again || !CFEqual(again, list)) std::abort();
  if (again) CFRelease(again);
  CFRelease(xml);
  CFRelease(list);
  return 0;
}

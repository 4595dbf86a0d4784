// Reads arbitrary bytes as a property list, XML or binary. Whatever it reads
// must write back in the binary format and read again to an equal list; a
// list read from XML must do the same in XML.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/cf/CoreFoundation.h"

namespace {

void RoundTrip(CFPropertyListRef list, CFPropertyListFormat format) {
  CFDataRef data = cf::CreatePropertyListData(list, format);
  if (!data) std::abort();
  CFPropertyListFormat found = 0;
  CFPropertyListRef again = cf::CreatePropertyListFromData(data, kCFPropertyListImmutable, &found, nullptr);
  if (!again || found != format || !CFEqual(again, list)) std::abort();
  CFRelease(again);
  CFRelease(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CFDataRef input = CFDataCreate(nullptr, data, static_cast<CFIndex>(size));
  CFPropertyListFormat format = 0;
  CFPropertyListRef list = cf::CreatePropertyListFromData(input, kCFPropertyListMutableContainers, &format, nullptr);
  CFRelease(input);
  if (!list) return 0;
  RoundTrip(list, kCFPropertyListBinaryFormat_v1_0);
  if (format == kCFPropertyListXMLFormat_v1_0) RoundTrip(list, kCFPropertyListXMLFormat_v1_0);
  CFRelease(list);
  return 0;
}

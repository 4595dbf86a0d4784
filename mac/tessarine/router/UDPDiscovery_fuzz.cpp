// The management packet and the address text come from outside.
#include <cstddef>
#include <cstdint>

#include "mac/tessarine/router/UDPDiscovery.h"

// Checks two properties: an accepted datagram really is a reply, and a printed address reads back
// unclamped as the same number.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessarine::QM_MNG_Packet reply;
  if (tessarine::QM_MNG_Packet::DecodeReply(data, size, &reply) && !reply.IsReply()) __builtin_trap();
  Str255 text;
  // The length byte holds at most 255, so longer input is cut.
  text[0] = static_cast<unsigned char>(size > 255 ? 255 : size);
  for (std::size_t i = 0; i < text[0]; ++i) text[i + 1] = data[i];
  UInt32 address = 0;
  tessarine::IPStringToLong(text, &address);
  Str255 back;
  tessarine::LongToIPString(address, back);
  UInt32 again = 0;
  if (tessarine::IPStringToLong(back, &again) || again != address) __builtin_trap();
  return 0;
}

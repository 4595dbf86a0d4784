#pragma once
// Router discovery on the local network: the 116-byte management packet
// that the routers answer on UDP port 64768, the received datagram, and the
// address texts.
#include <array>
#include <cstddef>

#include "platform/cf/MacTypes.h"

namespace tessarine {

constexpr UInt16 kManagementPort = 64768;
constexpr std::size_t kManagementPacketSize = 116;
constexpr std::size_t kUDPBufferSize = 256;

// Byte 0 is 1 both ways; byte 1 is 0 in the request and 1 in a reply; the
// rest is zero in the request and the router's data in a reply.
struct QM_MNG_Packet {
  std::array<UInt8, kManagementPacketSize> bytes{};
  static QM_MNG_Packet Request();
  // A datagram is a reply only when it is exactly 116 bytes and starts 1, 1.
  static bool DecodeReply(const UInt8* data, std::size_t length, QM_MNG_Packet* reply);
  bool IsReply() const { return bytes[0] == 1 && bytes[1] == 1; }
};
static_assert(sizeof(QM_MNG_Packet) == kManagementPacketSize);

// One received datagram.
struct TUDPRemoteData {
  UInt32 host = 0;  // the sender's IPv4 address
  UInt16 port = 0;
  std::array<UInt8, kUDPBufferSize> buffer{};
  UInt32 length = 0;
};

// Compares addresses as unsigned 32-bit numbers: -1, 0, 1.
struct CIPComparator {
  static SInt32 Compare(UInt32 a, UInt32 b) { return a < b ? -1 : a > b ? 1 : 0; }
};

// Dotted decimal, most significant byte first, as a length-prefixed string.
void LongToIPString(UInt32 address, Str255 text);
// Up to four decimal parts "a.b.c.d"; missing parts are 0. A part above 255
// becomes 255 and a negative one 0; true when any part was clamped.
bool IPStringToLong(ConstStringPtr text, UInt32* address);
// The interface's broadcast address, or its address with every host bit set
// when it reports none (0).
UInt32 BroadcastAddressOf(UInt32 address, UInt32 netmask, UInt32 broadcast);

}  // namespace tessarine

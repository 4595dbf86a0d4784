/*
 * Pins down the management packet's bytes and the address texts without any network. Packet tests
 * build datagrams by hand and ask DecodeReply for a verdict; address tests run tables through
 * IPStringToLong and LongToIPString. Expected values are written out as literals, so an error
 * shared by both directions still shows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mac/tessarine/router/UDPDiscovery.h"

namespace tessarine {
namespace {

// Bytes past the first two hold 0x5A, a value the zeroed default packet cannot have, so a later
// look at byte 115 shows the whole datagram was copied. The length guards allow an empty datagram.
std::vector<UInt8> Datagram(std::size_t length, UInt8 b0, UInt8 b1) {
  std::vector<UInt8> d(length, 0x5A);
  if (length > 0) d[0] = b0;
  if (length > 1) d[1] = b1;
  return d;
}

TEST(ManagementPacket, TheRequestIsOneZeroAndZeros) {
  QM_MNG_Packet p = QM_MNG_Packet::Request();
  std::vector<UInt8> expected(116, 0);
  expected[0] = 1;
  EXPECT_EQ(std::vector<UInt8>(p.bytes.begin(), p.bytes.end()), expected);
  EXPECT_FALSE(QM_MNG_Packet::DecodeReply(p.bytes.data(), p.bytes.size(), nullptr));  // our own ping
}

TEST(ManagementPacket, OnlyExactRepliesCount) {
  struct Case {
    std::size_t length;
    UInt8 b0, b1;
    bool reply;
  } cases[] = {{116, 1, 1, true}, {115, 1, 1, false}, {117, 1, 1, false}, {116, 1, 0, false},
               {116, 0, 1, false}, {116, 2, 1, false}, {0, 0, 0, false},   {256, 1, 1, false}};
  for (const Case& c : cases) {
    std::vector<UInt8> d = Datagram(c.length, c.b0, c.b1);
    QM_MNG_Packet reply;
    EXPECT_EQ(QM_MNG_Packet::DecodeReply(d.data(), d.size(), &reply), c.reply) << c.length << " " << int(c.b0) << int(c.b1);
    if (c.reply) {
      EXPECT_EQ(reply.bytes[115], 0x5A);  // handed on unchanged
    }
  }
}

std::string Text(const Str255 s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// "10.1" stops after two parts and gives 0x0A010000; "1.-2.3.4" turns the negative part into 0 and
// reports clamping.
TEST(AddressText, ConversionsBothWays) {
  struct Case {
    const char* text;
    UInt32 address;
    bool clamped;
  } cases[] = {{"192.168.5.20", 0xC0A80514, false}, {"300.1.2.3", 0xFF010203, true}, {"10.1", 0x0A010000, false},
               {"", 0, false},                      {"1.-2.3.4", 0x01000304, true},  {"255.255.255.255", 0xFFFFFFFF, false},
               {"1.2.3.4junk", 0x01020304, false},  {"99999999999.0.0.1", 0xFF000001, true}};
  for (const Case& c : cases) {
    Str255 in;
    in[0] = static_cast<unsigned char>(std::string(c.text).size());
    std::copy(c.text, c.text + in[0], in + 1);
    // Starts at 1 so that the empty text, expected to give 0, shows the result is written even
    // when nothing was read.
    UInt32 a = 1;
    EXPECT_EQ(IPStringToLong(in, &a), c.clamped) << c.text;
    EXPECT_EQ(a, c.address) << c.text;
  }
  Str255 out;
  LongToIPString(0xC0A805FF, out);
  EXPECT_EQ(Text(out), "192.168.5.255");
  LongToIPString(0, out);
  EXPECT_EQ(Text(out), "0.0.0.0");
}

TEST(AddressText, BroadcastFromTheNetMaskWhenTheInterfaceReportsNone) {
  EXPECT_EQ(BroadcastAddressOf(0xC0A80514, 0xFFFFFF00, 0), 0xC0A805FFu);
  // A reported broadcast address wins even when its host bits are not all set.
  EXPECT_EQ(BroadcastAddressOf(0xC0A80514, 0xFFFFFF00, 0xC0A80500), 0xC0A80500u);
}

}  // namespace
}  // namespace tessarine

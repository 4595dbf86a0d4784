/*
 * Pins the byte layout of the private records by decoding hand-made buffers and encoding filled
 * records, and checks that a buffer one octet short is refused.
 */
#include "windows/include/PrivateOid.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(PrivateOid, DebugCmdRecordHasItsLittleEndianLayout) {
  // Octets 6 and 7 belong to no field; they must be zero because Encode writes zero there and the
  // round trip compares all 24.
  std::array<std::uint8_t, 24> wire = {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00,
                                       0x44, 0x33, 0x22, 0x11, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0xC0};
  zelv::DebugCmdRecord r;
  ASSERT_TRUE(r.Decode(wire));
  EXPECT_EQ(r.target, 1);
  EXPECT_EQ(r.controller, 2);
  EXPECT_EQ(r.operation, 3);
  EXPECT_EQ(r.value, 0x1000u);
  EXPECT_EQ(r.output, 0x11223344u);
  EXPECT_EQ(r.bytesDelivered, 5u);
  EXPECT_EQ(r.status, 0xC0000001u);
  std::array<std::uint8_t, 24> back{};
  ASSERT_TRUE(r.Encode(back));
  EXPECT_EQ(back, wire);
  EXPECT_FALSE(r.Decode(std::span(wire).first(23)));
}

}  // namespace

namespace {

TEST(PrivateOid, RecordsKeepTheirOffsets) {
  zelv::RegisterDriverRecord r;
  r.driver = 3;
  r.messageBufferSize = 2048;
  r.maxBDataLen = 4000;
  r.firstController = 0xDEAD;
  r.version[3] = 391;
  std::array<std::uint8_t, 32> w{};
  ASSERT_TRUE(r.Encode(w));
  EXPECT_EQ(w[0], 3);
  // 2048 is 0x0800, stored from offset 4, so its high byte lands at 5.
  EXPECT_EQ(w[5], 0x08);
  EXPECT_EQ(w[16], 0xA0);
  EXPECT_EQ(w[17], 0x0F);
  EXPECT_EQ(w[20], 0xAD);
  EXPECT_EQ(w[30], 391 & 0xFF);
  zelv::ListenReqRecord l;
  l.info = 0x2002;
  std::array<std::uint8_t, 20> lw{};
  l.Encode(lw);
  EXPECT_EQ(lw[18], 0x02);
  EXPECT_EQ(lw[19], 0x20);
  // The number text of an accept-MSN record ends in the field, NUL or not.
  std::array<std::uint8_t, 96> aw;
  // Without a NUL, GetText stops at 81 characters, leaving the last of the 82 for the terminator.
  aw.fill('7');
  zelv::AcceptMsnRecord a;
  ASSERT_TRUE(a.Decode(aw));
  EXPECT_EQ(std::string(a.number).size(), 81u);
  zelv::ExtProfileRecord e;
  std::array<std::uint8_t, 512> ew{};
  std::copy_n("Vintorra", 8, ew.begin() + 8);
  // The last text starts at 8 + 2 * 32 + 4 * 80 + 2 * 40 = 472.
  std::copy_n("ATI6", 4, ew.begin() + 472);
  ASSERT_TRUE(e.Decode(ew));
  EXPECT_STREQ(e.FMFR, "Vintorra");
  EXPECT_STREQ(e.ATI6, "ATI6");
  std::array<std::uint8_t, 512> back{};
  e.Encode(back);
  EXPECT_EQ(back, ew);
  EXPECT_FALSE(e.Decode(std::span(ew).first(511)));
}

}  // namespace

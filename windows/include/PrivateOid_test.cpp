#include "windows/include/PrivateOid.h"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(PrivateOid, DebugCmdRecordHasItsLittleEndianLayout) {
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

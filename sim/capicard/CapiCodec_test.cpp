/*
 * Pins the codec's byte layout, its handling of broken input, and the mapping between CIP values
 * and a call's service elements. One test compares a written message with literal bytes, so an
 * error shared by writer and reader would still show. The others read long structures back or feed
 * in hand-made truncated bytes.
 */
#include "sim/capicard/CapiCodec.h"

#include <gtest/gtest.h>

#include "sim/capicard/Cip.h"

namespace sim::capicard::capi {
namespace {

TEST(CapiCodec, WritesHeaderWordsAndStructuresLittleEndian) {
  Writer w(0x0102, kListen, kReq, 0x0304);
  const std::uint8_t called[] = {0x81, '1', '2'};
  w.U32(0x0A0B0C01).U16(0xBEEF).Struct(called).Empty();
  auto m = w.Finish();
  // The length is 19: 8 header bytes, 4 and 2 for the words, 4 for the structure with its length
  // byte, 1 for the empty one.
  const std::vector<std::uint8_t> expected = {19,   0,    0x02, 0x01, 0x05, 0x80, 0x04, 0x03, 0x01, 0x0C, 0x0B,
                                              0x0A, 0xEF, 0xBE, 3,    0x81, '1',  '2',  0};
  EXPECT_EQ(m, expected);
}

TEST(CapiCodec, LongStructuresUseTheEscapeBothWays) {
  std::vector<std::uint8_t> content(300, 0x42);
  Writer w(1, kFacility, kReq, 7);
  w.Struct(content);
  std::size_t outer = w.Begin();
  w.Struct(content);
  // The 303 content bytes do not fit a one-byte length, so End has to move them up by two.
  w.End(outer);
  auto m = w.Finish();
  EXPECT_EQ(m[8], 0xFF);
  EXPECT_EQ(GetU16(m, 9), 300);
  Reader r(m, 8);
  EXPECT_EQ(r.Struct().size(), 300u);
  auto nested = r.Struct();
  ASSERT_EQ(nested.size(), 303u);
  EXPECT_EQ(nested[0], 0xFF);
  EXPECT_TRUE(r.Ok());
  EXPECT_TRUE(r.AtEnd());
}

TEST(CapiCodec, ReadsPastTheEndFailSafely) {
  const std::uint8_t shortStruct[] = {5, 1, 2};  // claims 5 bytes, has 2
  Reader r(shortStruct);
  EXPECT_TRUE(r.Struct().empty());
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.U32(), 0u);
  // The escape needs two length bytes, but only one follows.
  const std::uint8_t escape[] = {0xFF, 0x10};
  Reader e(escape);
  EXPECT_TRUE(e.Struct().empty());
  EXPECT_FALSE(e.Ok());
  Header h;
  const std::uint8_t tooLong[] = {20, 0, 1, 0, 5, 0x80, 0, 0};
  EXPECT_FALSE(ParseHeader(tooLong, h));
  const std::uint8_t belowHeader[] = {4, 0, 1, 0, 5, 0x80, 0, 0};
  EXPECT_FALSE(ParseHeader(belowHeader, h));
  EXPECT_FALSE(ParseHeader(std::span<const std::uint8_t>(tooLong, 5), h));
}

TEST(Cip, ServicesAndCallsMapBothWays) {
  for (std::uint16_t cip : {1, 2, 3, 4, 6, 7, 8, 9, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28}) {
    auto s = ServiceOfCip(cip);
    // ASSERT leaves the test on a missing service, before s is dereferenced.
    ASSERT_TRUE(s) << cip;
    EXPECT_EQ(CipOfCall(s->bearer, s->highLayer), cip);
  }
  EXPECT_FALSE(ServiceOfCip(0));
  EXPECT_FALSE(ServiceOfCip(12));
  const std::uint8_t audio[] = {0x90, 0x90, 0xA3};
  const std::uint8_t telephony[] = {0x91, 0x81};
  EXPECT_EQ(CipOfCall(audio, telephony), 16);
  const std::uint8_t unknown[] = {0x87, 0x90};
  EXPECT_EQ(CipOfCall(unknown, {}), 0);
  EXPECT_EQ(CipOfCall({}, {}), 0);
}

}  // namespace
}  // namespace sim::capicard::capi

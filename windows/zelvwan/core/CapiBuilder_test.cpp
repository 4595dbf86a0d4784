/*
 * Composes CAPI messages in a buffer larger than the builder's limit and reads back the length
 * word and the octets at fixed offsets. The buffer starts out filled with 0xEE, so a write past
 * the limit would show. The cases go through the 0xFF escape, the size limit, the parameter walk,
 * the comparison of structures and the frame check sequence.
 */
#include "windows/zelvwan/core/CapiBuilder.h"

#include <gtest/gtest.h>

#include <vector>

#include "windows/capitrace/CapiMessage.h"

namespace zelvwan {
namespace {

struct Built {
  std::vector<UCHAR> buffer = std::vector<UCHAR>(kBuiltMessageLimit + 16, 0xEE);
  PUCHAR m() { return buffer.data(); }
  ULONG length() { return capi::GetU16(buffer.data()); }
};

TEST(CapiBuilder, StructuresTakeTheEscapeFromTwoHundredFiftyFiveOctets) {
  Built b;
  CapiPutHeader(b.m(), 3, capi::kConnect, capi::kReq, 0x4711);
  EXPECT_EQ(b.length(), 8u);
  std::vector<UCHAR> content(300, 0x5A);
  CapiPutStruct(b.m(), content.data(), 300, TRUE);
  // 8 header octets, then 0xFF and the u16 length (3), then 300 octets of contents: 311 in all.
  EXPECT_EQ(b.length(), 8u + 3 + 300);
  EXPECT_EQ(b.buffer[8], 0xFF);
  EXPECT_EQ(capi::GetU16(b.m() + 9), 300);
  // Copying that structure whole follows its escape.
  Built c;
  CapiPutHeader(c.m(), 3, capi::kConnect, capi::kReq, 1);
  CapiPutStruct(c.m(), b.m() + 8, -1, TRUE);
  EXPECT_EQ(c.length(), 8u + 303);
  EXPECT_TRUE(std::equal(b.buffer.begin() + 8, b.buffer.begin() + 311, c.buffer.begin() + 8));
  // A structure built in place of 255 octets or more gets the escape too.
  Built d;
  CapiPutHeader(d.m(), 1, capi::kInfo, capi::kReq, 2);
  ULONG s = CapiBeginStruct(d.m());
  for (int i = 0; i < 260; ++i) CapiPutByte(d.m(), static_cast<UCHAR>(i));
  // The 260 octets were written from position 9; the escape moves them to 11, where the first one,
  // 0, is checked below.
  CapiEndStruct(d.m(), s);
  EXPECT_EQ(d.length(), 8u + 3 + 260);
  EXPECT_EQ(d.buffer[8], 0xFF);
  EXPECT_EQ(capi::GetU16(d.m() + 9), 260);
  EXPECT_EQ(d.buffer[11], 0);
  EXPECT_EQ(d.buffer[11 + 259], 259 & 0xFF);
}

TEST(CapiBuilder, AppendsStopAtTheBufferLimit) {
  Built b;
  CapiPutHeader(b.m(), 1, capi::kDataB3, capi::kReq, 0);
  // 4118 - 8 - 3 = 4107 octets of contents, which fills the message exactly to its limit.
  std::vector<UCHAR> big(kBuiltMessageLimit - 8 - 3, 1);
  CapiPutStruct(b.m(), big.data(), static_cast<LONG>(big.size()), TRUE);
  EXPECT_EQ(b.length(), kBuiltMessageLimit);
  CapiPutDword(b.m(), 7);
  CapiPutByte(b.m(), 7);
  EXPECT_EQ(b.length(), kBuiltMessageLimit);
  EXPECT_EQ(b.buffer[kBuiltMessageLimit], 0xEE);
}

TEST(CapiBuilder, SkipParamsFollowsTheEscapeAndStaysInsideTheMessage) {
  std::vector<UCHAR> p = {1, 2, 3, 4, 5, 6, 0xFF, 4, 0, 9, 9, 9, 9, 2, 7, 7};
  const UCHAR* end = p.data() + p.size();
  // D and W take 6 octets and the escaped structure 3 + 4, which gives 13; the last S takes the 3
  // that remain.
  EXPECT_EQ(CapiSkipParams(p.data(), "DWS", end), p.data() + 13);
  EXPECT_EQ(CapiSkipParams(p.data(), "DWSS", end), end);
  EXPECT_EQ(CapiSkipParams(p.data(), "DWSSB", end), nullptr);
  EXPECT_EQ(CapiSkipParams(p.data(), "DWSX", end), nullptr);
  // A structure that claims more than the message holds.
  std::vector<UCHAR> q = {5, 1, 2};
  EXPECT_EQ(CapiSkipParams(q.data(), "S", q.data() + q.size()), nullptr);
}

TEST(CapiBuilder, StructEqualComparesBehindTheTypeOctets) {
  const UCHAR a[] = {4, 0x80, '1', '2', '3'};
  const UCHAR b[] = {4, 0x81, '1', '2', '3'};
  const UCHAR c[] = {4, 0x80, '1', '2', '4'};
  const UCHAR e[] = {0};
  EXPECT_TRUE(CapiStructEqual(a, b, FALSE));
  EXPECT_FALSE(CapiStructEqual(a, c, FALSE));
  EXPECT_TRUE(CapiStructEqual(e, c, FALSE));
  EXPECT_FALSE(CapiStructEqual(c, e, FALSE));
}

TEST(CapiBuilder, PppFcs16OfAbc) {
  const UCHAR abc[] = {'a', 'b', 'c'};
  USHORT fcs = PppFcs16(0xFFFF, abc, 3);
  EXPECT_EQ(fcs, 0x61DA);
  EXPECT_EQ(static_cast<USHORT>(~fcs), 0x9E25);
}

}  // namespace
}  // namespace zelvwan

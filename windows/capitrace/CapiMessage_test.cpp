/*
 * Checks the octet layout of CAPI messages and the bounds that their reader and writer keep.
 * Several cases write a message with MessageWriter, compare raw octets or the length from Finish,
 * and read the same buffer back with ParamReader. Others hand in octets typed by hand, or buffers
 * that are too small, to pin what happens at the edges. A writer is driven as Begin, parameters,
 * Finish; a reader has to fetch the parameters in the order in which they were written.
 */
#include "windows/capitrace/CapiMessage.h"

#include <gtest/gtest.h>

#include <vector>

namespace capi {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(CapiMessage, HeaderAndParametersAreLittleEndian) {
  std::uint8_t buf[64];
  MessageWriter w(buf, sizeof buf);
  // The header takes 8 octets (total length, application, command, message number), so the
  // parameters bring the total to 8 + 4 + 2 + 1 + 8 = 23. kConnectReq shows up as 0x02, 0x80: the
  // command octet first, then the subcommand.
  w.Begin(0x0102, kConnectReq, 0x0304).U32(0x0A0B0C0D).U16(0x1122).U8(0x33).U64(0x8877665544332211ull);
  ASSERT_EQ(w.Finish(), 23u);
  const Bytes expected = {23,   0,    0x02, 0x01, 0x02, 0x80, 0x04, 0x03, 0x0D, 0x0C, 0x0B, 0x0A,
                          0x22, 0x11, 0x33, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  EXPECT_EQ(Bytes(buf, buf + 23), expected);

  MessageHeader h;
  ASSERT_TRUE(ReadHeader(buf, 23, h));
  EXPECT_EQ(h.length, 23);
  EXPECT_EQ(h.applId, 0x0102);
  EXPECT_EQ(h.Command(), kConnectReq);
  EXPECT_EQ(h.messageNumber, 0x0304);
  EXPECT_FALSE(ReadHeader(buf, 7, h));

  ParamReader r = ParamReader::OfMessage(buf, sizeof buf);
  std::uint32_t a = 0;
  std::uint16_t b = 0;
  std::uint8_t c = 0;
  std::uint64_t d = 0;
  ASSERT_TRUE(r.U32(a) && r.U16(b) && r.U8(c) && r.U64(d));
  EXPECT_EQ(a, 0x0A0B0C0Du);
  EXPECT_EQ(b, 0x1122);
  EXPECT_EQ(c, 0x33);
  EXPECT_EQ(d, 0x8877665544332211ull);
  EXPECT_TRUE(r.AtEnd()) << "the reader stops at the total length, not at the buffer's end";
}

TEST(CapiMessage, StructuresUseTheEscapeFrom255Octets) {
  struct Case {
    std::size_t size;
    Bytes lengthOctets;
  };
  // 254 is the largest length that fits the single octet, because 0xFF is taken as the escape.
  // From 255 on a little-endian u16 follows it: 300 is 0x012C, stored as 0xFF, 0x2C, 0x01.
  for (const Case& c : {Case{0, {0}}, Case{254, {254}}, Case{255, {0xFF, 0xFF, 0x00}}, Case{300, {0xFF, 0x2C, 0x01}}}) {
    std::vector<std::uint8_t> buf(400);
    Bytes contents(c.size, 0x5A);
    MessageWriter w(buf.data(), buf.size());
    w.Begin(1, kFacilityReq, 1).Struct(contents.data(), contents.size());
    const std::size_t length = w.Finish();
    ASSERT_EQ(length, 8 + c.lengthOctets.size() + c.size) << c.size;
    EXPECT_EQ(Bytes(buf.begin() + 8, buf.begin() + 8 + c.lengthOctets.size()), c.lengthOctets) << c.size;

    ParamReader r = ParamReader::OfMessage(buf.data(), length);
    StructView view;
    ASSERT_TRUE(r.Struct(view));
    EXPECT_TRUE(view.Whole());
    EXPECT_EQ(view.length, c.size);
    EXPECT_EQ(Bytes(view.data, view.data + view.present), contents);
    EXPECT_TRUE(r.AtEnd());
  }
}

TEST(CapiMessage, NestedStructureGrowingPast254MovesIntoTheEscapeForm) {
  std::vector<std::uint8_t> buf(600);
  MessageWriter w(buf.data(), buf.size());
  w.Begin(1, kFacilityReq, 1);
  // OpenStruct hands back a mark that the matching CloseStruct needs, and inner structures close
  // before outer ones. The length is unknown until then: inner ends up with 300 octets and outer
  // with 1 + 3 + 300 + 1 = 305, so both need the three-octet length form.
  std::size_t outer = w.OpenStruct();
  w.U8(0xAA);
  std::size_t inner = w.OpenStruct();
  for (int i = 0; i < 300; ++i) w.U8(static_cast<std::uint8_t>(i));
  w.CloseStruct(inner).U8(0xBB).CloseStruct(outer).U16(0x7788);
  const std::size_t length = w.Finish();
  ASSERT_EQ(length, 8 + 3 + 1 + 3 + 300 + 1 + 2u);

  ParamReader r = ParamReader::OfMessage(buf.data(), length);
  StructView o;
  ASSERT_TRUE(r.Struct(o));
  EXPECT_EQ(o.length, 1 + 3 + 300 + 1u);
  ParamReader in = ParamReader::OfStruct(o);
  std::uint8_t first = 0, last = 0;
  StructView i;
  ASSERT_TRUE(in.U8(first) && in.Struct(i) && in.U8(last));
  EXPECT_EQ(first, 0xAA);
  EXPECT_EQ(i.length, 300u);
  EXPECT_EQ(i.data[299], static_cast<std::uint8_t>(299));
  EXPECT_EQ(last, 0xBB);
  std::uint16_t tail = 0;
  ASSERT_TRUE(r.U16(tail));
  EXPECT_EQ(tail, 0x7788);
}

TEST(CapiMessage, ReaderNeverPassesTheMessageOrTheBuffer) {
  // Total length 14: a structure that claims 200 octets, then bytes that
  // lie in the buffer but outside the message.
  Bytes m = {14, 0, 1, 0, 0x82, 0x80, 1, 0, 1, 0, 0, 0, 200, 0xEE, 0xEE, 0xEE, 0xEE};
  ParamReader r = ParamReader::OfMessage(m.data(), m.size());
  std::uint32_t ncci = 0;
  StructView view;
  ASSERT_TRUE(r.U32(ncci));
  // Struct accepts a structure that is cut off and reports both sizes. Of the 14 octets, 8 are
  // header, 4 the NCCI and 1 the length, which leaves a single octet of contents.
  ASSERT_TRUE(r.Struct(view));
  EXPECT_EQ(view.length, 200u);
  EXPECT_EQ(view.present, 1u);
  EXPECT_FALSE(view.Whole());
  EXPECT_TRUE(r.AtEnd());

  r = ParamReader::OfMessage(m.data(), m.size());
  ASSERT_TRUE(r.U32(ncci));
  // SkipStruct, unlike Struct, refuses a structure that isn't whole. Offset counts from behind the
  // header, so 4 is the place right after the NCCI.
  EXPECT_FALSE(r.SkipStruct());
  EXPECT_EQ(r.Offset(), 4u) << "a failed skip keeps the position";

  // A total length beyond the buffer is bounded by the buffer.
  EXPECT_EQ(MessageExtent(m.data(), 10), 10u);
  EXPECT_EQ(MessageExtent(m.data(), 1), 0u);
  // The escape without its u16 is no structure at all.
  Bytes escape = {10, 0, 1, 0, 0x80, 0x80, 1, 0, 0xFF, 0x10};
  r = ParamReader::OfMessage(escape.data(), escape.size());
  EXPECT_FALSE(r.Struct(view));
  EXPECT_EQ(r.Offset(), 0u);
  std::uint32_t big = 0;
  EXPECT_FALSE(r.U32(big));
  EXPECT_EQ(r.Remaining(), 2u);
}

TEST(CapiMessage, WriterRefusesWhatDoesNotFit) {
  std::uint8_t buf[16];
  MessageWriter w(buf, sizeof buf);
  w.Begin(1, kDataB3Req, 1).U32(1).U32(2);
  EXPECT_EQ(w.Finish(), 16u);
  w.Begin(1, kDataB3Req, 1).U32(1).U32(2).U8(3);
  EXPECT_FALSE(w.Ok());
  EXPECT_EQ(w.Finish(), 0u);

  w.Begin(1, kFacilityReq, 1);
  w.OpenStruct();
  EXPECT_EQ(w.Finish(), 0u) << "a structure left open";

  // With a one-octet length, 255 octets of contents take 8 + 1 + 255 = 264 of these 265 octets.
  // The escape form needs 266, so closing the structure has to fail.
  std::uint8_t small[8 + 3 + 254];
  MessageWriter grow(small, sizeof small);
  grow.Begin(1, kFacilityReq, 1);
  std::size_t mark = grow.OpenStruct();
  for (int i = 0; i < 255; ++i) grow.U8(1);
  grow.CloseStruct(mark);
  EXPECT_FALSE(grow.Ok()) << "no room for the escape octets";
}

TEST(CapiMessage, DataB3InBothFormsAndWithDataBehindTheMessage) {
  std::uint8_t buf[64];
  DataB3Fields f;
  f.ncci = 0x10101;
  f.data = 0x1234;
  f.dataLength = 5;
  f.dataHandle = 9;
  f.flags = kFlagMoreData;
  ASSERT_EQ(WriteDataB3(buf, sizeof buf, 3, kReq, 77, f), kDataB3Length);
  DataB3Fields back;
  // The reader is offered all 64 octets, yet has64 has to come out false: the form follows from
  // the message's own length, not from the room behind it.
  ASSERT_TRUE(ReadDataB3(buf, sizeof buf, back));
  EXPECT_EQ(back.ncci, f.ncci);
  EXPECT_EQ(back.data, f.data);
  EXPECT_EQ(back.dataLength, 5);
  EXPECT_EQ(back.dataHandle, 9);
  EXPECT_EQ(back.flags, kFlagMoreData);
  EXPECT_FALSE(back.has64);

  f.data = 0;
  f.has64 = true;
  f.data64 = 0x00007FFF12345678ull;
  ASSERT_EQ(WriteDataB3(buf, sizeof buf, 3, kReq, 77, f), kDataB3Length64);
  EXPECT_EQ(GetU64(buf + kOffsetData64), f.data64);
  ASSERT_TRUE(ReadDataB3(buf, kDataB3Length64, back));
  EXPECT_TRUE(back.has64);
  EXPECT_EQ(back.data64, f.data64);
  EXPECT_FALSE(ReadDataB3(buf, kDataB3Length - 1, back)) << "ends before the flags";

  const Bytes data = {'h', 'e', 'l', 'l', 'o'};
  // f still has has64 set, but the result has the short length: the data sits directly behind the
  // message, and the message's own length field doesn't count it.
  std::size_t n = WriteDataB3WithData(buf, sizeof buf, 3, kInd, 78, f, data);
  ASSERT_EQ(n, kDataB3Length + data.size());
  EXPECT_EQ(GetU16(buf), kDataB3Length);
  auto payload = DataBehindMessage(buf, n);
  EXPECT_EQ(Bytes(payload.begin(), payload.end()), data);
  EXPECT_TRUE(DataBehindMessage(buf, n - 1).empty()) << "data running past the buffer";
  EXPECT_EQ(WriteDataB3WithData(buf, kDataB3Length + 4, 3, kInd, 78, f, data), 0u);

  ASSERT_EQ(WriteDataB3Conf(buf, sizeof buf, 3, 77, 0x10101, 9, kInfoIllegalIdentifier), kDataB3ConfLength);
  EXPECT_EQ(GetU16(buf + kOffsetConfDataHandle), 9);
  EXPECT_EQ(GetU16(buf + kOffsetConfInfo), kInfoIllegalIdentifier);
  ASSERT_EQ(WriteDataB3Resp(buf, sizeof buf, 3, 78, 0x10101, 9), kDataB3RespLength);
}

}  // namespace
}  // namespace capi

// The data path: the PPP conversion both ways, the T.70 NL header, the
// send window, and flow control towards the line when the reader is slow.
#include <gtest/gtest.h>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcom/ComDriver.h"
#include "windows/zelvcom/testing/ComBench.h"
#include "windows/zelvwan/testing/TestCard.h"

namespace {

using namespace zelvcom::testing;

// Drives the data path from both ends: a serial client writes and reads on COM3 while the test
// plays the card, sending it CAPI messages and inspecting those that arrive. Each test first calls
// Connect to choose a protocol and set up a call, then checks blocks, responses or received text.
// The client reads continuously from the constructor on, so received data does not pile up unless
// a test stops it.
class DataPath : public ::testing::Test {
 protected:
  DataPath() : com_(rig_.machine, "COM3") {
    EXPECT_EQ(com_.Open(), STATUS_SUCCESS);
    com_.KeepReading();
  }
  zelvcom::ComDevExt& Port() { return *rig_.Port(3); }
  // Returns the PLCI, from which the tests form the NCCI by setting 0x10000. Text and messages of
  // the call setup are cleared, so later counts cover the data phase alone.
  std::uint32_t Connect(const std::string& protocol) {
    EXPECT_EQ(At("AT%P" + protocol + "\r"), "\r\nOK\r\n");
    std::uint32_t plci = ConnectCall(rig_, com_);
    com_.Text();
    ForgetSent(rig_);
    return plci;
  }
  std::string At(const std::string& line) {
    com_.Write(line);
    return com_.Text();
  }
  // The data starts right behind the message, whose length is its first word. The record is
  // cleared at the end, so the next call returns newer blocks only.
  std::vector<Bytes> Blocks() {
    std::vector<Bytes> out;
    for (const auto& m : SentToCard(rig_, capi::kDataB3Req)) {
      std::size_t n = capi::GetU16(m.data() + 16), at = capi::GetU16(m.data());
      out.emplace_back(m.begin() + at, m.begin() + at + n);
    }
    ForgetSent(rig_);
    return out;
  }
  ComRig rig_;
  SerialClient com_;
};

TEST_F(DataPath, AFrameSplitAnywhereGoesOutWholeWithoutItsFcs) {
  Connect("5");
  Bytes frame{0xFF, 0x03, 0xC0, 0x21, 0x01, 0x01, 0x00, 0x0E, 0x7E, 0x7D, 0x11, 0x13, 0x02, 0x06, 0x00, 0x00};
  Bytes wire = PppAsyncFrame(frame);
  // The cuts fall on flags, between an escape and its octet, and inside the FCS. At k = 0 and at
  // the full length the frame goes in one write.
  for (std::size_t k = 0; k <= wire.size(); ++k) {
    SCOPED_TRACE(k);
    if (k) com_.WriteBytes(Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(k)));
    if (k < wire.size()) com_.WriteBytes(Bytes(wire.begin() + static_cast<std::ptrdiff_t>(k), wire.end()));
    auto blocks = Blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], frame);
  }
  // Flags in a row, a frame of two bytes and one too long for a block send nothing.
  Bytes junk{0x7E, 0x7E, 0x41, 0x42, 0x7E};
  com_.WriteBytes(junk);
  Bytes huge = PppAsyncFrame(Bytes(3000, 0x55));
  com_.WriteBytes(huge);
  // A good frame after the rejected ones shows that the length and too-long state were reset by
  // the flags.
  com_.WriteBytes(wire);
  auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0], frame);
}

TEST_F(DataPath, EveryReceivedBlockReachesTheApplicationAsAFrame) {
  std::uint32_t plci = Connect("5");
  Bytes lcp{0xFF, 0x03, 0xC0, 0x21, 0x01, 0x01, 0x00, 0x04};
  Bytes compressed{0xC0, 0x21, 0x09, 0x02, 0x00, 0x08, 0x7E, 0x7D};  // no address and control field
  CardSendsData(rig_, plci | 0x10000, lcp, 1);
  CardSendsData(rig_, plci | 0x10000, compressed, 2);
  Bytes got = com_.TakeBytes();
  Bytes start(got.begin(), got.begin() + 5);
  // The control octet 0x03 lies below 0x20 and therefore arrives as 0x7D 0x23.
  EXPECT_EQ(start, (Bytes{0x7E, 0xFF, 0x7D, 0x23, 0xC0}));
  bool fcsOk = false;
  auto frames = PppDeframe(got, &fcsOk);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], lcp);
  EXPECT_EQ(frames[1], compressed);
  EXPECT_TRUE(fcsOk);
  EXPECT_EQ(SentToCard(rig_, capi::kDataB3Resp).size(), 2u);
}

TEST_F(DataPath, T70CarriesItsTwoOctetHeader) {
  capi::PutU32(Port().Profile + 16, 0x3);  // the card has B3 T.90NL
  std::uint32_t plci = Connect("7");
  com_.WriteBytes(Bytes(10, 'a'));
  auto blocks = Blocks();
  ASSERT_EQ(blocks.size(), 1u);
  Bytes expected{0x01, 0x00};
  expected.insert(expected.end(), 10, 'a');
  EXPECT_EQ(blocks[0], expected);
  // Needs several blocks, so the loop sees full ones as well as the shorter last one.
  com_.WriteBytes(Bytes(5000, 'b'));
  for (const Bytes& b : Blocks()) EXPECT_LE(b.size(), 2048u);  // the header counts against the block size
  // A block with the header alone delivers nothing, so the text below comes from the second block.
  CardSendsData(rig_, plci | 0x10000, {0x01, 0x00}, 1);
  CardSendsData(rig_, plci | 0x10000, {0x01, 0x00, 'x', 'y', 'z'}, 2);
  EXPECT_EQ(com_.Text(), "xyz");
}

TEST_F(DataPath, TheWindowHoldsTheFourthBlockUntilAConfirmation) {
  std::uint32_t plci = Connect("0");
  {
    emu::ContextScope scope(&rig_.machine);
    // A stopped card confirms nothing by itself, so the window closes after three blocks and stays
    // closed until the test sends a confirmation.
    zelvwan::testing::CardOf(rig_.wan.Adapter())->stopped = true;
  }
  // Exactly four full blocks, one more than the window takes.
  auto write = com_.StartWrite(Bytes(4 * 2048, 'w'));
  rig_.Run();
  auto sent = SentToCard(rig_, capi::kDataB3Req);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_FALSE(write->done);
  std::uint16_t handle = capi::GetU16(sent[0].data() + 18);
  Bytes conf(16);
  conf.resize(capi::WriteDataB3Conf(conf.data(), conf.size(), zelv::kDriverZelvcom, 0x400, plci | 0x10000, handle, 0));
  CardSends(rig_, conf);
  EXPECT_EQ(SentToCard(rig_, capi::kDataB3Req).size(), 4u);
  // The write is done although three blocks are again unconfirmed: its last byte has been taken
  // into a block.
  EXPECT_TRUE(write->done);
  EXPECT_EQ(write->information, 4u * 2048);
}

TEST_F(DataPath, ASlowReaderHoldsTheLineBackAndLosesNothing) {
  std::uint32_t plci = Connect("0");
  // From here the application reads only now and then.
  com_.StopReading();
  Bytes abort(4);
  // Ends the read still pending from the constructor, which would otherwise take the first bytes
  // out of the ring.
  capi::PutU32(abort.data(), SERIAL_PURGE_RXABORT);
  com_.Ioctl(IOCTL_SERIAL_PURGE, abort);
  // With these timeouts a read returns at once with whatever is there, so the drain loop can stop
  // at an empty result.
  com_.SetTimeouts(0xFFFFFFFF, 0, 0);
  auto drain = [&] {
    Bytes all;
    for (;;) {
      auto r = com_.StartRead(4096);
      rig_.Run();
      if (!r->done || r->output.empty()) return all;
      all.insert(all.end(), r->output.begin(), r->output.end());
    }
  };
  drain();
  ForgetSent(rig_);
  Bytes expected;
  for (std::uint16_t h = 1; h <= 4; ++h) {
    Bytes block(2000, static_cast<std::uint8_t>('0' + h));
    expected.insert(expected.end(), block.begin(), block.end());
    CardSendsData(rig_, plci | 0x10000, block, h);
  }
  // The ring (4,096) takes two blocks whole: the others wait for room, unanswered.
  EXPECT_EQ(Port().SerialStatus.AmountInInQueue, 4096u);
  auto resp = SentToCard(rig_, capi::kDataB3Resp);
  // The ring holds 2000 + 2000 + 96 bytes. The third block is only partly in and the fourth not at
  // all, so two responses are missing.
  ASSERT_EQ(resp.size(), 2u);
  EXPECT_EQ(capi::GetU16(resp[1].data() + 12), 2);
  Bytes got = drain();
  // Compares order as well as content: each block has its own digit, and the third was split
  // between ring and held list.
  EXPECT_EQ(got, expected);
  EXPECT_EQ(SentToCard(rig_, capi::kDataB3Resp).size(), 4u);
  EXPECT_EQ(Port().SerialStatus.Errors, 0u);
}

TEST_F(DataPath, DleEtxEndsDataModeInFaxClass2Reception) {
  std::uint32_t plci = Connect("0");
  // The registers and the direction are set directly, as the call itself was made without fax.
  Port().S[100] = 2;
  Port().Incoming = TRUE;
  CardSendsData(rig_, plci | 0x10000, {'p', 0x10, 0x10, 0x03}, 1);  // a DLE stuffed: no end
  EXPECT_TRUE(Port().DataMode);
  CardSendsData(rig_, plci | 0x10000, {'q', 0x10, 0x03}, 2);
  EXPECT_FALSE(Port().DataMode);
  // The closing DLE ETX, like the doubled DLE, reaches the application unchanged.
  EXPECT_EQ(com_.Text(), std::string("p\x10\x10\x03q\x10\x03"));
}

}  // namespace

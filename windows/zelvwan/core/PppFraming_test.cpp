/*
 * These tests run the PPP framing helpers against byte sequences worked out by hand. Frames go out
 * through PppAsyncFrame, which adds the FCS, escapes and flags, and come back through
 * PppAsyncReceive into a Receiver that sorts good frames from drops. The receive state lives in a
 * WanLink, so one Receiver can be fed a stream in pieces. The last test builds LCP frames and
 * checks when PppSnoopAccm takes a character map from them.
 */
#include "windows/zelvwan/core/PppFraming.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "windows/zelvwan/core/CapiBuilder.h"
#include "windows/zelvwan/core/Link.h"

namespace zelvwan {
namespace {

using Bytes = std::vector<UCHAR>;

// The running value starts at 0xFFFF and is inverted at the end, which gives the FCS as it is
// sent.
USHORT Fcs(const Bytes& frame) { return static_cast<USHORT>(PppFcs16(0xFFFF, frame.data(), frame.size()) ^ 0xFFFF); }

Bytes Framed(const Bytes& frame, ULONG accm) {
  // The buffer starts at the worst-case size, with room for every byte to be escaped, and is then
  // cut to the length really written.
  Bytes out(PppAsyncFramedMax(static_cast<ULONG>(frame.size())));
  ULONG n = PppAsyncFrame(frame.data(), static_cast<ULONG>(frame.size()), accm, out.data(), static_cast<ULONG>(out.size()));
  out.resize(n);
  return out;
}

// A link's receive state and what it hands up.
struct Receiver {
  // One link per Receiver: a frame begun in one Feed is finished by the next only because both use
  // this link.
  std::unique_ptr<WanLink> link = std::make_unique<WanLink>();
  std::vector<Bytes> frames;
  std::vector<PppRx> dropped;
  void Feed(const Bytes& data) {
    PppAsyncReceive(link.get(), data.data(), static_cast<ULONG>(data.size()), Sink, this);
  }
  // Static, so that it fits the plain callback pointer; the context brings the Receiver back. The
  // frame bytes are copied out during the call.
  static VOID Sink(PVOID context, PppRx what, const UCHAR* frame, ULONG length) {
    auto* r = static_cast<Receiver*>(context);
    if (what == PppRx::kFrame)
      r->frames.emplace_back(frame, frame + length);
    else
      r->dropped.push_back(what);
  }
};

TEST(PppFraming, FcsOfAFrameWithItsFcsIsTheGoodValue) {
  Bytes frame{0xFF, 0x03, 0xC0, 0x21, 0x01, 0x01, 0x00, 0x04};
  USHORT fcs = Fcs(frame);
  // The low byte goes first; in the other order the check over frame and FCS would not end at
  // kPppGoodFcs.
  frame.push_back(static_cast<UCHAR>(fcs));
  frame.push_back(static_cast<UCHAR>(fcs >> 8));
  EXPECT_EQ(PppFcs16(0xFFFF, frame.data(), frame.size()), kPppGoodFcs);
  const UCHAR abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(PppFcs16(0xFFFF, abc, 3) ^ 0xFFFF, 0x9E25);
}

TEST(PppFraming, FlagsEscapesAndTheMapDecideWhatIsStuffed) {
  const Bytes frame{0x7E, 0x01, 0x7D, 0x41, 0x11};
  USHORT fcs = Fcs(frame);
  // The FCS is stuffed by the same rules as the body, so its expected bytes depend on the map too.
  auto tail = [&](ULONG accm) {
    Bytes t;
    for (UCHAR c : {static_cast<UCHAR>(fcs), static_cast<UCHAR>(fcs >> 8)}) {
      // The test for c < 0x20 must stay ahead of the shift, since shifting a 32-bit map by 32 or
      // more is undefined.
      if (c == 0x7E || c == 0x7D || (c < 0x20 && (accm >> c & 1))) {
        t.push_back(0x7D);
        t.push_back(c ^ 0x20);
      } else {
        t.push_back(c);
      }
    }
    t.push_back(0x7E);
    return t;
  };
  // Map 0x00000002 has just bit 1 set, so 0x01 becomes 7D 21 while 0x11 passes as it is. With all
  // bits set 0x11 becomes 7D 31. Flag and escape bytes are stuffed under each map.
  struct Case {
    ULONG accm;
    Bytes body;
  } cases[] = {
      {0x00000000, {0x7E, 0x7D, 0x5E, 0x01, 0x7D, 0x5D, 0x41, 0x11}},
      {0x00000002, {0x7E, 0x7D, 0x5E, 0x7D, 0x21, 0x7D, 0x5D, 0x41, 0x11}},
      {0xFFFFFFFF, {0x7E, 0x7D, 0x5E, 0x7D, 0x21, 0x7D, 0x5D, 0x41, 0x7D, 0x31}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accm);
    Bytes expected = c.body;
    Bytes t = tail(c.accm);
    expected.insert(expected.end(), t.begin(), t.end());
    EXPECT_EQ(Framed(frame, c.accm), expected);
  }
  Bytes small(4);
  EXPECT_EQ(PppAsyncFrame(frame.data(), 5, 0, small.data(), 4), 0u) << "a frame that does not fit";
}

TEST(PppFraming, ReceiveFindsFramesAtAnyBlockBoundary) {
  Bytes lcp{0xFF, 0x03, 0xC0, 0x21, 0x01, 0x01, 0x00, 0x04};
  Bytes ip{0xFF, 0x03, 0x00, 0x21, 0x45, 0x7E, 0x7D, 0x00, 0x13};
  Bytes stream{0x01, 0x02};  // noise before the first flag
  for (const Bytes* f : {&lcp, &ip}) {
    Bytes framed = Framed(*f, 0xFFFFFFFF);
    stream.insert(stream.end(), framed.begin(), framed.end());
  }
  // Cuts at 0 and at the full size make one of the two blocks empty; those between also split
  // escape pairs and FCS bytes.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    Receiver r;
    r.Feed(Bytes(stream.begin(), stream.begin() + cut));
    r.Feed(Bytes(stream.begin() + cut, stream.end()));
    EXPECT_EQ(r.frames, (std::vector<Bytes>{lcp, ip}));
    EXPECT_TRUE(r.dropped.empty());
  }
}

TEST(PppFraming, BadShortAndOverlongFramesAreDroppedAndCounted) {
  Bytes lcp{0xFF, 0x03, 0xC0, 0x21, 0x09, 0x01, 0x00, 0x08, 1, 2, 3, 4};
  Bytes good = Framed(lcp, 0);
  Receiver r;
  Bytes flipped = good;
  // With map 0 nothing before it is escaped, so index 5 is the code byte 0x09. It turns into 0x0D,
  // neither flag nor escape, and only the FCS fails.
  flipped[5] ^= 0x04;
  r.Feed(flipped);
  r.Feed({0x7E, 0x7E, 0x7E});     // back-to-back flags: empty frames, nothing
  r.Feed({0x7E, 0x11, 0x22, 0x7E});  // shorter than an FCS
  Bytes overlong{0x7E};
  overlong.insert(overlong.end(), 2001, 0x55);
  r.Feed(overlong);
  r.Feed(good);  // the bytes up to its flag are discarded, then it is received

  EXPECT_EQ(r.dropped, (std::vector<PppRx>{PppRx::kBadFcs, PppRx::kTooShort, PppRx::kTooLong}));
  EXPECT_EQ(r.link->RxBadFcs, 1u);
  EXPECT_EQ(r.link->RxTooShort, 1u);
  EXPECT_EQ(r.link->RxTooLong, 1u);
  EXPECT_EQ(r.frames, (std::vector<Bytes>{lcp}));
  // A frame of the whole buffer passes.
  Bytes big(kPppRxBufferSize - 2, 0x42);
  // The two FCS bytes bring this frame to exactly kPppRxBufferSize.
  Receiver whole;
  whole.Feed(Framed(big, 0));
  EXPECT_EQ(whole.frames, (std::vector<Bytes>{big}));
}

TEST(PppFraming, TheSendMapComesFromAConfigureAckWithAMapOption) {
  auto lcp = [](UCHAR code, std::vector<UCHAR> options, int lengthDelta = 0) {
    Bytes f{0xFF, 0x03, 0xC0, 0x21, code, 0x01, 0, 0};
    f.insert(f.end(), options.begin(), options.end());
    // The LCP length leaves out address, control and protocol: 18 bytes with both options give 14.
    // A delta of -1 loses the last map byte, and -11 gives 3, less than the four-byte LCP header.
    ULONG length = static_cast<ULONG>(f.size() - 4 + lengthDelta);
    f[6] = static_cast<UCHAR>(length >> 8);
    f[7] = static_cast<UCHAR>(length);
    return f;
  };
  const std::vector<UCHAR> mru{0x01, 0x04, 0x05, 0xDC}, map{0x02, 0x06, 0x00, 0x0A, 0x00, 0x00};
  std::vector<UCHAR> both = mru;
  both.insert(both.end(), map.begin(), map.end());
  struct Case {
    const char* what;
    Bytes frame;
    bool found;
  } cases[] = {
      {"Configure-Ack with the map behind the MRU", lcp(2, both), true},
      {"Configure-Request", lcp(1, both), false},
      {"no map", lcp(2, mru), false},
      {"an LCP length beyond the frame", lcp(2, both, 40), true},
      {"an LCP length that cuts the map", lcp(2, both, -1), false},
      {"an LCP length below its header", lcp(2, both, -static_cast<int>(both.size()) - 1), false},
      {"an option of length 0", lcp(2, {0x01, 0x00, 0x02, 0x06, 0, 0, 0, 0}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A preset value shows that a failed search leaves the caller's map alone.
    ULONG accm = 0x12345678;
    EXPECT_EQ(PppSnoopAccm(c.frame.data(), static_cast<ULONG>(c.frame.size()), &accm) != 0, c.found);
    EXPECT_EQ(accm, c.found ? 0x000A0000u : 0x12345678u);
  }
}

}  // namespace
}  // namespace zelvwan

/*
 * Drives the packet layer through a harness that records what leaves it: packets for the card
 * collect in packets, CAPI messages for the application in app. A test feeds received packets with
 * In, or calls an entry point directly, then compares the recorded octets and the channel state.
 * Take consumes sent packets in order, so each one a test does not care about must be taken or
 * cleared before the next comparison. Time moves only when a test raises env.Tick and calls
 * X25RunTimers. Card confirmations are played by setting X75Outstanding and calling X25DataConf.
 */
#include "windows/zelvwan/core/X25Packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "windows/capitrace/Capi.h"
#include "windows/zelvwan/testing/X25Harness.h"

namespace zelvwan {
namespace {

using Bytes = std::vector<UCHAR>;

// A harness whose Take expects a packet.
struct Layer : testing::X25Harness {
  using X25Harness::X25Harness;
  // EXPECT rather than ASSERT, because a fatal assertion needs a void function; after a failure on
  // an empty list the base Take still runs.
  Bytes Take() {
    EXPECT_FALSE(packets.empty());
    return X25Harness::Take();
  }
  // Hides the base Data, so a test that needs a handle or another channel calls X25Harness::Data
  // by its qualified name. A failed ASSERT here leaves only this helper, not the test.
  void Data(const Bytes& d, USHORT flags = 0) { ASSERT_TRUE(X25Harness::Data(d, flags)); }
};

TEST(X25Packet, FirstCallRestartsThenCallsOnChannelOne) {
  Layer l;
  X25ConReq(l.x());
  EXPECT_EQ(l.Take(), (Bytes{0x10, 0x00, 0xFB, 0x00, 0xF0}));
  // Only the restart may go out yet; the call waits for the restart confirmation.
  EXPECT_TRUE(l.packets.empty());
  l.In({0x10, 0x00, 0xFF});
  // Facility 42 carries sizes as powers of two, so 0B proposes 2^11 = 2048 octets each way; 43
  // proposes a window of 2 each way.
  EXPECT_EQ(l.Take(), (Bytes{0x10, 0x01, 0x0B, 0x00, 0x06, 0x42, 0x0B, 0x0B, 0x43, 0x02, 0x02}));
  l.In({0x10, 0x01, 0x0F});
  ASSERT_EQ(l.app.size(), 1u);
  EXPECT_EQ(l.AppCommand(0), capi::kConnectB3ActiveInd);
  EXPECT_EQ(l.x()->Calls[0].PacketState, 4);
}

TEST(X25Packet, RestartCollisionStillMakesTheWaitingCall) {
  Layer l;
  X25ConReq(l.x());
  l.Take();
  // The peer's own restart request arrives while ours is unanswered. It has to count as the end of
  // the restart, or the waiting call would never go out.
  l.In({0x10, 0x00, 0xFB, 0x00, 0x00});
  EXPECT_EQ(l.Take(), (Bytes{0x10, 0x00, 0xFF}));
  EXPECT_EQ(l.Take()[2], kX25CallRequest);
}

// (state, received packet) -> (new state, packet sent)
TEST(X25Packet, PacketLevelTable) {
  struct Case {
    const char* name;
    USHORT from;
    Bytes in;
    USHORT to;
    Bytes out;
  };
  // States here are 4 for data transfer, 6 for our clear awaiting its confirmation and 7 for a
  // clear from the network awaiting the application. That is why a CLEAR IND sends nothing at
  // once. Diagnostics go out on channel 0, with the code in their fourth octet.
  std::vector<Case> cases = {
      {"p4 CLEAR IND", 4, {0x10, 0x01, 0x13, 0x00, 0x00}, 7, {}},
      {"p4 RESET IND", 4, {0x10, 0x01, 0x1B, 0x00, 0x00}, 4, {0x10, 0x01, 0x1F}},
      {"p4 INTERRUPT", 4, {0x10, 0x01, 0x23, 0x55}, 4, {0x10, 0x01, 0x27}},
      {"p4 CALL CONNECTED", 4, {0x10, 0x01, 0x0F}, 4, {0x10, 0x00, 0xF1, 0x21}},
      {"p4 unknown type", 4, {0x10, 0x01, 0x77}, 4, {}},
      {"p4 CLEAR CONF", 4, {0x10, 0x01, 0x17}, 1, {}},
      {"p6 CLEAR CONF", 6, {0x10, 0x01, 0x17}, 1, {}},
      {"p6 CALL CONNECTED", 6, {0x10, 0x01, 0x0F}, 6, {}},
      {"p7 CLEAR IND", 7, {0x10, 0x01, 0x13, 0x00}, 7, {}},
      {"p7 RESET IND", 7, {0x10, 0x01, 0x1B, 0x00, 0x00}, 7, {0x10, 0x00, 0xF1, 0x21}},
      {"unknown channel", 4, {0x10, 0x09, 0x01}, 4, {0x10, 0x00, 0xF1, 0x28}},
      {"modulo 128 ignored", 4, {0x20, 0x01, 0x13, 0x00}, 4, {}},
  };
  for (const auto& c : cases) {
    Layer l;
    l.Connect();
    // Only PacketState is forced; the rest of the channel stays as Connect left it, on channel 1.
    l.x()->Calls[0].PacketState = c.from;
    l.In(c.in);
    EXPECT_EQ(l.x()->Calls[0].PacketState, c.to) << c.name;
    EXPECT_EQ(l.packets.empty() ? Bytes{} : l.packets[0], c.out) << c.name;
  }
}

TEST(X25Packet, IncomingCallFacilities) {
  struct Case {
    const char* name;
    Bytes facilities;
    bool accepted;
    USHORT length;
    UCHAR window;
  };
  // A window of 0 in the expectation means it is not compared. Without facilities the length is
  // 1024, but a call offering only a window keeps 2048. For an incoming call the first value octet
  // is our send direction: 8 there is capped to 7, while 8 in the second octet refuses the call.
  std::vector<Case> cases = {
      {"none", {}, true, 1024, 2},
      {"4096 refused", {0x42, 0x0C, 0x0C}, false, 0, 0},
      {"size code 16 refused", {0x42, 0x10, 0x10}, false, 0, 0},
      {"size code 0 refused", {0x42, 0x00, 0x00}, false, 0, 0},
      {"window 8 out capped", {0x43, 0x08, 0x02}, true, 2048, 7},
      {"window 8 in refused", {0x43, 0x02, 0x08}, false, 0, 0},
      {"window 0 refused", {0x43, 0x00, 0x00}, false, 0, 0},
      {"128 and 7", {0x42, 0x07, 0x07, 0x43, 0x07, 0x07}, true, 128, 7},
      {"throughput then size", {0x02, 0xBB, 0x42, 0x08, 0x08}, true, 256, 0},
      {"facility past the field", {0x42, 0x08}, false, 0, 0},
  };
  for (const auto& c : cases) {
    Layer l;
    l.x()->K = 2;
    Bytes p = {0x10, 0x05, 0x0B, 0x00, static_cast<UCHAR>(c.facilities.size())};
    p.insert(p.end(), c.facilities.begin(), c.facilities.end());
    l.In(p);
    X25CallState* s = X25FindChannel(l.x(), 5);
    ASSERT_TRUE(s) << c.name;
    if (c.accepted) {
      EXPECT_EQ(s->PacketState, 3) << c.name;
      ASSERT_EQ(l.app.size(), 1u);
      EXPECT_EQ(l.AppCommand(0), capi::kConnectB3Ind) << c.name;
      // The NCCI starts at octet 8 behind the message header and holds the channel in its upper
      // half, so the channel's low octet is 8 + 2 = 10.
      EXPECT_EQ(l.app[0][10], 5) << "NCCI carries the channel";
      EXPECT_EQ(s->MaxPacketLength, c.length) << c.name;
      if (c.window) {
        EXPECT_EQ(s->W, c.window) << c.name;
      }
    } else {
      EXPECT_EQ(s->PacketState, 6) << c.name;
      EXPECT_EQ(l.Take(), (Bytes{0x10, 0x05, 0x13, 0x00, 0x00})) << c.name;
    }
  }
}

TEST(X25Packet, CallConnectedFacilitiesFollowTheirDirection) {
  Layer l;
  // First octet: the called DTE's transmit direction, i.e. our receive side.
  l.x()->K = 2;
  X25ConReq(l.x());
  l.In({0x10, 0x00, 0xFF});
  // Sizes 07 and 09 give 128 to receive and 512 to send; windows 03 and 05 leave 5 as the send
  // window W.
  l.In({0x10, 0x01, 0x0F, 0x00, 0x06, 0x42, 0x07, 0x09, 0x43, 0x03, 0x05});
  X25CallState* s = X25FindChannel(l.x(), 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->PacketState, 4);
  EXPECT_EQ(s->MaxPacketLength, 512);
  EXPECT_EQ(s->MaxReceiveLength, 128);
  EXPECT_EQ(s->W, 5);
}

TEST(X25Packet, ApplicationFacilitiesStayWithinTheBuffers) {
  Layer l;
  // NCPI: D-bit, LCGN, LCN, address lengths 0, facilities 42 0C 0C 43 09 09.
  const UCHAR ncpi[] = {11, 0, 0, 0, 0x00, 0x06, 0x42, 0x0C, 0x0C, 0x43, 0x09, 0x09};
  std::memcpy(l.x()->NcpiOut, ncpi, sizeof(ncpi));
  X25Ind(l.x());
  // The application's own proposals are clamped, not refused: 2^12 = 4096 becomes 2048, and window
  // 9 becomes 7, the largest modulo 8 allows.
  EXPECT_EQ(l.x()->PacketLength, kX25MaxPacketLength);
  EXPECT_EQ(l.x()->K, 7);
}

TEST(X25Packet, AcceptedCallWithoutFacilitiesAndClearing) {
  Layer l;
  l.In({0x10, 0x03, 0x0B, 0x00, 0x00});
  X25ConResp(l.x(), 3);
  // The acceptance states size and window although the call offered none: 0A is 1024 octets, the
  // default applied to such a call.
  EXPECT_EQ(l.Take(), (Bytes{0x10, 0x03, 0x0F, 0x00, 0x06, 0x42, 0x0A, 0x0A, 0x43, 0x02, 0x02}));
  l.In({0x10, 0x03, 0x13, 0x00, 0x00});
  EXPECT_EQ(l.AppCommand(l.app.size() - 1), capi::kDisconnectB3Ind);
  // The clear confirmation waits for the application's response. Afterwards channel 3 must be free
  // again, which the next call on it proves.
  X25DiscResp(l.x(), 3);
  EXPECT_EQ(l.Take(), (Bytes{0x10, 0x03, 0x17}));
  l.In({0x10, 0x03, 0x0B, 0x00, 0x00});
  EXPECT_EQ(X25FindChannel(l.x(), 3)->PacketState, 3);
}

TEST(X25Packet, TruncatedAndIgnoredPacketsTakeNoChannel) {
  Layer l;
  // Eight calls are twice the four channel records, so if ignored packets claimed one, the valid
  // call at the end would find none free.
  for (int i = 0; i < 8; ++i) l.In({0x20, static_cast<UCHAR>(i + 1), 0x0B, 0x00, 0x00});
  l.In({0x10});
  l.In({0x10, 0x01});
  l.In({0x10, 0x02, 0x0B, 0xFF});  // addresses run past the packet
  l.In({0x10, 0x04, 0x0B, 0x00, 0x00});
  EXPECT_EQ(X25FindChannel(l.x(), 4)->PacketState, 3);
}

TEST(X25Packet, RestartIndicationTellsTheApplication) {
  Layer l;
  l.Connect();
  l.In({0x10, 0x00, 0xFB, 0x00, 0x00});
  EXPECT_EQ(l.Take(), (Bytes{0x10, 0x00, 0xFF}));
  ASSERT_EQ(l.app.size(), 1u);
  EXPECT_EQ(l.AppCommand(0), capi::kDisconnectB3Ind);
  EXPECT_EQ(X25FindChannel(l.x(), 1), nullptr);
}

TEST(X25Data, SegmentsCarryTheMoreBitAndOneConfirmation) {
  Layer l;
  l.Connect(7);
  Bytes d(5000);
  for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<UCHAR>(i * 7);
  l.Data(d, kX25FlagMoreData);
  // The X.75 window of 3 frames: the card confirms each.
  std::vector<Bytes> sent;
  for (int i = 0; i < 3; ++i) {
    sent.push_back(l.Take());
    l.x()->X75Outstanding = 0;
    X25DataConf(l.x());
  }
  // 5000 octets are cut into 2048 + 2048 + 904. In the third octet the M bit is 0x10 and P(S) sits
  // one bit up, so P(S) 2 with M reads 0x14.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].size(), 3u + 2048);
  EXPECT_EQ(sent[2].size(), 3u + 904);
  EXPECT_EQ(sent[0][2], 0x10);  // M, P(S) 0
  EXPECT_EQ(sent[1][2], 0x12);
  EXPECT_EQ(sent[2][2], 0x14);  // the request's more-data flag
  EXPECT_TRUE(std::equal(sent[2].begin() + 3, sent[2].end(), d.begin() + 4096));
  EXPECT_TRUE(l.app.empty());
  // P(R) 2 acknowledges segments 0 and 1 only. The request is confirmed once its last segment is
  // acknowledged, with Info 0 at octets 14 and 15.
  l.In({0x10, 0x01, 0x41});  // RR P(R) 2
  EXPECT_TRUE(l.app.empty());
  l.In({0x10, 0x01, 0x61});  // RR P(R) 3
  ASSERT_EQ(l.app.size(), 1u);
  EXPECT_EQ(l.AppCommand(0), capi::kDataB3Conf);
  EXPECT_EQ(l.app[0][14] | (l.app[0][15] << 8), 0);
}

TEST(X25Data, WindowRejAndInvalidPr) {
  Layer l;
  l.Connect(2);
  for (int i = 0; i < 3; ++i) l.Data({static_cast<UCHAR>(i)});
  EXPECT_EQ(l.packets.size(), 2u);  // W = 2
  l.packets.clear();
  l.In({0x10, 0x01, 0x21});  // RR P(R) 1
  ASSERT_EQ(l.packets.size(), 1u);
  EXPECT_EQ(l.Take()[2], 0x04);  // P(S) 2
  l.In({0x10, 0x01, 0x29});      // REJ P(R) 1
  EXPECT_EQ(l.Take()[2], 0x02);  // P(S) 1 again
  // P(S) 0 is already acknowledged and at most three packets have been sent, so P(R) 7 would
  // acknowledge packets that never went out. The layer resets the channel and stays in flow state
  // 2 until the reset confirmation.
  l.In({0x10, 0x01, 0xE1});      // RR P(R) 7: outside V(A) … V(S)
  EXPECT_EQ(l.Take(), (Bytes{0x10, 0x01, 0x1B, 0x00, 0x00}));
  EXPECT_EQ(l.x()->Calls[0].FlowState, 2);
  l.In({0x10, 0x01, 0x1F});
  EXPECT_EQ(l.x()->Calls[0].FlowState, 1);
  // The first request was acknowledged; the two lost in the reset are
  // confirmed with an error, never with success.
  std::vector<int> infos;
  for (size_t i = 0; i < l.app.size(); ++i)
    if (l.AppCommand(i) == capi::kDataB3Conf) infos.push_back(l.app[i][14] | (l.app[i][15] << 8));
  EXPECT_EQ(infos, (std::vector<int>{0, kX25InfoDataLost, kX25InfoDataLost}));
}

TEST(X25Data, ReceiveBuffersBusyAndSequence) {
  Layer l;
  l.Connect(7);
  // Seven packets use up the seven receive buffers, so the last one is answered with RNR: 7 << 5 |
  // 5 = 0xE5. Freeing one buffer turns that into RR, 0xE1.
  for (UCHAR ps = 0; ps < 7; ++ps) l.In({0x10, 0x01, static_cast<UCHAR>(ps << 1), ps});
  EXPECT_EQ(l.app.size(), 7u);
  EXPECT_EQ(l.packets.back(), (Bytes{0x10, 0x01, 0xE5}));  // RNR V(R) 7
  EXPECT_TRUE(l.x()->Calls[0].LocalBusy);
  // Handles 0 … 6, each once.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(l.app[i][18], i);
  X25DataResp(l.x(), 1, 9);  // out of range: ignored
  EXPECT_TRUE(l.x()->Calls[0].LocalBusy);
  X25DataResp(l.x(), 1, 3);
  EXPECT_EQ(l.packets.back(), (Bytes{0x10, 0x01, 0xE1}));
  l.In({0x10, 0x01, 0x0E, 0x42});  // P(S) 7
  ASSERT_EQ(l.app.size(), 8u);
  EXPECT_EQ(l.app[7][18], 3);  // the freed buffer
  EXPECT_EQ(l.app[7][22], 0x42);
  // Frees a buffer first, so that the next packets are judged by their sequence and not by a busy
  // receiver. After P(S) 7 the expected number wraps to 0, and these carry 2.
  X25DataResp(l.x(), 1, 0);
  l.packets.clear();
  l.In({0x10, 0x01, 0x04, 0x00});  // out of sequence: one REJ, then RR
  l.In({0x10, 0x01, 0x04, 0x00});
  ASSERT_EQ(l.packets.size(), 2u);
  EXPECT_EQ(l.packets[0][2] & 0x1F, kX25REJ);
  EXPECT_EQ(l.packets[1][2] & 0x1F, kX25RR);
}

TEST(X25Data, OversizedDataPacketResetsTheCall) {
  Layer l;
  l.Connect();
  Bytes p = {0x10, 0x01, 0x00};
  // One octet over the receive buffer. P(S) 0 is in sequence, so the size alone causes the reset.
  p.resize(3 + 2049);
  l.In(p);
  EXPECT_TRUE(l.app.empty());
  EXPECT_EQ(l.Take(), (Bytes{0x10, 0x01, 0x1B, 0x00, 0x00}));
}

TEST(X25Data, FamilyOneKeepsOneFrameOutstanding) {
  Layer l(1);
  l.Connect(7);
  l.Data({1});
  l.x()->X75Outstanding = 1;
  l.Data({2});
  // Card family 1 allows one frame outstanding, so the second request waits although the packet
  // window of 7 is open; the card's confirmation releases it.
  EXPECT_EQ(l.packets.size(), 1u);
  l.x()->X75Outstanding = 1;
  X25DataConf(l.x());
  EXPECT_EQ(l.packets.size(), 2u);
}

TEST(X25Data, CardConfirmationsDriveACallOffChannelOne) {
  Layer l(1);
  l.In({0x10, 0x05, 0x0B, 0x00, 0x00});
  X25ConResp(l.x(), 5);
  l.packets.clear();
  l.x()->X75Outstanding = 1;
  ASSERT_TRUE(l.X25Harness::Data({1, 2, 3}, 0, 0, 5));
  EXPECT_TRUE(l.packets.empty());
  // The confirmation names no channel, so the layer itself has to find the data waiting on channel
  // 5.
  X25DataConf(l.x());
  EXPECT_EQ(l.Take(), (Bytes{0x10, 0x05, 0x00, 1, 2, 3}));
}

TEST(X25Timers, RearmDoesNotDoubleAndTickStopsWhenIdle) {
  Layer l;
  l.Connect();
  static std::vector<int> ticks;
  ticks.clear();
  // A lambda can become a plain function pointer only without captures, hence the static vector,
  // cleared above for repeated runs.
  l.env.TickTimer = [](X25Env*, BOOLEAN run) { ticks.push_back(run ? 1 : 0); };
  // A free slot in front of the running T24 must not take a second copy.
  X25StartTimer(l.x(), kT21, 200, 9, nullptr);
  X25StartTimer(l.x(), kT24, 60, 1, &l.x()->Calls[0]);
  X25StopTimer(l.x(), kT21, 9);
  LONG running = l.env.RunningTimers;
  for (int i = 0; i < 50; ++i) X25StartTimer(l.x(), kT24, 60, 1, &l.x()->Calls[0]);
  EXPECT_EQ(l.env.RunningTimers, running);
  // With no timer left running the tick must be stopped, and the next start has to switch it on
  // again.
  X25RemoveAllTimers(l.x());
  EXPECT_EQ(l.env.RunningTimers, 0);
  EXPECT_EQ(ticks.back(), 0);
  // T24 expiry sends RR.
  X25StartTimer(l.x(), kT24, 60, 1, &l.x()->Calls[0]);
  EXPECT_EQ(ticks.back(), 1);
  l.packets.clear();
  // A 60-second timer must stay silent at 59 ticks and fire at 60.
  l.env.Tick += 59;
  X25RunTimers(l.x());
  EXPECT_TRUE(l.packets.empty());
  l.env.Tick += 1;
  X25RunTimers(l.x());
  EXPECT_EQ(l.Take()[2] & 0x1F, kX25RR);
}

TEST(X25Timers, T20RepeatsOnceThenGivesUp) {
  Layer l;
  static int gaveUp;
  gaveUp = 0;
  l.env.GiveUp = [](X25Env*, X25Struct*, ULONG t) { gaveUp += t == kT20; };
  X25ConReq(l.x());
  l.Take();
  // The first expiry after 30 ticks repeats the restart request; the second, at 60, sends nothing
  // and reports T20 through GiveUp exactly once.
  l.env.Tick += 30;
  X25RunTimers(l.x());
  EXPECT_EQ(l.Take()[2], kX25RestartRequest);
  l.env.Tick += 30;
  X25RunTimers(l.x());
  EXPECT_TRUE(l.packets.empty());
  EXPECT_EQ(gaveUp, 1);
}

}  // namespace
}  // namespace zelvwan

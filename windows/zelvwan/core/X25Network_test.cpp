// The packet layer against the packet network of the emulated world: a
// virtual call from the layer to the network's subscriber, who echoes
// every message; the card's X.75 link between them confirms each frame at
// once.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "sim/x25net/PacketNetwork.h"
#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/testing/X25Harness.h"

namespace zelvwan {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::x25net::PacketNetwork;

class X25Network : public ::testing::Test {
 protected:
  X25Network() : net_([this](const Bytes& p) { toDte_.push_back(p); }) {}

  // Runs both sides until neither has anything to say; the application
  // answers every DATA_B3_IND and joins M sequences into messages.
  void Run() {
    for (int guard = 0; guard < 100000; ++guard) {
      if (!h_.packets.empty()) {
        Bytes p = h_.Take();
        net_.Receive(p);
        h_.x()->X75Outstanding = 0;
        X25DataConf(h_.x());
      } else if (!toDte_.empty()) {
        Bytes p = std::move(toDte_.front());
        toDte_.pop_front();
        h_.In(p);
      } else if (!h_.app.empty()) {
        Bytes m = std::move(h_.app.front());
        h_.app.erase(h_.app.begin());
        Application(m);
      } else {
        return;
      }
    }
    FAIL() << "the two sides never settle";
  }
  void Application(const Bytes& m) {
    USHORT command = capi::GetU16(m.data() + capi::kOffsetCommand);
    seen_.push_back(command);
    if (command == capi::kDataB3Conf) {
      --outstanding_;
      if (capi::GetU16(m.data() + 14) != 0) ++failedConfs_;
    } else if (command == capi::kDataB3Ind) {
      USHORT len = capi::GetU16(m.data() + capi::kOffsetDataLength);
      partial_.insert(partial_.end(), m.begin() + 22, m.begin() + 22 + len);
      if (!(capi::GetU16(m.data() + 20) & kX25FlagMoreData)) {
        echoed_.push_back(partial_);
        partial_.clear();
      }
      X25DataResp(h_.x(), static_cast<USHORT>(capi::GetU32(m.data() + 8) >> 16),
                  capi::GetU16(m.data() + capi::kOffsetDataHandle));
    }
  }
  void Call(UCHAR window) {
    h_.x()->K = window;
    X25ConReq(h_.x());
    Run();
    ASSERT_EQ(h_.x()->Calls[0].PacketState, 4);
  }
  static Bytes Message(int i) {
    Bytes b(1 + (i * 37) % 300);
    for (std::size_t k = 0; k < b.size(); ++k) b[k] = static_cast<UCHAR>(i + k * 13);
    return b;
  }
  // n messages, at most 6 unconfirmed at any time.
  void Transfer(int n) {
    for (int i = 0; i < n; ++i) {
      while (outstanding_ >= 6) {
        size_t before = seen_.size();
        Run();
        if (seen_.size() == before) break;
      }
      ASSERT_TRUE(h_.Data(Message(i))) << i;
      ++outstanding_;
      Run();
    }
    Run();
  }
  int Seen(USHORT command) const { return static_cast<int>(std::count(seen_.begin(), seen_.end(), command)); }

  testing::X25Harness h_;
  std::deque<Bytes> toDte_;
  PacketNetwork net_;
  std::vector<USHORT> seen_;
  std::vector<Bytes> echoed_;
  Bytes partial_;
  int outstanding_ = 0;
  int failedConfs_ = 0;
};

TEST_F(X25Network, TwoHundredMessagesEachWayWithWindowsTwoAndSeven) {
  for (UCHAR window : {2, 7}) {
    SCOPED_TRACE(window);
    h_.x()->RestartNeeded = 1;
    h_.x()->RestartState = 1;
    Call(window);
    EXPECT_EQ(net_.Find(1)->window, window);
    Transfer(200);
    EXPECT_EQ(outstanding_, 0);
    EXPECT_EQ(failedConfs_, 0);
    ASSERT_EQ(net_.Find(1)->messages.size(), 200u);
    ASSERT_EQ(echoed_.size(), 200u);
    for (int i = 0; i < 200; ++i) {
      EXPECT_EQ(net_.Find(1)->messages[i], Message(i)) << i;
      EXPECT_EQ(echoed_[i], Message(i)) << i;
    }
    X25DiscReq(h_.x(), 1);
    Run();
    EXPECT_EQ(net_.Find(1), nullptr);
    EXPECT_EQ(h_.x()->Calls[0].Channel, kX25FreeChannel);
    echoed_.clear();
  }
  EXPECT_EQ(net_.Count("RESTART", '<'), 2);
  EXPECT_EQ(net_.Count("CALL", '<'), 2);
  EXPECT_EQ(net_.Count("CLEAR-CONF", '>'), 2);
  EXPECT_EQ(net_.Count("DIAGNOSTIC", '<'), 0) << net_.lastDiagnostic;
}

TEST_F(X25Network, LongMessagesAreCutAndJoinedWithTheMoreBit) {
  Call(7);
  Bytes big(5000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<UCHAR>(i * 31);
  ASSERT_TRUE(h_.Data(big));
  ++outstanding_;
  Run();
  ASSERT_EQ(net_.Find(1)->messages.size(), 1u);
  EXPECT_EQ(net_.Find(1)->messages[0], big);
  ASSERT_EQ(echoed_.size(), 1u);
  EXPECT_EQ(echoed_[0], big);
  EXPECT_EQ(outstanding_, 0);
}

TEST_F(X25Network, LostPacketsAreRecoveredByReject) {
  Call(7);
  Transfer(10);
  net_.faults.loseDataPackets = 1;
  Transfer(40);
  EXPECT_GE(net_.Count("REJ", '<'), 1);
  ASSERT_EQ(echoed_.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    int k = i < 10 ? i : i - 10;
    EXPECT_EQ(echoed_[i], Message(k)) << i;
  }
}

TEST_F(X25Network, InterruptResetAndNetworkClearing) {
  Call(2);
  net_.Interrupt(1, 0x55);
  Run();
  EXPECT_EQ(net_.Count("INTERRUPT-CONF", '<'), 1);
  net_.Reset(1);
  Run();
  EXPECT_EQ(net_.Count("RESET-CONF", '<'), 1);
  EXPECT_EQ(Seen(capi::kResetB3Ind), 1);
  Transfer(5);
  EXPECT_EQ(echoed_.size(), 5u);
  // A clearing cause the layer does not know still clears the call.
  net_.Clear(1, 0x7F, 0xAA);
  Run();
  EXPECT_EQ(Seen(capi::kDisconnectB3Ind), 1);
  X25DiscResp(h_.x(), 1);
  Run();
  EXPECT_EQ(net_.Count("CLEAR-CONF", '<'), 1);
  EXPECT_EQ(h_.x()->Calls[0].Channel, kX25FreeChannel);
}

TEST_F(X25Network, RestartInTheMiddleOfACallEndsItForTheApplication) {
  Call(2);
  Transfer(3);
  ASSERT_TRUE(h_.Data(Message(99)));
  net_.Restart();
  Run();
  EXPECT_EQ(net_.Count("RESTART-CONF", '<'), 1);
  EXPECT_EQ(Seen(capi::kDisconnectB3Ind), 1);
  EXPECT_EQ(X25FindChannel(h_.x(), 1), nullptr);
  // The request lost with the call is confirmed, and not as a success.
  EXPECT_EQ(failedConfs_, 1);
}

TEST_F(X25Network, PeerIgnoringTheWindowNeverOverrunsTheBuffers) {
  Call(2);
  net_.faults.ignoreWindow = true;
  for (int i = 0; i < 12; ++i) net_.Send(1, Message(i));
  Run();
  // Twelve packets at once fill the seven receive buffers; the rest find
  // the receiver busy (RNR) and are not stored. What was stored goes up
  // whole and in order.
  EXPECT_EQ(echoed_.size(), 7u);
  EXPECT_GE(net_.Count("RNR", '<'), 1);
  for (std::size_t i = 0; i < echoed_.size(); ++i) EXPECT_EQ(echoed_[i], Message(static_cast<int>(i))) << i;
}

}  // namespace
}  // namespace zelvwan

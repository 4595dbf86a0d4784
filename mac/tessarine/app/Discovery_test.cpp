/*
 * Drives the broadcaster against a simulated network, where time passes only when a test runs the
 * world. A test sends a ping, lets ticks go by and then compares the router list, the recorded
 * callbacks and the routers' own answer counts. Datagrams from a stranger and from another subnet
 * check the filter. Between two pings a test gives the world some time, since the receiver and its
 * endpoint go only once the thread has run to its end.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mac/tessarine/app/CUDPBroadcaster.h"
#include "platform/carbon/Events.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/world/Network.h"
#include "sim/router/Routers.h"

namespace tessarine {
namespace {

using emu::net::MakeAddress;
constexpr UInt32 kMac = MakeAddress(192, 168, 5, 20);
constexpr UInt32 kRouterA = MakeAddress(192, 168, 5, 40);
constexpr UInt32 kRouterB = MakeAddress(192, 168, 5, 7);
constexpr UInt32 kStranger = MakeAddress(192, 168, 5, 99);
constexpr UInt32 kBroadcast = MakeAddress(192, 168, 5, 255);

// Records the two callbacks; found keeps the order of arrival, while GetRouters is ascending.
class Broadcaster : public CUDPBroadcaster {
 public:
  std::vector<UInt32> found;
  int giveUps = 0;

 protected:
  void HandleGiveUp() override { ++giveUps; }
  void HandleNewRouter(UInt32 address, const QM_MNG_Packet*) override { found.push_back(address); }
};

// Two routers on the LAN (one answers every ping twice) and a host that
// sends answers of its own.
class DiscoveryTest : public ::testing::Test {
 protected:
  DiscoveryTest() {
    mac.World().Net().AddHost({"imac", kMac, &mac.Machine()});
    a = std::make_unique<sim::router::LanRouter>(mac.World(), sim::router::LanRouterConfig{.name = "a", .address = kRouterA, .answerTwice = true});
    b = std::make_unique<sim::router::LanRouter>(mac.World(), sim::router::LanRouterConfig{.name = "b", .address = kRouterB});
    mac.World().Net().AddHost({"stranger", kStranger});
    stranger = mac.World().Net().BindUdp(kStranger, 5000);
  }
  // The periodical work runs once, after the whole span, so a timeout inside the span takes effect
  // only at its end.
  void Ticks(UInt32 n) {
    mac.World().RunFor(n * carbon::kTickNanoseconds);
    bc.DoDiscoveryPeriodical();
  }
  // A datagram from the stranger's port 5000 or from its management port.
  void Spoof(std::size_t length, UInt16 fromPort = 5000) {
    std::vector<std::uint8_t> d(length, 0);
    // Two leading ones with zeros after them have the form of an answer when the length is 116.
    d[0] = d[1] = 1;
    if (fromPort == 5000) {
      stranger->SendTo(kMac, kManagementPort, d);
    } else {
      auto p = mac.World().Net().BindUdp(kStranger, fromPort);
      p->SendTo(kMac, kManagementPort, d);
    }
  }
  cftest::MacTestMachine mac;
  std::unique_ptr<sim::router::LanRouter> a, b;
  std::shared_ptr<emu::net::UdpPort> stranger;
  Broadcaster bc;
};

TEST_F(DiscoveryTest, ABroadcastPingCollectsEachRouterOnceForSixtyTicks) {
  UInt32 address = 0;
  ASSERT_EQ(CUDPBroadcaster::GetBroadcastAddress(&address), noErr);
  EXPECT_EQ(address, kBroadcast);
  bc.SendPing();
  EXPECT_TRUE(bc.IsReceiving());
  // One byte short and one byte long, and from port 5000 besides, so neither may count.
  Spoof(115);
  Spoof(117);
  Ticks(1);
  EXPECT_EQ(bc.found.size(), 2u);  // in the order they answered
  EXPECT_EQ(bc.GetRouters(), (std::vector<UInt32>{kRouterB, kRouterA}));
  // 59 ticks have passed after this, within the limit; the next three make 62 and end the ping.
  Ticks(58);
  EXPECT_TRUE(bc.IsPinging());
  Ticks(3);
  EXPECT_FALSE(bc.IsPinging());
  EXPECT_EQ(bc.giveUps, 1);
  mac.World().RunFor(emu::kMillisecond);
  EXPECT_FALSE(bc.IsReceiving());  // the thread ended and the endpoint went
  bc.SendPing();                   // the next ping starts with an empty list
  EXPECT_TRUE(bc.GetRouters().empty());
  Ticks(2);
  EXPECT_EQ(bc.GetRouters().size(), 2u);
  // Two pings, each answered twice by router a, though the list took it once per ping.
  EXPECT_EQ(a->PingsAnswered(), 4);
}

TEST_F(DiscoveryTest, ADirectedPingEndsAtTheFirstAnswer) {
  bc.SendPing(kRouterA);
  Ticks(1);
  EXPECT_FALSE(bc.IsPinging());
  EXPECT_EQ(bc.found, std::vector<UInt32>{kRouterA});
  EXPECT_EQ(b->PingsAnswered(), 0);
  mac.World().RunFor(emu::kMillisecond);
  EXPECT_FALSE(bc.IsReceiving());
  EXPECT_FALSE(bc.ListenToDiscoveryMessage(FourCC("xxxx"), nullptr));
}

TEST_F(DiscoveryTest, AnswersFromOtherPortsHostsOrSubnetsDoNotCount) {
  bc.SendPing(kRouterB);
  Spoof(116);  // right form, wrong port, ahead of the router
  Spoof(116, kManagementPort);  // right port, but not the host pinged
  Ticks(1);
  EXPECT_EQ(bc.found, std::vector<UInt32>{kRouterB});
  // A broadcast ping takes the subnet's hosts only.
  mac.World().Net().AddHost({"far", MakeAddress(10, 1, 1, 1)});
  auto far = mac.World().Net().BindUdp(MakeAddress(10, 1, 1, 1), kManagementPort);
  bc.found.clear();
  // Lets the first receiver finish, so the next ping opens a new endpoint.
  mac.World().RunFor(emu::kMillisecond);
  bc.SendPing();
  std::vector<std::uint8_t> reply(116, 0);
  reply[0] = reply[1] = 1;
  far->SendTo(kMac, kManagementPort, reply);
  Ticks(1);
  EXPECT_EQ(bc.GetRouters(), (std::vector<UInt32>{kRouterB, kRouterA}));
}

TEST_F(DiscoveryTest, ARouterThatAnswersAfterTheSixtyTicksIsNotTaken) {
  b->Config().answerDelay = 2 * emu::kSecond;
  bc.SendPing();
  Ticks(62);
  EXPECT_EQ(bc.giveUps, 1);
  // Router b answers when the ping is already over, so the answer is counted there but not listed
  // here.
  mac.World().RunFor(2 * emu::kSecond);
  EXPECT_EQ(b->PingsAnswered(), 1);
  EXPECT_EQ(bc.GetRouters(), std::vector<UInt32>{kRouterA});
}

TEST_F(DiscoveryTest, ThePortInUseEndsTheReceiverAtOnce) {
  auto taken = mac.World().Net().BindUdp(kMac, kManagementPort);
  bc.SendPing();
  EXPECT_FALSE(bc.IsReceiving());
  Ticks(2);
  EXPECT_TRUE(bc.found.empty());
  taken.reset();
  // With the 2 ticks before, 63 have passed and the first ping has given up; the freed port lets
  // the second one receive.
  Ticks(61);
  bc.SendPing();
  Ticks(2);
  EXPECT_EQ(bc.found.size(), 2u);
}

}  // namespace
}  // namespace tessarine

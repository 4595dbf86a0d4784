/*
 * Puts a host and a router on one simulated LAN, broadcasts a short and a valid ping, and checks
 * how many replies come back, from where and with what data.
 */
#include "sim/router/Routers.h"

#include <gtest/gtest.h>

#include "platform/world/World.h"

namespace sim::router {
namespace {

using emu::net::MakeAddress;

TEST(LanRouter, AnswersOnlyTheManagementPingToItsSender) {
  emu::World world;
  auto& net = world.Net();
  net.AddHost({"mac", MakeAddress(10, 0, 0, 2)});
  LanRouter router(world, {.name = "fw-office", .address = MakeAddress(10, 0, 0, 9), .answerTwice = true});
  auto mac = net.BindUdp(MakeAddress(10, 0, 0, 2), 64768);
  std::vector<std::uint8_t> ping(116, 0);
  ping[0] = 1;
  // One byte short of 116, so it must draw no reply. With answerTwice on, the valid ping alone
  // accounts for the expected count of 2.
  std::vector<std::uint8_t> shortPing(115, 0);
  shortPing[0] = 1;
  mac->SendTo(MakeAddress(10, 0, 0, 255), 64768, shortPing);
  mac->SendTo(MakeAddress(10, 0, 0, 255), 64768, ping);
  world.RunFor(emu::kSecond);
  EXPECT_EQ(router.PingsAnswered(), 2);
  for (int i = 0; i < 2; ++i) {
    auto reply = mac->Take();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->from, MakeAddress(10, 0, 0, 9));
    EXPECT_EQ(reply->fromPort, 64768);
    ASSERT_EQ(reply->data.size(), 116u);
    EXPECT_EQ(reply->data[1], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(reply->data.data() + 2), "fw-office");
  }
  EXPECT_FALSE(mac->Readable());
}

}  // namespace
}  // namespace sim::router

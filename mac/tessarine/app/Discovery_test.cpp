#include <gtest/gtest.h>

#include <vector>

#include "mac/tessarine/app/CUDPBroadcaster.h"
#include "platform/carbon/Events.h"
#include "platform/world/World.h"

namespace tessarine {
namespace {

class Broadcaster : public CUDPBroadcaster {
 public:
  std::vector<UInt32> found;
  int giveUps = 0;

 protected:
  void HandleGiveUp() override { ++giveUps; }
  void HandleNewRouter(UInt32 address, const QM_MNG_Packet*) override { found.push_back(address); }
};

class DiscoveryTest : public ::testing::Test {
 protected:
  void Answer(UInt32 host, std::size_t length = 116, UInt8 second = 1) {
    TUDPRemoteData d;
    d.host = host;
    d.length = static_cast<UInt32>(length);
    d.buffer[0] = 1;
    d.buffer[1] = second;
    EXPECT_TRUE(b.ListenToDiscoveryMessage(msg_UDPData, &d));
  }
  void Ticks(UInt32 n) { world.RunFor(n * carbon::kTickNanoseconds); }
  emu::World world;
  Broadcaster b;
};

TEST_F(DiscoveryTest, ABroadcastPingCollectsEachRouterOnceForSixtyTicks) {
  b.SendPing(0xFFFFFFFF);
  Answer(0xC0A80520);
  Answer(0xC0A80510);
  Answer(0xC0A80520);       // twice
  Answer(0xC0A80530, 115);  // wrong lengths
  Answer(0xC0A80530, 117);
  Answer(0xC0A80531, 116, 0);  // another's ping
  EXPECT_EQ(b.found, (std::vector<UInt32>{0xC0A80520, 0xC0A80510}));
  EXPECT_EQ(b.GetRouters(), (std::vector<UInt32>{0xC0A80510, 0xC0A80520}));
  Ticks(60);
  b.DoDiscoveryPeriodical();
  EXPECT_TRUE(b.IsPinging());
  Ticks(2);
  b.DoDiscoveryPeriodical();
  EXPECT_FALSE(b.IsPinging());
  EXPECT_EQ(b.giveUps, 1);
  Answer(0xC0A80540);  // too late
  EXPECT_EQ(b.found.size(), 2u);
  b.SendPing(0xFFFFFFFF);  // the next ping starts with an empty list
  EXPECT_TRUE(b.GetRouters().empty());
}

TEST_F(DiscoveryTest, ADirectedPingEndsAtTheFirstAnswer) {
  b.SendPing(0xC0A80520);
  Answer(0xC0A80520);
  EXPECT_FALSE(b.IsPinging());
  Answer(0xC0A80521);
  EXPECT_EQ(b.found, std::vector<UInt32>{0xC0A80520});
  EXPECT_FALSE(b.ListenToDiscoveryMessage(FourCC("xxxx"), nullptr));
}

}  // namespace
}  // namespace tessarine

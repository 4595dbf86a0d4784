#include <gtest/gtest.h>

#include "platform/nt/EventLog.h"
#include "windows/capitrace/Capi.h"
#include "windows/include/ZelvCapiIoctl.h"
#include "windows/zelvcapi/CapiDriver.h"
#include "windows/zelvcapi/testing/CapiBench.h"

namespace {

using namespace zelvcapi::testing;

TEST(ZelvCapiStartUp, BindsRegistersAndListensOnEveryController) {
  emu::World world;
  Bench bench(world, "pc");
  bench.Boot();
  ASSERT_TRUE(bench.DriverLoaded());
  FakeAdapter& a = bench.Adapter();
  EXPECT_EQ(a.listens, (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(a.Sent(capi::kFacilityReq).size(), 2u);  // the supplementary-service listen of each controller
  App app(bench);
  ASSERT_EQ(app.Open(), STATUS_SUCCESS);
  ASSERT_EQ(app.Register(), STATUS_SUCCESS);
  EXPECT_EQ(app.ApplId(), 1);
}

}  // namespace

// A run of the applet that does not come back: a failed run of the
// scenario, with the applet's thread ended before its locals go away.
#include "lab/zelvlab/scenarios/PanelWorkstation.h"

#include <gtest/gtest.h>

#include <sstream>

namespace lab::panel {
namespace {

TEST(RunAppletTest, AnAppletThatNeverReturnsIsAFailedRun) {
  auto disks = std::filesystem::path(::testing::TempDir()) / "zelvlab_tests_applet";
  std::filesystem::remove_all(disks);
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto lines = lab::windows::AddWorkstationLines(exchange);
  emu::Machine& m = BuildPanelWorkstation(world, exchange, lines.ws1, "ws1", emu::OsKind::kWin2000, disks);
  std::ostringstream out;
  ScenarioContext ctx(out, false, false, disks);
  ASSERT_TRUE(BootPanelWorkstation(ctx, m)) << out.str();
  auto run = RunApplet(ctx, m, {"administrator", true}, [&](CConfigMainDlg&, CConfigApp&) {
    world.BlockUntil([] { return false; });  // the window never closes
    return IDCANCEL;
  });
  EXPECT_TRUE(run.opened);
  EXPECT_FALSE(run.settled);
  EXPECT_EQ(ctx.Failures().size(), 1u) << out.str();
  world.RunFor(10 * emu::kSecond);
  m.Shutdown();
}

}  // namespace
}  // namespace lab::panel

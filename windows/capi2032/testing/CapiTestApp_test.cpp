// Two CAPI applications in two processes call each other through capi2032
// and the fake device.
#include "windows/capi2032/testing/CapiTestApp.h"

#include <optional>

#include "platform/nt/IoUser.h"
#include "windows/capi2032/testing/CapiLibTesting.h"
#include "windows/capitrace/Capi.h"

namespace capi2032::testing {
namespace {

class TestApp : public CapiLibTest {
 protected:
  TestApp() { InstallDevice(); }

  // Starts an application in a process of its own, on a thread of it.
  template <class Body>
  emu::Process& Start(const std::string& name, CapiTestApp& app, Body body) {
    emu::Process& p = t.StartProcess(name, false);
    emu::ContextScope scope(&t.machine, &p);
    t.world.StartThread(name, [&app, body] {
      if (app.Load() && app.Register() == 0) body();
      app.Unload();
    });
    return p;
  }
};

TEST_F(TestApp, ACallWithDataBothWays) {
  CapiTestApp::Options calledOptions;
  calledOptions.seed = 1;
  calledOptions.peerSeed = 0;
  calledOptions.maxBDataBlocks = 3;  // the caller's data waits for this window
  CapiTestApp caller, called(calledOptions);
  std::optional<CapiTestApp::Result> callerResult, calledResult;
  constexpr std::size_t kBlocks = 100;
  Start("called.exe", called, [&] {
    ASSERT_EQ(called.Listen(), 0u);
    calledResult = called.Answer(kBlocks);
  });
  t.world.RunUntilIdle();
  Start("caller.exe", caller, [&] { callerResult = caller.Call("5551234", kBlocks); });
  t.world.RunUntilIdle();
  ASSERT_TRUE(callerResult && calledResult);
  EXPECT_TRUE(callerResult->Ok(kBlocks)) << callerResult->error;
  EXPECT_TRUE(calledResult->Ok(kBlocks)) << calledResult->error << ", received " << calledResult->received;
  EXPECT_EQ(calledResult->disconnectReason, capi::kReasonNormalClearing);
  EXPECT_EQ(callerResult->disconnectReason, 0);
  // The trace of one side holds every message it put and got.
  const auto& trace = caller.Trace();
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.front().rfind("A-->C: ", 0), 0u);
  EXPECT_NE(trace.front().find("CONNECT"), std::string::npos);
  EXPECT_NE(trace.back().find("DISCONNECT"), std::string::npos);
}

TEST_F(TestApp, ARejectedCallEndsWithItsReason) {
  CapiTestApp caller, called;
  std::optional<CapiTestApp::Result> callerResult, calledResult;
  Start("called.exe", called, [&] {
    called.Listen();
    calledResult = called.Answer(1, false);
  });
  t.world.RunUntilIdle();
  Start("caller.exe", caller, [&] { callerResult = caller.Call("5551234", 1); });
  t.world.RunUntilIdle();
  ASSERT_TRUE(callerResult && calledResult);
  EXPECT_FALSE(callerResult->connected);
  EXPECT_EQ(callerResult->disconnectReason, capi::kReasonCallRejected);
  EXPECT_FALSE(callerResult->Ok(1));
}

}  // namespace
}  // namespace capi2032::testing

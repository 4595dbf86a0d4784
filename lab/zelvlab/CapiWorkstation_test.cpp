// An application whose call never comes: Finish ends its thread and reports
// it, and nothing the thread still uses goes away under it.
#include "lab/zelvlab/scenarios/CapiWorkstation.h"

#include <memory>
#include <optional>

#include "windows/capi2032/testing/CapiLibTesting.h"

namespace lab::capi {
namespace {

class ApplicationTest : public capi2032::testing::CapiLibTest {
 protected:
  ApplicationTest() { InstallDevice(); }
};

TEST_F(ApplicationTest, ACallThatNeverComesEndsTheThreadAndFinishReportsIt) {
  auto app = std::make_unique<Application>(t.machine, "called.exe");
  std::optional<DWORD> listen;
  bool answered = false;
  app->Start([&](capi2032::testing::CapiTestApp& a) {
    if (a.Register() != 0) return;
    listen = a.Listen();
    a.Answer(1);  // nobody calls
    answered = true;
  });
  t.world.RunFor(emu::kSecond);
  ASSERT_EQ(listen, 0u);
  EXPECT_FALSE(app->Finish());
  EXPECT_FALSE(app->Done());
  app.reset();
  t.world.RunFor(10 * emu::kSecond);  // the world goes on without the application
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace lab::capi

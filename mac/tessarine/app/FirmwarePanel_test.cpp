#include <gtest/gtest.h>

#include <string>

#include "mac/tessarine/app/TessarineTest.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "mac/tessarine/router/CFNLoaderPanel.h"
#include "platform/carbon/Alerts.h"
#include "platform/carbon/Events.h"
#include "sim/macbundles/MacBundles.h"

namespace tessarine {
namespace {

namespace sb = sim::macbundles;

class FirmwarePanelTest : public TessarineTest {
 protected:
  void ShowLoader() {
    lab::MacMachineOptions o;
    o.routerBundle = true;
    Build(o);
    Start();
    ASSERT_NE(Main(), nullptr) << Dump();
    thread->Run([] { CPreferences::Vars().sSelectedPanes[kDeviceRouter] = kPanelFirmwareLoader; });
    thread->Click(Pane(msg_ButtonRouter));
    ASSERT_EQ(Main()->GetShownPanelID(), kPanelFirmwareLoader) << Dump();
    thread->Click(Pane(kPaneKindDRV));
  }
  CFNLoaderPanel* Loader() { return dynamic_cast<CFNLoaderPanel*>(Main()->GetShownPanel()); }
  std::string Text(PaneIDT id) {
    Str255 t;
    Pane(id)->GetDescriptor(t);
    return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
  }
  sb::CapiBundleState& Router() { return sb::RouterBundle(*machine); }
};

TEST_F(FirmwarePanelTest, AConfirmedUploadThroughTheDriverShowsTheNewVersion) {
  ShowLoader();
  std::string before = Text(kPaneRouterVersion);
  EXPECT_NE(before.find(" (DRV) "), std::string::npos) << Dump();
  EXPECT_EQ(Text(kPaneFileVersion), "3.12");
  carbon::ExpectAlert(1, "3.12");                     // the question
  carbon::ExpectAlert(1, "den Treiber geschrieben");  // the end
  thread->Click(Pane(kPaneUseBuiltIn));
  world.RunFor(emu::kSecond);
  ASSERT_TRUE(Loader()->IsUploading());
  EXPECT_FALSE(Pane(kPaneUseBuiltIn)->IsEnabledSelf());
  EXPECT_TRUE(Pane(kPaneLoaderBusy)->IsVisible());
  // Neither another panel nor another device while the upload runs.
  int beeps = carbon::BeepCount();
  thread->Click(Pane(3000));
  EXPECT_EQ(Main()->GetShownPanelID(), kPanelFirmwareLoader);
  thread->Click(Pane(msg_ButtonISDN));
  EXPECT_EQ(Main()->GetShownKind(), kDeviceRouter);
  EXPECT_EQ(carbon::BeepCount(), beeps + 2);
  EXPECT_FALSE(Main()->AttemptClose());
  world.RunFor(10 * emu::kSecond);
  EXPECT_FALSE(Loader()->IsUploading());
  EXPECT_EQ(carbon::PendingAlertAnswers(), 0u);
  EXPECT_EQ(Text(kPaneRouterVersion), "3.12");
  EXPECT_TRUE(Pane(kPaneUseBuiltIn)->IsEnabledSelf());
  EXPECT_EQ(Router().UploadedImage(1), *lab::TessarineFirmware().Find(FourCC("FLM_"), 128));
  EXPECT_EQ(Router().UploadedImage(2), *lab::TessarineFirmware().Find(FourCC("FLM_"), 130));
  thread->Click(Pane(3000));
  EXPECT_EQ(Main()->GetShownPanelID(), 3000);
}

TEST_F(FirmwarePanelTest, CancellingTheQuestionLeavesTheRouterAlone) {
  ShowLoader();
  carbon::ExpectAlert(2);
  thread->Click(Pane(kPaneUseBuiltIn));
  world.RunFor(3 * emu::kSecond);
  EXPECT_EQ(Router().CountRequests(18), 0u);
  EXPECT_FALSE(Loader()->IsUploading());
  EXPECT_TRUE(Pane(kPaneUseBuiltIn)->IsEnabledSelf());
  carbon::ExpectAlert(2);  // asked again
  thread->Click(Pane(kPaneUseBuiltIn));
  world.RunFor(emu::kSecond);
  EXPECT_EQ(carbon::PendingAlertAnswers(), 0u);
}

TEST_F(FirmwarePanelTest, AnUploadThatFailsHalfWaySaysSoAndKeepsTheOldVersion) {
  ShowLoader();
  std::string before = Text(kPaneRouterVersion);
  Router().FailSelector(20, -1);  // the router stops taking the second image
  carbon::ExpectAlert(1, "3.12");
  carbon::ExpectAlert(1, "Fehlernummer: -215");
  thread->Click(Pane(kPaneUseBuiltIn));
  world.RunFor(10 * emu::kSecond);
  EXPECT_EQ(carbon::PendingAlertAnswers(), 0u);
  EXPECT_FALSE(Loader()->IsUploading());
  EXPECT_EQ(Text(kPaneRouterVersion), before);
  EXPECT_TRUE(Router().UploadedImage(2).empty());
}

}  // namespace
}  // namespace tessarine

/*
 * Runs the firmware loader panel in a simulated Mac, with the router either behind its driver
 * bundle or on a serial line. A test opens the panel, queues the answers to the coming alerts and
 * file dialogs, clicks a button and lets simulated time pass. It then compares the panel's state
 * and texts with what the simulated router received. Answers must be queued before the click that
 * brings up the alert, and a pending count of zero shows that the queued ones were used.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "mac/tessarine/app/TessarineTest.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "mac/tessarine/router/CFNLoaderPanel.h"
#include "platform/carbon/Alerts.h"
#include "platform/carbon/Events.h"
#include "sim/macbundles/MacBundles.h"
#include "sim/router/Routers.h"
#include "platform/carbon/Navigation.h"
#include "platform/carbon/ResourceFile.h"

namespace tessarine {
namespace {

namespace sb = sim::macbundles;

class FirmwarePanelTest : public TessarineTest {
 protected:
  // The stored pane choice is set before the click on the router button, so that the button opens
  // the loader at once.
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
  // The descriptor is a Pascal string: t[0] holds the length and the characters start at t + 1.
  std::string Text(PaneIDT id) {
    Str255 t;
    Pane(id)->GetDescriptor(t);
    return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
  }
  sb::CapiBundleState& Router() { return sb::RouterBundle(*machine); }
};

// Follows one upload from question to end: a second after the click it is still running and the
// controls are locked, ten seconds later it is done and the panel can be left again.
TEST_F(FirmwarePanelTest, AConfirmedUploadThroughTheDriverShowsTheNewVersion) {
  ShowLoader();
  std::string before = Text(kPaneRouterVersion);
  EXPECT_NE(before.find(" (DRV) "), std::string::npos) << Dump();
  EXPECT_EQ(Text(kPaneFileVersion), "3.12");
  // Answer 1 goes on; answer 2, used in the next test, cancels.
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
  // One beep for each of the two refused clicks; the count is read before the try to close the
  // window.
  EXPECT_EQ(carbon::BeepCount(), beeps + 2);
  EXPECT_FALSE(Main()->AttemptClose());
  world.RunFor(10 * emu::kSecond);
  EXPECT_FALSE(Loader()->IsUploading());
  EXPECT_EQ(carbon::PendingAlertAnswers(), 0u);
  EXPECT_EQ(Text(kPaneRouterVersion), "3.12");
  EXPECT_TRUE(Pane(kPaneUseBuiltIn)->IsEnabledSelf());
  // The built-in firmware reaches the driver as two images, resources 128 and 130; the user's
  // files written below carry 128 and 129 instead.
  EXPECT_EQ(Router().UploadedImage(1), *lab::TessarineFirmware().Find(FourCC("FLM_"), 128));
  EXPECT_EQ(Router().UploadedImage(2), *lab::TessarineFirmware().Find(FourCC("FLM_"), 130));
  thread->Click(Pane(3000));
  EXPECT_EQ(Main()->GetShownPanelID(), 3000);
}

// Answer 2 must stop everything before request 18 goes to the router, and leave the button usable,
// so the second click brings the question up again.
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
  // The bundle fails with -1, but the alert is expected to show -215, a number of the loader's
  // own.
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

// The router on its USB serial line, beside the ISDN adapter.
class SerialFirmwarePanelTest : public FirmwarePanelTest {
 protected:
  // Here the router needs no bundle: it is attached to the finished machine, ahead of the
  // application's start.
  void ShowSerialLoader(sim::router::SerialRouterConfig config) {
    Build();
    router = std::make_unique<sim::router::SerialRouter>(*machine, config);
    Start();
    ASSERT_NE(Main(), nullptr) << Dump();
    thread->Click(Pane(msg_ButtonRouterSerial));
    ASSERT_EQ(Main()->GetShownPanelID(), kPanelFirmwareLoader) << Dump();
  }
  // A firmware file of the user's, of type 'FN99' unless another is given.
  std::string WriteFirmwareFile(const std::string& version, OSType type = FourCC("FN99")) {
    carbon::ResourceFork fork = lab::TessarineFirmware();
    carbon::ResourceFork file;
    file.AddStringList(128, {version, version});
    std::vector<UInt8> second = *fork.Find(FourCC("FLM_"), 129);
    std::string head = "$" + version + "\r";
    // The version header overwrites the first bytes in place, six for "$0320" and the return, so
    // the image keeps its length.
    std::copy(head.begin(), head.end(), second.begin());
    file.Add(FourCC("FLM_"), 128, *fork.Find(FourCC("FLM_"), 128));
    file.Add(FourCC("FLM_"), 129, second);
    const std::string path = "/Users/anna/Router " + version + ".fw";
    EXPECT_TRUE(carbon::WriteResourceFile(path, file));
    // Type and creator belong to an existing file, so this comes after the write.
    EXPECT_TRUE(carbon::SetFileTypeAndCreator(path, type, FourCC("Vin7")));
    return path;
  }
  std::unique_ptr<sim::router::SerialRouter> router;
};

TEST_F(SerialFirmwarePanelTest, AChosenFileGoesOverTheSerialLine) {
  ShowSerialLoader({.version = "0301"});
  // The buttons wait for the version query, which uses the same device.
  EXPECT_TRUE(Loader()->IsQueryingVersion());
  EXPECT_FALSE(Pane(kPaneUseBuiltIn)->IsEnabledSelf());
  world.RunFor(2 * emu::kSecond);  // the answer, then a second of silence
  // The leading zero of 0301 is not shown, and the text ends in a blank. That is why the question
  // below has two blanks before "des".
  EXPECT_EQ(Text(kPaneRouterVersion), "301 (CDC) ");
  EXPECT_TRUE(Pane(kPaneChooseFile)->IsEnabledSelf());
  std::string file = WriteFirmwareFile("0320");
  carbon::ExpectChooseFile("");  // cancelled: nothing happens
  thread->Click(Pane(kPaneChooseFile));
  EXPECT_FALSE(Loader()->IsIdling());
  carbon::ExpectChooseFile(file);
  carbon::ExpectAlert(1, "301 (CDC)  des Routers durch die Version 0320");
  carbon::ExpectAlert(1, "USB-Modem geschrieben");
  thread->Click(Pane(kPaneChooseFile));
  world.RunFor(20 * emu::kSecond);
  EXPECT_EQ(carbon::PendingAlertAnswers(), 0u);
  EXPECT_TRUE(router->Updated());
  EXPECT_EQ(router->Version(), "0320");
  EXPECT_FALSE(Loader()->IsUploading());
  // Leaving asks the router nothing more and waits for the close.
  thread->Click(Pane(msg_ButtonISDN));
  EXPECT_EQ(Main()->GetShownKind(), kDeviceISDN);
}

// The refusal has to come before the upload, so the router keeps version 0301 and holds no first
// image.
TEST_F(SerialFirmwarePanelTest, AFileThatCannotServeIsRefusedBeforeTheRouterIsAsked) {
  ShowSerialLoader({.version = "0301"});
  world.RunFor(2 * emu::kSecond);
  // Too short to hold a resource map.
  const std::string path = "/Users/anna/short.fw";
  std::ofstream(machine->Disk() / "Users/anna/short.fw") << "x";
  std::ofstream(carbon::ResourceForkHostPath(path)) << "short";
  ASSERT_TRUE(carbon::SetFileTypeAndCreator(path, FourCC("FN99"), FourCC("Vin7")));
  carbon::ExpectChooseFile(path);
  carbon::ExpectAlert(1, "Firmware-Datei ist nicht lesbar");
  thread->Click(Pane(kPaneChooseFile));
  world.RunFor(5 * emu::kSecond);
  EXPECT_EQ(carbon::PendingAlertAnswers(), 0u);
  EXPECT_FALSE(Loader()->IsUploading());
  EXPECT_TRUE(router->Image(1).empty());
  EXPECT_EQ(router->Version(), "0301");
  EXPECT_TRUE(Pane(kPaneChooseFile)->IsEnabledSelf());
}

TEST_F(SerialFirmwarePanelTest, LeavingWaitsForTheQueryAndAtMost180TicksForTheClose) {
  ShowSerialLoader({.silent = true, .closeDelay = 30 * emu::kSecond});
  // The query tries four times, a second each, then the close blocks.
  // No answer: the version shows item 15 of the loader's texts.
  emu::Ticks start = world.Now();
  thread->Click(Pane(msg_ButtonISDN));
  emu::Ticks left = world.Now() - start;
  // Four seconds of query and 180 ticks, or three seconds, of waiting for the close, less a tenth
  // for tolerance: at least 6.9 seconds.
  EXPECT_GE(left, 4 * emu::kSecond + 3 * emu::kSecond - emu::kSecond / 10);
  // Far below the 30 seconds the close itself takes, so the wait really was cut off.
  EXPECT_LT(left, 9 * emu::kSecond);
  EXPECT_EQ(Main()->GetShownKind(), kDeviceISDN);
  EXPECT_FALSE(CFNUploader::CloseTaskRunning());
  start = world.Now();
  thread->Click(Pane(msg_ButtonRouterSerial));
  thread->Click(Pane(msg_ButtonISDN));  // the second time: the query again, but no close left behind
  EXPECT_LT(world.Now() - start, 9 * emu::kSecond);
}

}  // namespace
}  // namespace tessarine

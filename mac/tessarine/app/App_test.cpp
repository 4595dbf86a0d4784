/*
 * Runs Tessarine on a simulated Mac and checks which devices it finds, which panels and buttons it
 * shows, and how it follows bundles that come and go. Each program test chooses the installed
 * bundles, calls Build and Start, then clicks panes or lets simulated time pass before it looks at
 * the shared data and the main window. A panel class defined here exercises the calls between
 * window and panel, and the last test covers the language shift of resource IDs.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "lab/profiles/mac/MacProfile.h"
#include "lab/profiles/mac/TessarineInstall.h"
#include "mac/capibundle/CapiBundle.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/app/CAppearanceApp.h"
#include "mac/tessarine/app/CTessarDialog.h"
#include "mac/tessarine/app/TessarineResources.h"
#include "mac/tessarine/app/TessarineTest.h"
#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/panels/CPanelView.h"
#include "platform/powerplant/PPob.h"
#include "platform/powerplant/UReanimator.h"
#include "mac/tessarine/controls/CImageWell.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "platform/carbon/Carbon.h"
#include "platform/carbon/Failures.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "sim/router/Routers.h"
#include "platform/macsys/Authorization.h"
#include "platform/powerplant/Headless.h"

namespace tessarine {
namespace {

namespace sb = sim::macbundles;

TEST_F(TessarineTest, ThreeBundlesGiveThreeDevicesAndTheISDNAdapterFirst) {
  lab::MacMachineOptions o;
  // The ISDN bundle is there unless an option removes it, so these two make three.
  o.routerBundle = o.dslBundle = true;
  Build(o);
  Start();
  ASSERT_NE(Main(), nullptr) << Dump();
  TTessarData& d = *Data();
  EXPECT_TRUE(d.isdnLoaded && d.routerLoaded && d.dslLoaded);
  EXPECT_TRUE(d.usbAvailable);
  EXPECT_FALSE(d.pciAvailable);
  // With all three loaded and nothing chosen, the ISDN adapter is shown, and index 0 is the first
  // of its panels.
  EXPECT_EQ(d.deviceKind, kDeviceISDN);
  EXPECT_EQ(d.numControllers, 1);
  EXPECT_EQ(d.numPorts, 3);
  EXPECT_EQ(Main()->GetDeviceButtonCount(), 3);
  EXPECT_EQ(Main()->GetSelectorCount(), 6);
  EXPECT_EQ(Main()->GetShownPanelID(), 2500);
  EXPECT_EQ(d.panelIndex, 0);
  EXPECT_EQ(Title(), "ISDN-Port-Einstellungen");  // the machine speaks German
  auto* isdn = dynamic_cast<CImageWell*>(Pane(msg_ButtonISDN));
  ASSERT_NE(isdn, nullptr);
  EXPECT_EQ(isdn->GetIconID(), 32005);  // a USB adapter only
  EXPECT_EQ(isdn->GetValue(), 1);
  EXPECT_EQ(dynamic_cast<CImageWell*>(Pane(msg_ButtonDSL))->GetIconID(), 32003);  // annex B
  std::string dump = Dump();
  EXPECT_NE(dump.find("help \"Fennowagon-Router\""), std::string::npos) << dump;
  EXPECT_TRUE(pp::StatusOf(cmd_Close).enabled);
  // New is disabled while the main window is open; it comes back once there is no window, as the
  // cancelled wait shows.
  EXPECT_FALSE(pp::StatusOf(cmd_New).enabled);
}

TEST_F(TessarineTest, OnlyTheDSLBundleShowsTheDSLPanels) {
  lab::MacMachineOptions o;
  o.isdnBundle = false;
  o.dslBundle = true;
  Build(o);
  Start();
  ASSERT_NE(Main(), nullptr) << Dump();
  // The DSL device becomes the shown one by itself, and it adds neither controllers nor ports to
  // the counts.
  EXPECT_EQ(Data()->deviceKind, kDeviceDSL);
  EXPECT_EQ(Data()->numControllers, 0);
  EXPECT_EQ(Data()->numPorts, 0);
  EXPECT_EQ(Main()->GetDeviceButtonCount(), 1);
  EXPECT_EQ(Main()->GetShownPanelID(), kPanelDSLState);
}

TEST_F(TessarineTest, WithoutAnyBundleTheWaitingDialogRetriesUntilOneAnswers) {
  Build();
  // The bundle stays installed and only its device is gone, so a later PlugIn is enough for a
  // retry to succeed.
  sb::IsdnBundle(*machine).Unplug();
  Start();
  EXPECT_EQ(Main(), nullptr);
  LWindow* wait = pp::FrontWindow();
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->GetResourceID(), kWaitDialogID);
  // Counted before time moves on, so that the comparison at the end proves the waiting dialog
  // itself asked again.
  std::size_t before = sb::IsdnBundle(*machine).CountRequests(4);
  world.RunFor(10 * emu::kSecond);  // two tries, 300 ticks apart
  EXPECT_EQ(Main(), nullptr);
  sb::IsdnBundle(*machine).PlugIn();
  // The tries are 300 ticks, or 5 seconds, apart, so 6 seconds are sure to contain one.
  world.RunFor(6 * emu::kSecond);
  thread->Settle();
  ASSERT_NE(Main(), nullptr) << Dump();
  EXPECT_GT(sb::IsdnBundle(*machine).CountRequests(4), before);
  EXPECT_EQ(pp::FindWindow(kWaitDialogID), nullptr);
}

TEST_F(TessarineTest, CancellingTheWaitLeavesNewToTryAgain) {
  Build();
  sb::IsdnBundle(*machine).Unplug();
  Start();
  thread->Click(pp::Find(pp::FrontWindow(), 2));  // Cancel
  EXPECT_EQ(Main(), nullptr);
  // Cancelling frees the data and unbinds the bundle, so New begins from nothing instead of going
  // on with a half-loaded state.
  EXPECT_EQ(Data(), nullptr);
  EXPECT_FALSE(capibundle::IsBound(capibundle::kISDNBundle));
  EXPECT_TRUE(pp::StatusOf(cmd_New).enabled);
  sb::IsdnBundle(*machine).PlugIn();
  thread->ChooseCommand(cmd_New);
  EXPECT_NE(Main(), nullptr);
}

TEST_F(TessarineTest, TheWaitEndsAfterAMinute) {
  Build();
  sb::IsdnBundle(*machine).Unplug();
  Start();
  // One second past the limit; the dialog must then close without an answer and leave no window
  // behind.
  world.RunFor(61 * emu::kSecond);
  thread->Settle();
  EXPECT_EQ(Main(), nullptr);
  EXPECT_EQ(pp::FrontWindow(), nullptr) << Dump();
}

TEST_F(TessarineTest, OnlyKnownNetworkRoutersShowTheirPanel) {
  lab::MacMachineOptions o;
  o.isdnBundle = false;
  Build(o);
  // Written before Start, so the program finds the entry when it first reads its preferences.
  std::ofstream(machine->Disk() / "Users/anna/Library/Preferences/com.zelvanour.Tessarine.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>QuillomarRouters</key>"
         "<array><integer>3232235777</integer></array></dict></plist>";
  Start();
  ASSERT_NE(Main(), nullptr) << Dump();
  // A known network router alone is enough to open the main window, though no bundle is installed.
  // It has a panel but no device button.
  EXPECT_EQ(pp::FindWindow(kWaitDialogID), nullptr);
  EXPECT_TRUE(Data()->networkRoutersKnown);
  EXPECT_EQ(Data()->deviceKind, kDeviceNetworkRouters);
  EXPECT_EQ(Data()->numControllers, 0);
  EXPECT_EQ(Main()->GetDeviceButtonCount(), 0);
  EXPECT_EQ(Main()->GetShownPanelID(), 15000);
}

TEST_F(TessarineTest, TheRouterFollowsItsCable) {
  lab::MacMachineOptions o;
  o.routerBundle = true;
  Build(o);
  Start();
  ASSERT_NE(Main(), nullptr);
  thread->Click(Pane(msg_ButtonRouter));
  EXPECT_EQ(Main()->GetShownKind(), kDeviceRouter);
  EXPECT_EQ(Main()->GetShownPanelID(), 2000);
  // Losing the cable unbinds the bundle and disables the button and the panel's selector.
  sb::RouterBundle(*machine).Unplug();
  world.RunFor(3 * emu::kSecond);
  EXPECT_FALSE(Data()->routerLoaded);
  EXPECT_FALSE(Pane(msg_ButtonRouter)->IsEnabledSelf());
  EXPECT_FALSE(Pane(2000)->IsEnabledSelf()) << Dump();
  EXPECT_FALSE(capibundle::IsBound(capibundle::kRouterBundle));
  sb::RouterBundle(*machine).PlugIn();
  world.RunFor(3 * emu::kSecond);
  EXPECT_TRUE(Data()->routerLoaded);
  EXPECT_TRUE(Pane(msg_ButtonRouter)->IsEnabledSelf());
  EXPECT_TRUE(Pane(2000)->IsEnabledSelf());
  // After the cable returns the same panel is shown and the router has its button again; with the
  // ISDN adapter that makes two.
  EXPECT_EQ(Main()->GetShownPanelID(), 2000) << Dump();
  EXPECT_EQ(Main()->GetDeviceButtonCount(), 2);
}

TEST_F(TessarineTest, TheRouterButtonShowsTheRouterBundleWhenBothWaysAreThere) {
  lab::MacMachineOptions o;
  o.routerBundle = true;
  Build(o);
  // The router can now be reached through its bundle and over the serial line. Both are noticed,
  // but the button has to lead to the bundle's panels.
  sb::AttachRouterSerial(*machine);
  Start();
  ASSERT_NE(Main(), nullptr);
  EXPECT_TRUE(Data()->routerOnSerial);
  thread->Click(Pane(msg_ButtonRouter));
  EXPECT_EQ(Main()->GetShownKind(), kDeviceRouter);
  EXPECT_TRUE(Pane(2000)->IsEnabledSelf());
}

TEST_F(TessarineTest, TheRouterOnItsSerialLineShowsTheFirmwareLoaderOnly) {
  lab::MacMachineOptions o;
  o.isdnBundle = false;
  Build(o);
  // Held by a pointer so that the test can take the router away in mid-run by resetting it.
  auto router = std::make_unique<sim::router::SerialRouter>(*machine);
  Start();
  ASSERT_NE(Main(), nullptr) << Dump();
  EXPECT_EQ(Data()->deviceKind, kDeviceRouterSerial);
  EXPECT_EQ(Main()->GetShownPanelID(), kPanelFirmwareLoader);
  // Over the serial line the router's ordinary panel stays disabled and the firmware loader alone
  // can be chosen.
  EXPECT_FALSE(Pane(2000)->IsEnabledSelf());
  EXPECT_TRUE(Pane(kPanelFirmwareLoader)->IsEnabledSelf());
  router.reset();
  world.RunFor(3 * emu::kSecond);
  EXPECT_FALSE(Data()->routerOnSerial);
  EXPECT_FALSE(Pane(msg_ButtonRouterSerial)->IsEnabledSelf());
}

TEST_F(TessarineTest, SevenSelectorsScrollWhenOnlyFiveFit) {
  lab::MacMachineOptions o;
  o.routerBundle = o.dslBundle = true;
  Build(o);
  Start();
  thread->Click(Pane(msg_ButtonRouter));
  EXPECT_EQ(Main()->GetSelectorCount(), 7);
  // With seven selectors and room for five, the first one shown can be at most 7 - 5 = 2. Two
  // clicks to the right therefore reach the end, where the right arrow is disabled.
  EXPECT_EQ(Main()->GetSelectorsThatFit(), 5);
  EXPECT_FALSE(Pane(kPaneLeftArrow)->IsEnabledSelf());
  EXPECT_TRUE(Pane(kPaneRightArrow)->IsEnabledSelf());
  EXPECT_FALSE(Pane(kPanelFirmwareLoader)->IsVisibleSelf());
  thread->Click(Pane(kPaneRightArrow));
  thread->Click(Pane(kPaneRightArrow));
  EXPECT_EQ(Main()->GetFirstShownSelector(), 2);
  EXPECT_FALSE(Pane(kPaneRightArrow)->IsEnabledSelf());
  thread->Click(Pane(kPanelFirmwareLoader));
  EXPECT_EQ(Main()->GetShownPanelID(), kPanelFirmwareLoader);
  thread->Click(Pane(kPaneLeftArrow));
  thread->Click(Pane(kPaneLeftArrow));
  EXPECT_EQ(Main()->GetFirstShownSelector(), 0);
  // Leaves the router and returns after the strip was scrolled back to 0. The remembered panel is
  // at index 6, so the strip has to move to 2 to show it.
  thread->Click(Pane(msg_ButtonISDN));
  thread->Click(Pane(msg_ButtonRouter));  // the remembered panel: the seventh, scrolled into view
  EXPECT_EQ(Main()->GetShownPanelID(), kPanelFirmwareLoader);
  EXPECT_EQ(Main()->GetFirstShownSelector(), 2);
  EXPECT_TRUE(Pane(kPanelFirmwareLoader)->IsVisibleSelf());
}

TEST_F(TessarineTest, AFirstGenerationRouterHasNoFirmwareLoader) {
  lab::MacMachineOptions o;
  o.routerBundle = true;
  o.router = sb::DefaultRouterSpec(1);
  Build(o);
  Start();
  // Plants a remembered panel that this router does not offer; the click must then fall back to
  // panel 2000 instead of showing a disabled one.
  thread->Run([] { CPreferences::Vars().sSelectedPanes[kDeviceRouter] = kPanelFirmwareLoader; });
  thread->Click(Pane(msg_ButtonRouter));
  EXPECT_EQ(GetRouterGeneration(), 1);
  EXPECT_FALSE(Pane(kPanelFirmwareLoader)->IsEnabledSelf());
  EXPECT_EQ(Main()->GetShownPanelID(), 2000);
}

TEST_F(TessarineTest, TheDSLSettingsNeedTheAdministratorRight) {
  lab::MacMachineOptions o;
  o.isdnBundle = false;
  o.dslBundle = true;
  Build(o);
  Start();
  // The answer is set before the click, because the click is what asks for the right. A denial
  // keeps the old panel and leaves the clicked selector off.
  macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kDeny);
  thread->Click(Pane(kPanelDSLConfiguration));
  EXPECT_EQ(Main()->GetShownPanelID(), kPanelDSLState);
  EXPECT_EQ(Pane(kPanelDSLConfiguration)->GetValue(), 0);
  macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kGrant);
  thread->Click(Pane(kPanelDSLConfiguration));
  EXPECT_EQ(Main()->GetShownPanelID(), kPanelDSLConfiguration);
  EXPECT_EQ(macsys::LiveAuthorizations(*machine), 1);  // held for the panel
  // The protected panel is not remembered: the stored choice is still the state panel, though the
  // configuration is on screen.
  EXPECT_EQ(CPreferences::Vars().sSelectedPanes[kDeviceDSL], kPanelDSLState);
  // Moving to another panel gives the right back, so it lives no longer than the panel that needed
  // it.
  thread->Click(Pane(12000));
  EXPECT_EQ(macsys::LiveAuthorizations(*machine), 0);
}

TEST_F(TessarineTest, ClosingTheWindowUnloadsTheBundlesAndRemembersTheDevice) {
  lab::MacMachineOptions o;
  o.dslBundle = true;
  Build(o);
  Start();
  thread->Click(Pane(msg_ButtonDSL));
  // Closing the window unbinds the bundles but keeps the chosen device, which New then opens
  // instead of the ISDN adapter.
  thread->CloseBox(Main());
  EXPECT_EQ(Main(), nullptr);
  EXPECT_FALSE(capibundle::IsBound(capibundle::kISDNBundle));
  EXPECT_FALSE(capibundle::IsBound(capibundle::kDSLBundle));
  EXPECT_EQ(CPreferences::Vars().sSelectedBundle, kDeviceDSL);
  thread->ChooseCommand(cmd_New);
  ASSERT_NE(Main(), nullptr);
  EXPECT_EQ(Main()->GetShownKind(), kDeviceDSL);
}

TEST_F(TessarineTest, DockAndHide) {
  Build();
  Start();
  EXPECT_EQ(pp::StatusOf(cmd_Hide).name, "Tessarine ausblenden");
  thread->ChooseCommand(cmd_Hide);
  EXPECT_FALSE(Main()->IsVisible());
  EXPECT_EQ(pp::StatusOf(cmd_Hide).name, "Tessarine einblenden");
  // A hidden window cannot be docked, and further down a docked one cannot be hidden. Reopening
  // the application brings the hidden window back.
  EXPECT_FALSE(pp::StatusOf(cmd_Dock).enabled);
  thread->SendAppleEvent(ae_ReopenApp);
  EXPECT_TRUE(Main()->IsVisible());
  thread->ChooseCommand(cmd_Dock);
  EXPECT_TRUE(IsWindowCollapsed(Main()->GetMacWindow()));
  EXPECT_FALSE(pp::StatusOf(cmd_Hide).enabled);
}

TEST_F(TessarineTest, ACancelledSharingWaitRestartsTheBundleChecks) {
  lab::MacMachineOptions o;
  o.isdn.sharingState = 1;
  Build(o);
  Start();
  // The message stops the idling while its dialog waits; pane 2 of that dialog cancels it, and the
  // bundle checks must then go on.
  thread->Post([this] { App()->ListenToMessage(FourCC("VinM"), nullptr); });
  thread->Settle();
  EXPECT_FALSE(Main()->IsIdling());
  thread->Click(pp::Find(pp::FrontWindow(), 2));
  EXPECT_TRUE(Main()->IsIdling());
}

// A panel that tries every part of the panel contract.
class CContractPanel : public CPanelView {
 public:
  // The resource built in the test names this ID, and the class has to be registered under it
  // before the panel can be created.
  enum { class_ID = FourCC("Tcon") };
  explicit CContractPanel(LStream* s) : CPanelView(s) {}
  void InitPanelView(TTessarData* d) override { data = d; }
  void FinishPanelView() override { ++finished; }
  // Static, because the test reads the count after the panel object has gone.
  static inline int finished = 0;
  bool GetTitleDescriptor(Str255 title) override {
    capibundle::StringToP("Contract", title, 256);
    return true;
  }
  bool GetDefaultButtonID(PaneIDT& id) override {
    id = 1;
    return true;
  }
  // Refuses until the test sets canClose, so closing the window and changing the panel can both be
  // tried against a refusal.
  bool CanClose() override { return canClose; }
  TTessarData* data = nullptr;
  bool canClose = false;
};

TEST_F(TessarineTest, PanelsFollowTheirContract) {
  Build();
  Start();
  auto fork = std::make_shared<carbon::ResourceFork>();
  pp::Obj panel = pp::ViewObj(pp::PaneFields(0, 0, 0, 400, 200), {}, CContractPanel::class_ID);
  panel.Add(pp::PushButtonObj(pp::PaneFields(1, 300, 170, 80, 20), 4711, "Apply"));
  // German is language 2, so panel 3000 is looked up as 3000 + 2.
  pp::AddPPob(*fork, 3002, panel);  // the German panel 3000
  thread->Run([&] {
    // Opened after the program's own resources, so the search meets this fork first.
    carbon::OpenResourceFork(fork);
    RegisterClass_(CContractPanel);
  });
  SDimension16 before;
  Main()->GetFrameSize(before);
  thread->Click(Pane(3000));
  auto* contract = dynamic_cast<CContractPanel*>(Main()->GetShownPanel());
  ASSERT_NE(contract, nullptr) << Dump();
  EXPECT_EQ(contract->data, Data());
  EXPECT_EQ(Data()->panelIndex, 1);
  EXPECT_EQ(Title(), "Contract");
  EXPECT_EQ(Main()->GetDefaultButtonID(), 1);
  SDimension16 after;
  Main()->GetFrameSize(after);
  // Only the differences are compared, because the window is larger than its panel by an amount
  // the test need not know.
  EXPECT_EQ(after.width - before.width, 400 - kPanelWidth);  // the window takes the panel's size
  EXPECT_EQ(after.height - before.height, 200 - kPanelHeight);

  // Seven letters behind their length byte. The literal is split because the C is a hex digit and
  // would be drawn into the escape.
  unsigned char caption[] = "\x07" "Caption";
  thread->Run([&] { contract->BroadcastMessage(FourCC("DSCR"), caption); });
  EXPECT_EQ(Title(), "Caption");
  // The panel still refuses, so the window stays open and the program beeps once; the refused
  // panel change below makes it two.
  thread->CloseBox(Main());
  EXPECT_NE(Main(), nullptr);  // the panel refuses
  EXPECT_EQ(carbon::BeepCount(), 1);
  SInt32 isdn = kDeviceISDN;
  thread->Run([&] { contract->BroadcastMessage(FourCC("FNUn"), &isdn); });
  EXPECT_TRUE(Data()->usbAvailable);  // asked again: still there
  // Reset so that the count of 1 at the end belongs to the one change that is allowed.
  CContractPanel::finished = 0;
  thread->Click(Pane(2500));  // nor can it be left
  EXPECT_EQ(Main()->GetShownPanel(), contract);
  EXPECT_EQ(Pane(2500)->GetValue(), 0);
  EXPECT_EQ(carbon::BeepCount(), 2);
  contract->canClose = true;
  thread->Click(Pane(2500));
  EXPECT_EQ(CContractPanel::finished, 1);  // before it went
  SDimension16 back;
  Main()->GetFrameSize(back);
  EXPECT_EQ(back.width, before.width);
}

TEST_F(TessarineTest, LanguageShiftOfResourceIds) {
  Build();
  carbon::ResourceFork fork;
  fork.AddStringList(402, {"de"});
  fork.AddStringList(204, {"de"});
  std::vector<UInt8> lmap = {0, 0, 0, 1, 0, 2};
  fork.Add(FourCC("lmap"), 128, lmap);
  carbon::OpenResourceFork(std::make_shared<carbon::ResourceFork>(fork));
  SetLanguage(MapLanguage(langGerman));
  EXPECT_EQ(GetLanguage(), 2);
  // 400 moves by the language number 2 to 402, which exists. 900 stays as it is because the fork
  // has no shifted list for it.
  EXPECT_EQ(MapResID(400, FourCC("STR#")), 402);
  EXPECT_EQ(MapResID(900, FourCC("STR#")), 900);
  // Here the shift is 4, not 2: 200 becomes 204, with the type given or left open.
  EXPECT_EQ(MapResID(200, FourCC("STR#")), 204);
  EXPECT_EQ(MapResID(200, kAnyResType), 204);
  EXPECT_EQ(MapResID(1, kAnyResType), 3);
  EXPECT_EQ(CAppearanceApp::ISDN_ProviderFolder(), "de.ISDN.provider");
  // Japanese maps to language 0, whose provider files carry the prefix gb.
  SetLanguage(MapLanguage(langJapanese));
  EXPECT_EQ(GetLanguage(), 0);
  EXPECT_EQ(CAppearanceApp::DSL_ProviderFile(), "gb.DSL.provider.xml");
}

}  // namespace
}  // namespace tessarine

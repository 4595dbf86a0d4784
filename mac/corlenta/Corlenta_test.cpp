/*
 * Runs the whole program on a simulated Mac and works its window through the pane IDs, as a user
 * would. A test calls Build first, then changes the machine if it needs to, such as unplugging the
 * router, and only then Start. Results are read from the panes, the assistant's record and the
 * files on the simulated disk. Waiting is done by advancing the simulated world's clock. Unless a
 * test sets another locale, German texts are expected.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lab/profiles/mac/MacProgramTest.h"
#include "lab/profiles/mac/TessarineInstall.h"
#include "mac/capibundle/PascalStrings.h"
#include "mac/corlenta/CAppearanceApp.h"
#include "mac/corlenta/CAssistantDialog.h"
#include "mac/corlenta/CorlentaResources.h"
#include "platform/carbon/Failures.h"
#include "platform/cf/CFString.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/macsys/Authorization.h"
#include "platform/powerplant/Headless.h"
#include "platform/powerplant/UReanimator.h"
#include "mac/corlenta/CorlentaPages.h"
#include "sim/macbundles/MacBundles.h"

namespace corlenta {
namespace {

namespace sb = sim::macbundles;
using capibundle::PToString;

class CorlentaTest : public lab::MacProgramTest {
 protected:
  // The bundle switches are overwritten whatever the caller passes, while other options such as
  // the locale pass through.
  void Build(lab::MacMachineOptions o = {}) {
    o.isdnBundle = false;
    o.routerBundle = true;
    BuildMac(o, [](emu::Machine& m) { lab::InstallCorlenta(m); },
             [](emu::Machine& m) -> emu::Process& { return lab::StartCorlentaProcess(m); });
  }
  void Start() { StartProgram([] { CorlentaMain(); }); }
  // Null until the application and its window exist, for instance while the program still waits
  // for a router; tests assert on it before using panes.
  CAssistantDialog* Window() {
    auto* app = dynamic_cast<CAppearanceApp*>(LApplication::GetApplication());
    return app ? app->GetWindow() : nullptr;
  }
  LPane* In(PaneIDT id) { return pp::Find(Window(), id); }
  std::string Text(PaneIDT id) { return PaneText(In(id)); }
  // Menu items count from 1. The texts are converted from Mac Roman so that names like
  // "Österreich" compare with the UTF-8 literals here. A missing popup or menu gives an empty
  // list.
  std::vector<std::string> Items(PaneIDT id) {
    std::vector<std::string> out;
    auto* p = dynamic_cast<LPopupButton*>(In(id));
    for (UInt16 i = 1; p && p->GetMacMenuH() && i <= CountMenuItems(p->GetMacMenuH()); ++i) {
      Str255 t;
      p->GetMenuItemText(i, t);
      out.push_back(::MacRomanToUtf8(PToString(t)));
    }
    return out;
  }
  void Next() { thread->Click(In(kPaneNext)); }
};

// Walks the three pages in order: country, provider, summary. The D-channel page does not come up,
// so the summary has no section for it.
TEST_F(CorlentaTest, TheRouterIsSetUpInThreePagesAndTheToolAddsItsService) {
  Build();
  Start();
  ASSERT_NE(Window(), nullptr) << pp::DumpAll();
  EXPECT_EQ(Window()->ShownPage(), kCountryPage);
  EXPECT_EQ(Text(kPaneTitle), "Ihr Land");
  EXPECT_EQ(Items(kPaneCountries), (std::vector<std::string>{"Deutschland", "Österreich"}));
  EXPECT_FALSE(In(kPaneBack)->IsEnabledSelf());
  EXPECT_FALSE(In(kPaneSkip)->IsEnabledSelf());
  Next();
  EXPECT_EQ(Window()->ShownPage(), kProviderPage);
  EXPECT_EQ(Items(kPanePorts), (std::vector<std::string>{"Fennowagon 1 MLPPP", "Fennowagon 2 POTS", "Fennowagon 3 COM"}));
  EXPECT_EQ(Items(kPaneProviders), (std::vector<std::string>{"Zelvanet Flat.xml", "Zelvanet.xml"}));
  thread->SelectItem(In(kPaneProviders), "Zelvanet.xml");
  Next();
  // Going back and on finishes the provider page a second time. The port suffix must still stand
  // once in the device name, and "Zelvanet.xml" must still be chosen although it is not the first
  // item.
  thread->Click(In(kPaneBack));
  Next();
  EXPECT_EQ(PToString(Window()->Data().deviceName), "FennowagonMLPPP");
  EXPECT_EQ(Text(kPaneSummary), "Router:\r    Fennowagon II\r\rPort und Provider:\r    Fennowagon 1 MLPPP, Zelvanet.xml");
  // A refused authorization must leave the user on the summary page, from where the next click
  // tries again.
  macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kDeny);
  Next();
  EXPECT_EQ(Window()->ShownPage(), kConclusionPage);
  macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kGrant);
  Next();
  // Index -1 means that no page is shown any more.
  EXPECT_EQ(Window()->CurrentIndex(), -1);
  EXPECT_EQ(Text(kPaneTitle), "Fertig");
  EXPECT_TRUE(In(kPaneSystemPrefs)->IsVisibleSelf());
  auto runs = macsys::PrivilegedToolRuns(*machine);
  // One run for two attempts: the refused one must not have started the tool.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].path, "/Applications/Corlenta.app/Contents/Resources/ZelvanourTool");
  // The leading '/' is cut off because joining an absolute path would replace the disk's folder
  // instead of extending it.
  std::string config = ReadFile(machine->Disk() / std::string(lab::kMacNetworkConfiguration).substr(1));
  EXPECT_NE(config.find("Zelvanour Fennowagon PPP MP"), std::string::npos);
  EXPECT_NE(config.find("FennowagonMLPPP"), std::string::npos);
  Next();
  EXPECT_TRUE(thread->Finished());
}

TEST_F(CorlentaTest, TheRegisteredControllerAndDChannelPagesFillTheRecord) {
  Build();
  Start();
  ASSERT_NE(Window(), nullptr);
  // A copy of the record, so the pages driven by hand here do not alter the window's own.
  TAssistantData data = Window()->Data();
  std::vector<std::string> adapters, protocols;
  thread->Run([&] {
    LView* container = dynamic_cast<LView*>(In(kPaneSubPanel));
    auto* device = UReanimator::CreateView<CPanelView>(kDevicePage, container, Window());
    device->InitPanelView(&data);
    // The device page has to finish first: it stores the card name by which the D-channel page
    // filters its protocols.
    device->FinishPanelView(false);
    delete device;
    auto* dchannel = UReanimator::CreateView<CPanelView>(kDChannelPage, container, Window());
    dchannel->InitPanelView(&data);
    auto* menu = dynamic_cast<LPopupButton*>(dchannel->FindPaneByID(kPaneDChannel));
    for (UInt16 i = 1; i <= CountMenuItems(menu->GetMacMenuH()); ++i) {
      Str255 t;
      menu->GetMenuItemText(i, t);
      protocols.push_back(PToString(t));
    }
    // Item 2 of the filtered menu is "Euro-ISDN", whose command is 4; the record must receive the
    // command and not the position.
    menu->SetValue(2);
    dchannel->FinishPanelView(false);
    delete dchannel;
  });
  EXPECT_EQ(data.controllerNumber, 1);
  EXPECT_EQ(PToString(data.cardName), "card/fennowagon_II/SN#000000");
  EXPECT_EQ(protocols, (std::vector<std::string>{"1TR6", "Euro-ISDN"}));
  EXPECT_EQ(data.dChannelValue, 4);
  EXPECT_EQ(PToString(data.dChannelDescriptor), "Euro-ISDN");
}

// The locale must change both the provider folder, seen in the country list, and the language of
// the titles.
TEST_F(CorlentaTest, AFrenchSystemReadsTheFrenchProviderFolder) {
  lab::MacMachineOptions o;
  o.locale = "fr_FR";
  Build(o);
  Start();
  ASSERT_NE(Window(), nullptr);
  EXPECT_EQ(Items(kPaneCountries), std::vector<std::string>{"France"});
  EXPECT_EQ(Text(kPaneTitle), "Votre pays");
}

TEST_F(CorlentaTest, TheWindowWaitsForARouterThatAnswersLate) {
  Build();
  // Unplugged before the start, so that the program's first look finds no router.
  sb::RouterBundle(*machine).Unplug();
  Start();
  EXPECT_NE(pp::FindWindow(kWaitDialogID), nullptr) << pp::DumpAll();
  world.RunFor(10 * emu::kSecond);
  sb::RouterBundle(*machine).PlugIn();
  // Leaves the program a few seconds to notice the router; the 16 seconds in all stay below the
  // minute after which it gives up.
  world.RunFor(6 * emu::kSecond);
  thread->Settle();
  ASSERT_NE(Window(), nullptr);
  EXPECT_EQ(pp::FindWindow(kWaitDialogID), nullptr);
  EXPECT_EQ(Window()->ShownPage(), kCountryPage);
}

TEST_F(CorlentaTest, WithoutRouterAfterAMinuteTheStatusSaysSo) {
  Build();
  sb::RouterBundle(*machine).Unplug();
  Start();
  // One second past the minute the program waits.
  world.RunFor(61 * emu::kSecond);
  thread->Settle();
  ASSERT_NE(Window(), nullptr);
  EXPECT_EQ(Text(kPaneStatus), "Kein Fennowagon-Router antwortet.");
  EXPECT_FALSE(In(kPaneBack)->IsVisibleSelf());
}

TEST_F(CorlentaTest, EachStartRemovesTheFirstLoginItemOfTheProgram) {
  Build();
  std::filesystem::path prefs = machine->Disk() / "Users/anna/Library/Preferences/loginwindow.plist";
  std::filesystem::create_directories(prefs.parent_path());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // program starts. Corlenta is listed twice, around iTunes, to show which entry goes.
  std::ofstream(prefs) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>AutoLaunchedApplicationDictionary</key>"
                          "<array><dict><key>Path</key><string>/Applications/Corlenta.app</string></dict>"
                          "<dict><key>Path</key><string>/Applications/iTunes.app</string></dict>"
                          "<dict><key>Path</key><string>/Applications/Corlenta.app</string></dict></array></dict></plist>";
  Start();
  // Ends the program before its preferences are read back.
  thread.reset();
  std::string after = ReadFile(prefs);
  std::size_t first = after.find("Corlenta.app");
  EXPECT_NE(first, std::string::npos) << after;
  EXPECT_EQ(after.find("Corlenta.app", first + 1), std::string::npos) << after;
  // The entry left comes after iTunes, so it was the first that went. If iTunes were gone too,
  // find would return npos and the check would fail.
  EXPECT_LT(after.find("iTunes.app"), first);
}

}  // namespace
}  // namespace corlenta

/*
 * Runs the assistant as a user would, on a simulated Mac, and checks what it shows and what it
 * leaves behind. The fixture opens the panel and offers clicks and lookups; the tests then compare
 * the page shown, the record, the status text, the runs of the privileged tool and the network
 * configuration file. A parameterized test covers the page order for each device, and a derived
 * fixture starts on the DSL provider page. Any test that applies settings must set the
 * authorization answer before it presses Next on the conclusion page.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/app/TessarineTest.h"
#include "mac/tessarine/assistant/AssistantIDs.h"
#include "mac/tessarine/assistant/CAssistantPanel.h"
#include "platform/carbon/Events.h"
#include "platform/cf/CFString.h"
#include "platform/macsys/Authorization.h"
#include "sim/macbundles/MacBundles.h"

namespace tessarine {
namespace {

namespace sb = sim::macbundles;
using capibundle::PToString;

class AssistantTest : public TessarineTest {
 protected:
  // The options decide which device bundles exist; the kind matters here only for the router,
  // whose button has to be clicked before the assistant is opened.
  void Open(lab::MacMachineOptions o = {}, SInt32 kind = kDeviceISDN) {
    Build(o);
    Start();
    ASSERT_NE(Main(), nullptr) << Dump();
    if (kind == kDeviceRouter) thread->Click(Pane(msg_ButtonRouter));
    thread->Click(Pane(kAssistantPanelID));
    ASSERT_NE(Panel(), nullptr) << Dump();
  }
  // Null when another panel is shown, which is what Open checks before a test relies on it.
  CAssistantPanel* Panel() { return dynamic_cast<CAssistantPanel*>(Main()->GetShownPanel()); }
  LPane* In(PaneIDT id) { return pp::Find(Panel(), id); }
  LPopupButton* Popup(PaneIDT id) { return dynamic_cast<LPopupButton*>(In(id)); }
  // Menu items count from 1. A missing popup or menu gives an empty list, so a comparison fails
  // instead of crashing.
  std::vector<std::string> Items(PaneIDT id) {
    std::vector<std::string> out;
    LPopupButton* p = Popup(id);
    for (UInt16 i = 1; p && p->GetMacMenuH() && i <= CountMenuItems(p->GetMacMenuH()); ++i) {
      Str255 t;
      p->GetMenuItemText(i, t);
      out.push_back(PToString(t));
    }
    return out;
  }
  std::string Text(PaneIDT id) { return PaneText(In(id)); }
  void Next() { thread->Click(In(kPaneNext)); }
  void Back() { thread->Click(In(kPaneBack)); }
  void Skip() { thread->Click(In(kPaneSkip)); }
  // The page's resource ID, not its position in the run; CurrentIndex gives the position and is -1
  // when the status has replaced the pages.
  ResIDT Page() { return Panel()->ShownPage(); }
  const TAssistantData& Record() { return Panel()->Data(); }
  // The configuration path is absolute, so its leading slash is dropped; joined as it stands, it
  // would replace the machine's disk directory instead of extending it.
  std::string ServiceFile() { return ReadFile(machine->Disk() / std::string(lab::kMacNetworkConfiguration).substr(1)); }
};

// The full run for a single adapter, from the first page to the applied settings.
TEST_F(AssistantTest, AnAdapterWithOneControllerGoesFromCountryToAServiceAndTheDChannel) {
  Open();
  EXPECT_EQ(Page(), kCountryPage);
  EXPECT_EQ(Record().controllerNumber, 1);
  EXPECT_EQ(PToString(Record().cardName), "card/vintorra_usb/SN#004711");
  EXPECT_EQ(PToString(Record().deviceName), "Zelvanour");
  EXPECT_EQ(Popup(kPaneCountries)->GetValue(), 1);
  EXPECT_EQ(Items(kPaneCountries), std::vector<std::string>{"Deutschland"});  // the Finder's file is no country
  // There is no page before the country page, and a country is required, so both buttons are off.
  EXPECT_FALSE(In(kPaneBack)->IsEnabledSelf());
  EXPECT_FALSE(In(kPaneSkip)->IsEnabledSelf());
  Next();
  // The device page is passed over because the only controller, number 1, was recorded at the
  // start.
  EXPECT_EQ(Page(), kDChannelPage);
  // A basic-rate card offers 1TR6 and Euro-ISDN only.
  EXPECT_EQ(Items(kPaneDChannel), (std::vector<std::string>{"1TR6", "Euro-ISDN"}));
  thread->SelectItem(In(kPaneDChannel), "Euro-ISDN");
  // The help is the fourth string of its list, although Euro-ISDN is the second item in the
  // shortened menu.
  EXPECT_NE(Text(kPaneDChannelHelp).find("Basisanschl"), std::string::npos);
  Next();
  EXPECT_EQ(Page(), kProviderPage);
  // The record keeps the menu command, 4, not the item position, 2.
  EXPECT_EQ(Record().dChannelValue, 4);
  EXPECT_EQ(PToString(Record().dChannelDescriptor), "Euro-ISDN");
  // No fax port; one pass of 16 items of which the Finder's file is one.
  EXPECT_EQ(Items(kPanePorts), (std::vector<std::string>{"Zelvanour ISDN 1 MLPPP", "Zelvanour ISDN 2 COM"}));
  std::vector<std::string> providers = Items(kPaneProviders);
  EXPECT_EQ(providers.size(), 15u);
  EXPECT_EQ(providers.front(), "Zelvanet.xml");
  EXPECT_TRUE(In(kPaneSkip)->IsEnabledSelf());  // the D-channel was chosen
  // Back and forward again: one suffix on the device name.
  Next();
  // Leaving the provider page twice must not add the suffix twice, which would give
  // ZelvanourMLPPPMLPPP.
  Back();
  Next();
  EXPECT_EQ(Page(), kConclusionPage);
  EXPECT_EQ(PToString(Record().deviceName), "ZelvanourMLPPP");
  EXPECT_EQ(PToString(Record().userDefinedName), "Zelvanour ISDN 1 MLPPP");
  // Each entry is a label, a carriage return, four blanks and the value, then an empty line. The
  // provider entry joins the port's display name and the provider file.
  EXPECT_EQ(Text(kPaneSummary),
            "Land:\r    Deutschland\r\rISDN-Adapter:\r    Vintorra USB\r\rD-Kanal-Protokoll:\r    Euro-ISDN\r\r"
            "Provider:\r    Zelvanour ISDN 1 MLPPP, Zelvanet.xml\r\r");
  EXPECT_FALSE(In(kPaneSkip)->IsEnabledSelf());

  // Finishing asks for authorization during the click, so the answer has to be waiting by then.
  macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kGrant);
  Next();
  EXPECT_EQ(Panel()->CurrentIndex(), -1);
  EXPECT_NE(Text(kPaneStatus).find("übernommen"), std::string::npos) << Dump();
  EXPECT_TRUE(In(kPaneSystemPrefs)->IsVisibleSelf());
  EXPECT_FALSE(In(kPaneBack)->IsVisibleSelf());
  auto runs = macsys::PrivilegedToolRuns(*machine);
  // One run sets the D-channel protocol and one creates the service. The protocol's argument is 3
  // here while the menu command is 4, so the two numbers are not interchangeable.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-db", "3"}));
  EXPECT_EQ(runs[1].args.at(0), "-ns");
  std::string services = ServiceFile();
  EXPECT_NE(services.find("Zelvanour ISDN 1 MLPPP"), std::string::npos);
  EXPECT_NE(services.find("Zelvanour Port PPP MP"), std::string::npos);
  // From the status, the button quits.
  Next();
  EXPECT_TRUE(thread->Finished());
}

// The router has neither a device page nor a D-channel page, which shows in the summary and in the
// tool runs.
TEST_F(AssistantTest, TheRouterHasThreePagesAndItsOwnScript) {
  lab::MacMachineOptions o;
  o.routerBundle = true;
  Open(o, kDeviceRouter);
  EXPECT_EQ(Page(), kCountryPage);
  EXPECT_EQ(Record().controllerNumber, 1);
  EXPECT_EQ(Record().bundleType, capibundle::kRouterBundle);
  Next();
  EXPECT_EQ(Page(), kProviderPage);
  EXPECT_FALSE(In(kPaneSkip)->IsEnabledSelf());  // only the adapter's provider page may be skipped
  EXPECT_EQ(Items(kPanePorts), (std::vector<std::string>{"Fennowagon 1 MLPPP", "Fennowagon 2 POTS", "Fennowagon 3 COM"}));
  Next();
  EXPECT_EQ(Page(), kConclusionPage);
  // The protocol entry is left out altogether, not shown with an empty value.
  EXPECT_EQ(Text(kPaneSummary), "Land:\r    Deutschland\r\rISDN-Adapter:\r    Fennowagon II\r\r"
                                "Provider:\r    Fennowagon 1 MLPPP, Zelvanet.xml\r\r");
  macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kGrant);
  Next();
  auto runs = macsys::PrivilegedToolRuns(*machine);
  ASSERT_EQ(runs.size(), 1u);  // no D-channel protocol
  EXPECT_EQ(runs[0].args.at(0), "-ns");
  EXPECT_NE(ServiceFile().find("Zelvanour Fennowagon PPP MP"), std::string::npos);
}

// A refusal must leave the run where it was, so that the user can try again without entering
// anything anew.
TEST_F(AssistantTest, RefusedAuthorizationKeepsTheSummaryAndAppliesNothing) {
  Open();
  Next();
  Skip();  // no protocol
  EXPECT_EQ(Page(), kProviderPage);
  EXPECT_FALSE(In(kPaneSkip)->IsEnabledSelf());  // nothing chosen yet on the page before the last
  Next();
  macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kDeny);
  Next();
  EXPECT_EQ(Page(), kConclusionPage);
  EXPECT_TRUE(macsys::PrivilegedToolRuns(*machine).empty());
  // The unlock button is the one visible while the panel is still locked.
  EXPECT_TRUE(In(kPaneUnlock)->IsVisibleSelf());
  // Granted on the second try.
  macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kGrant);
  Next();
  EXPECT_EQ(Panel()->CurrentIndex(), -1);
  // Only the service run is left, because the D-channel page was skipped.
  EXPECT_EQ(macsys::PrivilegedToolRuns(*machine).size(), 1u);
}

// Open cannot be used because the application is installed without its tool.
TEST_F(AssistantTest, AMissingToolShowsTheErrorWithItsNumber) {
  lab::TessarineInstall install;
  install.tool = false;
  lab::MacMachineOptions o;
  o.disk = dir.Path() / "disk";
  // Each step needs the one before: the installation goes onto the new machine, the process starts
  // from that installation, and the scope takes both.
  machine = &lab::BuildMacMachine(world, "mac", o);
  lab::InstallTessarine(*machine, install);
  process = &lab::StartTessarineProcess(*machine);
  scope = std::make_unique<emu::ContextScope>(machine, process);
  carbon::SetFailureHook([this](const std::string& f) { failures.push_back(f); });
  Start();
  thread->Click(Pane(kAssistantPanelID));
  Next();
  Next();
  Next();
  macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kGrant);
  Next();
  // The result is negative, so the second status string is used with ^0 replaced by the number.
  EXPECT_EQ(Text(kPaneStatus), "Die Einstellungen konnten nicht übernommen werden (Fehler -60031).");
  // The button to the network preferences belongs to success alone.
  EXPECT_FALSE(In(kPaneSystemPrefs)->IsVisibleSelf());
}

// The failure is set after the start and before the click that opens the assistant, which is why
// Open is not used. No page is ever shown, so the index is -1 from the beginning.
TEST_F(AssistantTest, ANameRequestThatFailsAtStartShowsTheSetupFailure) {
  Build();
  Start();
  sb::IsdnBundle(*machine).FailSelector(24, sb::kErrIllegalController);
  thread->Click(Pane(kAssistantPanelID));
  EXPECT_EQ(Panel()->CurrentIndex(), -1);
  EXPECT_NE(Text(kPaneStatus).find("antwortet nicht"), std::string::npos);
}

// The pages a run shows when the user presses Next on each, by device.
struct PageCase {
  // Becomes the end of the test's name, where GoogleTest accepts only letters, digits and
  // underscores.
  const char* name;
  // Selects the one bundle that is installed and, for the router, the button that is clicked.
  SInt32 kind;
  bool secondController;  // a primary-rate card besides the USB adapter
  // Starts with the page shown on opening and ends with the conclusion page.
  std::vector<ResIDT> pages;
};

class AssistantPagesTest : public AssistantTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(AssistantPagesTest, NextWalksThePagesOfTheDevice) {
  const PageCase& c = GetParam();
  lab::MacMachineOptions o;
  o.routerBundle = c.kind == kDeviceRouter;
  o.isdnBundle = c.kind != kDeviceDSL;
  o.dslBundle = c.kind == kDeviceDSL;
  if (c.secondController) o.isdn.controllers.push_back(sb::IsdnController("card/pci_s2m/SN#000001", "Brisotta S2M"));
  Open(o, c.kind);
  // The first page is there without a click, so four pages take three. The loop stops on the
  // conclusion page, and nothing is applied.
  std::vector<ResIDT> seen{Page()};
  for (std::size_t i = 1; i < c.pages.size(); ++i) {
    if (Page() == kDevicePage) {
      // Sorted by name: Brisotta comes first although it was added after the USB adapter.
      EXPECT_EQ(Items(kPaneAdapters), (std::vector<std::string>{"Brisotta S2M", "Vintorra USB"}));
      // With two controllers nothing is chosen in advance; the number stays 0 until the device
      // page is left.
      EXPECT_EQ(Record().controllerNumber, 0);
    }
    Next();
    seen.push_back(Page());
    if (Page() == kDChannelPage && c.secondController) {
      // The primary-rate card chosen first keeps the primary-rate protocols only.
      EXPECT_EQ(Items(kPaneDChannel), (std::vector<std::string>{"Euro-ISDN (primary rate)", "1TR6 (primary rate)"}));
      // The "pci_s2m" in the card name is what selects the primary-rate items.
      EXPECT_EQ(PToString(Record().cardName), "card/pci_s2m/SN#000001");
    }
  }
  EXPECT_EQ(seen, c.pages);
  EXPECT_FALSE(In(kPaneSkip)->IsEnabledSelf());
  EXPECT_TRUE(In(kPaneBack)->IsEnabledSelf());
  // Back walks the same way home.
  for (std::size_t i = c.pages.size() - 1; i > 0; --i) {
    // Here i is the position of the page being left: with four pages it runs 3, 2, 1 and the pages
    // expected are 2, 1, 0.
    Back();
    EXPECT_EQ(Page(), c.pages[i - 1]);
  }
  EXPECT_FALSE(In(kPaneBack)->IsEnabledSelf());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, AssistantPagesTest,
    ::testing::Values(PageCase{"OneAdapter", kDeviceISDN, false, {kCountryPage, kDChannelPage, kProviderPage, kConclusionPage}},
                      PageCase{"TwoControllers", kDeviceISDN, true,
                               {kCountryPage, kDevicePage, kDChannelPage, kProviderPage, kConclusionPage}},
                      PageCase{"Router", kDeviceRouter, false, {kCountryPage, kProviderPage, kConclusionPage}},
                      // The first DSL provider, Arcor, is provider kind 3.
                      PageCase{"DSLModem", kDeviceDSL, false,
                               {kCountryPage, kDSLProviderPage, kAccountPage2, kEthernetPage, kConclusionPage}}),
    [](const ::testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

class DSLAssistantTest : public AssistantTest {
 protected:
  // The default kind is enough: it only means that the router button is not clicked, and the DSL
  // bundle is the only one installed.
  void SetUp() override {
    lab::MacMachineOptions o;
    o.isdnBundle = false;
    o.dslBundle = true;
    Open(o);
    ASSERT_EQ(Page(), kCountryPage);
    Next();
    ASSERT_EQ(Page(), kDSLProviderPage);
  }
};

// The kind follows from the provider's file name and selects the T-DSL page, a named account page
// or the general one.
TEST_F(DSLAssistantTest, TheProviderKindChoosesTheAccountPage) {
  EXPECT_EQ(Items(kPaneProviders), (std::vector<std::string>{"Arcor", "Schlicht DSL", "T-Online"}));
  struct Case {
    const char* provider;
    ResIDT page;
    SInt32 kind;
    char annex;
  };
  // All cases use the same record. Schlicht DSL comes last and so also proves that the kind and
  // the annex left by Arcor are reset to 0 and '?'.
  for (const Case& c : {Case{"T-Online", kTDSLPage, 1, 'B'}, Case{"Arcor", kAccountPage2, 3, 'B'},
                        Case{"Schlicht DSL", kAccountPage, 0, '?'}}) {
    thread->SelectItem(In(kPaneProviders), c.provider);
    Next();
    EXPECT_EQ(Page(), c.page) << c.provider;
    EXPECT_EQ(Record().providerKind, c.kind) << c.provider;
    EXPECT_EQ(Record().annexType, c.annex) << c.provider;
    Back();
    ASSERT_EQ(Page(), kDSLProviderPage);
  }
}

// Back depends on the record: from the Ethernet page it leads to the account page while a provider
// is chosen, and to the provider page once that was skipped.
TEST_F(DSLAssistantTest, SkippingTheProviderPassesTheAccountAndBackReturnsToTheProvider) {
  thread->SelectItem(In(kPaneProviders), "Schlicht DSL");
  Next();
  thread->Type(In(1), "anna@schlicht");
  Next();  // the account was entered
  EXPECT_EQ(Page(), kEthernetPage);
  Back();
  EXPECT_EQ(Page(), kAccountPage);
  EXPECT_EQ(PToString(Record().accountPassword), "");  // typed again on every visit
  Back();
  // Skipping must also clear what an earlier visit entered, or the old account would be applied
  // without a provider.
  Skip();  // no provider now: the old account goes too
  EXPECT_EQ(Page(), kEthernetPage);
  EXPECT_EQ(Record().accountEntered, 0);
  EXPECT_EQ(Record().annexType, '?');
  Back();
  EXPECT_EQ(Page(), kDSLProviderPage);
}

// The line identifier needs 12 digits and the suffix 4; the T-Online number 0815 is accepted as it
// is.
TEST_F(DSLAssistantTest, TheTDSLPageChecksItsLengthsAndBackNeverWarns) {
  thread->SelectItem(In(kPaneProviders), "T-Online");
  Next();
  ASSERT_EQ(Page(), kTDSLPage);
  struct Case {
    const char* lineId;
    const char* suffix;
    // Part of the German text, enough to tell which of the two warnings appeared.
    const char* warning;  // nullptr: accepted
  };
  // The cases are 11 digits, an empty suffix, a suffix of 5 digits, and finally 12 and 4 digits,
  // which pass.
  for (const Case& c : {Case{"12345678901", "0001", "12 Ziffern"}, Case{"123456789012", "", "4 Ziffern"},
                        Case{"123456789012", "00001", "4 Ziffern"}, Case{"123456789012", "0001", nullptr}}) {
    // From the second case on, the page still holds the rejected input, so this Back shows that
    // leaving backwards is not checked.
    Back();
    Next();
    ASSERT_EQ(Page(), kTDSLPage);
    // The page may show values from the record again, and typing would add to them, so the fields
    // are emptied first.
    thread->Run([&] {
      for (PaneIDT f : {2, 3, 4, 5}) In(f)->SetDescriptor(reinterpret_cast<ConstStringPtr>(""));
    });
    thread->Type(In(2), c.lineId);
    thread->Type(In(3), "0815");
    thread->Type(In(4), c.suffix);
    thread->Type(In(5), "geheim");
    Next();
    if (c.warning) {
      LWindow* warning = pp::FindWindow(kTDSLWarning);
      ASSERT_NE(warning, nullptr) << c.lineId << " " << c.suffix;
      Str255 t;
      pp::Find(warning, 2)->GetDescriptor(t);
      EXPECT_NE(PToString(t).find(c.warning), std::string::npos) << PToString(t);
      // The warning is closed before the next case; the page behind it must still be the same one.
      thread->Click(pp::Find(warning, msg_WarningOK));
      EXPECT_EQ(Page(), kTDSLPage);
    } else {
      EXPECT_EQ(Page(), kEthernetPage);
      EXPECT_TRUE(Record().accountEntered);
      EXPECT_FALSE(In(kPaneEthernet)->IsVisibleSelf());  // hidden for T-Online
    }
  }
}

// Applying a DSL setup has two results outside the tool: the modem's configuration and the service
// with the login data.
TEST_F(DSLAssistantTest, FinishingWritesTheProviderTheServiceAndTheModemConfiguration) {
  thread->SelectItem(In(kPaneProviders), "Schlicht DSL");
  Next();
  thread->Type(In(1), "anna@schlicht");
  thread->Type(In(2), "geheim");
  Next();
  Next();  // Ethernet: a service
  EXPECT_EQ(Page(), kConclusionPage);
  // A DSL run has no adapter or protocol entry, and the provider is shown without a port.
  EXPECT_EQ(Text(kPaneSummary), "Land:\r    Deutschland\r\rProvider:\r    Schlicht DSL\r\r");
  macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kGrant);
  Next();
  EXPECT_NE(Text(kPaneStatus).find("übernommen"), std::string::npos) << Text(kPaneStatus);
  auto runs = macsys::PrivilegedToolRuns(*machine);
  ASSERT_EQ(runs.size(), 1u);  // annex '?': no extension to copy into
  EXPECT_EQ(runs[0].args.at(0), "-ns");
  // The simulated modem's state is shared, so it is read under its mutex.
  std::lock_guard lock(sb::DslBundle(*machine).Mutex());
  EXPECT_EQ(sb::DslBundle(*machine).Configs().size(), 1u);
  EXPECT_NE(ServiceFile().find("anna@schlicht"), std::string::npos);
}

TEST_F(DSLAssistantTest, AModemThatRefusesItsConfigurationIsAnErrorNotSuccess) {
  {
    // The inner block ends the lock before the run goes on, so it is not held while finishing
    // configures the modem.
    std::lock_guard lock(sb::DslBundle(*machine).Mutex());
    sb::DslBundle(*machine).ConfigResult() = 1;
  }
  // Skipping the provider also passes the account page, so one more Next reaches the conclusion
  // page.
  Skip();
  Next();
  macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kGrant);
  Next();
  // The result 1 is positive and has to be treated as an error explicitly; taken as a plain status
  // it would select the first string, the one for success.
  EXPECT_EQ(Text(kPaneStatus), "Die Einstellungen konnten nicht übernommen werden (Fehler 1).");
}

}  // namespace
}  // namespace tessarine

/*
 * Runs the application against a simulated machine and works the configuration and information
 * panels as a user would, by clicks, typing and menu choices. What arrives is then checked at both
 * ends: in the state of the simulated driver bundle and in the stored preferences. Bundle state is
 * read under its mutex, and application data is read on the application's thread through
 * thread->Run. Expected alerts and authorization requests are announced before the action that
 * raises them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/app/TessarineTest.h"
#include "mac/tessarine/panels/CADSLConfigPanel.h"
#include "mac/tessarine/panels/CBoosterPanel.h"
#include "mac/tessarine/panels/CISDNConfigPanel.h"
#include "mac/tessarine/panels/CInfoPanel.h"
#include "mac/tessarine/prefs/CConfigurationPreferences.h"
#include "mac/tessarine/prefs/DSLPreferences.h"
#include "platform/carbon/Alerts.h"
#include "platform/carbon/Events.h"
#include "platform/carbon/Menus.h"
#include "platform/cf/CFString.h"
#include "platform/macsys/Authorization.h"
#include "sim/macbundles/MacBundles.h"

namespace tessarine {
namespace {

namespace sb = sim::macbundles;
namespace cb = capibundle;
using cb::PToString;

class ConfigurationTest : public TessarineTest {
 protected:
  // Starts the application and brings up one panel. The ISDN button is not clicked, so tests that
  // pass it rely on that device being shown from the start. The function returns void because the
  // ASSERT macros need that.
  void Show(lab::MacMachineOptions o, MessageT device, PaneIDT panel) {
    Build(o);
    Start();
    ASSERT_NE(Main(), nullptr) << Dump();
    if (device != msg_ButtonISDN) thread->Click(Pane(device));
    if (Main()->GetShownPanelID() != panel) thread->Click(Pane(panel));
    ASSERT_EQ(Main()->GetShownPanelID(), panel) << Dump();
  }
  LView* Panel() { return Main()->GetShownPanel(); }
  // Searches the panel shown at the moment of the call, so a pane must be looked up again after a
  // change of panel.
  LPane* In(PaneIDT id) { return pp::Find(Panel(), id); }
  void ChoosePort(const char* name) { thread->SelectItem(In(kPortPopupID), name); }
  std::string Text(PaneIDT id) { return PaneText(In(id)); }
  // Fills in the key, which is the card name, the port's suffix and the kind index, and lets
  // LoadPortPrefs add the stored settings. Note that portName takes just the suffix, such as
  // "COM", and not the full text of the menu.
  cb::TDeviceSetup Stored(cb::EBundleType bundle, const char* card, const char* suffix, SInt16 kindIndex = 1) {
    cb::TDeviceSetup s;
    thread->Run([&] {
      cb::StringToP(card, s.deviceName, sizeof s.deviceName);
      cb::StringToP(suffix, s.portName, sizeof s.portName);
      s.kindIndex = kindIndex;
      CConfigurationPreferences::LoadPortPrefs(&s, bundle);
    });
    return s;
  }
  // Looks at controller 1 and returns a copy, so the caller can examine the entry after the lock
  // is released. An empty result means that the driver holds no entry for the port.
  std::optional<sb::CapiBundleState::Msn> MsnOf(sb::CapiBundleState& b, UInt16 port) {
    std::lock_guard lock(b.Mutex());
    return b.MsnOf(1, port);
  }
};

constexpr const char* kUsbCard = "card/vintorra_usb/SN#004711";

TEST_F(ConfigurationTest, ASerialPortOffersTheProfilesProtocolsAndApplyWritesPreferencesAndDriver) {
  lab::MacMachineOptions o;
  o.isdn.controllers[0].profile.b3 = 0x01;  // no V.110
  Show(o, msg_ButtonISDN, 2500);
  ChoosePort("Zelvanour ISDN 2 COM");
  auto* protocol = dynamic_cast<LPopupButton*>(In(1));
  ASSERT_TRUE(protocol->IsVisibleSelf());
  // Item 2 is HDLC; item positions and protocol numbers are different things.
  EXPECT_EQ(protocol->GetValue(), 2);  // the default protocol 1
  std::vector<bool> enabled;
  for (MenuItemIndex i = 1; i <= 10; ++i) enabled.push_back(IsMenuItemEnabled(protocol->GetMacMenuH(), i));
  // Items 4 and 8 are the separators. Of the three V.110 speeds, 5 and 6 are disabled while 7
  // remains available, and it is the one chosen next.
  EXPECT_EQ(enabled, (std::vector<bool>{true, true, true, false, false, false, true, false, true, true}));
  EXPECT_FALSE(In(6)->IsEnabledSelf());  // all calls: no numbers
  EXPECT_FALSE(In(kPaneApply)->IsEnabledSelf());
  thread->SelectItem(protocol, "V.110 38400");
  EXPECT_TRUE(In(kPaneApply)->IsEnabledSelf());
  // Selected calls and then By MSN: after both clicks the number field accepts input.
  thread->Click(In(3));
  thread->Click(In(4));
  EXPECT_TRUE(In(6)->IsEnabledSelf());
  thread->Type(In(6), "4711");
  thread->Click(In(kPaneApply));
  EXPECT_FALSE(In(kPaneApply)->IsEnabledSelf());
  // The COM port is the controller's second port, so the entry is expected under 2.
  auto msn = MsnOf(sb::IsdnBundle(*machine), 2);
  ASSERT_TRUE(msn);
  EXPECT_EQ(msn->msn, "4711");
  // Item 7 of the menu reaches the driver as protocol 22, and the preferences must hold the same
  // number.
  EXPECT_EQ(msn->protocol, 22);
  EXPECT_EQ(msn->accept, 2);
  cb::TDeviceSetup s = Stored(cb::kISDNBundle, kUsbCard, "COM");
  EXPECT_EQ(s.protocol, 22);
  EXPECT_EQ(PToString(s.msn), "4711");
  EXPECT_EQ(s.acceptAllCalls, 0);
  EXPECT_EQ(s.byMSN, 1);
}

TEST_F(ConfigurationTest, TheRoutersThirdPortGoesToTheDriverAsPortTwoAndSubaddressOnlyIsSelectedCalls) {
  lab::MacMachineOptions o;
  o.routerBundle = true;
  Show(o, msg_ButtonRouter, 2000);
  ChoosePort("Fennowagon 3 COM");
  thread->Click(In(3));
  // Pane 5 is the subaddress check box and pane 7 the field beside it; By MSN stays off, yet
  // accept becomes 2 as it does with an MSN.
  thread->Click(In(5));
  thread->Type(In(7), "12");
  thread->Click(In(kPaneApply));
  auto msn = MsnOf(sb::RouterBundle(*machine), 2);
  ASSERT_TRUE(msn) << Dump();
  EXPECT_EQ(msn->sub, "12");
  EXPECT_EQ(msn->accept, 2);
  // Rules out that the number from the port's name was passed on unchanged.
  EXPECT_FALSE(MsnOf(sb::RouterBundle(*machine), 3));
}

TEST_F(ConfigurationTest, LeavingAPortWithChangesAsksAndAppliesToThePortLeft) {
  Show({}, msg_ButtonISDN, 2500);
  ASSERT_EQ(dynamic_cast<CPortPanel*>(Panel())->GetSelectedPort().port, 1);
  thread->Click(In(3));
  // Announced before the choice, because the alert appears while the new port is being selected.
  // Button 2 is Discard, and the text is a piece of the German question.
  carbon::ExpectAlert(2, "Ports wurden");  // discard
  ChoosePort("Zelvanour ISDN 2 COM");
  // After Discard the driver has no entry for the port that was left.
  EXPECT_FALSE(MsnOf(sb::IsdnBundle(*machine), 1));
  ChoosePort("Zelvanour ISDN 1 MLPPP");  // nothing changed: no question
  thread->Click(In(3));
  carbon::ExpectAlert(1, "Ports wurden");  // apply
  ChoosePort("Zelvanour ISDN 2 COM");
  // The popup already shows port 2 by now, but the settings must have gone to port 1, where they
  // were made.
  auto msn = MsnOf(sb::IsdnBundle(*machine), 1);
  ASSERT_TRUE(msn);
  EXPECT_EQ(msn->accept, 0);  // selected calls, but neither MSN nor subaddress
  EXPECT_EQ(Stored(cb::kISDNBundle, kUsbCard, "MLPPP").acceptAllCalls, 0);
}

TEST_F(ConfigurationTest, WithAdapterSharingThePanelShowsTheSharingServersNumbersAndOnlyTheProtocolChanges) {
  lab::MacMachineOptions o;
  o.isdn.controllers[0].profile.m[2] = 1;  // the controller is shared
  o.isdn.controllers[0].sharingAddress1 = "4711";
  Show(o, msg_ButtonISDN, 2500);
  ChoosePort("Zelvanour ISDN 2 COM");
  EXPECT_TRUE(In(1)->IsEnabledSelf());
  // The protocol popup, pane 1, stays usable; the choice of calls, both check boxes and both
  // number fields are locked.
  for (PaneIDT p : {2, 3, 4, 5, 6, 7}) EXPECT_FALSE(In(p)->IsEnabledSelf()) << p;
  // All calls is off and By MSN is on, with the sharing address 4711 as the number, although the
  // user entered none of it.
  EXPECT_EQ(In(2)->GetValue(), 0);
  EXPECT_EQ(In(4)->GetValue(), 1);
  EXPECT_EQ(In(5)->GetValue(), 0);
  Str255 t;
  In(6)->GetDescriptor(t);
  EXPECT_EQ(PToString(t), "4711");
}

TEST_F(ConfigurationTest, TheBundlingSliderKeepsToTheAllowedPositionsAndEveryChangeReachesTheDriver) {
  Show({}, msg_ButtonISDN, 4500);
  auto* booster = dynamic_cast<CBoosterPanel*>(Panel());
  ASSERT_NE(booster, nullptr);
  // 7 has three bits set, one for each of the three settings.
  EXPECT_EQ(booster->AllowedMask(), 7);  // a basic-rate adapter: on demand, 1 or 2 channels
  EXPECT_FALSE(In(1)->IsVisibleSelf());
  auto* slider = dynamic_cast<LControl*>(In(2));
  EXPECT_EQ(slider->GetValue(), 2);  // the default: one channel
  int beeps = carbon::BeepCount();
  // Position 4 lies within the slider's own range of 1 to 5 but outside the mask, so the panel
  // beeps and goes back to position 2.
  thread->Run([&] { slider->SetValue(4); });
  EXPECT_EQ(carbon::BeepCount(), beeps + 1);
  EXPECT_EQ(slider->GetValue(), 2);
  // Position 1 is on demand. No Apply follows, as this panel sends a change immediately.
  thread->Run([&] { slider->SetValue(1); });
  auto options = [&] {
    std::lock_guard lock(sb::IsdnBundle(*machine).Mutex());
    return sb::IsdnBundle(*machine).SerialOptions(1, 1);
  };
  // Port 1; on demand, resource BOD and authentication conversion; at most 4 channels; the delays and loads.
  EXPECT_EQ(options(), (std::vector<std::uint8_t>{0, 1, 0, 7, 4, 0, 120, 0, 85, 0, 120, 0, 40}));
  EXPECT_TRUE(In(8)->IsEnabledSelf());
  // The high bit marks on demand and the rest is the channel count, here 4. The cast is needed
  // because 0x8004 is 32772, beyond the range of SInt16, and is stored as -32764.
  EXPECT_EQ(Stored(cb::kISDNBundle, kUsbCard, "MLPPP").channels, static_cast<SInt16>(0x8004));
  // A delay typed out of range is corrected when the field is left, saved and sent.
  thread->Run([&] { In(9)->SetDescriptor(reinterpret_cast<ConstStringPtr>("")); });
  thread->Type(In(9), "500");
  // Moving on to pane 8 is what makes the user leave pane 9 and so triggers the correction from
  // 500 to 240.
  thread->Type(In(8), "");
  EXPECT_EQ(In(9)->GetValue(), 240);
  // This byte was 120 before the edit.
  EXPECT_EQ(options()[6], 240);
  EXPECT_EQ(Stored(cb::kISDNBundle, kUsbCard, "MLPPP").addPersist, 240);
}

TEST_F(ConfigurationTest, SerialAndFaxPortsAreNotOfferedForBundlingAndAStoredValueIsLowered) {
  lab::MacMachineOptions o;
  o.routerBundle = true;
  Build(o);
  std::filesystem::create_directories(machine->Disk() / "Library/Preferences");
  Start();
  thread->Click(Pane(msg_ButtonRouter));
  thread->Click(Pane(4000));
  auto* popup = dynamic_cast<LPopupButton*>(In(kPortPopupID));
  EXPECT_EQ(CountMenuItems(popup->GetMacMenuH()), 1);  // the multilink port only
  EXPECT_EQ(dynamic_cast<CBoosterPanel*>(Panel())->AllowedMask(), 7);
  // With the high bit set the result is position 1, whatever the count of 2 says.
  EXPECT_EQ(CBoosterPanel::PositionOf(static_cast<SInt16>(0x8002)), 1);
  EXPECT_EQ(CBoosterPanel::PositionOf(9), 5);  // out of range: clamped first
}

// Starts with the DSL bundle in place of the ISDN one and opens the ADSL panel for each test.
class ADSLConfigurationTest : public ConfigurationTest {
 protected:
  void SetUp() override {
    lab::MacMachineOptions o;
    o.isdnBundle = false;
    o.dslBundle = true;
    Build(o);
    Start();
    // Opening the panel asks for authorization, so the answer has to be ready before the click.
    macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kGrant);
    thread->Click(Pane(8000));
    ASSERT_EQ(Main()->GetShownPanelID(), 8000) << Dump();
  }
  std::size_t Configs() {
    std::lock_guard lock(sb::DslBundle(*machine).Mutex());
    return sb::DslBundle(*machine).Configs().size();
  }
};

TEST_F(ADSLConfigurationTest, ChangingTheModulationSendsTheWholeConfigurationAndCopiesItIntoTheExtension) {
  EXPECT_FALSE(In(kPaneApply)->IsEnabledSelf());
  thread->SelectItem(In(kPaneModulation), "G.dmt");
  EXPECT_TRUE(In(kPaneApply)->IsEnabledSelf());
  thread->Click(In(kPaneApply));
  ASSERT_EQ(Configs(), 1u);
  {
    std::lock_guard lock(sb::DslBundle(*machine).Mutex());
    const auto& c = sb::DslBundle(*machine).Configs()[0];
    // The two bytes form one number with the high byte first. G.dmt is the second menu item and is
    // sent as 1.
    EXPECT_EQ(c[26] << 8 | c[27], 1);  // the modulation standard
  }
  auto runs = macsys::PrivilegedToolRuns(*machine);
  // One run of the privileged tool is expected, and its last argument is the file inside the
  // extension that receives the settings.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args.back(), "/System/Library/Extensions/FennowagonDSL-A.kext/Contents/Info.plist");
  EXPECT_FALSE(In(kPaneApply)->IsEnabledSelf());
}

TEST_F(ADSLConfigurationTest, ARefusedConfigurationWritesNothingAndKeepsTheChangePending) {
  {
    std::lock_guard lock(sb::DslBundle(*machine).Mutex());
    // Makes the driver refuse the next configuration.
    sb::DslBundle(*machine).ConfigResult() = 1;
  }
  SInt16 standard = 0;
  thread->Run([&] { standard = DSLPreferences::Vars().sGtiStandard; });
  thread->SelectItem(In(kPaneModulation), "G.lite");
  thread->Click(In(kPaneApply));
  // The simulated driver records the refused attempt too, so the count is 1. It must still be 1
  // after the invalid VPI, which shows that nothing further was sent.
  EXPECT_EQ(Configs(), 1u);
  // The extension's file is not touched once the driver has refused.
  EXPECT_TRUE(macsys::PrivilegedToolRuns(*machine).empty());
  EXPECT_TRUE(In(kPaneApply)->IsEnabledSelf());
  // Starts at -1 so that a read that did not take place is not mistaken for an unchanged value.
  SInt16 after = -1;
  thread->Run([&] { after = DSLPreferences::Vars().sGtiStandard; });
  EXPECT_EQ(after, standard);
  // An invalid VPI: a beep, nothing sent.
  thread->Run([&] { In(kPaneVPI)->SetDescriptor(reinterpret_cast<ConstStringPtr>("")); });
  thread->Type(In(kPaneVPI), "300");
  int beeps = carbon::BeepCount();
  thread->Click(In(kPaneApply));
  EXPECT_GT(carbon::BeepCount(), beeps);
  EXPECT_EQ(Configs(), 1u);
  // The change is still pending when the panel comes back.
  thread->Click(Pane(10000));
  // Opening the panel a second time asks for authorization again.
  macsys::ExpectAuthorization(macsys::AuthorizationAnswer::kGrant);
  thread->Click(Pane(8000));
  EXPECT_TRUE(In(kPaneApply)->IsEnabledSelf());
}

TEST_F(ConfigurationTest, TheInformationReport) {
  lab::MacMachineOptions o;
  o.isdn.controllers[0].serialNumber = "";
  // Two ports remain, which gives the two port lines of the report.
  o.isdn.controllers[0].ports.resize(2);
  Show(o, msg_ButtonISDN, 7000);
  // Lines end in a carriage return, as in classic Mac texts. The labels are padded so that each
  // value begins in column 16, and the second port is indented by 15 blanks to stand below the
  // first. The comparison covers the whole text, including the simulated date and time.
  EXPECT_EQ(Text(FourCC("INFO")),
            "Tessarine\r---------\r     Version : 2.1.0\r\r  OS Version : 10.3.9\r\rAdapters:\r---------\r"
            "Vintorra USB:\r      Driver : 2.0.5\r    Firmware : 1.40\r       Ports : Zelvanour ISDN 1 MLPPP,\r"
            "               Zelvanour ISDN 2 COM\r\r\r01.01.2004, 00:00:00");
}

TEST_F(ConfigurationTest, TheInformationReportOfADSLModemThatDoesNotAnswerHasTheAnnexOnly) {
  lab::MacMachineOptions o;
  o.isdnBundle = false;
  o.dslBundle = true;
  Build(o);
  Start();
  {
    std::lock_guard lock(sb::DslBundle(*machine).Mutex());
    // Lets the status request fail; the report must then leave out the driver line but still show
    // the annex.
    sb::DslBundle(*machine).StatusResult() = 5;
  }
  thread->Click(Pane(7000));
  std::string report = Text(FourCC("INFO"));
  EXPECT_NE(report.find("\r\r       Annex : "), std::string::npos) << report;
  EXPECT_EQ(report.find("Driver"), std::string::npos) << report;
}

}  // namespace
}  // namespace tessarine

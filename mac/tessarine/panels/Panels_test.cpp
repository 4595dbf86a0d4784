/*
 * Tests the port handling shared by the configuration panels on a small panel that holds just the
 * port popup. Install puts a simulated bundle in place and fills the device state; Open then
 * creates the panel from its resource, connects it to that state and builds the port list. The
 * tests compare the list, the popup, the device state and the port remembered in the preferences,
 * which should agree after a choice. The dirty flags and the string comparator are tested at the
 * end.
 */
#include <gtest/gtest.h>

#include <memory>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/panels/CConfigurationPanel.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "platform/carbon/Failures.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/powerplant/Headless.h"
#include "platform/powerplant/PPob.h"
#include "platform/powerplant/UControlRegistry.h"
#include "platform/powerplant/UReanimator.h"
#include "sim/macbundles/MacBundles.h"

namespace tessarine {
namespace {

namespace sb = sim::macbundles;
using capibundle::PToString;

// Counts the two callbacks, so that a test can tell whether a choice was announced and how often.
// The class_ID links the layout in the fixture to this class.
class CTestPortPanel : public CConfigurationPanel {
 public:
  enum { class_ID = FourCC("Tprt") };
  explicit CTestPortPanel(LStream* s) : CConfigurationPanel(s) {}
  void PortChanged() override { ++portChanges; }
  void InitPanes() override { ++initPanes; }
  int portChanges = 0;
  int initPanes = 0;
};

struct Port {
  std::string name, suffix;
};

// Takes the defaults of a simulated controller and replaces its ports, so a test states just the
// card and the ports that matter to it.
sb::ControllerSpec Controller(const std::string& card, std::vector<sb::PortSpec> ports) {
  sb::ControllerSpec c = sb::IsdnController(card, "Controller");
  c.ports = std::move(ports);
  return c;
}

class PortPanelTest : public ::testing::Test {
 protected:
  PortPanelTest() {
    // Failures are collected first and reported in the destructor, which also catches those raised
    // while the panel is being deleted.
    carbon::SetFailureHook([this](const std::string& f) { failures.push_back(f); });
    auto fork = std::make_shared<carbon::ResourceFork>();
    pp::Obj panel = pp::ViewObj(pp::PaneFields(0, 0, 0, 300, 200), {}, CTestPortPanel::class_ID);
    panel.Add(pp::PopupButtonObj(pp::PaneFields(kPortPopupID, 10, 10, 200, 20), msg_PortChanged, "Port:", 0));
    // The fork must be open and the classes registered before Open can create panel 700 from it.
    pp::AddPPob(*fork, 700, panel);
    carbon::OpenResourceFork(fork);
    UControlRegistry::RegisterClasses();
    RegisterClass_(CTestPortPanel);
    RegisterClass_(LView);
  }
  // The panel goes first, while the machine and the device state it uses still exist; members are
  // destroyed after this body. The failures are reported last for the same reason.
  ~PortPanelTest() override {
    delete panel;
    for (const auto& f : failures) ADD_FAILURE() << f;
  }
  // The bundle has to be installed before LoadAdapter can find it, and the counts can be asked for
  // once it is loaded.
  void Install(capibundle::EBundleType type, const sb::CapiBundleSpec& spec) {
    if (type == capibundle::kISDNBundle) sb::InstallIsdnBundle(mac.Machine(), spec);
    else sb::InstallRouterBundle(mac.Machine(), spec);
    ASSERT_EQ(capibundle::LoadAdapter(type), noErr);
    data.deviceKind = type;
    capibundle::GetNumberOfControllers(type, &data.numControllers);
    capibundle::GetNumberOfPorts(type, &data.numPorts, 0);
  }
  // Deletes the previous panel, so a test may call this repeatedly. InitPanelView must come before
  // InitPortsPopup, because selecting a port writes into the device state that the former hands
  // over.
  void Open(bool onlyBundling = false) {
    delete panel;
    panel = UReanimator::CreateView<CTestPortPanel>(700, nullptr, nullptr);
    ASSERT_NE(panel, nullptr);
    panel->InitPanelView(&data);
    panel->InitPortsPopup(onlyBundling);
  }
  std::vector<std::string> Items() {
    std::vector<std::string> out;
    for (const TPortStruct& p : panel->GetPortList()) out.push_back(PToString(p.displayText));
    return out;
  }
  LPopupButton* Popup() { return dynamic_cast<LPopupButton*>(panel->FindPaneByID(kPortPopupID)); }

  cftest::MacTestMachine mac{"anna", true};
  TTessarData data;
  CTestPortPanel* panel = nullptr;
  std::vector<std::string> failures;
};

TEST_F(PortPanelTest, PortsAreSortedByTextAndNumberedInControllerOrder) {
  sb::CapiBundleSpec spec;
  spec.controllers = {Controller("card/vintorra_pci/SN#1", {{"Port 2", "COM"}, {"Port 10", "MLPPP"}}),
                      Controller("card/vintorra_pci/SN#2", {{"Port 1", "FAX"}, {"port 3", "MLPPP"}})};
  Install(capibundle::kISDNBundle, spec);
  Open();
  // Texts are compared character by character, so "Port 10" comes before "Port 2". The lower-case
  // "port 3" is still sorted among the others by its digit.
  EXPECT_EQ(Items(), (std::vector<std::string>{"Port 1 FAX", "Port 10 MLPPP", "Port 2 COM", "port 3 MLPPP"}));
  std::vector<UInt16> indexes;
  for (const TPortStruct& p : panel->GetPortList()) indexes.push_back(p.index);
  // Numbered in controller order, Port 2 is 1, Port 10 is 2, Port 1 is 3 and port 3 is 4; sorting
  // by text then gives 3, 2, 1, 4.
  EXPECT_EQ(indexes, (std::vector<UInt16>{3, 2, 1, 4}));
  EXPECT_EQ(Popup()->GetValue(), 1);
  EXPECT_EQ(CountMenuItems(Popup()->GetMacMenuH()), 4);
  // The first item is Port 1 FAX, the first port of the second controller.
  EXPECT_EQ(data.controller, 2);
  EXPECT_EQ(data.port, 1);

  Open(true);  // bundling ports only; the numbers still count every port
  EXPECT_EQ(Items(), (std::vector<std::string>{"Port 10 MLPPP", "port 3 MLPPP"}));
  EXPECT_EQ(panel->GetPortList()[1].index, 4);
}

TEST_F(PortPanelTest, TheRememberedPortIsTheEntryWithExactlyItsNames) {
  sb::CapiBundleSpec spec;
  spec.controllers = {Controller("card/vintorra_usb/SN#004711", {{"Port 1", "COM"}, {"Port 10", "COM"}, {"Port 3", "FAX"}})};
  Install(capibundle::kISDNBundle, spec);
  // Each case stores a card and a port and names the entry expected to be selected. Port 10 next
  // to Port 1, the longer card name and the shortened "Port 1 CO" would expose a comparison that
  // is satisfied with a common beginning.
  struct Case {
    const char* card;
    const char* port;
    const char* selected;
  } cases[] = {
      {"card/vintorra_usb/SN#004711", "Port 10 COM", "Port 10 COM"},
      {"card/vintorra_usb/SN#004711", "Port 3 FAX", "Port 3 FAX"},
      {"card/vintorra_usb/SN#004711/x", "Port 3 FAX", "Port 1 COM"},  // another card: the first entry
      {"card/vintorra_usb/SN#004711", "Port 1 CO", "Port 1 COM"},
      {"card/vintorra_usb/SN#004711", "Port 7 COM", "Port 1 COM"},     // gone: the first entry
  };
  data.panelIndex = 2;
  for (const Case& c : cases) {
    Str255 card, port;
    capibundle::StringToP(c.card, card, sizeof card);
    capibundle::StringToP(c.port, port, sizeof port);
    // The deletion must come before the preference is set. Otherwise Open would delete the old
    // panel, whose port would then overwrite the value under test.
    delete panel;  // a panel that goes remembers its port
    panel = nullptr;
    CPreferences::Vars().sActivePort[kDeviceISDN][2] = capibundle::TPortIdentifier(card, port);
    Open();
    EXPECT_EQ(PToString(panel->GetSelectedPort().displayText), c.selected) << c.port;
    // The popup's text is checked as well as the selected entry, since the two are kept
    // separately.
    Str255 item;
    Popup()->GetMenuItemText(Popup()->GetValue(), item);
    EXPECT_EQ(PToString(item), c.selected);
  }
}

TEST_F(PortPanelTest, AFirstGenerationRouterGetsThePOTSEntryLast) {
  Install(capibundle::kRouterBundle, sb::DefaultRouterSpec(1));
  // Set before Open, because the POTS entry is added while the port list is built.
  SetRouterGeneration(1);
  Open();
  EXPECT_EQ(Items(), (std::vector<std::string>{"Fennowagon 1 MLPPP", "Fennowagon 2 COM", "POTS"}));
  const TPortStruct& pots = panel->GetPortList().back();
  EXPECT_EQ(pots.controller, 0);
  EXPECT_EQ(pots.port, 0);
  // POTS does not contain "MLPPP" and is therefore missing from the bundling list, as is the COM
  // port.
  Open(true);
  EXPECT_EQ(Items(), std::vector<std::string>{"Fennowagon 1 MLPPP"});
}

TEST_F(PortPanelTest, APortThatGoesIsDisabledAndTheFirstRemainingOneTakesItsPlace) {
  Install(capibundle::kISDNBundle, sb::DefaultIsdnSpec());
  Open();
  EXPECT_EQ(Items(), (std::vector<std::string>{"Zelvanour ISDN 1 MLPPP", "Zelvanour ISDN 2 COM", "Zelvanour ISDN 3 FAX"}));
  Popup()->SetValue(1);
  {
    auto& s = sb::IsdnBundle(mac.Machine());
    // Changes the bundle behind the open panel, whose menu still has the three old items until
    // ValidatePorts is called.
    std::lock_guard lock(s.Mutex());
    s.Spec().controllers[0].ports.resize(0);
    s.Spec().controllers[0].ports = {{"Zelvanour ISDN 1", "MLPPP"}, {"Zelvanour ISDN 2", "COM"}};
    std::swap(s.Spec().controllers[0].ports[0], s.Spec().controllers[0].ports[1]);
  }
  // Port 1 is now "Zelvanour ISDN 2 COM", port 3 is gone.
  Popup()->SetValue(3);
  // Taken after item 3 was chosen, so the one additional change counted below comes from
  // ValidatePorts moving to item 1.
  int changes = panel->portChanges;
  panel->ValidatePorts();
  EXPECT_FALSE(IsMenuItemEnabled(Popup()->GetMacMenuH(), 3));
  EXPECT_TRUE(IsMenuItemEnabled(Popup()->GetMacMenuH(), 1));
  EXPECT_EQ(Popup()->GetValue(), 1);
  EXPECT_EQ(panel->portChanges, changes + 1);
  EXPECT_EQ(data.port, 1);
}

TEST_F(PortPanelTest, AChosenPortIsRememberedForTheKindAndPanel) {
  Install(capibundle::kISDNBundle, sb::DefaultIsdnSpec());
  data.panelIndex = 1;
  Open();
  Popup()->SetValue(3);
  // The selection made while opening is not announced, so the count stands at 1 after a single
  // choice.
  EXPECT_EQ(panel->portChanges, 1);
  EXPECT_EQ(panel->initPanes, 1);
  EXPECT_EQ(data.port, 3);
  // The choice is remembered at once, while the panel is still open. The slot is found by the
  // device kind and the panel index, here 1.
  EXPECT_EQ(PToString(CPreferences::Vars().sActivePort[kDeviceISDN][1].portName), "Zelvanour ISDN 3 FAX");
  Popup()->SetValue(2);
  delete panel;
  panel = nullptr;
  EXPECT_EQ(PToString(CPreferences::Vars().sActivePort[kDeviceISDN][1].portName), "Zelvanour ISDN 2 COM");
  // Checks the file on disk too, since the values in memory alone would be lost when the
  // application quits.
  EXPECT_NE(mac.ReadFile("/Users/anna/Library/Preferences/com.zelvanour.Tessarine.plist").find("Zelvanour ISDN 2 COM"),
            std::string::npos);
}

TEST_F(PortPanelTest, BeforeTheFirstPanelNothingIsRemembered) {
  Install(capibundle::kISDNBundle, sb::DefaultIsdnSpec());
  // -1 lies outside the table of remembered ports. The choice must still reach the device state
  // without being written to any slot.
  data.panelIndex = -1;
  Open();
  Popup()->SetValue(2);
  EXPECT_EQ(data.port, 2);
  // The first byte of a Pascal string is its length, so 0 means that no name was stored.
  for (const auto& kind : CPreferences::Vars().sActivePort)
    for (const auto& port : kind) EXPECT_EQ(port.portName[0], 0);
}

TEST_F(PortPanelTest, NoPortsLeaveAnEmptyDisabledMenu) {
  sb::CapiBundleSpec spec;
  spec.controllers = {Controller("card/vintorra_usb/SN#1", {})};
  Install(capibundle::kISDNBundle, spec);
  Open();
  EXPECT_TRUE(Items().empty());
  EXPECT_FALSE(Popup()->IsEnabledSelf());
  // With no entry to select, controller and port are both 0, which no real port uses because they
  // count from 1.
  EXPECT_EQ(data.controller, 0);
  EXPECT_EQ(data.port, 0);
}

TEST_F(PortPanelTest, ConfigurationPanelsNeedTheDeviceStateAndKeepDirtyBits) {
  // Creates the panel without Open, which would pass a valid device state.
  panel = UReanimator::CreateView<CTestPortPanel>(700, nullptr, nullptr);
  try {
    panel->InitPanelView(nullptr);
    // Records the failure without ending the test, so the flags below are checked in either case.
    ADD_FAILURE() << "no exception";
  } catch (const LException& e) {
    EXPECT_EQ(e.GetErrorCode(), err_NilPointer);
  }
  panel->SetDirtyFlag(kDirtyDigitalPort | kDirtySerialPort);
  panel->ClearDirtyFlag(kDirtyDigitalPort);
  // Clearing one bit must leave the other that was set in the same call.
  EXPECT_EQ(panel->GetDirtyFlag(), kDirtySerialPort);
  panel->SetDirtyFlag(kDirtyBundling);
  // The serial port and bundling masks together give 0x32; setting the second adds to the first
  // and does not replace it.
  EXPECT_EQ(panel->GetDirtyFlag(), 0x32);
}

TEST(Comparators, StringsAreComparedWithoutCaseButWithAccents) {
  // The first byte is the length, 5. The literals are split after it because a hex escape takes in
  // following hex digits, and the "a" of "alpha" is one. 0x8A is an a with diaeresis in MacRoman.
  unsigned char a[] = "\x05" "alpha", b[] = "\x05" "ALPHA", c[] = "\x05" "\x8A" "lpha";
  CStringComparator cmp;
  // Both sizes are passed as 0, so the comparator has to take the lengths from the strings
  // themselves.
  EXPECT_EQ(cmp.Compare(a, b, 0, 0), 0);
  EXPECT_NE(cmp.Compare(a, c, 0, 0), 0);
}

}  // namespace
}  // namespace tessarine

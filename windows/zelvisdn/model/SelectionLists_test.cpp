/*
 * Runs the list and MSN functions against an emulated Windows 2000, NT 4 and 98, since the
 * D-channel lists depend on the system as well as the adapter. A fixture template pairs each
 * system with its model class and supplies a real combo box in a host window. Tests add
 * controllers to the model, fill the combo and compare its rows, then translate between rows and
 * stored values. The MSN tests fill the settings directly and check them after a replacement, a
 * deletion or an answered message box.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Headless.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/testing/ModelTest.h"

namespace {

// Reads the combo back from top to bottom, so a comparison checks the order as well as the texts.
std::vector<std::string> Rows(CComboBox& combo) {
  std::vector<std::string> rows;
  for (int i = 0; i < combo.GetCount(); ++i) {
    CString text;
    combo.GetLBText(i, text);
    rows.push_back(text.GetString());
  }
  return rows;
}

// The system is a template argument because the base class needs it at construction, before the
// model asks for system information.
template <class Model, emu::OsKind Os>
class Lists : public zelvisdn::testing::ModelTest {
 protected:
  Lists() : ModelTest(Os) {
    model.FillSystemInfo();
    model.InitConfigUtil(&model);
    RECT r{0, 0, 100, 100};
    EXPECT_TRUE(host.CreateEx(0, "Static", "host", WS_OVERLAPPED, r, nullptr, 0));
    // The host has to exist by now, as it is the parent. The style leaves out sorting, so rows
    // stay in the order they were added.
    EXPECT_TRUE(combo.Create(WS_CHILD | CBS_DROPDOWNLIST, r, &host, 1));
  }
  // The controller number starts at 1, while the tests pass the position in Controllers, which
  // starts at 0. The returned reference is good only until the next Add, which may move the
  // vector's elements.
  ControllerSettings& Add(DWORD adapterId, DWORD portKind = kPortNone) {
    ControllerSettings c;
    c.Controller.Controller = static_cast<DWORD>(model.Controllers.size() + 1);
    c.Controller.AdapterID = adapterId;
    c.Controller.PortKind = portKind;
    c.Controller.Name = "Controller " + std::to_string(c.Controller.Controller);
    // The 2000/XP path appends this to the network class key, so a test that wants switch types
    // must create the subkey "0003".
    c.RegistryKey = "0003";
    model.Controllers.push_back(c);
    return model.Controllers.back();
  }
  Model model{app.get()};
  // Members are destroyed in reverse order, so the combo goes before its parent window.
  CWnd host;
  CComboBox combo;
};

using W2KLists = Lists<DataBrowserW2K, emu::OsKind::kWin2000>;
using NT4Lists = Lists<DataBrowserNT4, emu::OsKind::kWinNT4>;
using W98Lists = Lists<DataBrowserW9x, emu::OsKind::kWin98>;

TEST_F(W2KLists, TheSwitchTypesOfTheAdapterAreOfferedInTableOrder) {
  Add(0x00070001);
  // 0x284 is 0x200 + 0x080 + 0x004. The first two bits belong to one table row and the third to
  // another, hence two entries from three bits.
  machine.Registry()
      .Create("HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}"
              "\\0003")
      ->SetDword("IsdnSwitchTypes", 0x284);
  EXPECT_EQ(model.FillDChannelProtocolArray(0, combo), 2);
  EXPECT_EQ(Rows(combo), (std::vector<std::string>{"Euro-ISDN (EDSS-1)", "United States (NI-1)"}));
  EXPECT_EQ(model.GetDChannelProtocolIndex(0, 4, combo), 1);
  EXPECT_EQ(model.GetDChannelProtocolIndex(0, 128, combo), 0);
  // 512 is the other bit of the Euro-ISDN row, so it finds the same entry as 128.
  EXPECT_EQ(model.GetDChannelProtocolIndex(0, 512, combo), 0);
  EXPECT_EQ(model.GetDChannelProtocolIndex(0, 0x40, combo), 0);  // not offered
  EXPECT_EQ(model.GetDChannelProtocolFromIndex(1, combo), 4u);
  EXPECT_EQ(model.GetDChannelProtocolFromIndex(0, combo), 128u);

  // With the key gone the fill fails after emptying the combo, so the two earlier rows must not
  // survive.
  machine.Registry().Delete(
      "HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0003");
  EXPECT_EQ(model.FillDChannelProtocolArray(0, combo), 0);
}

TEST_F(NT4Lists, TheListsOfTheAdaptersOnOtherSystems) {
  Add(0x00060301);
  Add(0x00070001);
  Add(0x00030001);
  EXPECT_EQ(model.FillDChannelProtocolArray(0, combo), 2);
  EXPECT_EQ(Rows(combo), (std::vector<std::string>{"Euro-ISDN (EDSS-1)", "France (EDSS-1)"}));
  // France is value 6 but row 1 in this short list, so the lookup has to go through the item data.
  EXPECT_EQ(model.GetDChannelProtocolIndex(0, 6, combo), 1);
  EXPECT_EQ(model.GetDChannelProtocolFromIndex(1, combo), 6u);
  EXPECT_EQ(model.FillDChannelProtocolArray(1, combo), 1);  // the USB adapter: Japan on Windows 98 only
  EXPECT_EQ(model.GetDChannelProtocolIndex(1, 4, combo), 0);
  // An adapter without a special case gets the full list, indexes 0 to 25.
  EXPECT_EQ(model.FillDChannelProtocolArray(2, combo), 26);
  ASSERT_EQ(Rows(combo).size(), 26u);
  EXPECT_EQ(Rows(combo)[25], "United States (NI-1)");
  EXPECT_EQ(model.GetDChannelProtocolIndex(2, 17, combo), 17);
  EXPECT_EQ(model.GetDChannelProtocolFromIndex(3, combo), 3u);
}

TEST_F(W98Lists, UsbAdaptersOfferJapanAndTheSecondPortNoV110) {
  Add(0x00070001);
  Add(0x00070002, kPortSecondOfTwo);
  Add(0x00020102);
  EXPECT_EQ(model.FillDChannelProtocolArray(0, combo), 2);
  // Row 0 holds value 4 and row 1 holds value 11.
  EXPECT_EQ(model.GetDChannelProtocolIndex(0, 11, combo), 1);
  model.FillBChannelProtocolCombo(0, combo);
  EXPECT_EQ(Rows(combo), (std::vector<std::string>{"X.75", "X.25", "Fax/Modem", "T-Online", "128 kbit/s", "V.110"}));
  model.FillBChannelProtocolCombo(1, combo);
  EXPECT_EQ(Rows(combo), (std::vector<std::string>{"X.75", "X.25", "Fax/Modem", "T-Online", "128 kbit/s"}));
  model.FillBChannelProtocolCombo(2, combo);
  EXPECT_EQ(Rows(combo), (std::vector<std::string>{"X.75", "X.25", "T-Online"}));
  EXPECT_EQ(model.FillControllerCombo(combo), 3);
  EXPECT_EQ(Rows(combo)[2], "Controller 3");
}

TEST_F(W2KLists, MsnsInUseElsewhereAreOfferedForRemoval) {
  ControllerSettings& c = Add(0x00070001);
  c.MsnCapi = {"123|45"};
  EXPECT_EQ(model.FillMsnCombo(combo, 0, kMsnListCapi, true), 2);
  EXPECT_EQ(Rows(combo), (std::vector<std::string>{"------", "123-45"}));
  // MsnCom is still empty, so only the row of dashes is left.
  EXPECT_EQ(model.FillMsnCombo(combo, 0, kMsnListCom, true), 1);
  ComPortEntry port;
  port.COMPort = "COM5";
  port.MSN = "123|45";
  c.ComPorts = {port};
  c.NdisIn = {{2, "", "123|45"}, {2, "", "4711"}};
  // The ports and NDIS entries were set directly, so the derived lists have to be rebuilt before
  // they are checked.
  model.UpdateMsnLists(0);
  EXPECT_EQ(c.MsnCom, std::vector<std::string>{"123|45"});
  // The same MSN is in use by all three drivers; each call leaves out the one it names and reports
  // the other two.
  EXPECT_EQ(model.GetIncomingConfigForMsn(0, kMsnListCapi, "123-45"), kDriverCom | kDriverNdis);
  EXPECT_EQ(model.GetIncomingConfigForMsn(0, kMsnListCom, "123-45"), kDriverNdis | kDriverCapi);
  // The answer has to be set up before the call that shows the box. The driver names come in the
  // fixed order of CheckMsnInUse, not in the order of the settings.
  mfc::ExpectMessageBox(IDYES, "123-45 is currently used by: NDIS, COM.");
  model.CheckMsnInUse(0, kMsnListCapi, "123-45");
  EXPECT_TRUE(c.ComPorts[0].MSN.empty());
  ASSERT_EQ(c.NdisIn.size(), 1u);
  EXPECT_EQ(c.NdisIn[0].MSN, "4711");
  EXPECT_EQ(c.MsnNdis, std::vector<std::string>{"4711"});
  EXPECT_EQ(c.MsnCapi, std::vector<std::string>{"123|45"});  // the list being edited
}

TEST_F(W2KLists, AnMsnIsReplacedOrRemovedEverywhere) {
  ControllerSettings& c = Add(0x00070001);
  // Puts back the same start for both halves, since the replacement changes every field that the
  // deletion checks. "4711" occurs twice in NdisIn to show that each match is handled, and "4712"
  // has to stay untouched.
  auto reset = [&] {
    ComPortEntry port;
    port.COMPort = "COM5";
    port.MSN = "4711";
    port.CallerID = "4711";
    c.ComPorts = {port};
    c.NdisIn = {{2, "", "4711"}, {1, "", "4711"}, {2, "", "4712"}};
    c.NdisOut = {{"", "4711", "out", "", ""}};
    c.PotsMsn = c.SingleCallerIDNr = "4711";
    c.MsnAll = {{"", "4711"}, {"", "4712"}};
    c.MsnCapi = {"4711", "4712"};
  };
  reset();
  model.ReplaceMsn(0, "4711", "4713");
  EXPECT_EQ(c.ComPorts[0].MSN, "4713");
  EXPECT_EQ(c.ComPorts[0].CallerID, "4713");
  EXPECT_EQ(c.NdisIn[1].MSN, "4713");
  EXPECT_EQ(c.NdisOut[0].MSN, "4713");
  EXPECT_EQ(c.PotsMsn, "4713");
  EXPECT_EQ(c.MsnAll[0].MSN, "4713");
  EXPECT_EQ(c.MsnCapi, (std::vector<std::string>{"4713", "4712"}));  // once
  // "4799" is nowhere in the settings, so the only effect is the new MSN at the end of the CAPI
  // list.
  model.ReplaceMsn(0, "4799", "4714");
  EXPECT_EQ(c.MsnCapi, (std::vector<std::string>{"4713", "4712", "4714"}));

  reset();
  model.ReplaceMsn(0, "4711", "");
  EXPECT_TRUE(c.ComPorts[0].MSN.empty());
  // Both "4711" entries are gone, while the COM port above is still there with an empty MSN.
  ASSERT_EQ(c.NdisIn.size(), 1u);
  EXPECT_EQ(c.NdisIn[0].MSN, "4712");
  ASSERT_EQ(c.MsnAll.size(), 1u);
  EXPECT_EQ(c.MsnCapi, std::vector<std::string>{"4712"});
  EXPECT_TRUE(c.PotsMsn.empty());
}

}  // namespace

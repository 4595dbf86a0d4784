// The router's network settings page: the B-channel protocol and the MAC
// address of each controller, the address made up for a controller without
// one, the byte fields' rules and what a transfer writes back.
#include "windows/zelvisdn/pages/RoutingGeneralDlg.h"

#include <gtest/gtest.h>

#include "platform/win32/Time.h"
#include "windows/zelvisdn/pages/ConfigPageTest.h"
#include "windows/zelvisdn/pages/ListPageTest.h"
#include "windows/zelvisdn/pages/Resource.h"

namespace {

using zelvisdn::testing::ListPageTest;

// The page is a member of the fixture, so the destructor closes its window while the page object
// still exists. Tests register their routers before Open, and drive the page through its real
// controls.
class RoutingGeneralTest : public ListPageTest {
 protected:
  ~RoutingGeneralTest() override { Close(page); }
  // The name counts the controllers already in the model, so the first one is "Router 1", the name
  // the refusal message is later checked for. Unless a test says otherwise the stored protocol is
  // 2.
  ControllerSettings& Router(const std::string& mac, DWORD protocol = 2) {
    ControllerSettings& c = AddController("Router " + std::to_string(model->Controllers.size() + 1), {}, 0x00050001);
    c.NetworkAddress = mac;
    c.BChannelProtocol = protocol;
    return c;
  }
  // The six byte fields have consecutive control IDs, so Byte(0) is the leftmost byte and Byte(5)
  // the last.
  HWND Byte(int i) { return Item(p, IDC_RG_MAC_FIRST + i); }
  // The dashes come from here and not from the page, so empty fields leave bare dashes behind: a
  // stored "0A-0B" reads back as "0A-0B----".
  std::string Shown() {
    std::string out;
    for (int i = 0; i < kMacBytes; ++i) out += (i ? "-" : "") + mfc::Text(Byte(i));
    return out;
  }
  void Transfer() {
    ui->Run([&] { page.TransferDialogData(); });
  }
  CRoutingGeneralDlg page;
  HWND p = nullptr;
};

TEST_F(RoutingGeneralTest, StoredValuesShowAndEditsGoBack) {
  Router("00-A0-C5-12-34-56", 1);
  Router("02-00-00-00-00-01", 2);
  Router("0A-0B", 7);  // short and odd: shown as it is cut
  p = Open(page);
  EXPECT_EQ(mfc::Text(Item(p, IDC_RG_MAC_LABEL)), "MAC Address");
  EXPECT_EQ(mfc::Text(Item(p, IDC_RG_PROTOCOL_LABEL)), "B-Channel Protocol:");
  EXPECT_EQ(mfc::Items(Item(p, IDC_RG_PROTOCOL)), (std::vector<std::string>{"HDLC (Transparent)", "X.75"}));
  // The second value is the index in the protocol list, one less than the stored number: 1 gives 0
  // and 2 gives 1. The stored 7 matches no entry and leaves the list without a choice, -1.
  const std::pair<const char*, int> shown[] = {{"00-A0-C5-12-34-56", 0}, {"02-00-00-00-00-01", 1}, {"0A-0B----", -1}};
  for (int i = 0; i < 3; ++i) {
    ui->Select(Item(p, IDC_CONTROLLER), i);
    EXPECT_EQ(Shown(), shown[i].first) << i;
    EXPECT_EQ(mfc::CurSel(Item(p, IDC_RG_PROTOCOL)), shown[i].second) << i;
  }
  EXPECT_FALSE(window.apply);
  EXPECT_EQ(model->Controllers[2].NetworkAddress, "0A-0B") << "looking writes nothing";

  // Only the protocol: no restart.
  ui->Select(Item(p, IDC_CONTROLLER), 0);
  // The choice marks the page as changed at once, but the model gets it only when the next line
  // switches to another controller.
  ui->Select(p, IDC_RG_PROTOCOL, "X.75");
  EXPECT_TRUE(window.apply);
  ui->Select(Item(p, IDC_CONTROLLER), 1);
  EXPECT_EQ(model->Controllers[0].BChannelProtocol, 2u);
  EXPECT_EQ(model->Controllers[0].NetworkAddress, "00-A0-C5-12-34-56");
  EXPECT_EQ(model->RestartRequired, 0);

  // A byte of the address: stored with the next transfer, which asks for a restart.
  ui->ReplaceText(Byte(5), "7f");
  EXPECT_EQ(mfc::Text(Byte(5)), "7F");
  Transfer();
  EXPECT_EQ(model->Controllers[1].NetworkAddress, "02-00-00-00-00-7F");
  EXPECT_EQ(model->RestartRequired, 1);
}

TEST_F(RoutingGeneralTest, ByteFieldsTakeTwoHexadecimalDigits) {
  Router("00-00-00-00-00-00");
  p = Open(page);
  // A character that is no hexadecimal digit turns into 0 in its place, letters become capitals,
  // and a third digit is dropped. A single digit stays single; it is not padded while typing.
  const std::pair<const char*, const char*> cases[] = {{"g5", "05"}, {"a", "A"}, {"bz", "B0"}, {"x", "0"},
                                                       {"ff", "FF"}, {"123", "12"}};
  for (auto [typed, shown] : cases) {
    ui->ReplaceText(Byte(2), typed);
    EXPECT_EQ(mfc::Text(Byte(2)), shown) << typed;
  }
}

TEST_F(RoutingGeneralTest, AnIncompleteAddressIsRefusedAndTheStoredOneStays) {
  Router("00-A0-C5-12-34-56", 1);
  p = Open(page);
  ui->Select(p, IDC_RG_PROTOCOL, "X.75");
  // One digit is not a full byte, so the whole address is refused, not just this field. The
  // expected box has to be announced before the transfer that raises it.
  ui->ReplaceText(Byte(3), "5");
  mfc::ExpectMessageBox(IDOK, "The MAC address of Router 1 is incomplete");
  Transfer();
  EXPECT_EQ(model->Controllers[0].NetworkAddress, "00-A0-C5-12-34-56");
  EXPECT_EQ(model->Controllers[0].BChannelProtocol, 2u) << "the protocol is taken all the same";
  EXPECT_EQ(model->RestartRequired, 0);

  // An emptied field is refused just like a half-filled one, and Backspace in it must not change
  // that.
  ui->ReplaceText(Byte(3), "");
  ui->Key(VK_BACK);
  mfc::ExpectMessageBox(IDOK, "incomplete");
  Transfer();
  EXPECT_EQ(model->Controllers[0].NetworkAddress, "00-A0-C5-12-34-56");
}

TEST_F(RoutingGeneralTest, AControllerWithoutAddressGetsALocalOneWithoutAskingForApply) {
  Router("");
  Router("");
  // Moves the clock on, so that the address is built from a tick count that is not just the start
  // value. The comparison below needs the same tick count the page saw when it opened.
  world.RunFor(0x12345 * emu::kMillisecond);
  p = Open(page);
  std::string first = Shown();
  EXPECT_EQ(first, CRoutingGeneralDlg::MadeUpAddress(GetTickCount(), 0));
  EXPECT_EQ(first.substr(0, 3), "42-") << "locally administered, no multicast";
  EXPECT_EQ(first.substr(15), "00");
  EXPECT_FALSE(window.apply) << "viewing the page is no change";
  // Switching away stores the address made up for the first router and asks for a restart, yet
  // Apply stays off because the user changed nothing.
  ui->Select(Item(p, IDC_CONTROLLER), 1);
  EXPECT_EQ(model->Controllers[0].NetworkAddress, first);
  // The last byte is the controller's index, which keeps two routers apart even when their
  // addresses are made up at the same tick.
  EXPECT_EQ(Shown().substr(15), "01");
  EXPECT_EQ(model->RestartRequired, 1);
  EXPECT_FALSE(window.apply);
  Transfer();
  EXPECT_EQ(model->Controllers[1].NetworkAddress.substr(0, 3), "42-");

  // The four middle bytes are the tick count, highest byte first, and the index is cut to its low
  // byte: 0x1FF ends as FF.
  EXPECT_EQ(CRoutingGeneralDlg::MadeUpAddress(0x01020304, 0x1FF), "42-01-02-03-04-FF");
}

TEST_F(RoutingGeneralTest, AHiddenPageWritesNothingStaleAndKeysAreSwallowed) {
  Router("00-00-00-00-00-01", 1);
  p = Open(page);
  ui->Select(p, IDC_RG_PROTOCOL, "X.75");
  Hide(page);
  Transfer();  // leaving the page
  model->Controllers[0].BChannelProtocol = 1;  // changed elsewhere
  // A second transfer from the hidden page must not put its old choice X.75 back over the value
  // changed in the meantime. Showing the page again then reads the model, so the list stands at
  // index 0.
  Transfer();
  EXPECT_EQ(model->Controllers[0].BChannelProtocol, 1u);
  Show(page);
  EXPECT_EQ(mfc::CurSel(Item(p, IDC_RG_PROTOCOL)), 0);
  ui->Click(Byte(0));
  ui->Key(VK_ESCAPE);
  ui->Key(VK_RETURN);
  EXPECT_TRUE(mfc::Visible(p)) << "the page closed itself";
  app->Language = 0;
  ui->Run([&] { page.SetLanguageTexts(); });
  EXPECT_EQ(mfc::Text(Item(p, IDC_RG_MAC_LABEL)), "MAC-Adresse");
}

// Looking at a router without address in the window leaves nothing to ask
// about on Cancel; a change of the user's does.
TEST_F(ConfigPageTest, ViewingTheNetworkPageIsNoChangeOfTheUsers) {
  model->zelvNet = true;
  Open();
  HWND page = Show("Network Settings", PAGE_ROUTING);
  ASSERT_TRUE(page);
  // The 42 proves that an address was made up and is on display, so the silent Cancel below really
  // covers that case.
  EXPECT_EQ(mfc::Text(mfc::Control(page, IDC_RG_MAC_FIRST)), "42");
  EXPECT_FALSE(ApplyEnabled());
  Close(IDCANCEL);
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_TRUE(mfc::MessageBoxes().empty());

  Open();
  page = Show("Network Settings", PAGE_ROUTING);
  ui->Select(page, IDC_RG_PROTOCOL, "X.75");
  EXPECT_TRUE(ApplyEnabled());
  mfc::ExpectMessageBox(IDOK, "Please restart your computer");  // the new address needs one
  ui->Click(Hwnd(), IDC_APPLY);
  // One save carries both the chosen protocol and the made-up address, although only the first was
  // the user's doing.
  ASSERT_EQ(model->saves, 1);
  EXPECT_EQ(model->saved[0].BChannelProtocol, 2u);
  EXPECT_EQ(model->saved[0].NetworkAddress.substr(0, 3), "42-");
}

}  // namespace

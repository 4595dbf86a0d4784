// The adapter page: D-channel protocol per adapter, point-to-point, the
// single caller number, the unit price, reset and boot-loader controls.
#include "windows/zelvisdn/pages/AdapterGeneralDlg.h"

#include <gtest/gtest.h>

#include <fstream>

#include "windows/zelvisdn/pages/ConfigPageTest.h"

namespace {

// Prepares two controllers whose values differ from what the page would store by default, so that
// loading and storing both leave visible traces.
class AdapterPage : public ConfigPageTest {
 protected:
  explicit AdapterPage(ConfigPageSetup setup = TwoPorts()) : ConfigPageTest(setup) {
    // The second text of each pair is the number in its stored form, with a bar that the page
    // displays as a dash.
    C(0).MsnAll = {{"", "4711"}, {"", "4712|9"}};
    // Both start with the same code, so a change that reaches only one of them is noticed.
    C(0).IsdnSwitchType = C(1).IsdnSwitchType = 4;
    C(0).PTP = C(1).PTP = 1;
  }
  HWND OpenPage() {
    Open();
    page = Show("Adapter Settings", PAGE_ADAPTER);
    return page;
  }
  HWND Ctl(int id) { return mfc::Control(page, id); }
  // Leaves the page by choosing another tree entry, which makes the page store its values. The
  // tests use this path and do not call TransferDialogData themselves.
  void Transfer() { ui->SelectTreeItem(Tree(), "General Informations"); }
  HWND page = nullptr;
};

TEST_F(AdapterPage, ShowsTheControllersValues) {
  C(0).SingleCallerIDFlag = 1;
  C(0).SingleCallerIDNr = "4712|9";
  OpenPage();
  EXPECT_EQ(mfc::Items(Ctl(IDC_CONTROLLER)).size(), 2u);
  EXPECT_EQ(mfc::CurSel(Ctl(IDC_ADAPTER_DPROT)), 4);
  EXPECT_FALSE(mfc::Visible(Ctl(IDC_ADAPTER_PTP)));
  EXPECT_TRUE(mfc::Checked(Ctl(IDC_ADAPTER_SINGLE_CALLERID)));
  EXPECT_TRUE(mfc::Enabled(Ctl(IDC_ADAPTER_CALLERID)));
  // The expected "4712-9" comes from the stored "4712|9"; after the transfer below the bar has to
  // be back.
  EXPECT_EQ(mfc::Items(Ctl(IDC_ADAPTER_CALLERID)), (std::vector<std::string>{"4711", "4712-9"}));
  EXPECT_EQ(mfc::Text(Ctl(IDC_ADAPTER_CALLERID)), "4712-9");
  EXPECT_TRUE(mfc::Visible(Ctl(IDC_ADAPTER_RESET)));
  EXPECT_FALSE(mfc::Visible(Ctl(IDC_ADAPTER_BOOTLOADER)));  // no image for this card
  EXPECT_FALSE(mfc::Visible(Ctl(IDC_ADAPTER_UNIT_PRICE)));
  Transfer();
  EXPECT_EQ(C(0).SingleCallerIDNr, "4712|9");
  EXPECT_EQ(C(0).IsdnSwitchType, 4u);
  EXPECT_EQ(C(0).PTP, 0u);  // without the PTP switch every transfer stores 0
  // Showing and storing a page without an edit must not count as a modification.
  EXPECT_FALSE(ApplyEnabled());
}

TEST_F(AdapterPage, AProtocolChangeGoesToEveryControllerOfTheAdapter) {
  OpenPage();
  // The change is made from the second controller, so the first one can only get its 6 through the
  // loop over the adapter's controllers.
  ui->Select(Ctl(IDC_CONTROLLER), 1);
  ui->Select(Ctl(IDC_ADAPTER_DPROT), 6);
  EXPECT_EQ(C(0).IsdnSwitchType, 6u);
  EXPECT_EQ(C(1).IsdnSwitchType, 6u);
  EXPECT_TRUE(model->RestartRequired);
  EXPECT_TRUE(ApplyEnabled());
}

TEST_F(AdapterPage, TheSameProtocolAgainChangesNothing) {
  OpenPage();
  // Position 4 is already shown for the stored code 4, so the handler sees equal old and new
  // positions.
  ui->Select(Ctl(IDC_ADAPTER_DPROT), 4);
  EXPECT_FALSE(model->RestartRequired);
  EXPECT_FALSE(ApplyEnabled());
}

TEST_F(AdapterPage, TheSingleCallerNumberSwitchedOffIsEmptied) {
  C(0).SingleCallerIDFlag = 1;
  C(0).SingleCallerIDNr = "4711";
  OpenPage();
  // The flag was loaded as set, so this click clears it.
  ui->Click(Ctl(IDC_ADAPTER_SINGLE_CALLERID));
  EXPECT_FALSE(mfc::Enabled(Ctl(IDC_ADAPTER_CALLERID)));
  Transfer();
  EXPECT_EQ(C(0).SingleCallerIDFlag, 0u);
  EXPECT_EQ(C(0).SingleCallerIDNr, "");
  // Ticked again: the first number is chosen.
  Show("Adapter Settings", PAGE_ADAPTER);
  ui->Click(Ctl(IDC_ADAPTER_SINGLE_CALLERID));
  EXPECT_EQ(mfc::Text(Ctl(IDC_ADAPTER_CALLERID)), "4711");
}

TEST_F(AdapterPage, WithThePtpSwitchTheBoxShowsAndIsStored) {
  app->PTP = 1;
  // The record says 0 while the switch says 1; the ticked box and the stored 1 show that the
  // switch wins.
  C(0).PTP = 0;
  OpenPage();
  EXPECT_TRUE(mfc::Visible(Ctl(IDC_ADAPTER_PTP)));
  EXPECT_TRUE(mfc::Checked(Ctl(IDC_ADAPTER_PTP)));
  Transfer();
  EXPECT_EQ(C(0).PTP, 1u);
}

TEST_F(AdapterPage, TheUnitPriceIsEditedOnlyWithTheRouterNetworkDriver) {
  model->ChargeUnitPrice = 12;
  OpenPage();
  Transfer();
  EXPECT_EQ(model->ChargeUnitPrice, 12u);  // the hidden field leaves the price alone
}

TEST_F(AdapterPage, TheUnitPriceField) {
  // Has to be set before the page opens, because the visibility of the price controls is decided
  // in OnInitDialog.
  model->zelvNet = true;
  model->ChargeUnitPrice = 12;
  OpenPage();
  ASSERT_TRUE(mfc::Visible(Ctl(IDC_ADAPTER_UNIT_PRICE)));
  EXPECT_EQ(mfc::Text(Ctl(IDC_ADAPTER_CURRENCY)), "$");
  // Loading the stored 12 into the field must not enable Apply.
  EXPECT_FALSE(ApplyEnabled());
  // The field shows a decimal number but the model keeps hundredths: "1.25" becomes 125.
  ui->ReplaceText(page, IDC_ADAPTER_UNIT_PRICE, "1.25");
  EXPECT_TRUE(ApplyEnabled());
  Transfer();
  EXPECT_EQ(model->ChargeUnitPrice, 125u);
}

class AdapterPageOn98 : public AdapterPage {
 protected:
  // Static, because its result is an argument for the base constructor and is needed before the
  // fixture object exists.
  static ConfigPageSetup Machine() {
    ConfigPageSetup s = TwoPorts();
    s.os = emu::OsKind::kWin98;
    return s;
  }
  AdapterPageOn98() : AdapterPage(Machine()) {}
};

// Counterpart to the default machine, where ShowsTheControllersValues expects the reset button to
// be visible.
TEST_F(AdapterPageOn98, HasNoReset) {
  OpenPage();
  EXPECT_FALSE(mfc::Visible(Ctl(IDC_ADAPTER_RESET)));
  EXPECT_FALSE(mfc::Visible(Ctl(IDC_ADAPTER_RESET_GROUP)));
}

class UsbAdapterPageOn98 : public AdapterPage {
 protected:
  static ConfigPageSetup Machine() {
    ConfigPageSetup s;
    s.os = emu::OsKind::kWin98;
    zelvisdn::testing::FakeController second;
    second.netcardNumber = 2;
    s.capi.controllers = {zelvisdn::testing::FakeController{}, second};  // two Vintorra USB U1
    return s;
  }
  UsbAdapterPageOn98() : AdapterPage(Machine()) {}
};

TEST_F(UsbAdapterPageOn98, TheBootLoaderUpdateIsOfferedWhenItsImageIsThereAndAsksFirst) {
  // The image must exist before the page opens, since SetValues looks for it then. The temporary
  // stream closes at the end of this statement, so the file is complete by that time.
  std::ofstream(machine.HostPath(model->System.SystemDirectory + "\\VinUSBbr.bin")) << "image";
  OpenPage();
  ASSERT_TRUE(mfc::Visible(Ctl(IDC_ADAPTER_BOOTLOADER)));
  // The answer has to be registered before the click, because the question comes up while the
  // click is handled.
  mfc::ExpectMessageBox(IDNO, "Do you really want to update the bootloader?");
  ui->Click(Ctl(IDC_ADAPTER_BOOTLOADER));
  EXPECT_EQ(mfc::MessageBoxes().back().type & MB_ICONMASK, static_cast<UINT>(MB_ICONSTOP));
  // After No, the handler returns before it creates a wait dialog.
  EXPECT_EQ(window->m_pWaitDlg, nullptr);
}

}  // namespace

// The accounting dialog: the limits it shows and hands back, the router's
// counters read every second and reset, and the number fields' rules.
#include "windows/zelvisdn/pages/AccountingDlg.h"

#include <gtest/gtest.h>

#include "platform/win32/Registry.h"
#include "windows/include/DriverConfig.h"
#include "windows/zelvisdn/pages/ListPageTest.h"

namespace {

using zelvisdn::testing::ListPageTest;

class AccountingTest : public ListPageTest {
 protected:
  // Two controllers are added so that the dialog can run on the second, where the index (1) and
  // the number sent to the driver (2) cannot be confused with those of the first.
  AccountingTest() : device(OpenDevice()) {
    AddController("Router 1", {}, 0x00050001);
    AddController("Router 2", {}, 0x00050001);
    // Plays the driver's answer: the four counters go into the block as 32-bit values from offset
    // 20. They are read at each request, so a test can change them between two ticks.
    device.writeBack = [this](std::uint16_t fctn, std::uint8_t* block) {
      if (fctn != zelv::CFG_FCTN_ACCOUNT_STATE) return;
      for (int i = 0; i < 4; ++i) zelv::detail::Put32(block + 20 + 4 * i, counters[i]);
    };
  }
  ~AccountingTest() override {
    // A test that stops at a failed assertion leaves the dialog open. Cancelling it lets DoModal
    // return before dlg is destroyed.
    if (d && ::IsWindow(d)) {
      ui->Click(d, IDCANCEL);
      ui->Settle();
    }
  }

  // Runs the dialog for the route on the second controller.
  HWND Open(const AccountingLimits& limits = Limits()) {
    dlg = std::make_unique<CAccountingDlg>(limits, 1, &hostDlg);
    // DoModal returns only when the dialog closes, so it runs as a posted task and the test goes
    // on beside it. Until then result keeps its earlier value, -1 at first.
    ui->Post([this] { result = static_cast<int>(dlg->DoModal()); });
    ui->Settle();
    d = mfc::FindDialogByTemplate(IDD_ACCOUNTING);
    return d;
  }
  static AccountingLimits Limits() {
    AccountingLimits l;
    l.RouteID = 7;
    l.Comment = "head office";
    l.MaxChargeUnits = "100";
    l.MaxConnectionTime = "3600";
    l.MaxConnections = "20";
    // Matches 100 units at a price of 6, so pricing them again at OK gives the same text.
    l.MaxCharges = "6.00";
    return l;
  }
  std::vector<std::string> Current() {
    return {mfc::Text(Item(d, IDC_ACCT_UNITS)), mfc::Text(Item(d, IDC_ACCT_TIME)),
            mfc::Text(Item(d, IDC_ACCT_CONNECTIONS)), mfc::Text(Item(d, IDC_ACCT_CHARGES))};
  }
  std::size_t Requests(std::uint16_t fctn) {
    std::size_t n = 0;
    // Counts requests for controller number 2 only; one sent with the zero-based index would be
    // missed and fail the test.
    for (const auto& r : device.requests) n += r.Fctn() == fctn && r.Contr() == 2;
    return n;
  }

  zelvisdn::testing::FakeConfigControl& device;
  DWORD counters[4] = {12, 345, 3, 250};
  std::unique_ptr<CAccountingDlg> dlg;
  HWND d = nullptr;
  int result = -1;
};

TEST_F(AccountingTest, LimitsAndCountersShowAndTheCountersFollowEverySecond) {
  // Set before the dialog opens, because the first reading already multiplies by it.
  model->ChargeUnitPrice = 6;
  ASSERT_TRUE(Open());
  EXPECT_EQ(mfc::Text(d), "Accounting");
  EXPECT_EQ(mfc::Text(Item(d, IDC_ACCT_CHARGES_LABEL)), "Charge currency ($)");
  EXPECT_EQ(mfc::Text(Item(d, IDC_ACCT_CONNECTIONS_LABEL)), "Number of connection");
  EXPECT_EQ(mfc::Text(Item(d, IDC_ACCT_COMMENT)), "head office");
  EXPECT_EQ(mfc::Text(Item(d, IDC_ACCT_MAX_UNITS)), "100");
  EXPECT_EQ(mfc::Text(Item(d, IDC_ACCT_MAX_TIME)), "3600");
  EXPECT_EQ(mfc::Text(Item(d, IDC_ACCT_MAX_CONNECTIONS)), "20");
  EXPECT_EQ(mfc::Text(Item(d, IDC_ACCT_MAX_CHARGES)), "6.00");
  EXPECT_EQ(Current(), (std::vector<std::string>{"12", "345", "3", "15.00"}));  // 250 x 0.06
  EXPECT_EQ(Requests(zelv::CFG_FCTN_ACCOUNT_STATE), 1u);
  EXPECT_EQ(zelv::detail::Get16(device.requests.back().block.data() + 16), 7) << "the route's line id";

  counters[0] = 13;
  counters[3] = 4000000000u;  // its charges do not fit in 32 bits
  world.RunFor(emu::kSecond);
  EXPECT_EQ(Current(), (std::vector<std::string>{"13", "345", "3", "240000000.00"}));
  world.RunFor(3 * emu::kSecond);
  // One reading at opening, one in the first second and three more in the next three.
  EXPECT_EQ(Requests(zelv::CFG_FCTN_ACCOUNT_STATE), 5u);

  // A failed reading keeps the values; the next tick reads again.
  device.resultWord = 1;
  counters[0] = 99;
  world.RunFor(emu::kSecond);
  EXPECT_EQ(Current()[0], "13");
  device.resultWord = 0;
  world.RunFor(emu::kSecond);
  EXPECT_EQ(Current()[0], "99");

  // OK hands back the five texts and ends the polling.
  ui->ReplaceText(d, IDC_ACCT_COMMENT, "branch");
  ui->ReplaceText(d, IDC_ACCT_MAX_CONNECTIONS, "5");
  ui->Click(d, IDOK);
  ui->Settle();
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dlg->m_limits.Comment, "branch");
  EXPECT_EQ(dlg->m_limits.MaxConnections, "5");
  EXPECT_EQ(dlg->m_limits.MaxChargeUnits, "100");
  EXPECT_EQ(dlg->m_limits.MaxConnectionTime, "3600");
  // The units were not edited, but OK prices them again: 100 x 6 is 600 hundredths.
  EXPECT_EQ(dlg->m_limits.MaxCharges, "6.00");
  std::size_t polled = Requests(zelv::CFG_FCTN_ACCOUNT_STATE);
  // Three more seconds would bring three more requests if the timer had outlived the dialog.
  world.RunFor(3 * emu::kSecond);
  EXPECT_EQ(Requests(zelv::CFG_FCTN_ACCOUNT_STATE), polled);
}

TEST_F(AccountingTest, ResetZeroesTheCountersOnlyWhenTheRouterDidIt) {
  ASSERT_TRUE(Open());
  device.resultWord = 2;
  ui->Click(d, IDC_ACCT_RESET);
  // The request did reach the driver; only its nonzero result keeps the old counters on screen.
  EXPECT_EQ(Requests(zelv::CFG_FCTN_ACCOUNT_RESET), 1u);
  EXPECT_EQ(Current()[0], "12");
  device.resultWord = 0;
  ui->Click(d, IDC_ACCT_RESET);
  // A reset writes a plain "0" into the charges field too, not "0.00"; the next reading turns it
  // into an amount again.
  EXPECT_EQ(Current(), (std::vector<std::string>{"0", "0", "0", "0"}));
  counters[0] = 1;
  world.RunFor(emu::kSecond);
  EXPECT_EQ(Current()[0], "1") << "the polling goes on after a reset";
  ui->Click(d, IDCANCEL);
  ui->Settle();
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dlg->m_limits.Comment, "head office");
}

TEST_F(AccountingTest, NumberFieldsTakeOnlyNumbersOfThirtyTwoBits) {
  ASSERT_TRUE(Open());
  struct Case {
    const char* typed;
    // The third and fifth rows lie on either side of the limit: 4294967295 is cut by one,
    // 4294967294 stays. The last shows that leading zeros survive.
    const char* shown;
  } cases[] = {{"abc", "0"},
               {"12x", "12"},
               {"4294967295", "4294967294"},
               {"99999999999", "4294967294"},
               {"4294967294", "4294967294"},
               {"007", "007"}};
  for (int field : {IDC_ACCT_MAX_CONNECTIONS, IDC_ACCT_MAX_TIME, IDC_ACCT_MAX_UNITS})
    for (const auto& c : cases) {
      ui->ReplaceText(d, field, c.typed);
      EXPECT_EQ(mfc::Text(Item(d, field)), c.shown) << field << " " << c.typed;
    }
  // An emptied field takes new digits first; left empty, it becomes "0".
  ui->ReplaceText(d, IDC_ACCT_MAX_TIME, "1");
  // The field still has the focus, so the change handler leaves it empty and does not put a "0" in
  // front of the digits typed next.
  ui->Key(VK_BACK);
  EXPECT_EQ(mfc::Text(Item(d, IDC_ACCT_MAX_TIME)), "");
  ui->Type(d, IDC_ACCT_MAX_TIME, "60");
  EXPECT_EQ(mfc::Text(Item(d, IDC_ACCT_MAX_TIME)), "60");
  ui->Key(VK_BACK);
  ui->Key(VK_BACK);
  // Clicking another field takes the focus away, and leaving is what turns the empty text into
  // "0".
  ui->Click(Item(d, IDC_ACCT_COMMENT));
  EXPECT_EQ(mfc::Text(Item(d, IDC_ACCT_MAX_TIME)), "0");
}

TEST_F(AccountingTest, LeavingTheChargeUnitsPricesThemIn64Bits) {
  struct Case {
    DWORD price;
    const char* units;
    const char* unitsShown;
    const char* charges;
    bool refused;
  } cases[] = {
      {0, "1000", "1000", "0.00", false},
      {12, "1000", "1000", "120.00", false},
      {12, "400000000", "357913941", "42949672.92", true},  // 4.8e9 hundredths: more than the router counts
      {1, "4294967294", "4294967294", "42949672.94", false},
  };
  // The last row gives exactly kMaxValue hundredths, which is still accepted because only more
  // than that is refused. Each round opens a new dialog after the previous one was closed with OK.
  for (const auto& c : cases) {
    model->ChargeUnitPrice = c.price;
    ASSERT_TRUE(Open());
    ui->ReplaceText(d, IDC_ACCT_MAX_UNITS, c.units);
    // Must be announced before the click, since the message box opens while the focus is moving.
    if (c.refused) mfc::ExpectMessageBox(IDOK, "42949672.92");
    ui->Click(Item(d, IDC_ACCT_COMMENT));
    EXPECT_EQ(mfc::Text(Item(d, IDC_ACCT_MAX_UNITS)), c.unitsShown) << c.units;
    EXPECT_EQ(mfc::Text(Item(d, IDC_ACCT_MAX_CHARGES)), c.charges) << c.units;
    // OK prices the units again. They were already cut, so no second message is expected.
    ui->Click(d, IDOK);
    ui->Settle();
    EXPECT_EQ(dlg->m_limits.MaxChargeUnits, c.unitsShown);
    EXPECT_EQ(dlg->m_limits.MaxCharges, c.charges);
  }
}

TEST_F(AccountingTest, TheCurrencyComesFromTheUsersSettingsAndIsLogged) {
  app->Trace = 1;
  app->Language = 0;
  HKEY key = nullptr;
  // The symbol is read while the dialog opens, so the key has to be there first.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  // The size of 3 counts the terminating null after the two letters.
  RegSetValueExA(key, "sCurrency", 0, REG_SZ, reinterpret_cast<const BYTE*>("DM"), 3);
  RegCloseKey(key);
  ASSERT_TRUE(Open());
  EXPECT_EQ(mfc::Text(d), "Geb\xFChren");
  EXPECT_EQ(mfc::Text(Item(d, IDC_ACCT_CHARGES_LABEL)), "Geb\xFChren (DM)");
  EXPECT_EQ(mfc::Text(Item(d, IDCANCEL)), "Abbrechen");
  // Compares the whole log text, so a second lookup that was also logged would fail here.
  EXPECT_EQ(app->LogText, "GetCurrencySymbol -> sCurrency:DM");
}

TEST(AccountingAmount, HundredthsAsTwoDecimals) {
  EXPECT_EQ(CAccountingDlg::Amount(0), "0.00");
  EXPECT_EQ(CAccountingDlg::Amount(5), "0.05");
  EXPECT_EQ(CAccountingDlg::Amount(1500), "15.00");
  // The largest product of two 32-bit numbers still fits in 64 bits. It has more digits than a
  // double can hold exactly.
  EXPECT_EQ(CAccountingDlg::Amount(0xFFFFFFFFull * 0xFFFFFFFFull), "184467440651196170.25");
}

}  // namespace

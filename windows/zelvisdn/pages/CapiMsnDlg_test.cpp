// The CAPI MSN page: the two lists, moving numbers, the question for a
// number other drivers use, the transfer.
#include "windows/zelvisdn/pages/CapiMsnDlg.h"

#include <gtest/gtest.h>

#include "windows/zelvisdn/pages/ConfigPageTest.h"

namespace {

// Opens the page on the fixture's configuration and reads the two lists as text. OpenPage must run
// after the test has set up C(0), because the page fills its lists when it is shown.
class CapiMsnPage : public ConfigPageTest {
 protected:
  HWND OpenPage() {
    Open();
    page = Show("CAPI MSN Settings", PAGE_CAPI_MSN);
    return page;
  }
  std::vector<std::string> Left() { return mfc::Items(mfc::Control(page, IDC_CAPIMSN_ALL)); }
  std::vector<std::string> Right() { return mfc::Items(mfc::Control(page, IDC_CAPIMSN_CAPI)); }
  // Leaving the page for another tree entry is what makes it write its list back to the model.
  void Transfer() { ui->SelectTreeItem(Tree(), "General Informations"); }
  HWND page = nullptr;
};

TEST_F(CapiMsnPage, ANumberOfBothListsShowsOnTheRightOnly) {
  C(0).MsnAll = {{"", "4711"}, {"", "4712|3"}};
  C(0).MsnCapi = {"4711", "4799"};  // 4799 is no longer an MSN of the line: it stays
  OpenPage();
  EXPECT_EQ(Left(), std::vector<std::string>{"4712-3"});
  EXPECT_EQ(Right(), (std::vector<std::string>{"4711", "4799"}));
  EXPECT_FALSE(mfc::Enabled(mfc::Control(page, IDC_ADD)));
  ui->Select(mfc::Control(page, IDC_CAPIMSN_ALL), 0);
  EXPECT_TRUE(mfc::Enabled(mfc::Control(page, IDC_ADD)));
  EXPECT_FALSE(mfc::Enabled(mfc::Control(page, IDC_DELETE)));
  ui->Click(page, IDC_ADD);
  EXPECT_TRUE(ApplyEnabled());
  Transfer();
  // The moved number returns to its stored form and stands in the middle, since the right list
  // sorts it between 4711 and 4799.
  EXPECT_EQ(C(0).MsnCapi, (std::vector<std::string>{"4711", "4712|3", "4799"}));
}

TEST_F(CapiMsnPage, OnePressMovesAtMostTwentyNumbers) {
  for (int n = 0; n < 25; ++n) C(0).MsnAll.push_back({"", std::to_string(4700 + n)});
  OpenPage();
  HWND left = mfc::Control(page, IDC_CAPIMSN_ALL);
  // Selects 4700 to 4724; the first twenty end at 4719, which leaves five on the left.
  for (int n = 0; n < 25; ++n) ui->Select(left, n);
  ui->Click(page, IDC_ADD);
  EXPECT_EQ(Right().size(), 20u);
  EXPECT_EQ(Right().back(), "4719");
  EXPECT_EQ(Left().size(), 5u);
}

TEST_F(CapiMsnPage, ANumberOtherDriversUseIsOfferedForRemovalThere) {
  C(0).MsnAll = {{"", "4711"}};
  C(0).NdisIn = {{1, "", "4711"}};
  OpenPage();
  ui->Select(mfc::Control(page, IDC_CAPIMSN_ALL), 0);
  mfc::ExpectMessageBox(IDYES, "is currently used by: NDIS");
  ui->Click(page, IDC_ADD);
  // The yes takes effect in the model at once, before any transfer.
  EXPECT_TRUE(C(0).NdisIn.empty());
  ui->Select(mfc::Control(page, IDC_CAPIMSN_CAPI), 0);
  ui->Click(page, IDC_DELETE);
  EXPECT_EQ(Left(), std::vector<std::string>{"4711"});
  Transfer();
  // After moving there and back the right list is empty, and the transfer must clear MsnCapi
  // rather than skip it.
  EXPECT_TRUE(C(0).MsnCapi.empty());
}

}  // namespace

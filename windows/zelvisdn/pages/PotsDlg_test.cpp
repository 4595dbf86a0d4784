// The analog-port page: which calls ring the router's telephone, on the
// router's controller.
#include "windows/zelvisdn/pages/PotsDlg.h"

#include <gtest/gtest.h>

#include "windows/zelvisdn/pages/ListPageTest.h"

namespace {

using zelvisdn::testing::ListPageTest;

class PotsTest : public ListPageTest {
 protected:
  // Closes the page while it still exists: this body runs before the page member and the base
  // fixture are destroyed.
  ~PotsTest() override { Close(page); }
  ControllerSettings& Router(std::vector<std::string> msns = {"4711", "4712-1"}) {
    return AddController("Fennowagon", std::move(msns), kAdapterRouter);
  }
  CPotsDlg page;
};

// Goes through the three forms of the stored text plus a number the list lacks. That last case
// ticks the MSN button but shows the first entry.
TEST_F(PotsTest, TheStoredChoiceIsShown) {
  struct Case {
    const char* stored;
    int ticked;
    const char* shown;
    bool boxEnabled;
  } cases[] = {{"", IDC_POTS_NONE, "4711", false},
               {"@", IDC_POTS_ALL, "4711", false},
               {"4712-1", IDC_POTS_WITH_MSN, "4712-1", true},
               {"9999", IDC_POTS_WITH_MSN, "4711", true}};
  // The number is stored with "|" and expected in the box with "-", the form in which PotsMsn
  // holds it.
  ControllerSettings& router = Router({"4711", "4712|1"});
  HWND p = Open(page);
  EXPECT_EQ(mfc::Text(Item(p, IDC_POTS_NONE)), "Don\xB4t answer calls");
  for (const auto& c : cases) {
    router.PotsMsn = c.stored;
    // Hiding and showing makes the page read the router again; assigning PotsMsn alone would not
    // alter the controls.
    Hide(page);
    Show(page);
    for (int id : {IDC_POTS_NONE, IDC_POTS_ALL, IDC_POTS_WITH_MSN})
      EXPECT_EQ(mfc::Checked(Item(p, id)), id == c.ticked) << c.stored << " " << id;
    EXPECT_EQ(mfc::Text(Item(p, IDC_POTS_MSN)), c.shown) << c.stored;
    EXPECT_EQ(mfc::Enabled(Item(p, IDC_POTS_MSN)), c.boxEnabled) << c.stored;
  }
  // Shown and left without a change: the unknown number stays.
  ui->Run([&] { page.TransferDialogData(); });
  EXPECT_EQ(router.PotsMsn, "9999");
  EXPECT_FALSE(window.apply);
}

// The router is second in the list, so this also proves that the page looks for the router and
// doesn't just take the first controller.
TEST_F(PotsTest, EachChoiceIsStoredOnTheRouterController) {
  AddController("ISDN card", {"1234"});
  ControllerSettings& router = Router();
  HWND p = Open(page);
  EXPECT_EQ(page.PotsController(), 1);
  EXPECT_EQ(mfc::Items(Item(p, IDC_POTS_MSN)), (std::vector<std::string>{"4711", "4712-1"}));
  struct Step {
    int click;
    const char* msn;  // chosen after the click
    const char* stored;
  } steps[] = {{IDC_POTS_ALL, nullptr, "@"}, {IDC_POTS_WITH_MSN, "4712-1", "4712-1"}, {IDC_POTS_NONE, nullptr, ""}};
  for (const auto& s : steps) {
    ui->Click(p, s.click);
    if (s.msn) ui->Select(p, IDC_POTS_MSN, s.msn);
    ui->Run([&] { page.TransferDialogData(); });
    EXPECT_EQ(router.PotsMsn, s.stored);
    // For "don't answer" the list holds one empty text; it is not an empty list.
    EXPECT_EQ(router.MsnPots, (std::vector<std::string>{s.stored}));
  }
  EXPECT_TRUE(window.apply);
  // The ISDN card at index 0 must stay untouched by all three transfers.
  EXPECT_EQ(model->Controllers[0].PotsMsn, "");
  EXPECT_TRUE(model->Controllers[0].MsnPots.empty());
}

// A number is stored but none can be listed: the MSN button is ticked to show what is stored, yet
// disabled. The other choices must still work.
TEST_F(PotsTest, WithoutNumbersNoNumberCanBeChosen) {
  ControllerSettings& router = Router({});
  router.PotsMsn = "4711";
  HWND p = Open(page);
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_POTS_WITH_MSN)));
  EXPECT_TRUE(mfc::Checked(Item(p, IDC_POTS_WITH_MSN)));
  ui->Click(p, IDC_POTS_ALL);
  ui->Run([&] { page.TransferDialogData(); });
  EXPECT_EQ(router.PotsMsn, "@");
}

}  // namespace

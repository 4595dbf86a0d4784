// The outgoing-line page: the caller id of each dial-up line, the single
// caller id of a controller, and what a transfer writes back.
#include "windows/zelvisdn/pages/NdisOutDlg.h"

#include <gtest/gtest.h>

#include "windows/zelvisdn/pages/ListPageTest.h"
#include "windows/zelvisdn/pages/PageIds.h"

namespace {

using zelvisdn::testing::ListPageTest;

// Opens the page on an emulated Windows NT 4 and gives the tests short ways to build lines and
// read rows.
class OutgoingTest : public ListPageTest {
 protected:
  OutgoingTest() : ListPageTest(emu::OsKind::kWinNT4) {}
  // The page is a member and is destroyed before the base class cleans up, so its window has to be
  // closed here.
  ~OutgoingTest() override { Close(page); }
  // Every line gets the SPID "spid", so a test can tell whether a transfer cleared it or left it
  // alone.
  static std::vector<NdisOutEntry> Lines(std::initializer_list<std::pair<const char*, const char*>> lines) {
    std::vector<NdisOutEntry> out;
    for (auto [name, msn] : lines) out.push_back({"spid", msn, name, "", ""});
    return out;
  }
  std::vector<std::vector<std::string>> Rows(HWND p) {
    std::vector<std::vector<std::string>> rows;
    HWND list = Item(p, IDC_PAGE_LIST);
    for (int r = 0; r < mfc::RowCount(list); ++r) rows.push_back(mfc::Row(list, r));
    return rows;
  }
  CNdisOutDlg page;
};

using RowList = std::vector<std::vector<std::string>>;

TEST_F(OutgoingTest, LinesWithoutNumbersListNoRowsAndEditsReachTheirLines) {
  // No line has a number: the list stays empty although the line box offers all three.
  AddController("ISDN 1", {"4711", "4712"}).NdisOut = Lines({{"RAS1", ""}, {"RAS2", ""}, {"RAS3", ""}});
  HWND p = Open(page);
  EXPECT_EQ(mfc::RowCount(Item(p, IDC_PAGE_LIST)), 0);
  EXPECT_EQ(mfc::Items(Item(p, IDC_OUT_LINE)), (std::vector<std::string>{"RAS1", "RAS2", "RAS3"}));
  EXPECT_EQ(mfc::Text(Item(p, IDC_OUT_CALLER_LABEL)), "Caller ID");

  ui->Select(p, IDC_OUT_LINE, "RAS3");
  ui->Select(p, IDC_OUT_CALLER, "4712");
  ui->Click(p, IDC_ADD);
  ui->Select(p, IDC_OUT_LINE, "RAS1");
  // The number box still holds 4712 from the first add, so RAS1 gets the same number. Its row
  // comes first although it was added last.
  ui->Click(p, IDC_ADD);
  EXPECT_EQ(Rows(p), (RowList{{"RAS1", "4712"}, {"RAS3", "4712"}}));
  // A line that has a row already.
  mfc::ExpectMessageBox(IDOK, "The port already exists");
  ui->Click(p, IDC_ADD);
  // With two rows a replace that keeps the line is refused too.
  ui->ClickRow(Item(p, IDC_PAGE_LIST), 0);
  // A different number does not help: the line RAS1 is what makes the row a duplicate.
  ui->Select(p, IDC_OUT_CALLER, "4711");
  mfc::ExpectMessageBox(IDOK, "The port already exists");
  ui->Click(p, IDC_REPLACE);
  EXPECT_EQ(Rows(p), (RowList{{"RAS1", "4712"}, {"RAS3", "4712"}}));

  ui->Run([&] { page.TransferDialogData(); });
  const auto& out = model->Controllers[0].NdisOut;
  EXPECT_EQ(out[0].MSN, "4712");
  EXPECT_EQ(out[0].SPID, "");
  EXPECT_EQ(out[1].MSN, "");
  // RAS2 has no row, so the transfer leaves its SPID in place while the two lines with rows lose
  // theirs.
  EXPECT_EQ(out[1].SPID, "spid");
  EXPECT_EQ(out[2].MSN, "4712");
}

TEST_F(OutgoingTest, OneRowCanBeReplacedKeepingItsLineAndDeletingItClearsTheLine) {
  AddController("ISDN 1", {"4711", "4712"}).NdisOut = Lines({{"RAS1", "4711"}, {"RAS2", ""}});
  HWND p = Open(page);
  EXPECT_EQ(Rows(p), (RowList{{"RAS1", "4711"}}));
  ui->ClickRow(Item(p, IDC_PAGE_LIST), 0);
  EXPECT_EQ(mfc::Text(Item(p, IDC_OUT_CALLER)), "4711");
  ui->Select(p, IDC_OUT_CALLER, "4712");
  // The only row is also the one being replaced, so keeping RAS1 is allowed and no message box
  // appears.
  ui->Click(p, IDC_REPLACE);
  EXPECT_EQ(Rows(p), (RowList{{"RAS1", "4712"}}));
  ui->Run([&] { page.TransferDialogData(); });
  EXPECT_EQ(model->Controllers[0].NdisOut[0].MSN, "4712");

  ui->ClickRow(Item(p, IDC_PAGE_LIST), 0);
  ui->Click(p, IDC_DELETE);
  ui->Run([&] { page.TransferDialogData(); });
  EXPECT_EQ(model->Controllers[0].NdisOut[0].MSN, "");
  // Hiding and showing reloads the page from the model, where RAS1 has no number any more and so
  // gets no row.
  Hide(page);
  Show(page);
  EXPECT_EQ(mfc::RowCount(Item(p, IDC_PAGE_LIST)), 0);
}

TEST_F(OutgoingTest, TheSingleCallerIdFollowsTheControllerShown) {
  ControllerSettings& single = AddController("ISDN 1", {"4711", "4712"});
  single.NdisOut = Lines({{"RAS1", "4711"}, {"RAS2", ""}});
  single.SingleCallerIDFlag = 1;
  // Differs from every number of the controller, so a row showing 9999 can only have it from here.
  single.SingleCallerIDNr = "9999";
  AddController("ISDN 2", {"5000"}).NdisOut = Lines({{"RAS3", "5000"}});
  HWND p = Open(page);
  // RAS1 shows the single id instead of its own 4711. RAS2 has no number in the model and
  // therefore no row.
  EXPECT_EQ(Rows(p), (RowList{{"RAS1", "9999"}}));
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_OUT_CALLER)));
  ui->Select(p, IDC_OUT_LINE, "RAS2");
  // Adding works with the number box locked; the new row takes the single id.
  ui->Click(p, IDC_ADD);
  EXPECT_EQ(Rows(p), (RowList{{"RAS1", "9999"}, {"RAS2", "9999"}}));

  // After the switch the box belongs to a controller without a single id.
  ui->Select(Item(p, IDC_CONTROLLER), 1);
  EXPECT_TRUE(mfc::Enabled(Item(p, IDC_OUT_CALLER)));
  EXPECT_EQ(Rows(p), (RowList{{"RAS3", "5000"}}));
  // The line with a number of its own keeps it; the new one gets the single id.
  const auto& out = model->Controllers[0].NdisOut;
  // The switch of controllers has stored the rows: 9999 stood in both, but only the line that had
  // no number takes it.
  EXPECT_EQ(out[0].MSN, "4711");
  EXPECT_EQ(out[1].MSN, "9999");
  // The lock has to come back as well, since it is decided anew at each load.
  ui->Select(Item(p, IDC_CONTROLLER), 0);
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_OUT_CALLER)));
}

}  // namespace

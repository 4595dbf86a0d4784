// The incoming-call page: the NDIS numbers of a controller, with and
// without the line count, and what a transfer writes back.
#include "windows/zelvisdn/pages/RoutingInDlg.h"

#include <gtest/gtest.h>

#include "windows/zelvisdn/pages/ListPageTest.h"
#include "windows/zelvisdn/pages/PageIds.h"

namespace {

using zelvisdn::testing::ListPageTest;

// The operating system is fixed as a template argument because TEST_F needs a fixture type of its
// own for each system.
template <emu::OsKind Os>
class IncomingTest : public ListPageTest {
 protected:
  IncomingTest() : ListPageTest(Os) {}
  // The page has to be closed here, while the member and the base fixture that serves it both
  // still exist.
  ~IncomingTest() override { Close(page); }
  std::vector<std::string> Column(HWND p, int column) {
    std::vector<std::string> out;
    HWND list = Item(p, IDC_PAGE_LIST);
    for (int r = 0; r < mfc::RowCount(list); ++r) out.push_back(mfc::Cell(list, r, column));
    return out;
  }
  CRoutingInDlg page;
};
using IncomingW2K = IncomingTest<emu::OsKind::kWin2000>;
using IncomingNT4 = IncomingTest<emu::OsKind::kWinNT4>;

TEST_F(IncomingW2K, OneColumnAndEveryNumberGetsAllChannels) {
  // The model keeps a number with a bar, "4712|1", while the page shows it with a hyphen,
  // "4712-1". The checks below need both forms.
  AddController("BRI", {"4711", "4712|1"});
  AddController("PRI", {"500"}).Controller.Channels = 30;
  model->Controllers[0].NdisIn = {{1, "", "4712|1"}};
  HWND p = Open(page);
  EXPECT_FALSE(mfc::Visible(Item(p, IDC_IN_LINES)));
  EXPECT_FALSE(mfc::Visible(Item(p, IDC_IN_LINES_LABEL)));
  EXPECT_EQ(mfc::Row(Item(p, IDC_PAGE_LIST), 0), (std::vector<std::string>{"4712-1"}));
  EXPECT_EQ(mfc::Items(Item(p, IDC_IN_MSN)), (std::vector<std::string>{"4711", "4712-1"}));

  ui->Click(p, IDC_ADD);  // the first MSN is chosen
  EXPECT_EQ(Column(p, 0), (std::vector<std::string>{"4711", "4712-1"}));
  EXPECT_TRUE(window.apply);
  // A transfer without an argument concerns the controller now chosen in the box, the second one.
  // The two entries checked for the first controller must therefore have reached the model by
  // other means before that call.
  ui->Select(Item(p, IDC_CONTROLLER), 1);
  ui->Click(p, IDC_ADD);
  ui->Run([&] { page.TransferDialogData(); });
  ASSERT_EQ(model->Controllers[0].NdisIn.size(), 2u);
  EXPECT_EQ(model->Controllers[0].NdisIn[0].MSN, "4711");
  // With no line count on this system, the stored count comes from the controller: 2 for this one
  // and 30 for the second, whose channel count was set to 30 above.
  EXPECT_EQ(model->Controllers[0].NdisIn[0].LineCount, 2);
  EXPECT_EQ(model->Controllers[0].NdisIn[1].MSN, "4712|1");
  EXPECT_EQ(model->Controllers[0].MsnNdis, (std::vector<std::string>{"4711", "4712|1"}));
  ASSERT_EQ(model->Controllers[1].NdisIn.size(), 1u);
  EXPECT_EQ(model->Controllers[1].NdisIn[0].LineCount, 30);
}

TEST_F(IncomingNT4, LineCountsAndTheDuplicateMessage) {
  AddController("PRI", {"4711", "4712"}).Controller.Channels = 30;
  model->Controllers[0].NdisIn = {{5, "", "4711"}};
  HWND p = Open(page);
  // The box must offer one entry per channel, so 30 channels give the texts "1" to "30".
  std::vector<std::string> counts;
  for (int i = 1; i <= 30; ++i) counts.push_back(std::to_string(i));
  EXPECT_EQ(mfc::Items(Item(p, IDC_IN_LINES)), counts);
  EXPECT_EQ(mfc::Row(Item(p, IDC_PAGE_LIST), 0), (std::vector<std::string>{"4711", "5"}));
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_REPLACE)));
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_DELETE)));

  // Selecting the row shows its values; keeping its MSN in a replace is refused.
  ui->ClickRow(Item(p, IDC_PAGE_LIST), 0);
  EXPECT_EQ(mfc::Text(Item(p, IDC_IN_LINES)), "5");
  EXPECT_TRUE(mfc::Enabled(Item(p, IDC_REPLACE)));
  // Only the count differs here, 7 instead of 5. The duplicate check of this page also covers the
  // selected row itself, so the row keeps its 5 and no change is reported to the window.
  ui->Select(p, IDC_IN_LINES, "7");
  mfc::ExpectMessageBox(IDOK, "already exists");
  ui->Click(p, IDC_REPLACE);
  EXPECT_EQ(mfc::MessageBoxes().back().caption, "Zelvanour ISDN Configuration");
  EXPECT_EQ(Column(p, 1), (std::vector<std::string>{"5"}));
  EXPECT_FALSE(window.apply);

  // Another MSN replaces the row.
  ui->Select(p, IDC_IN_MSN, "4712");
  // The refused replace left the 7 in its box, so changing the MSN alone yields the row "4712",
  // "7".
  ui->Click(p, IDC_REPLACE);
  EXPECT_EQ(mfc::Row(Item(p, IDC_PAGE_LIST), 0), (std::vector<std::string>{"4712", "7"}));
  ui->Run([&] { page.TransferDialogData(); });
  ASSERT_EQ(model->Controllers[0].NdisIn.size(), 1u);
  EXPECT_EQ(model->Controllers[0].NdisIn[0].MSN, "4712");
  EXPECT_EQ(model->Controllers[0].NdisIn[0].LineCount, 7);

  // Deleting the last row must count as a change too. Otherwise the second transfer would leave
  // the 4712 written by the first.
  ui->ClickRow(Item(p, IDC_PAGE_LIST), 0);
  ui->Click(p, IDC_DELETE);
  ui->Run([&] { page.TransferDialogData(); });
  EXPECT_TRUE(model->Controllers[0].NdisIn.empty());
}

TEST_F(IncomingW2K, AHiddenPageDoesNotBringBackANumberRemovedElsewhere) {
  AddController("BRI", {"4711", "4712", "4713"});
  model->Controllers[0].NdisIn = {{2, "", "4711"}, {2, "", "4712"}, {2, "", "4713"}};
  HWND p = Open(page);
  // Rows count from zero, so this is 4713.
  ui->ClickRow(Item(p, IDC_PAGE_LIST), 2);
  ui->Click(p, IDC_DELETE);
  Hide(page);
  ui->Run([&] { page.TransferDialogData(); });  // leaving the page
  EXPECT_EQ(model->Controllers[0].MsnNdis, (std::vector<std::string>{"4711", "4712"}));
  // The MSN page deletes 4711 everywhere; Apply then transfers every created page.
  model->ReplaceMsn(0, "4711", "");
  // The list was filled before 4711 was removed, and the first transfer has used up the pending
  // change. A second unconditional write would put 4711 back. Showing the page then loads the
  // shortened list.
  ui->Run([&] { page.TransferDialogData(); });
  ASSERT_EQ(model->Controllers[0].NdisIn.size(), 1u);
  EXPECT_EQ(model->Controllers[0].NdisIn[0].MSN, "4712");
  Show(page);
  EXPECT_EQ(Column(p, 0), (std::vector<std::string>{"4712"}));
}

}  // namespace

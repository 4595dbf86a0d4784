// The NetBIOS filter dialog: the record it shows and hands back, adding
// and removing names, and the names it refuses.
#include "windows/zelvisdn/pages/NetBiosFilterDlg.h"

#include <gtest/gtest.h>

#include "windows/zelvisdn/pages/ListPageTest.h"

namespace {

using zelvisdn::testing::ListPageTest;
using Names = std::vector<std::string>;

// Runs the dialog in its real modal loop while the test works on it from outside through its
// window handle. Open starts it, End presses a button to close it, and after that result and
// dlg->m_filter tell what a caller would get.
class NetBiosFilterTest : public ListPageTest {
 protected:
  // A failed ASSERT leaves a test early with the dialog still up. Cancelling it here ends DoModal
  // before the members it uses, dlg and result, are destroyed.
  ~NetBiosFilterTest() override {
    if (d && ::IsWindow(d)) End(IDCANCEL);
  }
  HWND Open(const NetBiosFilter& filter) {
    dlg = std::make_unique<CNetBiosFilterDlg>(filter, 0, &hostDlg);
    // DoModal returns when the dialog closes, so it is posted rather than called directly, which
    // would block the test here. Its result is stored later, once End has closed the dialog.
    ui->Post([this] { result = static_cast<int>(dlg->DoModal()); });
    ui->Settle();
    d = mfc::FindDialogByTemplate(IDD_NETBIOS_FILTER);
    return d;
  }
  void End(int button) {
    ui->Click(d, button);
    ui->Settle();
  }
  HWND List() { return Item(d, IDC_NB_NAMES); }
  void AddName(const std::string& name) {
    ui->ReplaceText(d, IDC_NB_NAME, name);
    ui->Click(d, IDC_NB_ADD);
  }

  std::unique_ptr<CNetBiosFilterDlg> dlg;
  HWND d = nullptr;
  int result = -1;
};

TEST_F(NetBiosFilterTest, ShowsTheRecordSortedAndGivesItBackInItsOrder) {
  ASSERT_TRUE(Open({"hp", "SRV2|SRV1"}));
  EXPECT_EQ(mfc::Text(d), "NetBIOS Filtering");
  EXPECT_EQ(mfc::Text(Item(d, IDC_NB_FIRST_FLAG + 3)), "Host Announce");
  EXPECT_EQ(mfc::Items(List()), (Names{"SRV1", "SRV2"}));
  // The letters stand for the boxes in the order "plwhn", so "hp" ticks index 0 (p) and index 3
  // (h), whatever order the record has them in.
  const bool ticked[] = {true, false, false, true, false};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(mfc::Checked(Item(d, IDC_NB_FIRST_FLAG + i)), ticked[i]) << i;
  EXPECT_FALSE(mfc::Visible(Item(d, IDC_NB_NAME)));
  EXPECT_FALSE(mfc::Visible(Item(d, IDC_NB_ACTION_GROUP)));
  // Ticks the fifth box, n. The flags are written back in box order, which turns the stored "hp"
  // into "phn".
  ui->Click(d, IDC_NB_FIRST_FLAG + 4);
  End(IDOK);
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(dlg->m_filter.Names, "SRV1|SRV2");
  EXPECT_EQ(dlg->m_filter.Flags, "phn");
}

TEST_F(NetBiosFilterTest, StoredNamesAreCutAtEveryBar) {
  struct Case {
    const char* names;
    Names items;
  } cases[] = {{"", {}}, {"A", {"A"}}, {"A|", {"A"}}, {"A||B", {"A", "", "B"}}, {"|A", {"", "A"}}};
  for (const auto& c : cases) EXPECT_EQ(CNetBiosFilterDlg::SplitNames(c.names), c.items) << c.names;
}

TEST_F(NetBiosFilterTest, AddingTakesNewValidNamesOnly) {
  ASSERT_TRUE(Open({"", "SRV1"}));
  ui->Click(d, IDC_NB_ADD);
  EXPECT_EQ(mfc::Text(Item(d, IDC_NB_ADD)), "OK");
  EXPECT_EQ(mfc::Text(Item(d, IDC_NB_DELETE)), "Cancel");
  EXPECT_EQ(mfc::Text(Item(d, IDC_NB_ACTION_GROUP)), "&Add");
  EXPECT_TRUE(mfc::Visible(Item(d, IDC_NB_NAME)));
  EXPECT_FALSE(mfc::Enabled(List()));
  AddName("PRINTSRV");
  EXPECT_EQ(mfc::Text(Item(d, IDC_NB_NAME)), "") << "ready for the next name";
  // A name already listed and an empty one leave the list as it is, and no message box is
  // announced for them. The 15-character name after them is just within the limit.
  AddName("SRV1");
  AddName("");
  AddName("FIFTEENCHARSXYZ");
  EXPECT_EQ(mfc::Items(List()), (Names{"FIFTEENCHARSXYZ", "PRINTSRV", "SRV1"}));
  // A "|" would split the name when it is stored, and NetBIOS names are at most 15 characters long.
  for (const char* bad : {"SRV|3", "SIXTEENCHARSXYZW", "A\"B", "A*"}) {
    // The message has to be announced before the click that raises it.
    mfc::ExpectMessageBox(IDOK, "1 to 15 characters");
    AddName(bad);
    EXPECT_EQ(mfc::Text(Item(d, IDC_NB_NAME)), bad) << "left to be corrected";
  }
  EXPECT_EQ(mfc::Items(List()).size(), 3u);
  ui->Click(d, IDC_NB_DELETE);
  EXPECT_EQ(mfc::Text(Item(d, IDC_NB_ADD)), "&Add");
  EXPECT_TRUE(mfc::Enabled(List()));
  End(IDOK);
  EXPECT_EQ(dlg->m_filter.Names, "FIFTEENCHARSXYZ|PRINTSRV|SRV1");
}

TEST_F(NetBiosFilterTest, RemovingTakesTheSelectedNamesAndCancelKeepsTheRecord) {
  ASSERT_TRUE(Open({"w", "C|A|B|D"}));
  ui->Select(List(), 1);
  // The list shows A, B, C, D, so rows 1 and 3 are B and D. MK_CONTROL adds the second row to the
  // selection instead of replacing it.
  ui->Select(List(), 3, MK_CONTROL);
  ui->Click(d, IDC_NB_DELETE);
  EXPECT_EQ(mfc::Text(Item(d, IDC_NB_ACTION_GROUP)), "&Delete");
  EXPECT_FALSE(mfc::Enabled(List()));
  ui->Click(d, IDC_NB_ADD);
  EXPECT_EQ(mfc::Items(List()), (Names{"A", "C"}));
  EXPECT_EQ(mfc::Text(Item(d, IDC_NB_ADD)), "&Add");
  // Cancel of a removal removes nothing.
  ui->Click(d, IDC_NB_DELETE);
  // The first click entered the removing mode, where this same button means "Cancel".
  ui->Click(d, IDC_NB_DELETE);
  EXPECT_EQ(mfc::Items(List()).size(), 2u);
  End(IDCANCEL);
  EXPECT_EQ(result, IDCANCEL);
  // The record keeps its stored, unsorted order although two rows had left the list, because the
  // edits reach m_filter on OK.
  EXPECT_EQ(dlg->m_filter.Names, "C|A|B|D");
  EXPECT_EQ(dlg->m_filter.Flags, "w");
}

}  // namespace

// The access list page: the entries of a controller as rows, the fields and
// buttons as the user edits them, and what a transfer writes back.
#include "windows/zelvisdn/pages/AccAdapterDlg.h"

#include <gtest/gtest.h>

#include "windows/zelvisdn/pages/AccMainDlg.h"
#include "windows/zelvisdn/pages/ConfigPageTest.h"
#include "windows/zelvisdn/pages/ListPageTest.h"
#include "windows/zelvisdn/pages/PageIds.h"

// Stands outside the unnamed namespace because std::vector's comparison looks for it in the
// namespace of AclEntry.
static bool operator==(const AclEntry& a, const AclEntry& b) {
  return a.Allow == b.Allow && a.Drivers == b.Drivers && a.Number == b.Number && a.SubAddress == b.SubAddress;
}

namespace {

using zelvisdn::testing::ListPageTest;

// Opens the page on its own on a Windows NT 4 machine. A test adds its controllers first, then
// sets p from Open; the helpers below read the controls through p and so need it set.
class AccAdapterTest : public ListPageTest {
 protected:
  AccAdapterTest() : ListPageTest(emu::OsKind::kWinNT4) {}
  // Closes the page while the member and the base fixture still exist.
  ~AccAdapterTest() override { Close(page); }

  HWND List() { return Item(p, IDC_PAGE_LIST); }
  // Each row as image, number column and drivers column.
  std::vector<std::string> Rows() {
    std::vector<std::string> out;
    // The mode is visible only as the row's image, so it is asked for with LVM_GETITEM and written
    // as "+" for image 0 and "-" for another. A denied 4711-12 for NDIS and CAPI gives "- 4711-12
    // / NDIS | CAPI".
    for (int r = 0; r < mfc::RowCount(List()); ++r) {
      LVITEM item{};
      item.mask = LVIF_IMAGE;
      item.iItem = r;
      ui->Run([&] { ::SendMessage(List(), LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)); });
      out.push_back(std::string(item.iImage == 0 ? "+ " : "- ") + mfc::Cell(List(), r, 1) + " / " +
                    mfc::Cell(List(), r, 2));
    }
    return out;
  }
  // The fields: number and subaddress with their boxes, and the buttons.
  struct Fields {
    // Shown fills these by position, so both must keep the same order.
    bool hasMsn, msnEnabled;
    std::string msn;
    bool hasSub, subEnabled;
    std::string sub;
    bool add, replace, del;
    bool operator==(const Fields&) const = default;
  };
  Fields Shown() {
    return {mfc::Checked(Item(p, IDC_ACC_HAS_MSN)),        mfc::Enabled(Item(p, IDC_ACC_MSN)),
            mfc::Text(Item(p, IDC_ACC_MSN)),               mfc::Checked(Item(p, IDC_ACC_HAS_SUBADDRESS)),
            mfc::Enabled(Item(p, IDC_ACC_SUBADDRESS)),     mfc::Text(Item(p, IDC_ACC_SUBADDRESS)),
            mfc::Enabled(Item(p, IDC_ADD)),                mfc::Enabled(Item(p, IDC_REPLACE)),
            mfc::Enabled(Item(p, IDC_DELETE))};
  }
  // {ticked, enabled} of NDIS, COM, CAPI.
  std::vector<std::pair<bool, bool>> Drivers() {
    // The enabled half shows the rule that the last ticked driver is locked: {true, false} is a
    // box that is ticked and cannot be cleared.
    std::vector<std::pair<bool, bool>> out;
    for (int id : {IDC_ACC_NDIS, IDC_ACC_COM, IDC_ACC_CAPI})
      out.emplace_back(mfc::Checked(Item(p, id)), mfc::Enabled(Item(p, id)));
    return out;
  }
  // Uses the default argument -1, the controller shown.
  void Transfer() {
    ui->Run([&] { page.TransferDialogData(); });
  }

  CAccAdapterDlg page;
  HWND p = nullptr;
};

TEST_F(AccAdapterTest, EntriesShowAsRowsAndTheFieldsStartCleared) {
  ControllerSettings& c = AddController("ISDN 1");
  // Covers a driver combination with a subaddress, a denied entry, and all three bits (7) with a
  // number that is not made of digits and must be shown as it is.
  c.AclList = {{1, kAclNdis | kAclCapi, "123", "4"}, {0, kAclCom, "0711", ""}, {1, 7, "<>", ""}};
  p = Open(page);
  EXPECT_EQ(mfc::Columns(List()), (std::vector<std::string>{"Mode", "MSN / DN", "Drivers"}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"+ 123-4 / NDIS | CAPI", "- 0711 / COM", "+ <> / NDIS | COM | CAPI"}));
  EXPECT_TRUE(mfc::SelectedRows(List()).empty());
  EXPECT_TRUE(mfc::Checked(Item(p, IDC_ACC_ALLOWED)));
  EXPECT_FALSE(mfc::Checked(Item(p, IDC_ACC_DENIED)));
  // NDIS is the one driver ticked at the start and therefore locked.
  EXPECT_EQ(Drivers(), (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}, {false, true}}));
  // The number box is ticked but its field is empty, so Add is off; with no row selected, Replace
  // and Delete are off as well.
  EXPECT_EQ(Shown(), (Fields{true, true, "", false, false, "", false, false, false}));
  EXPECT_EQ(mfc::Text(Item(p, IDC_ACC_HAS_SUBADDRESS)), "Subaddress");
  EXPECT_EQ(mfc::Text(Item(p, IDC_ACC_COM)), "COM Port");

  // A row's values come into the fields; 123-4 is number 123 with subaddress 4.
  ui->ClickRow(List(), 0);
  // Now the fields are complete and a row is selected, which turns on all three buttons.
  EXPECT_EQ(Shown(), (Fields{true, true, "123", true, true, "4", true, true, true}));
  EXPECT_EQ(Drivers(), (std::vector<std::pair<bool, bool>>{{true, true}, {false, true}, {true, true}}));
  ui->ClickRow(List(), 1);
  EXPECT_TRUE(mfc::Checked(Item(p, IDC_ACC_DENIED)));
  EXPECT_EQ(Shown(), (Fields{true, true, "0711", false, false, "", true, true, true}));
  EXPECT_EQ(Drivers(), (std::vector<std::pair<bool, bool>>{{false, true}, {true, false}, {false, true}}));
  // Loading and looking at rows is no change, so Apply must still be off.
  EXPECT_FALSE(window.apply);
}

TEST_F(AccAdapterTest, AddReplaceAndDeleteEditTheListAndTheTransferWritesIt) {
  AddController("ISDN 1").AclList = {{1, kAclNdis, "5", ""}};
  p = Open(page);
  ui->Type(p, IDC_ACC_MSN, "4711");
  ui->Click(p, IDC_ACC_HAS_SUBADDRESS);
  EXPECT_FALSE(mfc::Enabled(Item(p, IDC_ADD))) << "a ticked subaddress box wants a subaddress";
  ui->Type(p, IDC_ACC_SUBADDRESS, "12");
  ui->Click(p, IDC_ACC_DENIED);
  // NDIS is still ticked from the starting state, so CAPI joins it and the new row has both
  // drivers.
  ui->Click(p, IDC_ACC_CAPI);
  ui->Click(p, IDC_ADD);
  EXPECT_TRUE(window.apply);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"- 4711-12 / NDIS | CAPI", "+ 5 / NDIS"}));  // sorted by number
  // The new row moved from the end to the top by sorting, "4711-12" coming before "5" as text, and
  // is still the selected one.
  EXPECT_EQ(mfc::SelectedRows(List()), (std::vector<int>{0}));

  // The same number again is refused.
  mfc::ExpectMessageBox(IDOK, "already exists");
  // The fields keep the entry after Add, so a second click offers the same number again. The
  // answer to the message box has to be set up before the click that raises it.
  ui->Click(p, IDC_ADD);
  EXPECT_EQ(mfc::MessageBoxes().back().caption, "Zelvanour ISDN Configuration");
  EXPECT_EQ(mfc::RowCount(List()), 2);

  // Replacing a row with its own number is no duplicate; with another row's it is.
  ui->ClickRow(List(), 1);
  ui->Click(p, IDC_ACC_COM);
  ui->Click(p, IDC_REPLACE);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"- 4711-12 / NDIS | CAPI", "+ 5 / NDIS | COM"}));
  ui->ClickRow(List(), 1);
  ui->Click(p, IDC_ACC_HAS_SUBADDRESS);
  // Row 1 is selected while the fields now spell 4711-12, the text of row 0. Excepting the
  // selected row does not help here, and row 1 must keep its 5.
  ui->Type(p, IDC_ACC_SUBADDRESS, "12");
  ui->ReplaceText(p, IDC_ACC_MSN, "4711");
  mfc::ExpectMessageBox(IDOK, "already exists");
  ui->Click(p, IDC_REPLACE);
  EXPECT_EQ(mfc::Cell(List(), 1, 1), "5");

  Transfer();
  // The stored order is that of the sorted rows, not the order of entry, and number and subaddress
  // arrive as separate fields.
  EXPECT_EQ(model->Controllers[0].AclList,
            (std::vector<AclEntry>{{0, kAclNdis | kAclCapi, "4711", "12"}, {1, kAclNdis | kAclCom, "5", ""}}));

  ui->ClickRow(List(), 0);
  ui->Click(p, IDC_DELETE);
  EXPECT_EQ(Rows(), (std::vector<std::string>{"+ 5 / NDIS | COM"}));
  // Deleting brings the fields back to their starting state, with no row selected.
  EXPECT_EQ(Shown(), (Fields{true, true, "", false, false, "", false, false, false}));
  Transfer();
  EXPECT_EQ(model->Controllers[0].AclList, (std::vector<AclEntry>{{1, kAclNdis | kAclCom, "5", ""}}));
}

TEST_F(AccAdapterTest, ANumberWithADashKeepsItsShapeThroughTheList) {
  // Both entries read 0711-4711 in the list. The first must come back into the fields as a whole
  // number without a subaddress.
  AddController("ISDN 1").AclList = {{0, kAclCapi, "0711-4711", ""}, {1, kAclNdis, "0711", "4711"}};
  p = Open(page);
  ui->ClickRow(List(), 0);
  EXPECT_EQ(mfc::Text(Item(p, IDC_ACC_MSN)), "0711-4711");
  EXPECT_FALSE(mfc::Checked(Item(p, IDC_ACC_HAS_SUBADDRESS)));
  // A row moved by sorting keeps its own values.
  ui->ClickHeader(List(), 2);
  ui->Click(p, IDC_ACC_ALLOWED);  // a change, so that the page writes back
  Transfer();
  auto& list = model->Controllers[0].AclList;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (AclEntry{0, kAclCapi, "0711-4711", ""}));
  EXPECT_EQ(list[1], (AclEntry{1, kAclNdis, "0711", "4711"}));
}

TEST_F(AccAdapterTest, FieldRulesOfBoxesAndEdits) {
  AddController("ISDN 1");
  p = Open(page);
  // Only CAPI ticked: CAPI cannot be cleared; ticking COM frees both.
  ui->Click(p, IDC_ACC_CAPI);
  // NDIS can be cleared here because CAPI was ticked first; alone it would be locked.
  ui->Click(p, IDC_ACC_NDIS);
  EXPECT_EQ(Drivers(), (std::vector<std::pair<bool, bool>>{{false, true}, {false, true}, {true, false}}));
  ui->Click(p, IDC_ACC_COM);
  EXPECT_EQ(Drivers(), (std::vector<std::pair<bool, bool>>{{false, true}, {true, true}, {true, true}}));

  // Clearing the MSN box empties the number; both boxes clear makes a complete entry.
  ui->Type(p, IDC_ACC_MSN, "4711");
  EXPECT_TRUE(mfc::Enabled(Item(p, IDC_ADD)));
  ui->Click(p, IDC_ACC_HAS_MSN);
  // Both boxes are clear, so nothing is missing and Add is on; no row is selected yet, so the
  // other two buttons are off.
  EXPECT_EQ(Shown(), (Fields{false, false, "", false, false, "", true, false, false}));
  ui->Click(p, IDC_ADD);
  // The number column is empty, hence the two blanks after the sign.
  EXPECT_EQ(Rows(), (std::vector<std::string>{"+  / COM | CAPI"}));
  mfc::ExpectMessageBox(IDOK, "already exists");
  // An empty number is compared like any other, so a second entry without a number is a duplicate.
  ui->Click(p, IDC_ADD);
  EXPECT_EQ(mfc::RowCount(List()), 1);
  ui->ClickRow(List(), 0);
  EXPECT_EQ(Shown(), (Fields{false, false, "", false, false, "", true, true, true}));

  // A ticked MSN box without a number leaves Add and Replace off.
  ui->Click(p, IDC_ACC_HAS_MSN);
  // Delete stays on because it needs a selected row and not complete fields.
  EXPECT_EQ(Shown(), (Fields{true, true, "", false, false, "", false, false, true}));

  // The edits take no more than the driver keeps of a number.
  ui->Type(p, IDC_ACC_MSN, "1234567890123456789012345");
  // 25 digits are typed and the first 21 stay.
  EXPECT_EQ(mfc::Text(Item(p, IDC_ACC_MSN)), "123456789012345678901");
  ui->Click(p, IDC_ACC_HAS_SUBADDRESS);
  ui->Type(p, IDC_ACC_SUBADDRESS, "9999999999999999999999");
  EXPECT_EQ(mfc::Text(Item(p, IDC_ACC_SUBADDRESS)).size(), kAclFieldChars);
}

TEST_F(AccAdapterTest, SwitchingTheControllerKeepsTheFirstListAndAHiddenPageWritesNothing) {
  AddController("ISDN 1").AclList = {{1, kAclNdis, "1", ""}};
  AddController("ISDN 2").AclList = {{0, kAclCom, "2", ""}};
  p = Open(page);
  ui->Type(p, IDC_ACC_MSN, "11");
  ui->Click(p, IDC_ADD);
  ui->Select(Item(p, IDC_CONTROLLER), 1);
  EXPECT_EQ(app->CurrentController, 1);
  // The added 11 was not transferred by the test; switching the controller wrote it to the first
  // one.
  EXPECT_EQ(model->Controllers[0].AclList,
            (std::vector<AclEntry>{{1, kAclNdis, "1", ""}, {1, kAclNdis, "11", ""}}));
  EXPECT_EQ(Rows(), (std::vector<std::string>{"- 2 / COM"}));

  Hide(page);
  model->Controllers[1].AclList.clear();  // changed elsewhere while the page is hidden
  // The hidden page still holds the old row of ISDN 2, and a transfer must not bring it back into
  // the emptied record.
  Transfer();
  EXPECT_TRUE(model->Controllers[1].AclList.empty());
  Show(page);
  // Showing the page reads the record again, so the stale row is gone.
  EXPECT_TRUE(Rows().empty());
  ui->Click(p, IDC_ACC_COM);
  // CDialog would answer Escape by cancelling the dialog; PreTranslateMessage has to stop the key
  // first.
  ui->Key(VK_ESCAPE);
  EXPECT_TRUE(mfc::Visible(p)) << "the page closed itself";
}

// Both access-control pages in the configuration window, saved by Apply.
TEST_F(ConfigPageTest, TheAccessPagesOfTheWindowReachTheSave) {
  Open();
  HWND main = Show("Access Control Settings", PAGE_ACCESS);
  ASSERT_TRUE(main);
  // Both pages are edited before the one Apply: the main page is no longer the one on show by
  // then, yet its switch must be saved too.
  ui->Click(main, IDC_ACC_ENABLE);
  HWND list = Show("Access Control Settings/Adapter specific settings", PAGE_ACCESS_ADAPTER);
  ASSERT_TRUE(list);
  ui->Type(list, IDC_ACC_MSN, "0301234");
  ui->Click(list, IDC_ACC_DENIED);
  ui->Click(list, IDC_ADD);
  ui->Click(Hwnd(), IDC_APPLY);
  // A single save carries the changes of both pages.
  ASSERT_EQ(model->saves, 1);
  EXPECT_EQ(model->saved[0].AccessControl, 1u);
  EXPECT_EQ(model->saved[0].AclList, (std::vector<AclEntry>{{0, kAclNdis, "0301234", ""}}));
  // The second controller was not edited and must not receive the first one's entry.
  EXPECT_TRUE(model->saved[1].AclList.empty());
}

}  // namespace

// The MSN page: its columns, the list buttons, add, replace and delete in
// every configuration, the transfer.
#include "windows/zelvisdn/pages/MsnDlg.h"

#include <gtest/gtest.h>

#include "windows/zelvisdn/pages/ConfigPageTest.h"

namespace {

// Sets up a controller with two numbers, of which 4712 is also used by a COM port and an incoming
// NDIS entry, so a test can see whether an edit on the page reaches the other configurations. A
// stored number carries its subaddress after a bar, as in "4711|5".
class MsnPage : public ConfigPageTest {
 protected:
  // The setup is a parameter so that a derived fixture can run the same page on another machine.
  explicit MsnPage(ConfigPageSetup setup = TwoPorts()) : ConfigPageTest(setup) {
    C(0).MsnAll = {{"", "4712"}, {"", "4711|5"}};
    C(0).IsdnSwitchType = C(1).IsdnSwitchType = 4;
    ComPortEntry port;
    port.COMPort = "COM3";
    port.MSN = "4712";
    C(0).ComPorts = {port};
    C(0).NdisIn = {{1, "", "4712"}};
  }
  HWND OpenPage() {
    Open();
    page = Show("MSN Settings", PAGE_MSN);
    return page;
  }
  HWND List() { return mfc::Control(page, IDC_MSN_LIST); }
  bool On(int id) { return mfc::Enabled(mfc::Control(page, id)); }
  // Leaving the page for another tree item makes it write its list to the model, so the tests read
  // MsnAll after this call.
  void Transfer() { ui->SelectTreeItem(Tree(), "General Informations"); }
  HWND page = nullptr;
};

TEST_F(MsnPage, ListsNumberAndSubaddressAndStoresThemAgain) {
  OpenPage();
  EXPECT_EQ(mfc::Columns(List()), (std::vector<std::string>{"MSN / DN", "Subaddress"}));
  // 4711 stands in row 1, below 4712: loading keeps the stored order, and a transfer without edits
  // gives it back unchanged.
  EXPECT_EQ(mfc::Row(List(), 1), (std::vector<std::string>{"4711", "5"}));
  Transfer();
  ASSERT_EQ(C(0).MsnAll.size(), 2u);
  EXPECT_EQ(C(0).MsnAll[0].MSN, "4712");
  EXPECT_EQ(C(0).MsnAll[1].MSN, "4711|5");
}

TEST_F(MsnPage, ButtonStatesFollowTheFieldsAndTheSelection) {
  OpenPage();
  HWND list = List();
  // In this order: a plain click on the first row of a case starts a new selection.
  struct {
    // Add needs a number, replace a number and exactly one row, delete one or two rows.
    std::vector<int> rows;
    const char* msn;
    bool add, replace, del;
  } cases[] = {{{}, "", false, false, false},  {{}, "1", true, false, false}, {{0}, "", false, false, true},
               {{0}, "1", true, true, true},   {{0, 1}, "", false, false, true}, {{0, 1}, "1", true, false, true}};
  // The cases without rows click nothing and so rely on an untouched selection; they have to stay
  // first.
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.rows.size(); ++i) ui->ClickRow(list, c.rows[i], i ? MK_CONTROL : 0);
    // A click on a row fills the fields with its number, so the text is set after the clicks.
    ui->ReplaceText(page, IDC_MSN_NUMBER, c.msn);
    ui->ReplaceText(page, IDC_MSN_SUBADDRESS, "");
    EXPECT_EQ(On(IDC_ADD), c.add) << c.rows.size() << " rows, \"" << c.msn << "\"";
    EXPECT_EQ(On(IDC_REPLACE), c.replace) << c.rows.size() << " rows, \"" << c.msn << "\"";
    EXPECT_EQ(On(IDC_DELETE), c.del) << c.rows.size() << " rows, \"" << c.msn << "\"";
  }
}

TEST_F(MsnPage, AddSortsTheListAndRefusesANumberTwice) {
  OpenPage();
  ui->Type(page, IDC_MSN_NUMBER, "4710");
  ui->Click(page, IDC_ADD);
  // 4710 is smaller than both stored numbers, so row 0 shows that adding sorts the list.
  EXPECT_EQ(mfc::Cell(List(), 0, 0), "4710");
  EXPECT_EQ(mfc::RowCount(List()), 3);
  EXPECT_TRUE(ApplyEnabled());
  mfc::ExpectMessageBox(IDOK, "already exists");
  // The fields still hold 4710 after the first add, so the same click now offers a duplicate.
  ui->Click(page, IDC_ADD);
  EXPECT_EQ(mfc::MessageBoxes().back().caption, "Zelvanour ISDN Configuration");
  EXPECT_EQ(mfc::RowCount(List()), 3);
}

TEST_F(MsnPage, TheFieldsTakeDigitsOnlyAndANumberIsRequired) {
  OpenPage();
  // The bar has to be dropped as well, since it separates number and subaddress in the stored
  // form.
  ui->Type(page, IDC_MSN_NUMBER, "47-1|x1");
  EXPECT_EQ(mfc::Text(mfc::Control(page, IDC_MSN_NUMBER)), "4711");
  ui->ReplaceText(page, IDC_MSN_NUMBER, "");
  ui->Type(page, IDC_MSN_SUBADDRESS, "7");
  ui->Click(page, IDC_ADD);
  EXPECT_EQ(mfc::RowCount(List()), 2);
  // A subaddress alone adds no row; the focus moves to the number that is missing.
  EXPECT_EQ(Focus(), mfc::Control(page, IDC_MSN_NUMBER));
}

TEST_F(MsnPage, ReplaceChangesTheNumberInEveryConfiguration) {
  OpenPage();
  ui->ClickRow(List(), 0);  // 4712
  EXPECT_EQ(mfc::Text(mfc::Control(page, IDC_MSN_NUMBER)), "4712");
  ui->ReplaceText(page, IDC_MSN_NUMBER, "4713");
  ui->Type(page, IDC_MSN_SUBADDRESS, "1");
  mfc::ExpectMessageBox(IDCANCEL, "replaced in all configurations");
  // Cancel leaves the configurations alone and the fields filled, so the next click can repeat the
  // replace without new typing.
  ui->Click(page, IDC_REPLACE);
  EXPECT_EQ(C(0).ComPorts[0].MSN, "4712");
  mfc::ExpectMessageBox(IDOK, "replaced in all configurations");
  ui->Click(page, IDC_REPLACE);
  // The port and the NDIS entry change with the click itself, before any transfer.
  EXPECT_EQ(C(0).ComPorts[0].MSN, "4713|1");
  EXPECT_EQ(C(0).NdisIn[0].MSN, "4713|1");
  Transfer();
  // The replaced number has moved from index 0 to 1, because "4711|5" now sorts before "4713|1".
  EXPECT_EQ(C(0).MsnAll[1].MSN, "4713|1");
}

TEST_F(MsnPage, DeleteRemovesTheNumbersEverywhereAndNeedsOneOrTwoRows) {
  // A third number is needed to select more rows than delete accepts.
  C(0).MsnAll.push_back({"", "4719"});
  OpenPage();
  for (int r = 0; r < 3; ++r) ui->ClickRow(List(), r, r ? MK_CONTROL : 0);
  EXPECT_FALSE(On(IDC_DELETE));
  // The plain click drops the selection of three; with the next click rows 0 and 2 are selected,
  // 4712 and 4719.
  ui->ClickRow(List(), 2);
  ui->ClickRow(List(), 0, MK_CONTROL);
  mfc::ExpectMessageBox(IDOK, "these numbers will be");
  ui->Click(page, IDC_DELETE);
  // The COM port stays and only loses its number, while the NDIS entry disappears as a whole.
  EXPECT_TRUE(C(0).ComPorts[0].MSN.empty());
  EXPECT_TRUE(C(0).NdisIn.empty());
  EXPECT_EQ(mfc::RowCount(List()), 1);
  Transfer();
  ASSERT_EQ(C(0).MsnAll.size(), 1u);
  EXPECT_EQ(C(0).MsnAll[0].MSN, "4711|5");
}

TEST_F(MsnPage, TheColumnsFollowTheControllersProtocol) {
  C(1).IsdnSwitchType = 22;  // a United States protocol: SPIDs
  C(1).MsnAll = {{"0123", "5551234|7"}};
  OpenPage();
  ui->Select(mfc::Control(page, IDC_CONTROLLER), 1);
  EXPECT_EQ(mfc::Columns(List()), (std::vector<std::string>{"SPID", "MSN / DN", "Subaddress"}));
  EXPECT_EQ(mfc::Row(List(), 0), (std::vector<std::string>{"0123", "5551234", "7"}));
  ui->Select(mfc::Control(page, IDC_CONTROLLER), 0);
  EXPECT_EQ(mfc::Columns(List()).size(), 2u);
  // Showing the number in three columns and switching away must leave the SPID and the joined
  // number as they were.
  EXPECT_EQ(C(1).MsnAll[0].SPID, "0123");
  EXPECT_EQ(C(1).MsnAll[0].MSN, "5551234|7");
}

// The same page on a machine whose CAPI names another manufacturer.
class ForeignCapiMsnPage : public MsnPage {
 protected:
  // Static, because it is called for the base constructor's argument, before the object's bases
  // exist.
  static ConfigPageSetup Machine() {
    ConfigPageSetup s = TwoPorts();
    s.capi.manufacturer = "Other Maker";
    return s;
  }
  ForeignCapiMsnPage() : MsnPage(Machine()) {}
};

TEST_F(ForeignCapiMsnPage, DeletesWithoutAskingAndMirrorsTheCapiList) {
  OpenPage();
  ui->ClickRow(List(), 0);
  // No message box is announced here: on this machine the delete asks nothing.
  ui->Click(page, IDC_DELETE);
  ui->SelectTreeItem(Tree(), "General Informations");
  ASSERT_EQ(C(0).MsnAll.size(), 1u);
  // The transfer also writes the remaining numbers, without SPIDs, to the CAPI list.
  EXPECT_EQ(C(0).MsnCapi, std::vector<std::string>{"4711|5"});
}

}  // namespace

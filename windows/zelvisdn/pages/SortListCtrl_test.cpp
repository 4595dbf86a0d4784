/*
 * Drives the list control inside a live dialog and checks what a user would see: row order after
 * header clicks, the row helpers, column widths and the painted highlight. The fixture builds a
 * dialog template in memory, creates the dialog through ui->Run and keeps the list's window handle
 * for the mfc inspection helpers. Each test first calls Fill for its columns and rows, then acts
 * by simulated clicks or direct calls and reads the result back. Fill stores every row's source
 * index as item data, which lets a test see whether texts and data moved together in a sort.
 */
#include "windows/zelvisdn/pages/SortListCtrl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "windows/zelvisdn/pages/PageTest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The template creates the controls under these ids and DDX_Control finds the list by kList, so
// both places have to use the same constants.
constexpr int kHost = 9001;
constexpr int kList = 1503;
constexpr int kOther = 1014;

class CHostDlg : public CDialog {
 public:
  CHostDlg() : CDialog(kHost) {}
  CSortListCtrl list;

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    CDialog::DoDataExchange(dx);
    // The template creates a plain WC_LISTVIEW window; this call attaches it to the CSortListCtrl
    // object. Without it, header clicks and painting would never reach the class under test.
    DDX_Control(dx, kList, list);
  }
};

class SortListTest : public PageTest {
 protected:
  SortListTest() {
    mfc::DialogTemplate host;
    host.id = kHost;
    host.caption = "Host";
    host.cx = 300;
    host.cy = 160;
    // The edit control is there as a second place for the focus: the highlight test clicks it to
    // take the focus from the list. The list is created without LVS_SHOWSELALWAYS, on which the
    // same test depends.
    host.Add(mfc::EditText(kOther, 5, 5, 60, 12))
        .Add(mfc::Control("", kList, WC_LISTVIEW, LVS_REPORT | WS_BORDER | WS_TABSTOP, 5, 20, 290, 130));
    resources.AddDialog(host);
    // The template has to be registered before Create looks it up by id, and the list's handle
    // exists only once Create has run the data exchange, so it is read afterwards.
    ui->Run([&] {
      dlg.Create(kHost);
      dlg.ShowWindow(SW_SHOW);
    });
    list = dlg.list.m_hWnd;
  }
  ~SortListTest() override {
    // The window goes while the dialog object and the inherited ui still exist; members and base
    // class are destroyed only after this body.
    ui->Run([&] { dlg.DestroyWindow(); });
  }

  // Columns Name (kind 1), Number (kind 2), Value (kind 5), Note (no kind);
  // item data = the row's number in `rows`.
  void Fill(const std::vector<std::vector<const char*>>& rows, std::initializer_list<int> kinds = {1, 2, 5}) {
    ui->Run([&] {
      CSortListCtrl& l = dlg.list;
      l.InsertColumn(0, "Name", LVCFMT_LEFT, 50);
      l.InsertColumn(1, "Number", LVCFMT_RIGHT, 50);
      l.InsertColumn(2, "Value", LVCFMT_LEFT, 50);
      l.InsertColumn(3, "Note", LVCFMT_LEFT, 50);
      // Sorting is turned on only if the kinds were accepted, so a refused set leaves the list
      // unsortable. The default three kinds leave column 3 without one.
      if (l.SetColumnKinds(kinds)) l.SetSortable(TRUE);
      l.SetHighlightType(CSortListCtrl::HIGHLIGHT_ALLCOLUMNS);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // InsertItem takes the text of column 0 and returns the row's index; the other cells are
        // set by that index. A row may have fewer than four texts, and its remaining cells stay
        // empty.
        int at = l.InsertItem(static_cast<int>(i), rows[i][0]);
        for (std::size_t c = 1; c < rows[i].size(); ++c) l.SetItemText(at, static_cast<int>(c), rows[i][c]);
        l.SetItemData(at, i);
      }
    });
  }

  std::vector<std::string> ColumnTexts(int column) {
    std::vector<std::string> out;
    // Reads from the top row down, so the result is the displayed order itself.
    for (int r = 0; r < mfc::RowCount(list); ++r) out.push_back(mfc::Cell(list, r, column));
    return out;
  }

  // Every row still carries its own item data after a sort.
  void ExpectDataFollowsRows(const std::vector<std::vector<const char*>>& rows) {
    for (int r = 0; r < mfc::RowCount(list); ++r) {
      DWORD_PTR data = dlg.list.GetItemData(r);
      // The data is about to index `rows`, so a value out of range must stop here. ASSERT leaves
      // only this helper; the calling test goes on, marked as failed.
      ASSERT_LT(data, rows.size());
      EXPECT_EQ(mfc::Cell(list, r, 0), rows[data][0]) << "row " << r;
    }
  }

  CHostDlg dlg;
  HWND list = nullptr;
};

// The numbers are chosen so that text order would give a different result: as texts, "10" and
// "100" come before "9", and "10" before "2.5".
const std::vector<std::vector<const char*>> kRows = {
    {"delta", "10", "2.5", "x"}, {"Alpha", "9", "10", "y"}, {"charlie", "-3", "0.5", "z"}, {"bravo", "100", "-1", "w"}};

TEST_F(SortListTest, HeaderClicksSortAscendingThenDescending) {
  Fill(kRows);
  ui->ClickHeader(list, 0);
  EXPECT_THAT(ColumnTexts(0), ElementsAre("Alpha", "bravo", "charlie", "delta"));
  // A second click on the same column reverses it. The click on column 1 that follows starts
  // ascending again, although the last sort was descending.
  ui->ClickHeader(list, 0);
  EXPECT_THAT(ColumnTexts(0), ElementsAre("delta", "charlie", "bravo", "Alpha"));
  ui->ClickHeader(list, 1);
  EXPECT_THAT(ColumnTexts(1), ElementsAre("-3", "9", "10", "100")) << "integers by value";
  ui->ClickHeader(list, 2);
  EXPECT_THAT(ColumnTexts(2), ElementsAre("-1", "0.5", "2.5", "10")) << "2.5 before 10";
  ExpectDataFollowsRows(kRows);
  EXPECT_FALSE(dlg.list.IsSorting());
}

TEST_F(SortListTest, ClicksThatDoNotSort) {
  Fill(kRows);
  std::vector<std::string> before = ColumnTexts(0);
  ui->ClickHeader(list, 0, /*rightButton=*/true);
  EXPECT_EQ(ColumnTexts(0), before) << "right button";
  ui->ClickHeader(list, 3);
  EXPECT_EQ(ColumnTexts(0), before) << "a column without kind";
  // Refused clicks leave no trace: the sorted column still has its initial value.
  EXPECT_EQ(dlg.list.GetSortedColumn(), -1);

  // Column 0 keeps its kind, so here the switch alone stops the sort.
  ui->Run([&] { dlg.list.SetSortable(FALSE); });
  ui->ClickHeader(list, 0);
  EXPECT_EQ(ColumnTexts(0), before) << "not sortable";
}

TEST_F(SortListTest, TextKindsCompareBytesOrIgnoreCase) {
  // Kind 0 orders by byte value: A is 65, B 66, a 97 and b 98, so both capitals come first.
  Fill({{"b"}, {"B"}, {"a"}, {"A"}}, {0});
  ui->ClickHeader(list, 0);
  EXPECT_THAT(ColumnTexts(0), ElementsAre("A", "B", "a", "b"));
  // New kinds do not reset the sorted column or its direction, so the next click counts as the
  // second one and sorts descending.
  ui->Run([&] { dlg.list.SetColumnKinds({1}); });
  ui->ClickHeader(list, 0);
  std::vector<std::string> t = ColumnTexts(0);
  // "b" and "B" are equal for this kind and may come in either order, so only neighbours are
  // compared, ignoring case.
  for (std::size_t i = 1; i < t.size(); ++i)
    EXPECT_GE(CString(t[i - 1].c_str()).CompareNoCase(t[i].c_str()), 0) << "the second click on the column: descending";
}

// Kind 2 compares instead of subtracting, so values far apart (whose
// difference does not fit in an int) still come out in order.
TEST_F(SortListTest, IntegerKindHasNoOverflow) {
  // Subtracting would give 2147483647 - (-2147483648) = 4294967295, too large for a 32-bit int.
  // 9999999999 does not fit in one even by itself and must still come last.
  Fill({{"a", "2147483647"}, {"b", "-2147483648"}, {"c", "0"}, {"d", "-5"}, {"e", "9999999999"}});
  ui->ClickHeader(list, 1);
  EXPECT_THAT(ColumnTexts(1), ElementsAre("-2147483648", "-5", "0", "2147483647", "9999999999"));
}

// Equal values compare as "greater" (kind 5) or, for dates, "later" both
// ways; sorted descending that is no strict weak ordering at all. The sort
// still keeps every row with its data and orders the rest.
TEST_F(SortListTest, EqualKeysInDescendingOrder) {
  std::vector<std::vector<const char*>> rows;
  const char* names[] = {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11"};
  const char* values[] = {"1.5", "1.5", "3", "1.5", "3", "1.5", "0", "1.5", "3", "1.5", "1.5", "0"};
  const char* dates[] = {"01/02/2003", "01/02/2003", "05/06/2007", "01/02/2003", "05/06/2007", "bad",
                         "01/02/2003", "01/02/2003", "05/06/2007", "01/02/2003", "01/02/2003", "01/02/2003"};
  for (int i = 0; i < 12; ++i) rows.push_back({names[i], "1", values[i], dates[i]});
  // Kind 3 makes the fourth column a date column. One of its texts, "bad", is no date; for this
  // column the test checks that rows and data survive, not their order.
  Fill(rows, {1, 2, 5, 3});
  ui->ClickHeader(list, 2);
  ui->ClickHeader(list, 2);
  std::vector<std::string> v = ColumnTexts(2);
  // With > as the comparison, is_sorted accepts equal neighbours and fails only where a larger
  // value follows a smaller one.
  EXPECT_TRUE(std::is_sorted(v.begin(), v.end(), [](const std::string& a, const std::string& b) { return std::stod(a) > std::stod(b); }))
      << ::testing::PrintToString(v);
  ExpectDataFollowsRows(rows);
  ui->ClickHeader(list, 3);
  ui->ClickHeader(list, 3);
  EXPECT_EQ(mfc::RowCount(list), 12);
  ExpectDataFollowsRows(rows);
  ui->ClickHeader(list, 1);  // all equal integers
  ui->ClickHeader(list, 1);
  ExpectDataFollowsRows(rows);
}

TEST_F(SortListTest, SortColumnModes) {
  Fill(kRows);
  // The steps build on each other, since each call starts from the column and direction the
  // previous one left.
  ui->Run([&] { dlg.list.SortColumn(0, 2); });
  EXPECT_THAT(ColumnTexts(0), ElementsAre("Alpha", "bravo", "charlie", "delta"));
  ui->Run([&] { dlg.list.SortColumn(0, 2); });
  EXPECT_THAT(ColumnTexts(0), ElementsAre("Alpha", "bravo", "charlie", "delta")) << "mode 2 stays ascending";
  // Column 1 was not the sorted column, yet mode 0 puts it in descending order at once. Mode 1
  // then acts as a click on a descending column and turns it ascending.
  ui->Run([&] { dlg.list.SortColumn(1, 0); });
  EXPECT_THAT(ColumnTexts(1), ElementsAre("100", "10", "9", "-3")) << "mode 0 sorts descending";
  ui->Run([&] { dlg.list.SortColumn(1, 1); });
  EXPECT_THAT(ColumnTexts(1), ElementsAre("-3", "9", "10", "100")) << "other modes click";
}

TEST_F(SortListTest, ColumnKindsAboveSixAreRefused) {
  // The 7 makes SetColumnKinds return FALSE, so Fill never turns sorting on and even column 0,
  // whose kind 1 is valid, ignores clicks.
  Fill(kRows, {1, 7});
  EXPECT_FALSE(dlg.list.IsSortable());
  std::vector<std::string> before = ColumnTexts(0);
  ui->ClickHeader(list, 0);
  EXPECT_EQ(ColumnTexts(0), before);
}

TEST_F(SortListTest, AddRowSelectsOnlyTheNewRowAndSkipsCells) {
  Fill(kRows);
  // Two rows are selected beforehand so that AddRow has a multiple selection to clear.
  ui->ClickRow(list, 1);
  ui->ClickRow(list, 2, MK_CONTROL);
  EXPECT_THAT(mfc::SelectedRows(list), ElementsAre(1, 2));
  BOOL added = FALSE;
  // The skipped cell does not leave a gap: "echo" lands in column 0, "5" in 1 and "7" in 2, and
  // Note stays empty.
  ui->Run([&] { added = dlg.list.AddRow(1, {CSortListCell("skipped", 1), "echo", "5", "7"}); });
  EXPECT_TRUE(added);
  EXPECT_THAT(mfc::Row(list, 1), ElementsAre("echo", "5", "7", ""));
  EXPECT_THAT(mfc::SelectedRows(list), ElementsAre(1));
  EXPECT_EQ(mfc::RowState(list, 1, LVIS_FOCUSED), LVIS_FOCUSED);
  // Position -1 appends the row at the end.
  ui->Run([&] { added = dlg.list.AddRow(-1, {"foxtrot"}); });
  EXPECT_EQ(mfc::Cell(list, mfc::RowCount(list) - 1, 0), "foxtrot");
  EXPECT_THAT(mfc::SelectedRows(list), ElementsAre(mfc::RowCount(list) - 1));
}

TEST_F(SortListTest, DeleteSelectedRowsRemovesExactlyThose) {
  // Each text equals its row's index. Deleting 1, 3 and 4 upwards with unadjusted indices would
  // remove "1" and then "4", because the rows move up, and leave "3" behind.
  Fill({{"0"}, {"1"}, {"2"}, {"3"}, {"4"}, {"5"}});
  ui->ClickRow(list, 1);
  ui->ClickRow(list, 3, MK_CONTROL);
  ui->ClickRow(list, 4, MK_CONTROL);
  int deleted = 0;
  CArray<int, int> selected;
  ui->Run([&] {
    // The selection has to be read first, as the deletion takes the selected rows with it.
    dlg.list.GetSelectedRows(selected);
    deleted = dlg.list.DeleteSelectedRows();
  });
  EXPECT_EQ(selected.GetSize(), 3);
  EXPECT_EQ(deleted, 3);
  EXPECT_THAT(ColumnTexts(0), ElementsAre("0", "2", "5"));
  EXPECT_EQ(dlg.list.GetFirstSelectedRow(), -1);
}

TEST_F(SortListTest, AutoSizeFitsTextsAndFillsTheLastColumn) {
  // In column 0 the header is wider than the cell, in column 1 the cell is wider than the header,
  // so both sources of the width are tested.
  Fill({{"a", "12345678901234567890", "x", "y"}});
  ui->Run([&] { dlg.list.AutoSizeColumns(-1, 20); });
  int name = dlg.list.GetColumnWidth(0), number = dlg.list.GetColumnWidth(1), note = dlg.list.GetColumnWidth(3);
  EXPECT_EQ(name, dlg.list.GetStringWidth("Name") + 20) << "the header is wider than the cell";
  EXPECT_EQ(number, dlg.list.GetStringWidth("12345678901234567890") + 20);
  CRect client;
  dlg.list.GetClientRect(&client);
  // The first three widths add up to the left edge of the last column.
  int left = name + number + dlg.list.GetColumnWidth(2);
  EXPECT_EQ(left + note, client.right) << "the last column reaches the right edge";
}

// The rows are drawn by the control: a selected row is highlighted across
// all columns (type 1), to the window's edge (type 2) or on its label only
// (type 0); without the focus (and without "always show selection") it is
// not highlighted.
TEST_F(SortListTest, WholeRowHighlight) {
  Fill(kRows);
  const COLORREF highlight = ::GetSysColor(COLOR_HIGHLIGHT);
  // Forces a paint and collects the fills in the highlight colour. textColorOf reads the recorded
  // last paint, so it describes the state at the most recent call of this function.
  auto highlightFills = [&] {
    std::vector<RECT> out;
    for (const mfc::PaintOp& op : mfc::PaintNow(list))
      if (op.kind == mfc::PaintOp::kFill && op.color == highlight) out.push_back(op.rect);
    return out;
  };
  auto textColorOf = [&](const char* text) {
    for (const mfc::PaintOp& op : mfc::LastPaint(list))
      if (op.kind == mfc::PaintOp::kText && op.text == text) return op.color;
    // CLR_NONE stands for a text that was not drawn, so a missing cell fails the colour checks.
    return CLR_NONE;
  };
  CRect bounds, label, client;
  dlg.list.GetItemRect(2, bounds, LVIR_BOUNDS);
  dlg.list.GetItemRect(2, label, LVIR_LABEL);
  dlg.list.GetClientRect(&client);

  // Selects and focuses the row within the list without giving the list window the keyboard focus;
  // the click further down gives it both.
  ui->Run([&] { dlg.list.SetItemState(2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED); });
  EXPECT_TRUE(highlightFills().empty()) << "the list has no focus";

  ui->ClickRow(list, 2);
  std::vector<RECT> fills = highlightFills();
  // One fill for the whole row, not one for each column.
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_TRUE(::EqualRect(&fills[0], &bounds)) << "across all columns";
  EXPECT_EQ(textColorOf("charlie"), ::GetSysColor(COLOR_HIGHLIGHTTEXT));
  EXPECT_EQ(textColorOf("-3"), ::GetSysColor(COLOR_HIGHLIGHTTEXT));
  bool focusRect = false;
  for (const mfc::PaintOp& op : mfc::LastPaint(list)) focusRect |= op.kind == mfc::PaintOp::kFocusRect;
  EXPECT_TRUE(focusRect);

  ui->Run([&] { dlg.list.SetHighlightType(CSortListCtrl::HIGHLIGHT_ROW); });
  fills = highlightFills();
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].right, client.right) << "to the right edge";

  ui->Run([&] { dlg.list.SetHighlightType(CSortListCtrl::HIGHLIGHT_NORMAL); });
  fills = highlightFills();
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].left, label.left);
  EXPECT_LT(fills[0].right, label.right) << "the label, narrowed to its text";
  EXPECT_EQ(textColorOf("-3"), ::GetSysColor(COLOR_WINDOWTEXT)) << "other columns in window colours";

  ui->Click(dlg.m_hWnd, kOther);
  EXPECT_TRUE(highlightFills().empty()) << "the focus went elsewhere";
  // A refused type changes nothing, and the call returns the type still in force.
  EXPECT_EQ(dlg.list.SetHighlightType(7), CSortListCtrl::HIGHLIGHT_NORMAL);
  EXPECT_EQ(dlg.list.GetHighlightType(), CSortListCtrl::HIGHLIGHT_NORMAL) << "types above 2 are ignored";
}

TEST_F(SortListTest, ClickOnTheStateImageTogglesIt) {
  Fill(kRows);
  CImageList states;
  ui->Run([&] {
    // A bitmap 32 wide cut into images of 16 gives two state images. INDEXTOSTATEIMAGEMASK counts
    // from 1, so the click has to switch between 1 and 2.
    resources.AddBitmap(1103, 32, 16);
    states.Create(1103, 16, 0, RGB(0, 255, 0));
    dlg.list.SetImageList(&states, LVSIL_STATE);
    dlg.list.SetItemState(1, INDEXTOSTATEIMAGEMASK(1), LVIS_STATEIMAGEMASK);
  });
  ui->ClickStateImage(list, 1);
  EXPECT_EQ(mfc::RowState(list, 1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
  ui->ClickStateImage(list, 1);
  EXPECT_EQ(mfc::RowState(list, 1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
  // `states` ends with this test body while the dialog lives on until the fixture's destructor, so
  // the list must let go of the images first.
  ui->Run([&] { dlg.list.SetImageList(nullptr, LVSIL_STATE); });
}

}  // namespace

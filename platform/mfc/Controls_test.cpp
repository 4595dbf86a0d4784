// Notifications of the tree, IP address, list box and list view controls
// and of focus changes, as the pages rely on them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/testing/UiTest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A dialog holding one control of each kind under test writes every notification it handles as a
// text line, and the tests compare that log with what a user or the program just did. The fixture
// registers the template, creates the dialog and shows it before each test. Changes made by the
// program run inside ui->Run, while user gestures go through the other methods of ui. Most tests
// match the whole log in order, so one extra or missing notification fails them.
constexpr int kDlg = 200;
// The template, the message map and DoDataExchange all use these ids, so a control added to one of
// them usually needs an entry in the others.
constexpr int kTree = 1001, kIp = 1023, kList = 1178, kView = 1503, kEdit = 1014, kButton = 1009;

class CRecorderDlg : public CDialog {
 public:
  CRecorderDlg() : CDialog(kDlg) {}
  // Handlers append in order of arrival. A test interested only in later notifications has to
  // clear this first.
  std::vector<std::string> events;
  CTreeCtrl tree;
  CIPAddressCtrl ip;
  CListBox list;
  CListCtrl view;

 protected:
  // Ties four members to the template's windows, which the tests then reach through m_hWnd. The
  // edit and the button have no member and are looked up by id.
  void DoDataExchange(CDataExchange* dx) override {
    DDX_Control(dx, kTree, tree);
    DDX_Control(dx, kIp, ip);
    DDX_Control(dx, kList, list);
    DDX_Control(dx, kView, view);
  }
  afx_msg void OnSelChanged(NMHDR* h, LRESULT*) {
    auto* nm = reinterpret_cast<NMTREEVIEW*>(h);
    // The lParam is the number given when the item was inserted, so the log can tell items apart
    // without their texts.
    events.push_back("TVN_SELCHANGED action=" + std::to_string(nm->action) + " data=" + std::to_string(nm->itemNew.lParam));
  }
  afx_msg void OnFieldChanged(NMHDR* h, LRESULT*) {
    auto* nm = reinterpret_cast<NMIPADDRESS*>(h);
    events.push_back("IPN_FIELDCHANGED " + std::to_string(nm->iField) + "=" + std::to_string(nm->iValue));
    // 224 to 239 is the range of IPv4 multicast addresses. The address is cleared from within the
    // control's own notification, so this also covers a handler that changes the control while the
    // user is still entering fields.
    if (nm->iField == 0 && nm->iValue >= 224 && nm->iValue <= 239) ip.ClearAddress();
  }
  afx_msg void OnIpChange() { events.push_back("EN_CHANGE ip"); }
  afx_msg void OnListChange() { events.push_back("LBN_SELCHANGE"); }
  afx_msg void OnColumnClick(NMHDR* h, LRESULT*) {
    events.push_back("LVN_COLUMNCLICK " + std::to_string(reinterpret_cast<NMLISTVIEW*>(h)->iSubItem));
  }
  afx_msg void OnRowClick(NMHDR* h, LRESULT*) {
    events.push_back("NM_CLICK " + std::to_string(reinterpret_cast<NMITEMACTIVATE*>(h)->iItem));
  }
  afx_msg void OnRowDoubleClick(NMHDR* h, LRESULT*) {
    events.push_back("NM_DBLCLK " + std::to_string(reinterpret_cast<NMITEMACTIVATE*>(h)->iItem));
  }
  afx_msg void OnEditKillFocus() { events.push_back("EN_KILLFOCUS"); }
  afx_msg void OnButton() { events.push_back("BN_CLICKED"); }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CRecorderDlg, CDialog)
  ON_NOTIFY(TVN_SELCHANGED, kTree, &CRecorderDlg::OnSelChanged)
  ON_NOTIFY(IPN_FIELDCHANGED, kIp, &CRecorderDlg::OnFieldChanged)
  ON_EN_CHANGE(kIp, &CRecorderDlg::OnIpChange)
  ON_LBN_SELCHANGE(kList, &CRecorderDlg::OnListChange)
  ON_NOTIFY(LVN_COLUMNCLICK, kView, &CRecorderDlg::OnColumnClick)
  ON_NOTIFY(NM_CLICK, kView, &CRecorderDlg::OnRowClick)
  ON_NOTIFY(NM_DBLCLK, kView, &CRecorderDlg::OnRowDoubleClick)
  ON_EN_KILLFOCUS(kEdit, &CRecorderDlg::OnEditKillFocus)
  ON_BN_CLICKED(kButton, &CRecorderDlg::OnButton)
END_MESSAGE_MAP()

class ControlsTest : public mfc::testing::UiTest {
 protected:
  // The template must be in the table, and the table in use, before Create looks up kDlg.
  ControlsTest() {
    using namespace mfc;
    DialogTemplate t;
    t.id = kDlg;
    t.caption = "Controls";
    t.cx = 300;
    t.cy = 200;
    // Positions and sizes are dialog units, converted to pixels on creation. LBS_NOTIFY lets the
    // list box report selection changes, LBS_SORT fixes the row order the list test expects, and
    // LBS_EXTENDEDSEL gives Ctrl and Shift their meaning.
    t.Add(Control("", kTree, WC_TREEVIEW, TVS_HASLINES | TVS_HASBUTTONS | TVS_SHOWSELALWAYS | WS_BORDER, 5, 5, 100, 100))
        .Add(Control("", kIp, WC_IPADDRESS, WS_TABSTOP, 110, 5, 80, 12))
        .Add(ListBox(kList, 110, 20, 80, 60, LBS_NOTIFY | LBS_SORT | LBS_EXTENDEDSEL | WS_VSCROLL))
        .Add(Control("", kView, WC_LISTVIEW, LVS_REPORT | WS_BORDER, 5, 110, 200, 60))
        .Add(EditText(kEdit, 200, 5, 60, 12))
        .Add(PushButton("Add", kButton, 200, 20, 40, 14));
    resources.AddDialog(t);
    UseResources(resources);
    ui->Run([&] {
      dlg.Create(kDlg);
      dlg.ShowWindow(SW_SHOW);
    });
  }
  // The window is destroyed while ui can still run code for it. Resetting ui here makes it go
  // before dlg, app and resources, which would otherwise be destroyed ahead of a base class
  // member.
  ~ControlsTest() override {
    ui->Run([&] { dlg.DestroyWindow(); });
    ui.reset();
  }
  mfc::ResourceTable resources;
  CWinApp app{"Controls"};
  CRecorderDlg dlg;
};

TEST_F(ControlsTest, TreeSelectionNotifiesProgramAndUserChangesButNotDeletingAll) {
  HTREEITEM a = nullptr, b = nullptr;
  ui->Run([&] {
    a = dlg.tree.InsertItem(TVIF_TEXT | TVIF_PARAM, "A", 0, 0, 0, 0, 1, TVI_ROOT, TVI_LAST);
    dlg.tree.InsertItem(TVIF_TEXT | TVIF_PARAM, "A1", 0, 0, 0, 0, 2, a, TVI_LAST);
    b = dlg.tree.InsertItem(TVIF_TEXT | TVIF_PARAM, "B", 0, 0, 0, 0, 3, TVI_ROOT, TVI_LAST);
    // A1 must be showing before it can be clicked; the next test covers the collapsed case.
    dlg.tree.Expand(a, TVE_EXPAND);
    dlg.tree.SelectItem(b);
  });
  ui->SelectTreeItem(dlg.tree.m_hWnd, "A/A1");
  // The second click hits the item already selected and adds nothing to the log.
  ui->SelectTreeItem(dlg.tree.m_hWnd, "A/A1");
  EXPECT_EQ(mfc::SelectedTreePath(dlg.tree.m_hWnd), "A/A1");
  ui->Run([&] { dlg.tree.DeleteAllItems(); });
  // Action 0 with data 3 comes from SelectItem(b), action 1 with data 2 from the first click on
  // A1. Deleting all items drops the selection silently.
  EXPECT_THAT(dlg.events, ElementsAre("TVN_SELCHANGED action=0 data=3", "TVN_SELCHANGED action=1 data=2"));
  EXPECT_EQ(dlg.tree.GetSelectedItem(), nullptr);
  EXPECT_EQ(dlg.tree.GetCount(), 0u);
}

TEST_F(ControlsTest, TreeItemsInsideACollapsedNodeCannotBeClicked) {
  ui->Run([&] {
    HTREEITEM a = dlg.tree.InsertItem("A");
    dlg.tree.InsertItem("A1", a);
  });
  std::vector<std::string> failures;
  // Collects the expected failure instead of failing the test. The hook refers to a local vector,
  // so it is replaced before the ASSERT below can leave the function.
  mfc::SetFailureHook([&](const std::string& m) { failures.push_back(m); });
  ui->SelectTreeItem(dlg.tree.m_hWnd, "A/A1");
  mfc::SetFailureHook([](const std::string& m) { ADD_FAILURE() << m; });
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], HasSubstr("collapsed"));
  EXPECT_TRUE(dlg.events.empty());
}

TEST_F(ControlsTest, IpAddressFieldsNotifyWhenTheUserChangesThem) {
  ui->Run([&] { dlg.ip.SetAddress(192, 168, 1, 1); });
  // Setting the whole address from the program gives one change and no field notifications.
  EXPECT_THAT(dlg.events, ElementsAre("EN_CHANGE ip"));
  dlg.events.clear();
  ui->SetAddress(dlg.ip.m_hWnd, "10.168..");
  // Field 1 stays 168 and reports nothing. Field 0 goes from 192 to 10, and the emptied fields 2
  // and 3 report -1.
  EXPECT_THAT(dlg.events, ElementsAre("EN_CHANGE ip", "IPN_FIELDCHANGED 0=10", "EN_CHANGE ip", "IPN_FIELDCHANGED 2=-1",
                                      "EN_CHANGE ip", "IPN_FIELDCHANGED 3=-1"));
  EXPECT_EQ(mfc::Address(dlg.ip.m_hWnd), "10.168..");
  DWORD address = 0;
  // The result counts the filled fields. Blank ones read as zero: 10 is 0x0A and 168 is 0xA8,
  // giving 0x0AA80000.
  EXPECT_EQ(dlg.ip.GetAddress(address), 2);
  EXPECT_EQ(address, 0x0AA80000u);

  ui->SetAddress(dlg.ip.m_hWnd, "230.1.2.3");
  EXPECT_EQ(mfc::Address(dlg.ip.m_hWnd).substr(0, 1), ".") << "the handler cleared the multicast address";
}

TEST_F(ControlsTest, ExtendedSelectionListBox) {
  ui->Run([&] {
    for (const char* s : {"delta", "alpha", "charlie", "bravo"}) dlg.list.AddString(s);
  });
  EXPECT_THAT(mfc::Items(dlg.list.m_hWnd), ElementsAre("alpha", "bravo", "charlie", "delta"));
  HWND l = dlg.list.m_hWnd;
  ui->Select(l, 0);
  ui->Select(l, 2, MK_CONTROL);
  EXPECT_EQ(dlg.list.GetSelCount(), 2);
  // The Ctrl click left the anchor on row 2, so Shift selects rows 2 to 3 and drops row 0.
  ui->Select(l, 3, MK_SHIFT);
  int selected[4] = {};
  int n = dlg.list.GetSelItems(4, selected);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(selected[0], 2);
  EXPECT_EQ(selected[1], 3);
  EXPECT_THAT(dlg.events, ElementsAre("LBN_SELCHANGE", "LBN_SELCHANGE", "LBN_SELCHANGE"));
}

TEST_F(ControlsTest, ListViewClicksAndHeaderClicks) {
  ui->Run([&] {
    dlg.view.InsertColumn(0, "Name", LVCFMT_LEFT, 60);
    dlg.view.InsertColumn(1, "Number", LVCFMT_LEFT, 60);
    dlg.view.InsertItem(0, "one");
    dlg.view.InsertItem(1, "two");
  });
  HWND v = dlg.view.m_hWnd;
  ui->ClickHeader(v, 1);
  // The right button on a header leaves no LVN_COLUMNCLICK in the log.
  ui->ClickHeader(v, 0, /*rightButton=*/true);
  ui->ClickRow(v, 1);
  ui->DoubleClickRow(v, 0);
  // A double click reports its first click as well, hence NM_CLICK 0 before NM_DBLCLK 0.
  EXPECT_THAT(dlg.events, ElementsAre("LVN_COLUMNCLICK 1", "NM_CLICK 1", "NM_CLICK 0", "NM_DBLCLK 0"));
  EXPECT_THAT(mfc::SelectedRows(v), ElementsAre(0));
}

TEST_F(ControlsTest, ClickingElsewhereTakesTheFocusFromAnEdit) {
  HWND edit = mfc::Control(dlg.m_hWnd, kEdit);
  ui->Type(edit, "4711");
  ui->Click(dlg.m_hWnd, kButton);
  // The edit loses the focus before the button reports its click, so a page can take over the
  // typed text first.
  EXPECT_THAT(dlg.events, ElementsAre("EN_KILLFOCUS", "BN_CLICKED"));

  std::vector<std::string> failures;
  mfc::SetFailureHook([&](const std::string& m) { failures.push_back(m); });
  ui->Run([&] { dlg.GetDlgItem(kButton)->EnableWindow(FALSE); });
  ui->Click(dlg.m_hWnd, kButton);
  mfc::SetFailureHook([](const std::string& m) { ADD_FAILURE() << m; });
  ASSERT_EQ(failures.size(), 1u) << "a disabled button takes no click";
  EXPECT_THAT(failures[0], HasSubstr("disabled"));
  // Still the two events from before: the refused click reached no handler.
  EXPECT_EQ(dlg.events.size(), 2u);
}

}  // namespace

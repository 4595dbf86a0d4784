// The headless window system as programs and tests meet it: notifications,
// window timers on the virtual clock, modal loops, message boxes, data
// exchange and the window-tree print.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxDlgs.h"
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/testing/UiTest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using mfc::UiThread;

constexpr int kProbe = 100;
constexpr int kPage = 101;
// The page template reuses kEdit, so an id is meaningful only together with the dialog it is
// looked up in.
constexpr int kEdit = 10, kCombo = 11, kCheck = 12, kRadioA = 13, kRadioB = 14, kRadioC = 15, kList = 16, kNumber = 17;

// Test dialog that logs its handlers' calls in arrival order, so a test can compare the whole
// sequence. The two hooks let a test run its own code inside OnInitDialog and OnTimer without
// deriving another class.
class CProbeDlg : public CDialog {
 public:
  explicit CProbeDlg(UINT id = kProbe, CWnd* parent = nullptr) : CDialog(id, parent) {}
  std::vector<std::string> events;
  // Virtual time of every WM_TIMER handled, whatever the timer id; its size doubles as the number
  // of deliveries.
  std::vector<emu::Ticks> ticks;
  std::function<void(CProbeDlg&)> onTimer;
  std::function<void(CProbeDlg&)> onInit;
  int number = 0;
  // Must be set before Create or DoModal if the edit is to start out showing number; while false,
  // UpdateData leaves both number and the kNumber edit alone.
  bool exchangeNumber = false;

 protected:
  BOOL OnInitDialog() override {
    // The base class goes first because it runs the initial UpdateData(FALSE), so onInit sees
    // controls that are already filled.
    CDialog::OnInitDialog();
    if (onInit) onInit(*this);
    return TRUE;
  }
  void DoDataExchange(CDataExchange* dx) override {
    // One call serves both directions: dx decides whether number goes to the edit or the edit's
    // text is parsed into number.
    if (exchangeNumber) DDX_Text(dx, kNumber, number);
  }
  afx_msg void OnEditChange() { events.push_back("EN_CHANGE"); }
  afx_msg void OnEditUpdate() { events.push_back("EN_UPDATE"); }
  afx_msg void OnComboChange() { events.push_back("CBN_SELCHANGE"); }
  // An automatic check box toggles before it notifies, so the logged digit is the state after the
  // click.
  afx_msg void OnCheck() { events.push_back("BN_CLICKED " + std::to_string(IsDlgButtonChecked(kCheck))); }
  // ON_NOTIFY hands over the generic header. NMLISTVIEW begins with that NMHDR, which makes the
  // cast valid for this list view notification.
  afx_msg void OnItemChanged(NMHDR* h, LRESULT*) {
    auto* nm = reinterpret_cast<NMLISTVIEW*>(h);
    events.push_back("LVN_ITEMCHANGED " + std::to_string(nm->iItem));
  }
  afx_msg void OnTimer(UINT_PTR id) {
    // The time is stored before the hook runs, so onTimer finds the current expiration already
    // counted in ticks.
    ticks.push_back(emu::World::Current()->Now());
    if (onTimer) onTimer(*this);
  }
  DECLARE_MESSAGE_MAP()
};

// The radio buttons, the buttons and kNumber have no entry here, so using them adds nothing to
// events.
BEGIN_MESSAGE_MAP(CProbeDlg, CDialog)
  ON_EN_CHANGE(kEdit, &CProbeDlg::OnEditChange)
  ON_EN_UPDATE(kEdit, &CProbeDlg::OnEditUpdate)
  ON_CBN_SELCHANGE(kCombo, &CProbeDlg::OnComboChange)
  ON_BN_CLICKED(kCheck, &CProbeDlg::OnCheck)
  ON_NOTIFY(LVN_ITEMCHANGED, kList, &CProbeDlg::OnItemChanged)
  ON_WM_TIMER()
END_MESSAGE_MAP()

// A child page that swallows the Escape key.
class CPageDlg : public CDialog {
 public:
  CPageDlg() : CDialog(kPage) {}
  BOOL PreTranslateMessage(MSG* msg) override {
    // TRUE marks the message as consumed: it is neither dispatched nor offered to the parent
    // dialog, which would otherwise turn Escape into IDCANCEL. Other keys take the normal route
    // through CDialog.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE) return TRUE;
    return CDialog::PreTranslateMessage(msg);
  }
};

mfc::ResourceTable ProbeResources() {
  using namespace mfc;
  ResourceTable t;
  DialogTemplate probe;
  probe.id = kProbe;
  probe.caption = "Probe";
  probe.cx = 200;
  probe.cy = 150;
  // The order of the Add calls matters for the radio buttons: WS_GROUP on A opens a group that B
  // joins, and WS_GROUP on C closes it and opens a second one.
  probe.Add(EditText(kEdit, 5, 5, 80, 12))
      .Add(ComboBox(kCombo, 5, 20, 80, 60).Items({"alpha", "beta", "gamma"}))
      .Add(CheckBox("Check", kCheck, 5, 35, 80, 10))
      .Add(RadioButton("A", kRadioA, 5, 50, 30, 10, WS_GROUP | WS_TABSTOP))
      .Add(RadioButton("B", kRadioB, 40, 50, 30, 10))
      .Add(RadioButton("C", kRadioC, 75, 50, 30, 10, WS_GROUP | WS_TABSTOP))
      .Add(Control("", kList, WC_LISTVIEW, LVS_REPORT | WS_BORDER, 5, 65, 150, 50))
      .Add(EditText(kNumber, 90, 5, 40, 12))
      .Add(DefPushButton("OK", IDOK, 100, 130, 40, 14))
      .Add(PushButton("Cancel", IDCANCEL, 150, 130, 40, 14));
  t.AddDialog(probe);
  DialogTemplate page;
  page.id = kPage;
  // The page is created inside another dialog, so it needs the child style instead of the default
  // one.
  page.style = kChildDialogStyle;
  page.cx = 100;
  page.cy = 50;
  page.Add(EditText(kEdit, 5, 5, 80, 12));
  t.AddDialog(page);
  return t;
}

class WindowTest : public mfc::testing::UiTest {
 protected:
  WindowTest() : resources(ProbeResources()) { UseResources(resources); }
  // The base class's ui would normally outlive the members declared here. Resetting it in this
  // destructor tears it down while app and resources still exist.
  ~WindowTest() override { ui.reset(); }
  mfc::ResourceTable resources;
  CWinApp app{"Probe"};
};

TEST_F(WindowTest, ProgramChangesNotifyOnlyWhereWindowsDoes) {
  CProbeDlg dlg;
  ui->Run([&] { dlg.Create(kProbe); dlg.ShowWindow(SW_SHOW); });
  ui->Run([&] {
    dlg.SetDlgItemText(kEdit, "12");                          // EN_UPDATE and EN_CHANGE
    static_cast<CComboBox*>(dlg.GetDlgItem(kCombo))->SetCurSel(1);  // nothing
    dlg.CheckDlgButton(kCheck, BST_CHECKED);                    // nothing
    auto* list = static_cast<CListCtrl*>(dlg.GetDlgItem(kList));
    list->InsertColumn(0, "Name");
    list->InsertItem(0, "one");
    list->SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);        // LVN_ITEMCHANGED
  });
  // The match is exact, so it also proves that SetCurSel, CheckDlgButton and InsertItem logged
  // nothing.
  EXPECT_THAT(dlg.events, ElementsAre("EN_UPDATE", "EN_CHANGE", "LVN_ITEMCHANGED 0"));

  dlg.events.clear();
  ui->Select(dlg.GetDlgItem(kCombo)->m_hWnd, "gamma");
  ui->Click(dlg.m_hWnd, kCheck);
  // The program had checked the box above, so the user's click unchecks it and the handler logs 0.
  EXPECT_THAT(dlg.events, ElementsAre("CBN_SELCHANGE", "BN_CLICKED 0"));
  EXPECT_EQ(mfc::CurSel(mfc::Control(dlg.m_hWnd, kCombo)), 2);
  ui->Run([&] { dlg.DestroyWindow(); });
}

TEST_F(WindowTest, AutomaticRadioButtonsClearTheirGroupOnly) {
  CProbeDlg dlg;
  ui->Run([&] {
    dlg.Create(kProbe);
    dlg.ShowWindow(SW_SHOW);
    // C is checked first, so that the clicks on A and B would expose any clearing that reaches
    // beyond their group.
    dlg.CheckDlgButton(kRadioC, BST_CHECKED);
  });
  HWND d = dlg.m_hWnd;
  ui->Click(d, kRadioA);
  ui->Click(d, kRadioB);
  EXPECT_FALSE(mfc::Checked(mfc::Control(d, kRadioA)));
  EXPECT_TRUE(mfc::Checked(mfc::Control(d, kRadioB)));
  EXPECT_TRUE(mfc::Checked(mfc::Control(d, kRadioC))) << "another group";
  ui->Run([&] { dlg.DestroyWindow(); });
}

TEST_F(WindowTest, TypingGoesThroughTheEditAndRespectsItsStyle) {
  CProbeDlg dlg;
  ui->Run([&] {
    dlg.Create(kProbe);
    dlg.ShowWindow(SW_SHOW);
    ::SetWindowLong(dlg.GetDlgItem(kEdit)->m_hWnd, GWL_STYLE, dlg.GetDlgItem(kEdit)->GetStyle() | ES_UPPERCASE);
    static_cast<CEdit*>(dlg.GetDlgItem(kEdit))->LimitText(4);
  });
  HWND edit = mfc::Control(dlg.m_hWnd, kEdit);
  ui->Type(edit, "abcdef");
  // LimitText(4) drops "e" and "f", and ES_UPPERCASE converts the four characters that fit.
  EXPECT_EQ(mfc::Text(edit), "ABCD");
  ui->Key(VK_BACK);
  EXPECT_EQ(mfc::Text(edit), "ABC");
  ui->ReplaceText(edit, "x");
  EXPECT_EQ(mfc::Text(edit), "X");
  ui->Run([&] { dlg.DestroyWindow(); });
}

TEST_F(WindowTest, WindowTimersRunOnTheVirtualClock) {
  CProbeDlg dlg;
  emu::Ticks start = world.Now();
  dlg.onTimer = [](CProbeDlg& d) {
    // With a period of 300 ms the third call comes at 900 ms, and the handler stops its own timer
    // there.
    if (d.ticks.size() == 3) d.KillTimer(7);
  };
  ui->Run([&] {
    dlg.Create(kProbe);
    dlg.SetTimer(7, 300);
  });
  // Two seconds leave room for six expirations, the last at 1800 ms, so a count of three shows
  // that KillTimer took effect.
  world.RunFor(2 * emu::kSecond);
  ASSERT_EQ(dlg.ticks.size(), 3u);
  EXPECT_EQ(dlg.ticks[0] - start, 300 * emu::kMillisecond);
  EXPECT_EQ(dlg.ticks[2] - start, 900 * emu::kMillisecond);
  ui->Run([&] { dlg.DestroyWindow(); });
}

// A thread that waits (a sleep, a device request) fetches no messages, so
// no timer handler runs inside the wait; the expirations meanwhile come as
// one WM_TIMER once the thread is back in its message loop.
TEST_F(WindowTest, AWaitDeliversNoTimerMessages) {
  CProbeDlg dlg;
  std::vector<std::size_t> seenDuringWait;
  emu::Ticks start = world.Now();
  ui->Run([&] {
    dlg.Create(kProbe);
    dlg.SetTimer(1, 100);
  });
  ui->Post([&] {
    for (int i = 0; i < 4; ++i) {
      // The condition never holds, so each pass lasts its full 250 ms and the four together keep
      // the thread busy until 1000 ms.
      world.BlockUntil([] { return false; }, 250 * emu::kMillisecond);
      ::UpdateWindow(dlg.m_hWnd);
      // UpdateWindow sends its paint message directly, without fetching from the queue, so the
      // count must still be zero here.
      seenDuringWait.push_back(dlg.ticks.size());
    }
  });
  // The run ends at 1050 ms, after the wait is over but before the next expiration at 1100 ms,
  // which would add a second tick.
  world.RunFor(1050 * emu::kMillisecond);
  EXPECT_THAT(seenDuringWait, ElementsAre(0u, 0u, 0u, 0u));
  ASSERT_EQ(dlg.ticks.size(), 1u) << "expirations during the wait coalesce";
  EXPECT_EQ(dlg.ticks[0] - start, 1000 * emu::kMillisecond);
  ui->Run([&] { dlg.DestroyWindow(); });
}

TEST_F(WindowTest, ModalLoopRunsUntilTheDialogEnds) {
  CProbeDlg owner;
  ui->Run([&] {
    owner.Create(kProbe);
    owner.ShowWindow(SW_SHOW);
  });
  INT_PTR result = 0;
  CProbeDlg modal(kProbe, &owner);
  // DoModal returns only when the dialog ends, so it is posted, and Settle lets the dialog open
  // before the test goes on.
  ui->Post([&] { result = modal.DoModal(); });
  ui->Settle();
  ASSERT_TRUE(modal.m_hWnd);
  EXPECT_TRUE(mfc::Visible(modal.m_hWnd));
  EXPECT_FALSE(mfc::Enabled(owner.m_hWnd)) << "a modal dialog disables its owner";
  EXPECT_EQ(mfc::ActiveModalWindow(), modal.m_hWnd);
  ui->Click(modal.m_hWnd, IDOK);
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(mfc::Enabled(owner.m_hWnd));

  // The same object is run a second time. result still holds IDOK from the first run, so IDCANCEL
  // below can only come from the second.
  ui->Post([&] { result = modal.DoModal(); });
  ui->Settle();
  ui->Key(VK_ESCAPE);
  EXPECT_EQ(result, IDCANCEL);
  ui->Run([&] { owner.DestroyWindow(); });
}

TEST_F(WindowTest, APageSwallowsEscapeButTheDialogAroundTakesEnter) {
  INT_PTR result = 0;
  CProbeDlg modal;
  CPageDlg page;
  // The page is created while the modal dialog initialises, as its child, so keys typed in the
  // page can travel up to the dialog.
  modal.onInit = [&](CProbeDlg& d) {
    page.Create(kPage, &d);
    page.ShowWindow(SW_SHOW);
  };
  ui->Post([&] { result = modal.DoModal(); });
  ui->Settle();
  HWND pageEdit = mfc::Control(page.m_hWnd, kEdit);
  ui->Type(pageEdit, "x");
  ui->Key(VK_ESCAPE);
  // Zero is the initial value and neither IDOK nor IDCANCEL, so it shows that DoModal has not
  // returned yet.
  EXPECT_EQ(result, 0) << "the page swallowed Escape";
  ui->Key(VK_RETURN);
  EXPECT_EQ(result, IDOK);
}

TEST_F(WindowTest, MessageBoxesTakeQueuedAnswers) {
  // Queues the answer together with a fragment that the message text has to contain.
  mfc::ExpectMessageBox(IDNO, "really");
  int answer = 0;
  ui->Run([&] { answer = ::MessageBox(nullptr, "Do you really?", "Corvano", MB_YESNO | MB_ICONWARNING); });
  EXPECT_EQ(answer, IDNO);
  ASSERT_EQ(mfc::MessageBoxes().size(), 1u);
  EXPECT_EQ(mfc::MessageBoxes()[0].caption, "Corvano");
  EXPECT_EQ(mfc::MessageBoxes()[0].type, MB_YESNO | MB_ICONWARNING);

  std::vector<std::string> failures;
  // The next box has no queued answer. Collecting the failure here keeps it from failing this
  // test.
  mfc::SetFailureHook([&](const std::string& m) { failures.push_back(m); });
  ui->Run([&] { answer = AfxMessageBox("Surprise"); });
  // The reporting hook goes back in before the checks, since the collecting one refers to the
  // local failures.
  mfc::SetFailureHook([](const std::string& m) { ADD_FAILURE() << m; });
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0], HasSubstr("unexpected message box"));
  EXPECT_THAT(failures[0], HasSubstr("Surprise"));
  EXPECT_EQ(answer, IDOK);
}

TEST_F(WindowTest, FileDialogsTakeQueuedAnswers) {
  // Answers are used up in order: the save dialog gets this path, and the open dialog gets the
  // cancellation after it.
  mfc::ExpectFileDialog({true, "C:\\logs\\settings"});
  mfc::ExpectFileDialog({false, ""});
  INT_PTR first = 0, second = 0;
  CString path;
  ui->Run([&] {
    CFileDialog save(FALSE, "log", "Zelvanour_CPL_Settings.log", OFN_OVERWRITEPROMPT, "LOG-Dateien (*.LOG)|*.LOG||");
    first = save.DoModal();
    path = save.GetPathName();
    CFileDialog open(TRUE);
    second = open.DoModal();
  });
  EXPECT_EQ(first, IDOK);
  EXPECT_EQ(path, "C:\\logs\\settings.log") << "the default extension is added";
  EXPECT_EQ(second, IDCANCEL);
  ASSERT_EQ(mfc::FileDialogs().size(), 2u);
  EXPECT_FALSE(mfc::FileDialogs()[0].open);
  EXPECT_EQ(mfc::FileDialogs()[0].fileName, "Zelvanour_CPL_Settings.log");
  EXPECT_EQ(mfc::FileDialogs()[0].filter, "LOG-Dateien (*.LOG)|*.LOG||");
}

TEST_F(WindowTest, DataExchangeRefusesTextThatIsNoNumber) {
  CProbeDlg dlg;
  dlg.exchangeNumber = true;
  dlg.number = 42;
  ui->Run([&] {
    dlg.Create(kProbe);
    dlg.ShowWindow(SW_SHOW);
  });
  HWND number = mfc::Control(dlg.m_hWnd, kNumber);
  EXPECT_EQ(mfc::Text(number), "42");
  struct Case {
    const char* text;
    bool ok;
    // Blanks around the number are accepted. 2147483647 is the largest 32-bit int, so one more is
    // refused as overflow, just like trailing letters and empty text.
    int value;
  } cases[] = {{" -17 ", true, -17}, {"2147483647", true, 2147483647}, {"2147483648", false, 0}, {"12a", false, 0}, {"", false, 0}};
  for (const Case& c : cases) {
    ui->ReplaceText(number, c.text);
    // Queued for refused texts only; for an accepted text, a message box would count as unexpected
    // and fail the test.
    if (!c.ok) mfc::ExpectMessageBox(IDOK, "Please enter an integer.");
    BOOL ok = FALSE;
    // Cleared every time, so that a value left from an earlier case cannot pass for a fresh one.
    dlg.number = 0;
    ui->Run([&] { ok = dlg.UpdateData(TRUE); });
    EXPECT_EQ(ok != FALSE, c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(dlg.number, c.value) << c.text;
    }
  }
  ui->Run([&] { dlg.DestroyWindow(); });
}

TEST_F(WindowTest, TheTreePrintShowsWhatTheUserSees) {
  CProbeDlg dlg;
  ui->Run([&] {
    dlg.Create(kProbe);
    dlg.ShowWindow(SW_SHOW);
    dlg.SetDlgItemText(kEdit, "4711");
    dlg.GetDlgItem(kCheck)->EnableWindow(FALSE);
    auto* list = static_cast<CListCtrl*>(dlg.GetDlgItem(kList));
    list->InsertColumn(0, "MSN", LVCFMT_LEFT, 50);
    list->InsertColumn(1, "Sub", LVCFMT_LEFT, 50);
    list->InsertItem(0, "4711");
    list->SetItemText(0, 1, "1");
  });
  std::string dump = mfc::DumpWindow(dlg.m_hWnd);
  EXPECT_THAT(dump, HasSubstr("#32770 \"Probe\" template=100"));
  EXPECT_THAT(dump, HasSubstr("Edit #10 \"4711\""));
  EXPECT_THAT(dump, HasSubstr("Button #12 \"Check\" disabled unchecked"));
  // Nothing was selected, hence sel=-1; the items follow on indented lines of their own, so the
  // expected text spans a line break.
  EXPECT_THAT(dump, HasSubstr("ComboBox #11 sel=-1\n      [0] \"alpha\""));
  EXPECT_THAT(dump, HasSubstr("columns: \"MSN\"(50) \"Sub\"(50)"));
  // A list row prints its index and then its cells, subitems included, separated by bars.
  EXPECT_THAT(dump, HasSubstr("[0]: \"4711\" | \"1\""));
  ui->Run([&] { dlg.DestroyWindow(); });
}

}  // namespace

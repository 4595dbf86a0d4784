// The wait and progress dialogs: the operation runs from a one-shot 300 ms
// timer, after the dialog has been shown and painted.
#include "windows/zelvisdn/pages/WaitDlg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/win32/Sync.h"
#include "windows/zelvisdn/pages/PageTest.h"
#include "windows/zelvisdn/pages/ProgressDlg.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Stands in for the devices: it notes each call as text with the emulated time, then runs a hook
// with which a test can look at the dialog in the middle of the operation.
class FakeModel : public IDeviceOperations {
 public:
  void UpdateBootRom(int controller) override { Call("UpdateBootRom " + std::to_string(controller)); }
  void ResetController(int controller) override { Call("ResetController " + std::to_string(controller)); }
  // Writes through info without a check, so the connect and disconnect modes must be run with a
  // result pointer.
  BOOL RoutingDial(int controller, WORD lineId, WORD* info, BOOL connect) override {
    Call(std::string(connect ? "Connect " : "Disconnect ") + std::to_string(controller) + " line " + std::to_string(lineId));
    *info = connect ? 0x3301 : 0;
    return TRUE;
  }
  void Call(std::string what) {
    calls.push_back(std::move(what));
    // Taken before the hook runs, so time spent sleeping in the hook does not count.
    at = emu::World::Current()->Now();
    if (during) during();
  }
  std::vector<std::string> calls;
  emu::Ticks at = -1;
  std::function<void()> during;
};

// A window with a polling timer, as the router and accounting pages have.
class CPollingDlg : public CDialog {
 public:
  CPollingDlg() : CDialog(IDD_DEBUG) {}
  std::vector<emu::Ticks> ticks;

 protected:
  // Does not call the base class; it only notes when each tick was delivered.
  afx_msg void OnTimer(UINT_PTR) { ticks.push_back(emu::World::Current()->Now()); }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CPollingDlg, CDialog)
  ON_WM_TIMER()
END_MESSAGE_MAP()

class WaitDialogTest : public PageTest {
 protected:
  FakeModel model;
};

TEST_F(WaitDialogTest, TheUpdateRunsWhenTheShownDialogsTimerFires) {
  CWaitDlg dlg(model, 1);
  bool visibleDuringUpdate = false;
  int paintsBeforeUpdate = 0;
  // The dialog is looked up inside the hook because it does not exist until Run has been called.
  model.during = [&] {
    HWND text = mfc::FindDescendant(mfc::FindDialogByTemplate(IDD_WAIT), IDC_WAIT_TEXT);
    visibleDuringUpdate = mfc::Visible(text);
    paintsBeforeUpdate = mfc::PaintCount(text);
  };
  bool returned = false;
  emu::Ticks start = world.Now();
  // Run returns only when the dialog has closed, so it is posted; a direct call would keep the
  // test from checking the open dialog.
  ui->Post([&] {
    dlg.Run(2);
    returned = true;
  });
  ui->Settle();

  HWND shown = mfc::FindDialogByTemplate(IDD_WAIT);
  ASSERT_TRUE(shown);
  HWND text = mfc::Control(shown, IDC_WAIT_TEXT);
  EXPECT_TRUE(mfc::Visible(shown));
  EXPECT_EQ(mfc::Text(shown), "Corvano");
  EXPECT_THAT(mfc::Text(text), HasSubstr("The bootloader update is in progress!"));
  bool red = false;
  for (const mfc::PaintOp& op : mfc::LastPaint(text))
    if (op.kind == mfc::PaintOp::kText) red = op.color == RGB(255, 0, 0);
  EXPECT_TRUE(red) << "the text is painted in red";
  EXPECT_TRUE(model.calls.empty());

  // Tests the delay from both sides: nothing at 299 ms, the call at 300 ms. The check of model.at
  // below also needs Settle to leave the emulated clock where it is.
  world.RunFor(299 * emu::kMillisecond);
  EXPECT_TRUE(model.calls.empty());
  world.RunFor(1 * emu::kMillisecond);
  EXPECT_THAT(model.calls, ElementsAre("UpdateBootRom 2"));
  EXPECT_EQ(model.at - start, 300 * emu::kMillisecond);
  EXPECT_TRUE(visibleDuringUpdate);
  EXPECT_GT(paintsBeforeUpdate, 0);
  EXPECT_TRUE(returned) << "the dialog closed itself";
  EXPECT_EQ(mfc::FindDialogByTemplate(IDD_WAIT), nullptr);
}

// Covers both dialogs. The operation hangs on the timer alone, so closing the dialog before 300 ms
// have passed means that it never runs.
TEST_F(WaitDialogTest, EscapeBeforeTheTimerSkipsTheOperation) {
  CWaitDlg wait(model, 0);
  ui->Post([&] { wait.Run(1); });
  ui->Settle();
  EXPECT_THAT(mfc::Text(mfc::Control(mfc::FindDialogByTemplate(IDD_WAIT), IDC_WAIT_TEXT)), HasSubstr("ACHTUNG!!!"));
  ui->Key(VK_ESCAPE);
  EXPECT_EQ(mfc::FindDialogByTemplate(IDD_WAIT), nullptr);

  CProgressDlg progress(model, 0);
  int ret = 0;
  ui->Post([&] { ret = progress.Run(1, CProgressDlg::MODE_RESET, 0, nullptr); });
  ui->Settle();
  ui->Key(VK_ESCAPE);
  // Well past the 300 ms delay, so a timer that had survived either dialog would show up in
  // model.calls.
  world.RunFor(emu::kSecond);
  // The same value as after a completed operation in the next test, so the return value does not
  // tell whether the reset ran.
  EXPECT_EQ(ret, 1);
  EXPECT_TRUE(model.calls.empty());
}

TEST_F(WaitDialogTest, TheProgressDialogRunsItsMode) {
  // Three modes and four language settings; -1 takes the language from the locale, which gives the
  // English text here.
  struct Case {
    int mode;
    int language;
    const char* text;
    const char* call;
    WORD result;
  } cases[] = {
      {CProgressDlg::MODE_RESET, 0, "Bitte warten ...", "ResetController 3", 0xBEEF},
      {CProgressDlg::MODE_CONNECT, 1, "please wait ...", "Connect 3 line 17", 0x3301},
      {CProgressDlg::MODE_DISCONNECT, -1, "please wait ...", "Disconnect 3 line 17", 0},
      {CProgressDlg::MODE_CONNECT, 2, "Veuillez patienter ...", "Connect 3 line 17", 0x3301},
  };
  for (const Case& c : cases) {
    model.calls.clear();
    CProgressDlg dlg(model, c.language);
    // A marker value: a reset must leave it alone, while connect and disconnect replace it with
    // 0x3301 and 0.
    WORD result = 0xBEEF;
    int ret = 0;
    std::string shownText;
    // Set anew for each case, since it captures shownText, which lives only for one pass of the
    // loop.
    model.during = [&] { shownText = mfc::Text(mfc::Control(mfc::FindDialogByTemplate(IDD_PROGRESS), IDC_WAIT_TEXT)); };
    ui->Post([&] { ret = dlg.Run(3, c.mode, 17, &result); });
    world.RunFor(emu::kSecond);
    EXPECT_EQ(ret, 1);
    EXPECT_THAT(model.calls, ElementsAre(c.call));
    EXPECT_EQ(shownText, c.text);
    EXPECT_EQ(result, c.result) << c.call;
    EXPECT_EQ(mfc::FindDialogByTemplate(IDD_PROGRESS), nullptr) << "closes itself once answered";
  }
}

// While a reset waits for the driver it sleeps and repaints; the window
// timers of other pages (route or accounting polls) stay undelivered until
// the operation has returned.
TEST_F(WaitDialogTest, NoOtherTimerRunsInsideTheOperation) {
  // Polls every 100 ms and is also the parent of the progress dialog, so it stays open behind it.
  CPollingDlg poll;
  ui->Run([&] {
    poll.Create(IDD_DEBUG);
    poll.ShowWindow(SW_SHOW);
    poll.SetTimer(45, 100);
  });
  CProgressDlg dlg(model, 1, &poll);
  std::size_t ticksBefore = 0, ticksAfter = 0;
  int repaints = 0;
  model.during = [&] {
    ticksBefore = poll.ticks.size();
    HWND shown = mfc::FindDialogByTemplate(IDD_PROGRESS);
    // Eight sleeps of 250 ms make two seconds, in which the poll timer would come due about twenty
    // times. The repaints show that windows can be redrawn without timer messages being let
    // through.
    for (int i = 0; i < 8; ++i) {
      Sleep(250);
      ::RedrawWindow(poll.m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      ::RedrawWindow(shown, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
      ++repaints;
    }
    ticksAfter = poll.ticks.size();
  };
  ui->Post([&] { dlg.Run(1, CProgressDlg::MODE_RESET, 0, nullptr); });
  // The 300 ms delay and the two seconds of the operation leave about 700 ms for the poll to start
  // again.
  world.RunFor(3 * emu::kSecond);
  EXPECT_THAT(model.calls, ElementsAre("ResetController 1"));
  EXPECT_EQ(repaints, 8);
  // Both counts are taken inside the hook, so ticks before or after the operation do not disturb
  // the comparison.
  EXPECT_EQ(ticksAfter, ticksBefore) << "no timer message inside the two-second reset";
  EXPECT_GT(poll.ticks.size(), ticksAfter) << "the poll goes on afterwards";
  // Destroys the window while the poll object, a local of this test, still exists.
  ui->Run([&] { poll.DestroyWindow(); });
}

}  // namespace

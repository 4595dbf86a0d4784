// The debug dialog and the five start flags it gives the start routine.
#include "windows/zelvisdn/pages/MainDlg.h"

#include <gtest/gtest.h>

#include "windows/zelvisdn/pages/PageTest.h"

namespace {

class DebugDialogTest : public PageTest {
 protected:
  // Runs the dialog, lets `act` work on it as the user, and returns its result.
  INT_PTR Run(CMainDlg& dlg, const std::function<void(HWND)>& act) {
    // The dialog writes its result here through a reference, so `act` must close it before this
    // function returns.
    INT_PTR result = 0;
    // DoModal blocks until the dialog ends, so it is posted, and Settle lets the window appear
    // before it is looked up.
    ui->Post([&] { result = dlg.DoModal(); });
    ui->Settle();
    HWND shown = mfc::FindDialogByTemplate(IDD_DEBUG);
    EXPECT_TRUE(shown);
    if (shown) act(shown);
    return result;
  }
};

TEST_F(DebugDialogTest, OkWithoutChangesKeepsTheDefaults) {
  CMainDlg dlg;
  std::string caption, language;
  INT_PTR result = Run(dlg, [&](HWND d) {
    caption = mfc::Text(d);
    language = mfc::Text(mfc::Control(d, IDC_DEBUG_LANGUAGE));
    EXPECT_EQ(mfc::Text(mfc::Control(d, IDC_DEBUG_NO_CAPI)), "CAPI2032.DLL nicht laden");
    ui->Click(d, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(caption, "Corvano - Debug");
  EXPECT_EQ(language, "--Default--");
  CStartFlags f = dlg.GetStartFlags();
  EXPECT_EQ(f.Trace, 0);
  EXPECT_EQ(f.UseCapi, 1);
  EXPECT_EQ(f.PTP, 0);
  // The first entry of the box is no language of its own, so OnOK gives -1 for the locale.
  EXPECT_EQ(f.Language, -1);
  EXPECT_EQ(f.ShowAll, 0);
}

TEST_F(DebugDialogTest, EachBoxAndLanguageGivesItsFlag) {
  // Expected flags stand in the order Trace, UseCapi, PTP, Language, ShowAll. In the second row
  // the ticked "do not load" box turns UseCapi to 0 and "Deutsch" gives language 0.
  struct Case {
    int box;  // 0: none
    const char* language;
    CStartFlags expected;
  } cases[] = {
      {IDC_DEBUG_LOG_FILE, "--Default--", {1, 1, 0, -1, 0}},
      {IDC_DEBUG_NO_CAPI, "Deutsch", {0, 0, 0, 0, 0}},
      {IDC_DEBUG_PTP, "English", {0, 1, 1, 1, 0}},
      {IDC_DEBUG_SHOW_ALL, "Francais", {0, 1, 0, 2, 1}},
  };
  for (const Case& c : cases) {
    // A fresh dialog for each case, so that no tick carries over from the one before.
    CMainDlg dlg;
    INT_PTR result = Run(dlg, [&](HWND d) {
      ui->Click(d, c.box);
      ui->Select(d, IDC_DEBUG_LANGUAGE, c.language);
      ui->Click(d, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    CStartFlags f = dlg.GetStartFlags();
    EXPECT_EQ(f.Trace, c.expected.Trace) << c.box;
    EXPECT_EQ(f.UseCapi, c.expected.UseCapi) << c.box;
    EXPECT_EQ(f.PTP, c.expected.PTP) << c.box;
    EXPECT_EQ(f.Language, c.expected.Language) << c.language;
    EXPECT_EQ(f.ShowAll, c.expected.ShowAll) << c.box;
  }
}

TEST_F(DebugDialogTest, CancelEndsWithCancel) {
  CMainDlg dlg;
  INT_PTR result = Run(dlg, [&](HWND d) {
    // The box is ticked on screen only; the member follows when OnOK calls UpdateData, which
    // Cancel never reaches.
    ui->Click(d, IDC_DEBUG_NO_CAPI);
    ui->Click(d, IDCANCEL);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(dlg.m_bNoCapi, 0) << "nothing was read from the controls";
}

}  // namespace

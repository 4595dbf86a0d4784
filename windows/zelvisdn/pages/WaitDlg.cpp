/*
 * Runs the boot ROM update from inside a modal dialog. Run stores the controller and enters the
 * modal loop, OnInitDialog starts a timer, and its first tick does the update and closes the
 * dialog.
 */
#include "windows/zelvisdn/pages/WaitDlg.h"

BEGIN_MESSAGE_MAP(CWaitDlg, CDialog)
  ON_WM_TIMER()
  ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CWaitDlg::CWaitDlg(IDeviceOperations& model, int language, CWnd* parent)
    : CDialog(IDD, parent), m_model(model), m_nLanguage(language) {}

void CWaitDlg::Run(int controller) {
  m_nController = controller;
  DoModal();
}

void CWaitDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Text(dx, IDC_WAIT_TEXT, m_strText);
}

BOOL CWaitDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  int language = ResolveLanguage(m_nLanguage);
  // The texts of the languages lie 100 ids apart, so language 1 uses the base id plus 100.
  m_strText.LoadString(IDS_BOOTLOADER_WAIT + 100 * language);
  UpdateData(FALSE);
  m_nTimer = SetTimer(kTimerId, kDelayMs, nullptr);
  return TRUE;
}

// The dialog has been shown and painted by now: run the update.
void CWaitDlg::OnTimer(UINT_PTR id) {
  if (id != kTimerId) {
    CDialog::OnTimer(id);
    return;
  }
  // Stopped before the update, so that no further tick can start it a second time.
  KillTimer(kTimerId);
  m_nTimer = 0;
  m_model.UpdateBootRom(m_nController);
  EndDialog(IDCANCEL);
}

HBRUSH CWaitDlg::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  HBRUSH brush = CDialog::OnCtlColor(dc, wnd, ctlColor);
  dc->SetTextColor(RGB(255, 0, 0));
  return brush;
}

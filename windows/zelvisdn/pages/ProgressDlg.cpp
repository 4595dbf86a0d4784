/*
 * Runs one device operation while a modal dialog shows a waiting text. Run stores the arguments
 * and opens the dialog, OnInitDialog starts a timer, and the first tick carries out the operation
 * and closes the dialog. The delay lets the text appear before the operation occupies the dialog's
 * thread.
 */
#include "windows/zelvisdn/pages/ProgressDlg.h"

BEGIN_MESSAGE_MAP(CProgressDlg, CDialog)
  ON_WM_TIMER()
END_MESSAGE_MAP()

CProgressDlg::CProgressDlg(IDeviceOperations& model, int language, CWnd* parent)
    : CDialog(IDD, parent), m_model(model), m_nLanguage(language) {}

int CProgressDlg::Run(int controller, int mode, WORD lineId, WORD* result) {
  m_nController = controller;
  m_nMode = mode;
  m_wLineId = lineId;
  m_pResult = result;
  // The dialog's own result is ignored; callers learn the outcome of a dial only through *result.
  DoModal();
  return 1;
}

void CProgressDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Text(dx, IDC_WAIT_TEXT, m_strText);
}

BOOL CProgressDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  int language = ResolveLanguage(m_nLanguage);
  // Language 1 gives 3030 + 100 = 3130, the English text.
  m_strText.LoadString(IDS_PLEASE_WAIT + 100 * language);
  UpdateData(FALSE);
  m_nTimer = SetTimer(kTimerId, kDelayMs, nullptr);
  return TRUE;
}

void CProgressDlg::OnTimer(UINT_PTR id) {
  if (id != kTimerId) {
    CDialog::OnTimer(id);
    return;
  }
  // Stopped before the operation starts, so that no further tick can start it twice.
  KillTimer(kTimerId);
  m_nTimer = 0;
  WORD unused = 0;
  WORD* result = m_pResult ? m_pResult : &unused;
  switch (m_nMode) {
    case MODE_RESET: m_model.ResetController(m_nController); break;
    case MODE_CONNECT: m_model.RoutingDial(m_nController, m_wLineId, result, TRUE); break;
    case MODE_DISCONNECT: m_model.RoutingDial(m_nController, m_wLineId, result, FALSE); break;
  }
  EndDialog(IDCANCEL);
}

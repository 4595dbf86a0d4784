/*
 * Shows the start options and turns them into flags once OK has read the controls; GetStartFlags
 * is meant for after that.
 */
#include "windows/zelvisdn/pages/MainDlg.h"

CMainDlg::CMainDlg(CWnd* parent) : CDialog(IDD, parent) {
  m_hIcon = ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(IDI_CPL));
}

void CMainDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Check(dx, IDC_DEBUG_PTP, m_bPTP);
  DDX_Check(dx, IDC_DEBUG_NO_CAPI, m_bNoCapi);
  DDX_Check(dx, IDC_DEBUG_LOG_FILE, m_bLogFile);
  DDX_Check(dx, IDC_DEBUG_SHOW_ALL, m_bShowAll);
  DDX_CBIndex(dx, IDC_DEBUG_LANGUAGE, m_nLanguageIndex);
}

BOOL CMainDlg::OnInitDialog() {
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  // Set before the base call, which copies the members into the controls; -1 would leave the box
  // without a selection.
  m_nLanguageIndex = 0;
  CDialog::OnInitDialog();
  return TRUE;
}

void CMainDlg::OnOK() {
  if (!UpdateData(TRUE)) return;
  // Box positions lie one above the language numbers: position 2, English, gives 1.
  switch (m_nLanguageIndex) {
    case 1: m_nLanguage = 0; break;
    case 2: m_nLanguage = 1; break;
    case 3: m_nLanguage = 2; break;
    default: m_nLanguage = -1; break;
  }
  EndDialog(IDOK);
}

CStartFlags CMainDlg::GetStartFlags() const {
  CStartFlags f;
  f.Trace = m_bLogFile ? 1 : 0;
  f.UseCapi = m_bNoCapi ? 0 : 1;
  f.PTP = m_bPTP ? 1 : 0;
  f.Language = m_nLanguage;
  f.ShowAll = m_bShowAll ? 1 : 0;
  return f;
}

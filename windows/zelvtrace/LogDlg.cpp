/*
 * Fills the log window once, when it opens, from the text given to the constructor; entries added
 * later do not appear.
 */
#include "windows/zelvtrace/LogDlg.h"

#include "windows/zelvtrace/ZTrace.h"

BOOL CLogDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowText(TraceText(IDS_TITLE));
  SetDlgItemText(IDC_GROUP_LOG, TraceText(IDS_LOG_FILE));
  SetDlgItemText(IDCANCEL, TraceText(IDS_CANCEL));
  auto* edit = static_cast<CEdit*>(GetDlgItem(IDC_LOG_TEXT));
  edit->SetLimitText(0);  // no limit
  edit->SetWindowText(m_strText);
  return TRUE;
}

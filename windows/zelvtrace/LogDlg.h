#pragma once
// The log window: the whole text of the action log.
#include "platform/mfc/AfxWin.h"
#include "windows/zelvtrace/Resource.h"

class CLogDlg : public CDialog {
 public:
  enum { IDD = IDD_LOGFILE };
  explicit CLogDlg(CString text, CWnd* parent = nullptr) : CDialog(IDD, parent), m_strText(std::move(text)) {}

 protected:
  BOOL OnInitDialog() override;

 private:
  CString m_strText;
};

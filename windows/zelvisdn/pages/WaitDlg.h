#pragma once
// The modal dialog that shows a warning while the boot-loader update runs.
#include "platform/mfc/AfxWin.h"
#include "windows/zelvisdn/pages/DeviceOperations.h"
#include "windows/zelvisdn/pages/Language.h"
#include "windows/zelvisdn/pages/Resource.h"

class CWaitDlg : public CDialog {
 public:
  enum { IDD = IDD_WAIT };
  static constexpr UINT_PTR kTimerId = 9617;
  static constexpr UINT kDelayMs = 300;

  // language: the application's Language (-1: from the locale).
  CWaitDlg(IDeviceOperations& model, int language, CWnd* parent = nullptr);
  // Runs the update of the controller (1-based) inside the dialog; returns when it has closed.
  void Run(int controller);

  CString m_strText;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  DECLARE_MESSAGE_MAP()

 private:
  IDeviceOperations& m_model;
  int m_nLanguage;
  int m_nController = 0;
  UINT_PTR m_nTimer = 0;
};

#pragma once
// The modal "please wait" dialog around a controller reset or a router
// connect or disconnect.
#include "platform/mfc/AfxWin.h"
#include "windows/zelvisdn/pages/DeviceOperations.h"
#include "windows/zelvisdn/pages/Language.h"
#include "windows/zelvisdn/pages/Resource.h"

class CProgressDlg : public CDialog {
 public:
  enum { IDD = IDD_PROGRESS };
  enum { MODE_RESET = 0, MODE_CONNECT = 1, MODE_DISCONNECT = 2 };
  static constexpr UINT_PTR kTimerId = 9609;
  static constexpr UINT kDelayMs = 300;

  // language: the application's Language (-1: from the locale).
  CProgressDlg(IDeviceOperations& model, int language, CWnd* parent = nullptr);
  // Runs the operation inside the dialog; the dial result (the CAPI info of
  // a connect or disconnect) goes to *result. Returns 1.
  int Run(int controller, int mode, WORD lineId, WORD* result);

  CString m_strText;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  afx_msg void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 private:
  IDeviceOperations& m_model;
  int m_nLanguage;
  int m_nController = 0;
  int m_nMode = 0;
  WORD m_wLineId = 0;
  WORD* m_pResult = nullptr;
  UINT_PTR m_nTimer = 0;
};

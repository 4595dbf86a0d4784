#pragma once
// The service dialog that sets the applet's start flags (held Shift at start).
#include "platform/mfc/AfxWin.h"
#include "windows/zelvisdn/pages/Resource.h"

// What the start routine takes over from the dialog after OK.
struct CStartFlags {
  BYTE Trace = 0;
  BYTE UseCapi = 1;
  BYTE PTP = 0;
  int Language = -1;
  BYTE ShowAll = 0;
};

class CMainDlg : public CDialog {
 public:
  enum { IDD = IDD_DEBUG };

  explicit CMainDlg(CWnd* parent = nullptr);
  // The results of OK: log file, the opposite of "do not load the CAPI
  // library", point-to-point, the language and "show all pages".
  CStartFlags GetStartFlags() const;

  int m_nLanguage = 0;       // result: 0 German, 1 English, 2 French, -1 from the locale
  int m_bNoCapi = 0;
  int m_bPTP = 0;
  int m_nLanguageIndex = -1;  // the language box
  int m_bLogFile = 0;
  int m_bShowAll = 0;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  HICON m_hIcon = nullptr;
};

#pragma once
// The versions page of the own CAPI: driver, firmware, library and applet
// versions, the system, and the tool buttons.
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"

class CConfigApp;
class DataBrowser;

class CGeneralDlg : public CDialog {
 public:
  enum { IDD = 1008 };
  explicit CGeneralDlg(CWnd* parent = nullptr);

  void SetValues();
  void TransferDialogData() {}
  void SetLanguageTexts();

 protected:
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnTool(UINT id);
  DECLARE_MESSAGE_MAP()

 private:
  CConfigApp* m_pApp = nullptr;
  DataBrowser* m_pModel = nullptr;
  HICON m_hIcon = nullptr;
  int m_nLanguage = 0;
};

void AddGeneralDlgResources(mfc::ResourceTable& table);

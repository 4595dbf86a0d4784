#pragma once
// The versions page for another maker's CAPI: the library's manufacturer
// and version, the applet, the system, and the tool buttons.
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"

class CConfigApp;
class DataBrowser;

class CGeneralFCapiDlg : public CDialog {
 public:
  enum { IDD = 1189 };
  explicit CGeneralFCapiDlg(CWnd* parent = nullptr);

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

void AddGeneralFCapiDlgResources(mfc::ResourceTable& table);

#pragma once
// The information page of sharing over IP: the applet's version, the
// system and the connection mode.
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"

class CConfigApp;
class DataBrowser;

class CGeneralVinOverIPDlg : public CDialog {
 public:
  enum { IDD = 1196 };
  explicit CGeneralVinOverIPDlg(CWnd* parent = nullptr);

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

void AddGeneralVinOverIPDlgResources(mfc::ResourceTable& table);

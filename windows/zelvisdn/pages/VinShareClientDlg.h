#pragma once
// "VinShare Client": the address and TCP port of the sharing server whose
// controllers this computer uses.
#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"

class CConfigApp;
class DataBrowser;

constexpr int IDD_VINSHARE_CLIENT = 1027;
constexpr int IDC_VSCLIENT_ADDRESS = 1039;
constexpr int IDC_VSCLIENT_ADDRESS_LABEL = 1095;
constexpr int IDC_VSCLIENT_PORT_LABEL = 1109;
constexpr int IDC_VSCLIENT_PORT = 1116;
constexpr unsigned IDS_VSCLIENT_ADDRESS = 19000;
constexpr unsigned IDS_VSCLIENT_PORT = 19001;

class CVinShareClientDlg : public CDialog {
 public:
  enum { IDD = IDD_VINSHARE_CLIENT };

  explicit CVinShareClientDlg(CWnd* parent = nullptr);

  void SetValues();
  // A port out of range is refused with the class library's message and
  // leaves the model as it was.
  void TransferDialogData();
  void SetLanguageTexts();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnAddressChanged(NMHDR* header, LRESULT* result);
  afx_msg void OnChangePort();
  DECLARE_MESSAGE_MAP()

 private:
  CConfigApp* m_pApp = nullptr;
  DataBrowser* m_pModel = nullptr;
  int m_nLanguage = 0;
  UINT m_port = 0;
  CIPAddressCtrl m_address;
  bool m_loading = false;
};

void AddVinShareClientDlgResources(mfc::ResourceTable& table);

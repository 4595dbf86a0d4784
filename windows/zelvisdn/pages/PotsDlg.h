#pragma once
// "Fennowagon Analog Port": which incoming calls ring the router's analog
// telephone: calls to one MSN, every call, or none.
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "windows/zelvisdn/pages/PageSupport.h"

class CConfigApp;
class DataBrowser;

constexpr int IDD_POTS = 1012;
constexpr int IDC_POTS_GROUP = 1098;
constexpr int IDC_POTS_WITH_MSN = 1035;
constexpr int IDC_POTS_MSN = 1048;
constexpr int IDC_POTS_ALL = 1058;
constexpr int IDC_POTS_NONE = 1214;
constexpr unsigned IDS_POTS_GROUP = 11000;
constexpr unsigned IDS_POTS_NONE = 11001;
constexpr unsigned IDS_POTS_WITH_MSN = 11002;
constexpr unsigned IDS_POTS_ALL = 11003;

class CPotsDlg : public CDialog {
 public:
  enum { IDD = IDD_POTS };

  explicit CPotsDlg(CWnd* parent = nullptr);

  void SetValues();
  void TransferDialogData();
  void SetLanguageTexts();
  // The controller the page works on: the first router, else the first controller.
  int PotsController() const;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnWithMsn();
  afx_msg void OnAll();
  afx_msg void OnNone();
  afx_msg void OnSelchangeMsn();
  DECLARE_MESSAGE_MAP()

 private:
  CConfigApp* m_pApp = nullptr;
  int m_nLanguage = 0;
  DataBrowser* m_pModel = nullptr;
  CButton m_withMsn, m_all, m_none;
  CComboBox m_msn;
  CPageChanges m_changes;
};

void AddPotsDlgResources(mfc::ResourceTable& table);

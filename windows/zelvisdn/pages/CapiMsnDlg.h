#pragma once
// Which of a controller's own numbers CAPI applications may use: the
// numbers not assigned to CAPI on the left, those assigned on the right.
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"

class CConfigApp;
class DataBrowser;

constexpr int IDC_CAPIMSN_ALL_LABEL = 1210;
constexpr int IDC_CAPIMSN_ALL = 1206;
constexpr int IDC_CAPIMSN_CAPI_LABEL = 1053;
constexpr int IDC_CAPIMSN_CAPI = 1208;
constexpr unsigned IDI_ARROW_RIGHT = 1182;
constexpr unsigned IDI_ARROW_LEFT = 1023;

class CCapiMsnDlg : public CDialog {
 public:
  enum { IDD = 1161 };
  // At most this many numbers move with one press.
  static constexpr int kMaxMoved = 20;
  explicit CCapiMsnDlg(CWnd* parent = nullptr);

  void SetValues(int controller);
  void TransferDialogData(int controller = -1);
  void SetLanguageTexts();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnControllerChanged();
  afx_msg void OnAllSelChanged();
  afx_msg void OnCapiSelChanged();
  afx_msg void OnAdd();
  afx_msg void OnRemove();
  DECLARE_MESSAGE_MAP()

 private:
  void Move(CListBox& from, CListBox& to, bool checkUse);
  void DisableButtons();

  CConfigApp* m_pApp = nullptr;
  DataBrowser* m_pModel = nullptr;
  CComboBox m_controllerBox;
  CListBox m_all;
  CListBox m_capi;
  CButton m_add;
  CButton m_remove;
  int m_nController = -1;
  int m_nLanguage = 0;
};

void AddCapiMsnDlgResources(mfc::ResourceTable& table);

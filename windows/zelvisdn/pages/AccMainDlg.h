/*
 * The page sits between the model and its controls. SetValues loads one controller's settings into
 * plain int members that data exchange shows, and TransferDialogData takes the edited members back
 * to the model. Selecting another controller transfers the edits of the one shown before loading
 * the next.
 */
#pragma once
// "Access Control Settings": access control of incoming calls on or off,
// the default answer of each driver that takes calls and the event-log
// switches, per controller.
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "windows/zelvisdn/pages/PageSupport.h"

class CConfigApp;
class DataBrowser;

constexpr int IDD_ACC_MAIN = 1022;
constexpr int IDC_ACC_ENABLE = 1042;
constexpr int IDC_ACC_NDIS_GROUP = 1188;
constexpr int IDC_ACC_NDIS_ACCEPT = 1035;
constexpr int IDC_ACC_NDIS_REJECT = 1201;
constexpr int IDC_ACC_COM_GROUP = 1028;
constexpr int IDC_ACC_COM_ACCEPT = 1202;
constexpr int IDC_ACC_COM_REJECT = 1209;
constexpr int IDC_ACC_CAPI_GROUP = 1191;
constexpr int IDC_ACC_CAPI_ACCEPT = 1205;
constexpr int IDC_ACC_CAPI_REJECT = 1050;
constexpr int IDC_ACC_LOG_GROUP = 1041;
constexpr int IDC_ACC_LOG_ALL = 1036;
constexpr int IDC_ACC_LOG_REJECTED = 1040;
constexpr unsigned IDS_ACC_ACCEPT_ALL = 13000;
constexpr unsigned IDS_ACC_REJECT_ALL = 13001;
constexpr unsigned IDS_ACC_LOGGING = 13002;
constexpr unsigned IDS_ACC_LOG_ALL = 13003;
constexpr unsigned IDS_ACC_LOG_REJECTED = 13004;
constexpr unsigned IDS_ACC_ENABLE = 13005;
constexpr unsigned IDS_ACC_NDIS_DEFAULT = 13006;
constexpr unsigned IDS_ACC_COM_DEFAULT = 13007;
constexpr unsigned IDS_ACC_CAPI_DEFAULT = 13008;

// AccessControlLog bits.
constexpr DWORD kAccLogAllCalls = 1;
// The bits combine: a stored 3 checks both log boxes, and clearing both stores 0.
constexpr DWORD kAccLogRejectedSeparately = 2;

class CAccMainDlg : public CDialog {
 public:
  enum { IDD = IDD_ACC_MAIN };

  explicit CAccMainDlg(CWnd* parent = nullptr);

  void SetValues(int controller);
  // -1: the controller shown.
  void TransferDialogData(int controller = -1);
  void SetLanguageTexts();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnSelchangeController();
  afx_msg void OnClicked();
  DECLARE_MESSAGE_MAP()

 private:
  CConfigApp* m_pApp = nullptr;
  int m_nLanguage = 0;
  DataBrowser* m_pModel = nullptr;
  // Zero-based index into the model's controllers, the same number as the position in the combo
  // box.
  int m_nController = 0;
  // The controls' values (radio choices: 0 accept, 1 reject).
  int m_nAccessControl = 0;
  int m_nLogAll = 0;
  int m_nLogRejected = 0;
  // These three run opposite to the stored DefaultAllow bytes: a nonzero byte shows as accept,
  // which is 0 here, and choosing reject (1) stores 0. A conversion must therefore invert the
  // value, not copy it.
  int m_nNdis = 0;
  int m_nCom = 0;
  int m_nCapi = 0;
  CComboBox m_controllers;
  CPageChanges m_changes;
};

void AddAccMainDlgResources(mfc::ResourceTable& table);

#pragma once
// "VinShare Server": the state of the sharing service, its start and stop
// through the service control manager, and the service's parameters in the
// model's server settings. Each edit goes into the model at once.
#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "platform/win32/ServiceControl.h"

class CConfigApp;
class DataBrowser;

constexpr int IDD_VINSHARE_SERVER = 1192;
constexpr int IDC_VSSERVER_STATUS_LABEL = 1094;
constexpr int IDC_VSSERVER_ADDRESS_LABEL = 1095;
constexpr int IDC_VSSERVER_PORT = 1096;
constexpr int IDC_VSSERVER_STATUS = 1100;
constexpr int IDC_VSSERVER_START = 1101;
constexpr int IDC_VSSERVER_ADDRESS = 1102;
constexpr int IDC_VSSERVER_CONTROLLERS = 1103;
constexpr int IDC_VSSERVER_FORWARD = 1104;
constexpr int IDC_VSSERVER_PORT_LABEL = 1109;
constexpr int IDC_VSSERVER_CALLS_GROUP = 1112;
constexpr int IDC_VSSERVER_LINE_MAX = 1124;
constexpr int IDC_VSSERVER_LINE_RESERVED = 1125;
constexpr int IDC_VSSERVER_RESERVED_LABEL = 1126;
constexpr int IDC_VSSERVER_MAX_LABEL = 1127;
constexpr unsigned IDB_VSSERVER_MARKS = 1103;
constexpr unsigned IDS_VSSERVER_STATUS = 14000;
constexpr unsigned IDS_VSSERVER_ADDRESS = 14001;
constexpr unsigned IDS_VSSERVER_START = 14002;
constexpr unsigned IDS_VSSERVER_CALLS = 14003;
constexpr unsigned IDS_VSSERVER_FORWARD = 14004;
constexpr unsigned IDS_VSSERVER_LINE_MAX = 14005;
constexpr unsigned IDS_VSSERVER_LINE_RESERVED = 14006;
constexpr unsigned IDS_VSSERVER_PORT = 14007;
constexpr unsigned IDS_VSSERVER_RUNNING = 14008;
constexpr unsigned IDS_VSSERVER_STOP = 14009;
constexpr unsigned IDS_VSSERVER_STARTING = 14010;
constexpr unsigned IDS_VSSERVER_STOPPING = 14011;
constexpr unsigned IDS_VSSERVER_PAUSED = 14012;
constexpr unsigned IDS_VSSERVER_CHANNEL = 14013;
constexpr unsigned IDS_VSSERVER_ACTIVE = 14014;

class CVinShareServerGeneralDlg : public CDialog {
 public:
  enum { IDD = IDD_VINSHARE_SERVER };
  static constexpr UINT_PTR kServiceTimer = 1;
  static constexpr UINT kServiceTimerMs = 1500;

  explicit CVinShareServerGeneralDlg(CWnd* parent = nullptr);

  void SetValues();
  void SetLanguageTexts();
  // The service state of the last tick: -1 before the service was reached.
  int ServiceState() const { return m_serviceState; }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnDestroy();
  afx_msg void OnStartStop();
  afx_msg void OnAddressChanged(NMHDR* header, LRESULT* result);
  afx_msg void OnChangePort();
  afx_msg void OnSelchangeLineMax();
  afx_msg void OnSelchangeLineReserved();
  afx_msg void OnForward();
  DECLARE_MESSAGE_MAP()

 private:
  void QueryService();
  void FillControllerList();
  // The server address of the service's parameters in the registry.
  bool StoredServerAddress(DWORD& address) const;

  CConfigApp* m_pApp = nullptr;
  DataBrowser* m_pModel = nullptr;
  int m_nLanguage = 0;
  CString m_status;
  UINT m_port = 0;
  int m_forward = 0;
  int m_serviceState = -1;
  SERVICE_STATUS m_serviceStatus{};
  bool m_stopRequested = false;
  bool m_startRequested = false;
  bool m_addressReload = true;
  bool m_edited = false;  // the user changed a setting on this page
  bool m_loading = false;
  UINT_PTR m_timer = 0;
  CIPAddressCtrl m_address;
  CComboBox m_lineMax, m_lineReserved;
  CListCtrl m_controllers;
  CImageList m_marks;
};

void AddVinShareServerGeneralDlgResources(mfc::ResourceTable& table);

#pragma once
// "Remote sites": the routes of a router controller, each tying a remote
// IP network to an ISDN number, with its channels, short hold time,
// accounting limits and NetBIOS filter. Every add, replace and delete goes
// at once to the router and into the registry through the model; the
// selected route's connection is polled every second and can be dialled
// or dropped.
#include <string>

#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "windows/zelvisdn/model/ModelRecords.h"
#include "windows/zelvisdn/pages/AccountingDlg.h"
#include "windows/zelvisdn/pages/NetBiosFilterDlg.h"
#include "windows/zelvisdn/pages/SortListCtrl.h"

class CConfigApp;
class DataBrowser;

constexpr int IDD_ROUTING_IPMAP = 1194;
constexpr int IDC_IPMAP_ADDRESS = 1023;
constexpr int IDC_IPMAP_ADDRESS_LABEL = 1113;
constexpr int IDC_IPMAP_NETMASK = 1115;
constexpr int IDC_IPMAP_NETMASK_LABEL = 1030;
constexpr int IDC_IPMAP_NUMBER_LABEL = 1117;
constexpr int IDC_IPMAP_NUMBER = 1118;
constexpr int IDC_IPMAP_SUBADDRESS = 1123;
constexpr int IDC_IPMAP_SUBADDRESS_LABEL = 1129;
constexpr int IDC_IPMAP_MODE = 1120;  // "Callback" or "Trigger" for the second number
constexpr int IDC_IPMAP_SECOND = 1119;
constexpr int IDC_IPMAP_SECOND_SUBADDRESS = 1126;
constexpr int IDC_IPMAP_SECOND_SUBADDRESS_LABEL = 1130;
constexpr int IDC_IPMAP_CHANNELS_LABEL = 1124;
constexpr int IDC_IPMAP_CHANNELS = 1127;
constexpr int IDC_IPMAP_SHORT_HOLD_LABEL = 1122;
constexpr int IDC_IPMAP_SHORT_HOLD = 1121;
constexpr int IDC_IPMAP_STATUS_LABEL = 1134;
constexpr int IDC_IPMAP_STATUS = 1132;
constexpr int IDC_IPMAP_CONNECT = 1131;
constexpr int IDC_IPMAP_EXTENDED = 1156;
constexpr int IDC_IPMAP_NETBIOS = 1171;
constexpr unsigned IDS_IPMAP_ADDRESS = 3044;
constexpr unsigned IDS_IPMAP_NETMASK = 3045;
constexpr unsigned IDS_IPMAP_NUMBER = 17000;
constexpr unsigned IDS_IPMAP_CALLBACK = 17001;
constexpr unsigned IDS_IPMAP_SHORT_HOLD = 17002;
constexpr unsigned IDS_IPMAP_CHANNELS = 17003;
constexpr unsigned IDS_IPMAP_TRIGGER = 17004;
constexpr unsigned IDS_IPMAP_DUPLICATE = 17005;
constexpr unsigned IDS_IPMAP_ID = 17006;
constexpr unsigned IDS_IPMAP_MAX_UNITS = 17007;
constexpr unsigned IDS_IPMAP_MAX_CONNECTIONS = 17008;
constexpr unsigned IDS_IPMAP_MAX_TIME = 17009;
constexpr unsigned IDS_IPMAP_MAX_CHARGES = 17010;
constexpr unsigned IDS_IPMAP_CONNECT = 17012;
constexpr unsigned IDS_IPMAP_DISCONNECT = 17013;
constexpr unsigned IDS_IPMAP_STATUS = 17014;
constexpr unsigned IDS_IPMAP_ACCOUNTING_EXCEEDED = 17015;
constexpr unsigned IDS_IPMAP_FILTER = 17016;
constexpr unsigned IDS_IPMAP_NETBIOS_NAMES = 17017;
constexpr unsigned IDS_IPMAP_BAD_TEXT = 17018;
constexpr unsigned IDS_IPMAP_EXTENDED = 5012;
constexpr unsigned IDS_IPMAP_CONNECTED = 23000;
constexpr unsigned IDS_IPMAP_RELEASED = 23001;

class CRoutingIPMapDlg : public CDialog {
 public:
  enum { IDD = IDD_ROUTING_IPMAP };
  static constexpr UINT_PTR kTimerId = 45;
  static constexpr UINT kPeriodMs = 1000;
  static constexpr WORD kAccountingExceeded = 0x9900;
  enum Column {
    COL_ID, COL_ADDRESS, COL_NETMASK, COL_NUMBER, COL_SUBADDRESS, COL_MODE, COL_SECOND, COL_SECOND_SUBADDRESS,
    COL_CHANNELS, COL_SHORT_HOLD, COL_MAX_UNITS, COL_MAX_CONNECTIONS, COL_MAX_TIME, COL_MAX_CHARGES, COL_FILTER,
    COL_NAMES, COL_COMMENT, COLUMN_COUNT
  };

  explicit CRoutingIPMapDlg(CWnd* parent = nullptr);
  ~CRoutingIPMapDlg() override;

  void SetValues(int controller);
  // No TransferDialogData: every change reaches the model at once.
  void SetLanguageTexts();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnSelchangeController();
  afx_msg void OnFieldChanged();
  afx_msg void OnNumberKillFocus();
  afx_msg void OnAddressFieldChanged(NMHDR* header, LRESULT* result);
  afx_msg void OnNetmaskFieldChanged(NMHDR* header, LRESULT* result);
  afx_msg void OnRowClick(NMHDR* header, LRESULT* result);
  afx_msg void OnAdd();
  afx_msg void OnReplace();
  afx_msg void OnDelete();
  afx_msg void OnExtended();
  afx_msg void OnNetBios();
  afx_msg void OnConnect();
  DECLARE_MESSAGE_MAP()

 private:
  struct RowTexts {
    std::string cell[COLUMN_COUNT];
  };
  RowTexts RouteRow(const RoutingEntry& route) const;
  RoutingEntry RowRoute(const RowTexts& row) const;
  RowTexts ListRow(int row) const;
  // The row of the edit fields, with the page's limits and filter.
  RowTexts FieldRow(const std::string& id) const;
  // Sends the route; on success the row takes its place (replaced: at the
  // selected row) and the timer runs again. False when the route was refused.
  bool SendRoute(const RowTexts& row, bool add);
  void AddListRow(const RowTexts& row);
  // The first row other than `except` whose network is that of the fields.
  int CollidingRow(int except) const;
  void AddOrReplace(bool add);
  void UpdateButtons();
  void RefreshStatus();
  void StartTimer();
  void StopTimer();
  void ClearFields();
  void SetConnectCaption();
  std::string Text(int id) const;
  std::string String(UINT id) const;
  int ControllerNumber() const { return m_nController + 1; }

  CConfigApp* m_pApp = nullptr;
  DataBrowser* m_pModel = nullptr;
  int m_nLanguage = 0;
  int m_nController = 0;
  int m_nRouteId = 0;
  WORD m_wLastDialResult = 0;
  BYTE m_bConnected = 0;
  UINT_PTR m_nTimer = 0;
  AccountingLimits m_limits;
  NetBiosFilter m_filter;
  CComboBox m_controllers;
  CComboBox m_mode;
  CComboBox m_channels;
  CIPAddressCtrl m_address;
  CIPAddressCtrl m_netmask;
  CSortListCtrl m_list;
};

void AddRoutingIPMapDlgResources(mfc::ResourceTable& table);

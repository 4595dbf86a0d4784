#pragma once
// "Accounting": the limits of one remote site of a router (charge units,
// connections, connection time, charges, comment) for editing, beside the
// counters the router driver keeps for it, read every second, with a
// button that resets them. The limits go back to the caller on OK.
#include <cstdint>
#include <string>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"

class CConfigApp;
class DataBrowser;

// What the remote-site page hands over and takes back.
struct AccountingLimits {
  WORD RouteID = 0;  // the line id of the counter requests
  std::string Comment;
  std::string MaxChargeUnits;
  std::string MaxConnectionTime;
  std::string MaxConnections;
  std::string MaxCharges;  // amount with two decimals
};

constexpr int IDD_ACCOUNTING = 1051;
constexpr int IDC_ACCT_MAX_HEAD = 1146;
constexpr int IDC_ACCT_CURRENT_HEAD = 1147;
constexpr int IDC_ACCT_UNITS_LABEL = 1135;
constexpr int IDC_ACCT_MAX_UNITS = 1016;
constexpr int IDC_ACCT_UNITS = 1151;
constexpr int IDC_ACCT_CONNECTIONS_LABEL = 1136;
constexpr int IDC_ACCT_MAX_CONNECTIONS = 1137;
constexpr int IDC_ACCT_CONNECTIONS = 1152;
constexpr int IDC_ACCT_TIME_LABEL = 1138;
constexpr int IDC_ACCT_MAX_TIME = 1139;
constexpr int IDC_ACCT_TIME = 1153;
constexpr int IDC_ACCT_CHARGES_LABEL = 1150;
constexpr int IDC_ACCT_MAX_CHARGES = 1159;
constexpr int IDC_ACCT_CHARGES = 1155;
constexpr int IDC_ACCT_RESET = 1034;
constexpr int IDC_ACCT_COMMENT_LABEL = 1114;
constexpr int IDC_ACCT_COMMENT = 1017;
constexpr unsigned IDS_ACCT_CAPTION = 24000;
constexpr unsigned IDS_ACCT_MAX_HEAD = 24001;
constexpr unsigned IDS_ACCT_CURRENT_HEAD = 24002;
constexpr unsigned IDS_ACCT_UNITS = 24003;
constexpr unsigned IDS_ACCT_CONNECTIONS = 24004;
constexpr unsigned IDS_ACCT_TIME = 24005;
constexpr unsigned IDS_ACCT_CHARGES = 24006;
constexpr unsigned IDS_ACCT_CHARGES_TOO_LARGE = 24007;  // %1 the largest amount
constexpr unsigned IDS_ACCT_RESET = 5011;
constexpr unsigned IDS_ACCT_COMMENT = 3046;

class CAccountingDlg : public CDialog {
 public:
  enum { IDD = IDD_ACCOUNTING };
  static constexpr UINT_PTR kTimerId = 46;
  static constexpr UINT kPeriodMs = 1000;
  // The largest number a limit field takes, and the largest amount of
  // charges (in hundredths) the driver counts.
  static constexpr DWORD kMaxValue = 0xFFFFFFFEu;

  AccountingLimits m_limits;  // after OK: the five texts as they stood

  CAccountingDlg(const AccountingLimits& limits, int controller, CWnd* parent = nullptr);
  ~CAccountingDlg() override;

  // An amount of hundredths as "%.2f" writes it, without rounding.
  static std::string Amount(std::uint64_t hundredths);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnReset();
  afx_msg void OnChangeUnits();
  afx_msg void OnChangeConnections();
  afx_msg void OnChangeTime();
  afx_msg void OnKillFocusUnits();
  afx_msg void OnKillFocusConnections();
  afx_msg void OnKillFocusTime();
  DECLARE_MESSAGE_MAP()

 private:
  void StartTimer();
  void StopTimer();
  void ReadCounters();
  // Reads the field as an unsigned number and writes back its normal form;
  // an empty field becomes "0" when it is left.
  DWORD NormaliseNumber(int id, bool leaving);
  // The max charges of the max charge units at the unit price.
  void PriceUnits();

  CConfigApp* m_pApp = nullptr;
  DataBrowser* m_pModel = nullptr;
  int m_nLanguage = 0;
  int m_nController = 0;
  UINT_PTR m_nTimer = 0;
  DWORD m_counters[4] = {};
  bool m_bRewriting = false;  // a field's text is being set: its EN_CHANGE is ours
  CString m_strComment, m_strMaxUnits, m_strMaxTime, m_strMaxConnections, m_strMaxCharges;
  CString m_strUnits, m_strTime, m_strConnections, m_strCharges;
};

void AddAccountingDlgResources(mfc::ResourceTable& table);

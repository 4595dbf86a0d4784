#pragma once
// The search for sharing servers: a range of addresses scanned on a list of
// ports, what each server that answered reports, and the choice of one (or
// of the sharing over IP only), which sets the application's connection mode.
#include <string>
#include <vector>

#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "windows/zelvisdn/model/IPUtil.h"

class CConfigApp;

constexpr int IDD_VINSHARE_SEARCH = 1058;
constexpr int IDC_VSSEARCH_OWN = 1000;
constexpr int IDC_VSSEARCH_OWN_LABEL = 1001;
constexpr int IDC_VSSEARCH_FROM = 1002;
constexpr int IDC_VSSEARCH_FROM_LABEL = 1003;
constexpr int IDC_VSSEARCH_TO = 1004;
constexpr int IDC_VSSEARCH_TO_LABEL = 1005;
constexpr int IDC_VSSEARCH_SCAN = 1006;
constexpr int IDC_VSSEARCH_PORTS_LABEL = 1007;
constexpr int IDC_VSSEARCH_ADD = 1009;
constexpr int IDC_VSSEARCH_DELETE = 1011;
constexpr int IDC_VSSEARCH_PORTS = 1012;
constexpr int IDC_VSSEARCH_PORT = 1015;
constexpr int IDC_VSSEARCH_FOUND_LABEL = 1016;
constexpr int IDC_VSSEARCH_DELETE_ALL = 1017;
constexpr int IDC_VSSEARCH_CLEAR = 1018;
constexpr int IDC_VSSEARCH_SERVERS = 1019;
constexpr int IDC_VSSEARCH_INFO = 1020;
constexpr int IDC_VSSEARCH_INFO_LABEL = 1021;
constexpr int IDC_VSSEARCH_IP_ONLY = 1186;
constexpr unsigned IDS_VSSEARCH_OWN = 25000;
constexpr unsigned IDS_VSSEARCH_FROM = 25001;
constexpr unsigned IDS_VSSEARCH_TO = 25002;
constexpr unsigned IDS_VSSEARCH_FOUND = 25003;
constexpr unsigned IDS_VSSEARCH_INFO = 25004;
constexpr unsigned IDS_VSSEARCH_CLEAR = 25005;
constexpr unsigned IDS_VSSEARCH_SCAN = 25006;
constexpr unsigned IDS_VSSEARCH_IP_ONLY = 25007;
constexpr unsigned IDS_VSSEARCH_DELETE_ALL = 25008;
constexpr unsigned IDS_VSSEARCH_DUPLICATE = 25012;
constexpr unsigned IDS_VSSEARCH_ADD_ALL = 25013;       // %d the number of ports
constexpr unsigned IDS_VSSEARCH_DEFAULT_PORT = 25014;  // %d the default port
constexpr unsigned IDS_VSSEARCH_NONE_FOUND = 25015;
constexpr unsigned IDS_VSSEARCH_TOO_MANY = 25016;      // %d the most ports of a search

class CVinShareSearchDlg : public CDialog {
 public:
  enum { IDD = IDD_VINSHARE_SEARCH };
  static constexpr WORD kDefaultPort = 1886;
  // A search holds the user-interface thread: it takes at most this many ports.
  static constexpr std::size_t kMaxSearchPorts = 1024;
  // Server and host names from the network are shown up to this length.
  static constexpr std::size_t kMaxShownName = 64;

  explicit CVinShareSearchDlg(CWnd* parent = nullptr);

  // The chosen server when the connection mode is 3 or 4; else 0, 0 and false.
  bool GetSelectedServer(DWORD& address, WORD& port) const;
  const std::vector<FoundServer>& Servers() const { return m_servers; }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  afx_msg void OnAddPorts();
  afx_msg void OnDeletePorts();
  afx_msg void OnDeleteAllPorts();
  afx_msg void OnChangePort();
  afx_msg void OnSelchangePorts();
  afx_msg void OnScan();
  afx_msg void OnClear();
  afx_msg void OnSelchangeServers();
  afx_msg void OnIpOnly();
  DECLARE_MESSAGE_MAP()

 private:
  void SetTexts();
  bool HasPort(const std::string& text) const;
  void AddPort(DWORD port);
  void EnsureDefaultPort(bool tell);
  void EnablePortButtons(bool add, bool remove);
  void ShowInformation(int server);
  std::string Text(UINT id) const;
  int Message(const std::string& text, UINT type);

  CConfigApp* m_pApp = nullptr;
  int m_nLanguage = 0;
  CString m_port;
  CString m_info;
  int m_ipOnly = 0;
  CIPAddressCtrl m_own, m_from, m_to;
  CListBox m_ports, m_serverList;
  std::vector<FoundServer> m_servers;
  DWORD m_address = 0;
  WORD m_chosenPort = 0;
};

// Builds the information text of a server that answered.
std::string ServerInformation(const FoundServer& server);

void AddVinShareSearchDlgResources(mfc::ResourceTable& table);

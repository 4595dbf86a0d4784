#pragma once
// "IP Security": the sharing service's address list, which client
// addresses it admits or refuses. The page writes the list file itself
// after every change.
#include <string>
#include <vector>

#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "windows/zelvisdn/pages/SortListCtrl.h"

class CConfigApp;
class DataBrowser;

constexpr int IDD_VINSHARE_SECURITY = 1032;
constexpr int IDC_VSSEC_COMMENT = 1016;
constexpr int IDC_VSSEC_REMOVE = 1022;
constexpr int IDC_VSSEC_ADDRESS = 1023;
constexpr int IDC_VSSEC_ALLOW = 1028;
constexpr int IDC_VSSEC_DENY = 1029;
constexpr int IDC_VSSEC_NETMASK_LABEL = 1030;
constexpr int IDC_VSSEC_ADDRESS_LABEL = 1113;
constexpr int IDC_VSSEC_COMMENT_LABEL = 1114;
constexpr int IDC_VSSEC_NETMASK = 1115;
constexpr unsigned IDS_VSSEC_ALLOW = 16000;
constexpr unsigned IDS_VSSEC_DENY = 16001;
constexpr unsigned IDS_VSSEC_REMOVE = 16002;
constexpr unsigned IDS_VSSEC_STATE = 16003;
constexpr unsigned IDS_VSSEC_WRITE_FAILED = 16006;  // %s the file
constexpr unsigned IDS_VSSEC_IP_ADDRESS = 3044;
constexpr unsigned IDS_VSSEC_NETMASK = 3045;
constexpr unsigned IDS_VSSEC_COMMENT = 3046;

class CVinShareServerSecurityDlg : public CDialog {
 public:
  enum { IDD = IDD_VINSHARE_SECURITY };
  static constexpr int kMaxComment = 80;

  explicit CVinShareServerSecurityDlg(CWnd* parent = nullptr);

  void SetLanguageTexts();
  const std::vector<std::string>& Lines() const { return m_lines; }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnAddressChanged(NMHDR* header, LRESULT* result);
  afx_msg void OnAllow();
  afx_msg void OnDeny();
  afx_msg void OnRemove();
  DECLARE_MESSAGE_MAP()

 private:
  void ReadFile();
  void FillList();
  void AddEntry(bool allow);
  // Writes the lines through a file beside the list, then renames it; on a
  // failure the user is told and the page shows the list as it is in force.
  void WriteFile();

  CConfigApp* m_pApp = nullptr;
  DataBrowser* m_pModel = nullptr;
  int m_nLanguage = 0;
  std::string m_path;
  std::vector<std::string> m_lines;  // without their line ends
  CString m_comment;
  CIPAddressCtrl m_address, m_netmask;
  CSortListCtrl m_list;
};

void AddVinShareServerSecurityDlgResources(mfc::ResourceTable& table);

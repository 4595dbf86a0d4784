#pragma once
// "NetBIOS Filtering": for one remote site of a router, which kinds of
// NetBIOS broadcast stay off the ISDN line and which NetBIOS names pass.
// Works on a copy of the route's filter and hands it back after OK.
#include <string>
#include <vector>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"

class CConfigApp;

// The filter of a route as its RoutingEntry stores it.
struct NetBiosFilter {
  std::string Flags;  // one letter per filtered kind, in the order p, l, w, h, n
  std::string Names;  // the names joined by "|"
};

constexpr int IDD_NETBIOS_FILTER = 1054;
constexpr int IDC_NB_ADD = 1009;     // "Add", or "OK" while adding or removing
constexpr int IDC_NB_DELETE = 1022;  // "Delete", or "Cancel" while adding or removing
constexpr int IDC_NB_NAMES_GROUP = 1168;
constexpr int IDC_NB_FILTER_GROUP = 1169;
constexpr int IDC_NB_FIRST_FLAG = 1172;  // the five check boxes 1172 to 1176
constexpr int IDC_NB_NAMES = 1178;
constexpr int IDC_NB_NAME = 1017;
constexpr int IDC_NB_ACTION_GROUP = 1179;
constexpr unsigned IDS_NB_CAPTION = 31000;
constexpr unsigned IDS_NB_FILTER = 31001;
constexpr unsigned IDS_NB_NAMES = 31002;
constexpr unsigned IDS_NB_FIRST_FLAG = 31003;  // 31003 to 31007, as the check boxes
constexpr unsigned IDS_NB_BAD_NAME = 31008;

class CNetBiosFilterDlg : public CDialog {
 public:
  enum { IDD = IDD_NETBIOS_FILTER };
  enum { MODE_BROWSE = 0, MODE_ADDING = 1, MODE_REMOVING = 2 };
  static constexpr std::size_t kMaxNameLength = 15;
  static constexpr const char kFlagLetters[] = "plwhn";

  NetBiosFilter m_filter;  // after OK: the edited filter

  CNetBiosFilterDlg(const NetBiosFilter& filter, int controller, CWnd* parent = nullptr);

  // A name the router takes: 1 to 15 characters, none that NetBIOS names
  // may not hold ("|" also separates the names of the stored list).
  static bool IsValidName(const std::string& name);
  // The names of the stored text: cut at every "|", a trailing one gives none.
  static std::vector<std::string> SplitNames(const std::string& names);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  afx_msg void OnAdd();
  afx_msg void OnDelete();
  DECLARE_MESSAGE_MAP()

 private:
  void SetMode(int mode);
  std::string ItemText(int index) const;

  CConfigApp* m_pApp = nullptr;
  int m_nLanguage = 0;
  int m_nMode = MODE_BROWSE;
  CListBox m_names;
  CEdit m_name;
};

void AddNetBiosFilterDlgResources(mfc::ResourceTable& table);

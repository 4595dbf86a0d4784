#pragma once
// "Protocol": the sharing service's lines of its activity log, with the
// times the log file was made and last written; looked at again every ten
// seconds while the page is shown.
#include <string>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "windows/zelvisdn/pages/SortListCtrl.h"

class CConfigApp;
class DataBrowser;

constexpr int IDD_VINSHARE_LOG = 1033;
constexpr int IDC_VSLOG_FROM_LABEL = 1039;
constexpr int IDC_VSLOG_FROM = 1040;
constexpr int IDC_VSLOG_TO_LABEL = 1041;
constexpr int IDC_VSLOG_TO = 1042;
constexpr int IDC_VSLOG_EXPORT = 1207;
constexpr unsigned IDS_VSLOG_FROM = 15000;
constexpr unsigned IDS_VSLOG_TO = 15001;
constexpr unsigned IDS_VSLOG_TIME = 15002;
constexpr unsigned IDS_VSLOG_TYPE = 15003;
constexpr unsigned IDS_VSLOG_TEXT = 15004;
constexpr unsigned IDS_VSLOG_EXPORT = 3028;
constexpr unsigned IDS_VSLOG_READ_ERROR = 3037;

class CVinShareServerLogDlg : public CDialog {
 public:
  enum { IDD = IDD_VINSHARE_LOG };
  static constexpr UINT_PTR kRefreshTimer = 1;
  static constexpr UINT kRefreshMs = 10000;

  explicit CVinShareServerLogDlg(CWnd* parent = nullptr);

  void SetLanguageTexts();
  void Refresh();
  bool TimerRunning() const { return m_timer != 0; }

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnClose();
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  void StartTimer();
  void StopTimer();

  CConfigApp* m_pApp = nullptr;
  DataBrowser* m_pModel = nullptr;
  int m_nLanguage = 0;
  std::string m_path;
  bool m_read = false;  // the file was read once for this page
  UINT_PTR m_timer = 0;
  CSortListCtrl m_list;
};

void AddVinShareServerLogDlgResources(mfc::ResourceTable& table);

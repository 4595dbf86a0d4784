#pragma once
// "Incoming calls": the numbers on which the NDIS WAN driver takes dial-up
// calls of one controller and, except on Windows 2000 and XP, how many B
// channels each number may use. One class for the NDIS and the router node.
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "windows/zelvisdn/pages/PageSupport.h"
#include "windows/zelvisdn/pages/SortListCtrl.h"

class CConfigApp;
class DataBrowser;

constexpr int IDD_ROUTING_IN = 1005;
constexpr int IDC_IN_MSN_LABEL = 1019;
constexpr int IDC_IN_MSN = 1162;
constexpr int IDC_IN_LINES_LABEL = 1013;
constexpr int IDC_IN_LINES = 1024;
constexpr unsigned IDS_IN_LINE_COUNT = 9000;
constexpr unsigned IDS_IN_MSN_EXISTS = 5004;

class CRoutingInDlg : public CDialog {
 public:
  enum { IDD = IDD_ROUTING_IN };

  explicit CRoutingInDlg(CWnd* parent = nullptr);

  void SetValues(int controller);
  // -1: the controller chosen in the box.
  void TransferDialogData(int controller = -1);
  void SetLanguageTexts();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnSelchangeController();
  afx_msg void OnSelchangeField();
  afx_msg void OnAdd();
  afx_msg void OnReplace();
  afx_msg void OnDelete();
  afx_msg void OnRowClick(NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  bool FieldsComplete() const;
  bool IsDuplicate() const;
  void AddFieldRow();
  void UpdateButtons();
  WORD BChannels(int controller) const;

  CConfigApp* m_pApp = nullptr;
  int m_nLanguage = 0;
  DataBrowser* m_pModel = nullptr;
  int m_nController = 0;
  bool m_bNoLineCount = false;  // Windows 2000 and XP: every number gets all B channels
  CComboBox m_controllers;
  CComboBox m_msn;
  CComboBox m_lines;
  CSortListCtrl m_list;
  CPageChanges m_changes;
};

void AddRoutingInDlgResources(mfc::ResourceTable& table);

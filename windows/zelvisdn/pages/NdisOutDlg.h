#pragma once
// "Outgoing calls": the caller id each dial-up line of a controller sends.
// The lines come from the model; the page only sets their numbers.
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "windows/zelvisdn/pages/PageSupport.h"
#include "windows/zelvisdn/pages/SortListCtrl.h"

class CConfigApp;
class DataBrowser;

constexpr int IDD_NDIS_OUT = 1153;
constexpr int IDC_OUT_LINE_LABEL = 1013;
constexpr int IDC_OUT_LINE = 1024;
constexpr int IDC_OUT_CALLER_LABEL = 1163;
constexpr int IDC_OUT_CALLER = 1026;
constexpr unsigned IDS_OUT_PORT = 10000;
constexpr unsigned IDS_OUT_CALLER_ID = 10001;
constexpr unsigned IDS_OUT_PORT_EXISTS = 10002;

class CNdisOutDlg : public CDialog {
 public:
  enum { IDD = IDD_NDIS_OUT };

  explicit CNdisOutDlg(CWnd* parent = nullptr);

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
  // The number the controller sends on every line, when it has one.
  const std::string* SingleCallerId() const;

  CConfigApp* m_pApp = nullptr;
  int m_nLanguage = 0;
  DataBrowser* m_pModel = nullptr;
  int m_nController = 0;
  CComboBox m_controllers;
  CComboBox m_lines;
  CComboBox m_callerIds;
  CSortListCtrl m_list;
  CPageChanges m_changes;
};

void AddNdisOutDlgResources(mfc::ResourceTable& table);

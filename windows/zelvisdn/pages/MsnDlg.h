#pragma once
// The own numbers of a controller (MSN, subaddress and, on the SPID
// protocols, the SPID); a number replaced or deleted here is replaced or
// removed in every configuration of the controller.
#include <string>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "windows/zelvisdn/pages/SortListCtrl.h"

class CConfigApp;
class DataBrowser;

constexpr int IDC_MSN_SPID_LABEL = 1164;
constexpr int IDC_MSN_SPID = 1157;
constexpr int IDC_MSN_NUMBER_LABEL = 1019;
constexpr int IDC_MSN_NUMBER = 1014;
constexpr int IDC_MSN_SUBADDRESS_LABEL = 1177;
constexpr int IDC_MSN_SUBADDRESS = 1016;
constexpr int IDC_MSN_LIST = 1503;

class CMsnDlg : public CDialog {
 public:
  enum { IDD = 1159 };
  explicit CMsnDlg(CWnd* parent = nullptr);

  void SetValues(int controller);
  void TransferDialogData(int controller = -1);
  void SetLanguageTexts();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnControllerChanged();
  afx_msg void OnRowClicked(NMHDR* header, LRESULT* result);
  afx_msg void OnFieldChanged();
  afx_msg void OnAdd();
  afx_msg void OnReplace();
  afx_msg void OnDelete();
  DECLARE_MESSAGE_MAP()

 private:
  void SetColumns(bool spid);
  void SetButtonStates();
  bool NumberExists();
  std::string RowNumber(int row) const;  // stored form of a row's number and subaddress
  std::string FieldNumber() const;       // the same of the fields
  // An empty number or one already listed: told to the user, nothing changes.
  bool Refused();

  CConfigApp* m_pApp = nullptr;
  DataBrowser* m_pModel = nullptr;
  CComboBox m_controllerBox;
  CSortListCtrl m_list;
  CString m_strMsn, m_strSpid, m_strSubaddress;
  int m_nController = -1;
  bool m_bSpidColumns = false;
  bool m_bColumns = false;
  HICON m_hIcon = nullptr;
  int m_nLanguage = 0;
};

void AddMsnDlgResources(mfc::ResourceTable& table);

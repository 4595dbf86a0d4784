#pragma once
// "Adapter specific settings": the numbers whose calls a controller allows
// or denies explicitly, each for a chosen set of drivers.
#include <map>
#include <string>

#include "platform/mfc/AfxCmn.h"
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "windows/zelvisdn/model/ModelRecords.h"
#include "windows/zelvisdn/pages/PageSupport.h"
#include "windows/zelvisdn/pages/SortListCtrl.h"

class CConfigApp;
class DataBrowser;

constexpr int IDD_ACC_ADAPTER = 1004;
constexpr int IDC_ACC_ALLOWED = 1017;
constexpr int IDC_ACC_DENIED = 1173;
constexpr int IDC_ACC_NUMBERS_GROUP = 1006;
constexpr int IDC_ACC_HAS_MSN = 1183;
constexpr int IDC_ACC_MSN = 1014;
constexpr int IDC_ACC_HAS_SUBADDRESS = 1184;
constexpr int IDC_ACC_SUBADDRESS = 1016;
constexpr int IDC_ACC_DRIVERS_GROUP = 1187;
constexpr int IDC_ACC_NDIS = 1174;
constexpr int IDC_ACC_COM = 1178;
constexpr int IDC_ACC_CAPI = 1021;
constexpr unsigned IDB_ACC_ALLOWED = 143;
constexpr unsigned IDB_ACC_DENIED = 144;
constexpr unsigned IDI_ACC_ALLOWED = 1043;  // image 0 of the list
constexpr unsigned IDI_ACC_DENIED = 1042;   // image 1
constexpr unsigned IDS_ACC_DRIVERS_COLUMN = 9001;
constexpr unsigned IDS_ACC_MODE = 9002;
constexpr unsigned IDS_ACC_ALLOWED = 9003;
constexpr unsigned IDS_ACC_DENIED = 9004;
constexpr unsigned IDS_ACC_NUMBERS = 9005;
constexpr unsigned IDS_ACC_DRIVERS = 9006;
constexpr unsigned IDS_ACC_NDIS = 9007;
constexpr unsigned IDS_ACC_COM = 9008;
constexpr unsigned IDS_ACC_CAPI = 9009;

// AclEntry drivers.
constexpr WORD kAclNdis = 1, kAclCom = 2, kAclCapi = 4;

class CAccAdapterDlg : public CDialog {
 public:
  enum { IDD = IDD_ACC_ADAPTER };

  explicit CAccAdapterDlg(CWnd* parent = nullptr);

  void SetValues(int controller);
  // -1: the controller shown.
  void TransferDialogData(int controller = -1);
  void SetLanguageTexts();

  // A row's texts: the number with "-" and the subaddress when there is
  // one; the drivers as "NDIS | COM | CAPI".
  static std::string NumberText(const AclEntry& e);
  static std::string DriversText(WORD drivers);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnSelchangeController();
  afx_msg void OnAdd();
  afx_msg void OnReplace();
  afx_msg void OnDelete();
  afx_msg void OnMode();
  afx_msg void OnHasMsn();
  afx_msg void OnHasSubaddress();
  afx_msg void OnDriver();
  afx_msg void OnChangeText();
  afx_msg void OnRowClick(NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  AclEntry FieldEntry() const;
  bool FieldsComplete() const;
  bool IsDuplicate(int except) const;
  void AddEntryRow(int position, const AclEntry& e);
  void SetMode(bool allowed);
  void ClearFields();
  void UpdateDriverBoxes();
  void UpdateButtons();
  const AclEntry* RowEntry(int row) const;

  CConfigApp* m_pApp = nullptr;
  int m_nLanguage = 0;
  DataBrowser* m_pModel = nullptr;
  int m_nController = 0;
  CComboBox m_controllers;
  CEdit m_number;
  CEdit m_subaddress;
  CSortListCtrl m_list;
  CImageList m_images;
  // The entry of each row, by the row's item data: number and subaddress
  // are kept apart, so a number with "-" in it reads back unchanged.
  std::map<DWORD_PTR, AclEntry> m_rows;
  DWORD_PTR m_nNextRow = 1;
  CPageChanges m_changes;
};

void AddAccAdapterDlgResources(mfc::ResourceTable& table);

#pragma once
// "COM-Port Settings": the virtual COM ports zelvcom offers on one
// controller. Ports are made and removed at once in the registry and, on
// NT 4, 2000 and XP, in the running driver; their protocol, MSN and caller
// id reach the model with the page's transfer.
#include <string>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "windows/zelvisdn/model/ModelRecords.h"
#include "windows/zelvisdn/pages/PageSupport.h"
#include "windows/zelvisdn/pages/SortListCtrl.h"

class CConfigApp;
class DataBrowser;

constexpr int IDD_COM = 1007;
constexpr int IDC_COM_PORT_LABEL = 1212;
constexpr int IDC_COM_PORT = 1197;
constexpr int IDC_COM_PROTOCOL_LABEL = 1151;
constexpr int IDC_COM_PROTOCOL = 1196;
constexpr int IDC_COM_MSN_LABEL = 1055;
constexpr int IDC_COM_MSN = 1154;
constexpr int IDC_COM_CALLER_LABEL = 1163;
constexpr int IDC_COM_CALLER = 1156;
constexpr int IDC_COM_NEW = 1170;
constexpr int IDC_COM_SETTINGS = 1180;
constexpr unsigned IDS_COM_PORT = 5005;
constexpr unsigned IDS_COM_CALLER_ID = 5006;
constexpr unsigned IDS_COM_PROTOCOL = 5007;
constexpr unsigned IDS_COM_MODEM = 5030;
constexpr unsigned IDS_COM_GSM = 5031;
constexpr unsigned IDS_COM_PORT_IN_USE = 3035;

class CComDlg : public CDialog {
 public:
  enum { IDD = IDD_COM };

  explicit CComDlg(CWnd* parent = nullptr);

  void SetValues(int controller);
  // -1: the controller shown.
  void TransferDialogData(int controller = -1);
  void SetLanguageTexts();

  // The protocol code of a display text (exact); 0 for any other text.
  static DWORD ProtocolCode(const std::string& text);

 protected:
  // Runs the AutoPort dialog on the ten modem and GSM strings of `port`
  // (its COMPort names the port); true after OK with the strings changed.
  virtual bool EditAutoPort(ComPortEntry& port);

  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnSelchangeController();
  afx_msg void OnSelchangeProtocol();
  afx_msg void OnSelchangeNumber();
  afx_msg void OnNew();
  afx_msg void OnAdd();
  afx_msg void OnReplace();
  afx_msg void OnDelete();
  afx_msg void OnSettings();
  afx_msg void OnRowClick(NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  DWORD ControllerNumber() const { return static_cast<DWORD>(m_nController + 1); }
  ControllerSettings* Shown() const;
  const std::string* SingleCallerId() const;
  void FillProtocolBox();
  void AddPortRow(const ComPortEntry& p);
  int RowOf(const std::string& port) const;
  ComPortEntry* EntryOf(const std::string& port) const;
  bool NameTaken(const std::string& port) const;
  // The ports' numbers as the fields give them.
  std::string ChosenMsn() const;
  std::string ChosenCallerId() const;
  void LoadSelectedRow();
  void UpdateButtons();
  bool DynamicPorts() const;  // NT 4, 2000, XP: the running driver takes ports
  void ClearAutoPortStrings();
  // The port name given, every box at its first entry.
  void ResetFields(const std::string& port);

  CConfigApp* m_pApp = nullptr;
  int m_nLanguage = 0;
  DataBrowser* m_pModel = nullptr;
  int m_nController = 0;
  bool m_bNewPort = false;
  ComPortEntry m_autoPort;  // COMPort and the ten AutoPort strings of the port being edited
  CComboBox m_controllers;
  CEdit m_comPort;
  CComboBox m_protocol;
  CComboBox m_msn;
  CComboBox m_callerId;
  CSortListCtrl m_list;
  CPageChanges m_changes;
};

void AddComDlgResources(mfc::ResourceTable& table);

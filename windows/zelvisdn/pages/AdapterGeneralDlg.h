/*
 * Declares the adapter page and the control ids that its template and its tests share. The page
 * keeps a working copy of one controller's choices in plain members, which dialog data exchange
 * moves to and from the controls. SetValues fills that copy from the model and TransferDialogData
 * stores it back.
 */
#pragma once
// The adapter settings of a controller: D-channel protocol, point-to-point,
// the one caller number for all outgoing calls, reset and boot-loader
// update; the price of a charge unit with the router network driver.
#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "windows/zelvisdn/pages/NumberEdit.h"

class CConfigApp;
class DataBrowser;

constexpr int IDC_ADAPTER_GENERAL_GROUP = 1155;
constexpr int IDC_ADAPTER_DPROT_LABEL = 1200;
constexpr int IDC_ADAPTER_DPROT = 1150;
constexpr int IDC_ADAPTER_PTP = 1168;
constexpr int IDC_ADAPTER_CALLERID_GROUP = 1106;
constexpr int IDC_ADAPTER_SINGLE_CALLERID = 1160;
constexpr int IDC_ADAPTER_CALLERID_LABEL = 1104;
// Ids need to be unique only within one dialog; the AutoPort dialog uses 1026 for a different
// control.
constexpr int IDC_ADAPTER_CALLERID = 1026;
constexpr int IDC_ADAPTER_RESET_GROUP = 1076;
constexpr int IDC_ADAPTER_RESET = 1034;
constexpr int IDC_ADAPTER_BOOTLOADER_GROUP = 1079;
constexpr int IDC_ADAPTER_BOOTLOADER = 1035;
constexpr int IDC_ADAPTER_CHARGE_GROUP = 1107;
constexpr int IDC_ADAPTER_UNIT_PRICE_LABEL = 1140;
constexpr int IDC_ADAPTER_UNIT_PRICE = 1141;
constexpr int IDC_ADAPTER_CURRENCY = 1157;
constexpr int IDC_ADAPTER_SEPARATOR = 1504;

class CAdapterGeneralDlg : public CDialog {
 public:
  enum { IDD = 1158 };
  explicit CAdapterGeneralDlg(CWnd* parent = nullptr);

  void SetValues(int controller);
  // The argument is a zero-based index; with the default of -1 the shown controller is passed
  // along as well, to determine the target record.
  void TransferDialogData(int controller = -1);
  void SetLanguageTexts();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnControllerChanged();
  afx_msg void OnDChannelProtocolChanged();
  afx_msg void OnSingleCallerId();
  afx_msg void OnCallerIdChanged();
  afx_msg void OnUnitPriceChanged();
  afx_msg void OnReset();
  afx_msg void OnBootloaderUpdate();
  DECLARE_MESSAGE_MAP()

 private:
  bool ChargeShown() const;

  CConfigApp* m_pApp = nullptr;
  DataBrowser* m_pModel = nullptr;
  CComboBox m_controllerBox;
  CComboBox m_dChannelBox;
  CComboBox m_callerIdBox;
  CNumberEdit m_unitPrice;
  // Zero-based, and -1 until OnInitDialog sets it.
  int m_nController = -1;
  int m_nCallerId = -1;
  int m_bSingleCallerId = 0;
  int m_bPTP = 0;
  // A position in the protocol list, not the protocol code; -1 means no selection.
  int m_nDChannelProtocol = -1;
  HICON m_hIcon = nullptr;
  int m_nLanguage = 0;
};

void AddAdapterGeneralDlgResources(mfc::ResourceTable& table);

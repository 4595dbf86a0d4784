#pragma once
// "Network Settings": the B-channel protocol of a router's ISDN side and
// the MAC address of its network side, per controller.
#include <string>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"
#include "windows/zelvisdn/pages/PageSupport.h"

class CConfigApp;
class DataBrowser;

constexpr int IDD_ROUTING_GENERAL = 1193;
constexpr int IDC_RG_PROTOCOL_LABEL = 1067;
constexpr int IDC_RG_PROTOCOL = 1103;
constexpr int IDC_RG_MAC_LABEL = 1116;
constexpr int IDC_RG_MAC_FIRST = 1016;  // the six byte fields 1016 to 1021
constexpr int IDC_RG_FRAME = 1078;
constexpr int kMacBytes = 6;
constexpr unsigned IDS_RG_PROTOCOL = 9013;
constexpr unsigned IDS_RG_MAC = 18000;
constexpr unsigned IDS_RG_MAC_INCOMPLETE = 18001;  // %1 the controller's name

class CRoutingGeneralDlg : public CDialog {
 public:
  enum { IDD = IDD_ROUTING_GENERAL };

  explicit CRoutingGeneralDlg(CWnd* parent = nullptr);

  void SetValues(int controller);
  // -1: the controller shown.
  void TransferDialogData(int controller = -1);
  void SetLanguageTexts();

  // A made-up address: locally administered and unicast (0x42), the tick
  // count, the controller index's low byte.
  static std::string MadeUpAddress(DWORD ticks, int controller);

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnShowWindow(BOOL show, UINT status);
  afx_msg void OnSelchangeController();
  afx_msg void OnSelchangeProtocol();
  afx_msg void OnChangeByte(UINT id);
  DECLARE_MESSAGE_MAP()

 private:
  void ShowAddress(const std::string& address);
  // The six fields joined by "-"; empty when one is not two hexadecimal digits.
  std::string FieldAddress() const;

  CConfigApp* m_pApp = nullptr;
  int m_nLanguage = 0;
  DataBrowser* m_pModel = nullptr;
  int m_nController = 0;
  bool m_bFilling = false;  // the page sets the fields: their EN_CHANGE is its own
  CComboBox m_controllers;
  CComboBox m_protocol;
  CPageChanges m_changes;
};

void AddRoutingGeneralDlgResources(mfc::ResourceTable& table);

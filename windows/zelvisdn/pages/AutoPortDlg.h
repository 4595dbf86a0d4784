#pragma once
// The external devices of an AutoPort COM port: the serial ports of an
// analog modem and of a GSM phone, and the command strings of each.
#include <string>

#include "platform/mfc/AfxWin.h"
#include "platform/mfc/Resources.h"

class DataBrowser;

struct AutoPortSettings {
  std::string PortName;
  std::string ModemResetString, ModemInitString, ModemDialPrefix, ModemDialString, ModemComPort;
  std::string GSMResetString, GSMInitString, GSMDialPrefix, GSMDialString, GSMComPort;

  void CopyFrom(const AutoPortSettings& other) { *this = other; }
  void Clear() { *this = AutoPortSettings{}; }
};

// Controls of the dialog.
constexpr int IDC_AUTOPORT_MODEM_PORT = 1007;
constexpr int IDC_AUTOPORT_MODEM_INIT = 1009;
constexpr int IDC_AUTOPORT_MODEM_RESET = 1010;
constexpr int IDC_AUTOPORT_MODEM_PREFIX = 1011;
constexpr int IDC_AUTOPORT_MODEM_DIAL = 1185;
constexpr int IDC_AUTOPORT_GSM_PORT = 1008;
constexpr int IDC_AUTOPORT_GSM_INIT = 1012;
constexpr int IDC_AUTOPORT_GSM_RESET = 1025;
constexpr int IDC_AUTOPORT_GSM_PREFIX = 1026;
constexpr int IDC_AUTOPORT_GSM_DIAL = 1023;

class CAutoPortDlg : public CDialog {
 public:
  enum { IDD = 1006 };
  static constexpr const char* kNoPort = "--";

  // model: the serial ports offered come from it (none without one).
  CAutoPortDlg(const AutoPortSettings& settings, DataBrowser* model, CWnd* parent = nullptr);
  // After OK: the chosen ports and their strings into the caller's record;
  // "--" empties all five texts of that device. The port name stays.
  void GetSettings(AutoPortSettings& out) const;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnOK() override;

 private:
  void FillPortBox(CComboBox& box, const std::string& stored);

  AutoPortSettings m_settings;
  DataBrowser* m_pModel;
  CComboBox m_modemPort;
  CComboBox m_gsmPort;
  CString m_strModemInit, m_strModemReset, m_strModemPrefix, m_strModemDial;
  CString m_strGsmInit, m_strGsmReset, m_strGsmPrefix, m_strGsmDial;
};

void AddAutoPortDlgResources(mfc::ResourceTable& table);

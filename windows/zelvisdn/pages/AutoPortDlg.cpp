/*
 * Lets the user pick serial ports and command strings for an analog modem and a GSM phone. The
 * dialog works on its own copy of the settings: OnInitDialog spreads it over the controls, OnOK
 * collects it again, and GetSettings hands the result to the caller. The edit fields go through
 * data exchange, while the two port lists are filled and read by hand. The entry "--" stands for
 * no port and decides in GetSettings whether a device's strings are passed on.
 */
#include "windows/zelvisdn/pages/AutoPortDlg.h"

#include <vector>

#include "windows/zelvisdn/model/DataBrowser.h"

// Copies the settings, so the caller's record does not change while the dialog is open. The model
// is only pointed to and must still exist when OnInitDialog fills the port lists.
CAutoPortDlg::CAutoPortDlg(const AutoPortSettings& settings, DataBrowser* model, CWnd* parent)
    : CDialog(IDD, parent), m_settings(settings), m_pModel(model) {}

void CAutoPortDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_AUTOPORT_MODEM_PORT, m_modemPort);
  DDX_Control(dx, IDC_AUTOPORT_GSM_PORT, m_gsmPort);
  DDX_Text(dx, IDC_AUTOPORT_MODEM_INIT, m_strModemInit);
  DDX_Text(dx, IDC_AUTOPORT_MODEM_RESET, m_strModemReset);
  DDX_Text(dx, IDC_AUTOPORT_MODEM_PREFIX, m_strModemPrefix);
  DDX_Text(dx, IDC_AUTOPORT_MODEM_DIAL, m_strModemDial);
  DDX_Text(dx, IDC_AUTOPORT_GSM_INIT, m_strGsmInit);
  DDX_Text(dx, IDC_AUTOPORT_GSM_RESET, m_strGsmReset);
  DDX_Text(dx, IDC_AUTOPORT_GSM_PREFIX, m_strGsmPrefix);
  DDX_Text(dx, IDC_AUTOPORT_GSM_DIAL, m_strGsmDial);
}

// Offers "--" first, then the model's ports, and selects the stored one. With "COM2" stored and
// only COM1 present, the list becomes "--", COM1, COM2 with COM2 selected. An empty or "--" value
// keeps the first entry selected.
void CAutoPortDlg::FillPortBox(CComboBox& box, const std::string& stored) {
  box.ResetContent();
  box.AddString(kNoPort);
  std::vector<std::string> ports;
  if (m_pModel) {
    std::string name;
    // The model hands out each port once; the bound keeps a repeating list finite.
    for (int n = 0; n < 256; ++n) {
      m_pModel->GetNextPhysicalCOMPort(name);
      if (name.empty()) break;
      ports.push_back(name);
    }
  }
  for (const std::string& p : ports) box.AddString(p.c_str());
  box.SetCurSel(0);
  if (stored.empty() || stored == kNoPort) return;
  int at = box.FindStringExact(-1, stored.c_str());
  // A port that is gone (an unplugged adapter) stays offered, so that OK
  // does not erase the device's strings.
  if (at < 0) at = box.AddString(stored.c_str());
  box.SetCurSel(at);
}

BOOL CAutoPortDlg::OnInitDialog() {
  // The text members must be set before CDialog::OnInitDialog, which performs the data exchange
  // that puts them into the edit fields. The same call attaches the combo boxes, so FillPortBox
  // can only follow it.
  m_strModemInit = m_settings.ModemInitString.c_str();
  m_strModemReset = m_settings.ModemResetString.c_str();
  m_strModemPrefix = m_settings.ModemDialPrefix.c_str();
  m_strModemDial = m_settings.ModemDialString.c_str();
  m_strGsmInit = m_settings.GSMInitString.c_str();
  m_strGsmReset = m_settings.GSMResetString.c_str();
  m_strGsmPrefix = m_settings.GSMDialPrefix.c_str();
  m_strGsmDial = m_settings.GSMDialString.c_str();
  CDialog::OnInitDialog();
  FillPortBox(m_modemPort, m_settings.ModemComPort);
  FillPortBox(m_gsmPort, m_settings.GSMComPort);
  return TRUE;
}

void CAutoPortDlg::OnOK() {
  CString modem, gsm;
  if (m_modemPort.GetCurSel() >= 0) m_modemPort.GetLBText(m_modemPort.GetCurSel(), modem);
  if (m_gsmPort.GetCurSel() >= 0) m_gsmPort.GetLBText(m_gsmPort.GetCurSel(), gsm);
  // A failed exchange keeps the dialog open, and m_settings is untouched because nothing has been
  // assigned yet.
  if (!UpdateData(TRUE)) return;
  // A list without a selection leaves the text empty, which is recorded as "--".
  m_settings.ModemComPort = modem.IsEmpty() ? kNoPort : modem.GetString();
  m_settings.GSMComPort = gsm.IsEmpty() ? kNoPort : gsm.GetString();
  m_settings.ModemInitString = m_strModemInit.GetString();
  m_settings.ModemResetString = m_strModemReset.GetString();
  m_settings.ModemDialPrefix = m_strModemPrefix.GetString();
  m_settings.ModemDialString = m_strModemDial.GetString();
  m_settings.GSMInitString = m_strGsmInit.GetString();
  m_settings.GSMResetString = m_strGsmReset.GetString();
  m_settings.GSMDialPrefix = m_strGsmPrefix.GetString();
  m_settings.GSMDialString = m_strGsmDial.GetString();
  EndDialog(IDOK);
}

// Judges the two devices separately: modem on COM2 and GSM on "--" passes the modem's texts on and
// empties the GSM ones. The dialog's own copy keeps its strings. If OnOK never completed, that
// copy still holds what the constructor received, so the caller has to check the result of
// DoModal.
void CAutoPortDlg::GetSettings(AutoPortSettings& out) const {
  const AutoPortSettings& s = m_settings;
  bool modem = !s.ModemComPort.empty() && s.ModemComPort != kNoPort;
  out.ModemComPort = modem ? s.ModemComPort : "";
  out.ModemInitString = modem ? s.ModemInitString : "";
  out.ModemResetString = modem ? s.ModemResetString : "";
  out.ModemDialString = modem ? s.ModemDialString : "";
  out.ModemDialPrefix = modem ? s.ModemDialPrefix : "";
  bool gsm = !s.GSMComPort.empty() && s.GSMComPort != kNoPort;
  out.GSMComPort = gsm ? s.GSMComPort : "";
  out.GSMInitString = gsm ? s.GSMInitString : "";
  out.GSMResetString = gsm ? s.GSMResetString : "";
  out.GSMDialString = gsm ? s.GSMDialString : "";
  out.GSMDialPrefix = gsm ? s.GSMDialPrefix : "";
}

void AddAutoPortDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  DialogTemplate d;
  d.id = CAutoPortDlg::IDD;
  d.caption = "AutoPort";
  d.style = kModalDialogStyle | DS_CENTER;
  d.cx = 250;
  d.cy = 150;
  // Builds the column of one device, with all positions relative to x: the GSM column at 130 has
  // its fields at 180. The ids are plain integers, so a swapped pair would compile and tie a text
  // to the wrong field.
  auto device = [&d](const char* title, int x, int port, int init, int reset, int prefix, int dial) {
    d.Add(GroupBox(title, IDC_STATIC, x, 5, 115, 118))
        .Add(LText("Port", IDC_STATIC, x + 7, 19, 40, 9))
        .Add(ComboBox(port, x + 50, 17, 58, 80))
        .Add(LText("Init", IDC_STATIC, x + 7, 41, 40, 9))
        .Add(EditText(init, x + 50, 39, 58, 12))
        .Add(LText("Reset", IDC_STATIC, x + 7, 61, 40, 9))
        .Add(EditText(reset, x + 50, 59, 58, 12))
        .Add(LText("Dialprefix", IDC_STATIC, x + 7, 81, 40, 9))
        .Add(EditText(prefix, x + 50, 79, 58, 12))
        .Add(LText("Dial", IDC_STATIC, x + 7, 101, 40, 9))
        .Add(EditText(dial, x + 50, 99, 58, 12));
  };
  device("Analog", 5, IDC_AUTOPORT_MODEM_PORT, IDC_AUTOPORT_MODEM_INIT, IDC_AUTOPORT_MODEM_RESET,
         IDC_AUTOPORT_MODEM_PREFIX, IDC_AUTOPORT_MODEM_DIAL);
  device("GSM", 130, IDC_AUTOPORT_GSM_PORT, IDC_AUTOPORT_GSM_INIT, IDC_AUTOPORT_GSM_RESET, IDC_AUTOPORT_GSM_PREFIX,
         IDC_AUTOPORT_GSM_DIAL);
  d.Add(DefPushButton("OK", IDOK, 135, 130, 50, 14)).Add(PushButton("Abbrechen", IDCANCEL, 190, 130, 50, 14));
  t.AddDialog(d);
}

/*
 * Shows the server address and port from the model's VinShare settings and writes edits back as
 * they are typed. SetValues copies the model into the controls at start and whenever the page is
 * shown; the two change handlers copy the other way and mark the configuration modified. m_loading
 * separates the directions: while SetValues fills the controls, their notifications are not taken
 * for edits. TransferDialogData writes both values once more, after the range check of the data
 * exchange.
 */
#include "windows/zelvisdn/pages/VinShareClientDlg.h"

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/Resource.h"
#include "windows/zelvisdn/pages/VinShareService.h"

CVinShareClientDlg::CVinShareClientDlg(CWnd* parent) : CDialog(IDD, parent) {}

BEGIN_MESSAGE_MAP(CVinShareClientDlg, CDialog)
  ON_WM_SHOWWINDOW()
  ON_NOTIFY(IPN_FIELDCHANGED, IDC_VSCLIENT_ADDRESS, &CVinShareClientDlg::OnAddressChanged)
  ON_EN_CHANGE(IDC_VSCLIENT_PORT, &CVinShareClientDlg::OnChangePort)
END_MESSAGE_MAP()

void CVinShareClientDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_VSCLIENT_ADDRESS, m_address);
  DDX_Text(dx, IDC_VSCLIENT_PORT, m_port);
  // On saving, a port outside the range shows the library's message and makes UpdateData(TRUE)
  // return FALSE.
  DDV_MinMaxUInt(dx, m_port, 0, 65535);
}

BOOL CVinShareClientDlg::OnInitDialog() {
  // The base call runs the data exchange that attaches m_address, so it must come before SetValues
  // uses that control.
  CDialog::OnInitDialog();
  m_pApp = ConfigApp();
  m_pModel = m_pApp ? m_pApp->Model : nullptr;
  SetPageIcon(*this);
  SetLanguageTexts();
  SetValues();
  return TRUE;
}

BOOL CVinShareClientDlg::PreTranslateMessage(MSG* msg) {
  // Enter would otherwise go to the dialog manager, which turns it into a press of the default
  // button.
  if (SwallowsPageKey(msg) || IsEnterKey(msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

void CVinShareClientDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage,
               {{IDC_VSCLIENT_ADDRESS_LABEL, IDS_VSCLIENT_ADDRESS}, {IDC_VSCLIENT_PORT_LABEL, IDS_VSCLIENT_PORT}});
}

void CVinShareClientDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  if (show) SetValues();
}

void CVinShareClientDlg::SetValues() {
  if (!m_pModel) return;
  // Filling the edit control sends EN_CHANGE just as typing does. Without the flag, merely showing
  // the page would mark the configuration modified.
  m_loading = true;
  m_port = m_pModel->VinShare.ClientServerPort;
  UpdateData(FALSE);
  m_address.SetAddress(m_pModel->VinShare.ClientServerAddress);
  m_loading = false;
}

void CVinShareClientDlg::TransferDialogData() {
  // If the port fails the check, the address is not written either.
  if (!m_pModel || !UpdateData(TRUE)) return;
  DWORD address = 0;
  m_address.GetAddress(address);
  m_pModel->VinShare.ClientServerAddress = address;
  m_pModel->VinShare.ClientServerPort = static_cast<WORD>(m_port);
}

void CVinShareClientDlg::OnAddressChanged(NMHDR*, LRESULT* result) {
  *result = 0;
  if (m_loading || !m_pModel) return;
  DWORD address = 0;
  m_address.GetAddress(address);
  m_pModel->VinShare.ClientServerAddress = address;
  if (m_pApp) m_pApp->SetModified(true);
}

// Typing takes a port into the model as soon as it is one; the message
// about a text that is none comes when the page is left.
void CVinShareClientDlg::OnChangePort() {
  if (m_loading || !m_pModel) return;
  CString text;
  GetDlgItemText(IDC_VSCLIENT_PORT, text);
  DWORD port = 0;
  // A text that is no port leaves the last stored one: typing 70000 stores 7, 70, 700 and 7000,
  // and the fifth digit changes nothing.
  if (!ParsePortText(text.GetString(), port)) return;
  m_port = port;
  m_pModel->VinShare.ClientServerPort = static_cast<WORD>(port);
  if (m_pApp) m_pApp->SetModified(true);
}

void AddVinShareClientDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  // The texts are in the order German, English, French; SetLanguageTexts replaces the German
  // labels of the template below.
  t.AddStrings(IDS_VSCLIENT_ADDRESS, "VinShare-Server-IP", "VinShare server IP", "IP du serveur VinShare");
  t.AddStrings(IDS_VSCLIENT_PORT, "VinShare-Server-Port", "VinShare server port", "Port du serveur VinShare");
  DialogTemplate d;
  d.id = IDD_VINSHARE_CLIENT;
  d.style = kChildDialogStyle;
  d.cx = 241;
  d.cy = 220;
  d.Add(LText("VinShare-Server-IP", IDC_VSCLIENT_ADDRESS_LABEL, 7, 10, 90, 8))
      .Add(Control("", IDC_VSCLIENT_ADDRESS, WC_IPADDRESS, WS_TABSTOP, 100, 8, 100, 14))
      .Add(LText("VinShare-Server-Port", IDC_VSCLIENT_PORT_LABEL, 7, 30, 90, 8))
      .Add(EditText(IDC_VSCLIENT_PORT, 100, 28, 50, 14, ES_AUTOHSCROLL | ES_NUMBER | WS_TABSTOP));
  t.AddDialog(d);
}

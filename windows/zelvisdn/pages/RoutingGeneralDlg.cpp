/*
 * Edits the B-channel protocol and the MAC address of the controller chosen in the box. SetValues
 * spreads the stored address over six two-character fields, OnChangeByte tidies what is typed
 * there, and FieldAddress joins them again for TransferDialogData. Two flags keep the page's own
 * work apart from the user's: m_bFilling silences the edit handler while the page sets a field,
 * and m_changes decides whether a transfer writes at all.
 */
#include "windows/zelvisdn/pages/RoutingGeneralDlg.h"

#include <cctype>
#include <cstdio>

#include "platform/win32/Time.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/Resource.h"

namespace {
constexpr int kProtocols = 2;  // 1 HDLC transparent, 2 X.75
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
}  // namespace

CRoutingGeneralDlg::CRoutingGeneralDlg(CWnd* parent) : CDialog(IDD, parent) {}

// One handler serves all six address fields, so their ids have to stay consecutive from
// IDC_RG_MAC_FIRST on.
BEGIN_MESSAGE_MAP(CRoutingGeneralDlg, CDialog)
  ON_WM_SHOWWINDOW()
  ON_CBN_SELCHANGE(IDC_CONTROLLER, &CRoutingGeneralDlg::OnSelchangeController)
  ON_CBN_SELCHANGE(IDC_RG_PROTOCOL, &CRoutingGeneralDlg::OnSelchangeProtocol)
  ON_CONTROL_RANGE(EN_CHANGE, IDC_RG_MAC_FIRST, IDC_RG_MAC_FIRST + kMacBytes - 1, &CRoutingGeneralDlg::OnChangeByte)
END_MESSAGE_MAP()

void CRoutingGeneralDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_CONTROLLER, m_controllers);
  DDX_Control(dx, IDC_RG_PROTOCOL, m_protocol);
}

BOOL CRoutingGeneralDlg::OnInitDialog() {
  InitPage(*this, PageIcon(), m_pApp, m_pModel);
  // OnChangeByte corrects only the first two characters, so typing is limited to two.
  for (int i = 0; i < kMacBytes; ++i) SendDlgItemMessage(IDC_RG_MAC_FIRST + i, EM_LIMITTEXT, 2, 0);
  SetLanguageTexts();
  SetValues(FillControllerBox(m_controllers, m_pApp, m_pModel));
  return TRUE;
}

// Neither Escape nor Enter closes the page.
BOOL CRoutingGeneralDlg::PreTranslateMessage(MSG* msg) {
  if (SwallowsPageKey(msg) || (msg->message == WM_KEYDOWN && static_cast<int>(msg->wParam) == VK_RETURN))
    return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

void CRoutingGeneralDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage, {{IDC_CONTROLLER_LABEL, IDS_ADAPTER_LABEL},
                                    {IDC_RG_PROTOCOL_LABEL, IDS_RG_PROTOCOL},
                                    {IDC_RG_MAC_LABEL, IDS_RG_MAC}});
}

void CRoutingGeneralDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  ShowController(*this, show, m_nController, m_pApp);
}

// Ticks 0x01234567 and controller 2 give "42-01-23-45-67-02". The controller's byte keeps
// addresses apart that are made in the same tick.
std::string CRoutingGeneralDlg::MadeUpAddress(DWORD ticks, int controller) {
  // Six pairs and five dashes are 17 characters, plus the terminating zero.
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", 0x42u, (ticks >> 24) & 0xFFu, (ticks >> 16) & 0xFFu,
                (ticks >> 8) & 0xFFu, ticks & 0xFFu, static_cast<unsigned>(controller) & 0xFFu);
  return text;
}

void CRoutingGeneralDlg::ShowAddress(const std::string& address) {
  // Setting a field sends its EN_CHANGE before the call returns, so the flag need only be set
  // during the loop.
  m_bFilling = true;
  for (int i = 0; i < kMacBytes; ++i) {
    // Two digits and a dash make three characters per part: field 2 starts at 6, which in
    // "42-01-23-45-67-02" is "23". Fields beyond the end of a short or empty address are blanked.
    std::size_t at = static_cast<std::size_t>(3 * i);
    std::string piece = at < address.size() ? address.substr(at, 2) : std::string();
    SetDlgItemText(IDC_RG_MAC_FIRST + i, piece.c_str());
  }
  m_bFilling = false;
}

void CRoutingGeneralDlg::SetValues(int controller) {
  LoadController(controller, m_nController, m_controllers, m_changes);
  ControllerSettings* c = PageController(m_pModel, controller);
  if (!c) {
    m_protocol.SetCurSel(-1);
    ShowAddress("");
    return;
  }
  // The model counts protocols from 1, the box from 0: a stored 2 selects entry 1. A stored 0 or 3
  // selects nothing, and a transfer then leaves the stored value alone.
  int protocol = static_cast<int>(c->BChannelProtocol) - 1;
  m_protocol.SetCurSel(protocol >= 0 && protocol < kProtocols ? protocol : -1);
  if (!c->NetworkAddress.empty()) {
    ShowAddress(c->NetworkAddress);
    return;
  }
  // A controller without address gets one with the next transfer; looking
  // at the page is no change of the user's.
  ShowAddress(MadeUpAddress(GetTickCount(), controller));
  // Has to follow LoadController, which clears the mark. Until a transfer stores the address, each
  // new load makes up another one.
  m_changes.Pending();
}

// All or nothing: a single blank or half-filled field makes the whole result empty, which the
// caller takes as "incomplete".
std::string CRoutingGeneralDlg::FieldAddress() const {
  std::string address;
  for (int i = 0; i < kMacBytes; ++i) {
    CString text;
    GetDlgItemText(IDC_RG_MAC_FIRST + i, text);
    std::string part = text.GetString();
    if (part.size() != 2 || !IsHex(part[0]) || !IsHex(part[1])) return {};
    address += (i ? "-" : "") + part;
  }
  return address;
}

void CRoutingGeneralDlg::TransferDialogData(int controller) {
  ControllerSettings* c = ChangedTarget(m_changes, m_pModel, controller, m_nController);
  if (!c) return;
  // Stored before the address is checked, so a new protocol is kept even when the address is
  // refused below.
  if (int chosen = m_protocol.GetCurSel(); chosen >= 0) c->BChannelProtocol = static_cast<DWORD>(chosen) + 1;
  std::string address = FieldAddress();
  if (address.empty()) {
    // The driver could not read it, and the page would cut it wrongly.
    PageMessageWith(*this, m_nLanguage, IDS_RG_MAC_INCOMPLETE, c->Controller.Name, MB_OK | MB_ICONWARNING);
    return;
  }
  // Only a different address asks for a restart; a new protocol alone does not.
  if (address != c->NetworkAddress) {
    m_pModel->RestartRequired = 1;
    c->NetworkAddress = address;
  }
}

void CRoutingGeneralDlg::OnSelchangeController() { SwitchController(*this, m_controllers, m_nController, m_pApp); }

void CRoutingGeneralDlg::OnSelchangeProtocol() { m_changes.Changed(m_pApp); }

// Upper case; a first or second character that is no hexadecimal digit becomes "0".
void CRoutingGeneralDlg::OnChangeByte(UINT id) {
  if (m_bFilling) return;
  CString text;
  GetDlgItemText(static_cast<int>(id), text);
  std::string typed = text.GetString(), part = typed;
  // "aG" becomes "A0" and "g" becomes "0". An empty field stays empty, so that the user can clear
  // it and type anew.
  for (char& ch : part) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (!part.empty() && !IsHex(part[0])) part[0] = '0';
  if (part.size() == 2 && !IsHex(part[1])) part[1] = '0';
  // Setting the text sends EN_CHANGE again; that one is the page's.
  if (part != typed) RewriteEditText(*this, static_cast<int>(id), part, m_bFilling);
  m_changes.Changed(m_pApp);
}

void AddRoutingGeneralDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  t.AddStrings(IDS_RG_PROTOCOL, "B-Kanal-Protokoll:", "B-Channel Protocol:", "Protocole canal B :");
  t.AddStrings(IDS_RG_MAC, "MAC-Adresse", "MAC Address", "Adresse MAC");
  // "\xFC" and "\xE9" end their literals early because the next letters, "b" and "c", are
  // hexadecimal digits and would be read as part of the escape.
  t.AddStrings(IDS_RG_MAC_INCOMPLETE,
               "Die MAC-Adresse von %1 ist unvollst\xE4ndig: jeder ihrer sechs Teile braucht zwei Hexadezimalziffern.\n"
               "Die Adresse wurde nicht \xFC" "bernommen.",
               "The MAC address of %1 is incomplete: each of its six parts needs two hexadecimal digits.\n"
               "The address has not been taken over.",
               "L'adresse MAC de %1 est incompl\xE8te : chacune de ses six parties demande deux chiffres "
               "hexad\xE9" "cimaux.\nL'adresse n'a pas \xE9t\xE9 reprise.");
  DialogTemplate d = PageTemplate(IDD_ROUTING_GENERAL);
  // The protocol entries must keep this order, since their index plus 1 is the value stored.
  d.Add(LText("ISDN-Adapter", IDC_CONTROLLER_LABEL, 7, 7, 80, 8))
      .Add(ComboBox(IDC_CONTROLLER, 7, 17, 227, 80))
      .Add(GroupBox("", IDC_RG_FRAME, 7, 36, 227, 70))
      .Add(LText("B-Kanal-Protokoll:", IDC_RG_PROTOCOL_LABEL, 14, 48, 100, 8))
      .Add(ComboBox(IDC_RG_PROTOCOL, 14, 58, 120, 60).Items({"HDLC (Transparent)", "X.75"}))
      .Add(LText("MAC-Adresse", IDC_RG_MAC_LABEL, 14, 78, 100, 8));
  // Fields start every 26 units, at 14, 40 and so on up to 144. Each is 16 wide, which leaves room
  // for a dash after all but the last.
  for (int i = 0; i < kMacBytes; ++i) {
    d.Add(EditText(IDC_RG_MAC_FIRST + i, 14 + 26 * i, 88, 16, 12));
    if (i + 1 < kMacBytes) d.Add(LText(" -", IDC_STATIC, 31 + 26 * i, 90, 8, 8));
  }
  t.AddDialog(d);
}

/*
 * Searches an IP range for sharing servers and lets the user take one of them, or choose to work
 * over IP only. The user collects ports in a list; OnScan passes them with the range to
 * IPUtil::ScanPorts, which fills m_servers. A row number in the server box is used directly as an
 * index into m_servers, both for the information text and in OnOK, so the two have to be filled
 * and cleared together. OnOK puts the connection mode into the application and keeps address and
 * port in the dialog, from where GetSelectedServer hands them out.
 */
#include "windows/zelvisdn/pages/VinShareSearchDlg.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/Resource.h"
#include "windows/zelvisdn/pages/VinShareService.h"

namespace {

// Compared with last - first: 1-5001 has a difference of 5000 and is added without a question,
// 1-5002 asks first.
constexpr DWORD kAskAbove = 5000;

std::string PortText(DWORD port) {
  char text[8];
  // Padding to five digits, 80 as "00080", makes the text order of the sorted list box the numeric
  // order and gives each port exactly one spelling to search for.
  std::snprintf(text, sizeof text, "%.5u", static_cast<unsigned>(port));
  return text;
}

// A name from the network as it may be shown: bounded, printable.
std::string Shown(const std::string& name) {
  // Line breaks are control characters too and become '?', so a name cannot begin a line of its
  // own in the information text. The cast to unsigned char keeps letters above 0x7F, which would
  // be negative, and so below 0x20, where char is signed.
  std::string s = name.substr(0, CVinShareSearchDlg::kMaxShownName);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return s;
}

std::string Version(DWORD v) {
  char text[32];
  // One byte for each part, in hexadecimal, the last two with two digits: 0x05010A28 becomes
  // "5.1.0a.28".
  std::snprintf(text, sizeof text, "%x.%x.%.2x.%.2x", (v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  return text;
}

DWORD ToNumber(const std::string& dotted) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4 || a > 255 || b > 255 || c > 255 || d > 255)
    return 0xFFFFFFFF;
  return (a << 24) | (b << 16) | (c << 8) | d;
}

}  // namespace

std::string ServerInformation(const FoundServer& s) {
  // Lines end in \r\n because a multiline edit control breaks lines only there. Names and
  // protocols come from the server and go through Shown first.
  std::string t = "Server-Name: " + Shown(s.serverName) + "\r\n";
  t += "Server-Type: ";
  t += s.serverType == 1 ? "VinShare-Server" : s.serverType == 2 ? "Tarnis-Server" : "Unknown ServerType";
  t += "\r\n";
  for (const FoundServerPort& p : s.ports) {
    t += "Port-Nr: " + std::to_string(p.port) + "\r\n";
    t += "Port-Name: " + Shown(p.name) + "\r\n";
    t += "Port-Protocol: " + Shown(p.protocol) + "\r\n";
  }
  t += "OS-Type: ";
  t += s.osType == 0 ? "Mac-OS" : s.osType == 1 ? "Windows" : s.osType == 2 ? "Linux" : "Unknown OS-Type";
  t += "\r\n";
  t += "OS-Version: " + Version(s.osVersion) + "\r\n";
  t += "Server-Version: " + Version(s.serverVersion) + "\r\n";
  t += "Controllers: " + std::to_string(s.controllers) + "\r\n";
  // 0xFFFF means no limit and is not shown as a number.
  t += s.maxUsers == 0xFFFF ? std::string("Max. User: Unlimited\r\n") : "Max. User: " + std::to_string(s.maxUsers) + "\r\n";
  t += s.guestAccess ? "Guest access: Allowed\r\n" : "Guest access: Denied\r\n";
  t += "Server-ID: " + std::to_string(s.serverId) + "\r\n";
  return t;
}

CVinShareSearchDlg::CVinShareSearchDlg(CWnd* parent) : CDialog(IDD, parent) {}

BEGIN_MESSAGE_MAP(CVinShareSearchDlg, CDialog)
  ON_BN_CLICKED(IDC_VSSEARCH_ADD, &CVinShareSearchDlg::OnAddPorts)
  ON_BN_CLICKED(IDC_VSSEARCH_DELETE, &CVinShareSearchDlg::OnDeletePorts)
  ON_BN_CLICKED(IDC_VSSEARCH_DELETE_ALL, &CVinShareSearchDlg::OnDeleteAllPorts)
  ON_EN_CHANGE(IDC_VSSEARCH_PORT, &CVinShareSearchDlg::OnChangePort)
  ON_LBN_SELCHANGE(IDC_VSSEARCH_PORTS, &CVinShareSearchDlg::OnSelchangePorts)
  ON_BN_CLICKED(IDC_VSSEARCH_SCAN, &CVinShareSearchDlg::OnScan)
  ON_BN_CLICKED(IDC_VSSEARCH_CLEAR, &CVinShareSearchDlg::OnClear)
  ON_LBN_SELCHANGE(IDC_VSSEARCH_SERVERS, &CVinShareSearchDlg::OnSelchangeServers)
  ON_BN_CLICKED(IDC_VSSEARCH_IP_ONLY, &CVinShareSearchDlg::OnIpOnly)
END_MESSAGE_MAP()

void CVinShareSearchDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_VSSEARCH_OWN, m_own);
  DDX_Control(dx, IDC_VSSEARCH_FROM, m_from);
  DDX_Control(dx, IDC_VSSEARCH_TO, m_to);
  DDX_Control(dx, IDC_VSSEARCH_PORTS, m_ports);
  DDX_Control(dx, IDC_VSSEARCH_SERVERS, m_serverList);
  // The port text, the information and the check box have copies in members: UpdateData(TRUE)
  // reads all of them from the controls, and UpdateData(FALSE) overwrites all the controls.
  DDX_Text(dx, IDC_VSSEARCH_PORT, m_port);
  DDX_Text(dx, IDC_VSSEARCH_INFO, m_info);
  DDX_Check(dx, IDC_VSSEARCH_IP_ONLY, m_ipOnly);
}

std::string CVinShareSearchDlg::Text(UINT id) const { return PageString(m_nLanguage, id); }

int CVinShareSearchDlg::Message(const std::string& text, UINT type) {
  return ::MessageBox(m_hWnd, text.c_str(), Text(IDS_DUPLICATE_CAPTION).c_str(), type);
}

BOOL CVinShareSearchDlg::OnInitDialog() {
  // Attaches the control members, so nothing may use them before this call.
  CDialog::OnInitDialog();
  m_pApp = ConfigApp();
  m_nLanguage = PageLanguage(m_pApp);
  SetTexts();
  char host[261] = {};
  IPUtil ip;
  // The array starts zeroed and its last byte is kept out of the call, so the name is terminated
  // even if it fills the rest.
  gethostname(host, sizeof host - 1);
  DWORD own = ToNumber(ip.ResolveHostName(host));
  m_own.SetAddress(own);
  // The range starts at this computer's own address; its end stays blank, which OnScan passes on
  // as an empty text.
  m_from.SetAddress(own);
  EnsureDefaultPort(false);
  EnablePortButtons(false, false);
  GetDlgItem(IDC_VSSEARCH_DELETE_ALL)->EnableWindow(FALSE);
  // OK becomes available through a server found by a search or through the IP-only box.
  GetDlgItem(IDOK)->EnableWindow(FALSE);
  m_ipOnly = m_pApp && m_pApp->ConnectionMode == CONNECTION_OVER_IP_ONLY;
  // Must come before OnIpOnly, which begins by reading the check box back into m_ipOnly and would
  // otherwise find it still unchecked.
  UpdateData(FALSE);
  if (m_ipOnly) OnIpOnly();
  return TRUE;
}

void CVinShareSearchDlg::SetTexts() {
  SetPageTexts(*this, m_nLanguage,
               {{IDC_VSSEARCH_OWN_LABEL, IDS_VSSEARCH_OWN}, {IDC_VSSEARCH_FROM_LABEL, IDS_VSSEARCH_FROM},
                {IDC_VSSEARCH_TO_LABEL, IDS_VSSEARCH_TO}, {IDC_VSSEARCH_FOUND_LABEL, IDS_VSSEARCH_FOUND},
                {IDC_VSSEARCH_INFO_LABEL, IDS_VSSEARCH_INFO}, {IDC_VSSEARCH_IP_ONLY, IDS_VSSEARCH_IP_ONLY},
                {IDC_VSSEARCH_ADD, IDS_ADD}, {IDC_VSSEARCH_DELETE, IDS_DELETE},
                {IDC_VSSEARCH_DELETE_ALL, IDS_VSSEARCH_DELETE_ALL}, {IDC_VSSEARCH_CLEAR, IDS_VSSEARCH_CLEAR},
                {IDC_VSSEARCH_SCAN, IDS_VSSEARCH_SCAN}});
}

bool CVinShareSearchDlg::HasPort(const std::string& text) const {
  // Compares whole entries from the start of the list, so a port is found only in the five-digit
  // form of PortText.
  return m_ports.FindStringExact(-1, text.c_str()) != LB_ERR;
}

void CVinShareSearchDlg::AddPort(DWORD port) {
  std::string text = PortText(port);
  // A port already in the list is dropped without a message, so overlapping ranges can be added
  // one after the other.
  if (!HasPort(text)) m_ports.AddString(text.c_str());
}

void CVinShareSearchDlg::EnsureDefaultPort(bool tell) {
  // Run at start and after each deletion, so the default port is in the list again whatever was
  // removed. `tell` is false at start, when the user has deleted nothing that needs explaining.
  if (HasPort(PortText(kDefaultPort))) return;
  AddPort(kDefaultPort);
  if (!tell) return;
  char text[256];
  // The translated text is the format string, so each language must keep exactly one %d.
  std::snprintf(text, sizeof text, Text(IDS_VSSEARCH_DEFAULT_PORT).c_str(), kDefaultPort);
  Message(text, MB_OK | MB_ICONINFORMATION);
}

void CVinShareSearchDlg::EnablePortButtons(bool add, bool remove) {
  GetDlgItem(IDC_VSSEARCH_ADD)->EnableWindow(add);
  GetDlgItem(IDC_VSSEARCH_DELETE)->EnableWindow(remove);
  GetDlgItem(IDC_VSSEARCH_DELETE_ALL)->EnableWindow(remove);
}

void CVinShareSearchDlg::OnChangePort() {
  // Anything typed enables the button; whether it is a port or a range is decided in OnAddPorts.
  GetDlgItem(IDC_VSSEARCH_ADD)->EnableWindow(GetDlgItem(IDC_VSSEARCH_PORT)->GetWindowTextLength() > 0);
}

void CVinShareSearchDlg::OnSelchangePorts() {
  // The list allows multiple selection, so the number of selected rows is asked for, not a current
  // one.
  BOOL selected = m_ports.GetSelCount() > 0;
  GetDlgItem(IDC_VSSEARCH_DELETE)->EnableWindow(selected);
  GetDlgItem(IDC_VSSEARCH_DELETE_ALL)->EnableWindow(selected);
}

void CVinShareSearchDlg::OnAddPorts() {
  UpdateData(TRUE);
  // Takes a single port or a range with either end left out: "100-200" as it stands, "-200" as 1
  // to 200 and "100-" as 100 to 65535.
  std::string typed = m_port.GetString();
  if (HasPort(typed)) {
    Message(Text(IDS_VSSEARCH_DUPLICATE), MB_OK | MB_ICONWARNING);
    GetDlgItem(IDC_VSSEARCH_PORT)->SetFocus();
    return;
  }
  // Spaces are removed before the dash is looked for, so "100 - 200" is read like "100-200".
  std::erase(typed, ' ');
  long first = 0, last = 0;
  std::size_t dash = typed.find('-');
  if (dash == std::string::npos) {
    first = last = std::atol(typed.c_str());
    // A port is a number of 16 bits other than 0.
    if (first < 1 || first > 65535 || typed.size() > 5) {
      Message("Please enter an integer between 1 and 65535.", MB_OK | MB_ICONWARNING);
      GetDlgItem(IDC_VSSEARCH_PORT)->SetFocus();
      return;
    }
  } else {
    first = dash == 0 ? 1 : std::atol(typed.substr(0, dash).c_str());
    std::string after = typed.substr(dash + 1);
    last = after.empty() ? 65535 : std::atol(after.c_str());
  }
  if (dash != std::string::npos) {
    // The ends of a range are clamped rather than refused: "0-70000" becomes 1 to 65535. A single
    // port outside the limits was already turned away above.
    first = std::max(first, 1L);
    last = std::min(last, 65535L);
  }
  bool add = true;
  if (last - first > static_cast<long>(kAskAbove)) {
    char text[256];
    // Both ends belong to the range, hence the + 1: 1 to 6000 is announced as 6000 values.
    std::snprintf(text, sizeof text, Text(IDS_VSSEARCH_ADD_ALL).c_str(), static_cast<int>(last - first + 1));
    add = Message(text, MB_OKCANCEL | MB_ICONWARNING) == IDOK;
  }
  if (add) {
    // A range typed backwards, such as "200-100", has a negative difference, so it asks nothing
    // and adds nothing.
    for (long p = first; p <= last && p >= 0 && p <= 65535; ++p) AddPort(static_cast<DWORD>(p));
  }
  // Empties the member only; UpdateData(FALSE) below clears the edit control.
  m_port.Empty();
  EnablePortButtons(false, false);
  UpdateData(FALSE);
}

void CVinShareSearchDlg::OnDeletePorts() {
  // Runs from the end, because each deletion moves the later rows up and would shift the indices
  // still to be tested.
  for (int i = m_ports.GetCount() - 1; i >= 0; --i)
    if (m_ports.GetSel(i) > 0) m_ports.DeleteString(static_cast<UINT>(i));
  EnsureDefaultPort(true);
  m_port.Empty();
  EnablePortButtons(false, false);
  UpdateData(FALSE);
}

void CVinShareSearchDlg::OnDeleteAllPorts() {
  m_ports.ResetContent();
  // The list is empty here, so the default port is always put back with the message, and it is
  // then the only entry.
  EnsureDefaultPort(true);
  EnablePortButtons(false, false);
}

void CVinShareSearchDlg::OnScan() {
  UpdateData(TRUE);
  std::vector<WORD> ports;
  for (int i = 0; i < m_ports.GetCount(); ++i) {
    CString text;
    m_ports.GetText(i, text);
    // atoi reads decimal whatever the leading zeros, so "00080" gives 80.
    ports.push_back(static_cast<WORD>(std::atoi(text.GetString())));
  }
  // Checked before anything is changed: a refused search leaves the earlier servers and their list
  // as they were.
  if (ports.size() > kMaxSearchPorts) {
    char text[256];
    std::snprintf(text, sizeof text, Text(IDS_VSSEARCH_TOO_MANY).c_str(), static_cast<int>(kMaxSearchPorts));
    Message(text, MB_OK | MB_ICONWARNING);
    return;
  }
  DWORD from = 0, to = 0;
  m_from.GetAddress(from);
  m_to.GetAddress(to);
  // A blank end would otherwise be passed as a dotted address; the empty text says that no end was
  // entered.
  std::string last = m_to.IsBlank() ? std::string() : DottedAddress(to);
  IPUtil ip;
  ip.ScanPorts(DottedAddress(from), last, m_servers, ports);
  m_serverList.ResetContent();
  m_info.Empty();
  if (m_servers.empty()) {
    // This row is only a notice and has no entry in m_servers. The box is disabled so that it
    // cannot be picked.
    m_serverList.AddString(Text(IDS_VSSEARCH_NONE_FOUND).c_str());
    m_serverList.EnableWindow(FALSE);
    GetDlgItem(IDOK)->EnableWindow(FALSE);
    UpdateData(FALSE);
    return;
  }
  for (const FoundServer& s : m_servers) {
    char line[256];
    // snprintf cuts the line at the buffer's size, whatever the lengths of address and host name.
    std::snprintf(line, sizeof line, "%s [%s], Ports: %d", s.address.c_str(), Shown(s.hostName).c_str(),
                  static_cast<int>(s.ports.size()));
    m_serverList.AddString(line);
  }
  m_serverList.EnableWindow(TRUE);
  GetDlgItem(IDOK)->EnableWindow(TRUE);
  // The box describes the server OK takes: the first one, selected.
  m_serverList.SetCurSel(0);
  // SetCurSel sends no LBN_SELCHANGE, so the text has to be brought in by a direct call.
  ShowInformation(0);
}

void CVinShareSearchDlg::ShowInformation(int server) {
  // GetCurSel gives -1 when nothing is selected; the negative test comes first, as the cast would
  // turn it into a huge index.
  if (server < 0 || static_cast<std::size_t>(server) >= m_servers.size()) return;
  FoundServer& s = m_servers[static_cast<std::size_t>(server)];
  s.information = ServerInformation(s);
  m_info = s.information.c_str();
  // Sets this one control directly. UpdateData(FALSE) would also replace a port being typed with
  // the older text in m_port.
  SetDlgItemText(IDC_VSSEARCH_INFO, m_info);
}

void CVinShareSearchDlg::OnSelchangeServers() {
  ShowInformation(m_serverList.GetCurSel());
  GetDlgItem(IDOK)->EnableWindow(!m_servers.empty());
}

void CVinShareSearchDlg::OnClear() {
  m_serverList.ResetContent();
  m_serverList.EnableWindow(FALSE);
  // The rows and m_servers go together; a server left here could still be taken by OnOK although
  // the box is empty.
  m_servers.clear();
  m_info.Empty();
  SetDlgItemText(IDC_VSSEARCH_INFO, "");
  GetDlgItem(IDOK)->EnableWindow(FALSE);
}

void CVinShareSearchDlg::OnIpOnly() {
  // The handler runs on each click and takes the new state from the check box itself, not from the
  // member.
  UpdateData(TRUE);
  BOOL search = m_ipOnly ? FALSE : TRUE;
  for (int id : {IDC_VSSEARCH_PORTS, IDC_VSSEARCH_SERVERS, IDC_VSSEARCH_FROM, IDC_VSSEARCH_TO, IDC_VSSEARCH_PORT,
                 IDC_VSSEARCH_SCAN, IDC_VSSEARCH_CLEAR})
    GetDlgItem(id)->EnableWindow(search);
  // With the box checked OK needs no server. Unchecking disables OK and clears the selection even
  // if servers are listed, so one has to be selected again, which enables it in
  // OnSelchangeServers.
  GetDlgItem(IDOK)->EnableWindow(!search);
  m_serverList.SetCurSel(-1);
}

void CVinShareSearchDlg::OnOK() {
  UpdateData(TRUE);
  if (!m_pApp) return CDialog::OnOK();
  if (m_ipOnly) {
    m_pApp->ConnectionMode = CONNECTION_OVER_IP_ONLY;
    m_pApp->SetLastConnectionMode(CONNECTION_OVER_IP_ONLY);
    return CDialog::OnOK();
  }
  // Without a server there is nothing to take, and the dialog stays open.
  if (m_servers.empty()) return;
  // With no selection GetCurSel gives -1, which becomes 0, the first server; the min below keeps
  // the index inside m_servers.
  int at = std::max(m_serverList.GetCurSel(), 0);
  const FoundServer& s = m_servers[static_cast<std::size_t>(std::min<std::size_t>(at, m_servers.size() - 1))];
  DWORD mode = s.serverType == 1 ? CONNECTION_SHARING_TYPE1 : s.serverType == 2 ? CONNECTION_SHARING_TYPE2 : CONNECTION_NONE;
  // The mode is set both as the current and as the last one. GetSelectedServer later tests the
  // current one.
  m_pApp->ConnectionMode = mode;
  m_pApp->SetLastConnectionMode(mode);
  m_address = ToNumber(s.address);
  // Of several ports the first one reported is used; 0 means that the server reported none.
  m_chosenPort = s.ports.empty() ? 0 : s.ports.front().port;
  CDialog::OnOK();
}

void CVinShareSearchDlg::OnCancel() {
  UpdateData(TRUE);
  CDialog::OnCancel();
}

bool CVinShareSearchDlg::GetSelectedServer(DWORD& address, WORD& port) const {
  // The application's mode decides, not the dialog's members: after IP only or an unknown server
  // type, both outputs are set to 0 and the result is false, even if an address is stored. The
  // values are meaningful after OnOK has chosen a server.
  DWORD mode = m_pApp ? m_pApp->ConnectionMode : 0;
  if (mode != CONNECTION_SHARING_TYPE1 && mode != CONNECTION_SHARING_TYPE2) {
    address = 0;
    port = 0;
    return false;
  }
  address = m_address;
  port = m_chosenPort;
  return true;
}

void AddVinShareSearchDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  // Texts are in the order German, English, French, with accented letters as single bytes. Some
  // literals are split after an escape because a following letter from a to f would be read as
  // part of the hex number, as in "\xFC" "bernommen".
  t.AddStrings(IDS_VSSEARCH_OWN, "Eigene IP-Adresse", "Own IP-Address", "Propre adresse IP");
  t.AddStrings(IDS_VSSEARCH_FROM, "IP-Bereich von", "IP-Range from", "Plage IP de");
  t.AddStrings(IDS_VSSEARCH_TO, "IP-Bereich bis", "IP-Range to", "Plage IP \xE0");
  t.AddStrings(IDS_VSSEARCH_FOUND, "Gefundene Server", "Server found", "Serveurs trouv\xE9s");
  t.AddStrings(IDS_VSSEARCH_INFO, "Server-Informationen", "Server Information", "Informations serveur");
  t.AddStrings(IDS_VSSEARCH_CLEAR, "Liste l\xF6schen", "Delete List", "Effacer la liste");
  t.AddStrings(IDS_VSSEARCH_SCAN, "&Server suchen", "&Search Servers", "&Rechercher les serveurs");
  t.AddStrings(IDS_VSSEARCH_IP_ONLY, "nur Vintorra over IP verwenden", "use Vintorra over IP only",
               "utiliser uniquement Vintorra over IP");
  t.AddStrings(IDS_VSSEARCH_DELETE_ALL, "Alle l\xF6schen", "Delete all", "Tout supprimer");
  t.AddStrings(IDS_VSSEARCH_DUPLICATE, "Der Eintrag ist bereits in der Liste enthalten.",
               "The entry is already in the list.", "L'entr\xE9" "e figure d\xE9j\xE0 dans la liste.");
  t.AddStrings(IDS_VSSEARCH_ADD_ALL, "Sollen alle %d Werte in die Liste \xFC" "bernommen werden?",
               "Shall all %d values be added to the list?", "Faut-il ajouter les %d valeurs \xE0 la liste ?");
  t.AddStrings(IDS_VSSEARCH_DEFAULT_PORT, "Der Zelvanour Default-Port (%d) kann nicht gel\xF6scht werden.",
               "The Zelvanour default port (%d) cannot be deleted.",
               "Le port par d\xE9" "faut de Zelvanour (%d) ne peut pas \xEAtre supprim\xE9.");
  t.AddStrings(IDS_VSSEARCH_NONE_FOUND, "Kein Server gefunden", "No server found", "Aucun serveur trouv\xE9");
  t.AddStrings(IDS_VSSEARCH_TOO_MANY, "Eine Suche kann h\xF6" "chstens %d Ports pr\xFC" "fen.",
               "A search can try at most %d ports.", "Une recherche peut essayer au plus %d ports.");
  DialogTemplate d;
  d.id = IDD_VINSHARE_SEARCH;
  d.caption = "Zelvanour ISDN Configuration";
  d.style = kModalDialogStyle | DS_CENTER;
  d.cx = 330;
  d.cy = 230;
  // The port box needs LBS_EXTENDEDSEL for GetSelCount and GetSel, and its LBS_SORT orders by
  // text, which is why the ports are padded. The own address is disabled, as it is only shown. The
  // German texts are replaced by SetTexts where it lists the control.
  d.Add(LText("Eigene IP-Adresse", IDC_VSSEARCH_OWN_LABEL, 7, 9, 70, 8))
      .Add(Control("", IDC_VSSEARCH_OWN, WC_IPADDRESS, WS_DISABLED, 80, 7, 100, 14))
      .Add(LText("IP-Bereich von", IDC_VSSEARCH_FROM_LABEL, 7, 27, 70, 8))
      .Add(Control("", IDC_VSSEARCH_FROM, WC_IPADDRESS, WS_TABSTOP, 80, 25, 100, 14))
      .Add(LText("IP-Bereich bis", IDC_VSSEARCH_TO_LABEL, 7, 45, 70, 8))
      .Add(Control("", IDC_VSSEARCH_TO, WC_IPADDRESS, WS_TABSTOP, 80, 43, 100, 14))
      .Add(LText("Port List:", IDC_VSSEARCH_PORTS_LABEL, 7, 63, 70, 8))
      .Add(EditText(IDC_VSSEARCH_PORT, 7, 73, 60, 14))
      .Add(PushButton("&Hinzuf\xFCgen", IDC_VSSEARCH_ADD, 70, 73, 50, 14))
      .Add(ListBox(IDC_VSSEARCH_PORTS, 7, 90, 60, 80, LBS_SORT | LBS_EXTENDEDSEL | LBS_NOTIFY | WS_VSCROLL | WS_TABSTOP))
      .Add(PushButton("&L\xF6schen", IDC_VSSEARCH_DELETE, 70, 90, 50, 14))
      .Add(PushButton("Alle l\xF6schen", IDC_VSSEARCH_DELETE_ALL, 70, 107, 50, 14))
      .Add(PushButton("&Server suchen", IDC_VSSEARCH_SCAN, 7, 176, 113, 14))
      .Add(LText("Gefundene Server", IDC_VSSEARCH_FOUND_LABEL, 130, 9, 100, 8))
      .Add(ListBox(IDC_VSSEARCH_SERVERS, 190, 19, 133, 60))
      .Add(PushButton("Liste l\xF6schen", IDC_VSSEARCH_CLEAR, 273, 82, 50, 14))
      .Add(LText("Server-Informationen", IDC_VSSEARCH_INFO_LABEL, 190, 100, 100, 8))
      .Add(EditText(IDC_VSSEARCH_INFO, 190, 110, 133, 80, ES_MULTILINE | ES_READONLY | WS_VSCROLL))
      .Add(CheckBox("nur Vintorra over IP verwenden", IDC_VSSEARCH_IP_ONLY, 7, 196, 150, 10))
      .Add(DefPushButton("OK", IDOK, 219, 209, 50, 14))
      .Add(PushButton("Abbrechen", IDCANCEL, 273, 209, 50, 14));
  t.AddDialog(d);
}

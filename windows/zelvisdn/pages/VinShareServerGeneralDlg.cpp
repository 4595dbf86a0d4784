/*
 * Shows and edits the settings of the sharing server and starts or stops its Windows service.
 * Changes made in the controls go straight into the application's shared model and mark it as
 * modified; SetValues carries the model back to the controls, with m_loading set so that this does
 * not count as an edit. The service is handled by a timer: each tick asks for its state, updates
 * the status text and button, and carries out a start or stop that a click has only noted. While
 * the page holds no address and nothing was edited, a running service's stored address is taken
 * over from the registry.
 */
#include "windows/zelvisdn/pages/VinShareServerGeneralDlg.h"

#include <algorithm>

#include "platform/win32/Error.h"
#include "platform/win32/WinError.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/RegStore.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/Resource.h"
#include "windows/zelvisdn/pages/VinShareService.h"

namespace {

constexpr std::size_t kMaxErrorText = 256;

// The system's text of a Win32 error without its line end.
std::string SystemErrorText(DWORD error) {
  char text[kMaxErrorText + 1] = {};
  // No arguments are passed for placeholders such as %1, so the system must be told to leave them
  // alone. A result of 0 means no text was found or it did not fit, and the bare number is shown,
  // as in "Error 1060".
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                           sizeof text, nullptr);
  std::string s = n ? std::string(text, n) : "Error " + std::to_string(error);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

CVinShareServerGeneralDlg::CVinShareServerGeneralDlg(CWnd* parent) : CDialog(IDD, parent) {}

BEGIN_MESSAGE_MAP(CVinShareServerGeneralDlg, CDialog)
  ON_WM_SHOWWINDOW()
  ON_WM_TIMER()
  ON_WM_DESTROY()
  ON_BN_CLICKED(IDC_VSSERVER_START, &CVinShareServerGeneralDlg::OnStartStop)
  ON_NOTIFY(IPN_FIELDCHANGED, IDC_VSSERVER_ADDRESS, &CVinShareServerGeneralDlg::OnAddressChanged)
  ON_EN_CHANGE(IDC_VSSERVER_PORT, &CVinShareServerGeneralDlg::OnChangePort)
  ON_CBN_SELCHANGE(IDC_VSSERVER_LINE_MAX, &CVinShareServerGeneralDlg::OnSelchangeLineMax)
  ON_CBN_SELCHANGE(IDC_VSSERVER_LINE_RESERVED, &CVinShareServerGeneralDlg::OnSelchangeLineReserved)
  ON_BN_CLICKED(IDC_VSSERVER_FORWARD, &CVinShareServerGeneralDlg::OnForward)
END_MESSAGE_MAP()

void CVinShareServerGeneralDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_VSSERVER_ADDRESS, m_address);
  DDX_Control(dx, IDC_VSSERVER_LINE_MAX, m_lineMax);
  DDX_Control(dx, IDC_VSSERVER_LINE_RESERVED, m_lineReserved);
  DDX_Control(dx, IDC_VSSERVER_CONTROLLERS, m_controllers);
  DDX_Text(dx, IDC_VSSERVER_STATUS, m_status);
  DDX_Text(dx, IDC_VSSERVER_PORT, m_port);
  // The range check applies to the field exchanged just before it, so it must stay directly behind
  // the port's line. It takes effect when the controls are read, not when they are filled.
  DDV_MinMaxUInt(dx, m_port, 0, 65535);
  DDX_Check(dx, IDC_VSSERVER_FORWARD, m_forward);
}

BOOL CVinShareServerGeneralDlg::OnInitDialog() {
  // The base class runs the first data exchange, which attaches the control members to their
  // windows. None of them can be used before this call.
  CDialog::OnInitDialog();
  m_pApp = ConfigApp();
  m_pModel = m_pApp ? m_pApp->Model : nullptr;
  SetPageIcon(*this);
  m_controllers.InsertColumn(0, "", LVCFMT_LEFT, 100);
  m_controllers.InsertColumn(1, "", LVCFMT_LEFT, 60);
  SetLanguageTexts();
  m_timer = SetTimer(kServiceTimer, kServiceTimerMs);
  // The entries stand at the index equal to their number, so the handlers can store the selected
  // index as the count itself. They must be in place before SetValues selects one.
  for (const char* n : {"0", "1", "2"}) {
    m_lineMax.AddString(n);
    m_lineReserved.AddString(n);
  }
  FillControllerList();
  SetValues();
  return TRUE;
}

// Enter is stopped here because a dialog would otherwise treat it as its default button, and OnOK
// would end this page inside its parent.
BOOL CVinShareServerGeneralDlg::PreTranslateMessage(MSG* msg) {
  if (SwallowsPageKey(msg) || IsEnterKey(msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

// The button's text depends on the service state, so a change of language keeps "Stop" on it while
// the service runs.
void CVinShareServerGeneralDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage,
               {{IDC_VSSERVER_STATUS_LABEL, IDS_VSSERVER_STATUS},
                {IDC_VSSERVER_START, m_serviceState == SERVICE_RUNNING ? IDS_VSSERVER_STOP : IDS_VSSERVER_START},
                {IDC_VSSERVER_ADDRESS_LABEL, IDS_VSSERVER_ADDRESS},
                {IDC_VSSERVER_PORT_LABEL, IDS_VSSERVER_PORT},
                {IDC_VSSERVER_CALLS_GROUP, IDS_VSSERVER_CALLS},
                {IDC_VSSERVER_FORWARD, IDS_VSSERVER_FORWARD},
                {IDC_VSSERVER_MAX_LABEL, IDS_VSSERVER_LINE_MAX},
                {IDC_VSSERVER_RESERVED_LABEL, IDS_VSSERVER_LINE_RESERVED}});
  SetColumnTitles(m_controllers, m_nLanguage, {IDS_ADAPTER_LABEL, IDS_VSSERVER_CHANNEL});
}

void CVinShareServerGeneralDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  // The controls are filled again each time the page appears, so they show what the model holds by
  // then.
  if (show) SetValues();
}

void CVinShareServerGeneralDlg::SetValues() {
  if (!m_pModel) return;
  const VinShareSettings& vs = m_pModel->VinShare;
  // Filling the address and port controls sends the same change messages as typing does. Without
  // this flag, merely showing the page would mark the configuration as modified.
  m_loading = true;
  m_forward = vs.ForwardIncommingCalls != 0;
  m_port = vs.ServerIPPort;
  // A stored number above 2 selects the last entry: 7 shows as "2". Selecting from code sends no
  // selection message, so the model keeps its 7 until the user picks an entry.
  m_lineMax.SetCurSel(static_cast<int>(std::min<DWORD>(vs.LineInMax, 2)));
  m_lineReserved.SetCurSel(static_cast<int>(std::min<DWORD>(vs.LineInReserved, 2)));
  m_address.SetAddress(vs.ServerIPAddress);
  // This moves the port, the check mark and the last status text to the window; the address and
  // the two lists were set directly above.
  UpdateData(FALSE);
  m_loading = false;
}

// One row per controller; the marks are shown only (the first row ticked).
void CVinShareServerGeneralDlg::FillControllerList() {
  // The bitmap is cut into images 16 pixels wide, with pure green as the transparent colour. State
  // images count from 1, so 1 is the empty box and 2 the ticked one.
  if (m_marks.Create(IDB_VSSERVER_MARKS, 16, 1, RGB(0, 255, 0))) m_controllers.SetImageList(&m_marks, LVSIL_STATE);
  m_controllers.DeleteAllItems();
  if (!m_pModel) return;
  int row = 0;
  for (const ControllerSettings& c : m_pModel->Controllers) {
    int at = m_controllers.InsertItem(row++, c.Controller.Name.c_str());
    m_controllers.SetItemText(at, 1, "2");
    m_controllers.SetItemState(at, INDEXTOSTATEIMAGEMASK(1), LVIS_STATEIMAGEMASK);
  }
  if (row) m_controllers.SetItemState(0, INDEXTOSTATEIMAGEMASK(2), LVIS_STATEIMAGEMASK);
}

// The address is meaningful only when the result is true; the value is read only after the key was
// opened.
bool CVinShareServerGeneralDlg::StoredServerAddress(DWORD& address) const {
  CRegStore reg;
  return reg.Open(HKEY_LOCAL_MACHINE, regpath::kVinShareService, KEY_READ) == ERROR_SUCCESS &&
         reg.ReadDword("ServerIPAddress", address) == ERROR_SUCCESS;
}

void CVinShareServerGeneralDlg::OnTimer(UINT_PTR id) {
  if (id == kServiceTimer) QueryService();
}

// Runs on each tick and does at most one start or stop. An error has priority over a state text in
// the status field, and a state without a text of its own shows as "Service active".
void CVinShareServerGeneralDlg::QueryService() {
  DWORD error = 0;
  UINT text = 0;
  // The rights asked for cover the query, the start and the stop, since one service handle serves
  // all three. An account without them sees the system's error text as the status.
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = manager ? OpenServiceA(manager, kVinShareServiceName, SERVICE_ALL_ACCESS) : nullptr;
  if (!service) {
    // If the manager could not be opened, no further call was made, so this is still the manager's
    // error; otherwise it is the service's.
    error = GetLastError();
  } else if (ControlService(service, kVinShareQueryStatus, &m_serviceStatus)) {
    m_serviceState = static_cast<int>(m_serviceStatus.dwCurrentState);
    switch (m_serviceState) {
      case SERVICE_START_PENDING: text = IDS_VSSERVER_STARTING; break;
      case SERVICE_STOP_PENDING: text = IDS_VSSERVER_STOPPING; break;
      case SERVICE_PAUSED: text = IDS_VSSERVER_PAUSED; break;
      case SERVICE_RUNNING: {
        // The address the service was given, shown while this page holds
        // none and nothing on it was changed; the rest of the model stays.
        DWORD shown = 0, stored = 0;
        m_address.GetAddress(shown);
        if (m_addressReload && !m_edited && shown == 0 && m_pModel) {
          // Cleared before the registry is read, so a missing or zero address is not looked up
          // again on every tick.
          m_addressReload = false;
          if (StoredServerAddress(stored) && stored) {
            m_pModel->VinShare.ServerIPAddress = stored;
            // The model was set directly, and the flag keeps OnAddressChanged from taking this for
            // an edit by the user.
            m_loading = true;
            m_address.SetAddress(stored);
            m_loading = false;
          }
        }
        text = IDS_VSSERVER_RUNNING;
        SetDlgItemText(IDC_VSSERVER_START, PageString(m_nLanguage, IDS_VSSERVER_STOP).c_str());
        if (m_stopRequested) {
          // The request is dropped before it is tried, so a stop that fails is reported but not
          // repeated on the next tick.
          m_stopRequested = false;
          SERVICE_STATUS stopped{};
          if (!ControlService(service, SERVICE_CONTROL_STOP, &stopped)) error = GetLastError();
        }
        break;
      }
      default: break;
    }
  } else {
    error = GetLastError();
    // A service that is not running cannot answer a control code, so this error is how the stopped
    // state is recognised. With no start requested it stays set, and its system text becomes the
    // status.
    if (error == ERROR_SERVICE_NOT_ACTIVE) {
      m_serviceState = SERVICE_STOPPED;
      SetDlgItemText(IDC_VSSERVER_START, PageString(m_nLanguage, IDS_VSSERVER_START).c_str());
      if (m_startRequested) {
        m_startRequested = false;
        // A successful start replaces the "not active" error with "Starting". The state itself
        // stays at stopped until the next tick asks again.
        if (StartServiceA(service, 0, nullptr)) error = 0;
        else error = GetLastError();
        if (!error) text = IDS_VSSERVER_STARTING;
      }
    }
  }
  // The error code was saved above, so closing the handles cannot change what is reported.
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  // A request lives only while the state it was made in lasts.
  if (m_serviceState != SERVICE_RUNNING) m_stopRequested = false;
  // If the service was started from elsewhere first, a start request kept here would start it
  // again after a later stop.
  if (m_serviceState != SERVICE_STOPPED) m_startRequested = false;
  if (error)
    m_status = SystemErrorText(error).c_str();
  else
    m_status = text ? PageString(m_nLanguage, text).c_str() : PageString(m_nLanguage, IDS_VSSERVER_ACTIVE).c_str();
  // Only the status field is written. A full UpdateData(FALSE) on each tick would also rewrite the
  // port while the user is typing it.
  SetDlgItemText(IDC_VSSERVER_STATUS, m_status);
}

void CVinShareServerGeneralDlg::OnDestroy() {
  if (m_timer) KillTimer(kServiceTimer);
  m_timer = 0;
  CDialog::OnDestroy();
}

// The click only leaves a note for the next tick. While the service is starting, stopping or
// paused, it does nothing.
void CVinShareServerGeneralDlg::OnStartStop() {
  if (m_serviceState == SERVICE_RUNNING) m_stopRequested = true;
  else if (m_serviceState == SERVICE_STOPPED) m_startRequested = true;
}

void CVinShareServerGeneralDlg::OnAddressChanged(NMHDR*, LRESULT* result) {
  *result = 0;
  if (m_loading || !m_pModel) return;
  DWORD address = 0;
  m_address.GetAddress(address);
  // Parts left blank count as 0, so an emptied control stores the address 0.
  m_pModel->VinShare.ServerIPAddress = address;
  m_edited = true;
  m_addressReload = true;
  if (m_pApp) m_pApp->SetModified(true);
}

// A port is taken once it is one; digits beyond 65535 get the class
// library's message and are not taken.
void CVinShareServerGeneralDlg::OnChangePort() {
  if (m_loading || !m_pModel) return;
  CString text;
  GetDlgItemText(IDC_VSSERVER_PORT, text);
  DWORD port = 0;
  // Each keystroke arrives here. Typing 70000 stores 7, 70, 700 and 7000 on the way; the last
  // digit is refused and the model keeps 7000. An emptied field passes without a message, as the
  // user may be about to type a new number.
  if (!ParsePortText(text.GetString(), port)) {
    if (!text.IsEmpty()) UpdateData(TRUE);
    return;
  }
  m_port = port;
  m_pModel->VinShare.ServerIPPort = port;
  m_edited = true;
  if (m_pApp) m_pApp->SetModified(true);
}

void CVinShareServerGeneralDlg::OnSelchangeLineMax() {
  // With nothing selected the index is -1, which would turn into a huge count when cast to DWORD.
  if (!m_pModel || m_lineMax.GetCurSel() < 0) return;
  if (m_pApp) m_pApp->SetModified(true);
  m_edited = true;
  m_pModel->VinShare.LineInMax = static_cast<DWORD>(m_lineMax.GetCurSel());
}

void CVinShareServerGeneralDlg::OnSelchangeLineReserved() {
  if (!m_pModel || m_lineReserved.GetCurSel() < 0) return;
  if (m_pApp) m_pApp->SetModified(true);
  m_edited = true;
  m_pModel->VinShare.LineInReserved = static_cast<DWORD>(m_lineReserved.GetCurSel());
}

void CVinShareServerGeneralDlg::OnForward() {
  if (!m_pModel) return;
  // The box is read on its own because UpdateData(TRUE) would also check the port and could raise
  // a message about it here.
  m_forward = IsDlgButtonChecked(IDC_VSSERVER_FORWARD) == BST_CHECKED;
  m_pModel->VinShare.ForwardIncommingCalls = m_forward ? 1 : 0;
  m_edited = true;
  if (m_pApp) m_pApp->SetModified(true);
}

void AddVinShareServerGeneralDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  // The texts stand in the order German, English, French, with accented letters as single bytes:
  // \xC9 is a capital E with acute accent. A hex escape takes in every hex digit that follows, so
  // a literal must be split when the next letter is one of a to f.
  t.AddStrings(IDS_VSSERVER_STATUS, "Status Server", "Status server", "\xC9tat du serveur");
  t.AddStrings(IDS_VSSERVER_ADDRESS, "IP-Adresse Server", "IP Address Server", "Adresse IP du serveur");
  t.AddStrings(IDS_VSSERVER_START, "Starten", "Start", "D\xE9marrer");
  t.AddStrings(IDS_VSSERVER_CALLS, "Eingehende Anrufe", "Incoming Calls", "Appels entrants");
  t.AddStrings(IDS_VSSERVER_FORWARD, "eingehende Anrufe weiterleiten", "forward incoming calls",
               "transmettre les appels entrants");
  t.AddStrings(IDS_VSSERVER_LINE_MAX, "Anzahl erlaubter Kan\xE4le", "Number of allowed channels",
               "Nombre de canaux autoris\xE9s");
  t.AddStrings(IDS_VSSERVER_LINE_RESERVED, "Anzahl reservierter Kan\xE4le", "Number of reserved channels",
               "Nombre de canaux r\xE9serv\xE9s");
  t.AddStrings(IDS_VSSERVER_PORT, "IP-Port Server", "IP Port Server", "Port IP du serveur");
  t.AddStrings(IDS_VSSERVER_RUNNING, "L\xE4uft", "Running", "En cours");
  t.AddStrings(IDS_VSSERVER_STOP, "Stoppen", "Stop", "Arr\xEAter");
  t.AddStrings(IDS_VSSERVER_STARTING, "Wird gestartet", "Starting", "D\xE9marrage");
  t.AddStrings(IDS_VSSERVER_STOPPING, "Wird gestoppt", "Stopping", "Arr\xEAt en cours");
  t.AddStrings(IDS_VSSERVER_PAUSED, "Angehalten", "Paused", "En pause");
  t.AddStrings(IDS_VSSERVER_CHANNEL, "Kan\xE4le", "Channel", "Canaux");
  t.AddStrings(IDS_VSSERVER_ACTIVE, "Dienst aktiv", "Service active", "Service actif");
  // At 32 by 16 pixels it holds exactly the two images that FillControllerList cuts out of it.
  t.AddBitmap(IDB_VSSERVER_MARKS, 32, 16, "an empty and a ticked box");
  DialogTemplate d;
  d.id = IDD_VINSHARE_SERVER;
  d.style = kChildDialogStyle;
  d.cx = 241;
  d.cy = 220;
  // The German texts of the template are replaced by control id in SetLanguageTexts, so a new
  // label needs an entry there too. The status field starts empty and is filled by the service
  // query.
  d.Add(LText("Status Server", IDC_VSSERVER_STATUS_LABEL, 7, 9, 70, 8))
      .Add(LText("", IDC_VSSERVER_STATUS, 80, 7, 100, 12, SS_SUNKEN))
      .Add(PushButton("Starten", IDC_VSSERVER_START, 184, 6, 50, 14))
      .Add(LText("IP-Adresse Server", IDC_VSSERVER_ADDRESS_LABEL, 7, 28, 70, 8))
      .Add(Control("", IDC_VSSERVER_ADDRESS, WC_IPADDRESS, WS_TABSTOP, 80, 26, 100, 14))
      .Add(LText("IP-Port Server", IDC_VSSERVER_PORT_LABEL, 7, 46, 70, 8))
      .Add(EditText(IDC_VSSERVER_PORT, 80, 44, 50, 14, ES_AUTOHSCROLL | ES_NUMBER | WS_TABSTOP))
      .Add(Control("", IDC_VSSERVER_CONTROLLERS, WC_LISTVIEW, LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP, 7,
                   64, 227, 60))
      .Add(GroupBox("Eingehende Anrufe", IDC_VSSERVER_CALLS_GROUP, 7, 130, 227, 80))
      .Add(CheckBox("eingehende Anrufe weiterleiten", IDC_VSSERVER_FORWARD, 14, 144, 150, 10))
      .Add(LText("Anzahl erlaubter Kan\xE4le", IDC_VSSERVER_MAX_LABEL, 14, 164, 120, 8))
      .Add(ComboBox(IDC_VSSERVER_LINE_MAX, 140, 162, 40, 60))
      .Add(LText("Anzahl reservierter Kan\xE4le", IDC_VSSERVER_RESERVED_LABEL, 14, 184, 120, 8))
      .Add(ComboBox(IDC_VSSERVER_LINE_RESERVED, 140, 182, 40, 60));
  t.AddDialog(d);
}

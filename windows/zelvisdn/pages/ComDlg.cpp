/*
 * Shows and edits the COM ports of one controller. The list rows are the working copy: a replaced
 * row reaches the model only when TransferDialogData rebuilds ComPorts from the rows. Adding and
 * deleting a port change the model at once and, where the system allows it, the running driver
 * too; otherwise a restart is requested. The rows show only two of the ten AutoPort strings, so
 * the full set travels through m_autoPort and the model's entries. A new port passes through
 * OnNew, which sets m_bNewPort, before OnAdd accepts it.
 */
#include "windows/zelvisdn/pages/ComDlg.h"

#include <map>

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/ConfigRequests.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/VinUtil.h"
#include "windows/zelvisdn/pages/AutoPortDlg.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/PageIds.h"

namespace {

constexpr DWORD kProtocolX75 = 0, kProtocolSms = 9, kProtocolAutoPort = kComProtocolAutoPort, kProtocolFax = 11;
// The entry of the number boxes that stands for no number. ChosenMsn and ChosenCallerId turn it
// into an empty string, so these dashes are not stored as a number.
constexpr const char* kNoNumber = "------";
constexpr DWORD kFaxBit = 1u << 4;

// The protocol box's order.
constexpr DWORD kProtocolOrder[] = {0, 1, 11, 2, 3, 4, 5, 6, 9, 10};

// Gives the text for a protocol code. ProtocolCode goes the other way by comparing with these same
// texts, so they have to differ from each other.
std::string ProtocolName(DWORD code) {
  CString text;
  text.LoadString(IDS_COM_PROTOCOL_BASE + code);
  return text.GetString();
}

// The ten modem and GSM strings, between ports and the AutoPort dialog's
// settings (their fields have the same names).
template <class From, class To>
void CopyAutoPortStrings(const From& from, To& to) {
  // The port's name is deliberately not among the copied fields: the target keeps its own
  // identity, and a caller that needs the name sets it separately.
  to.ModemComPort = from.ModemComPort;
  to.ModemInitString = from.ModemInitString;
  to.ModemResetString = from.ModemResetString;
  to.ModemDialPrefix = from.ModemDialPrefix;
  to.ModemDialString = from.ModemDialString;
  to.GSMComPort = from.GSMComPort;
  to.GSMInitString = from.GSMInitString;
  to.GSMResetString = from.GSMResetString;
  to.GSMDialPrefix = from.GSMDialPrefix;
  to.GSMDialString = from.GSMDialString;
}

}  // namespace

CComDlg::CComDlg(CWnd* parent) : CDialog(IDD, parent) {}

BEGIN_MESSAGE_MAP(CComDlg, CDialog)
  ON_WM_SHOWWINDOW()
  ON_CBN_SELCHANGE(IDC_CONTROLLER, &CComDlg::OnSelchangeController)
  ON_CBN_SELCHANGE(IDC_COM_PROTOCOL, &CComDlg::OnSelchangeProtocol)
  ON_CBN_SELCHANGE(IDC_COM_MSN, &CComDlg::OnSelchangeNumber)
  ON_CBN_SELCHANGE(IDC_COM_CALLER, &CComDlg::OnSelchangeNumber)
  ON_BN_CLICKED(IDC_COM_NEW, &CComDlg::OnNew)
  ON_BN_CLICKED(IDC_ADD, &CComDlg::OnAdd)
  ON_BN_CLICKED(IDC_REPLACE, &CComDlg::OnReplace)
  ON_BN_CLICKED(IDC_DELETE, &CComDlg::OnDelete)
  ON_BN_CLICKED(IDC_COM_SETTINGS, &CComDlg::OnSettings)
  ON_NOTIFY(NM_CLICK, IDC_PAGE_LIST, &CComDlg::OnRowClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PAGE_LIST, &CComDlg::OnRowClick)
END_MESSAGE_MAP()

DWORD CComDlg::ProtocolCode(const std::string& text) {
  // Searches by name because the box and the rows hold only text. A text that matches no name, an
  // empty one included, gives code 0.
  for (DWORD code : kProtocolOrder)
    if (ProtocolName(code) == text) return code;
  return kProtocolX75;
}

void CComDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_CONTROLLER, m_controllers);
  DDX_Control(dx, IDC_COM_PORT, m_comPort);
  DDX_Control(dx, IDC_COM_PROTOCOL, m_protocol);
  DDX_Control(dx, IDC_COM_MSN, m_msn);
  DDX_Control(dx, IDC_COM_CALLER, m_callerId);
  DDX_Control(dx, IDC_PAGE_LIST, m_list);
}

BOOL CComDlg::OnInitDialog() {
  InitPage(*this, PageIcon(), m_pApp, m_pModel, m_nLanguage);
  // The column order is fixed: 0 port, 1 protocol, 2 MSN, 3 caller id, 4 modem port, 5 GSM port.
  // The other methods address cells by these numbers, so a column moved here has to be moved there
  // too.
  InitPageList(m_list, m_nLanguage,
               {{IDS_COM_PORT, 50},
                {IDS_COM_PROTOCOL, 100},
                {IDS_PAGE_MSN, 100},
                {IDS_COM_CALLER_ID, 100},
                {IDS_COM_MODEM, 100},
                {IDS_COM_GSM, 100}},
               4);
  SetLanguageTexts();
  SetValues(FillControllerBox(m_controllers, m_pApp, m_pModel));
  return TRUE;
}

BOOL CComDlg::PreTranslateMessage(MSG* msg) {
  if (SwallowsPageKey(msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

void CComDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage, {{IDC_CONTROLLER_LABEL, IDS_ADAPTER_LABEL},
                                    {IDC_COM_PORT_LABEL, IDS_COM_PORT},
                                    {IDC_COM_PROTOCOL_LABEL, IDS_COM_PROTOCOL},
                                    {IDC_COM_MSN_LABEL, IDS_PAGE_MSN},
                                    {IDC_COM_CALLER_LABEL, IDS_COM_CALLER_ID},
                                    {IDC_COM_NEW, IDS_PAGE_NEW},
                                    {IDC_ADD, IDS_ADD},
                                    {IDC_REPLACE, IDS_REPLACE},
                                    {IDC_DELETE, IDS_DELETE}});
}

void CComDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  ShowController(*this, show, m_nController, m_pApp);
}

// Looked up anew on each call instead of being kept, so it follows m_nController and the model.
// Null means there is no controller to work on, and callers have to test for it.
ControllerSettings* CComDlg::Shown() const { return PageController(m_pModel, m_nController); }

// A non-null result means that one caller id applies to all ports of the controller; it is then
// shown in place of each port's own id, and the caller id box is locked.
const std::string* CComDlg::SingleCallerId() const {
  return SingleCallerIdOf(Shown());
}

// Tells whether ports can be added and removed in the running driver. On other systems, or without
// a model, the driver is not asked and changes need a restart.
bool CComDlg::DynamicPorts() const {
  DWORD os = m_pModel ? m_pModel->GetOSType() : 0;
  return os == OSTYPE_NT4 || os == OSTYPE_W2000 || os == OSTYPE_WXP;
}

// Offers only what the controller can do. As entries may be left out, a position in the box does
// not tell the protocol code; the chosen text has to go through ProtocolCode.
void CComDlg::FillProtocolBox() {
  m_protocol.ResetContent();
  if (!m_pModel) return;
  const CControllerUtil& capi = m_pModel->ControllerUtil();
  DWORD n = ControllerNumber();
  auto offered = [&](DWORD code) {
    switch (code) {
      case 0: return capi.SupportsX75(n);
      case 1: return capi.SupportsFaxModem(n);
      case 11:
        // Fax needs its bit, 0x10, in the masks of all three protocol layers; a controller lacking
        // it in just one does not get the entry.
        return (capi.GetB1Protocols(n) & kFaxBit) && (capi.GetB2Protocols(n) & kFaxBit) &&
               (capi.GetB3Protocols(n) & kFaxBit);
      case 2: return capi.SupportsV110(n);
      case 3: return capi.SupportsV120(n);
      case 4: return capi.SupportsX25(n);
      case 5: return capi.SupportsTOnline(n);
      case 6: return capi.SupportsXVin(n);
      // SMS needs both X.75 support in the controller and the SMS component loaded.
      case 9: return capi.SupportsX75(n) && m_pModel->SmsLoaded != 0;
      default: return true;  // AutoPort
    }
  };
  for (DWORD code : kProtocolOrder)
    if (offered(code)) m_protocol.AddString(ProtocolName(code).c_str());
}

// Appends one port as a row. A stored protocol text takes precedence over the name of the code,
// and the modem and GSM columns stay blank unless the port is AutoPort.
void CComDlg::AddPortRow(const ComPortEntry& p) {
  const std::string* single = SingleCallerId();
  bool autoPort = p.Protocol == kProtocolAutoPort;
  std::string protocol = p.ProtocolText.empty() ? ProtocolName(p.Protocol) : p.ProtocolText;
  std::string msn = DisplayMsnForm(p.MSN);
  const std::string& callerId = single ? *single : p.CallerID;
  m_list.AddRow(-1, {CSortListCell(p.COMPort.c_str()), CSortListCell(protocol.c_str()), CSortListCell(msn.c_str()),
                     CSortListCell(callerId.c_str()), CSortListCell(autoPort ? p.ModemComPort.c_str() : ""),
                     CSortListCell(autoPort ? p.GSMComPort.c_str() : "")});
}

void CComDlg::SetValues(int controller) {
  // Has to come first, because Shown and all that builds on it go by m_nController.
  LoadController(controller, m_nController, m_controllers, m_changes);
  if (m_pModel) {
    m_pModel->FillMsnCombo(m_msn, controller, kMsnListAll, true);
    m_pModel->FillMsnCombo(m_callerId, controller, kMsnListAll, true);
  }
  FillProtocolBox();
  // The boxes have to be filled by now, since this selects the first entry of each.
  ResetFields("");
  m_list.DeleteAllItems();
  if (ControllerSettings* c = Shown()) {
    for (const auto& p : c->ComPorts) {
      AddPortRow(p);
      std::string protocol = p.ProtocolText.empty() ? ProtocolName(p.Protocol) : p.ProtocolText;
      bool autoPort = p.Protocol == kProtocolAutoPort;
      if (m_pApp)
        m_pApp->WriteLogF(1, "LoadParam", "%s, %s, %s, %s%s%s", p.COMPort.c_str(), protocol.c_str(), p.MSN.c_str(),
                          p.CallerID.c_str(), autoPort ? p.ModemComPort.c_str() : "",
                          autoPort ? p.GSMComPort.c_str() : "");
    }
  }
  ShowRowsUnselected(m_list);
  m_callerId.EnableWindow(SingleCallerId() == nullptr);
  m_msn.EnableWindow(TRUE);
  GetDlgItem(IDC_COM_SETTINGS)->EnableWindow(FALSE);
  // Nothing is being created after a load, so Add stays disabled until New is pressed.
  m_bNewPort = false;
  UpdateButtons();
}

int CComDlg::RowOf(const std::string& port) const {
  return FindRowText(m_list, 0, port);
}

// The pointer leads into the ComPorts vector: it is good only until an entry is added or removed,
// so use it at once and do not keep it.
ComPortEntry* CComDlg::EntryOf(const std::string& port) const {
  ControllerSettings* c = Shown();
  if (!c) return nullptr;
  for (auto& p : c->ComPorts)
    if (p.COMPort == port) return &p;
  return nullptr;
}

// Looks at the rows shown and at the ports of every controller, because a COM name may exist only
// once on the machine, not once per controller.
bool CComDlg::NameTaken(const std::string& port) const {
  if (RowOf(port) >= 0) return true;
  if (m_pModel)
    for (const auto& c : m_pModel->Controllers)
      for (const auto& p : c.ComPorts)
        if (p.COMPort == port) return true;
  return false;
}

std::string CComDlg::ChosenMsn() const {
  std::string msn = ChosenText(m_msn);
  return msn == kNoNumber ? std::string() : msn;
}

std::string CComDlg::ChosenCallerId() const {
  // The shared id wins over whatever the locked box shows.
  if (const std::string* single = SingleCallerId()) return *single;
  std::string id = ChosenText(m_callerId);
  return id == kNoNumber ? std::string() : id;
}

// Replace needs a selected row and all fields filled, Delete only the row, and Add only a port
// begun with New. To be called after each change to the selection, the fields or m_bNewPort.
void CComDlg::UpdateButtons() {
  bool selected = m_list.GetFirstSelectedRow() >= 0;
  bool complete = m_comPort.GetWindowTextLength() > 0 && m_protocol.GetCurSel() >= 0 && m_msn.GetCurSel() >= 0 &&
                  m_callerId.GetCurSel() >= 0;
  GetDlgItem(IDC_DELETE)->EnableWindow(selected);
  GetDlgItem(IDC_REPLACE)->EnableWindow(selected && complete);
  GetDlgItem(IDC_ADD)->EnableWindow(m_bNewPort);
  GetDlgItem(IDC_COM_NEW)->EnableWindow(TRUE);
}

// Setting a selection from code sends no change message, so OnSelchangeProtocol does not run by
// itself. A caller that depends on the MSN box or the Settings button following the protocol has
// to see to it.
void CComDlg::ResetFields(const std::string& port) {
  m_comPort.SetWindowText(port.c_str());
  m_protocol.SetCurSel(0);
  m_msn.SetCurSel(0);
  m_callerId.SetCurSel(0);
}

// Copies from a blank entry, which empties the ten strings and leaves m_autoPort.COMPort alone.
void CComDlg::ClearAutoPortStrings() { CopyAutoPortStrings(ComPortEntry{}, m_autoPort); }

void CComDlg::LoadSelectedRow() {
  // Choosing a row abandons a port begun with New.
  m_bNewPort = false;
  int row = m_list.GetFirstSelectedRow();
  if (row < 0) {
    UpdateButtons();
    return;
  }
  // The fields are read from the row and not from the model, as the row may hold replaced values
  // that have not been transferred yet.
  std::string port = m_list.GetItemText(row, 0).GetString();
  m_comPort.SetWindowText(port.c_str());
  SelectRowText(m_protocol, m_list, row, 1);
  SelectRowText(m_msn, m_list, row, 2);
  SelectRowText(m_callerId, m_list, row, 3);
  DWORD code = ProtocolCode(m_list.GetItemText(row, 1).GetString());
  m_msn.EnableWindow(code != kProtocolSms);
  GetDlgItem(IDC_COM_SETTINGS)->EnableWindow(code == kProtocolAutoPort);
  // The strings of the port selected, not of the one edited before.
  m_autoPort.COMPort = port;
  if (const ComPortEntry* e = EntryOf(port))
    CopyAutoPortStrings(*e, m_autoPort);
  else
    ClearAutoPortStrings();
  UpdateButtons();
}

void CComDlg::OnRowClick(NMHDR*, LRESULT* result) {
  *result = 0;
  LoadSelectedRow();
}

void CComDlg::OnSelchangeProtocol() {
  DWORD code = ProtocolCode(ChosenText(m_protocol));
  // These two protocols take no MSN of their own: the box goes back to its first entry and is
  // locked, so a number chosen before does not remain with the port.
  if (code == kProtocolSms || code == kProtocolAutoPort) {
    m_msn.SetCurSel(0);
    m_msn.EnableWindow(FALSE);
  } else {
    m_msn.EnableWindow(TRUE);
  }
  GetDlgItem(IDC_COM_SETTINGS)->EnableWindow(code == kProtocolAutoPort);
  UpdateButtons();
}

void CComDlg::OnSelchangeNumber() { UpdateButtons(); }

void CComDlg::OnSelchangeController() { SwitchController(*this, m_controllers, m_nController, m_pApp); }

void CComDlg::OnNew() {
  std::string name;
  if (m_pModel) m_pModel->GetNextFreeCOMPort(name);
  ResetFields(name);
  // Without a free port name there is nothing to add, and Add stays disabled.
  m_bNewPort = !name.empty();
  m_autoPort.COMPort = name;
  // Clears what the port edited before left behind; otherwise its modem and GSM strings would go
  // into the new port.
  ClearAutoPortStrings();
  m_msn.EnableWindow(TRUE);
  GetDlgItem(IDC_COM_SETTINGS)->EnableWindow(FALSE);
  ClearRowSelection(m_list);
  // Sets the MSN box and the Settings button to suit the first protocol in the box. It also
  // updates the buttons, so m_bNewPort and the cleared selection have to be in place before it.
  OnSelchangeProtocol();
  GotoDlgCtrl(&m_protocol);
}

// Enters the new port in the model first and tells the driver second. If the model cannot store
// it, everything is taken back; if only the driver step fails, the port remains and a restart is
// requested.
void CComDlg::OnAdd() {
  ControllerSettings* c = Shown();
  if (!m_bNewPort || !c) return;
  CString name;
  m_comPort.GetWindowText(name);
  ComPortEntry e;
  e.COMPort = name.GetString();
  if (NameTaken(e.COMPort)) {
    ShowPageMessage(m_nLanguage, IDS_COM_PORT_EXISTS, IDS_CAPTION, MB_OK | MB_ICONWARNING);
    return;
  }
  e.ProtocolText = ChosenText(m_protocol);
  e.Protocol = ProtocolCode(e.ProtocolText);
  // OnSettings left the strings in m_autoPort, since a port not yet added has no entry of its own
  // to hold them.
  if (e.Protocol == kProtocolAutoPort) CopyAutoPortStrings(m_autoPort, e);
  e.MSN = StoredMsnForm(ChosenMsn());
  e.CallerID = ChosenCallerId();
  e.Log = 0;
  e.Enable = 1;
  e.NetcardNumber = m_pModel->ControllerUtil().GetNetcardNumber(ControllerNumber());
  c->ComPorts.push_back(e);
  DWORD portIndex = 0;
  if (!m_pModel->AddCOMPort(ControllerNumber(), e, portIndex)) {
    // No key, no port: the driver is not told and the list stays as it was.
    c->ComPorts.pop_back();
    ShowPageMessage(m_nLanguage, IDS_COM_ADD_FAILED, IDS_CAPTION, MB_OK | MB_ICONWARNING);
    return;
  }
  bool added = false;
  if (DynamicPorts()) {
    CConfigRequest r(zelv::CFG_FCTN_ADD_PORT, zelv::kConfigTargetCom, static_cast<WORD>(ControllerNumber()));
    r.PutWord(16, static_cast<WORD>(ControllerNumber()));
    // portIndex is filled in by AddCOMPort, so the request can only be built after that call has
    // succeeded.
    r.PutWord(18, static_cast<WORD>(portIndex));
    DWORD error = 0;
    added = m_pModel->SendIOCTLFunction(r, error);
  }
  // Also true where the system has no dynamic ports, since added then keeps its initial false.
  if (!added) {
    ShowPageMessage(m_nLanguage, IDS_COM_ADD_NOT_DYNAMIC, IDS_CAPTION, MB_OK | MB_ICONWARNING);
    m_pModel->RestartRequired = 1;
  }
  AddPortRow(e);
  m_list.SortColumn(0, 2);
  m_changes.Changed(m_pApp);
  // Ends the new-port state, so a second press of Add does nothing until New is pressed again.
  LoadSelectedRow();
}

// Writes the fields into the selected row. Protocol, MSN and caller id wait there for the
// transfer; only the AutoPort strings go into the model's entry directly.
void CComDlg::OnReplace() {
  m_bNewPort = false;
  int row = m_list.GetFirstSelectedRow();
  if (row < 0) {
    UpdateButtons();
    return;
  }
  CString name;
  m_comPort.GetWindowText(name);
  std::string protocol = ChosenText(m_protocol);
  bool autoPort = ProtocolCode(protocol) == kProtocolAutoPort;
  m_list.SetItemText(row, 0, name);
  m_list.SetItemText(row, 1, protocol.c_str());
  m_list.SetItemText(row, 2, ChosenMsn().c_str());
  m_list.SetItemText(row, 3, ChosenCallerId().c_str());
  m_list.SetItemText(row, 4, autoPort ? m_autoPort.ModemComPort.c_str() : "");
  m_list.SetItemText(row, 5, autoPort ? m_autoPort.GSMComPort.c_str() : "");
  // The row has room for two of the ten strings, so the entry has to take the full set now; the
  // transfer later picks them up from there.
  if (ComPortEntry* e = EntryOf(m_autoPort.COMPort)) CopyAutoPortStrings(m_autoPort, *e);
  // Sorting may move the row, so the index in row must not be used after this.
  m_list.SortColumn(0, 2);
  m_changes.Changed(m_pApp);
  UpdateButtons();
}

// Removes the port from the list and the model in every case. What differs is the driver: only a
// port it reports as free is deleted there, and all other outcomes leave the rest to a restart.
void CComDlg::OnDelete() {
  int row = m_list.GetFirstSelectedRow();
  ControllerSettings* c = Shown();
  if (row < 0 || !c) return;
  // Read before the row is deleted, because the name is still needed for the driver and the model.
  std::string port = m_list.GetItemText(row, 0).GetString();
  WORD contr = static_cast<WORD>(ControllerNumber());
  WORD com = ComPortNumber(port);
  bool deleteSent = false, deleted = false;
  if (DynamicPorts()) {
    CConfigRequest r(zelv::CFG_FCTN_PORT_STATE, zelv::kConfigTargetCom, contr);
    r.PutWord(16, com);
    DWORD error = 0;
    bool free = m_pModel->SendIOCTLFunction(r, error);
    m_pModel->Log("LoadParam", "IOCTL - CFG_FCTN_PORT_STATE: Contr: %d , Com-Port: %d -> Return: %d", contr, com,
                  free ? 1 : 0);
    // A port in use is not deleted in the driver. The user is told, and the code goes on to remove
    // it from the configuration.
    if (free) {
      CConfigRequest del(zelv::CFG_FCTN_DEL_PORT, zelv::kConfigTargetCom, contr);
      del.PutWord(16, com);
      deleted = m_pModel->SendIOCTLFunction(del, error);
      deleteSent = true;
      m_pModel->Log("LoadParam", "IOCTL - CFG_FCTN_DEL_PORT: Contr: %d , Com-Port: %d -> Return: %d", contr, com,
                    deleted ? 1 : 0);
    } else {
      ShowPageMessage(m_nLanguage, IDS_COM_PORT_IN_USE, IDS_CAPTION, MB_OK | MB_ICONWARNING);
    }
  }
  m_list.DeleteItem(row);
  // The model's delete takes the port out of the controller's list as well.
  m_pModel->DeleteCOMPort(ControllerNumber(), port);
  m_pModel->UpdateComMsnList(m_nController);
  m_changes.Changed(m_pApp);
  ResetFields("");
  ClearAutoPortStrings();
  UpdateButtons();
  // Holds only if the driver was asked and agreed. A system without dynamic ports, a port in use
  // and a failed delete all end in the restart branch. On success Cancel is disabled, as the
  // driver has already dropped the port.
  if (deleteSent && deleted) {
    if (m_pApp) m_pApp->EnableCancel(false);
  } else {
    m_pModel->RestartRequired = 1;
  }
}

// Edits the AutoPort strings of the port named in the field. An existing port gets them in its
// model entry at once; for a new one they wait in m_autoPort until OnAdd.
void CComDlg::OnSettings() {
  CString name;
  m_comPort.GetWindowText(name);
  m_autoPort.COMPort = name.GetString();
  // A new port has no entry, so the strings from an earlier visit to the dialog are kept and shown
  // again.
  if (const ComPortEntry* e = EntryOf(m_autoPort.COMPort)) CopyAutoPortStrings(*e, m_autoPort);
  // The dialog works on a copy, so cancelling it leaves m_autoPort as it was.
  ComPortEntry edited = m_autoPort;
  if (!EditAutoPort(edited)) return;
  CopyAutoPortStrings(edited, m_autoPort);
  int row = RowOf(m_autoPort.COMPort);
  if (row >= 0) {
    if (ComPortEntry* e = EntryOf(m_autoPort.COMPort)) CopyAutoPortStrings(m_autoPort, *e);
    if (!m_bNewPort) {
      m_list.SetItemText(row, 4, m_autoPort.ModemComPort.c_str());
      m_list.SetItemText(row, 5, m_autoPort.GSMComPort.c_str());
    }
  }
  m_changes.Changed(m_pApp);
  UpdateButtons();
}

// Rebuilds the controller's ports from the rows. A port whose row is gone drops out, and whatever
// the rows do not show has to be carried over from the old entries. Without a target the model is
// left untouched.
void CComDlg::TransferDialogData(int controller) {
  ControllerSettings* c = ChangedTarget(m_changes, m_pModel, controller, m_nController);
  if (!c) return;
  // Kept by port name: the AutoPort strings (also of a port that becomes
  // AutoPort only now) and, with a single caller id shown in the rows, each
  // port's own caller id.
  std::map<std::string, ComPortEntry> kept;
  // Has to happen before the clear below, which destroys the entries. Should a name occur twice,
  // the first entry is kept.
  for (const auto& p : c->ComPorts) kept.emplace(p.COMPort, p);
  // The controller index counts from 0 and the controller number from 1, so index 0 asks for
  // controller 1.
  WORD netcard = m_pModel->ControllerUtil().GetNetcardNumber(static_cast<DWORD>(controller + 1));
  c->ComPorts.clear();
  for (int r = 0; r < m_list.GetItemCount(); ++r) {
    ComPortEntry e;
    e.COMPort = m_list.GetItemText(r, 0).GetString();
    e.ProtocolText = m_list.GetItemText(r, 1).GetString();
    e.Protocol = ProtocolCode(e.ProtocolText);
    e.MSN = StoredMsnForm(m_list.GetItemText(r, 2).GetString());
    e.CallerID = m_list.GetItemText(r, 3).GetString();
    e.Log = 0;
    e.Enable = 1;
    e.NetcardNumber = netcard;
    auto old = kept.find(e.COMPort);
    if (old != kept.end()) {
      // Only a port that is AutoPort now takes the strings along; one switched to another protocol
      // loses them here.
      if (e.Protocol == kProtocolAutoPort) CopyAutoPortStrings(old->second, e);
      // The rows show the shared id in this case. Taking it from there would overwrite each port's
      // own id, which would then be missing once the shared one is switched off.
      if (c->SingleCallerIDFlag) e.CallerID = old->second.CallerID;
    }
    c->ComPorts.push_back(e);
  }
  // Runs after the rebuild so that it works on the new ports and not on the old ones.
  m_pModel->UpdateComMsnList(controller);
  m_bNewPort = false;
  UpdateButtons();
}

void AddComDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  // The texts are given in the order German, English, French. The template below carries German
  // labels, which SetLanguageTexts replaces when the page opens.
  t.AddStrings(IDS_COM_PORT, "COM-Port", "COM-Port", "Port COM");
  t.AddStrings(IDS_PAGE_NEW, "Neu", "New", "Nouveau");
  t.AddStrings(IDS_PAGE_MSN, "MSN / DN", "MSN / DN", "MSN / DN");
  t.AddStrings(IDS_COM_CALLER_ID, "Rufnummer", "Caller-ID", "Num\xE9ro appelant");
  t.AddStrings(IDS_COM_PROTOCOL, "Standardprotokoll", "Default Protocol", "Protocole par d\xE9" "faut");
  t.AddStrings(IDS_COM_MODEM, "Modem", "Modem", "Modem");
  t.AddStrings(IDS_COM_GSM, "GSM", "GSM", "GSM");
  t.AddStrings(IDS_COM_ADD_NOT_DYNAMIC,
               "Der COM-Port konnte nicht dynamisch hinzugef\xFCgt werden.\nDer Port ist nach einem Neustart des "
               "Rechners verf\xFC" "gbar.",
               "The COM-Port could not be added dynamically.\nThe port will be accessable afer rebooting the machine.",
               "Le port COM n'a pas pu \xEAtre ajout\xE9 dynamiquement.\nLe port sera accessible apr\xE8s le "
               "red\xE9marrage de la machine.");
  t.AddStrings(IDS_COM_ADD_FAILED,
               "Der COM-Port konnte nicht angelegt werden: die Konfiguration des Ports lie\xDF sich nicht in die "
               "Registrierung schreiben.",
               "The COM-Port could not be created: its configuration could not be written to the registry.",
               "Le port COM n'a pas pu \xEAtre cr\xE9\xE9 : sa configuration n'a pas pu \xEAtre \xE9"
               "crite dans le registre.");
  t.AddStrings(IDS_COM_PORT_EXISTS, "Es gibt bereits einen COM-Port mit diesem Namen.",
               "A COM-Port with this name already exists.", "Un port COM portant ce nom existe d\xE9j\xE0.");
  t.AddStrings(IDS_COM_PORT_IN_USE,
               "Der COM-Port, den Sie entfernen m\xF6" "chten, wird zur Zeit von einer anderen Anwendung verwendet.\n"
               "Er wurde aus der Konfiguration entfernt und ist nach einem Neustart des Rechners nicht mehr "
               "vorhanden.",
               "The COM-Port you want to remove is currently locked\nby an other application.\nIt has been removed "
               "from the configuration and will be gone after rebooting the machine.",
               "Le port COM que vous voulez supprimer est actuellement utilis\xE9 par une autre application.\nIl a "
               "\xE9t\xE9 supprim\xE9 de la configuration et dispara\xEEtra apr\xE8s le red\xE9marrage de la "
               "machine.");
  DialogTemplate d = PageTemplate(IDD_COM);
  // The port field is read-only, so a name comes only from New or from a selected row. The list
  // allows a single selection, which is why the handlers need only the first selected row.
  d.Add(LText("ISDN-Adapter", IDC_CONTROLLER_LABEL, 7, 7, 80, 8))
      .Add(ComboBox(IDC_CONTROLLER, 7, 17, 227, 80))
      .Add(LText("COM-Port", IDC_COM_PORT_LABEL, 7, 36, 50, 8))
      .Add(EditText(IDC_COM_PORT, 7, 46, 50, 12, ES_AUTOHSCROLL | ES_READONLY | ES_UPPERCASE))
      .Add(LText("Standardprotokoll", IDC_COM_PROTOCOL_LABEL, 62, 36, 80, 8))
      .Add(ComboBox(IDC_COM_PROTOCOL, 62, 46, 80, 120))
      .Add(LText("MSN / DN", IDC_COM_MSN_LABEL, 7, 64, 80, 8))
      .Add(ComboBox(IDC_COM_MSN, 7, 74, 100, 80, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP))
      .Add(LText("Rufnummer", IDC_COM_CALLER_LABEL, 112, 64, 80, 8))
      .Add(ComboBox(IDC_COM_CALLER, 112, 74, 100, 80, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP))
      .Add(PushButton("Settings", IDC_COM_SETTINGS, 147, 45, 60, 14).Disabled())
      .Add(PushButton("Neu", IDC_COM_NEW, 7, 94, 50, 14))
      .Add(DefPushButton("&Hinzuf\xFCgen", IDC_ADD, 62, 94, 55, 14))
      .Add(PushButton("&Ersetzen", IDC_REPLACE, 121, 94, 55, 14))
      .Add(PushButton("&L\xF6schen", IDC_DELETE, 180, 94, 54, 14))
      .Add(Control("", IDC_PAGE_LIST, WC_LISTVIEW,
                   LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 7, 114, 227, 99));
  t.AddDialog(d);
}

// Runs the dialog on a settings object of its own and copies back only after OK, so port is
// unchanged when false is returned.
bool CComDlg::EditAutoPort(ComPortEntry& port) {
  AutoPortSettings settings;
  // Set by hand, as CopyAutoPortStrings leaves names out.
  settings.PortName = port.COMPort;
  CopyAutoPortStrings(port, settings);
  CAutoPortDlg dlg(settings, m_pModel, this);
  if (dlg.DoModal() != IDOK) return false;
  // The settings are fetched after the dialog window has closed, so they have to come from the
  // dialog object and not from its controls.
  dlg.GetSettings(settings);
  CopyAutoPortStrings(settings, port);
  return true;
}

/*
 * Shows the B-channel protocol and the call bumping switch of one controller and writes edits back
 * to the model. SetValues loads a controller into the controls, the change handlers only mark the
 * page as changed, and TransferDialogData stores the controls when there is a marked change.
 * Stored values that the controls cannot show are displayed as no choice or no tick and stay in
 * the model until an edit is transferred. InitPage has to run before the rest, which works with
 * the application and model pointers it is given.
 */
#include "windows/zelvisdn/pages/NdisGeneralDlg.h"

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/PageIds.h"

namespace {
// Each value is the position in the protocol box plus one: HDLC is item 0 and stored as 1, X.75 is
// item 1 and stored as 2. The order of the items in the dialog template must match.
constexpr DWORD kProtocolHdlc = 1, kProtocolX75 = 2;
}

CNdisGeneralDlg::CNdisGeneralDlg(CWnd* parent) : CDialog(IDD, parent) {}

BEGIN_MESSAGE_MAP(CNdisGeneralDlg, CDialog)
  ON_WM_SHOWWINDOW()
  ON_CBN_SELCHANGE(IDC_CONTROLLER, &CNdisGeneralDlg::OnSelchangeController)
  ON_CBN_SELCHANGE(IDC_NDISG_PROTOCOL, &CNdisGeneralDlg::OnSelchangeProtocol)
  ON_BN_CLICKED(IDC_NDISG_CALLBUMPING, &CNdisGeneralDlg::OnCallBumping)
  ON_NOTIFY(NM_CLICK, IDC_NDISG_RAS_LIST, &CNdisGeneralDlg::OnRasListClick)
  ON_NOTIFY(NM_DBLCLK, IDC_NDISG_RAS_LIST, &CNdisGeneralDlg::OnRasListClick)
END_MESSAGE_MAP()

void CNdisGeneralDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_CONTROLLER, m_controllers);
  DDX_Control(dx, IDC_NDISG_PROTOCOL, m_protocol);
  DDX_Control(dx, IDC_NDISG_CALLBUMPING, m_callBumping);
}

BOOL CNdisGeneralDlg::OnInitDialog() {
  InitPage(*this, nullptr, m_pApp, m_pModel, m_nLanguage);
  SetLanguageTexts();
  // FillControllerBox returns the controller to begin with, so the box is filled before the values
  // are loaded.
  SetValues(FillControllerBox(m_controllers, m_pApp, m_pModel));
  return TRUE;
}

BOOL CNdisGeneralDlg::PreTranslateMessage(MSG* msg) {
  // Escape would otherwise reach CDialog, which closes the dialog, and the page would vanish from
  // its window.
  if (SwallowsPageKey(msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

void CNdisGeneralDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage, {{IDC_CONTROLLER_LABEL, IDS_ADAPTER_LABEL},
                                    {IDC_NDISG_PROTOCOL_LABEL, IDS_NDISG_PROTOCOL},
                                    {IDC_NDISG_CALLBUMPING_LABEL, IDS_NDISG_CALLBUMPING}});
}

void CNdisGeneralDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  // A page shown again displays the model's current values, which may have changed while it was
  // hidden.
  ShowController(*this, show, m_nController, m_pApp);
}

void CNdisGeneralDlg::SetValues(int controller) {
  LoadController(controller, m_nController, m_controllers, m_changes);
  ControllerSettings* c = PageController(m_pModel, controller);
  // Without a controller the page shows no protocol and an empty box instead of the previous
  // controller's values.
  if (!c) {
    m_protocol.SetCurSel(-1);
    m_callBumping.SetCheck(BST_UNCHECKED);
    return;
  }
  // Checked before the subtraction: a stored 7 would become item 6 of a box with two items. Such a
  // value selects nothing.
  bool known = c->BChannelProtocol == kProtocolHdlc || c->BChannelProtocol == kProtocolX75;
  m_protocol.SetCurSel(known ? static_cast<int>(c->BChannelProtocol) - 1 : -1);
  m_callBumping.SetCheck(c->DropMLPonCW == 1 ? BST_CHECKED : BST_UNCHECKED);
}

void CNdisGeneralDlg::TransferDialogData(int controller) {
  // With -1 the target is the controller shown. Null means there is nothing to write; a second
  // transfer without a new edit ends here.
  ControllerSettings* c = ChangedTarget(m_changes, m_pModel, controller, m_nController);
  if (!c) return;
  // Without a choice the stored protocol stays: 0 is no protocol.
  if (int chosen = m_protocol.GetCurSel(); chosen >= 0) c->BChannelProtocol = static_cast<DWORD>(chosen) + 1;
  // Any stored value but 1 shows as unticked, so a stored 2 turns into 0 when, say, only the
  // protocol was edited.
  c->DropMLPonCW = m_callBumping.GetCheck() == BST_CHECKED ? 1 : 0;
}

// Edits of the controller being left are stored before the new one is shown.
void CNdisGeneralDlg::OnSelchangeController() { SwitchController(*this, m_controllers, m_nController, m_pApp); }

// Windows sends this notification for the user's choice but not for SetCurSel, so loading values
// does not mark the page as changed.
void CNdisGeneralDlg::OnSelchangeProtocol() { m_changes.Changed(m_pApp); }
void CNdisGeneralDlg::OnCallBumping() { m_changes.Changed(m_pApp); }

// Zero lets the list view go on with its own handling of the click.
void CNdisGeneralDlg::OnRasListClick(NMHDR*, LRESULT* result) { *result = 0; }

void AddNdisGeneralDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  // The texts come in the order German, English, French.
  t.AddStrings(IDS_NDISG_PROTOCOL, "B-Kanal-Protokoll:", "B-Channel Protocol:", "Protocole canal B :");
  t.AddStrings(IDS_NDISG_CALLBUMPING, "Callbumping aktivieren", "Activate Callbumping", "Activer le call bumping");
  DialogTemplate d = PageTemplate(IDD_NDIS_GENERAL);
  d.Add(LText("ISDN-Adapter", IDC_CONTROLLER_LABEL, 7, 7, 80, 8))
      .Add(ComboBox(IDC_CONTROLLER, 7, 17, 227, 80))
      .Add(LText("B-Kanal-Protokoll:", IDC_NDISG_PROTOCOL_LABEL, 7, 40, 100, 8))
      .Add(ComboBox(IDC_NDISG_PROTOCOL, 7, 50, 120, 60).Items({"HDLC (Transparent)", "X.75"}))
      .Add(CheckBox("", IDC_NDISG_CALLBUMPING, 7, 72, 10, 10))
      .Add(LText("Callbumping aktivieren", IDC_NDISG_CALLBUMPING_LABEL, 20, 73, 150, 8))
      .Add(LText("RAS-Konfiguration", 1175, 7, 92, 120, 8).Hidden())
      .Add(LText("", 1062, 7, 104, 100, 8).Hidden())
      .Add(LText("", 1066, 110, 104, 30, 8).Hidden())
      .Add(LText("", 1063, 7, 116, 100, 8).Hidden())
      .Add(LText("", 1065, 110, 116, 30, 8).Hidden())
      .Add(Control("", IDC_NDISG_RAS_LIST, WC_LISTVIEW, LVS_REPORT | WS_BORDER, 7, 130, 227, 80).Hidden());
  t.AddDialog(d);
}

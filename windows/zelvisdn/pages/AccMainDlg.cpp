/*
 * Edits a controller's general access settings: whether access control is on, what happens to
 * calls by default for each of three drivers, and what is logged. SetValues translates the record
 * into integer members and pushes them into the controls with UpdateData(FALSE);
 * TransferDialogData pulls them back with UpdateData(TRUE) and translates the other way. A click
 * on any setting runs OnClicked, which marks the page as changed, and TransferDialogData writes
 * only when ChangedTarget names a record.
 */
#include "windows/zelvisdn/pages/AccMainDlg.h"

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/Resource.h"

namespace {
// Positions within a radio group as DDX_Radio counts them, from 0: accept is the first button,
// reject the second.
constexpr int kAccept = 0, kReject = 1;
// The numbers run opposite to the record's flag: accept 1 becomes button 0, accept 0 becomes
// button 1. Another nonzero flag also counts as accept and is written back as 1.
int Choice(BYTE accept) { return accept ? kAccept : kReject; }
BYTE Accepts(int choice) { return choice == kAccept ? 1 : 0; }
}  // namespace

CAccMainDlg::CAccMainDlg(CWnd* parent) : CDialog(IDD, parent) {}

BEGIN_MESSAGE_MAP(CAccMainDlg, CDialog)
  ON_WM_SHOWWINDOW()
  ON_CBN_SELCHANGE(IDC_CONTROLLER, &CAccMainDlg::OnSelchangeController)
  ON_BN_CLICKED(IDC_ACC_ENABLE, &CAccMainDlg::OnClicked)
  ON_BN_CLICKED(IDC_ACC_NDIS_ACCEPT, &CAccMainDlg::OnClicked)
  ON_BN_CLICKED(IDC_ACC_NDIS_REJECT, &CAccMainDlg::OnClicked)
  ON_BN_CLICKED(IDC_ACC_COM_ACCEPT, &CAccMainDlg::OnClicked)
  ON_BN_CLICKED(IDC_ACC_COM_REJECT, &CAccMainDlg::OnClicked)
  ON_BN_CLICKED(IDC_ACC_CAPI_ACCEPT, &CAccMainDlg::OnClicked)
  ON_BN_CLICKED(IDC_ACC_CAPI_REJECT, &CAccMainDlg::OnClicked)
  ON_BN_CLICKED(IDC_ACC_LOG_ALL, &CAccMainDlg::OnClicked)
  ON_BN_CLICKED(IDC_ACC_LOG_REJECTED, &CAccMainDlg::OnClicked)
END_MESSAGE_MAP()

void CAccMainDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_CONTROLLER, m_controllers);
  DDX_Check(dx, IDC_ACC_ENABLE, m_nAccessControl);
  // Takes the first button of the group, which must carry WS_GROUP, and counts on from there in
  // template order. Naming the reject button here would break the count.
  DDX_Radio(dx, IDC_ACC_NDIS_ACCEPT, m_nNdis);
  DDX_Radio(dx, IDC_ACC_COM_ACCEPT, m_nCom);
  DDX_Radio(dx, IDC_ACC_CAPI_ACCEPT, m_nCapi);
  DDX_Check(dx, IDC_ACC_LOG_ALL, m_nLogAll);
  DDX_Check(dx, IDC_ACC_LOG_REJECTED, m_nLogRejected);
}

// The controller is loaded last, when the box is filled and FillControllerBox has said which one
// to show.
BOOL CAccMainDlg::OnInitDialog() {
  InitPage(*this, PageIcon(), m_pApp, m_pModel);
  SetLanguageTexts();
  SetValues(FillControllerBox(m_controllers, m_pApp, m_pModel));
  return TRUE;
}

BOOL CAccMainDlg::PreTranslateMessage(MSG* msg) {
  // CDialog would treat Escape as Cancel and close the page, so swallowed keys end here.
  if (SwallowsPageKey(msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

void CAccMainDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  // The three driver groups share their accept and reject texts; just the group titles differ.
  SetPageTexts(*this, m_nLanguage, {{IDC_CONTROLLER_LABEL, IDS_ADAPTER_LABEL},
                                    {IDC_ACC_ENABLE, IDS_ACC_ENABLE},
                                    {IDC_ACC_NDIS_GROUP, IDS_ACC_NDIS_DEFAULT},
                                    {IDC_ACC_NDIS_ACCEPT, IDS_ACC_ACCEPT_ALL},
                                    {IDC_ACC_NDIS_REJECT, IDS_ACC_REJECT_ALL},
                                    {IDC_ACC_COM_GROUP, IDS_ACC_COM_DEFAULT},
                                    {IDC_ACC_COM_ACCEPT, IDS_ACC_ACCEPT_ALL},
                                    {IDC_ACC_COM_REJECT, IDS_ACC_REJECT_ALL},
                                    {IDC_ACC_CAPI_GROUP, IDS_ACC_CAPI_DEFAULT},
                                    {IDC_ACC_CAPI_ACCEPT, IDS_ACC_ACCEPT_ALL},
                                    {IDC_ACC_CAPI_REJECT, IDS_ACC_REJECT_ALL},
                                    {IDC_ACC_LOG_GROUP, IDS_ACC_LOGGING},
                                    {IDC_ACC_LOG_ALL, IDS_ACC_LOG_ALL},
                                    {IDC_ACC_LOG_REJECTED, IDS_ACC_LOG_REJECTED}});
}

// Passes on showing and hiding with the controller the page holds, after CDialog has handled the
// message.
void CAccMainDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  ShowController(*this, show, m_nController, m_pApp);
}

void CAccMainDlg::SetValues(int controller) {
  LoadController(controller, m_nController, m_controllers, m_changes);
  ControllerSettings* c = PageController(m_pModel, controller);
  // Stands in when there is no such controller, so the page shows the defaults of a new record and
  // needs no null checks below. It is read only within this call.
  ControllerSettings none;
  if (!c) c = &none;
  m_nAccessControl = c->AccessControl ? BST_CHECKED : BST_UNCHECKED;
  // The log setting is a set of bits, and the two boxes are independent: none, one or both may be
  // ticked.
  m_nLogAll = (c->AccessControlLog & kAccLogAllCalls) ? BST_CHECKED : BST_UNCHECKED;
  m_nLogRejected = (c->AccessControlLog & kAccLogRejectedSeparately) ? BST_CHECKED : BST_UNCHECKED;
  m_nNdis = Choice(c->DefaultAllowNdis);
  m_nCom = Choice(c->DefaultAllowCom);
  m_nCapi = Choice(c->DefaultAllowCapi);
  // Until this call the controls still show the previous controller. Setting them from code sends
  // no BN_CLICKED, so OnClicked does not run and loading does not count as a change.
  UpdateData(FALSE);
}

void CAccMainDlg::TransferDialogData(int controller) {
  ControllerSettings* c = ChangedTarget(m_changes, m_pModel, controller, m_nController);
  // Null means there is nothing to write, and the record stays as it is.
  if (!c) return;
  // Must come before the members are read; they still hold what SetValues loaded, not what the
  // user has clicked since.
  UpdateData(TRUE);
  c->AccessControl = m_nAccessControl == BST_CHECKED ? 1 : 0;
  // Built anew from the two boxes: both ticked gives both bits, none gives 0.
  c->AccessControlLog = (m_nLogAll == BST_CHECKED ? kAccLogAllCalls : 0) |
                        (m_nLogRejected == BST_CHECKED ? kAccLogRejectedSeparately : 0);
  // Button 0 is stored as 1 (accept), button 1 as 0 (reject).
  c->DefaultAllowNdis = Accepts(m_nNdis);
  c->DefaultAllowCom = Accepts(m_nCom);
  c->DefaultAllowCapi = Accepts(m_nCapi);
}

// Changes made for the controller being left are kept in its record before the chosen one is
// loaded.
void CAccMainDlg::OnSelchangeController() { SwitchController(*this, m_controllers, m_nController, m_pApp); }

// Any click counts as a change, even one that puts a setting back to its old value.
void CAccMainDlg::OnClicked() { m_changes.Changed(m_pApp); }

void AddAccMainDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  // The texts are German, English and French, in that order.
  t.AddStrings(IDS_ACC_ACCEPT_ALL, "Alle Rufe annehmen", "Accept all calls", "Accepter tous les appels");
  t.AddStrings(IDS_ACC_REJECT_ALL, "Alle Rufe abweisen", "Reject all calls", "Refuser tous les appels");
  t.AddStrings(IDS_ACC_LOGGING, "Protokollierung", "Logging", "Journalisation");
  t.AddStrings(IDS_ACC_LOG_ALL, "Alle ankommenden Rufe", "All incoming calls", "Tous les appels entrants");
  t.AddStrings(IDS_ACC_LOG_REJECTED, "Abgewiesene Rufe getrennt", "Rejected calls separate",
               "Appels refus\xE9s s\xE9par\xE9ment");
  t.AddStrings(IDS_ACC_ENABLE, "Zugangskontrolle f\xFCr diesen Controller aktivieren",
               "Enable Access Control for this controller", "Activer le contr\xF4le d'acc\xE8s pour ce contr\xF4leur");
  // The French literal is split after \xE9 because a hex escape takes in all hex digits that
  // follow: unsplit, the "fa" of "faut" would become part of the character code.
  t.AddStrings(IDS_ACC_NDIS_DEFAULT, "Standardeinstellung f\xFCr den NDIS-Treiber", "Default settings for NDIS driver",
               "Param\xE8tres par d\xE9" "faut du pilote NDIS");
  t.AddStrings(IDS_ACC_COM_DEFAULT, "Standardeinstellung f\xFCr den COM-Port-Treiber",
               "Default settings for COM-Port driver", "Param\xE8tres par d\xE9" "faut du pilote de port COM");
  t.AddStrings(IDS_ACC_CAPI_DEFAULT, "Standardeinstellung f\xFCr den CAPI-Treiber", "Default settings for CAPI driver",
               "Param\xE8tres par d\xE9" "faut du pilote CAPI");
  DialogTemplate d = PageTemplate(IDD_ACC_MAIN);
  // Builds one driver's group with its top at y and both buttons 11 units lower, so y = 54 puts
  // them at 65. Accept is added first and carries WS_GROUP, which starts the radio group DDX_Radio
  // counts; reject must follow it without that style.
  auto pair = [&](int group, const char* title, int accept, int reject, int y) {
    d.Add(GroupBox(title, group, 7, y, 227, 26))
        .Add(RadioButton("Alle Rufe annehmen", accept, 14, y + 11, 100, 10, WS_GROUP | WS_TABSTOP))
        .Add(RadioButton("Alle Rufe abweisen", reject, 120, y + 11, 100, 10));
  };
  d.Add(LText("ISDN-Adapter", IDC_CONTROLLER_LABEL, 7, 7, 80, 8))
      .Add(ComboBox(IDC_CONTROLLER, 7, 17, 227, 80))
      .Add(CheckBox("Zugangskontrolle f\xFCr diesen Controller aktivieren", IDC_ACC_ENABLE, 7, 38, 227, 10,
                    WS_GROUP | WS_TABSTOP));
  // The groups are 26 high and start 30 apart, which leaves 4 units between them. The accept
  // button of the next group ends the radio group before it.
  pair(IDC_ACC_NDIS_GROUP, "Standardeinstellung f\xFCr den NDIS-Treiber", IDC_ACC_NDIS_ACCEPT, IDC_ACC_NDIS_REJECT, 54);
  pair(IDC_ACC_COM_GROUP, "Standardeinstellung f\xFCr den COM-Port-Treiber", IDC_ACC_COM_ACCEPT, IDC_ACC_COM_REJECT, 84);
  pair(IDC_ACC_CAPI_GROUP, "Standardeinstellung f\xFCr den CAPI-Treiber", IDC_ACC_CAPI_ACCEPT, IDC_ACC_CAPI_REJECT, 114);
  // WS_GROUP on the first log box ends the CAPI radio group, the last of the three.
  d.Add(GroupBox("Protokollierung", IDC_ACC_LOG_GROUP, 7, 146, 227, 40))
      .Add(CheckBox("Alle ankommenden Rufe", IDC_ACC_LOG_ALL, 14, 158, 200, 10, WS_GROUP | WS_TABSTOP))
      .Add(CheckBox("Abgewiesene Rufe getrennt", IDC_ACC_LOG_REJECTED, 14, 170, 200, 10));
  t.AddDialog(d);
}

/*
 * Runs the settings page of one ISDN controller between the model and the dialog controls.
 * OnInitDialog has to come first, because it obtains the application and model pointers that the
 * other methods work with. SetValues then loads a controller's record into the members and
 * controls, and TransferDialogData writes it back. Most edits wait in the controls until that
 * transfer and only mark the configuration as modified, but a new D-channel protocol goes into the
 * model at once. Reset and boot-loader update each run a dialog whose pointer is kept in the main
 * window, where it also blocks a second run.
 */
#include "windows/zelvisdn/pages/AdapterGeneralDlg.h"

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/VinUtil.h"
#include "windows/zelvisdn/pages/ConfigMainDlg.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/PageSupport.h"
#include "windows/zelvisdn/pages/ProgressDlg.h"
#include "windows/zelvisdn/pages/Resource.h"
#include "windows/zelvisdn/pages/WaitDlg.h"

namespace {
constexpr UINT IDS_BOOTLOADER_QUESTION = 5017;
// Shown or hidden as one set by OnInitDialog. The template creates each of them hidden, so an id
// added here needs the same start state there.
constexpr int kChargeControls[] = {IDC_ADAPTER_UNIT_PRICE_LABEL, IDC_ADAPTER_UNIT_PRICE, IDC_ADAPTER_CURRENCY,
                                   IDC_ADAPTER_CHARGE_GROUP, IDC_ADAPTER_SEPARATOR};

// Yields null without an application and also when its main window is of another class. Both
// callers test for that before they touch the window.
CConfigMainDlg* MainWindowOf(CConfigApp* app) {
  return app ? dynamic_cast<CConfigMainDlg*>(app->MainWindow) : nullptr;
}
}  // namespace

BEGIN_MESSAGE_MAP(CAdapterGeneralDlg, CDialog)
  ON_WM_SHOWWINDOW()
  ON_CBN_SELCHANGE(IDC_CONTROLLER, &CAdapterGeneralDlg::OnControllerChanged)
  ON_CBN_SELCHANGE(IDC_ADAPTER_DPROT, &CAdapterGeneralDlg::OnDChannelProtocolChanged)
  ON_BN_CLICKED(IDC_ADAPTER_SINGLE_CALLERID, &CAdapterGeneralDlg::OnSingleCallerId)
  ON_CBN_SELCHANGE(IDC_ADAPTER_CALLERID, &CAdapterGeneralDlg::OnCallerIdChanged)
  ON_EN_CHANGE(IDC_ADAPTER_UNIT_PRICE, &CAdapterGeneralDlg::OnUnitPriceChanged)
  ON_BN_CLICKED(IDC_ADAPTER_RESET, &CAdapterGeneralDlg::OnReset)
  ON_BN_CLICKED(IDC_ADAPTER_BOOTLOADER, &CAdapterGeneralDlg::OnBootloaderUpdate)
END_MESSAGE_MAP()

CAdapterGeneralDlg::CAdapterGeneralDlg(CWnd* parent) : CDialog(IDD, parent) {
  m_hIcon = PageIcon();
}

// The price field is attached here but has no value exchange; its number goes through GetValue and
// SetValue. The two index members only mean something while their lists are filled, so a list must
// be complete before UpdateData(FALSE) selects in it.
void CAdapterGeneralDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_CONTROLLER, m_controllerBox);
  DDX_Control(dx, IDC_ADAPTER_DPROT, m_dChannelBox);
  DDX_Control(dx, IDC_ADAPTER_CALLERID, m_callerIdBox);
  DDX_Control(dx, IDC_ADAPTER_UNIT_PRICE, m_unitPrice);
  DDX_CBIndex(dx, IDC_ADAPTER_CALLERID, m_nCallerId);
  DDX_Check(dx, IDC_ADAPTER_SINGLE_CALLERID, m_bSingleCallerId);
  DDX_Check(dx, IDC_ADAPTER_PTP, m_bPTP);
  DDX_CBIndex(dx, IDC_ADAPTER_DPROT, m_nDChannelProtocol);
}

// A key claimed by SwallowsPageKey counts as handled, and the short circuit keeps CDialog from
// seeing it.
BOOL CAdapterGeneralDlg::PreTranslateMessage(MSG* msg) {
  return SwallowsPageKey(msg) || CDialog::PreTranslateMessage(msg);
}

// OnInitDialog and TransferDialogData both ask this, so a price is read back only from a field
// that was loaded with one. Without a model the answer is false.
bool CAdapterGeneralDlg::ChargeShown() const { return m_pModel && m_pModel->IsZelvNetInstalled(); }

BOOL CAdapterGeneralDlg::OnInitDialog() {
  // Must run before the lines below, which test and use the two pointers it is given.
  InitPage(*this, m_hIcon, m_pApp, m_pModel);
  m_nController = m_pApp ? m_pApp->CurrentController : 0;
  SetLanguageTexts();
  // Without a model the page keeps its texts, but its lists stay empty and the controls hidden by
  // the template stay hidden.
  if (!m_pModel) return TRUE;
  m_pModel->FillControllerCombo(m_controllerBox);
  DWORD os = m_pModel->GetOSType();
  // The comparison pair binds before the conditional, so this reads (W95 or W98) ? hide : show. On
  // Windows 98 the reset button and its group both disappear.
  int reset = os == OSTYPE_W95 || os == OSTYPE_W98 ? SW_HIDE : SW_SHOW;
  GetDlgItem(IDC_ADAPTER_RESET_GROUP)->ShowWindow(reset);
  GetDlgItem(IDC_ADAPTER_RESET)->ShowWindow(reset);
  bool charge = ChargeShown();
  for (int id : kChargeControls) GetDlgItem(id)->ShowWindow(charge ? SW_SHOW : SW_HIDE);
  if (charge) {
    SetDlgItemText(IDC_ADAPTER_CURRENCY, LoggedCurrencySymbol(m_pApp).c_str());
    // The price belongs to the model and not to a controller, so it is loaded once here and not in
    // SetValues. The change notification this may raise is harmless, because OnUnitPriceChanged
    // then finds equal values.
    m_unitPrice.SetValue(m_pModel->ChargeUnitPrice);
  }
  return TRUE;
}

// Replaces the German captions of the template and remembers the language, which
// OnBootloaderUpdate needs later for its question. The point-to-point caption is taken from the
// D-channel protocol strings.
void CAdapterGeneralDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage,
               {{IDC_CONTROLLER_LABEL, IDS_ADAPTER_LABEL},
                {IDC_ADAPTER_GENERAL_GROUP, 6020},
                {IDC_ADAPTER_DPROT_LABEL, 6019},
                {IDC_ADAPTER_PTP, IDS_DCHANNEL_PROTOCOL_BASE + 26},
                {IDC_ADAPTER_CALLERID_GROUP, 5006},
                {IDC_ADAPTER_SINGLE_CALLERID, 5008},
                {IDC_ADAPTER_CALLERID_LABEL, 5006},
                {IDC_ADAPTER_RESET_GROUP, 5010},
                {IDC_ADAPTER_RESET, 5011},
                {IDC_ADAPTER_BOOTLOADER_GROUP, 5015},
                {IDC_ADAPTER_BOOTLOADER, 5016},
                {IDC_ADAPTER_CHARGE_GROUP, 5014},
                {IDC_ADAPTER_UNIT_PRICE_LABEL, 5013}});
}

void CAdapterGeneralDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  ShowController(*this, show, m_nController, m_pApp);
}

// Takes a zero-based index, while the log and the adapter lookup count from one: index 0 is
// adapter 1. Without a record for the index the page stays as it was. Lists are filled first, then
// the index members are computed from them, and the closing UpdateData(FALSE) brings the members
// into the controls.
void CAdapterGeneralDlg::SetValues(int controller) {
  ControllerSettings* c = PageController(m_pModel, controller);
  if (!c) return;
  m_pApp->WriteLogF(1, "LoadParam", "SetValues -> Adapter: %d", controller + 1);
  m_controllerBox.SetCurSel(controller);
  // Only the result of the lookup counts here; the path it delivers is not used. The button is
  // offered just for adapters that have an image.
  std::string image;
  bool bootloader =
      m_pModel->GetBootRomImagePath(m_pModel->ControllerUtil().GetAdapterID(static_cast<DWORD>(controller + 1)), image);
  GetDlgItem(IDC_ADAPTER_BOOTLOADER_GROUP)->ShowWindow(bootloader ? SW_SHOW : SW_HIDE);
  GetDlgItem(IDC_ADAPTER_BOOTLOADER)->ShowWindow(bootloader ? SW_SHOW : SW_HIDE);
  // The choice of protocols depends on the controller, so the list has to be refilled before the
  // stored code can be turned into a position in it.
  m_pModel->FillDChannelProtocolArray(controller, m_dChannelBox);
  m_pApp->WriteLogF(1, "LoadParam", "SetValues -> DProt: %u", static_cast<unsigned>(c->IsdnSwitchType));
  m_nDChannelProtocol = m_pModel->GetDChannelProtocolIndex(controller, c->IsdnSwitchType, m_dChannelBox);
  m_pApp->WriteLogF(1, "LoadParam", "SetValues -> DProt-Index: %d", m_nDChannelProtocol);
  GetDlgItem(IDC_ADAPTER_PTP)->ShowWindow(m_pApp->PTP ? SW_SHOW : SW_HIDE);
  // The controller's own PTP value is not consulted. With the switch on and a stored 0, the box
  // appears ticked and the next transfer stores 1.
  m_bPTP = m_pApp->PTP ? 1 : 0;
  m_pModel->FillMsnCombo(m_callerIdBox, controller, kMsnListAll, false);
  m_bSingleCallerId = c->SingleCallerIDFlag ? 1 : 0;
  m_callerIdBox.EnableWindow(m_bSingleCallerId);
  // The list holds numbers in display form, so the stored "4712|9" is looked up as "4712-9".
  // Searching by text is needed because the box sorts its entries. No match gives -1, which shows
  // as no selection.
  m_nCallerId = m_callerIdBox.FindStringExact(-1, DisplayMsnForm(c->SingleCallerIDNr).c_str());
  UpdateData(FALSE);
}

// Stores the page into one controller's record; when TransferTarget finds none, nothing is
// written. The members are stale until UpdateData(TRUE) has fetched the controls, so it precedes
// every use of them.
void CAdapterGeneralDlg::TransferDialogData(int controller) {
  ControllerSettings* c = TransferTarget(m_pModel, controller, m_nController);
  if (!c) return;
  UpdateData(TRUE);
  // The field holds the price only where it is shown.
  if (ChargeShown()) m_pModel->ChargeUnitPrice = m_unitPrice.GetValue();
  c->SingleCallerIDFlag = m_bSingleCallerId ? 1 : 0;
  // The box follows the application's PTP switch (hidden and clear without it).
  c->PTP = m_bPTP ? 1 : 0;
  // Translates the list position back into a protocol code with the same list that SetValues
  // filled. Only this one record is written; other controllers of the adapter got the code in
  // OnDChannelProtocolChanged.
  c->IsdnSwitchType = m_pModel->GetDChannelProtocolFromIndex(m_nDChannelProtocol, m_dChannelBox);
  CString number;
  // The index is -1 when nothing is selected, and the text then stays empty. With the box ticked
  // and "4712-9" selected, the record receives "4712|9"; with the box clear it receives an empty
  // string.
  if (m_bSingleCallerId && m_nCallerId >= 0) m_callerIdBox.GetLBText(m_nCallerId, number);
  c->SingleCallerIDNr = m_bSingleCallerId ? StoredMsnForm(number.GetString()) : std::string();
}

// The position in the list doubles as the controller index, just as SetValues assumes when it
// selects by index.
void CAdapterGeneralDlg::OnControllerChanged() { ChangeController(*this, m_controllerBox.GetCurSel(), m_nController, m_pApp); }

void CAdapterGeneralDlg::OnDChannelProtocolChanged() {
  // UpdateData overwrites the member, so the previous position has to be saved first for the
  // comparison below.
  int old = m_nDChannelProtocol;
  UpdateData(TRUE);
  m_pApp->WriteLogF(1, "LoadParam", "ChangeDProt -> Adapter: %d, old: %d, new: %d", m_nController + 1, old,
                    m_nDChannelProtocol);
  // Choosing the entry already shown also sends a notification; leaving here avoids a needless
  // restart request.
  if (m_nDChannelProtocol == old) return;
  ControllerSettings* shown = m_pModel->ControllerAt(m_nController);
  if (shown) {
    DWORD code = m_pModel->GetDChannelProtocolFromIndex(m_nDChannelProtocol, m_dChannelBox);
    // The protocol applies to a whole adapter, so every controller with the same adapter index
    // gets the code now. With two controllers on one card, choosing code 6 on the second sets 6 on
    // both.
    for (ControllerSettings& c : m_pModel->Controllers) {
      m_pApp->WriteLogF(1, "LoadParam", "ChangeDProt -> Card: %u == %u ?", static_cast<unsigned>(c.Controller.AdapterIndex),
                        static_cast<unsigned>(shown->Controller.AdapterIndex));
      if (c.Controller.AdapterIndex != shown->Controller.AdapterIndex) continue;
      c.IsdnSwitchType = code;
      m_pApp->WriteLogF(1, "LoadParam", "ChangeDProt -> new D-ChannelProt: %u", static_cast<unsigned>(code));
    }
  }
  m_pApp->SetModified(true);
  // This is the only edit on the page that asks for a restart.
  m_pModel->RestartRequired = 1;
}

void CAdapterGeneralDlg::OnSingleCallerId() {
  // Fetches all exchanged controls first, since the UpdateData(FALSE) below rewrites them all and
  // would otherwise undo edits not yet stored.
  UpdateData(TRUE);
  m_callerIdBox.EnableWindow(m_bSingleCallerId);
  // Ticking the box preselects the first number, or -1 if the list is empty. Unticking leaves the
  // selection alone; TransferDialogData is what empties the stored number.
  if (m_bSingleCallerId) m_nCallerId = m_callerIdBox.GetCount() > 0 ? 0 : -1;
  UpdateData(FALSE);
  m_pApp->SetModified(true);
}

void CAdapterGeneralDlg::OnCallerIdChanged() { m_pApp->SetModified(true); }

// Notifications also come when the program sets the text, and possibly before the control is
// attached. Comparing with the model separates a real edit from loading: 12 loaded over a stored
// 12 marks nothing, while 125 does.
void CAdapterGeneralDlg::OnUnitPriceChanged() {
  if (!m_pModel || !m_unitPrice.m_hWnd) return;
  if (m_unitPrice.GetValue() != m_pModel->ChargeUnitPrice) m_pApp->SetModified(true);
}

void CAdapterGeneralDlg::OnReset() {
  UpdateData(TRUE);
  CConfigMainDlg* main = MainWindowOf(m_pApp);
  // A pointer that is already set means a progress dialog is still in use, so a second click is
  // ignored.
  if (!main || main->m_pProgressDlg || !m_pModel) return;
  main->m_pProgressDlg = new CProgressDlg(*m_pModel, m_pApp->Language, main);
  main->m_pProgressDlg->Run(m_nController + 1, CProgressDlg::MODE_RESET, 0, nullptr);
  delete main->m_pProgressDlg;
  // Clearing the pointer after the delete lets the next click pass the check above and leaves no
  // dangling pointer in the main window.
  main->m_pProgressDlg = nullptr;
}

void CAdapterGeneralDlg::OnBootloaderUpdate() {
  UpdateData(TRUE);
  // Any answer but Yes ends here, before a dialog is created. The main window and its wait dialog
  // are examined only after the answer, so the check reflects the state at that moment.
  if (PageMessage(*this, m_nLanguage, IDS_BOOTLOADER_QUESTION, MB_YESNO | MB_ICONSTOP) != IDYES) return;
  CConfigMainDlg* main = MainWindowOf(m_pApp);
  if (!main || main->m_pWaitDlg || !m_pModel) return;
  main->m_pWaitDlg = new CWaitDlg(*m_pModel, m_pApp->Language, main);
  // The wait dialog takes the one-based controller number, hence the increment.
  main->m_pWaitDlg->Run(m_nController + 1);
  delete main->m_pWaitDlg;
  main->m_pWaitDlg = nullptr;
}

// Each text is given in German, English and French, with accented letters as single-byte hex
// escapes.
void AddAdapterGeneralDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  t.AddStrings(6019, "D-Kanal-Protokoll", "D-Channel Protocol", "Protocole canal D");
  t.AddStrings(6020, "Allgemeine Einstellungen", "General settings", "Param\xE8tres g\xE9n\xE9raux");
  t.AddStrings(5006, "Rufnummer", "Caller-ID", "Num\xE9ro appelant");
  t.AddStrings(5008, "gleiche Nummer f\xFCr alle abgehenden Rufe", "same number for all outgoing calls",
               "m\xEAme num\xE9ro pour tous les appels sortants");
  t.AddStrings(5010, "Adapter initialisieren", "Initialize Adapter", "Initialiser l'adaptateur");
  t.AddStrings(5011, "Reset", "Reset", "R\xE9initialiser");
  t.AddStrings(5013, "Einheitenpreis", "Unit price", "Prix unitaire");
  t.AddStrings(5014, "Geb\xFChren", "Charge", "Taxes");
  t.AddStrings(5015, "Bootloader-Update", "Bootloader Update", "Mise \xE0 jour du bootloader");
  t.AddStrings(5016, "Update", "Update", "Mettre \xE0 jour");
  // The literals are split after \xDF and \xF6 because a hex escape swallows every hex digit that
  // follows; the "e" and "c" of the next letters would become part of the number.
  t.AddStrings(IDS_BOOTLOADER_QUESTION,
               "Bitte schlie\xDF" "en Sie alle Anwendungen, bevor Sie das Bootloader-Update starten!\n\nM\xF6" "chten "
               "Sie den Bootloader wirklich aktualisieren?",
               "Please close all applications before starting the bootloader update!\n\nDo you really want to update "
               "the bootloader?",
               "Veuillez fermer toutes les applications avant de lancer la mise \xE0 jour du bootloader !\n\nVoulez-vous "
               "vraiment mettre \xE0 jour le bootloader ?");
  DialogTemplate d = PageTemplate(CAdapterGeneralDlg::IDD);
  // Controls that depend on the model or the application start hidden and are revealed by
  // OnInitDialog or SetValues. The caller number box is sorted, so its positions need not follow
  // the model's order.
  d.Add(LText("ISDN-Adapter", IDC_CONTROLLER_LABEL, 7, 7, 60, 9))
      .Add(ComboBox(IDC_CONTROLLER, 70, 5, 164, 80))
      .Add(GroupBox("Allgemeine Einstellungen", IDC_ADAPTER_GENERAL_GROUP, 5, 22, 231, 44))
      .Add(LText("D-Kanal-Protokoll", IDC_ADAPTER_DPROT_LABEL, 12, 36, 80, 9))
      .Add(ComboBox(IDC_ADAPTER_DPROT, 95, 34, 134, 100))
      .Add(CheckBox("Punkt-zu-Punkt-Protokoll", IDC_ADAPTER_PTP, 12, 51, 150, 10).Hidden())
      .Add(GroupBox("Rufnummer", IDC_ADAPTER_CALLERID_GROUP, 5, 70, 231, 44))
      .Add(CheckBox("gleiche Nummer f\xFCr alle abgehenden Rufe", IDC_ADAPTER_SINGLE_CALLERID, 12, 82, 210, 10))
      .Add(LText("Rufnummer", IDC_ADAPTER_CALLERID_LABEL, 12, 98, 80, 9))
      .Add(ComboBox(IDC_ADAPTER_CALLERID, 95, 96, 134, 80, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP))
      .Add(GroupBox("Adapter initialisieren", IDC_ADAPTER_RESET_GROUP, 5, 118, 113, 34))
      .Add(PushButton("Reset", IDC_ADAPTER_RESET, 12, 132, 60, 14))
      .Add(GroupBox("Bootloader-Update", IDC_ADAPTER_BOOTLOADER_GROUP, 123, 118, 113, 34).Hidden())
      .Add(PushButton("Update", IDC_ADAPTER_BOOTLOADER, 130, 132, 60, 14).Hidden())
      .Add(Control("", IDC_ADAPTER_SEPARATOR, "Static", SS_ETCHEDHORZ, 5, 158, 231, 1).Hidden())
      .Add(GroupBox("Geb\xFChren", IDC_ADAPTER_CHARGE_GROUP, 5, 162, 231, 32).Hidden())
      .Add(LText("Einheitenpreis", IDC_ADAPTER_UNIT_PRICE_LABEL, 12, 176, 80, 9).Hidden())
      .Add(EditText(IDC_ADAPTER_UNIT_PRICE, 95, 174, 60, 12).Hidden())
      .Add(LText("", IDC_ADAPTER_CURRENCY, 160, 176, 30, 9).Hidden());
  t.AddDialog(d);
}

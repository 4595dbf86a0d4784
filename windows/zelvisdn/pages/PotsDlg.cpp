/*
 * Shows and writes one setting, the PotsMsn text of the controller that PotsController picks. The
 * three radio buttons stand for its three forms: empty for no calls, "@" for every call, anything
 * else a number. SetValues fills the controls from the model when the dialog starts and whenever
 * it is shown. The click and selection handlers only mark a change; TransferDialogData does the
 * writing, and only when a change is marked.
 */
#include "windows/zelvisdn/pages/PotsDlg.h"

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/PageIds.h"

namespace {
// Stored in PotsMsn in place of a number, so SetValues has to test for it before it treats the
// text as one.
constexpr const char* kEveryCall = "@";
}

CPotsDlg::CPotsDlg(CWnd* parent) : CDialog(IDD, parent) {}

BEGIN_MESSAGE_MAP(CPotsDlg, CDialog)
  ON_WM_SHOWWINDOW()
  ON_BN_CLICKED(IDC_POTS_WITH_MSN, &CPotsDlg::OnWithMsn)
  ON_BN_CLICKED(IDC_POTS_ALL, &CPotsDlg::OnAll)
  ON_BN_CLICKED(IDC_POTS_NONE, &CPotsDlg::OnNone)
  ON_CBN_SELCHANGE(IDC_POTS_MSN, &CPotsDlg::OnSelchangeMsn)
END_MESSAGE_MAP()

void CPotsDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_POTS_WITH_MSN, m_withMsn);
  DDX_Control(dx, IDC_POTS_ALL, m_all);
  DDX_Control(dx, IDC_POTS_NONE, m_none);
  DDX_Control(dx, IDC_POTS_MSN, m_msn);
}

BOOL CPotsDlg::OnInitDialog() {
  // SetLanguageTexts and SetValues work with the application and model pointers handed to
  // InitPage, so it runs first.
  InitPage(*this, PageIcon(), m_pApp, m_pModel, m_nLanguage);
  SetLanguageTexts();
  SetValues();
  return TRUE;
}

BOOL CPotsDlg::PreTranslateMessage(MSG* msg) {
  if (SwallowsPageKey(msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

void CPotsDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage, {{IDC_POTS_GROUP, IDS_POTS_GROUP},
                                    {IDC_POTS_WITH_MSN, IDS_POTS_WITH_MSN},
                                    {IDC_POTS_ALL, IDS_POTS_ALL},
                                    {IDC_POTS_NONE, IDS_POTS_NONE}});
}

void CPotsDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  // Each showing reads the model again; a choice not yet transferred is dropped together with its
  // change mark.
  if (show) SetValues();
}

// Index 0 is also the answer without a model or with an empty list, so callers still have to check
// that the controller exists.
int CPotsDlg::PotsController() const {
  if (!m_pModel) return 0;
  for (std::size_t i = 0; i < m_pModel->Controllers.size(); ++i)
    if (m_pModel->Controllers[i].Controller.AdapterID == kAdapterRouter) return static_cast<int>(i);
  return 0;
}

void CPotsDlg::SetValues() {
  m_changes.Loaded();
  int controller = PotsController();
  if (m_pModel) m_pModel->FillMsnCombo(m_msn, controller, kMsnListAll, false);
  m_withMsn.SetCheck(BST_UNCHECKED);
  m_all.SetCheck(BST_UNCHECKED);
  m_none.SetCheck(BST_UNCHECKED);
  m_msn.EnableWindow(FALSE);
  // Preselects a number even while the box is disabled, so that ticking the MSN button has one to
  // store at once. The box sorts, so this is the first in sort order.
  m_msn.SetCurSel(0);
  // Without any MSN the choice of one cannot be made.
  m_withMsn.EnableWindow(m_msn.GetCount() > 0);
  ControllerSettings* c = PageController(m_pModel, controller);
  // A missing controller reads as an empty text and so shows the "don't answer" button ticked.
  const std::string pots = c ? c->PotsMsn : std::string();
  if (pots.empty()) {
    m_none.SetCheck(BST_CHECKED);
  } else if (pots == kEveryCall) {
    m_all.SetCheck(BST_CHECKED);
  } else {
    m_withMsn.SetCheck(BST_CHECKED);
    // A stored number missing from the list shows the first entry instead: with "9999" stored and
    // "4711" listed, the box says "4711". The model keeps "9999" as long as no change is marked.
    SelectExactText(m_msn, pots);
    m_msn.EnableWindow(TRUE);
  }
}

void CPotsDlg::TransferDialogData() {
  int controller = PotsController();
  // Takes the change mark, so a second transfer without a new click returns here.
  ControllerSettings* c = ChangedTarget(m_changes, m_pModel, controller, controller);
  if (!c) return;
  if (m_none.GetCheck() == BST_CHECKED) {
    c->PotsMsn.clear();
  } else if (m_withMsn.GetCheck() == BST_CHECKED) {
    // Without a number to choose the stored one stays: an empty text would
    // mean "don't answer".
    if (m_msn.GetCurSel() >= 0) c->PotsMsn = ChosenText(m_msn);
  } else if (m_all.GetCheck() == BST_CHECKED) {
    c->PotsMsn = kEveryCall;
  }
  // MsnPots is derived from PotsMsn and has to follow it: after "@" is stored it holds the single
  // entry "@".
  m_pModel->UpdatePotsMsnList(controller);
}

void CPotsDlg::OnWithMsn() {
  m_msn.EnableWindow(TRUE);
  m_changes.Changed(m_pApp);
}

void CPotsDlg::OnAll() {
  m_msn.EnableWindow(FALSE);
  m_changes.Changed(m_pApp);
}

void CPotsDlg::OnNone() {
  m_msn.EnableWindow(FALSE);
  m_changes.Changed(m_pApp);
}

// Another number is a change of the setting like the buttons.
void CPotsDlg::OnSelchangeMsn() { m_changes.Changed(m_pApp); }

void AddPotsDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  t.AddStrings(IDS_POTS_GROUP, "Einstellungen Analog - Annahme von Anrufen", "Settings Analog - Accepting calls",
               "Param\xE8tres analogiques - Acceptation des appels");
  t.AddStrings(IDS_POTS_NONE, "Anrufe nicht annehmen", "Don\xB4t answer calls", "Ne pas r\xE9pondre aux appels");
  t.AddStrings(IDS_POTS_WITH_MSN, "Anrufe mit MSN annehmen", "Accept calls with MSN", "Accepter les appels avec MSN");
  t.AddStrings(IDS_POTS_ALL, "Alle Anrufe annehmen", "Accept all calls", "Accepter tous les appels");
  DialogTemplate d = PageTemplate(IDD_POTS);
  // WS_GROUP on the first button opens one group that runs on through the number box to the other
  // two buttons. The click handlers clear no ticks themselves, so the three buttons must stay in
  // one group.
  d.Add(GroupBox("Einstellungen Analog - Annahme von Anrufen", IDC_POTS_GROUP, 7, 7, 227, 80))
      .Add(RadioButton("Anrufe mit MSN annehmen", IDC_POTS_WITH_MSN, 14, 22, 110, 10, WS_GROUP | WS_TABSTOP))
      .Add(ComboBox(IDC_POTS_MSN, 128, 20, 100, 80, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP))
      .Add(RadioButton("Alle Anrufe annehmen", IDC_POTS_ALL, 14, 42, 110, 10))
      .Add(RadioButton("Anrufe nicht annehmen", IDC_POTS_NONE, 14, 62, 110, 10));
  t.AddDialog(d);
}

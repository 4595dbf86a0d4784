/*
 * Splits a controller's stored numbers over two sorted list boxes and rebuilds MsnCapi from the
 * right one. SetValues fills both lists from the model, Move shifts selected entries between them,
 * and TransferDialogData writes the right list back, so MsnCapi itself stays as it was until the
 * transfer. The lists hold the display form of a number and the model the stored form, so text is
 * converted on each way. The two arrow buttons follow the list in which a selection was last made.
 */
#include "windows/zelvisdn/pages/CapiMsnDlg.h"

#include <string>
#include <vector>

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/PageSupport.h"
#include "windows/zelvisdn/pages/Resource.h"

BEGIN_MESSAGE_MAP(CCapiMsnDlg, CDialog)
  ON_WM_SHOWWINDOW()
  ON_CBN_SELCHANGE(IDC_CONTROLLER, &CCapiMsnDlg::OnControllerChanged)
  ON_LBN_SELCHANGE(IDC_CAPIMSN_ALL, &CCapiMsnDlg::OnAllSelChanged)
  ON_LBN_DBLCLK(IDC_CAPIMSN_ALL, &CCapiMsnDlg::OnAllSelChanged)
  ON_LBN_SELCHANGE(IDC_CAPIMSN_CAPI, &CCapiMsnDlg::OnCapiSelChanged)
  ON_LBN_DBLCLK(IDC_CAPIMSN_CAPI, &CCapiMsnDlg::OnCapiSelChanged)
  ON_BN_CLICKED(IDC_ADD, &CCapiMsnDlg::OnAdd)
  ON_BN_CLICKED(IDC_DELETE, &CCapiMsnDlg::OnRemove)
END_MESSAGE_MAP()

CCapiMsnDlg::CCapiMsnDlg(CWnd* parent) : CDialog(IDD, parent) {}

void CCapiMsnDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_CONTROLLER, m_controllerBox);
  DDX_Control(dx, IDC_CAPIMSN_ALL, m_all);
  DDX_Control(dx, IDC_CAPIMSN_CAPI, m_capi);
  DDX_Control(dx, IDC_ADD, m_add);
  DDX_Control(dx, IDC_DELETE, m_remove);
}

BOOL CCapiMsnDlg::PreTranslateMessage(MSG* msg) { return SwallowsPageKey(msg) || CDialog::PreTranslateMessage(msg); }

BOOL CCapiMsnDlg::OnInitDialog() {
  // Comes first because the lines below read m_pApp and m_pModel, which start as null.
  InitPage(*this, nullptr, m_pApp, m_pModel);
  m_remove.SetIcon(::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(IDI_ARROW_LEFT)));
  m_add.SetIcon(::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(IDI_ARROW_RIGHT)));
  if (m_pModel) m_pModel->FillControllerCombo(m_controllerBox);
  SetLanguageTexts();
  m_nController = m_pApp ? m_pApp->CurrentController : 0;
  SetValues(m_nController);
  return TRUE;
}

void CCapiMsnDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage,
               {{IDC_CONTROLLER_LABEL, IDS_ADAPTER_LABEL}, {IDC_CAPIMSN_ALL_LABEL, 8000}, {IDC_CAPIMSN_CAPI_LABEL, 8001}});
}

void CCapiMsnDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  ShowController(*this, show, m_nController, m_pApp);
}

// Shows one controller afresh. The left list is MsnAll without the entries also found in MsnCapi;
// the right list is the whole of MsnCapi, even a number that MsnAll does not have. An unknown
// controller leaves the page as it is.
void CCapiMsnDlg::SetValues(int controller) {
  ControllerSettings* c = PageController(m_pModel, controller);
  if (!c) return;
  m_controllerBox.SetCurSel(controller);
  m_all.ResetContent();
  m_capi.ResetContent();
  for (const MsnEntry& e : c->MsnAll) {
    bool found = false;
    for (const std::string& capi : c->MsnCapi) {
      m_pApp->WriteLogF(1, "LoadParam", "CapiDlg-SetValues - Capi-Msn: %s, All-Msn: %s", capi.c_str(), e.MSN.c_str());
      // Compared in the stored form on both sides; the display form is made only for the list,
      // e.g. 4712|3 shows as 4712-3.
      if (capi == e.MSN) {
        m_pApp->WriteLog("CapiDlg-SetValues -> Capi-Msn found", 1, "LoadParam");
        found = true;
        break;
      }
    }
    if (found) continue;
    std::string shown = DisplayMsnForm(e.MSN);
    m_all.AddString(shown.c_str());
    m_pApp->WriteLogF(1, "LoadParam", "CapiDlg-SetValues -> Add ListAll-Msn: %s", shown.c_str());
  }
  for (const std::string& capi : c->MsnCapi) {
    std::string shown = DisplayMsnForm(capi);
    m_capi.AddString(shown.c_str());
    m_pApp->WriteLogF(1, "LoadParam", "CapiDlg-SetValues -> Add Capi-Msn: %s", shown.c_str());
  }
  // Refilling has dropped the selections, so neither button has anything to act on.
  DisableButtons();
}

// Rebuilds MsnCapi from the right list alone; the left one is derived and needs no saving. The
// entries arrive in the list box's sort order, not in the order they had in the model.
void CCapiMsnDlg::TransferDialogData(int controller) {
  ControllerSettings* c = TransferTarget(m_pModel, controller, m_nController);
  if (!c) return;
  c->MsnCapi.clear();
  for (int i = 0; i < m_capi.GetCount(); ++i) {
    CString text;
    m_capi.GetText(i, text);
    c->MsnCapi.push_back(StoredMsnForm(text.GetString()));
  }
}

void CCapiMsnDlg::OnControllerChanged() { ChangeController(*this, m_controllerBox.GetCurSel(), m_nController, m_pApp); }

// Add and Remove exclude each other: a selection on the left allows only Add, one on the right
// only Remove.
void CCapiMsnDlg::OnAllSelChanged() {
  if (m_all.GetSelCount() <= 0) return;
  m_add.EnableWindow(TRUE);
  m_remove.EnableWindow(FALSE);
}

void CCapiMsnDlg::OnCapiSelChanged() {
  if (m_capi.GetSelCount() <= 0) return;
  m_add.EnableWindow(FALSE);
  m_remove.EnableWindow(TRUE);
}

void CCapiMsnDlg::DisableButtons() {
  m_add.EnableWindow(FALSE);
  m_remove.EnableWindow(FALSE);
}

// Copies the selected entries first and deletes them afterwards, so the indexes in taken stay
// valid while the texts are read. With more than kMaxMoved selected, the rest stay where they are.
void CCapiMsnDlg::Move(CListBox& from, CListBox& to, bool checkUse) {
  int taken[kMaxMoved];
  int count = from.GetSelItems(kMaxMoved, taken);
  for (int i = 0; i < count; ++i) {
    CString text;
    from.GetText(taken[i], text);
    // Asked per number and only on the way to CAPI. The number moves whatever comes of the call.
    if (checkUse) m_pModel->CheckMsnInUse(m_nController, kDriverCapi, text.GetString());
    to.AddString(text);
  }
  // Runs from the highest index down, since a deletion shifts the entries after it. With 0 and 1
  // taken, deleting 0 first would turn entry 1 into entry 0 and the next deletion would hit the
  // wrong number.
  for (int i = count - 1; i >= 0; --i) from.DeleteString(static_cast<UINT>(taken[i]));
  DisableButtons();
  m_pApp->SetModified(true);
}

void CCapiMsnDlg::OnAdd() {
  if (m_pModel) Move(m_all, m_capi, true);
}

void CCapiMsnDlg::OnRemove() {
  if (m_pModel) Move(m_capi, m_all, false);
}

void AddCapiMsnDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  t.AddStrings(8000, "Alle MSN dieses Controllers", "All MSN of this controller", "Tous les MSN de ce contr\xF4leur");
  t.AddStrings(8001, "CAPI - MSN", "CAPI - MSN", "CAPI - MSN");
  t.AddIcon(IDI_ARROW_RIGHT, "->");
  t.AddIcon(IDI_ARROW_LEFT, "<-");
  DialogTemplate d = PageTemplate(CCapiMsnDlg::IDD);
  // LBS_NOTIFY is needed for the selection handlers, and LBS_MULTIPLESEL for GetSelCount and
  // GetSelItems, which report an error on a single-selection list.
  const DWORD list = LBS_NOTIFY | LBS_SORT | LBS_MULTIPLESEL | WS_VSCROLL | WS_BORDER | WS_TABSTOP;
  d.Add(LText("ISDN-Adapter", IDC_CONTROLLER_LABEL, 7, 7, 60, 9))
      .Add(ComboBox(IDC_CONTROLLER, 70, 5, 164, 80))
      .Add(LText("Alle MSN dieses Controllers", IDC_CAPIMSN_ALL_LABEL, 7, 26, 100, 9))
      .Add(ListBox(IDC_CAPIMSN_ALL, 7, 37, 95, 170, list))
      .Add(PushButton("", IDC_ADD, 110, 90, 22, 20, BS_ICON | WS_TABSTOP).Disabled())
      .Add(PushButton("", IDC_DELETE, 110, 118, 22, 20, BS_ICON | WS_TABSTOP).Disabled())
      .Add(LText("CAPI - MSN", IDC_CAPIMSN_CAPI_LABEL, 139, 26, 95, 9))
      .Add(ListBox(IDC_CAPIMSN_CAPI, 139, 37, 95, 170, list));
  t.AddDialog(d);
}

/*
 * Edits which called numbers a controller takes for NDIS connections and, on systems that allow
 * it, how many lines each may use. SetValues copies the controller's NdisIn entries from the model
 * into the list; Add, Replace and Delete then change only the list and mark the page changed.
 * TransferDialogData writes the rows back when the changes are to be kept. m_bNoLineCount is
 * decided once in OnInitDialog, before anything is filled, and settles in all the methods whether
 * the line count exists for the user.
 */
#include "windows/zelvisdn/pages/RoutingInDlg.h"

#include <cstdlib>
#include <vector>

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/VinUtil.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/PageIds.h"

CRoutingInDlg::CRoutingInDlg(CWnd* parent) : CDialog(IDD, parent) {}

BEGIN_MESSAGE_MAP(CRoutingInDlg, CDialog)
  ON_WM_SHOWWINDOW()
  ON_CBN_SELCHANGE(IDC_CONTROLLER, &CRoutingInDlg::OnSelchangeController)
  ON_CBN_SELCHANGE(IDC_IN_MSN, &CRoutingInDlg::OnSelchangeField)
  ON_CBN_SELCHANGE(IDC_IN_LINES, &CRoutingInDlg::OnSelchangeField)
  ON_BN_CLICKED(IDC_ADD, &CRoutingInDlg::OnAdd)
  ON_BN_CLICKED(IDC_REPLACE, &CRoutingInDlg::OnReplace)
  ON_BN_CLICKED(IDC_DELETE, &CRoutingInDlg::OnDelete)
  ON_NOTIFY(NM_CLICK, IDC_PAGE_LIST, &CRoutingInDlg::OnRowClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PAGE_LIST, &CRoutingInDlg::OnRowClick)
END_MESSAGE_MAP()

void CRoutingInDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_CONTROLLER, m_controllers);
  DDX_Control(dx, IDC_IN_MSN, m_msn);
  DDX_Control(dx, IDC_IN_LINES, m_lines);
  DDX_Control(dx, IDC_PAGE_LIST, m_list);
}

BOOL CRoutingInDlg::OnInitDialog() {
  InitPage(*this, PageIcon(), m_pApp, m_pModel, m_nLanguage);
  DWORD os = m_pModel ? m_pModel->GetOSType() : 0;
  // Has to be known before the columns, texts and values below are set up, since each of them
  // leaves out the line count when it is true.
  m_bNoLineCount = os == OSTYPE_W2000 || os == OSTYPE_WXP;
  if (m_bNoLineCount) {
    GetDlgItem(IDC_IN_LINES_LABEL)->ShowWindow(SW_HIDE);
    m_lines.ShowWindow(SW_HIDE);
  }
  // The number is column 0 and the count, if shown, column 1; the other methods read the rows by
  // these indexes.
  std::vector<PageColumn> columns = {{IDS_PAGE_MSN, 50}};
  if (!m_bNoLineCount) columns.push_back({IDS_IN_LINE_COUNT, 50});
  InitPageList(m_list, m_nLanguage, columns);
  SetLanguageTexts();
  // Comes last because it fills the list and boxes prepared above, starting with the controller
  // that FillControllerBox returns.
  SetValues(FillControllerBox(m_controllers, m_pApp, m_pModel));
  return TRUE;
}

BOOL CRoutingInDlg::PreTranslateMessage(MSG* msg) {
  if (SwallowsPageKey(msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

void CRoutingInDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage, {{IDC_CONTROLLER_LABEL, IDS_ADAPTER_LABEL},
                                    {IDC_IN_MSN_LABEL, IDS_PAGE_MSN}});
  if (!m_bNoLineCount) SetPageTexts(*this, m_nLanguage, {{IDC_IN_LINES_LABEL, IDS_IN_LINE_COUNT}});
  SetPageTexts(*this, m_nLanguage, {{IDC_ADD, IDS_ADD},
                                    {IDC_REPLACE, IDS_REPLACE},
                                    {IDC_DELETE, IDS_DELETE}});
}

void CRoutingInDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  ShowController(*this, show, m_nController, m_pApp);
}

WORD CRoutingInDlg::BChannels(int controller) const {
  // Without a controller the result is 0, so SetValues offers no line count and FieldsComplete
  // stays false where one is needed.
  ControllerSettings* c = PageController(m_pModel, controller);
  return c ? static_cast<WORD>(c->Controller.Channels) : 0;
}

void CRoutingInDlg::SetValues(int controller) {
  LoadController(controller, m_nController, m_controllers, m_changes);
  if (m_pModel) m_pModel->FillMsnCombo(m_msn, controller, kMsnListAll, false);
  if (!m_bNoLineCount) {
    m_lines.ResetContent();
    // Offers 1 up to the number of channels: a controller with 2 channels gives "1" and "2".
    for (WORD n = 1; n <= BChannels(controller); ++n) m_lines.AddString(std::to_string(n).c_str());
    m_lines.SetCurSel(0);
  }
  // On an empty box this selects nothing, and FieldsComplete then reports the fields as
  // incomplete.
  m_msn.SetCurSel(0);
  m_list.DeleteAllItems();
  if (ControllerSettings* c = PageController(m_pModel, controller)) {
    for (const auto& in : c->NdisIn) {
      // The list holds the display form of the number; TransferDialogData turns it back with
      // StoredMsnForm.
      std::string shown = DisplayMsnForm(in.MSN);
      std::string lines = std::to_string(in.LineCount);
      m_list.AddRow(-1, {CSortListCell(shown.c_str()), CSortListCell(lines.c_str(), m_bNoLineCount ? 1 : 0)});
    }
  }
  ShowRowsUnselected(m_list);
  UpdateButtons();
}

bool CRoutingInDlg::FieldsComplete() const {
  // GetCurSel gives -1 when nothing is chosen. The count is not asked for where its box is hidden.
  return m_msn.GetCurSel() >= 0 && (m_bNoLineCount || m_lines.GetCurSel() >= 0);
}

bool CRoutingInDlg::IsDuplicate() const {
  // Only the number is compared, so the same number with another line count is still a duplicate.
  return FindRowText(m_list, 0, ChosenText(m_msn)) >= 0;
}

void CRoutingInDlg::UpdateButtons() {
  EnableRowButtons(*this, FieldsComplete(), m_list.GetFirstSelectedRow() >= 0);
}

void CRoutingInDlg::AddFieldRow() {
  std::string msn = ChosenText(m_msn);
  std::string lines = m_bNoLineCount ? std::string() : ChosenText(m_lines);
  m_list.AddRow(m_list.GetFirstSelectedRow(),
                {CSortListCell(msn.c_str()), CSortListCell(lines.c_str(), m_bNoLineCount ? 1 : 0)});
  // Without this mark TransferDialogData would find no target and the new row would not reach the
  // model.
  m_changes.Changed(m_pApp);
  m_list.SortColumn(0, 2);
}

void CRoutingInDlg::OnAdd() {
  if (EditFieldsRow(m_list, false, FieldsComplete(), IsDuplicate(), m_nLanguage, IDS_IN_MSN_EXISTS,
                    [this] { AddFieldRow(); }))
    UpdateButtons();
}

void CRoutingInDlg::OnReplace() {
  if (EditFieldsRow(m_list, true, FieldsComplete(), IsDuplicate(), m_nLanguage, IDS_IN_MSN_EXISTS,
                    [this] { AddFieldRow(); }))
    UpdateButtons();
}

void CRoutingInDlg::OnDelete() {
  // The selection goes with the rows, so the buttons are set again afterwards.
  m_list.DeleteSelectedRows();
  UpdateButtons();
  m_changes.Changed(m_pApp);
}

void CRoutingInDlg::OnRowClick(NMHDR*, LRESULT* result) {
  *result = 0;
  int row = m_list.GetFirstSelectedRow();
  // A click beside the rows leaves the fields as they are and only updates the buttons.
  if (row >= 0) {
    SelectRowText(m_msn, m_list, row, 0);
    if (!m_bNoLineCount) SelectRowText(m_lines, m_list, row, 1);
  }
  UpdateButtons();
}

void CRoutingInDlg::OnSelchangeField() { UpdateButtons(); }

void CRoutingInDlg::OnSelchangeController() { SwitchController(*this, m_controllers, m_nController, m_pApp); }

void CRoutingInDlg::TransferDialogData(int controller) {
  ControllerSettings* c = ChangedTarget(m_changes, m_pModel, controller, m_nController);
  // Null means there is nothing to write for this controller, and its entries in the model stay
  // untouched.
  if (!c) return;
  // The entries are built anew from the rows, so a row deleted from the list disappears from the
  // model as well.
  c->NdisIn.clear();
  for (int r = 0; r < m_list.GetItemCount(); ++r) {
    NdisInEntry in;
    in.MSN = StoredMsnForm(m_list.GetItemText(r, 0).GetString());
    // Where the user can't choose a count, each number gets all channels of the controller: 2 on
    // one with two channels, whatever was stored before.
    in.LineCount = m_bNoLineCount ? BChannels(controller)
                                  : static_cast<WORD>(std::strtoul(m_list.GetItemText(r, 1).GetString(), nullptr, 10));
    c->NdisIn.push_back(in);
  }
  // Runs after the loop, when NdisIn is complete again.
  m_pModel->UpdateNdisMsnList(controller);
}

void AddRoutingInDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  t.AddStrings(IDS_PAGE_MSN, "MSN / DN", "MSN / DN", "MSN / DN");
  t.AddStrings(IDS_IN_LINE_COUNT, "Kanalanzahl", "Line count", "Nombre de canaux");
  // The texts are given in the order German, English, French, with accented letters as single-byte
  // escapes.
  t.AddStrings(IDS_IN_MSN_EXISTS, "Die Nummer ist bereits in der Liste vorhanden und kann nicht hinzugef\xFCgt werden.",
               "The number already exists in the list and can not be added.",
               "Le num\xE9ro existe d\xE9j\xE0 dans la liste et ne peut pas \xEAtre ajout\xE9.");
  // The German captions are only the starting state; SetLanguageTexts replaces them when the page
  // opens.
  DialogTemplate d = PageTemplate(IDD_ROUTING_IN);
  d.Add(LText("ISDN-Adapter", IDC_CONTROLLER_LABEL, 7, 7, 80, 8))
      .Add(ComboBox(IDC_CONTROLLER, 7, 17, 227, 80))
      .Add(LText("MSN / DN", IDC_IN_MSN_LABEL, 7, 38, 100, 8))
      .Add(ComboBox(IDC_IN_MSN, 7, 48, 120, 80, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP))
      .Add(LText("Kanalanzahl", IDC_IN_LINES_LABEL, 134, 38, 60, 8))
      .Add(ComboBox(IDC_IN_LINES, 134, 48, 40, 120))
      .Add(DefPushButton("&Hinzuf\xFCgen", IDC_ADD, 7, 68, 70, 14))
      .Add(PushButton("&Ersetzen", IDC_REPLACE, 85, 68, 70, 14))
      .Add(PushButton("&L\xF6schen", IDC_DELETE, 163, 68, 70, 14))
      .Add(Control("", IDC_PAGE_LIST, WC_LISTVIEW, LVS_REPORT | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 7, 88,
                   227, 125));
  t.AddDialog(d);
}

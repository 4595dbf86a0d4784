/*
 * Edits which number each dial-up line of a controller sends. SetValues puts every line in the
 * line box and gives those with a number a row; add, replace and delete then work on the rows
 * alone. TransferDialogData carries the rows to the model, matching them to lines by name, and
 * clears the number of a line without a row. When the controller has a single caller id, the rows
 * show that number and the number box is locked, but a line's own number survives in the model.
 */
#include "windows/zelvisdn/pages/NdisOutDlg.h"

#include <vector>

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/PageIds.h"

CNdisOutDlg::CNdisOutDlg(CWnd* parent) : CDialog(IDD, parent) {}

BEGIN_MESSAGE_MAP(CNdisOutDlg, CDialog)
  ON_WM_SHOWWINDOW()
  ON_CBN_SELCHANGE(IDC_CONTROLLER, &CNdisOutDlg::OnSelchangeController)
  ON_CBN_SELCHANGE(IDC_OUT_LINE, &CNdisOutDlg::OnSelchangeField)
  ON_CBN_SELCHANGE(IDC_OUT_CALLER, &CNdisOutDlg::OnSelchangeField)
  ON_BN_CLICKED(IDC_ADD, &CNdisOutDlg::OnAdd)
  ON_BN_CLICKED(IDC_REPLACE, &CNdisOutDlg::OnReplace)
  ON_BN_CLICKED(IDC_DELETE, &CNdisOutDlg::OnDelete)
  ON_NOTIFY(NM_CLICK, IDC_PAGE_LIST, &CNdisOutDlg::OnRowClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PAGE_LIST, &CNdisOutDlg::OnRowClick)
END_MESSAGE_MAP()

void CNdisOutDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_CONTROLLER, m_controllers);
  DDX_Control(dx, IDC_OUT_LINE, m_lines);
  DDX_Control(dx, IDC_OUT_CALLER, m_callerIds);
  DDX_Control(dx, IDC_PAGE_LIST, m_list);
}

BOOL CNdisOutDlg::OnInitDialog() {
  InitPage(*this, PageIcon(), m_pApp, m_pModel, m_nLanguage);
  // The columns have to exist before SetValues adds rows.
  InitPageList(m_list, m_nLanguage, {{IDS_OUT_PORT, 50}, {IDS_OUT_CALLER_ID, 50}});
  SetLanguageTexts();
  SetValues(FillControllerBox(m_controllers, m_pApp, m_pModel));
  return TRUE;
}

BOOL CNdisOutDlg::PreTranslateMessage(MSG* msg) {
  if (SwallowsPageKey(msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

void CNdisOutDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage, {{IDC_CONTROLLER_LABEL, IDS_ADAPTER_LABEL},
                                    {IDC_OUT_LINE_LABEL, IDS_OUT_PORT},
                                    {IDC_OUT_CALLER_LABEL, IDS_OUT_CALLER_ID},
                                    {IDC_ADD, IDS_ADD},
                                    {IDC_REPLACE, IDS_REPLACE},
                                    {IDC_DELETE, IDS_DELETE}});
}

void CNdisOutDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  ShowController(*this, show, m_nController, m_pApp);
}

// Null when the controller has no single id. It is looked up at each call because the answer
// changes with the controller shown.
const std::string* CNdisOutDlg::SingleCallerId() const {
  return SingleCallerIdOf(PageController(m_pModel, m_nController));
}

void CNdisOutDlg::SetValues(int controller) {
  // Has to come before SingleCallerId below, which asks for the controller in m_nController.
  LoadController(controller, m_nController, m_controllers, m_changes);
  ControllerSettings* c = PageController(m_pModel, controller);
  // Lines without a number are listed too, in model order. TransferDialogData relies on these
  // positions, so the box must not be sorted or filtered.
  m_lines.ResetContent();
  if (c)
    for (const auto& out : c->NdisOut) m_lines.AddString(out.Name.c_str());
  if (m_pModel) m_pModel->FillMsnCombo(m_callerIds, controller, kMsnListAll, false);
  // On an empty box this selects nothing, and FieldsComplete then keeps add and replace from
  // working.
  m_lines.SetCurSel(0);
  m_callerIds.SetCurSel(0);
  m_list.DeleteAllItems();
  // With a single caller id every line sends that number: the rows show
  // it, while the lines keep their own numbers in the model.
  const std::string* single = SingleCallerId();
  // A line without a number gets no row: RAS1 with 4711 and RAS2 with none give one row.
  if (c)
    for (const auto& out : c->NdisOut)
      if (!out.MSN.empty())
        m_list.AddRow(-1, {CSortListCell(out.Name.c_str()), CSortListCell((single ? *single : out.MSN).c_str())});
  ShowRowsUnselected(m_list);
  // The single id decides the number, so there is nothing to choose.
  m_callerIds.EnableWindow(single == nullptr);
  UpdateButtons();
}

bool CNdisOutDlg::FieldsComplete() const { return m_lines.GetCurSel() >= 0 && m_callerIds.GetCurSel() >= 0; }

bool CNdisOutDlg::IsDuplicate() const {
  // Only the line is compared: a line can have one row, so the same line with another number is a
  // duplicate too.
  return FindRowText(m_list, 0, ChosenText(m_lines)) >= 0;
}

void CNdisOutDlg::UpdateButtons() {
  EnableRowButtons(*this, FieldsComplete(), m_list.GetFirstSelectedRow() >= 0);
}

// Called back by EditFieldsRow once the fields have passed its checks, for add and for replace.
void CNdisOutDlg::AddFieldRow() {
  std::string line = ChosenText(m_lines);
  const std::string* single = SingleCallerId();
  // The locked box may show some other number, so the single id is taken directly.
  std::string number = single ? *single : ChosenText(m_callerIds);
  m_list.AddRow(m_list.GetFirstSelectedRow(), {CSortListCell(line.c_str()), CSortListCell(number.c_str())});
  m_changes.Changed(m_pApp);
  // The insert position does not last, as sorting by line name follows. The transfer finds lines
  // by name, so row order has no effect on the model.
  m_list.SortColumn(0, 2);
}

void CNdisOutDlg::OnAdd() {
  if (EditFieldsRow(m_list, false, FieldsComplete(), IsDuplicate(), m_nLanguage, IDS_OUT_PORT_EXISTS,
                    [this] { AddFieldRow(); }))
    UpdateButtons();
}

// With rows for RAS1 and RAS3, a replace that keeps RAS1 is refused, even with a new number. With
// one row the duplicate can only be the row being replaced.
void CNdisOutDlg::OnReplace() {
  // The one row may give way to itself.
  bool duplicate = IsDuplicate() && m_list.GetItemCount() > 1;
  if (EditFieldsRow(m_list, true, FieldsComplete(), duplicate, m_nLanguage, IDS_OUT_PORT_EXISTS,
                    [this] { AddFieldRow(); }))
    UpdateButtons();
}

void CNdisOutDlg::OnDelete() {
  // The model keeps the number for now; at the transfer the missing row is what clears it.
  m_list.DeleteSelectedRows();
  UpdateButtons();
  m_changes.Changed(m_pApp);
}

void CNdisOutDlg::OnRowClick(NMHDR*, LRESULT* result) {
  *result = 0;
  // With several rows selected, the first fills the fields. A click that leaves none selected
  // keeps the fields and only updates the buttons.
  int row = m_list.GetFirstSelectedRow();
  if (row >= 0) {
    SelectRowText(m_lines, m_list, row, 0);
    SelectRowText(m_callerIds, m_list, row, 1);
  }
  UpdateButtons();
}

void CNdisOutDlg::OnSelchangeField() { UpdateButtons(); }

// The rows of the controller being left are stored before the box lines and rows are loaded anew.
void CNdisOutDlg::OnSelchangeController() { SwitchController(*this, m_controllers, m_nController, m_pApp); }

void CNdisOutDlg::TransferDialogData(int controller) {
  ControllerSettings* c = ChangedTarget(m_changes, m_pModel, controller, m_nController);
  if (!c) return;
  // The line box lists the lines in model order: a name's position there
  // is the line's position in the model.
  std::vector<std::string> names;
  // The names are read from the box because the rows are sorted and leave out lines without a
  // number.
  for (int i = 0; i < m_lines.GetCount(); ++i) {
    CString name;
    m_lines.GetLBText(i, name);
    names.push_back(name.GetString());
  }
  // Marks, by model position, the lines that still have a row.
  std::vector<bool> hasRow(c->NdisOut.size(), false);
  // Asked of the controller being written, which need not be the one shown when the caller passes
  // an index.
  bool single = c->SingleCallerIDFlag != 0;
  for (int r = 0; r < m_list.GetItemCount(); ++r) {
    std::string name = m_list.GetItemText(r, 0).GetString();
    // Both sizes limit the loop, so a box and a model of different length cannot lead past the end
    // of either.
    for (std::size_t i = 0; i < names.size() && i < c->NdisOut.size(); ++i) {
      if (names[i] != name) continue;
      // Set even when the line keeps its own number below; otherwise the last loop would clear
      // that number.
      hasRow[i] = true;
      // The single number stands in the row; a line that had a number of its own keeps it.
      if (!single || c->NdisOut[i].MSN.empty()) c->NdisOut[i].MSN = m_list.GetItemText(r, 1).GetString();
      // A line with a row loses its SPID; one without a row keeps it.
      c->NdisOut[i].SPID.clear();
      break;
    }
  }
  // Lines whose row was deleted, or that never had one, end up without a number.
  for (std::size_t i = 0; i < c->NdisOut.size(); ++i)
    if (!hasRow[i]) c->NdisOut[i].MSN.clear();
}

void AddNdisOutDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  t.AddStrings(IDS_OUT_PORT, "Port", "Port", "Port");
  t.AddStrings(IDS_OUT_CALLER_ID, "Rufnummer", "Caller ID", "Num\xE9ro appelant");
  // A hex escape takes in every hex digit that follows it. A text with a letter from a to f right
  // after such an escape has to be split into two literals.
  t.AddStrings(IDS_OUT_PORT_EXISTS, "Der Port ist bereits in der Liste vorhanden und kann nicht hinzugef\xFCgt werden.",
               "The port already exists in the list and can not be added.",
               "Le port existe d\xE9j\xE0 dans la liste et ne peut pas \xEAtre ajout\xE9.");
  DialogTemplate d = PageTemplate(IDD_NDIS_OUT);
  // Of the two number fields the caller box asks for CBS_SORT; the line box has to keep the order
  // in which its lines were added.
  d.Add(LText("ISDN-Adapter", IDC_CONTROLLER_LABEL, 7, 7, 80, 8))
      .Add(ComboBox(IDC_CONTROLLER, 7, 17, 227, 80))
      .Add(LText("Port", IDC_OUT_LINE_LABEL, 7, 38, 100, 8))
      .Add(ComboBox(IDC_OUT_LINE, 7, 48, 110, 120))
      .Add(LText("Rufnummer", IDC_OUT_CALLER_LABEL, 124, 38, 100, 8))
      .Add(ComboBox(IDC_OUT_CALLER, 124, 48, 110, 80, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP))
      .Add(DefPushButton("&Hinzuf\xFCgen", IDC_ADD, 7, 68, 70, 14))
      .Add(PushButton("&Ersetzen", IDC_REPLACE, 85, 68, 70, 14))
      .Add(PushButton("&L\xF6schen", IDC_DELETE, 163, 68, 70, 14))
      .Add(Control("", IDC_PAGE_LIST, WC_LISTVIEW, LVS_REPORT | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 7, 88,
                   227, 125));
  t.AddDialog(d);
}

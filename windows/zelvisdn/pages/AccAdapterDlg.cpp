/*
 * Edits the access list of one controller: which calling numbers it allows or denies, and for
 * which drivers. SetValues turns the record's entries into list rows and keeps a copy of each in
 * m_rows, found through the row's item data. A click on a row copies its entry into the fields;
 * Add and Replace build an entry from the fields and put it back as a row. TransferDialogData
 * rebuilds the record's list from the rows, and does so only when ChangedTarget names a record to
 * write. Code that sets fields or selection itself must end with UpdateDriverBoxes and
 * UpdateButtons, which derive what is enabled.
 */
#include "windows/zelvisdn/pages/AccAdapterDlg.h"

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/PageIds.h"

namespace {
// Positions in m_images, so they must match the order in which OnInitDialog adds the two icons.
constexpr int kImageAllowed = 0, kImageDenied = 1;
// The column whose text identifies an entry: duplicates are looked for in it and the list is
// sorted by it after an edit.
constexpr int kColumnNumber = 1;
// Ties each driver's check box to its bit and its name. The order here is the order of the names
// in a row's text, so drivers 5 (1 | 4) reads "NDIS | CAPI".
constexpr struct {
  int box;
  WORD bit;
  const char* name;
} kDriverBoxes[] = {{IDC_ACC_NDIS, kAclNdis, "NDIS"}, {IDC_ACC_COM, kAclCom, "COM"}, {IDC_ACC_CAPI, kAclCapi, "CAPI"}};

// A field that a check box switches: usable while it is ticked, emptied when it is not.
void FollowCheckBox(CWnd& page, int check, CEdit& field) {
  // The field is emptied because FieldEntry reads its text without asking for the check box; a
  // leftover number would otherwise end up in the entry.
  bool on = page.IsDlgButtonChecked(check) != 0;
  field.EnableWindow(on);
  if (!on) field.SetWindowText("");
}
}  // namespace

CAccAdapterDlg::CAccAdapterDlg(CWnd* parent) : CDialog(IDD, parent) {}

BEGIN_MESSAGE_MAP(CAccAdapterDlg, CDialog)
  ON_WM_SHOWWINDOW()
  ON_CBN_SELCHANGE(IDC_CONTROLLER, &CAccAdapterDlg::OnSelchangeController)
  ON_BN_CLICKED(IDC_ADD, &CAccAdapterDlg::OnAdd)
  ON_BN_CLICKED(IDC_REPLACE, &CAccAdapterDlg::OnReplace)
  ON_BN_CLICKED(IDC_DELETE, &CAccAdapterDlg::OnDelete)
  ON_BN_CLICKED(IDC_ACC_ALLOWED, &CAccAdapterDlg::OnMode)
  ON_BN_CLICKED(IDC_ACC_DENIED, &CAccAdapterDlg::OnMode)
  ON_BN_CLICKED(IDC_ACC_HAS_MSN, &CAccAdapterDlg::OnHasMsn)
  ON_BN_CLICKED(IDC_ACC_HAS_SUBADDRESS, &CAccAdapterDlg::OnHasSubaddress)
  ON_BN_CLICKED(IDC_ACC_NDIS, &CAccAdapterDlg::OnDriver)
  ON_BN_CLICKED(IDC_ACC_COM, &CAccAdapterDlg::OnDriver)
  ON_BN_CLICKED(IDC_ACC_CAPI, &CAccAdapterDlg::OnDriver)
  ON_EN_CHANGE(IDC_ACC_MSN, &CAccAdapterDlg::OnChangeText)
  ON_EN_CHANGE(IDC_ACC_SUBADDRESS, &CAccAdapterDlg::OnChangeText)
  ON_NOTIFY(NM_CLICK, IDC_PAGE_LIST, &CAccAdapterDlg::OnRowClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PAGE_LIST, &CAccAdapterDlg::OnRowClick)
END_MESSAGE_MAP()

void CAccAdapterDlg::DoDataExchange(CDataExchange* dx) {
  // Binds controls to members and moves no values: the fields are read by FieldEntry and written
  // by ClearFields and OnRowClick directly.
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_CONTROLLER, m_controllers);
  DDX_Control(dx, IDC_ACC_MSN, m_number);
  DDX_Control(dx, IDC_ACC_SUBADDRESS, m_subaddress);
  DDX_Control(dx, IDC_PAGE_LIST, m_list);
}

// Columns and images are set up before SetValues, which fills the rows that use them and brings
// the fields to their starting state.
BOOL CAccAdapterDlg::OnInitDialog() {
  InitPage(*this, PageIcon(), m_pApp, m_pModel, m_nLanguage);
  HINSTANCE resources = AfxGetResourceHandle();
  // What zelvwan keeps of a number and a subaddress.
  m_number.LimitText(static_cast<int>(kAclFieldChars));
  m_subaddress.LimitText(static_cast<int>(kAclFieldChars));
  m_images.Create(16, 16, ILC_COLOR | ILC_MASK, 2, 0);
  // The allowed icon goes first to become image 0, the denied icon second to become image 1;
  // swapped, rows would show the opposite mode.
  m_images.Add(::LoadIcon(resources, MAKEINTRESOURCE(IDI_ACC_ALLOWED)));
  m_images.Add(::LoadIcon(resources, MAKEINTRESOURCE(IDI_ACC_DENIED)));
  // The list has LVS_SHAREIMAGELISTS, so it does not destroy the images with itself; they stay the
  // property of m_images, which must live as long as the list uses them.
  m_list.SetImageList(&m_images, LVSIL_SMALL);
  InitPageList(m_list, m_nLanguage, {{IDS_ACC_MODE, 20}, {IDS_PAGE_MSN, 100}, {IDS_ACC_DRIVERS_COLUMN, 100}});
  SetLanguageTexts();
  SetValues(FillControllerBox(m_controllers, m_pApp, m_pModel));
  return TRUE;
}

BOOL CAccAdapterDlg::PreTranslateMessage(MSG* msg) {
  // A swallowed key must not reach CDialog, which would take Escape as Cancel and close the page
  // inside its window.
  if (SwallowsPageKey(msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

// Also refreshes m_nLanguage, which the duplicate messages of OnAdd and OnReplace use later.
void CAccAdapterDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage, {{IDC_CONTROLLER_LABEL, IDS_ADAPTER_LABEL},
                                    {IDC_ACC_ALLOWED, IDS_ACC_ALLOWED},
                                    {IDC_ACC_DENIED, IDS_ACC_DENIED},
                                    {IDC_ACC_NUMBERS_GROUP, IDS_ACC_NUMBERS},
                                    {IDC_ACC_HAS_MSN, IDS_PAGE_MSN},
                                    {IDC_ACC_HAS_SUBADDRESS, IDS_PAGE_SUBADDRESS},
                                    {IDC_ACC_DRIVERS_GROUP, IDS_ACC_DRIVERS},
                                    {IDC_ACC_NDIS, IDS_ACC_NDIS},
                                    {IDC_ACC_COM, IDS_ACC_COM},
                                    {IDC_ACC_CAPI, IDS_ACC_CAPI},
                                    {IDC_ADD, IDS_ADD},
                                    {IDC_REPLACE, IDS_REPLACE},
                                    {IDC_DELETE, IDS_DELETE}});
}

void CAccAdapterDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  ShowController(*this, show, m_nController, m_pApp);
}

// The text cannot be split back into its parts: number 0711-4711 without a subaddress and number
// 0711 with subaddress 4711 both read "0711-4711". Hence rows are read back through RowEntry and
// not from their text.
std::string CAccAdapterDlg::NumberText(const AclEntry& e) {
  return e.SubAddress.empty() ? e.Number : e.Number + "-" + e.SubAddress;
}

// Bits without a table entry are passed over, and no known bit at all gives an empty text. The
// separator is put before a name once there is text, so 6 (2 | 4) becomes "COM | CAPI".
std::string CAccAdapterDlg::DriversText(WORD drivers) {
  std::string text;
  for (const auto& d : kDriverBoxes) {
    if (!(drivers & d.bit)) continue;
    if (!text.empty()) text += " | ";
    text += d.name;
  }
  return text;
}

// List and m_rows are emptied together, since a row's key must lead to its entry. Without a
// controller record both stay empty.
void CAccAdapterDlg::SetValues(int controller) {
  LoadController(controller, m_nController, m_controllers, m_changes);
  m_list.DeleteAllItems();
  m_rows.clear();
  if (ControllerSettings* c = PageController(m_pModel, controller))
    for (const AclEntry& e : c->AclList) AddEntryRow(-1, e);
  // Adding a row selects it, so the selection is dropped once all are in. This comes before
  // ClearFields, whose UpdateButtons then finds no selected row and leaves Replace and Delete off.
  ShowRowsUnselected(m_list);
  ClearFields();
}

// Adds the entry as a row, at the end for position -1, and files a copy of it in m_rows. The first
// cell has no text because it carries the mode's icon.
void CAccAdapterDlg::AddEntryRow(int position, const AclEntry& e) {
  std::string number = NumberText(e), drivers = DriversText(e.Drivers);
  m_list.AddRow(position, {CSortListCell(""), CSortListCell(number.c_str()), CSortListCell(drivers.c_str())});
  int row = m_list.GetFirstSelectedRow();  // AddRow selects the row it adds
  m_list.SetItem(row, 0, LVIF_IMAGE, nullptr, e.Allow ? kImageAllowed : kImageDenied, 0, 0, 0);
  // The key is a running number and not the row index, because sorting and deleting move rows
  // while their item data goes with them. Counting starts at 1, so item data 0 belongs to no
  // entry.
  DWORD_PTR key = m_nNextRow++;
  m_rows[key] = e;
  m_list.SetItemData(row, key);
}

// Gives null for a row whose item data has no entry. The pointer leads into m_rows and ends with
// the erasing of that entry.
const AclEntry* CAccAdapterDlg::RowEntry(int row) const {
  auto found = m_rows.find(m_list.GetItemData(row));
  return found == m_rows.end() ? nullptr : &found->second;
}

// The two radio buttons by hand: the ids between theirs are other controls'.
void CAccAdapterDlg::SetMode(bool allowed) {
  CheckDlgButton(IDC_ACC_ALLOWED, allowed ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(IDC_ACC_DENIED, allowed ? BST_UNCHECKED : BST_CHECKED);
}

// The starting state: allowed, NDIS alone, a number wanted but not yet typed, no subaddress.
// FieldsComplete is false for it, so Add stays off until a number is typed.
void CAccAdapterDlg::ClearFields() {
  SetMode(true);
  for (const auto& d : kDriverBoxes) CheckDlgButton(d.box, d.bit == kAclNdis ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(IDC_ACC_HAS_MSN, BST_CHECKED);
  m_number.SetWindowText("");
  m_number.EnableWindow(TRUE);
  CheckDlgButton(IDC_ACC_HAS_SUBADDRESS, BST_UNCHECKED);
  m_subaddress.SetWindowText("");
  m_subaddress.EnableWindow(FALSE);
  // CheckDlgButton sends no BN_CLICKED, so OnDriver does not run for the boxes set above and the
  // enabled states have to be derived here.
  UpdateDriverBoxes();
  UpdateButtons();
}

// Takes number and subaddress as they stand in the edits, even when those are disabled; cleared
// check boxes count because they have emptied their field. NDIS and CAPI ticked add 1 | 4 = 5 to
// the drivers.
AclEntry CAccAdapterDlg::FieldEntry() const {
  AclEntry e;
  e.Allow = IsDlgButtonChecked(IDC_ACC_ALLOWED) ? 1 : 0;
  for (const auto& d : kDriverBoxes)
    if (IsDlgButtonChecked(d.box)) e.Drivers |= d.bit;
  CString text;
  m_number.GetWindowText(text);
  e.Number = text.GetString();
  m_subaddress.GetWindowText(text);
  e.SubAddress = text.GetString();
  return e;
}

// A ticked box asks for text in its field. With both boxes clear the entry is complete too, with
// an empty number and an empty subaddress.
bool CAccAdapterDlg::FieldsComplete() const {
  AclEntry e = FieldEntry();
  if (IsDlgButtonChecked(IDC_ACC_HAS_MSN) && e.Number.empty()) return false;
  return !(IsDlgButtonChecked(IDC_ACC_HAS_SUBADDRESS) && e.SubAddress.empty());
}

// Compares the number text alone, so an entry that differs just in mode or drivers is still a
// duplicate. The row except is left out of the search; -1 leaves out none.
bool CAccAdapterDlg::IsDuplicate(int except) const {
  return FindRowText(m_list, kColumnNumber, NumberText(FieldEntry()), except) >= 0;
}

// Disables the box that is the last one ticked, so that the user cannot clear all drivers. With
// CAPI alone the count is 1 and CAPI is locked; ticking COM makes it 2 and frees both. The count
// needs its own pass before any box can be judged.
void CAccAdapterDlg::UpdateDriverBoxes() {
  int ticked = 0;
  for (const auto& d : kDriverBoxes) ticked += IsDlgButtonChecked(d.box) ? 1 : 0;
  for (const auto& d : kDriverBoxes) GetDlgItem(d.box)->EnableWindow(!(ticked == 1 && IsDlgButtonChecked(d.box)));
}

// Add depends on complete fields, Delete on a selected row, Replace on both.
void CAccAdapterDlg::UpdateButtons() {
  EnableRowButtons(*this, FieldsComplete(), m_list.GetFirstSelectedRow() >= 0);
}

void CAccAdapterDlg::OnAdd() {
  if (!FieldsComplete()) return;
  if (IsDuplicate(-1)) {
    ShowDuplicateMessage(m_nLanguage, IDS_PAGE_NUMBER_EXISTS);
    return;
  }
  // AddEntryRow and the key lookup below take the first selected row for the new one, so older
  // selections must be gone.
  ClearRowSelection(m_list);
  AddEntryRow(-1, FieldEntry());
  // The key is taken before sorting, which may move the row to another index; afterwards the row
  // is found again by that key and scrolled into view.
  DWORD_PTR key = m_list.GetItemData(m_list.GetFirstSelectedRow());
  m_changes.Changed(m_pApp);
  m_list.SortColumn(kColumnNumber, 2);
  LVFINDINFO find{};
  find.flags = LVFI_PARAM;
  find.lParam = static_cast<LPARAM>(key);
  int row = m_list.FindItem(&find);
  if (row >= 0) m_list.EnsureVisible(row, FALSE);
  UpdateButtons();
}

void CAccAdapterDlg::OnReplace() {
  int selected = m_list.GetFirstSelectedRow();
  if (!FieldsComplete() || selected < 0) return;
  // The selected row is excepted, so an entry can keep its number while its mode or drivers
  // change.
  if (IsDuplicate(selected)) {
    ShowDuplicateMessage(m_nLanguage, IDS_PAGE_NUMBER_EXISTS);
    return;
  }
  AclEntry e = FieldEntry();
  // The entry is erased while the index still names its row; after DeleteItem the same index would
  // name the row that moved up. The replacement gets a new key.
  m_rows.erase(m_list.GetItemData(selected));
  m_list.DeleteItem(selected);
  AddEntryRow(selected, e);
  m_list.SortColumn(kColumnNumber, 2);
  m_changes.Changed(m_pApp);
  UpdateButtons();
}

void CAccAdapterDlg::OnDelete() {
  // Entries go before rows, since the keys can be read only while the rows exist.
  for (int r = m_list.GetFirstSelectedRow(); r != -1; r = m_list.GetNextItem(r, LVNI_SELECTED))
    m_rows.erase(m_list.GetItemData(r));
  m_list.DeleteSelectedRows();
  ClearFields();
  m_changes.Changed(m_pApp);
}

void CAccAdapterDlg::OnRowClick(NMHDR*, LRESULT* result) {
  *result = 0;
  // With no row selected, the fields keep what they hold and just the enabled states are derived
  // again.
  int row = m_list.GetFirstSelectedRow();
  if (const AclEntry* e = row >= 0 ? RowEntry(row) : nullptr) {
    const AclEntry& shown = *e;
    SetMode(shown.Allow != 0);
    for (const auto& d : kDriverBoxes) CheckDlgButton(d.box, (shown.Drivers & d.bit) ? BST_CHECKED : BST_UNCHECKED);
    // An entry does not store the boxes; they follow from whether its texts are empty. One without
    // a number shows the box clear and the edit disabled, as if the user had cleared it.
    CheckDlgButton(IDC_ACC_HAS_MSN, shown.Number.empty() ? BST_UNCHECKED : BST_CHECKED);
    m_number.SetWindowText(shown.Number.c_str());
    m_number.EnableWindow(!shown.Number.empty());
    CheckDlgButton(IDC_ACC_HAS_SUBADDRESS, shown.SubAddress.empty() ? BST_UNCHECKED : BST_CHECKED);
    m_subaddress.SetWindowText(shown.SubAddress.c_str());
    m_subaddress.EnableWindow(!shown.SubAddress.empty());
  }
  UpdateDriverBoxes();
  UpdateButtons();
}

// Editing fields does not mark the page as changed; that happens in OnAdd, OnReplace and OnDelete,
// when the list itself changes.
void CAccAdapterDlg::OnMode() { UpdateButtons(); }

// Clearing the box drops the typed number and can complete the entry; ticking it again opens an
// empty field and turns Add off until something is typed.
void CAccAdapterDlg::OnHasMsn() {
  FollowCheckBox(*this, IDC_ACC_HAS_MSN, m_number);
  UpdateButtons();
}

void CAccAdapterDlg::OnHasSubaddress() {
  FollowCheckBox(*this, IDC_ACC_HAS_SUBADDRESS, m_subaddress);
  UpdateButtons();
}

void CAccAdapterDlg::OnDriver() {
  UpdateDriverBoxes();
  UpdateButtons();
}

void CAccAdapterDlg::OnChangeText() { UpdateButtons(); }

// The edited list goes to the controller being left before the chosen one's rows replace it.
void CAccAdapterDlg::OnSelchangeController() { SwitchController(*this, m_controllers, m_nController, m_pApp); }

// The record's list is replaced as a whole, in the order the rows are shown, so sorting also
// decides the stored order. A null target means there is nothing to write.
void CAccAdapterDlg::TransferDialogData(int controller) {
  ControllerSettings* c = ChangedTarget(m_changes, m_pModel, controller, m_nController);
  if (!c) return;
  c->AclList.clear();
  for (int r = 0; r < m_list.GetItemCount(); ++r)
    if (const AclEntry* e = RowEntry(r)) c->AclList.push_back(*e);
}

void AddAccAdapterDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  // The icons are the list's row images; the bitmaps are the pictures beside the two radio
  // buttons.
  t.AddIcon(IDI_ACC_ALLOWED, "access allowed");
  t.AddIcon(IDI_ACC_DENIED, "access denied");
  t.AddBitmap(IDB_ACC_ALLOWED, 16, 16, "access allowed");
  t.AddBitmap(IDB_ACC_DENIED, 16, 16, "access denied");
  // Texts are given in German, English and French, in that order.
  t.AddStrings(IDS_ACC_DRIVERS_COLUMN, "Treiber", "Drivers", "Pilotes");
  t.AddStrings(IDS_ACC_MODE, "Modus", "Mode", "Mode");
  t.AddStrings(IDS_ACC_ALLOWED, "Zugang erlaubt", "Access allowed", "Acc\xE8s autoris\xE9");
  t.AddStrings(IDS_ACC_DENIED, "Zugang verweigert", "Access denied", "Acc\xE8s refus\xE9");
  t.AddStrings(IDS_ACC_NUMBERS, "Rufnummern", "Phone numbers", "Num\xE9ros d'appel");
  t.AddStrings(IDS_ACC_DRIVERS, "Treiber", "Drivers", "Pilotes");
  t.AddStrings(IDS_ACC_NDIS, "NDIS", "NDIS", "NDIS");
  t.AddStrings(IDS_ACC_COM, "COM-Port", "COM Port", "Port COM");
  t.AddStrings(IDS_ACC_CAPI, "CAPI", "CAPI", "CAPI");
  DialogTemplate d = PageTemplate(IDD_ACC_ADAPTER);
  // The template carries German texts, which SetLanguageTexts replaces where a control has its own
  // id. The driver boxes are just 10 units wide, so the static texts beside them show the names.
  // WS_GROUP on the first radio button and on the check box after the second bounds the group for
  // the arrow keys.
  d.Add(LText("ISDN-Adapter", IDC_CONTROLLER_LABEL, 7, 7, 80, 8))
      .Add(ComboBox(IDC_CONTROLLER, 7, 17, 227, 80))
      .Add(Bitmap(IDB_ACC_ALLOWED, IDC_STATIC, 7, 36))
      .Add(RadioButton("Zugang erlaubt", IDC_ACC_ALLOWED, 27, 38, 90, 10, WS_GROUP | WS_TABSTOP))
      .Add(Bitmap(IDB_ACC_DENIED, IDC_STATIC, 122, 36))
      .Add(RadioButton("Zugang verweigert", IDC_ACC_DENIED, 142, 38, 90, 10))
      .Add(GroupBox("Rufnummern", IDC_ACC_NUMBERS_GROUP, 7, 52, 140, 50))
      .Add(CheckBox("MSN / DN", IDC_ACC_HAS_MSN, 13, 64, 55, 10, WS_GROUP | WS_TABSTOP))
      .Add(EditText(IDC_ACC_MSN, 70, 63, 70, 12))
      .Add(CheckBox("Subadresse", IDC_ACC_HAS_SUBADDRESS, 13, 82, 55, 10))
      .Add(EditText(IDC_ACC_SUBADDRESS, 70, 81, 70, 12))
      .Add(GroupBox("Treiber", IDC_ACC_DRIVERS_GROUP, 153, 52, 81, 50))
      .Add(CheckBox("NDIS", IDC_ACC_NDIS, 159, 62, 10, 10))
      .Add(LText("NDIS", IDC_STATIC, 172, 63, 55, 8))
      .Add(CheckBox("COM-Port", IDC_ACC_COM, 159, 74, 10, 10))
      .Add(LText("COM Port", IDC_STATIC, 172, 75, 55, 8))
      .Add(CheckBox("CAPI", IDC_ACC_CAPI, 159, 86, 10, 10))
      .Add(LText("CAPI", IDC_STATIC, 172, 87, 55, 8))
      .Add(DefPushButton("&Hinzuf\xFCgen", IDC_ADD, 7, 108, 70, 14))
      .Add(PushButton("&Ersetzen", IDC_REPLACE, 85, 108, 70, 14))
      .Add(PushButton("&L\xF6schen", IDC_DELETE, 163, 108, 70, 14))
      .Add(Control("", IDC_PAGE_LIST, WC_LISTVIEW,
                   LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS | WS_BORDER | WS_TABSTOP, 7, 128, 227, 85));
  t.AddDialog(d);
}

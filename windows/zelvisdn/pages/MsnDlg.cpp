/*
 * Edits the list of numbers of one ISDN controller. SetValues loads the controller's entries from
 * the model into the list, the handlers change rows through the three edit fields, and
 * TransferDialogData writes the whole list back. Replace and Delete also pass each change to the
 * model at once through ReplaceMsn, so that other uses of the number follow. A number and its
 * subaddress are two columns on screen but one text joined by "|" in the model. An optional SPID
 * column comes first and shifts the other two by one, so column positions depend on
 * m_bSpidColumns.
 */
#include "windows/zelvisdn/pages/MsnDlg.h"

#include <vector>

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/PageSupport.h"
#include "windows/zelvisdn/pages/Resource.h"

namespace {
constexpr UINT IDS_SPID = 5001;
constexpr UINT IDS_MSN = 5002;
constexpr UINT IDS_SUBADDRESS = 5003;
constexpr UINT IDS_NUMBER_EXISTS = 5004;
constexpr UINT IDS_REPLACE_EVERYWHERE = 3032;
constexpr UINT IDS_DELETE_EVERYWHERE = 3033;
constexpr UINT IDS_DELETE_ALL_EVERYWHERE = 3034;
// Keeps the parts of a comparison key apart, so that "12" with "3" differs from "1" with "23".
constexpr char kKeySeparator = '\xA7';

// Builds the stored form: "100" and "7" give "100|7", while an empty subaddress gives just "100".
// SetValues does the reverse.
std::string Joined(const CString& number, const CString& subaddress) {
  std::string s = number.GetString();
  if (!subaddress.IsEmpty()) s += std::string("|") + subaddress.GetString();
  return s;
}
}  // namespace

BEGIN_MESSAGE_MAP(CMsnDlg, CDialog)
  ON_WM_SHOWWINDOW()
  ON_CBN_SELCHANGE(IDC_CONTROLLER, &CMsnDlg::OnControllerChanged)
  ON_NOTIFY(NM_CLICK, IDC_MSN_LIST, &CMsnDlg::OnRowClicked)
  ON_NOTIFY(NM_DBLCLK, IDC_MSN_LIST, &CMsnDlg::OnRowClicked)
  ON_EN_CHANGE(IDC_MSN_NUMBER, &CMsnDlg::OnFieldChanged)
  ON_EN_CHANGE(IDC_MSN_SPID, &CMsnDlg::OnFieldChanged)
  ON_EN_CHANGE(IDC_MSN_SUBADDRESS, &CMsnDlg::OnFieldChanged)
  ON_BN_CLICKED(IDC_ADD, &CMsnDlg::OnAdd)
  ON_BN_CLICKED(IDC_REPLACE, &CMsnDlg::OnReplace)
  ON_BN_CLICKED(IDC_DELETE, &CMsnDlg::OnDelete)
END_MESSAGE_MAP()

CMsnDlg::CMsnDlg(CWnd* parent) : CDialog(IDD, parent) {
  m_hIcon = PageIcon();
}

void CMsnDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_CONTROLLER, m_controllerBox);
  DDX_Control(dx, IDC_MSN_LIST, m_list);
  DDX_Text(dx, IDC_MSN_NUMBER, m_strMsn);
  DDX_Text(dx, IDC_MSN_SPID, m_strSpid);
  DDX_Text(dx, IDC_MSN_SUBADDRESS, m_strSubaddress);
}

// The page's own key filter goes first; the dialog sees only the keys it leaves.
BOOL CMsnDlg::PreTranslateMessage(MSG* msg) { return SwallowsPageKey(msg) || CDialog::PreTranslateMessage(msg); }

BOOL CMsnDlg::OnInitDialog() {
  InitPage(*this, m_hIcon, m_pApp, m_pModel);
  // Without an application the page starts with controller 0; without a model the list stays
  // without columns and rows.
  m_nController = m_pApp ? m_pApp->CurrentController : 0;
  // Runs before SetColumns, which needs m_nLanguage for the column titles.
  SetLanguageTexts();
  if (m_pModel) {
    m_pModel->FillControllerCombo(m_controllerBox);
    SetColumns(m_pModel->UsesSpid(m_nController));
    SetValues(m_nController);
  }
  SetButtonStates();
  return TRUE;
}

void CMsnDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage,
               {{IDC_CONTROLLER_LABEL, IDS_ADAPTER_LABEL},
                {IDC_MSN_SPID_LABEL, IDS_SPID},
                {IDC_MSN_NUMBER_LABEL, IDS_MSN},
                {IDC_MSN_SUBADDRESS_LABEL, IDS_SUBADDRESS},
                {IDC_ADD, IDS_ADD},
                {IDC_REPLACE, IDS_REPLACE},
                {IDC_DELETE, IDS_DELETE}});
  // Until SetColumns has run there are no columns to retitle.
  if (!m_bColumns) return;
  std::vector<UINT> headers = {IDS_MSN, IDS_SUBADDRESS};
  // The SPID title goes in front, which moves the number from column 0 to 1 and the subaddress
  // from 1 to 2.
  if (m_bSpidColumns) headers.insert(headers.begin(), IDS_SPID);
  for (std::size_t column = 0; column < headers.size(); ++column) {
    SetColumnTitle(m_list, static_cast<int>(column), PageString(m_nLanguage, headers[column]));
  }
}

// Rebuilds the columns for either layout. The rows are not refilled here, so a caller has to load
// them again afterwards, as SetValues does.
void CMsnDlg::SetColumns(bool spid) {
  // Deletes the first column until none is left and the call fails.
  while (m_list.DeleteColumn(0)) {
  }
  m_bSpidColumns = spid;
  m_bColumns = true;
  int count = spid ? 3 : 2;
  int kinds[3] = {CSortListCtrl::SORT_STRING_NOCASE, CSortListCtrl::SORT_STRING_NOCASE, CSortListCtrl::SORT_STRING_NOCASE};
  // Only the first `count` kinds are used, and sorting is switched on only when the list accepted
  // them.
  if (m_list.SetColumnKinds(kinds, count)) m_list.SetSortable(TRUE);
  m_list.SetHighlightType(CSortListCtrl::HIGHLIGHT_ALLCOLUMNS);
  int column = 0;
  if (spid) m_list.InsertColumn(column++, PageString(m_nLanguage, IDS_SPID).c_str(), LVCFMT_LEFT, 50);
  m_list.InsertColumn(column++, PageString(m_nLanguage, IDS_MSN).c_str(), LVCFMT_LEFT, 50);
  m_list.InsertColumn(column, PageString(m_nLanguage, IDS_SUBADDRESS).c_str(), LVCFMT_LEFT, 50);
}

void CMsnDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  ShowController(*this, show, m_nController, m_pApp);
}

// Loads a controller into the page and clears the edit fields. An unknown controller leaves the
// page as it was.
void CMsnDlg::SetValues(int controller) {
  ControllerSettings* c = PageController(m_pModel, controller);
  if (!c) return;
  m_controllerBox.SetCurSel(controller);
  // The columns follow the controller shown (a SPID protocol or not).
  bool spid = m_pModel->UsesSpid(controller);
  if (spid != m_bSpidColumns) SetColumns(spid);
  m_list.DeleteAllItems();
  for (const MsnEntry& e : c->MsnAll) {
    std::string number = e.MSN, subaddress;
    // Splits at the first bar: "100|7" becomes number "100" and subaddress "7". Without a bar the
    // subaddress stays empty.
    if (auto bar = number.find('|'); bar != std::string::npos) {
      subaddress = number.substr(bar + 1);
      number.resize(bar);
    }
    int row = m_list.GetItemCount();
    // Ends up as the number's column, 1 with a SPID and 0 without, so the subaddress always goes
    // one further.
    int column = 0;
    if (spid) {
      m_list.InsertItem(row, e.SPID.c_str());
      ++column;
      m_list.SetItemText(row, column, number.c_str());
    } else {
      m_list.InsertItem(row, number.c_str());
    }
    m_list.SetItemText(row, column + 1, subaddress.c_str());
  }
  m_list.AutoSizeColumns(-1, 20);
  m_strMsn.Empty();
  m_strSpid.Empty();
  m_strSubaddress.Empty();
  UpdateData(FALSE);
  SetButtonStates();
}

// Replaces the controller's stored numbers by the rows of the list, in the order shown. Nothing is
// written when there is no target.
void CMsnDlg::TransferDialogData(int controller) {
  ControllerSettings* c = TransferTarget(m_pModel, controller, m_nController);
  if (!c) return;
  bool foreign = m_pModel->ControllerUtil().IsForeignCapi();
  // Emptied first, so that rows deleted from the list also vanish from the model.
  c->MsnAll.clear();
  // With a foreign CAPI the same numbers, without their SPIDs, also form the CAPI list; otherwise
  // that list is left alone here.
  if (foreign) c->MsnCapi.clear();
  for (int row = 0; row < m_list.GetItemCount(); ++row) {
    MsnEntry e;
    if (m_bSpidColumns) e.SPID = m_list.GetItemText(row, 0).GetString();
    e.MSN = RowNumber(row);
    c->MsnAll.push_back(e);
    if (foreign) c->MsnCapi.push_back(e.MSN);
  }
}

// The row's number in the stored form, as ReplaceMsn and TransferDialogData need it.
std::string CMsnDlg::RowNumber(int row) const {
  int first = m_bSpidColumns ? 1 : 0;
  return Joined(m_list.GetItemText(row, first), m_list.GetItemText(row, first + 1));
}

std::string CMsnDlg::FieldNumber() const { return Joined(m_strMsn, m_strSubaddress); }

void CMsnDlg::OnControllerChanged() { ChangeController(*this, m_controllerBox.GetCurSel(), m_nController, m_pApp); }

void CMsnDlg::OnRowClicked(NMHDR*, LRESULT* result) {
  *result = 0;
  // A click beside the rows selects nothing; the fields then keep their text, but the buttons
  // still follow the selection.
  int row = m_list.GetFirstSelectedRow();
  if (row >= 0) {
    int first = m_bSpidColumns ? 1 : 0;
    m_strSpid = m_bSpidColumns ? m_list.GetItemText(row, 0) : CString();
    m_strMsn = m_list.GetItemText(row, first);
    m_strSubaddress = m_list.GetItemText(row, first + 1);
    UpdateData(FALSE);
  }
  SetButtonStates();
}

void CMsnDlg::OnFieldChanged() { SetButtonStates(); }

void CMsnDlg::SetButtonStates() {
  // Overwrites the members with what the controls hold. Code that changes a member must therefore
  // call UpdateData(FALSE) before coming here, or the change is lost.
  UpdateData(TRUE);
  bool filled = !m_strSpid.IsEmpty() || !m_strMsn.IsEmpty() || !m_strSubaddress.IsEmpty();
  // The list counts as having no selection until its window exists.
  UINT selected = m_list.m_hWnd ? m_list.GetSelectedCount() : 0;
  GetDlgItem(IDC_ADD)->EnableWindow(filled);
  // Replace needs one definite row as its target as well as something typed.
  GetDlgItem(IDC_REPLACE)->EnableWindow(filled && selected == 1);
  GetDlgItem(IDC_DELETE)->EnableWindow(selected == 1 || selected == 2);
}

// Looks for a row equal to the fields in every column. The SPID counts when shown, so the same
// number under another SPID is no duplicate. The members must be up to date.
bool CMsnDlg::NumberExists() {
  auto key = [this](const CString& spid, const CString& msn, const CString& sub) {
    std::string k;
    if (m_bSpidColumns) k = std::string(spid.GetString()) + kKeySeparator;
    return k + msn.GetString() + kKeySeparator + sub.GetString();
  };
  std::string wanted = key(m_strSpid, m_strMsn, m_strSubaddress);
  int first = m_bSpidColumns ? 1 : 0;
  for (int row = 0; row < m_list.GetItemCount(); ++row)
    if (key(m_bSpidColumns ? m_list.GetItemText(row, 0) : CString(), m_list.GetItemText(row, first),
            m_list.GetItemText(row, first + 1)) == wanted)
      return true;
  return false;
}

// Checks the fields for Add and Replace and tells the user why they are turned down. For Replace
// the selected row is compared too, so replacing a row by unchanged values is refused as a
// duplicate.
bool CMsnDlg::Refused() {
  if (m_strMsn.IsEmpty()) {
    // A row without a number would be stored as "|subaddress".
    ::MessageBeep(MB_ICONWARNING);
    GotoDlgCtrl(GetDlgItem(IDC_MSN_NUMBER));
    return true;
  }
  if (!NumberExists()) return false;
  ::MessageBox(m_hWnd, PageString(m_nLanguage, IDS_NUMBER_EXISTS).c_str(),
               PageString(m_nLanguage, IDS_DUPLICATE_CAPTION).c_str(), MB_OK | MB_ICONWARNING);
  return true;
}

void CMsnDlg::OnAdd() {
  UpdateData(TRUE);
  if (!Refused()) {
    // Negative when no row is selected, and handed to AddRow as it is.
    int at = m_list.GetFirstSelectedRow();
    BOOL added = m_bSpidColumns ? m_list.AddRow(at, {m_strSpid, m_strMsn, m_strSubaddress})
                                : m_list.AddRow(at, {m_strMsn, m_strSubaddress});
    if (added) m_list.SortColumn(0, 2);
    m_pApp->SetModified(true);
  }
  SetButtonStates();
  // Ready for the next number. The fields keep their text, so pressing Add again without a change
  // meets the duplicate check.
  GotoDlgCtrl(GetDlgItem(IDC_MSN_NUMBER));
}

void CMsnDlg::OnReplace() {
  UpdateData(TRUE);
  int row = m_list.GetFirstSelectedRow();
  if (row < 0 || Refused()) return;
  // Asks only with a native CAPI, and before anything changes, so Cancel leaves both model and
  // list untouched.
  if (m_pModel->ControllerUtil().IsNativeCapi() &&
      PageMessage(*this, m_nLanguage, IDS_REPLACE_EVERYWHERE, MB_OKCANCEL | MB_ICONWARNING) != IDOK)
    return;
  // Must come before the row is overwritten, since RowNumber reads the old number from it. With
  // row "100", "7" and field "200" the model gets "100|7" and "200".
  m_pModel->ReplaceMsn(m_nController, RowNumber(row), FieldNumber());
  int column = 0;
  if (m_bSpidColumns) m_list.SetItemText(row, column++, m_strSpid);
  m_list.SetItemText(row, column, m_strMsn);
  m_list.SetItemText(row, column + 1, m_strSubaddress);
  // Sorting comes last because it can move the row, after which `row` would point to another one.
  m_list.SortColumn(0, 2);
  m_pApp->SetModified(true);
  SetButtonStates();
}

void CMsnDlg::OnDelete() {
  UpdateData(TRUE);
  CArray<int, int> rows;
  if (m_list.GetSelectedRows(rows) == 0) return;
  if (m_pModel->ControllerUtil().IsNativeCapi() &&
      PageMessage(*this, m_nLanguage, rows.GetSize() == 1 ? IDS_DELETE_EVERYWHERE : IDS_DELETE_ALL_EVERYWHERE,
                  MB_OKCANCEL | MB_ICONWARNING) != IDOK)
    return;
  // An empty replacement removes the number. The rows are still in the list here, as their texts
  // and indexes are needed until the loop ends.
  for (INT_PTR i = 0; i < rows.GetSize(); ++i) m_pModel->ReplaceMsn(m_nController, RowNumber(rows[i]), "");
  m_list.DeleteSelectedRows();
  m_strMsn.Empty();
  m_strSpid.Empty();
  m_strSubaddress.Empty();
  // Empties the controls before SetButtonStates reads them back; otherwise the deleted number
  // would return to the members.
  UpdateData(FALSE);
  SetButtonStates();
  m_pApp->SetModified(true);
}

// Registers the page's texts, each in the order German, English, French, and its template. The
// German labels in the template are replaced by SetLanguageTexts when the page opens, and the
// three buttons start disabled until SetButtonStates decides.
void AddMsnDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  t.AddStrings(IDS_SPID, "SPID", "SPID", "SPID");
  t.AddStrings(IDS_MSN, "MSN / DN", "MSN / DN", "MSN / DN");
  t.AddStrings(IDS_SUBADDRESS, "Subadresse", "Subaddress", "Sous-adresse");
  t.AddStrings(IDS_NUMBER_EXISTS, "Die Nummer ist bereits in der Liste vorhanden und kann nicht hinzugef\xFCgt werden.",
               "The number already exists in the list and can not be added.",
               "Le num\xE9ro existe d\xE9j\xE0 dans la liste et ne peut pas \xEAtre ajout\xE9.");
  t.AddStrings(IDS_REPLACE_EVERYWHERE,
               "Wenn Sie die markierte Nummer ersetzen, wird sie auch in allen\nKonfigurationen (COM-Port, NDIS, CAPI) "
               "ersetzt.",
               "If you replace the tagged number, this number will be\nreplaced in all configurations (COM-Port, NDIS, "
               "CAPI) too.",
               "Si vous remplacez le num\xE9ro marqu\xE9, il sera\nremplac\xE9 aussi dans toutes les configurations "
               "(port COM, NDIS, CAPI).");
  t.AddStrings(IDS_DELETE_EVERYWHERE,
               "Wenn Sie die markierte Nummer l\xF6schen, wird sie auch in allen\nKonfigurationen (COM-Port, NDIS, CAPI) "
               "gel\xF6scht.",
               "If you delete the tagged number, this number will be\ndeleted in all configurations (COM-Port, NDIS, "
               "CAPI) too.",
               "Si vous supprimez le num\xE9ro marqu\xE9, il sera\nsupprim\xE9 aussi dans toutes les configurations "
               "(port COM, NDIS, CAPI).");
  t.AddStrings(IDS_DELETE_ALL_EVERYWHERE,
               "Wenn Sie die markierten Nummern l\xF6schen, werden sie auch in allen\nKonfigurationen (COM-Port, NDIS, "
               "CAPI) gel\xF6scht.",
               "If you delete the tagged numbers, these numbers will be\ndeleted in all configurations (COM-Port, NDIS, "
               "CAPI) too.",
               "Si vous supprimez les num\xE9ros marqu\xE9s, ils seront\nsupprim\xE9s aussi dans toutes les "
               "configurations (port COM, NDIS, CAPI).");
  DialogTemplate d = PageTemplate(CMsnDlg::IDD);
  // Number and subaddress take digits only: "-" and "|" are the separators
  // of the stored and the shown form.
  d.Add(LText("ISDN-Adapter", IDC_CONTROLLER_LABEL, 7, 7, 60, 9))
      .Add(ComboBox(IDC_CONTROLLER, 70, 5, 164, 80))
      .Add(LText("SPID", IDC_MSN_SPID_LABEL, 7, 24, 60, 9).Hidden())
      .Add(EditText(IDC_MSN_SPID, 7, 34, 70, 12).Hidden())
      .Add(LText("MSN / DN", IDC_MSN_NUMBER_LABEL, 7, 24, 80, 9))
      .Add(EditText(IDC_MSN_NUMBER, 7, 34, 90, 12, ES_AUTOHSCROLL | ES_NUMBER | WS_TABSTOP))
      .Add(LText("Subadresse", IDC_MSN_SUBADDRESS_LABEL, 104, 24, 80, 9))
      .Add(EditText(IDC_MSN_SUBADDRESS, 104, 34, 70, 12, ES_AUTOHSCROLL | ES_NUMBER | WS_TABSTOP))
      .Add(DefPushButton("&Hinzuf\xFCgen", IDC_ADD, 7, 52, 70, 14).Disabled())
      .Add(PushButton("&Ersetzen", IDC_REPLACE, 84, 52, 70, 14).Disabled())
      .Add(PushButton("&L\xF6schen", IDC_DELETE, 161, 52, 70, 14).Disabled())
      .Add(Control("", IDC_MSN_LIST, WC_LISTVIEW, LVS_REPORT | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 7, 72, 227,
                   141));
  t.AddDialog(d);
}

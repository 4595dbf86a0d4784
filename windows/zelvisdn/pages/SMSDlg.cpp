/*
 * Lets the user edit the model's SMS centres through a list and four input fields. SetValues
 * copies the model into rows, a click copies a row into the fields, and the Add, Replace and
 * Delete handlers change the rows and mark the change in m_changes. TransferDialogData rebuilds
 * the model's list from the rows, but only when a change is pending; OnAdd also appends to the
 * model at once. Each row holds its protocol twice, as text in column 2 and as a number in the
 * item data, and both must agree. OnInitDialog has to run first, since it sets up the pointers,
 * the columns and the sorting.
 */
#include "windows/zelvisdn/pages/SMSDlg.h"

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/PageIds.h"

namespace {

// Fallback when the box has no choice or a row's text matches no protocol.
constexpr int kProtocolTap = 2;
// Compared with the protocol of COM ports, not with the numbers in kProtocols. It decides only
// whether the tip appears.
constexpr DWORD kComProtocolSms = 9;
// The driver's fields hold 19 characters of the net and 39 of the centre.
constexpr std::size_t kMaxNet = 19, kMaxCentre = 39;

// Links the number stored in the model with the string id of its text.
struct SmsProtocol {
  int number;
  unsigned text;
};
// The order here is the order in the box, so index 0 holds number 2 and index 3 holds number 5.
// Within one language the texts must differ, because ProtocolNumber returns the first match.
constexpr SmsProtocol kProtocols[] = {{2, IDS_COM_PROTOCOL_BASE + 20},
                                      {3, IDS_COM_PROTOCOL_BASE + 15},
                                      {4, IDS_SMS_TAP_ANALOG},
                                      {5, IDS_SMS_UCP_ANALOG}};

std::string WindowText(const CWnd& w) {
  CString text;
  w.GetWindowText(text);
  return text.GetString();
}

}  // namespace

CSMSDlg::CSMSDlg(CWnd* parent) : CDialog(IDD, parent) {}

BEGIN_MESSAGE_MAP(CSMSDlg, CDialog)
  ON_WM_SHOWWINDOW()
  ON_EN_CHANGE(IDC_SMS_NET, &CSMSDlg::OnFieldChange)
  ON_EN_CHANGE(IDC_SMS_CENTRE, &CSMSDlg::OnFieldChange)
  ON_EN_CHANGE(IDC_SMS_COMMENT, &CSMSDlg::OnFieldChange)
  ON_CBN_SELCHANGE(IDC_SMS_PROTOCOL, &CSMSDlg::OnFieldChange)
  ON_BN_CLICKED(IDC_ADD, &CSMSDlg::OnAdd)
  ON_BN_CLICKED(IDC_REPLACE, &CSMSDlg::OnReplace)
  ON_BN_CLICKED(IDC_DELETE, &CSMSDlg::OnDelete)
  ON_NOTIFY(NM_CLICK, IDC_PAGE_LIST, &CSMSDlg::OnRowClick)
  ON_NOTIFY(NM_DBLCLK, IDC_PAGE_LIST, &CSMSDlg::OnRowClick)
END_MESSAGE_MAP()

void CSMSDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_SMS_NET, m_net);
  DDX_Control(dx, IDC_SMS_CENTRE, m_centre);
  DDX_Control(dx, IDC_SMS_COMMENT, m_comment);
  DDX_Control(dx, IDC_SMS_PROTOCOL, m_protocol);
  DDX_Control(dx, IDC_PAGE_LIST, m_list);
}

// The order matters: InitPage is handed the members that all later steps use, the columns must
// exist before SetLanguageTexts titles them, and the language must be set before SetValues writes
// protocol texts.
BOOL CSMSDlg::OnInitDialog() {
  InitPage(*this, nullptr, m_pApp, m_pModel, m_nLanguage);
  m_list.InsertColumn(0, "", LVCFMT_LEFT, 50);
  m_list.InsertColumn(1, "", LVCFMT_LEFT, 100);
  m_list.InsertColumn(2, "", LVCFMT_LEFT, 100);
  m_list.InsertColumn(3, "", LVCFMT_LEFT, 100);
  const int kinds[] = {CSortListCtrl::SORT_STRING_NOCASE, CSortListCtrl::SORT_STRING_NOCASE,
                       CSortListCtrl::SORT_STRING_NOCASE, CSortListCtrl::SORT_STRING_NOCASE,
                       CSortListCtrl::SORT_STRING_NOCASE};
  // Sorting stays off if the kinds are refused, and SortColumn then returns without doing
  // anything. All columns compare as text, so a net "10" comes before "9".
  if (m_list.SetColumnKinds(kinds, 5)) m_list.SetSortable(TRUE);
  m_list.SetHighlightType(CSortListCtrl::HIGHLIGHT_ALLCOLUMNS);
  SetLanguageTexts();
  SetValues();
  // One SMS port on any controller is enough to suppress the tip, and so is an empty list. As this
  // runs during initialisation and not in OnShowWindow, showing the page again does not repeat it.
  bool smsPort = false;
  if (m_pModel)
    for (const auto& c : m_pModel->Controllers)
      for (const auto& p : c.ComPorts) smsPort = smsPort || p.Protocol == kComProtocolSms;
  if (m_list.GetItemCount() > 0 && !smsPort)
    ShowPageMessage(m_nLanguage, IDS_SMS_NEEDS_PORT, IDS_DUPLICATE_CAPTION, MB_OK | MB_ICONINFORMATION);
  return TRUE;
}

BOOL CSMSDlg::PreTranslateMessage(MSG* msg) {
  if (SwallowsPageKey(msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

std::string CSMSDlg::ProtocolText(int protocol) const {
  for (const auto& p : kProtocols)
    if (p.number == protocol) return PageString(m_nLanguage, p.text);
  return {};
}

// Compares with the texts of the current language, so a text left over from another language would
// not be found. A row with the unlisted number 7 has an empty text, matches nothing and comes back
// as 2.
int CSMSDlg::ProtocolNumber(const std::string& text) const {
  for (const auto& p : kProtocols)
    if (PageString(m_nLanguage, p.text) == text) return p.number;
  return kProtocolTap;
}

// Keeps the chosen index across a language change, which works because the entries keep their
// order. On the first call nothing is chosen and the first entry is taken. The number goes into
// the item data so that ReadFields need not interpret the text.
void CSMSDlg::FillProtocolBox() {
  int chosen = m_protocol.GetCurSel();
  m_protocol.ResetContent();
  for (const auto& p : kProtocols) {
    int at = m_protocol.AddString(PageString(m_nLanguage, p.text).c_str());
    m_protocol.SetItemData(at, static_cast<DWORD_PTR>(p.number));
  }
  m_protocol.SetCurSel(chosen >= 0 ? chosen : 0);
}

void CSMSDlg::SetColumnTitles() {
  // Same order as the cells in SetValues and WriteRow.
  const unsigned titles[] = {IDS_SMS_NET, IDS_SMS_CENTRE, IDS_SMS_PROTOCOL, IDS_SMS_COMMENT};
  for (int i = 0; i < 4; ++i) SetColumnTitle(m_list, i, PageString(m_nLanguage, titles[i]));
}

void CSMSDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage, {{IDC_SMS_NET_LABEL, IDS_SMS_NET},
                                    {IDC_SMS_CENTRE_LABEL, IDS_SMS_CENTRE},
                                    {IDC_SMS_PROTOCOL_LABEL, IDS_SMS_PROTOCOL},
                                    {IDC_SMS_COMMENT_LABEL, IDS_SMS_COMMENT},
                                    {IDC_ADD, IDS_ADD},
                                    {IDC_REPLACE, IDS_REPLACE},
                                    {IDC_DELETE, IDS_DELETE}});
  SetColumnTitles();
  FillProtocolBox();
  // The texts are rebuilt from the numbers in the item data, because the old texts can no longer
  // be looked up in the new language. Number 4, for example, goes from "TAP-analog" to "TAP
  // analogique". Without this, a later transfer would turn such rows into TAP.
  for (int r = 0; r < m_list.GetItemCount(); ++r)
    m_list.SetItemText(r, 2, ProtocolText(static_cast<int>(m_list.GetItemData(r))).c_str());
}

void CSMSDlg::OnShowWindow(BOOL show, UINT status) {
  CDialog::OnShowWindow(show, status);
  // Reloading discards rows that were not transferred, so pending edits must be transferred before
  // the page is shown again.
  if (show) SetValues();
}

void CSMSDlg::SetValues() {
  m_changes.Loaded();
  m_list.DeleteAllItems();
  if (m_pModel) {
    for (const auto& s : m_pModel->SmsCentres) {
      std::string text = ProtocolText(s.Protocol);
      m_list.AddRow(-1, {CSortListCell(s.Prefix.c_str()), CSortListCell(s.SMSC.c_str()), CSortListCell(text.c_str()),
                         CSortListCell(s.Comment.c_str())});
      // The row was appended, so it is the last one. Its number is kept here for SetLanguageTexts.
      m_list.SetItemData(m_list.GetItemCount() - 1, static_cast<DWORD_PTR>(s.Protocol));
      if (m_pApp)
        m_pApp->WriteLogF(1, "LoadParam", "%s, %s, %s, %s, %d", s.Prefix.c_str(), s.SMSC.c_str(), text.c_str(),
                          s.Comment.c_str(), s.Protocol);
    }
  }
  // AddRow selects each row it inserts, so without this the last centre would stay selected after
  // loading.
  ShowRowsUnselected(m_list);
  UpdateButtons();
}

// The comment may stay empty; the other three values are required.
bool CSMSDlg::FieldsComplete() const {
  return m_net.GetWindowTextLength() > 0 && m_centre.GetWindowTextLength() > 0 && m_protocol.GetCurSel() >= 0;
}

// Cutting a value also changes the edit box, so the user sees what will be stored: 25 digits in
// the net field become 19. Callers read the fields before the duplicate check, so two long nets
// with the same first 19 characters count as equal.
CSMSDlg::Fields CSMSDlg::ReadFields() {
  Fields f;
  f.net = WindowText(m_net);
  f.centre = WindowText(m_centre);
  f.comment = WindowText(m_comment);
  if (f.net.size() > kMaxNet) {
    f.net.resize(kMaxNet);
    m_net.SetWindowText(f.net.c_str());
  }
  if (f.centre.size() > kMaxCentre) {
    f.centre.resize(kMaxCentre);
    m_centre.SetWindowText(f.centre.c_str());
  }
  int chosen = m_protocol.GetCurSel();
  f.protocol = chosen >= 0 ? static_cast<int>(m_protocol.GetItemData(chosen)) : kProtocolTap;
  return f;
}

// A replace passes its own row as the exception and may thus keep its net. An add has no row yet
// and passes -1.
bool CSMSDlg::NetInOtherRow(const std::string& net, int except) const {
  return FindRowText(m_list, 0, net, except) >= 0;
}

// Text and item data must change together: the transfer reads the text, a language change reads
// the number.
void CSMSDlg::WriteRow(int row, const Fields& f) {
  m_list.SetItemText(row, 0, f.net.c_str());
  m_list.SetItemText(row, 1, f.centre.c_str());
  m_list.SetItemText(row, 2, ProtocolText(f.protocol).c_str());
  m_list.SetItemText(row, 3, f.comment.c_str());
  m_list.SetItemData(row, static_cast<DWORD_PTR>(f.protocol));
}

void CSMSDlg::UpdateButtons() {
  EnableRowButtons(*this, FieldsComplete(), m_list.GetFirstSelectedRow() >= 0);
}

void CSMSDlg::OnFieldChange() { UpdateButtons(); }

void CSMSDlg::OnAdd() {
  if (!FieldsComplete()) return;
  Fields f = ReadFields();
  if (NetInOtherRow(f.net, -1)) {
    ShowDuplicateMessage(m_nLanguage, IDS_SMS_NET_EXISTS);
    return;
  }
  // The new centre is in the model before any transfer. It is not doubled later, because the
  // transfer clears the model's list and rebuilds it from the rows.
  if (m_pModel) {
    SmsCentreEntry e;
    e.Prefix = f.net;
    e.SMSC = f.centre;
    e.Protocol = f.protocol;
    e.ProtocolText = ProtocolText(f.protocol);
    e.Comment = f.comment;
    m_pModel->SmsCentres.push_back(e);
  }
  m_list.AddRow(-1, {CSortListCell(f.net.c_str()), CSortListCell(f.centre.c_str()),
                     CSortListCell(ProtocolText(f.protocol).c_str()), CSortListCell(f.comment.c_str())});
  // AddRow has deselected the other rows and selected the new one, so the first selected row is
  // the new row. This must come before the sort, which carries the item data along.
  m_list.SetItemData(m_list.GetFirstSelectedRow(), static_cast<DWORD_PTR>(f.protocol));
  // Mode 2 sorts ascending by net whatever the previous order was.
  m_list.SortColumn(0, 2);
  m_changes.Changed(m_pApp);
  LoadSelectedRow();
  UpdateButtons();
}

void CSMSDlg::OnReplace() {
  int row = m_list.GetFirstSelectedRow();
  if (!FieldsComplete() || row < 0) return;
  Fields f = ReadFields();
  if (NetInOtherRow(f.net, row)) {
    ShowDuplicateMessage(m_nLanguage, IDS_SMS_NET_EXISTS);
    return;
  }
  // From here on the row index is good only until the sort, which may move the row. Unlike OnAdd,
  // this leaves the model to the transfer.
  WriteRow(row, f);
  m_list.SortColumn(0, 2);
  // AddRow adjusts the widths itself, but changing the texts of an existing row does not.
  m_list.AutoSizeColumns(-1, 20);
  m_changes.Changed(m_pApp);
  UpdateButtons();
}

void CSMSDlg::OnDelete() {
  if (m_list.DeleteSelectedRows() > 0) m_list.AutoSizeColumns(-1, 20);
  m_changes.Changed(m_pApp);
  // Empty fields also disable Add through FieldsComplete. The protocol returns to the first entry
  // rather than to no choice.
  m_net.SetWindowText("");
  m_centre.SetWindowText("");
  m_comment.SetWindowText("");
  m_protocol.SetCurSel(0);
  UpdateButtons();
}

void CSMSDlg::LoadSelectedRow() {
  int row = m_list.GetFirstSelectedRow();
  // With no selection the fields keep what the user typed.
  if (row < 0) return;
  m_net.SetWindowText(m_list.GetItemText(row, 0));
  m_centre.SetWindowText(m_list.GetItemText(row, 1));
  SelectRowText(m_protocol, m_list, row, 2);
  m_comment.SetWindowText(m_list.GetItemText(row, 3));
}

void CSMSDlg::OnRowClick(NMHDR*, LRESULT* result) {
  *result = 0;
  LoadSelectedRow();
  UpdateButtons();
}

void CSMSDlg::TransferDialogData() {
  // Without a pending change the model stays as it is, so this page does not overwrite changes
  // made to it elsewhere.
  if (!m_changes.Take() || !m_pModel) return;
  m_pModel->SmsCentres.clear();
  for (int r = 0; r < m_list.GetItemCount(); ++r) {
    SmsCentreEntry e;
    e.Prefix = m_list.GetItemText(r, 0).GetString();
    e.SMSC = m_list.GetItemText(r, 1).GetString();
    // The number is derived from the text, not from the item data. An unlisted protocol is
    // therefore stored as 2 even if its row was never edited. The entries take the order of the
    // rows.
    e.Protocol = ProtocolNumber(m_list.GetItemText(r, 2).GetString());
    e.ProtocolText = ProtocolText(e.Protocol);
    e.Comment = m_list.GetItemText(r, 3).GetString();
    m_pModel->SmsCentres.push_back(e);
  }
  UpdateButtons();
}

void AddSMSDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  t.AddStrings(IDS_SMS_NET, "Netz", "Net", "R\xE9seau");
  t.AddStrings(IDS_SMS_CENTRE, "SMS-Center", "SMS-Center", "Centre SMS");
  t.AddStrings(IDS_SMS_PROTOCOL, "Protokoll", "Protocol", "Protocole");
  t.AddStrings(IDS_SMS_COMMENT, "Kommentar", "Comment", "Commentaire");
  t.AddStrings(IDS_SMS_TAP_ANALOG, "TAP-analog", "TAP-analog", "TAP analogique");
  t.AddStrings(IDS_SMS_UCP_ANALOG, "UCP-analog", "UCP-analog", "UCP analogique");
  // Texts are given in the order German, English, French. The French literals are split after \xE9
  // because a hexadecimal escape takes in every hex digit that follows, and the next letter, "e",
  // would become part of it.
  t.AddStrings(IDS_SMS_NET_EXISTS,
               "Ein Eintrag mit diesem Netz ist bereits in der Liste vorhanden und kann deshalb nicht hinzugef\xFCgt "
               "werden.",
               "An entry with this net already exists in the list and therefore cannot be added.",
               "Une entr\xE9"
               "e avec ce r\xE9seau existe d\xE9j\xE0 dans la liste et ne peut donc pas \xEAtre ajout\xE9"
               "e.");
  t.AddStrings(IDS_SMS_NEEDS_PORT, "Tipp: Zum Senden von SMS muss ein SMS-COM-Port vorhanden sein!",
               "Tip: A SMS comport has to exist to send SMS!",
               "Conseil : un port COM SMS doit exister pour envoyer des SMS !");
  // The protocol entries given here are replaced by FillProtocolBox when the dialog starts. The
  // list allows a single selection, which the handlers rely on when they use the first selected
  // row.
  DialogTemplate d = PageTemplate(IDD_SMS);
  d.Add(LText("Netz", IDC_SMS_NET_LABEL, 7, 7, 50, 8))
      .Add(EditText(IDC_SMS_NET, 7, 17, 50, 12))
      .Add(LText("SMS-Center", IDC_SMS_CENTRE_LABEL, 62, 7, 80, 8))
      .Add(EditText(IDC_SMS_CENTRE, 62, 17, 90, 12))
      .Add(LText("Protokoll", IDC_SMS_PROTOCOL_LABEL, 157, 7, 77, 8))
      .Add(ComboBox(IDC_SMS_PROTOCOL, 157, 17, 77, 80).Items({"TAP", "UCP", "TAP-analog"}))
      .Add(LText("Kommentar", IDC_SMS_COMMENT_LABEL, 7, 34, 100, 8))
      .Add(EditText(IDC_SMS_COMMENT, 7, 44, 227, 12))
      .Add(DefPushButton("&Hinzuf\xFCgen", IDC_ADD, 7, 62, 70, 14))
      .Add(PushButton("&Ersetzen", IDC_REPLACE, 85, 62, 70, 14))
      .Add(PushButton("&L\xF6schen", IDC_DELETE, 163, 62, 70, 14))
      .Add(Control("", IDC_PAGE_LIST, WC_LISTVIEW,
                   LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 7, 82, 227, 131));
  t.AddDialog(d);
}

/*
 * Edits a NetBIOS filter, a list of names and five flags, in a copy that OnOK alone writes, so
 * Cancel leaves it as it was passed in. OnInitDialog splits the stored names into the list and
 * ticks the flags; OnOK joins both again. The two buttons under the list serve three modes: in
 * browse mode they start adding or removing, in the other two they confirm or cancel. SetMode
 * switches captions and controls to match, while the handlers set the default button.
 */
#include "windows/zelvisdn/pages/NetBiosFilterDlg.h"

#include <cstring>

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/Resource.h"

namespace {
// Flag i uses the check box and the text at their first id plus i and the letter kFlagLetters[i];
// the three sequences have to stay in step.
constexpr int kFlagCount = 5;
}  // namespace

BEGIN_MESSAGE_MAP(CNetBiosFilterDlg, CDialog)
  ON_BN_CLICKED(IDC_NB_ADD, &CNetBiosFilterDlg::OnAdd)
  ON_BN_CLICKED(IDC_NB_DELETE, &CNetBiosFilterDlg::OnDelete)
END_MESSAGE_MAP()

CNetBiosFilterDlg::CNetBiosFilterDlg(const NetBiosFilter& filter, int, CWnd* parent)
    : CDialog(IDD, parent), m_filter(filter) {}

// The bar is among the refused characters because it separates the names in the stored string.
bool CNetBiosFilterDlg::IsValidName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  // The cast keeps characters above 127, such as umlauts, from counting as negative and so as
  // control characters.
  for (char ch : name)
    if (static_cast<unsigned char>(ch) < ' ' || std::strchr("\\/:*?\"<>|", ch)) return false;
  return true;
}

// "A|B" gives A and B, and "A|B|" gives the same, as the loop ends once it reaches the end of the
// string. An empty string gives no names, while "A||B" has an empty one in the middle.
std::vector<std::string> CNetBiosFilterDlg::SplitNames(const std::string& names) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < names.size()) {
    std::size_t bar = names.find('|', at);
    // The last name has no bar after it; taking the size instead ends the loop after this round.
    if (bar == std::string::npos) bar = names.size();
    out.push_back(names.substr(at, bar - at));
    at = bar + 1;
  }
  return out;
}

void CNetBiosFilterDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_NB_NAMES, m_names);
  DDX_Control(dx, IDC_NB_NAME, m_name);
}

BOOL CNetBiosFilterDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_pApp = ConfigApp();
  m_nMode = MODE_BROWSE;
  m_nLanguage = PageLanguage(m_pApp);
  SetWindowText(PageString(m_nLanguage, IDS_NB_CAPTION).c_str());
  SetPageTexts(*this, m_nLanguage,
               {{IDOK, IDS_OK}, {IDCANCEL, IDS_CANCEL}, {IDC_NB_FILTER_GROUP, IDS_NB_FILTER},
                {IDC_NB_NAMES_GROUP, IDS_NB_NAMES}});
  for (int i = 0; i < kFlagCount; ++i) {
    SetDlgItemText(IDC_NB_FIRST_FLAG + i, PageString(m_nLanguage, IDS_NB_FIRST_FLAG + i).c_str());
    // A letter counts wherever it stands in the string; the order of the letters does not matter.
    CheckDlgButton(IDC_NB_FIRST_FLAG + i, m_filter.Flags.find(kFlagLetters[i]) != std::string::npos);
  }
  for (const std::string& name : SplitNames(m_filter.Names)) m_names.AddString(name.c_str());
  // A first selection gives a delete right after opening something to work on.
  if (m_names.GetCount() > 0) m_names.SetSel(0, TRUE);
  SetMode(MODE_BROWSE);
  SetDefID(IDOK);
  return TRUE;
}

std::string CNetBiosFilterDlg::ItemText(int index) const {
  CString text;
  m_names.GetText(index, text);
  return text.GetString();
}

// Brings captions, the title of the action group and the name field in line with the mode. The
// list is locked outside browse mode, so the selection cannot change between starting a removal
// and confirming it.
void CNetBiosFilterDlg::SetMode(int mode) {
  m_nMode = mode;
  bool browsing = mode == MODE_BROWSE;
  SetPageTexts(*this, m_nLanguage,
               {{IDC_NB_ADD, browsing ? IDS_ADD : IDS_OK}, {IDC_NB_DELETE, browsing ? IDS_DELETE : IDS_CANCEL}});
  CWnd* group = GetDlgItem(IDC_NB_ACTION_GROUP);
  group->ShowWindow(browsing ? SW_HIDE : SW_SHOW);
  if (!browsing) group->SetWindowText(PageString(m_nLanguage, mode == MODE_ADDING ? IDS_ADD : IDS_DELETE).c_str());
  m_names.EnableWindow(browsing);
  m_name.ShowWindow(mode == MODE_ADDING ? SW_SHOW : SW_HIDE);
  if (mode == MODE_ADDING) {
    m_name.EnableWindow(TRUE);
    // The field starts empty and with the focus, so the next name can be typed at once.
    m_name.SetWindowText("");
    GotoDlgCtrl(&m_name);
  }
}

void CNetBiosFilterDlg::OnAdd() {
  switch (m_nMode) {
    case MODE_BROWSE:
      // Enter now confirms the typed name instead of closing the dialog through OK.
      SetDefID(IDC_NB_ADD);
      SetMode(MODE_ADDING);
      break;
    case MODE_ADDING: {
      CString text;
      m_name.GetWindowText(text);
      std::string name = text.GetString();
      // An empty field is ignored and adding goes on.
      if (name.empty()) break;
      if (!IsValidName(name)) {
        // The name stays in the field to be corrected.
        PageMessage(*this, m_nLanguage, IDS_NB_BAD_NAME, MB_OK | MB_ICONWARNING);
        GotoDlgCtrl(&m_name);
        return;
      }
      bool known = false;
      // The comparison is exact, so "PC1" and "pc1" count as two names. A name already listed is
      // dropped without a message.
      for (int i = 0; i < m_names.GetCount() && !known; ++i) known = ItemText(i) == name;
      if (!known) m_names.AddString(name.c_str());
      // Staying in this mode empties the field, ready for another name; the other button ends the
      // series.
      SetMode(MODE_ADDING);
      break;
    }
    case MODE_REMOVING:
      // Runs from the end because a deletion moves up the items behind it: with items 1 and 2
      // selected, deleting 1 first would turn 2 into 1 and skip it.
      for (int i = m_names.GetCount() - 1; i >= 0; --i)
        if (m_names.GetSel(i) > 0) m_names.DeleteString(static_cast<UINT>(i));
      if (m_names.GetCount() > 0) m_names.SetSel(0, TRUE);
      SetDefID(IDOK);
      SetMode(MODE_BROWSE);
      break;
  }
}

void CNetBiosFilterDlg::OnDelete() {
  // Outside browse mode this button means cancel: nothing is removed, names added before stay, and
  // Enter belongs to OK again.
  if (m_nMode != MODE_BROWSE) {
    SetMode(MODE_BROWSE);
    SetDefID(IDOK);
    return;
  }
  for (int i = 0; i < m_names.GetCount(); ++i)
    if (m_names.GetSel(i) > 0) {
      m_name.SetWindowText(ItemText(i).c_str());
      break;
    }
  // The other button now confirms the removal, so Enter has to go there.
  SetDefID(IDC_NB_ADD);
  SetMode(MODE_REMOVING);
}

void CNetBiosFilterDlg::OnOK() {
  m_filter.Names.clear();
  // The bar goes before each name but the first: A and B become "A|B". The names come in the order
  // of the list box, which sorts them, so it can differ from the order loaded.
  for (int i = 0; i < m_names.GetCount(); ++i) m_filter.Names += (i ? "|" : "") + ItemText(i);
  m_filter.Flags.clear();
  // The flags are rebuilt in the order of kFlagLetters; a stored letter that has no check box is
  // not kept.
  for (int i = 0; i < kFlagCount; ++i)
    if (IsDlgButtonChecked(IDC_NB_FIRST_FLAG + i)) m_filter.Flags += kFlagLetters[i];
  EndDialog(IDOK);
}

void AddNetBiosFilterDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  t.AddStrings(IDS_NB_CAPTION, "NetBIOS-Filter", "NetBIOS Filtering", "Filtrage NetBIOS");
  t.AddStrings(IDS_NB_FILTER, "Filter", "Filter", "Filtre");
  t.AddStrings(IDS_NB_NAMES, "NetBIOS-Namen", "NetBIOS Names", "Noms NetBIOS");
  t.AddStrings(IDS_NB_FIRST_FLAG, "Anfrage nach prim\xE4rem Dom\xE4nencontroller", "Query for Primary Domain Control",
               "Recherche du contr\xF4leur de domaine principal");
  t.AddStrings(IDS_NB_FIRST_FLAG + 1, "Ank\xFCndigung des lokalen Masters", "Local Master Announce",
               "Annonce du ma\xEEtre local");
  t.AddStrings(IDS_NB_FIRST_FLAG + 2, "Ank\xFCndigung der Arbeitsgruppe", "Workgroup Announce",
               "Annonce du groupe de travail");
  t.AddStrings(IDS_NB_FIRST_FLAG + 3, "Ank\xFCndigung des Rechners", "Host Announce", "Annonce de l'h\xF4te");
  t.AddStrings(IDS_NB_FIRST_FLAG + 4, "Namensdienst-Anfrage", "Name Service Query Request",
               "Requ\xEAte du service de noms");
  t.AddStrings(IDS_NB_BAD_NAME,
               "Ein NetBIOS-Name hat 1 bis 15 Zeichen und keines der Zeichen \\ / : * ? \" < > |.",
               "A NetBIOS name has 1 to 15 characters and none of the characters \\ / : * ? \" < > |.",
               "Un nom NetBIOS a de 1 \xE0 15 caract\xE8res et aucun des caract\xE8res \\ / : * ? \" < > |.");
  DialogTemplate d;
  d.id = IDD_NETBIOS_FILTER;
  d.caption = "NetBIOS-Filter";
  d.cx = 250;
  d.cy = 150;
  // The list box needs LBS_EXTENDEDSEL, as SetSel works on list boxes with multiple selection
  // only.
  d.Add(GroupBox("NetBIOS-Namen", IDC_NB_NAMES_GROUP, 7, 7, 110, 118))
      .Add(ListBox(IDC_NB_NAMES, 14, 19, 96, 64, LBS_NOTIFY | LBS_SORT | LBS_EXTENDEDSEL | WS_VSCROLL | WS_TABSTOP))
      .Add(GroupBox("", IDC_NB_ACTION_GROUP, 14, 84, 96, 22).Hidden())
      .Add(EditText(IDC_NB_NAME, 18, 92, 88, 12).Hidden())
      .Add(PushButton("&Hinzuf\xFCgen", IDC_NB_ADD, 14, 108, 46, 14))
      .Add(PushButton("&L\xF6schen", IDC_NB_DELETE, 64, 108, 46, 14))
      .Add(GroupBox("Filter", IDC_NB_FILTER_GROUP, 124, 7, 119, 118));
  // The boxes stand 20 units apart; the fifth runs from 100 to 116 and still fits the group, which
  // ends at 125.
  for (int i = 0; i < kFlagCount; ++i)
    d.Add(CheckBox("", IDC_NB_FIRST_FLAG + i, 130, 20 + 20 * i, 108, 16, BS_MULTILINE | WS_TABSTOP));
  d.Add(DefPushButton("OK", IDOK, 139, 130, 50, 14)).Add(PushButton("Abbrechen", IDCANCEL, 193, 130, 50, 14));
  t.AddDialog(d);
}

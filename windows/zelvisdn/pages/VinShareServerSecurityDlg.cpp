/*
 * Edits a text file of allowed and denied addresses, one entry per line with mark, address,
 * netmask and comment separated by tabs. m_lines is the master copy: ReadFile() fills it,
 * FillList() rebuilds the list control from it, and WriteFile() writes it back. Adding and
 * removing both change m_lines first, then rebuild the list, then write the file at once. If the
 * writing fails, the page drops its copy and reads the file again. The members ReadFile() and
 * WriteFile() hide the Win32 functions of the same name, so those need the leading "::".
 */
#include "windows/zelvisdn/pages/VinShareServerSecurityDlg.h"

#include <cstdio>

#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/PageIds.h"
#include "windows/zelvisdn/pages/Resource.h"
#include "windows/zelvisdn/pages/VinShareService.h"

namespace {

// The marks the page writes; the service knows these in every language.
constexpr const char* kAllowMark = "allow";
constexpr const char* kDenyMark = "deny";

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (;;) {
    std::size_t tab = line.find('\t', at);
    fields.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return fields;
    at = tab + 1;
  }
}

// True for an empty line as well. A blank is not a separator here, so a line of blanks counts as
// content.
bool OnlySeparators(const std::string& line) { return line.find_first_not_of("\t\r\n") == std::string::npos; }

}  // namespace

CVinShareServerSecurityDlg::CVinShareServerSecurityDlg(CWnd* parent) : CDialog(IDD, parent) {}

BEGIN_MESSAGE_MAP(CVinShareServerSecurityDlg, CDialog)
  ON_NOTIFY(IPN_FIELDCHANGED, IDC_VSSEC_ADDRESS, &CVinShareServerSecurityDlg::OnAddressChanged)
  ON_BN_CLICKED(IDC_VSSEC_ALLOW, &CVinShareServerSecurityDlg::OnAllow)
  ON_BN_CLICKED(IDC_VSSEC_DENY, &CVinShareServerSecurityDlg::OnDeny)
  ON_BN_CLICKED(IDC_VSSEC_REMOVE, &CVinShareServerSecurityDlg::OnRemove)
END_MESSAGE_MAP()

void CVinShareServerSecurityDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_VSSEC_ADDRESS, m_address);
  DDX_Control(dx, IDC_VSSEC_NETMASK, m_netmask);
  DDX_Control(dx, IDC_PAGE_LIST, m_list);
  DDX_Text(dx, IDC_VSSEC_COMMENT, m_comment);
  // A comment that is too long makes UpdateData(TRUE) fail, which stops AddEntry() before anything
  // is changed.
  DDV_MaxChars(dx, m_comment, kMaxComment);
}

BOOL CVinShareServerSecurityDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_pApp = ConfigApp();
  m_pModel = m_pApp ? m_pApp->Model : nullptr;
  SetPageIcon(*this);
  m_path = m_pModel ? AddressListPath(m_pModel->VinShare) : AddressListPath(VinShareSettings{});
  m_list.SetHighlightType(CSortListCtrl::HIGHLIGHT_ROW);
  const int widths[] = {60, 100, 100, 300};
  for (int i = 0; i < 4; ++i) m_list.InsertColumn(i, "", LVCFMT_LEFT, widths[i]);
  // Stops typing and pasting at the limit. Text set by the program is not held back by it; the
  // check in DoDataExchange covers that.
  static_cast<CEdit*>(GetDlgItem(IDC_VSSEC_COMMENT))->LimitText(kMaxComment);
  SetLanguageTexts();
  // Both buttons wait for a complete address; OnAddressChanged() enables them.
  GetDlgItem(IDC_VSSEC_ALLOW)->EnableWindow(FALSE);
  GetDlgItem(IDC_VSSEC_DENY)->EnableWindow(FALSE);
  ReadFile();
  return TRUE;
}

BOOL CVinShareServerSecurityDlg::PreTranslateMessage(MSG* msg) {
  if (SwallowsPageKey(msg) || IsEnterKey(msg)) return TRUE;
  return CDialog::PreTranslateMessage(msg);
}

void CVinShareServerSecurityDlg::SetLanguageTexts() {
  m_nLanguage = PageLanguage(m_pApp);
  SetPageTexts(*this, m_nLanguage,
               {{IDC_VSSEC_ADDRESS_LABEL, IDS_VSSEC_IP_ADDRESS},
                {IDC_VSSEC_NETMASK_LABEL, IDS_VSSEC_NETMASK},
                {IDC_VSSEC_COMMENT_LABEL, IDS_VSSEC_COMMENT},
                {IDC_VSSEC_ALLOW, IDS_VSSEC_ALLOW},
                {IDC_VSSEC_DENY, IDS_VSSEC_DENY},
                {IDC_VSSEC_REMOVE, IDS_VSSEC_REMOVE}});
  SetColumnTitles(m_list, m_nLanguage, {IDS_VSSEC_STATE, IDS_VSSEC_IP_ADDRESS, IDS_VSSEC_NETMASK, IDS_VSSEC_COMMENT});
}

// The whole file, cut at each LF; the text after the last LF is a line too.
void CVinShareServerSecurityDlg::ReadFile() {
  HANDLE f = CreateFileA(m_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // If the file cannot be opened, m_lines and the list stay as they are. A caller that wants them
  // empty in that case must clear them first, as WriteFile() does.
  if (f == INVALID_HANDLE_VALUE) return;
  std::string text;
  char block[1024];
  DWORD got = 0;
  while (::ReadFile(f, block, sizeof block, &got, nullptr) && got) text.append(block, got);
  CloseHandle(f);
  m_lines.clear();
  std::size_t at = 0;
  // "a", CR LF, "b" gives the lines "a" and "b"; "a", CR LF gives only "a", because the loop ends
  // once the text is used up.
  while (at < text.size()) {
    std::size_t lf = text.find('\n', at);
    std::string line = text.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
    at = lf == std::string::npos ? text.size() : lf + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Lines without content are dropped here and so vanish from the file at the next write. Other
    // lines are kept as they stand, even if their mark is unknown to the page.
    if (!OnlySeparators(line)) m_lines.push_back(line);
  }
  FillList();
}

// One row per line; the row's data is the line's index.
void CVinShareServerSecurityDlg::FillList() {
  m_list.DeleteAllItems();
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    std::vector<std::string> f = Fields(m_lines[i]);
    // Short lines are padded for the columns and further fields are not shown. This touches only
    // the copy; the line in m_lines keeps all it had.
    f.resize(4);
    int row = m_list.InsertItem(static_cast<int>(i), f[0].c_str());
    for (int c = 1; c < 4; ++c) m_list.SetItemText(row, c, f[static_cast<std::size_t>(c)].c_str());
    m_list.SetItemData(row, static_cast<DWORD_PTR>(i));
  }
}

void CVinShareServerSecurityDlg::OnAddressChanged(NMHDR*, LRESULT* result) {
  *result = 0;
  DWORD address = 0;
  // GetAddress returns how many of the four fields are filled in. With "192.168.1." it is 3, and
  // the buttons stay disabled.
  BOOL complete = m_address.GetAddress(address) == 4;
  GetDlgItem(IDC_VSSEC_ALLOW)->EnableWindow(complete);
  GetDlgItem(IDC_VSSEC_DENY)->EnableWindow(complete);
}

void CVinShareServerSecurityDlg::OnAllow() { AddEntry(true); }
void CVinShareServerSecurityDlg::OnDeny() { AddEntry(false); }

void CVinShareServerSecurityDlg::AddEntry(bool allow) {
  if (!UpdateData(TRUE)) return;
  DWORD address = 0, netmask = 0;
  if (m_address.GetAddress(address) != 4) return;
  // The netmask is optional, and a partly filled one counts as none.
  bool withMask = m_netmask.GetAddress(netmask) == 4;
  // A tab, CR or LF of the comment would make another field or line.
  std::string comment = m_comment.GetString();
  std::erase_if(comment, [](char c) { return c == '\t' || c == '\r' || c == '\n'; });
  std::string line = std::string(allow ? kAllowMark : kDenyMark) + "\t" + DottedAddress(address) + "\t" +
                     (withMask ? DottedAddress(netmask) : std::string()) + "\t" + comment;
  // The entry goes to the end and is not compared with the others, so the same address can be
  // there more than once.
  m_lines.push_back(line);
  FillList();
  WriteFile();
}

// The selected row's own line, if it still holds the row's address.
void CVinShareServerSecurityDlg::OnRemove() {
  int row = m_list.GetNextItem(-1, LVNI_SELECTED);
  if (row < 0) return;
  // The index comes from the row's data and not from its position, so the right line is found
  // whatever the order of the rows.
  auto index = static_cast<std::size_t>(m_list.GetItemData(row));
  std::string address = m_list.GetItemText(row, 1).GetString();
  if (index >= m_lines.size() || Fields(m_lines[index]).size() < 2 || Fields(m_lines[index])[1] != address) return;
  // Each later line moves down by one index, so the list has to be rebuilt before another row's
  // data can be used.
  m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(index));
  FillList();
  WriteFile();
}

void CVinShareServerSecurityDlg::WriteFile() {
  // The new list is written beside the old file and then renamed over it, so a failure halfway
  // leaves the old list untouched. The same folder also means the same volume, which MoveFileExA
  // needs here, as it is not allowed to copy.
  std::string temporary = m_path + ".new";
  HANDLE f = CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  bool ok = f != INVALID_HANDLE_VALUE;
  for (std::size_t i = 0; ok && i < m_lines.size(); ++i) {
    std::string line = m_lines[i] + "\r\n";
    DWORD written = 0;
    // Fewer bytes written than asked for counts as a failure, and the loop stops at the first one.
    ok = ::WriteFile(f, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) && written == line.size();
  }
  // CloseHandle comes first in the expression; after "ok &&" it would be skipped once a write had
  // failed, and the handle would stay open.
  if (f != INVALID_HANDLE_VALUE) ok = CloseHandle(f) && ok;
  // The rename is tried only after every write and the close succeeded.
  ok = ok && MoveFileExA(temporary.c_str(), m_path.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (ok) return;
  DeleteFileA(temporary.c_str());
  char text[600];
  // The translated text is the format string, so each language needs exactly one %s, for the path.
  // A result beyond the buffer is cut off.
  std::snprintf(text, sizeof text, PageString(m_nLanguage, IDS_VSSEC_WRITE_FAILED).c_str(), m_path.c_str());
  ::MessageBox(m_hWnd, text, PageString(m_nLanguage, IDS_CAPTION).c_str(), MB_OK | MB_ICONWARNING);
  // What is in force is what the file holds.
  m_lines.clear();
  // ReadFile() leaves everything as it is when the file cannot be opened, so without emptying both
  // first the rejected change would stay on display.
  m_list.DeleteAllItems();
  ReadFile();
}

void AddVinShareServerSecurityDlgResources(mfc::ResourceTable& t) {
  using namespace mfc;
  t.AddStrings(IDS_VSSEC_ALLOW, "Erlauben", "Allow", "Autoriser");
  t.AddStrings(IDS_VSSEC_DENY, "Ablehnen", "Deny", "Refuser");
  t.AddStrings(IDS_VSSEC_REMOVE, "Entfernen", "Remove", "Supprimer");
  t.AddStrings(IDS_VSSEC_STATE, "Status", "State", "\xC9tat");
  // The French literal is split after \xE9 because a hex escape takes all hex digits that follow,
  // and the "c" of "crite" is one.
  t.AddStrings(IDS_VSSEC_WRITE_FAILED,
               "Die Adressliste %s konnte nicht geschrieben werden.\nDie \xC4nderung ist nicht wirksam.",
               "The address list %s could not be written.\nThe change is not in force.",
               "La liste d'adresses %s n'a pas pu \xEAtre \xE9" "crite.\nLa modification n'est pas active.");
  t.AddStrings(IDS_VSSEC_IP_ADDRESS, "IP-Adresse", "IP Address", "Adresse IP");
  t.AddStrings(IDS_VSSEC_NETMASK, "Netzmaske", "Netmask", "Masque de r\xE9seau");
  t.AddStrings(IDS_VSSEC_COMMENT, "Kommentar", "Comment", "Commentaire");
  DialogTemplate d;
  d.id = IDD_VINSHARE_SECURITY;
  d.style = kChildDialogStyle;
  d.cx = 241;
  d.cy = 220;
  // The German captions are only the start values; SetLanguageTexts() replaces them while the
  // dialog is set up.
  d.Add(LText("IP-Adresse", IDC_VSSEC_ADDRESS_LABEL, 7, 9, 50, 8))
      .Add(Control("", IDC_VSSEC_ADDRESS, WC_IPADDRESS, WS_TABSTOP, 60, 7, 100, 14))
      .Add(LText("Netzmaske", IDC_VSSEC_NETMASK_LABEL, 7, 27, 50, 8))
      .Add(Control("", IDC_VSSEC_NETMASK, WC_IPADDRESS, WS_TABSTOP, 60, 25, 100, 14))
      .Add(LText("Kommentar", IDC_VSSEC_COMMENT_LABEL, 7, 45, 50, 8))
      .Add(EditText(IDC_VSSEC_COMMENT, 60, 43, 174, 14))
      .Add(PushButton("Erlauben", IDC_VSSEC_ALLOW, 184, 7, 50, 14))
      .Add(PushButton("Ablehnen", IDC_VSSEC_DENY, 184, 25, 50, 14))
      .Add(Control("", IDC_PAGE_LIST, WC_LISTVIEW, LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP,
                   7, 62, 227, 130))
      .Add(PushButton("Entfernen", IDC_VSSEC_REMOVE, 184, 198, 50, 14));
  t.AddDialog(d);
}

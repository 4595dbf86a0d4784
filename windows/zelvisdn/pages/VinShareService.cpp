/*
 * Stateless helpers for the sharing pages, which turn settings, typed text and numeric addresses
 * into the values a page works with. Both file paths follow one fallback rule, and column titles
 * are looked up again in the given language on each call.
 */
#include "windows/zelvisdn/pages/VinShareService.h"

#include <cctype>
#include <cstdio>

#include "platform/win32/System.h"
#include "windows/zelvisdn/pages/ConfigPages.h"
#include "windows/zelvisdn/pages/Resource.h"
#include "windows/zelvisdn/model/ModelRecords.h"

namespace {

// A configured path is returned unchanged; the name is joined to the system directory only when
// the setting is empty.
std::string InSystemDirectory(const std::string& configured, const char* name) {
  if (!configured.empty()) return configured;
  char dir[MAX_PATH] = {};
  GetSystemDirectoryA(dir, MAX_PATH);
  return std::string(dir) + "\\" + name;
}

}  // namespace

std::string AddressListPath(const VinShareSettings& s) {
  return InSystemDirectory(s.IPAddressListPath, kDefaultAddressListFile);
}

std::string ServiceLogPath(const VinShareSettings& s) { return InSystemDirectory(s.LogFilePath, kDefaultServiceLogFile); }

// Sets port only on success. Blanks between digits are refused, as is text that is empty or all
// blanks.
bool ParsePortText(const std::string& text, DWORD& port) {
  std::size_t a = text.find_first_not_of(' ');
  std::size_t b = text.find_last_not_of(' ');
  if (a == std::string::npos) return false;
  DWORD value = 0;
  for (std::size_t i = a; i <= b; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + static_cast<DWORD>(text[i] - '0');
    // Checked after each digit, so value never exceeds 655359 and cannot overflow however long the
    // text is: "65536" fails on its last digit.
    if (value > 65535) return false;
  }
  port = value;
  return true;
}

void SetPageIcon(CWnd& page) {
  HICON icon = ::LoadIcon(AfxGetResourceHandle(), MAKEINTRESOURCE(IDI_CPL));
  page.SetIcon(icon, TRUE);
  page.SetIcon(icon, FALSE);
}

void SetColumnTitles(CListCtrl& list, int language, std::initializer_list<UINT> titles) {
  if (!list.GetHeaderCtrl() || list.GetHeaderCtrl()->GetItemCount() != static_cast<int>(titles.size())) return;
  int column = 0;
  for (UINT id : titles) {
    std::string title = PageString(language, id);
    LVCOLUMN c{};
    c.mask = LVCF_TEXT;
    c.pszText = title.data();
    list.SetColumn(column++, &c);
  }
}

std::string DottedAddress(DWORD a) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return text;
}

// Version blocks of the process's resource modules, as version.dll gives them.
#include <cstring>
#include <string>

#include "platform/mfc/Internal.h"
#include "platform/mfc/Resources.h"
#include "platform/mfc/WinVer.h"
#include "platform/registry/Hive.h"

namespace {

// The array holds four characters and no closing null, so it must be compared and copied by its
// size, never handled as a C string.
constexpr char kMagic[4] = {'Z', 'V', 'E', 'R'};

// Finds the resource table of a loaded module by bare file name: "C:\app\Foo.dll" and "foo.dll"
// give the same answer, because the directory is cut off and case is ignored. Tables without a
// module name are skipped; no match gives null.
const mfc::ResourceTable* TableOfFile(LPCSTR fileName) {
  if (!fileName) return nullptr;
  std::string name = fileName;
  std::size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  for (auto& [instance, table] : mfc::detail::Ui().resources)
    if (!table->ModuleName().empty() && emu::registry::EqualNoCase(table->ModuleName(), name)) return table;
  return nullptr;
}

// "ZVER" then, per string, "<block>\0<name>\0<value>\0", and a final "\0".
std::string Serialize(const mfc::ResourceTable& t) {
  std::string data(kMagic, sizeof kMagic);
  for (const auto& [block, strings] : t.VersionStrings())
    for (const auto& [name, value] : strings) {
      data += block;
      data += '\0';
      data += name;
      data += '\0';
      data += value;
      data += '\0';
    }
  // An empty block name marks the end for the loop in VerQueryValueA. One string "B", "N", "1"
  // takes 4 + 2 + 2 + 2 + 1 = 11 bytes.
  data += '\0';
  return data;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  const mfc::ResourceTable* t = TableOfFile(fileName);
  // Zero stands both for an unknown file and for a module without version strings.
  return t && !t->VersionStrings().empty() ? static_cast<DWORD>(Serialize(*t).size()) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD length, LPVOID data) {
  const mfc::ResourceTable* t = TableOfFile(fileName);
  if (!t || !data) return FALSE;
  std::string bytes = Serialize(*t);
  // A buffer that is too short is left untouched; there is no partial copy.
  if (length < bytes.size()) return FALSE;
  std::memcpy(data, bytes.data(), bytes.size());
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
  if (!block || !subBlock || !buffer || std::memcmp(block, kMagic, sizeof kMagic) != 0) return FALSE;
  std::string path = subBlock;
  const std::string prefix = "\\StringFileInfo\\";
  // Queries outside \StringFileInfo\, the root "\" among them, get FALSE.
  if (path.rfind(prefix, 0) != 0) return FALSE;
  std::size_t slash = path.find('\\', prefix.size());
  if (slash == std::string::npos) return FALSE;
  // For "\StringFileInfo\040904B0\FileVersion" the block is "040904B0" and the name is
  // "FileVersion".
  std::string wantBlock = path.substr(prefix.size(), slash - prefix.size());
  std::string wantName = path.substr(slash + 1);
  const char* p = static_cast<const char*>(block) + sizeof kMagic;
  while (*p) {
    const char* b = p;
    const char* n = b + std::strlen(b) + 1;
    const char* v = n + std::strlen(n) + 1;
    if (emu::registry::EqualNoCase(b, wantBlock) && emu::registry::EqualNoCase(n, wantName)) {
      *buffer = const_cast<char*>(v);
      // The length counts the closing null, so the value "1.0" gives 4.
      if (length) *length = static_cast<UINT>(std::strlen(v) + 1);
      return TRUE;
    }
    p = v + std::strlen(v) + 1;
  }
  return FALSE;
}

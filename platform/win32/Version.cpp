/*
 * Turns an installed module's version strings into one flat byte block and looks values up in such
 * a block again. The size query and the fill both rebuild the block through the same helper, so
 * the size from the first call fits the second as long as the module's strings stay the same. The
 * lookup reads nothing but the caller's bytes and walks the entries in order. A failure to build a
 * block sets the last error, while a failed lookup just returns FALSE.
 */
#include "platform/win32/Version.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/Hive.h"
#include "platform/win32/ProcessState.h"
#include "platform/world/Machine.h"

namespace {

// Block: "ZVER", u32 total length, then entries of u16 key length, the key
// ("\StringFileInfo\<translation>\<name>") with a zero, u16 value length,
// the value with a zero (lengths little-endian, counting the zeros).
constexpr char kMagic[4] = {'Z', 'V', 'E', 'R'};

void Put16(std::vector<std::uint8_t>& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutText(std::vector<std::uint8_t>& out, const std::string& text) {
  // The stored length counts the closing zero: "X" becomes 02 00 58 00.
  Put16(out, text.size() + 1);
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

const emu::ModuleImage* ModuleOfFile(LPCSTR path) {
  std::string_view p(path);
  auto slash = p.find_last_of("\\/");
  if (slash != std::string_view::npos) p = p.substr(slash + 1);
  return emu::win32::CallingMachine().FindModule(p);
}

bool BlockOf(LPCSTR path, std::vector<std::uint8_t>& block) {
  if (!path || !*path) return emu::win32::Fail(ERROR_INVALID_PARAMETER, false);
  const emu::ModuleImage* image = ModuleOfFile(path);
  if (!image) return emu::win32::Fail(ERROR_FILE_NOT_FOUND, false);
  if (!image->version) return emu::win32::Fail(ERROR_RESOURCE_TYPE_NOT_FOUND, false);
  block.assign(kMagic, kMagic + 4);
  // Bytes 4 to 7 stay zero until the entries are in and the total is known. A single CompanyName
  // of "X" under translation 040704b0 gives 8 + (2 + 37) + (2 + 2) = 51 bytes.
  block.resize(8);
  for (const auto& [name, value] : image->version->strings) {
    PutText(block, "\\StringFileInfo\\" + image->version->translation + "\\" + name);
    PutText(block, value);
  }
  auto size = static_cast<std::uint32_t>(block.size());
  for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  return true;
}

std::size_t Get16(const std::uint8_t* p) { return p[0] | std::size_t{p[1]} << 8; }

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
  if (lpdwHandle) *lpdwHandle = 0;
  std::vector<std::uint8_t> block;
  if (!BlockOf(lptstrFilename, block)) return 0;
  return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
  std::vector<std::uint8_t> block;
  if (!BlockOf(lptstrFilename, block)) return FALSE;
  if (!lpData) return emu::win32::Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (dwLen < block.size()) return emu::win32::Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  std::memcpy(lpData, block.data(), block.size());
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
  if (!pBlock || !lpSubBlock || !lplpBuffer) return FALSE;
  const auto* p = static_cast<const std::uint8_t*>(pBlock);
  if (std::memcmp(p, kMagic, 4) != 0) return FALSE;
  std::size_t total = p[4] | std::size_t{p[5]} << 8 | std::size_t{p[6]} << 16 | std::size_t{p[7]} << 24;
  std::size_t at = 8;
  auto text = [&](std::size_t& pos, const char*& out) {
    if (pos + 2 > total) return std::size_t{0};
    std::size_t n = Get16(p + pos);
    // A zero length, an entry reaching past the total or a missing closing zero all count as
    // damage. The position then stays where it was and 0 is returned, so text handed out is always
    // zero-terminated within the total.
    if (n == 0 || pos + 2 + n > total || p[pos + 2 + n - 1] != 0) return std::size_t{0};
    out = reinterpret_cast<const char*>(p + pos + 2);
    pos += 2 + n;
    return n;
  };
  while (at < total) {
    const char* key = nullptr;
    const char* value = nullptr;
    if (!text(at, key)) return FALSE;
    std::size_t n = text(at, value);
    if (!n) return FALSE;
    // The value has been read before the keys are compared, so a matching key with a damaged value
    // fails instead of returning a pointer. Case is ignored in the whole path, translation
    // included.
    if (emu::registry::EqualNoCase(key, lpSubBlock)) {
      *lplpBuffer = const_cast<char*>(value);
      if (puLen) *puLen = static_cast<UINT>(n);
      return TRUE;
    }
  }
  return FALSE;
}

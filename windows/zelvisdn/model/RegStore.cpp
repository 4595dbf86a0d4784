/*
 * Wraps the Win32 registry calls around one owned handle, the current key, which the read, write
 * and value-delete methods work on. Open, CreateSubkey and CreateKey pass their result to Replace,
 * which closes the previous handle, so the object holds at most one. The existence checks and the
 * listings that take a root open a temporary handle instead and leave the current key alone. Reads
 * go through ReadValue when the length is unknown, while ReadDword and ReadRaw use a fixed buffer.
 * A key has to be opened or created before values can be accessed.
 */
#include "windows/zelvisdn/model/RegStore.h"

namespace {

constexpr DWORD kMaxValueName = 16384;  // the registry's limit, with the terminator

// Appends to the list and stops at the first call that does not succeed, so the end of the keys
// and an error look the same to the caller.
void ListSubkeys(HKEY key, std::vector<std::string>& list) {
  char name[MAX_PATH + 1];
  for (DWORD i = 0;; ++i) {
    // Reset on each round, because the call overwrites it with the length of the name it found,
    // without the terminator.
    DWORD length = sizeof name;
    if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    list.emplace_back(name, length);
  }
}

void ListValueNames(HKEY key, std::vector<std::string>& list) {
  // On the heap, since a buffer for the longest value name would take 16 KB of stack.
  std::vector<char> name(kMaxValueName);
  for (DWORD i = 0;; ++i) {
    DWORD length = kMaxValueName;
    if (RegEnumValueA(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    list.emplace_back(name.data(), length);
  }
}

// Cuts at the first zero but does not need one: the five bytes of "2.10" with its terminator and
// the four bytes without it give the same text.
std::string TextOf(const std::vector<BYTE>& bytes) {
  std::string text(bytes.begin(), bytes.end());
  auto zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

}  // namespace

CRegStore::~CRegStore() { Close(); }

// Takes ownership of the handle and closes the one held before. Passing nullptr just drops the
// current key.
void CRegStore::Replace(HKEY key) {
  if (key_) RegCloseKey(key_);
  key_ = key;
}

// The path is recorded before the attempt, so Path() names the requested key even when the open
// fails. The old handle is closed only after the new open, so it may itself serve as the root.
LONG CRegStore::Open(HKEY root, const std::string& subkey, REGSAM access) {
  path_ = subkey;
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(root, subkey.c_str(), 0, access, &key);
  Replace(rc == ERROR_SUCCESS ? key : nullptr);
  return rc;
}

// May be called repeatedly: without a current key it reports success. Path() keeps its last value.
LONG CRegStore::Close() {
  if (!key_) return ERROR_SUCCESS;
  LONG rc = RegCloseKey(key_);
  key_ = nullptr;
  return rc;
}

bool CRegStore::KeyExists(HKEY root, const std::string& subkey) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(root, subkey.c_str(), 0, KEY_READ, &key);
  if (rc == ERROR_SUCCESS) RegCloseKey(key);
  return rc != ERROR_FILE_NOT_FOUND;
}

// Any failure to open the key gives false, so a value below a key the user may not read counts as
// missing, whereas KeyExists reports such a key as present.
bool CRegStore::ValueExists(HKEY root, const std::string& subkey, const std::string& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, subkey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD size = 0;
  LONG rc = RegQueryValueExA(key, value.c_str(), nullptr, nullptr, nullptr, &size);
  RegCloseKey(key);
  return rc != ERROR_FILE_NOT_FOUND;
}

// The current key is the parent here and must stay open until the child exists, which is why
// Replace comes after the create. The path is not extended, so after OpenAndCreate Path() still
// names the parent.
LONG CRegStore::CreateSubkey(const std::string& name, DWORD* disposition) {
  HKEY key = nullptr;
  DWORD disp = 0;
  char noClass[] = "";
  LONG rc = RegCreateKeyExA(key_, name.c_str(), 0, noClass, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, &disp);
  Replace(rc == ERROR_SUCCESS ? key : nullptr);
  if (rc == ERROR_SUCCESS && disposition) *disposition = disp;
  return rc;
}

LONG CRegStore::CreateKey(HKEY root, const std::string& path, DWORD* disposition) {
  path_ = path;
  HKEY key = nullptr;
  DWORD disp = 0;
  LONG rc = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &disp);
  Replace(rc == ERROR_SUCCESS ? key : nullptr);
  if (rc == ERROR_SUCCESS && disposition) *disposition = disp;
  return rc;
}

LONG CRegStore::OpenAndCreate(HKEY root, const std::string& parent, const std::string& child, DWORD* disposition) {
  if (LONG rc = Open(root, parent, KEY_WRITE)) return rc;
  return CreateSubkey(child, disposition);
}

// The path is filled in either way, but the current key changes only when the key was missing.
// Callers should reopen by path rather than rely on the current key.
LONG CRegStore::EnsureSubkey(HKEY root, const std::string& parent, const std::string& child, std::string& path) {
  path = parent + "\\" + child;
  if (KeyExists(root, path)) return ERROR_SUCCESS;
  DWORD disposition = 0;
  return OpenAndCreate(root, parent, child, &disposition);
}

LONG CRegStore::WriteDword(const std::string& name, DWORD value) {
  // Lowest byte first, the order REG_DWORD uses: 0x01020304 is stored as 04 03 02 01.
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                         static_cast<BYTE>(value >> 24)};
  return RegSetValueExA(key_, name.c_str(), 0, REG_DWORD, bytes, sizeof bytes);
}

LONG CRegStore::WriteString(const std::string& name, const std::string& text) {
  return RegSetValueExA(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

LONG CRegStore::WriteBinary(const std::string& name, const BYTE* bytes, DWORD length) {
  return RegSetValueExA(key_, name.c_str(), 0, REG_BINARY, bytes, length);
}

// With separator 0, {"a", "b"} becomes a, 0, b, 0, 0. An empty text inside the list would read
// back as the end of the list, so this form suits non-empty texts only.
LONG CRegStore::WriteStringList(const std::string& name, const std::vector<std::string>& list, char separator) {
  std::string data;
  if (separator == 0) {
    for (const auto& text : list) {
      data += text;
      data += '\0';
    }
    data += '\0';
    return RegSetValueExA(key_, name.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) data += separator;
    data += list[i];
  }
  // Stored without a terminator, as the drivers and older versions expect.
  return RegSetValueExA(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size()));
}

LONG CRegStore::ReadValue(const std::string& name, std::vector<BYTE>& bytes, DWORD* type) {
  // Ask for the size, then read; retry should the value grow in between.
  for (;;) {
    DWORD size = 0;
    if (LONG rc = RegQueryValueExA(key_, name.c_str(), nullptr, type, nullptr, &size)) return rc;
    bytes.resize(size);
    LONG rc = RegQueryValueExA(key_, name.c_str(), nullptr, type, bytes.data(), &size);
    // The value grew between the two calls; start again with its new size.
    if (rc == ERROR_MORE_DATA) continue;
    if (rc == ERROR_SUCCESS) bytes.resize(size);
    return rc;
  }
}

LONG CRegStore::ReadDword(const std::string& name, DWORD& value) {
  BYTE bytes[4];
  DWORD size = sizeof bytes;
  DWORD type = REG_NONE;
  LONG rc = RegQueryValueExA(key_, name.c_str(), nullptr, &type, bytes, &size);
  // A value longer than four bytes shows up as ERROR_MORE_DATA; it is turned into the same code as
  // a wrong type or a shorter value.
  if (rc == ERROR_MORE_DATA) return ERROR_INVALID_DATA;
  if (rc != ERROR_SUCCESS) return rc;
  if (size != sizeof bytes || type != REG_DWORD) return ERROR_INVALID_DATA;
  value = DWORD{bytes[0]} | DWORD{bytes[1]} << 8 | DWORD{bytes[2]} << 16 | DWORD{bytes[3]} << 24;
  return ERROR_SUCCESS;
}

LONG CRegStore::ReadString(const std::string& name, std::string& text) {
  std::vector<BYTE> bytes;
  DWORD type = REG_NONE;
  if (LONG rc = ReadValue(name, bytes, &type)) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  text = TextOf(bytes);
  return ERROR_SUCCESS;
}

LONG CRegStore::ReadRaw(const std::string& name, BYTE* buffer, DWORD& size) {
  return RegQueryValueExA(key_, name.c_str(), nullptr, nullptr, buffer, &size);
}

LONG CRegStore::ReadStringList(const std::string& name, std::vector<std::string>& list, bool keepExisting,
                               bool backslashForm) {
  // Happens before the read, so without keepExisting a missing value leaves an empty list.
  if (!keepExisting) list.clear();
  std::vector<BYTE> bytes;
  if (LONG rc = ReadValue(name, bytes)) return rc;
  if (backslashForm) {
    std::string text = TextOf(bytes);
    std::size_t start = 0;
    // For "a\b" the parts start at 0 and 2, then start becomes 4 and the loop ends. Leading,
    // trailing or doubled backslashes give empty parts, which are skipped.
    while (start <= text.size()) {
      std::size_t end = text.find('\\', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) list.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return ERROR_SUCCESS;
  }
  std::string current;
  for (BYTE b : bytes) {
    if (b != 0) {
      current += static_cast<char>(b);
      continue;
    }
    if (current.empty()) return ERROR_SUCCESS;
    list.push_back(std::move(current));
    // A moved-from string has no specified content, so it is emptied before the next text is
    // collected.
    current.clear();
  }
  // Keeps a last text whose terminator is missing.
  if (!current.empty()) list.push_back(std::move(current));
  return ERROR_SUCCESS;
}

LONG CRegStore::DeleteValue(const std::string& name) { return RegDeleteValueA(key_, name.c_str()); }

LONG CRegStore::DeleteAllValues(HKEY root, const std::string& subkey) {
  if (root) {
    if (LONG rc = Open(root, subkey, KEY_READ | KEY_WRITE)) return rc;
  }
  // Always take the first value: deleting shifts the others down.
  std::vector<char> name(kMaxValueName);
  for (;;) {
    DWORD length = kMaxValueName;
    if (RegEnumValueA(key_, 0, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      return ERROR_SUCCESS;
    if (LONG rc = RegDeleteValueA(key_, name.data())) return rc;
  }
}

LONG CRegStore::DeleteKey(HKEY root, const std::string& subkey) {
  path_ = subkey;
  return RegDeleteKeyA(root, subkey.c_str());
}

LONG CRegStore::EnumSubkeys(HKEY root, const std::string& subkey, std::vector<std::string>& list) {
  list.clear();
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(root, subkey.c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return rc;
  ListSubkeys(key, list);
  RegCloseKey(key);
  return ERROR_SUCCESS;
}

LONG CRegStore::EnumSubkeys(std::vector<std::string>& list) {
  list.clear();
  // Tells "no current key" apart from a key without subkeys, which would both give an empty list.
  if (!key_) return ERROR_INVALID_HANDLE;
  ListSubkeys(key_, list);
  return ERROR_SUCCESS;
}

LONG CRegStore::EnumValueNames(HKEY root, const std::string& subkey, std::vector<std::string>& list) {
  list.clear();
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExA(root, subkey.c_str(), 0, KEY_READ, &key);
  if (rc != ERROR_SUCCESS) return rc;
  ListValueNames(key, list);
  RegCloseKey(key);
  return ERROR_SUCCESS;
}

LONG CRegStore::EnumValueNames(std::vector<std::string>& list) {
  list.clear();
  if (!key_) return ERROR_INVALID_HANDLE;
  ListValueNames(key_, list);
  return ERROR_SUCCESS;
}

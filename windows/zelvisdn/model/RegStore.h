#pragma once
// Registry wrapper of the configuration model: every registry access of the
// control panel goes through it. Operations return the Win32 code (0 =
// success) and never throw; a value that cannot be read leaves its output
// as it was, so callers preset their defaults.
#include <string>
#include <vector>

#include "platform/win32/Registry.h"

class CRegStore {
 public:
  CRegStore() = default;
  ~CRegStore();
  CRegStore(const CRegStore&) = delete;
  CRegStore& operator=(const CRegStore&) = delete;

  // Opens the subkey as the current key. The previous current key is
  // closed; after a failure there is no current key.
  LONG Open(HKEY root, const std::string& subkey, REGSAM access);
  LONG Close();

  // True unless opening the key for reading fails with ERROR_FILE_NOT_FOUND
  // (a key the user may not read exists). Neither touches the current key.
  bool KeyExists(HKEY root, const std::string& subkey);
  bool ValueExists(HKEY root, const std::string& subkey, const std::string& value);

  // Creates or opens the subkey below the current key with write access;
  // it becomes the current key.
  LONG CreateSubkey(const std::string& name, DWORD* disposition = nullptr);
  // Opens the parent for writing, then CreateSubkey(child).
  LONG OpenAndCreate(HKEY root, const std::string& parent, const std::string& child, DWORD* disposition = nullptr);
  // Creates the key with every missing level above it (or opens it) with
  // full access; it becomes the current key.
  LONG CreateKey(HKEY root, const std::string& path, DWORD* disposition = nullptr);
  // path = parent\child; creates the key below the root when it is missing.
  LONG EnsureSubkey(HKEY root, const std::string& parent, const std::string& child, std::string& path);

  LONG WriteDword(const std::string& name, DWORD value);
  LONG WriteString(const std::string& name, const std::string& text);  // REG_SZ with its terminator
  LONG WriteBinary(const std::string& name, const BYTE* bytes, DWORD length);
  // Separator '\\': the texts joined by backslashes as REG_SZ without a
  // terminator. Separator 0: REG_MULTI_SZ (each text, a zero, a final zero).
  LONG WriteStringList(const std::string& name, const std::vector<std::string>& list, char separator);

  // A value of another type or length gives ERROR_INVALID_DATA.
  LONG ReadDword(const std::string& name, DWORD& value);        // REG_DWORD, exactly 4 bytes
  LONG ReadString(const std::string& name, std::string& text);  // REG_SZ or REG_EXPAND_SZ, up to its first zero
  LONG ReadRaw(const std::string& name, BYTE* buffer, DWORD& size);
  // Unless keepExisting, empties the list first. Multi-string form: adds each
  // text up to the first empty one; backslash form: adds the non-empty parts
  // between backslashes. Values of any length; a missing terminator is
  // supplied.
  LONG ReadStringList(const std::string& name, std::vector<std::string>& list, bool keepExisting,
                      bool backslashForm);

  LONG DeleteValue(const std::string& name);
  // With a root, opens the subkey for reading and writing first (it becomes
  // the current key). Deletes every value of the current key and stops at
  // the first failing delete, returning its code.
  LONG DeleteAllValues(HKEY root = nullptr, const std::string& subkey = {});
  LONG DeleteKey(HKEY root, const std::string& subkey);  // the key must have no subkeys

  // The first form opens the key for reading and returns the open's code;
  // the second lists the current key. Both replace the list's content.
  LONG EnumSubkeys(HKEY root, const std::string& subkey, std::vector<std::string>& list);
  LONG EnumSubkeys(std::vector<std::string>& list);
  LONG EnumValueNames(HKEY root, const std::string& subkey, std::vector<std::string>& list);
  LONG EnumValueNames(std::vector<std::string>& list);

  HKEY CurrentKey() const { return key_; }
  const std::string& Path() const { return path_; }

 private:
  LONG ReadValue(const std::string& name, std::vector<BYTE>& bytes, DWORD* type = nullptr);
  void Replace(HKEY key);
  HKEY key_ = nullptr;
  std::string path_;
};

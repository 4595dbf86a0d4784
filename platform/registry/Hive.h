#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emu::registry {

enum ValueType : std::uint32_t {
  kNone = 0,
  kSz = 1,
  kExpandSz = 2,
  kBinary = 3,
  kDword = 4,
  kMultiSz = 7,
};

// A value as the registry stores it: its type and its bytes. Strings are
// ANSI; whether a terminator is stored is up to the writer.
struct Value {
  std::string name;
  ValueType type = kNone;
  std::vector<std::uint8_t> data;

  // Interpretations; a value of another type gives nullopt.
  std::optional<std::string> AsString() const;  // kSz or kExpandSz, cut at the first NUL
  std::optional<std::uint32_t> AsDword() const;  // kDword with 4 bytes
  std::optional<std::vector<std::string>> AsMultiString() const;  // kMultiSz
};

class Key;
using KeyPtr = std::shared_ptr<Key>;

// One key: subkeys and values, names compared without case. Values keep
// the order in which they were first written; subkeys too.
class Key {
 public:
  explicit Key(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }

  KeyPtr FindSubkey(std::string_view name) const;
  KeyPtr CreateSubkey(std::string_view name);  // existing or new
  bool DeleteSubkey(std::string_view name);    // with everything below it
  const std::vector<KeyPtr>& Subkeys() const { return subkeys_; }

  const Value* FindValue(std::string_view name) const;
  void SetValue(std::string_view name, ValueType type, std::vector<std::uint8_t> data);
  bool DeleteValue(std::string_view name);
  const std::vector<Value>& Values() const { return values_; }

  // Typed writers: strings are stored with their terminator, multi-strings
  // as NUL-separated texts ending in an empty text.
  void SetString(std::string_view name, std::string_view text, ValueType type = kSz);
  void SetDword(std::string_view name, std::uint32_t value);
  void SetMultiString(std::string_view name, const std::vector<std::string>& texts);
  void SetBinary(std::string_view name, std::vector<std::uint8_t> bytes);

  bool deleted = false;  // set when the key was removed from its parent

 private:
  std::string name_;
  std::vector<KeyPtr> subkeys_;
  std::vector<Value> values_;
};

// The hive of one machine: the root keys HKEY_LOCAL_MACHINE,
// HKEY_CURRENT_USER, HKEY_USERS and HKEY_CLASSES_ROOT, addressed by paths
// such as "HKEY_LOCAL_MACHINE\SOFTWARE\CAPI20" (the short forms HKLM, HKCU,
// HKU and HKCR are accepted too).
class Hive {
 public:
  Hive();

  KeyPtr Open(std::string_view path) const;  // null when missing
  KeyPtr Create(std::string_view path);      // creates the missing keys
  bool Delete(std::string_view path);        // a key with its subtree

  // REGEDIT4 text of the whole hive, root keys in the order above.
  std::string ToRegedit4() const;
  // REGEDIT4 text of one key and everything below it, under its long path
  // ("HKEY_LOCAL_MACHINE\..."); the header alone when the key is missing.
  std::string ToRegedit4(std::string_view path) const;

  struct LoadError {
    std::string file;
    int line = 0;
    std::string message;
    std::string ToString() const;
  };
  // Replaces the hive's content by the text; on an error nothing is changed.
  std::optional<LoadError> LoadRegedit4(std::string_view text, const std::string& fileName = "<text>");
  // Merges the text into the hive (as an import does); on an error nothing is changed.
  std::optional<LoadError> ImportRegedit4(std::string_view text, const std::string& fileName = "<text>");

  std::optional<LoadError> LoadFile(const std::filesystem::path& file);
  bool SaveFile(const std::filesystem::path& file) const;

  // The hive is shared by every context of a machine; take this lock for
  // compound changes from several threads.
  std::recursive_mutex& Mutex() const { return mutex_; }

 private:
  static std::string RootName(std::string_view first);
  KeyPtr Walk(std::string_view path, bool create) const;
  static std::optional<LoadError> ParseInto(Hive& target, std::string_view text, const std::string& fileName);
  mutable std::recursive_mutex mutex_;
  std::vector<KeyPtr> roots_;
};

bool EqualNoCase(std::string_view a, std::string_view b);
// The long name of a root key ("HKLM" -> "HKEY_LOCAL_MACHINE"); empty when unknown.
std::string RootLongName(std::string_view first);
std::vector<std::string> SplitPath(std::string_view path);

}  // namespace emu::registry

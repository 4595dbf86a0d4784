/*
 * Holds a registry tree in memory and converts it to and from REGEDIT4 text. Paths are split at
 * backslashes and walked from one of four fixed roots, with names matched regardless of case, and
 * values are kept as typed raw bytes that the typed getters and setters encode. Loading and
 * importing parse into a separate hive and take over its roots only when the whole text was read,
 * so an error leaves the current tree as it was. The tree operations of the hive lock one mutex
 * and call each other while holding it, so that mutex must be recursive.
 */
#include "platform/registry/Hive.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace emu::registry {

bool EqualNoCase(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal takes its length from a alone and would otherwise
  // read past a shorter b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts matter: std::tolower is undefined for negative values, which a plain char
           // above 127 can have.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '\\') {
      // Empty parts are dropped, so leading, doubled and trailing backslashes do not count:
      // "\HKLM\\Soft\" gives HKLM and Soft.
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

// ---- Value ----------------------------------------------------------------

std::optional<std::string> Value::AsString() const {
  if (type != kSz && type != kExpandSz) return std::nullopt;
  // The text ends at the first zero byte, or at the end of the data if there is none, so
  // unterminated data is still readable.
  auto end = std::find(data.begin(), data.end(), 0);
  return std::string(data.begin(), end);
}

std::optional<std::uint32_t> Value::AsDword() const {
  if (type != kDword || data.size() != 4) return std::nullopt;
  // The bytes are stored lowest first: 78 56 34 12 reads as 0x12345678.
  return std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
         std::uint32_t(data[3]) << 24;
}

std::optional<std::vector<std::string>> Value::AsMultiString() const {
  if (type != kMultiSz) return std::nullopt;
  std::vector<std::string> out;
  std::string cur;
  for (std::uint8_t b : data) {
    if (b == 0) {
      // An empty string marks the end of the list, and bytes after it are ignored. "a", 0, "b", 0,
      // 0 gives a and b.
      if (cur.empty()) break;
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += static_cast<char>(b);
    }
  }
  // Keeps a last string that has no terminating zero.
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// ---- Key ------------------------------------------------------------------

KeyPtr Key::FindSubkey(std::string_view name) const {
  for (const auto& k : subkeys_)
    if (EqualNoCase(k->Name(), name)) return k;
  return nullptr;
}

KeyPtr Key::CreateSubkey(std::string_view name) {
  // An existing key is returned with its own spelling, so creating "SOFTWARE" where "Software"
  // exists changes nothing.
  if (auto k = FindSubkey(name)) return k;
  subkeys_.push_back(std::make_shared<Key>(std::string(name)));
  return subkeys_.back();
}

// Callers may still hold pointers to keys that leave the tree. The flag lets them find out, and it
// is set on the whole subtree because all of it becomes unreachable by path.
static void MarkDeleted(Key& key) {
  key.deleted = true;
  for (const auto& k : key.Subkeys()) MarkDeleted(*k);
}

bool Key::DeleteSubkey(std::string_view name) {
  auto it = std::find_if(subkeys_.begin(), subkeys_.end(),
                         [&](const KeyPtr& k) { return EqualNoCase(k->Name(), name); });
  if (it == subkeys_.end()) return false;
  // Must come before the erase, which invalidates the iterator and may release the last reference
  // to the key.
  MarkDeleted(**it);
  subkeys_.erase(it);
  return true;
}

const Value* Key::FindValue(std::string_view name) const {
  // The result points into values_, so it must not be used after the value is deleted or the list
  // has changed.
  for (const auto& v : values_)
    if (EqualNoCase(v.name, name)) return &v;
  return nullptr;
}

void Key::SetValue(std::string_view name, ValueType type, std::vector<std::uint8_t> data) {
  for (auto& v : values_) {
    if (EqualNoCase(v.name, name)) {
      // Overwriting keeps the value's position and the spelling of its name; only type and data
      // change.
      v.type = type;
      v.data = std::move(data);
      return;
    }
  }
  values_.push_back(Value{std::string(name), type, std::move(data)});
}

bool Key::DeleteValue(std::string_view name) {
  auto it = std::find_if(values_.begin(), values_.end(), [&](const Value& v) { return EqualNoCase(v.name, name); });
  if (it == values_.end()) return false;
  values_.erase(it);
  return true;
}

void Key::SetString(std::string_view name, std::string_view text, ValueType type) {
  std::vector<std::uint8_t> d(text.begin(), text.end());
  // The terminating zero is part of the stored data, as AsString and the text writer expect.
  d.push_back(0);
  SetValue(name, type, std::move(d));
}

void Key::SetDword(std::string_view name, std::uint32_t value) {
  SetValue(name, kDword,
           {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24)});
}

void Key::SetMultiString(std::string_view name, const std::vector<std::string>& texts) {
  std::vector<std::uint8_t> d;
  for (const auto& t : texts) {
    d.insert(d.end(), t.begin(), t.end());
    d.push_back(0);
  }
  // A second zero closes the list, so an empty list is stored as one zero byte. An empty text
  // inside the list would read back as its end.
  d.push_back(0);
  SetValue(name, kMultiSz, std::move(d));
}

void Key::SetBinary(std::string_view name, std::vector<std::uint8_t> bytes) { SetValue(name, kBinary, std::move(bytes)); }

// ---- Hive -----------------------------------------------------------------

namespace {
// This order is also the order of the roots in the written text. The spellings must equal the long
// names in RootLongName, because Walk compares them exactly.
const char* const kRoots[] = {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_USERS", "HKEY_CLASSES_ROOT"};
}

Hive::Hive() {
  for (const char* r : kRoots) roots_.push_back(std::make_shared<Key>(r));
}

std::string RootLongName(std::string_view first) {
  struct Alias {
    const char* shortName;
    const char* longName;
  };
  static const Alias aliases[] = {{"HKLM", "HKEY_LOCAL_MACHINE"},
                                  {"HKCU", "HKEY_CURRENT_USER"},
                                  {"HKU", "HKEY_USERS"},
                                  {"HKCR", "HKEY_CLASSES_ROOT"}};
  // Accepts the short or the long form in any case and returns the long one; an unknown root gives
  // an empty string.
  for (const auto& a : aliases)
    if (EqualNoCase(first, a.shortName) || EqualNoCase(first, a.longName)) return a.longName;
  return {};
}

std::string Hive::RootName(std::string_view first) { return RootLongName(first); }

KeyPtr Hive::Walk(std::string_view path, bool create) const {
  std::lock_guard lock(mutex_);
  auto parts = SplitPath(path);
  if (parts.empty()) return nullptr;
  std::string root = RootName(parts[0]);
  KeyPtr key;
  // An unknown root has an empty name that matches no key, so key stays null and the loop below is
  // skipped. Roots are never created here, not even with create set.
  for (const auto& r : roots_)
    if (r->Name() == root) key = r;
  // Without create, the first missing part makes key null, which ends the walk.
  for (std::size_t i = 1; key && i < parts.size(); ++i)
    key = create ? key->CreateSubkey(parts[i]) : key->FindSubkey(parts[i]);
  return key;
}

KeyPtr Hive::Open(std::string_view path) const { return Walk(path, false); }

KeyPtr Hive::Create(std::string_view path) { return Walk(path, true); }

bool Hive::Delete(std::string_view path) {
  std::lock_guard lock(mutex_);
  auto parts = SplitPath(path);
  // A path needs a root and at least one key below it, so the roots themselves cannot be deleted.
  if (parts.size() < 2) return false;
  std::string parentPath;
  // Rebuilds the path without its last part. The trailing backslash does no harm because SplitPath
  // drops empty parts.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) parentPath += parts[i] + "\\";
  auto parent = Open(parentPath);
  return parent && parent->DeleteSubkey(parts.back());
}

// ---- REGEDIT4 writer ------------------------------------------------------

namespace {

// Tells whether data can be written in quotes and come back unchanged: exactly one zero, at the
// end, and no line breaks, since the reader works by lines and adds the zero itself. Other data
// has to be written as hex.
bool PrintableString(const std::vector<std::uint8_t>& d) {
  if (d.empty() || d.back() != 0) return false;
  for (std::size_t i = 0; i + 1 < d.size(); ++i)
    if (d[i] == 0 || d[i] == '\r' || d[i] == '\n') return false;
  return true;
}

void WriteHex(std::ostringstream& out, std::size_t prefixLen, const std::vector<std::uint8_t>& d) {
  std::size_t col = prefixLen;
  char buf[4];
  for (std::size_t i = 0; i < d.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", d[i]);
    out << buf;
    col += 2;
    if (i + 1 < d.size()) {
      out << ',';
      ++col;
      // A byte and its comma take three columns, so a line that is at 76 or less before a byte
      // ends by column 80 with its backslash. The last byte has no comma and therefore never
      // starts an empty continuation.
      if (col > 76) {
        out << "\\\r\n  ";
        col = 2;
      }
    }
  }
}

std::string Quote(std::string_view s) {
  std::string q = "\"";
  for (char c : s) {
    // Only backslash and quote are escaped, which is exactly what ParseQuoted undoes.
    if (c == '\\' || c == '"') q += '\\';
    q += c;
  }
  return q + "\"";
}

void WriteKey(std::ostringstream& out, const Key& key, const std::string& path) {
  out << "[" << path << "]\r\n";
  // Values are written before the subkeys because each bracketed header changes the key that
  // following values belong to.
  for (const auto& v : key.Values()) {
    std::string name = v.name.empty() ? "@" : Quote(v.name);
    out << name << "=";
    // The quoted form carries no type, so other string types go out as hex with their type number.
    if (v.type == kSz && PrintableString(v.data)) {
      out << Quote(std::string(v.data.begin(), v.data.end() - 1));
    } else if (v.type == kDword && v.data.size() == 4) {
      // Room for "dword:", eight digits and the final zero, 15 in all.
      char buf[16];
      std::snprintf(buf, sizeof buf, "dword:%08x", *v.AsDword());
      out << buf;
    } else {
      std::string prefix = v.type == kBinary ? "hex:" : "hex(" + std::to_string(v.type) + "):";
      out << prefix;
      WriteHex(out, name.size() + 1 + prefix.size(), v.data);
    }
    out << "\r\n";
  }
  out << "\r\n";
  for (const auto& k : key.Subkeys()) WriteKey(out, *k, path + "\\" + k->Name());
}

}  // namespace

std::string Hive::ToRegedit4() const {
  std::lock_guard lock(mutex_);
  std::ostringstream out;
  out << "REGEDIT4\r\n\r\n";
  for (const auto& r : roots_) {
    // Untouched roots are left out, so an empty hive gives just the header.
    if (r->Values().empty() && r->Subkeys().empty()) continue;
    WriteKey(out, *r, r->Name());
  }
  return out.str();
}

std::string Hive::ToRegedit4(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::ostringstream out;
  out << "REGEDIT4\r\n\r\n";
  // A path that does not exist gives the header alone. Past this check the path has a valid root
  // and every part of it exists, so with the lock held the pointers in the loop below are not
  // null.
  if (!Open(path)) return out.str();
  // The path with the names as the keys spell them.
  auto parts = SplitPath(path);
  std::string full = RootLongName(parts.front());
  KeyPtr key = Open(full);
  for (std::size_t i = 1; i < parts.size(); ++i) {
    key = key->FindSubkey(parts[i]);
    full += "\\" + key->Name();
  }
  WriteKey(out, *key, full);
  return out.str();
}

// ---- REGEDIT4 reader ------------------------------------------------------

std::string Hive::LoadError::ToString() const { return file + ":" + std::to_string(line) + ": " + message; }

namespace {

struct Parser {
  std::string_view text;
  std::string file;
  std::size_t pos = 0;
  int lineNo = 0;

  // Next logical line (hex continuations joined), without its line end.
  bool NextLine(std::string& line, int& firstLine) {
    line.clear();
    if (pos >= text.size()) return false;
    // For joined lines, errors report the number of the first one.
    firstLine = lineNo + 1;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      std::string_view raw = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
      pos = end == std::string_view::npos ? text.size() : end + 1;
      ++lineNo;
      if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
      // Indentation is removed from continuation pieces only; the first piece keeps its own.
      if (!line.empty()) {
        while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
      }
      line += raw;
      // A final backslash continues the line only when it contains "=hex". The backslash is
      // removed and the next piece appended, so "=hex:01,\" followed by "  02" becomes
      // "=hex:01,02".
      if (!line.empty() && line.back() == '\\' && line.find('=') != std::string::npos &&
          line.find("=hex") != std::string::npos) {
        line.pop_back();
        continue;
      }
      break;
    }
    return true;
  }
};

// Expects i on the opening quote and leaves it just behind the closing one, so the caller can
// check what follows. A missing quote at either end gives nothing.
std::optional<std::string> ParseQuoted(std::string_view s, std::size_t& i) {
  if (i >= s.size() || s[i] != '"') return std::nullopt;
  std::string out;
  for (++i; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      if (i + 1 >= s.size()) return std::nullopt;
      // The character after a backslash is taken as it is; there are no special escapes such as
      // one for a line break.
      out += s[++i];
    } else if (c == '"') {
      ++i;
      return out;
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> ParseHexList(std::string_view s) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  };
  skip();
  // An empty list is valid and means a value without data.
  if (i == s.size()) return out;
  while (true) {
    skip();
    std::size_t start = i;
    while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i]))) ++i;
    // One or two digits make a byte, so "a,0f" gives 0A 0F. A comma at the end fails here because
    // no digit follows it.
    if (i == start || i - start > 2) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(s.substr(start, i - start)), nullptr, 16)));
    skip();
    if (i == s.size()) return out;
    if (s[i] != ',') return std::nullopt;
    ++i;
  }
}

}  // namespace

// Applies each line to result as it goes and stops at the first error, leaving the earlier lines
// applied. That is why the callers pass a temporary hive.
std::optional<Hive::LoadError> Hive::ParseInto(Hive& result, std::string_view text, const std::string& fileName) {
  Parser p{text, fileName};
  std::string line;
  int lineNo = 0;
  bool sawHeader = false;
  KeyPtr current;
  // Captures lineNo by reference, so it reports the line that NextLine last returned.
  auto fail = [&](const std::string& msg) { return LoadError{fileName, lineNo, msg}; };
  while (p.NextLine(line, lineNo)) {
    std::string_view l = line;
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.remove_suffix(1);
    if (!sawHeader) {
      if (l.empty()) continue;
      // Only blank lines may come before the header; even a comment there is an error.
      if (l != "REGEDIT4") return fail("expected REGEDIT4 header");
      sawHeader = true;
      continue;
    }
    if (l.empty() || l.front() == ';') continue;
    if (l.front() == '[') {
      // A lone "[" fails this test too, which keeps size() - 2 below from going negative.
      if (l.back() != ']') return fail("unterminated key name");
      std::string_view path = l.substr(1, l.size() - 2);
      if (!path.empty() && path.front() == '-') {
        path.remove_prefix(1);
        if (RootName(SplitPath(path).empty() ? "" : SplitPath(path)[0]).empty()) return fail("unknown root key");
        // The result is ignored: deleting a key that is not there is no error, and a bare root is
        // left alone.
        result.Delete(path);
        // A deleted key cannot take values, so a value line before the next header is reported as
        // outside a key.
        current = nullptr;
        continue;
      }
      auto parts = SplitPath(path);
      if (parts.empty() || RootName(parts[0]).empty()) return fail("unknown root key");
      current = result.Create(path);
      continue;
    }
    if (!current) return fail("value outside a key");
    std::size_t i = 0;
    std::string name;
    // "@" stands for the default value, whose name is empty.
    if (l.front() == '@') {
      i = 1;
    } else {
      auto q = ParseQuoted(l, i);
      if (!q) return fail("bad value name");
      name = *q;
    }
    if (i >= l.size() || l[i] != '=') return fail("expected '='");
    std::string_view data = l.substr(i + 1);
    if (data == "-") {
      current->DeleteValue(name);
    } else if (!data.empty() && data.front() == '"') {
      std::size_t j = 0;
      auto s = ParseQuoted(data, j);
      // Parsing must end exactly at the end of the line, so text after the closing quote is an
      // error.
      if (!s || j != data.size()) return fail("bad string value");
      current->SetString(name, *s);
    } else if (data.substr(0, 6) == "dword:") {
      std::string_view digits = data.substr(6);
      // At most eight digits fit in 32 bits, and checking them first keeps std::stoul from
      // throwing. Fewer are fine: "dword:1f" is 31.
      if (digits.empty() || digits.size() > 8 ||
          !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return fail("bad dword value");
      current->SetDword(name, static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16)));
    } else if (data.substr(0, 4) == "hex:" || data.substr(0, 4) == "hex(") {
      ValueType type = kBinary;
      std::size_t colon = data.find(':');
      if (data[3] == '(') {
        std::size_t close = data.find(')');
        // The colon must directly follow the bracket, and the brackets must not be empty:
        // "hex(7):" has close at 5 and colon at 6, while "hex():" has close at 4 and fails.
        if (close == std::string_view::npos || close + 1 != colon || close == 4) return fail("bad hex type");
        std::string_view t = data.substr(4, close - 4);
        if (!std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }) ||
            t.size() > 8)
          return fail("bad hex type");
        type = static_cast<ValueType>(std::stoul(std::string(t), nullptr, 16));
      }
      auto bytes = ParseHexList(data.substr(colon + 1));
      if (!bytes) return fail("bad hex data");
      current->SetValue(name, type, std::move(*bytes));
    } else {
      return fail("unknown value format");
    }
  }
  // Reached when the text is empty or holds only blank lines.
  if (!sawHeader) return LoadError{fileName, p.lineNo, "expected REGEDIT4 header"};
  return std::nullopt;
}

namespace {
// Merges from into to: values of the same name are overwritten and matching subkeys are entered,
// while whatever else to holds is kept.
void CopyInto(const Key& from, Key& to) {
  for (const auto& v : from.Values()) to.SetValue(v.name, v.type, v.data);
  for (const auto& s : from.Subkeys()) CopyInto(*s, *to.CreateSubkey(s->Name()));
}

KeyPtr CloneKey(const Key& k) {
  // Builds new Key objects all the way down, so changes to the clone cannot reach the original
  // tree.
  auto c = std::make_shared<Key>(k.Name());
  CopyInto(k, *c);
  return c;
}
}  // namespace

std::optional<Hive::LoadError> Hive::ImportRegedit4(std::string_view text, const std::string& fileName) {
  std::lock_guard lock(mutex_);
  Hive copy;
  // A new hive starts with its own empty roots. They have to go, or each root would be there
  // twice.
  copy.roots_.clear();
  for (const auto& r : roots_) copy.roots_.push_back(CloneKey(*r));
  if (auto err = ParseInto(copy, text, fileName)) return err;
  // Key pointers taken before this still refer to the old tree, so callers must open their keys
  // again to see the imported data.
  roots_ = std::move(copy.roots_);
  return std::nullopt;
}

std::optional<Hive::LoadError> Hive::LoadRegedit4(std::string_view text, const std::string& fileName) {
  std::lock_guard lock(mutex_);
  // Starts from empty roots, so unlike an import this drops keys that the text does not mention.
  Hive fresh;
  if (auto err = ParseInto(fresh, text, fileName)) return err;
  roots_ = std::move(fresh.roots_);
  return std::nullopt;
}

std::optional<Hive::LoadError> Hive::LoadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return LoadError{file.string(), 0, "cannot open file"};
  std::stringstream ss;
  ss << in.rdbuf();
  return LoadRegedit4(ss.str(), file.string());
}

bool Hive::SaveFile(const std::filesystem::path& file) const {
  // The text is complete before any file is touched, and the lock is not held during the writing.
  std::string text = ToRegedit4();
  auto tmp = file;
  // Writes beside the target and renames at the end, so a failed write leaves the previous file
  // intact. The inner block closes the stream first, since Windows may refuse to rename an open
  // file.
  tmp += ".new";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    // Flushing here brings out write errors, such as a full disk, while they can still stop the
    // rename.
    if (!out.flush()) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  return !ec;
}

}  // namespace emu::registry

/*
 * Reads INF text into sections of lines and answers lookups on them. Parse joins and splits the
 * lines first, then gathers the [Strings] section, and replaces %name% last, so the strings may
 * stand behind the lines that use them. Lookups ignore case and give the first match. Directory
 * IDs stay in the text until a caller resolves them against a machine, whose folders and system
 * they depend on.
 */
#include "platform/setupapi/Inf.h"

#include <cctype>
#include <map>

#include "platform/registry/Hive.h"
#include "platform/world/Machine.h"

namespace emu::setupapi {

namespace {

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One logical line split into its key (before an unquoted "=") and fields;
// quotes removed, comments dropped.
struct RawLine {
  bool hasKey = false;
  std::string key;
  std::vector<std::string> fields;
};

// Tracks quotes character by character: commas, "=" and ";" have no special meaning inside them,
// and a doubled quote stands for one. The line A = "x ""y""", 3 ; note gives the key A and the
// fields x "y" and 3.
RawLine SplitLine(std::string_view line) {
  RawLine out;
  std::vector<std::string> tokens;
  std::string current;
  bool quoted = false, anyQuote = false, keyDone = false;
  auto finish = [&] {
    // A quoted field keeps its outer blanks, an unquoted one is trimmed.
    tokens.push_back(anyQuote ? current : Trim(current));
    current.clear();
    anyQuote = false;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < line.size() && line[i + 1] == '"') {
          current += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        current += c;
      }
      continue;
    }
    if (c == '"') {
      if (!anyQuote) current = Trim(current);
      quoted = anyQuote = true;
    } else if (c == ';') {
      break;
    } else if (c == ',') {
      finish();
    } else if (c == '=' && !keyDone && tokens.empty()) {
      // Only the first "=" before any comma ends a key; a later one is ordinary text.
      out.hasKey = true;
      keyDone = true;
      out.key = anyQuote ? current : Trim(current);
      current.clear();
      anyQuote = false;
    } else if (!anyQuote || !std::isspace(static_cast<unsigned char>(c))) {
      // Blanks behind a closing quote are not added, so "a" followed by a blank and a comma is
      // just a.
      current += c;
    }
  }
  bool empty = tokens.empty() && Trim(current).empty() && !anyQuote;
  if (!empty || out.hasKey) finish();
  // "key =" with nothing behind gives one empty field; a blank line none.
  if (!out.hasKey && empty) tokens.clear();
  out.fields = std::move(tokens);
  return out;
}

// Replaces %name% ignoring case and turns %% into a single percent sign. Inserted text is not
// searched again, and a percent sign without a partner is copied with the rest of the text.
std::string Substitute(std::string_view text, const std::map<std::string, std::string>& strings) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    std::size_t end = text.find('%', i + 1);
    if (end == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    std::string key(text.substr(i + 1, end - i - 1));
    if (key.empty()) {
      out += '%';
    } else if (auto it = strings.find(Lower(key)); it != strings.end()) {
      out += it->second;
    } else {
      out += text.substr(i, end - i + 1);  // a dirid or an unknown key stays
    }
    i = end;
  }
  return out;
}

}  // namespace

// Index 0 is the key, or the first field on a line without one; the fields count from 1. On a line
// without a key, 0 and 1 therefore give the same text.
std::optional<std::string> InfLine::Field(std::size_t index) const {
  if (index == 0) {
    if (!key.empty()) return key;
    return fields.empty() ? std::nullopt : std::optional<std::string>(fields[0]);
  }
  if (index > fields.size()) return std::nullopt;
  return fields[index - 1];
}

// Accepts decimal and 0x numbers without a sign: "0x1F" gives 1 * 16 + 15 = 31. Other characters
// and empty text give nullopt.
std::optional<long long> ParseInfNumber(std::string_view text) {
  std::string t = Trim(text);
  if (t.empty()) return std::nullopt;
  int base = 10;
  std::size_t at = 0;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    at = 2;
  }
  long long v = 0;
  for (; at < t.size(); ++at) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(t[at])));
    int d = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * base + d;
    // Tested after each digit, so a long run of digits ends here before it can overflow.
    if (v > 0xFFFFFFFFll) return std::nullopt;
  }
  return v;
}

std::optional<InfFile> InfFile::Parse(std::string_view text, unsigned* errorLine) {
  struct Pending {
    std::size_t section;
    RawLine line;
  };
  InfFile inf;
  std::vector<Pending> lines;
  std::optional<std::size_t> current;
  std::string logical;
  unsigned number = 0;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view raw = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // One past the end finishes the loop, so a last line without a newline is still read.
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++number;
    std::string part = Trim(raw);
    // A "\" at the end (outside a comment) continues the line.
    if (!part.empty() && part.back() == '\\' && part.find(';') == std::string::npos) {
      // Only the backslash goes; the blank before it stays. "a, \" followed by "b" is joined to
      // "a, b".
      part.pop_back();
      logical += part;
      continue;
    }
    logical += part;
    std::string line = Trim(logical);
    logical.clear();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      std::size_t close = line.find(']');
      if (close == std::string::npos) {
        // An unclosed section name is the one error Parse reports. Lines count from 1.
        if (errorLine) *errorLine = number;
        return std::nullopt;
      }
      std::string name = Trim(line.substr(1, close - 1));
      // A section name that appears again adds its lines to the first one.
      std::size_t found = inf.sections_.size();
      for (std::size_t i = 0; i < inf.sections_.size(); ++i)
        if (registry::EqualNoCase(inf.sections_[i].name, name)) found = i;
      if (found == inf.sections_.size()) inf.sections_.push_back({name, {}});
      current = found;
      continue;
    }
    if (!current) continue;  // lines before the first section are not read
    RawLine split = SplitLine(line);
    if (!split.hasKey && split.fields.empty()) continue;
    lines.push_back({*current, std::move(split)});
  }
  std::map<std::string, std::string> strings;
  // If a string is defined twice, the later one counts.
  for (const auto& p : lines)
    if (registry::EqualNoCase(inf.sections_[p.section].name, "Strings") && p.line.hasKey && !p.line.fields.empty())
      strings[Lower(p.line.key)] = p.line.fields[0];
  for (auto& p : lines) {
    InfLine l;
    l.key = Substitute(p.line.key, strings);
    for (const auto& f : p.line.fields) l.fields.push_back(Substitute(f, strings));
    inf.sections_[p.section].lines.push_back(std::move(l));
  }
  return inf;
}

const InfSection* InfFile::Section(std::string_view name) const {
  for (const auto& s : sections_)
    if (registry::EqualNoCase(s.name, name)) return &s;
  return nullptr;
}

const InfLine* InfFile::FindLine(std::string_view section, std::string_view key) const {
  const InfSection* s = Section(section);
  if (!s) return nullptr;
  for (const auto& l : s->lines)
    if (registry::EqualNoCase(l.key, key)) return &l;
  return nullptr;
}

std::optional<std::string> InfFile::Value(std::string_view section, std::string_view key) const {
  const InfLine* l = FindLine(section, key);
  return l ? l->Field(1) : std::nullopt;
}

std::optional<std::string> InfFile::DirIdPath(Machine& machine, int dirId) const {
  // Only the folder's last name is taken from the machine and put below C:\, which gives a path as
  // the emulated system sees it.
  std::string windows = "C:\\" + machine.WindowsDir().filename().string();
  std::string system = windows + "\\" + machine.SystemDir().filename().string();
  switch (dirId) {
    case kDirIdSource: return sourceDir;
    case kDirIdWindows: return windows;
    case kDirIdSystem: return system;
    case kDirIdDrivers: return IsWindowsNT(machine.Os()) ? system + "\\drivers" : system;
    case kDirIdInf: return windows + "\\inf";
    case kDirIdBootDrive: return std::string("C:");
    default: return std::nullopt;
  }
}

std::string InfFile::TargetPath(Machine& machine, std::string_view section) const {
  const InfLine* l = FindLine("DestinationDirs", section);
  if (!l) l = FindLine("DestinationDirs", "DefaultDestDir");
  // The drivers folder applies when no entry matches or its number is unknown. This ID has a path
  // on each system, so the result can be dereferenced.
  std::string path = *DirIdPath(machine, kDirIdDrivers);
  if (l) {
    auto id = l->Field(1) ? ParseInfNumber(*l->Field(1)) : std::nullopt;
    if (id) {
      if (auto p = DirIdPath(machine, static_cast<int>(*id))) path = *p;
    }
    // The subfolder is added to whichever folder was chosen above.
    if (auto sub = l->Field(2); sub && !sub->empty()) path += "\\" + *sub;
  }
  return path;
}

std::string InfFile::ExpandDirIds(Machine& machine, std::string_view text) const {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t end = text[i] == '%' ? text.find('%', i + 1) : std::string_view::npos;
    auto id = end != std::string_view::npos ? ParseInfNumber(text.substr(i + 1, end - i - 1)) : std::nullopt;
    auto path = id ? DirIdPath(machine, static_cast<int>(*id)) : std::nullopt;
    // Without a known ID just the percent sign is copied and the scan goes on behind it, so other
    // text in percent signs stays as it is.
    if (path) {
      out += *path;
      i = end;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace emu::setupapi

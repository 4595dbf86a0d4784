#pragma once
// An INF file as Setup reads it: sections of lines, each line an optional
// key and a list of fields; ";" starts a comment, "\" at a line's end
// continues it, fields are separated by commas and may be quoted ("" is a
// quote inside quotes); %key% is replaced by the [Strings] entry (%% by a
// percent sign, a dirid such as %12% by its folder). Sections of the same
// name are one section; names are compared without case.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emu {
class Machine;
}

namespace emu::setupapi {

struct InfLine {
  std::string key;                  // empty when the line has no "="
  std::vector<std::string> fields;  // the values (the whole line when it has no key)
  // Field n as SetupGetStringField numbers them: 0 the key (the first field
  // of a line without one), 1 … the values.
  std::optional<std::string> Field(std::size_t index) const;
};

struct InfSection {
  std::string name;
  std::vector<InfLine> lines;
};

// Folder ids of INF files.
inline constexpr int kDirIdSource = 1;
inline constexpr int kDirIdWindows = 10;
inline constexpr int kDirIdSystem = 11;
inline constexpr int kDirIdDrivers = 12;
inline constexpr int kDirIdInf = 17;
inline constexpr int kDirIdBootDrive = 24;

class InfFile {
 public:
  // Parses the text; errorLine gets the number (from 1) of the first line
  // that cannot be read (a section header without "]").
  static std::optional<InfFile> Parse(std::string_view text, unsigned* errorLine = nullptr);

  const InfSection* Section(std::string_view name) const;
  const InfLine* FindLine(std::string_view section, std::string_view key) const;  // first line with that key
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;  // its field 1
  const std::vector<InfSection>& Sections() const { return sections_; }

  // The Windows folder of a dirid on the machine ("C:\WINNT\System32\drivers");
  // the source folder is the INF's own.
  std::optional<std::string> DirIdPath(Machine& machine, int dirId) const;
  // The target folder of a section: its DestinationDirs entry, else
  // DefaultDestDir, else the drivers folder (with the entry's subfolder).
  std::string TargetPath(Machine& machine, std::string_view section) const;
  // %10%, %11% … in a text replaced by their folders.
  std::string ExpandDirIds(Machine& machine, std::string_view text) const;

  std::string sourceDir;  // Windows path of the folder the INF was read from
  std::string fileName;   // its own name

 private:
  std::vector<InfSection> sections_;
};

// Whole-number fields: decimal, or hexadecimal with "0x".
std::optional<long long> ParseInfNumber(std::string_view text);

}  // namespace emu::setupapi

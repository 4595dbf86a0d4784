#pragma once
// The trace program's own log "ZTrace.log" in the system folder: one entry
// a line ("HH:MM:SS -> " and the action), the whole text kept in memory for
// the log window. Only the entries of this run are added to the file when
// the program ends (another instance's entries stay), and the file is kept
// below a size by dropping its oldest lines.
#include <string>

class CActionLog {
 public:
  static constexpr std::size_t kMaxFileSize = 1024 * 1024;

  CActionLog();
  // The file's text (an unreadable file counts as empty).
  void Load();
  // "%.8s -> " with the local time of day, for the entries' formats.
  static std::string Prefix();
  void Add(const std::string& entry);  // with its CR LF
  const std::string& Text() const { return text_; }
  bool Changed() const { return !added_.empty(); }
  // Appends this run's entries; a file that cannot be written is left alone.
  void Save();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::string text_;
  std::string added_;
};

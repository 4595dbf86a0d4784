#pragma once
// The system event log of a machine and the message tables of the drivers
// that write into it. An entry keeps what the driver gave: the event code,
// the unique value, the insertion strings and the dump data. A message
// table maps (code, language) to the driver's text; rendering an entry
// puts the source name for %1 and the insertion strings for %2 and up.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nt/NtDef.h"
#include "platform/world/Machine.h"
#include "platform/world/Time.h"

namespace emu::nt {

inline constexpr std::uint16_t kLangEnglish = 1033;
inline constexpr std::uint16_t kLangGerman = 7;

struct EventLogEntry {
  std::string source;  // the driver's name ("zelvwan")
  std::uint32_t code = 0;
  std::uint32_t uniqueValue = 0;
  std::vector<std::u16string> strings;
  std::vector<std::uint8_t> dump;
  Ticks time = 0;

  std::string String(std::size_t index) const;  // an insertion string as 8-bit text ("" when absent)
  std::uint32_t DumpWord(std::size_t index) const;  // the index-th little-endian u32 of the dump data (0 when absent)
};

struct MessageText {
  std::uint32_t code;
  std::uint16_t language;
  const char* text;  // UTF-8
};

class EventLog {
 public:
  void Write(EventLogEntry entry);
  const std::vector<EventLogEntry>& Entries() const { return entries_; }
  std::vector<const EventLogEntry*> WithCode(std::uint32_t code) const;
  std::size_t Count(std::uint32_t code) const { return WithCode(code).size(); }
  void Clear() { entries_.clear(); }

  // The message table of a source; a later one replaces an earlier one.
  void RegisterMessageTable(std::string_view source, std::span<const MessageText> table);
  // The entry's text in the language; without a text for its code a fixed
  // "no description" line names the code and the source.
  std::string Format(const EventLogEntry& entry, std::uint16_t language = kLangEnglish) const;

 private:
  std::vector<EventLogEntry> entries_;
  std::vector<std::pair<std::string, std::vector<MessageText>>> tables_;
};

EventLog& EventLogOf(Machine& machine);

// Substitutes %1 (the source) and %2 … %99 (insertion strings) in a message
// text; a missing insertion string leaves its %n as it stands.
std::string ExpandMessage(std::string_view text, std::string_view source, const std::vector<std::u16string>& strings);
std::string Narrow(std::u16string_view text);  // UTF-16 to UTF-8
std::u16string Widen(std::string_view text);   // 8-bit (Latin-1) to UTF-16

}  // namespace emu::nt

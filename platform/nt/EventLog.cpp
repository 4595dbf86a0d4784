/*
 * Keeps event log entries in the order written and turns them into readable text. Drivers' UTF-16
 * insertion strings stay as they are in an entry and become UTF-8 only when read or formatted.
 * Formatting looks up the message text by source, code and language in the registered tables, then
 * fills in its placeholders. An entry can therefore be written before its source's table is
 * registered, as the lookup happens at format time.
 */
#include "platform/nt/EventLog.h"

#include <cstdio>

namespace emu::nt {

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below
      // as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::u16string Widen(std::string_view text) {
  std::u16string out;
  // Each byte becomes one unit, with no UTF-8 decoding. The unsigned step stops sign extension
  // where char is signed: 0xE9 becomes 0x00E9, not 0xFFE9.
  for (char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
  return out;
}

std::string EventLogEntry::String(std::size_t index) const {
  return index < strings.size() ? Narrow(strings[index]) : std::string();
}

// Reads the dump as little-endian words; index 1 takes bytes 4 to 7. A word not wholly inside the
// dump reads as 0.
std::uint32_t EventLogEntry::DumpWord(std::size_t index) const {
  std::size_t at = index * 4;
  if (at + 4 > dump.size()) return 0;
  return static_cast<std::uint32_t>(dump[at]) | (static_cast<std::uint32_t>(dump[at + 1]) << 8) |
         (static_cast<std::uint32_t>(dump[at + 2]) << 16) | (static_cast<std::uint32_t>(dump[at + 3]) << 24);
}

void EventLog::Write(EventLogEntry entry) { entries_.push_back(std::move(entry)); }

// The pointers refer to the log's own entries, not to copies.
std::vector<const EventLogEntry*> EventLog::WithCode(std::uint32_t code) const {
  std::vector<const EventLogEntry*> v;
  for (const auto& e : entries_)
    if (e.code == code) v.push_back(&e);
  return v;
}

// Registering a source again replaces its whole table, so Format finds at most one table per
// source.
void EventLog::RegisterMessageTable(std::string_view source, std::span<const MessageText> table) {
  for (auto& [name, texts] : tables_) {
    if (name == source) {
      texts.assign(table.begin(), table.end());
      return;
    }
  }
  tables_.emplace_back(std::string(source), std::vector<MessageText>(table.begin(), table.end()));
}

std::string ExpandMessage(std::string_view text, std::string_view source, const std::vector<std::u16string>& strings) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%' || i + 1 >= text.size() || text[i + 1] < '1' || text[i + 1] > '9') {
      out += text[i];
      continue;
    }
    std::size_t j = i + 1;
    int n = 0;
    while (j < text.size() && j < i + 3 && text[j] >= '0' && text[j] <= '9') n = n * 10 + (text[j++] - '0');
    if (n == 1) {
      out += source;
    } else if (n >= 2 && static_cast<std::size_t>(n - 2) < strings.size()) {
      // %1 is the source, so %2 is strings[0] and %12 is strings[10].
      out += Narrow(strings[n - 2]);
    } else {
      // A placeholder without a string stays visible as written.
      out.append(text.substr(i, j - i));
    }
    i = j - 1;
  }
  return out;
}

std::string EventLog::Format(const EventLogEntry& entry, std::uint16_t language) const {
  for (const auto& [name, texts] : tables_) {
    if (name != entry.source) continue;
    for (const auto& t : texts)
      if (t.code == entry.code && t.language == language) return ExpandMessage(t.text, entry.source, entry.strings);
  }
  // Reached for an unknown source, code or language; snprintf cuts a long source name to fit.
  char line[160];
  std::snprintf(line, sizeof line, "The description for Event ID 0x%08X in Source %s cannot be found.", entry.code,
                entry.source.c_str());
  return line;
}

EventLog& EventLogOf(Machine& machine) { return machine.Local<EventLog>(); }

}  // namespace emu::nt

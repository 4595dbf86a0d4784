/*
 * Splits text into lines and copies those that pass the filter. LinePasses reads fixed columns: it
 * first decides whether this is a trace line at all, then tests controller, error mark and class
 * in that order, and the first failing test rejects it.
 */
#include "mac/tessarine/trace/TraceFilter.h"

#include <cstring>
#include <utility>

namespace tessarine {

namespace traceline {
int ClassOf(std::string_view tag) {
  // The literal with \xBC is split so that the '4' is not read as part of the hex escape.
  static constexpr std::pair<std::string_view, int> kTags[] = {
      {"API ", 0}, {"CAPI", 1}, {"Capi", 1}, {"OS-X", 2}, {"APPL", 3},  {"DRVR", 4},  {"MEMO", 5},  {"KERN", 6},
      {"CH\xBC" "4", 7}, {"COMM", 8}, {"MLPP", 9}, {"NETW", 10}, {"????", 11}, {"DATA", -1}, {"Data", -1}};
  for (auto [t, bit] : kTags)
    if (tag == t) return bit;
  return -2;
}
}  // namespace traceline

bool LinePasses(std::string_view line, const TTraceFilter& f) {
  using namespace traceline;
  auto at = [&](std::size_t i) { return i < line.size() ? line[i] : '\0'; };
  bool own = line.substr(0, sizeof kOwnPrefix - 1) == kOwnPrefix;
  if (!own && !(at(3) == ':' && at(6) == ':' && at(9) == ':')) return false;
  // Missing columns of a short line read as no match: those tests pass.
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (digit(at(kController)) && digit(at(kController + 1))) {
    // Controller 7 is tested against bit 6, since numbering starts at 1.
    int n = (at(kController) - '0') * 10 + (at(kController + 1) - '0');
    // The all value stands for every controller, the 32nd too.
    if (n >= 1 && n <= 32 && f.controllers != kAllControllers && !(f.controllers & (SInt64{1} << (n - 1)))) return false;
  }
  int cls = line.size() >= kTag + 4 ? ClassOf(line.substr(kTag, 4)) : -2;
  bool hash = at(kHashMark) == '#';
  // Lines with '#' and data lines skip the error test; an unknown mark passes it.
  if (!hash && cls != -1) {
    std::string_view mark = line.size() >= kErrorMark + 2 ? line.substr(kErrorMark, 2) : std::string_view{};
    int bit = mark == "**" ? 0 : mark == ".." ? 1 : mark == "  " ? 2 : -1;
    if (bit >= 0 && !(f.errors & (SInt64{1} << bit))) return false;
  }
  if (hash) return (f.classes & (SInt64{1} << 12)) != 0;
  if (cls == -1) return f.data;
  if (cls >= 0) return (f.classes & (SInt64{1} << cls)) != 0;
  return true;
}

void FilterText(char* text, char* out, UInt32 count, UInt32* outLength, const TTraceFilter& filter) {
  UInt32 written = 0, start = 0;
  // Line feeds become CRs in the caller's buffer. CR LF thus yields an extra empty line, which
  // LinePasses rejects, and a tail without a line end is not copied.
  for (UInt32 i = 0; text && i < count; ++i) {
    if (text[i] == '\n') text[i] = '\r';
    if (text[i] != '\r') continue;
    std::string_view line(text + start, i - start);
    if (out && LinePasses(line, filter)) {
      std::memcpy(out + written, text + start, i + 1 - start);
      written += i + 1 - start;
    }
    start = i + 1;
  }
  if (outLength) *outLength = written;
}

}  // namespace tessarine

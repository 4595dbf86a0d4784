/*
 * Finds text by comparing the pattern from its last character backwards and skipping ahead by a
 * table. FindNextIn uses that search after the current selection, wraps to the start unless told
 * to stop at the end, and then applies the whole-word test to the single hit.
 */
#include "mac/tessarine/trace/FindText.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tessarine {

namespace {
unsigned char Lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }
bool WordChar(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }
}  // namespace

SInt32 bm_search(const char* text, SInt32 length, const char* pattern, bool caseSensitive) {
  if (!text || !pattern) return -1;
  SInt32 m = static_cast<SInt32>(std::strlen(pattern));
  if (m == 0 || length < m) return -1;
  // The pattern is lowered in a copy: the caller's find text stays as it is.
  std::string p(pattern, static_cast<std::size_t>(m));
  if (!caseSensitive)
    for (char& c : p) c = static_cast<char>(Lower(static_cast<unsigned char>(c)));
  SInt32 shift[256];
  std::fill(std::begin(shift), std::end(shift), m);
  // The distance from a character's last place to the pattern's end, leaving out the final
  // character so that no shift is zero. For "4711": '4' gives 3, '7' gives 2, '1' gives 1, others
  // 4.
  for (SInt32 i = 0; i < m - 1; ++i) shift[static_cast<unsigned char>(p[static_cast<std::size_t>(i)])] = m - 1 - i;
  auto at = [&](SInt32 i) {
    auto c = static_cast<unsigned char>(text[i]);
    return caseSensitive ? c : Lower(c);
  };
  for (SInt32 b = m; b <= length;) {
    SInt32 k = 0;
    while (k < m && at(b - 1 - k) == static_cast<unsigned char>(p[static_cast<std::size_t>(m - 1 - k)])) ++k;
    if (k == m) return b - m;
    b += shift[at(b - 1)];
  }
  return -1;
}

SInt32 FindNextIn(const std::string& text, SInt32 selectionStart, const std::string& pattern, const FindOptions& o) {
  SInt32 length = static_cast<SInt32>(text.size());
  // Starting one past the selection moves a repeated search on to the next match. A match at
  // offset 0 with the selection at 0 is reached by wrapping.
  SInt32 from = std::clamp(selectionStart + 1, SInt32{0}, length);
  SInt32 found = bm_search(text.data() + from, length - from, pattern.c_str(), o.caseSensitive);
  if (found >= 0) found += from;
  if (found < 0 && !o.stopAtEnd) found = bm_search(text.data(), length, pattern.c_str(), o.caseSensitive);
  if (found < 0) return -1;
  if (o.wholeWord) {
    auto end = static_cast<std::size_t>(found) + pattern.size();
    bool before = found > 0 && WordChar(static_cast<unsigned char>(text[static_cast<std::size_t>(found - 1)]));
    bool after = end < text.size() && WordChar(static_cast<unsigned char>(text[end]));
    // The first hit decides: a hit inside a word is no match, and the search ends there.
    if (before || after) return -1;
  }
  return found;
}

}  // namespace tessarine

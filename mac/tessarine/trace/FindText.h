#pragma once
// The search of the find window: Boyer-Moore-Horspool, and where find next
// lands from a selection.
#include <string>

#include "platform/cf/MacTypes.h"

namespace tessarine {

// The offset of the first match of the pattern in text[0, length), or -1.
// Without case sensitivity 'A' to 'Z' match 'a' to 'z' (in both).
SInt32 bm_search(const char* text, SInt32 length, const char* pattern, bool caseSensitive);

struct FindOptions {
  bool caseSensitive = false;
  bool wholeWord = false;
  bool stopAtEnd = false;
};
// Where find next selects in the text from the selection start: the match's
// offset, or -1 (also when whole words are asked and the match is part of a word).
SInt32 FindNextIn(const std::string& text, SInt32 selectionStart, const std::string& pattern, const FindOptions& options);

}  // namespace tessarine

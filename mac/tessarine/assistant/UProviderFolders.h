#pragma once
// The provider folders of the Resources folder as the assistant pages read
// them: one pass of at most 16 items; names beginning with "." are never
// offered.
#include <string>
#include <vector>

#include "platform/cf/CFBase.h"

namespace tessarine {

constexpr unsigned kFolderPass = 16;

// The offered item names (Mac Roman) of Resources/<folder>, or of
// Resources/<folder>/<country> when a country is given; false when the
// folder cannot be found or read.
bool ReadProviderFolder(const std::string& folder, ConstStringPtr country, std::vector<std::string>* names);

// A length-prefixed text as a Core Foundation string (Mac Roman); the caller releases it.
CFStringRef CFStringOfP(ConstStringPtr text);
CFStringRef CFStringOfText(const std::string& text);
bool SameText(ConstStringPtr a, ConstStringPtr b);  // exact: case and diacritics counted

}  // namespace tessarine

/*
 * Lists the entries of a provider folder and converts between the text forms the assistant uses. A
 * listing makes a single bulk read and turns the Unicode names into Mac Roman strings.
 */
#include "mac/tessarine/assistant/UProviderFolders.h"

#include <cstring>

#include "mac/tessarine/auth/UAuthorization.h"
#include "mac/tessarine/utils/StCFRef.h"
#include "platform/carbon/Files.h"
#include "platform/cf/CFString.h"

namespace tessarine {

CFStringRef CFStringOfP(ConstStringPtr text) {
  return CFStringCreateWithPascalString(nullptr, text, kCFStringEncodingMacRoman);
}

CFStringRef CFStringOfText(const std::string& text) {
  return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingMacRoman);
}

// The lengths are compared first, so memcmp stays within both texts.
bool SameText(ConstStringPtr a, ConstStringPtr b) { return a[0] == b[0] && std::memcmp(a + 1, b + 1, a[0]) == 0; }

bool ReadProviderFolder(const std::string& folder, ConstStringPtr country, std::vector<std::string>* names) {
  names->clear();
  StCFRef<CFStringRef> folderName(CFStringOfText(folder));
  FSRef ref;
  bool found;
  if (country) {
    StCFRef<CFStringRef> countryName(CFStringOfP(country));
    found = GetFSRefForProviderFolder(folderName, countryName, &ref);
  } else {
    found = GetFSRefForResourcesObject(folderName, &ref);
  }
  if (!found) return false;
  FSIterator iterator = nullptr;
  if (FSOpenIterator(&ref, kFSIterateFlat, &iterator) != noErr) return false;
  // One pass takes 16 entries at most, so of 20 files 4 are not seen. Hidden names use up places
  // too.
  HFSUniStr255 items[kFolderPass];
  ItemCount count = 0;
  OSErr err = FSGetCatalogInfoBulk(iterator, kFolderPass, &count, nullptr, kFSCatInfoNone, nullptr, nullptr, nullptr, items);
  FSCloseIterator(iterator);
  // Reaching the end of the folder is reported as an error although the names are valid: 5 files
  // give errFSNoMoreItems and a count of 5.
  if (err != noErr && err != errFSNoMoreItems) return false;
  for (ItemCount i = 0; i < count; ++i) {
    StCFRef<CFStringRef> name(CFStringCreateWithCharacters(nullptr, items[i].unicode, items[i].length));
    char text[256] = {0};
    // Names that cannot be written in Mac Roman are left out, like those starting with a dot.
    if (!name || !CFStringGetCString(name, text, sizeof text, kCFStringEncodingMacRoman) || text[0] == '.') continue;
    names->push_back(text);
  }
  return true;
}

}  // namespace tessarine

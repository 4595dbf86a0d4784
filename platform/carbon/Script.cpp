/*
 * Finds the system language in the user's preferences and compares length-prefixed Mac Roman
 * strings. The language comes from a small table that takes ISO codes and English names. The
 * comparison calls share one routine, which folds both strings byte by byte as the two sensitivity
 * flags ask and orders them by the folded byte values. The localised order runs that routine again
 * with stricter flags while the strings still look equal.
 */
#include "platform/carbon/Script.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "platform/cf/CoreFoundation.h"

namespace {

// Null, a value that is no string and text too long for the buffer all give an empty string, which
// LanguageOf answers with -1.
std::string Text(CFTypeRef v) {
  char buf[64];
  if (v && CFGetTypeID(v) == CFStringGetTypeID() &&
      CFStringGetCString(static_cast<CFStringRef>(v), buf, sizeof buf, kCFStringEncodingUTF8))
    return buf;
  return {};
}

SInt16 LanguageOf(std::string code) {
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Entry {
    const char* iso;
    const char* name;
    SInt16 lang;
  };
  static const Entry kTable[] = {
      {"en", "english", langEnglish}, {"fr", "french", langFrench},         {"de", "german", langGerman},
      {"it", "italian", langItalian}, {"nl", "dutch", langDutch},           {"sv", "swedish", langSwedish},
      {"es", "spanish", langSpanish}, {"da", "danish", langDanish},         {"pt", "portuguese", langPortuguese},
      {"nb", "norwegian", langNorwegian}, {"no", "norwegian", langNorwegian}, {"ja", "japanese", langJapanese},
  };
  // "pt_BR" gives "pt"; without a separator the whole code is kept. Names such as "German" match
  // on the full lower-case text instead.
  std::string iso = code.substr(0, code.find_first_of("_-"));
  for (const Entry& e : kTable)
    if (iso == e.iso || code == e.name) return e.lang;
  return -1;
}

// Only the first preferred language counts. If the table does not have it, AppleLocale is asked
// and then English is taken, not the second entry of the list.
SInt16 SystemLanguage() {
  CFPropertyListRef langs = CFPreferencesCopyAppValue(CFSTR("AppleLanguages"), kCFPreferencesAnyApplication);
  SInt16 lang = -1;
  if (langs && CFGetTypeID(langs) == CFArrayGetTypeID() && CFArrayGetCount(static_cast<CFArrayRef>(langs)) > 0)
    lang = LanguageOf(Text(CFArrayGetValueAtIndex(static_cast<CFArrayRef>(langs), 0)));
  // Released only now, because the array's value above is borrowed from it.
  if (langs) CFRelease(langs);
  if (lang >= 0) return lang;
  CFPropertyListRef locale = CFPreferencesCopyAppValue(CFSTR("AppleLocale"), kCFPreferencesAnyApplication);
  lang = LanguageOf(Text(locale));
  if (locale) CFRelease(locale);
  return lang >= 0 ? lang : SInt16{langEnglish};
}

// Mac Roman letters with diacritics: their base letter.
unsigned char BaseLetter(unsigned char c) {
  static const struct {
    unsigned char code;
    char base;
  } kLetters[] = {
      {0x80, 'A'}, {0x81, 'A'}, {0x82, 'C'}, {0x83, 'E'}, {0x84, 'N'}, {0x85, 'O'}, {0x86, 'U'}, {0x87, 'a'},
      {0x88, 'a'}, {0x89, 'a'}, {0x8A, 'a'}, {0x8B, 'a'}, {0x8C, 'a'}, {0x8D, 'c'}, {0x8E, 'e'}, {0x8F, 'e'},
      {0x90, 'e'}, {0x91, 'e'}, {0x92, 'i'}, {0x93, 'i'}, {0x94, 'i'}, {0x95, 'i'}, {0x96, 'n'}, {0x97, 'o'},
      {0x98, 'o'}, {0x99, 'o'}, {0x9A, 'o'}, {0x9B, 'o'}, {0x9C, 'u'}, {0x9D, 'u'}, {0x9E, 'u'}, {0x9F, 'u'},
      {0xCB, 'A'}, {0xCC, 'A'}, {0xCD, 'O'}, {0xD8, 'y'}, {0xD9, 'Y'}, {0xE5, 'A'}, {0xE6, 'E'}, {0xE7, 'A'},
      {0xE8, 'E'}, {0xE9, 'E'}, {0xEA, 'I'}, {0xEB, 'I'}, {0xEC, 'I'}, {0xED, 'I'}, {0xEE, 'O'}, {0xEF, 'O'},
      {0xF1, 'O'}, {0xF2, 'U'}, {0xF3, 'U'}, {0xF4, 'U'}, {0xF5, 'i'},
  };
  for (const auto& l : kLetters)
    if (l.code == c) return static_cast<unsigned char>(l.base);
  return c;
}

// Mac Roman lower-case letters with diacritics: their upper-case form.
unsigned char Upper(unsigned char c) {
  // toupper handles just the ASCII half; the accented letters of Mac Roman need the pairs below.
  if (c < 0x80) return static_cast<unsigned char>(std::toupper(c));
  static const unsigned char kPairs[][2] = {
      {0x87, 0xE7}, {0x88, 0xCB}, {0x89, 0xE5}, {0x8A, 0x80}, {0x8B, 0xCC}, {0x8C, 0x81}, {0x8D, 0x82},
      {0x8E, 0x83}, {0x8F, 0xE9}, {0x90, 0xE6}, {0x91, 0xE8}, {0x92, 0xEA}, {0x93, 0xED}, {0x94, 0xEB},
      {0x95, 0xEC}, {0x96, 0x84}, {0x97, 0xEE}, {0x98, 0xF1}, {0x99, 0xEF}, {0x9A, 0x85}, {0x9B, 0xCD},
      {0x9C, 0xF2}, {0x9D, 0xF4}, {0x9E, 0xF3}, {0x9F, 0x86}, {0xD8, 0xD9},
  };
  for (const auto& p : kPairs)
    if (p[0] == c) return p[1];
  return c;
}

// The second Upper is needed because a base letter can be lower case: 0xF5 has no upper-case form,
// becomes 'i' and only then 'I'.
unsigned char Fold(unsigned char c, bool caseSensitive, bool diacSensitive) {
  if (!caseSensitive) c = Upper(c);
  if (!diacSensitive) c = BaseLetter(c);
  if (!caseSensitive) c = Upper(c);
  return c;
}

// A null string counts as empty. When one string is the start of the other, the shorter comes
// first.
int Compare(ConstStr255Param a, ConstStr255Param b, bool caseSensitive, bool diacSensitive) {
  std::size_t na = a ? a[0] : 0, nb = b ? b[0] : 0;
  for (std::size_t i = 0; i < std::min(na, nb); ++i) {
    unsigned char x = Fold(a[i + 1], caseSensitive, diacSensitive), y = Fold(b[i + 1], caseSensitive, diacSensitive);
    if (x != y) return x < y ? -1 : 1;
  }
  return na == nb ? 0 : na < nb ? -1 : 1;
}

}  // namespace

SInt32 GetScriptManagerVariable(SInt16 selector) { return selector == smSysScript ? smRoman : 0; }

SInt32 GetScriptVariable(SInt16 script, SInt16 selector) {
  // 0 is also the code for English, so the answer for an unsupported script or selector looks the
  // same.
  if ((script != smRoman && script != smSystemScript) || selector != smScriptLang) return 0;
  return SystemLanguage();
}

SInt16 RelString(ConstStr255Param a, ConstStr255Param b, Boolean caseSensitive, Boolean diacSensitive) {
  return static_cast<SInt16>(Compare(a, b, caseSensitive, diacSensitive));
}

Boolean EqualString(ConstStr255Param a, ConstStr255Param b, Boolean caseSensitive, Boolean diacSensitive) {
  return Compare(a, b, caseSensitive, diacSensitive) == 0;
}

// A later pass runs only on a tie, so a base letter outweighs any accent before it: "éb" sorts
// before "ec" because B < C decides the first pass. The last argument is ignored.
SInt16 CompareString(ConstStr255Param a, ConstStr255Param b, const void*) {
  if (int r = Compare(a, b, false, false)) return static_cast<SInt16>(r);
  if (int r = Compare(a, b, false, true)) return static_cast<SInt16>(r);
  return static_cast<SInt16>(Compare(a, b, true, true));
}

/*
 * Answers locale queries from a built-in table, overlaid with the strings stored in the user's
 * International key. Item is the link between the two: it gives both the table's text for a locale
 * item and the registry value that may replace it. SetUserLocale uses that pairing to fill the
 * key, and GetLocaleInfoA uses it to read back. Registry access takes the registry mutex in
 * ReadUserValue and SetUserLocale, so callers must not hold it already.
 */
#include "platform/win32/Locale.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32/ProcessState.h"
#include "platform/world/Machine.h"

using namespace emu::win32;

namespace {

constexpr const char* kInternational = "HKEY_CURRENT_USER\\Control Panel\\International";
constexpr LCID kDefaultLcid = 0x0409;

struct LocaleData {
  LCID lcid;
  const char* language;  // native name
  const char* english;
  const char* abbrev;
  const char* country;
  const char* countryCode;
  const char* list;
  const char* decimal;
  const char* thousand;
  const char* currency;
  const char* monDecimal;
  const char* monThousand;
  const char* date;
  const char* time;
  const char* shortDate;
};

// Strings are single-byte text, with \xD6 for the O umlaut. "Fran\xE7" and "ais" are separate
// literals because the hex escape would otherwise swallow the a. DataOf falls back to index 3, so
// US English must stay the fourth row.
const LocaleData kLocales[] = {
    {0x0407, "Deutsch", "German", "DEU", "Deutschland", "49", ";", ",", ".", "DM", ",", ".", ".", ":", "dd.MM.yyyy"},
    {0x0807, "Deutsch", "German", "DES", "Schweiz", "41", ";", ".", "'", "SFr.", ".", "'", ".", ":", "dd.MM.yyyy"},
    {0x0C07, "Deutsch", "German", "DEA", "\xD6sterreich", "43", ";", ",", ".", "S", ",", ".", ".", ":", "dd.MM.yyyy"},
    {0x0409, "English", "English", "ENU", "United States", "1", ",", ".", ",", "$", ".", ",", "/", ":", "M/d/yyyy"},
    {0x0809, "English", "English", "ENG", "United Kingdom", "44", ",", ".", ",", "\xA3", ".", ",", "/", ":",
     "dd/MM/yyyy"},
    {0x040C, "Fran\xE7" "ais", "French", "FRA", "France", "33", ";", ",", " ", "F", ",", " ", "/", ":", "dd/MM/yyyy"},
    {0x080C, "Fran\xE7" "ais", "French", "FRB", "Belgique", "32", ";", ",", ".", "FB", ",", ".", "/", ":",
     "dd/MM/yyyy"},
};

// An unknown locale such as 0x0410 gets the US English row, including its lcid, so
// LOCALE_ILANGUAGE then reads 0409.
const LocaleData& DataOf(LCID lcid) {
  for (const auto& l : kLocales)
    if (l.lcid == lcid) return l;
  return kLocales[3];
}

// The value of a locale item and its name in the International key.
bool Item(const LocaleData& d, LCTYPE type, std::string& text, const char*& valueName) {
  char buf[16];
  // Staying null marks an item that has no registry value and so cannot be overridden by the user.
  valueName = nullptr;
  switch (type) {
    case LOCALE_ILANGUAGE:
      std::snprintf(buf, sizeof buf, "%04X", d.lcid);
      text = buf;
      return true;
    case LOCALE_SLANGUAGE: text = d.language; return true;
    case LOCALE_SENGLANGUAGE: text = d.english; return true;
    case LOCALE_SABBREVLANGNAME: text = d.abbrev; valueName = "sLanguage"; return true;
    case LOCALE_ICOUNTRY: text = d.countryCode; valueName = "iCountry"; return true;
    case LOCALE_SCOUNTRY: text = d.country; valueName = "sCountry"; return true;
    case LOCALE_SLIST: text = d.list; valueName = "sList"; return true;
    case LOCALE_SDECIMAL: text = d.decimal; valueName = "sDecimal"; return true;
    case LOCALE_STHOUSAND: text = d.thousand; valueName = "sThousand"; return true;
    // The digit counts are the same for every row, so they are not in the table.
    case LOCALE_IDIGITS: text = "2"; valueName = "iDigits"; return true;
    case LOCALE_SCURRENCY: text = d.currency; valueName = "sCurrency"; return true;
    case LOCALE_SMONDECIMALSEP: text = d.monDecimal; valueName = "sMonDecimalSep"; return true;
    case LOCALE_SMONTHOUSANDSEP: text = d.monThousand; valueName = "sMonThousandSep"; return true;
    case LOCALE_ICURRDIGITS: text = "2"; valueName = "iCurrDigits"; return true;
    case LOCALE_SDATE: text = d.date; valueName = "sDate"; return true;
    case LOCALE_STIME: text = d.time; valueName = "sTime"; return true;
    case LOCALE_SSHORTDATE: text = d.shortDate; valueName = "sShortDate"; return true;
    default: return false;
  }
}

// Leaves out untouched when the key or value is missing or does not read as a string.
// GetLocaleInfoA relies on this to keep the table's text.
bool ReadUserValue(emu::Machine& m, const char* name, std::string& out) {
  std::lock_guard lock(m.Registry().Mutex());
  auto key = m.Registry().Open(kInternational);
  const auto* v = key ? key->FindValue(name) : nullptr;
  auto s = v ? v->AsString() : std::nullopt;
  if (!s) return false;
  out = *s;
  return true;
}

// Reads the stored hex text, so "00000407" gives 0x0407. Missing or empty text, trailing
// characters or a zero value give the default instead. Only the low 16 bits are kept.
LCID UserLcid(emu::Machine& m) {
  std::string text;
  if (!ReadUserValue(m, "Locale", text) || text.empty()) return kDefaultLcid;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 16);
  return (end && *end == 0 && v) ? static_cast<LCID>(v & 0xFFFF) : kDefaultLcid;
}

}  // namespace

int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
  if (cchData < 0 || (cchData > 0 && !lpLCData)) return Fail(ERROR_INVALID_PARAMETER, 0);
  auto& m = CallingMachine();
  // Zero counts as the user default. Overrides apply only in this case: the system default
  // resolves to the same LCID but, like an explicit LCID, shows the table's own values.
  bool userDefault = Locale == LOCALE_USER_DEFAULT || Locale == 0;
  LCID lcid = (userDefault || Locale == LOCALE_SYSTEM_DEFAULT) ? UserLcid(m) : Locale & 0xFFFF;
  std::string text;
  const char* valueName = nullptr;
  // The no-override flag is a high bit on top of the item number and must be masked off before the
  // switch can match.
  if (!Item(DataOf(lcid), LCType & ~LOCALE_NOUSEROVERRIDE, text, valueName)) return Fail(ERROR_INVALID_FLAGS, 0);
  if (userDefault && valueName && !(LCType & LOCALE_NOUSEROVERRIDE)) ReadUserValue(m, valueName, text);
  // Sizes include the terminator, so "DM" needs 3. A buffer that is too small is left unwritten,
  // with no partial copy.
  int needed = static_cast<int>(text.size()) + 1;
  if (cchData == 0) return needed;
  if (cchData < needed) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
  std::memcpy(lpLCData, text.c_str(), text.size() + 1);
  return needed;
}

LCID GetUserDefaultLCID() { return UserLcid(CallingMachine()); }
// There is no separate system locale; both defaults come from the user's key.
LCID GetSystemDefaultLCID() { return UserLcid(CallingMachine()); }
LANGID GetUserDefaultLangID() { return static_cast<LANGID>(GetUserDefaultLCID()); }

namespace emu::win32 {

// Replaces earlier overrides of the stored items with the locale's own values.
void SetUserLocale(Machine& machine, LCID locale) {
  const LocaleData& d = DataOf(locale);
  std::lock_guard lock(machine.Registry().Mutex());
  auto key = machine.Registry().Create(kInternational);
  char lcid[16];
  // The requested number is stored even if the table lacks it: 0x0410 is written as 00000410 while
  // the other values are US English.
  std::snprintf(lcid, sizeof lcid, "%08X", locale);
  key->SetString("Locale", lcid);
  // Only items for which Item names a registry value belong here; others would be skipped by the
  // loop.
  static const LCTYPE kStored[] = {LOCALE_SABBREVLANGNAME, LOCALE_ICOUNTRY,    LOCALE_SCOUNTRY,     LOCALE_SLIST,
                                   LOCALE_SDECIMAL,        LOCALE_STHOUSAND,   LOCALE_IDIGITS,      LOCALE_SCURRENCY,
                                   LOCALE_SMONDECIMALSEP,  LOCALE_SMONTHOUSANDSEP, LOCALE_ICURRDIGITS, LOCALE_SDATE,
                                   LOCALE_STIME,           LOCALE_SSHORTDATE};
  for (LCTYPE t : kStored) {
    std::string text;
    const char* name = nullptr;
    if (Item(d, t, text, name) && name) key->SetString(name, text);
  }
}

}  // namespace emu::win32

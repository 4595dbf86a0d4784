#pragma once
// The user's regional settings. They live where Windows keeps them, in
// HKCU\Control Panel\International: "Locale" (the LCID as eight hex digits)
// and the user's overrides ("sCurrency", "sDecimal", "sThousand",
// "sMonDecimalSep", "sMonThousandSep", ...). GetLocaleInfoA for the user's
// default locale takes an override when one is stored and otherwise the
// locale's own value.
#include "platform/win32/Win32Types.h"

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCTYPE LOCALE_NOUSEROVERRIDE = 0x80000000;

constexpr LCTYPE LOCALE_ILANGUAGE = 0x00000001;
constexpr LCTYPE LOCALE_SLANGUAGE = 0x00000002;
constexpr LCTYPE LOCALE_SABBREVLANGNAME = 0x00000003;
constexpr LCTYPE LOCALE_ICOUNTRY = 0x00000005;
constexpr LCTYPE LOCALE_SCOUNTRY = 0x00000006;
constexpr LCTYPE LOCALE_SLIST = 0x0000000C;
constexpr LCTYPE LOCALE_SDECIMAL = 0x0000000E;
constexpr LCTYPE LOCALE_STHOUSAND = 0x0000000F;
constexpr LCTYPE LOCALE_IDIGITS = 0x00000011;
constexpr LCTYPE LOCALE_SCURRENCY = 0x00000014;
constexpr LCTYPE LOCALE_SMONDECIMALSEP = 0x00000016;
constexpr LCTYPE LOCALE_SMONTHOUSANDSEP = 0x00000017;
constexpr LCTYPE LOCALE_ICURRDIGITS = 0x00000019;
constexpr LCTYPE LOCALE_SDATE = 0x0000001D;
constexpr LCTYPE LOCALE_STIME = 0x0000001E;
constexpr LCTYPE LOCALE_SSHORTDATE = 0x0000001F;
constexpr LCTYPE LOCALE_SENGLANGUAGE = 0x00001001;

constexpr LANGID LANG_GERMAN = 0x07;
constexpr LANGID LANG_ENGLISH = 0x09;
constexpr LANGID LANG_FRENCH = 0x0C;
constexpr WORD PRIMARYLANGID(LANGID id) { return id & 0x3FF; }

// Characters stored, with the terminator; with cchData 0 the size needed.
int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData);
LCID GetUserDefaultLCID();
LCID GetSystemDefaultLCID();
LANGID GetUserDefaultLangID();

namespace emu {
class Machine;
}

namespace emu::win32 {

// Writes the International key of the machine's current user as Windows
// sets it up for the locale: "Locale" and the locale's own values. Known
// locales: German (0x0407, 0x0807, 0x0C07), English (0x0409, 0x0809),
// French (0x040C, 0x080C); others get the US English values.
void SetUserLocale(Machine& machine, LCID locale);

}  // namespace emu::win32

/*
 * Answers questions about the system it runs on: the Windows version, the user's language, the
 * CAPI device and the currency format. Apart from the version, the answers come from the registry
 * on each call, and nothing is kept between calls. The currency functions prefer the user's own
 * settings and fall back on defaults chosen by GetLanguage. A string splitter that needs no system
 * data completes the set.
 */
#include "windows/zelvisdn/model/VinUtil.h"

#include <cctype>
#include <vector>

#include "platform/win32/System.h"
#include "windows/zelvisdn/model/RegStore.h"

namespace {

constexpr const char* kInternational = "Control Panel\\International";
constexpr const char* kMaker = "ZELVANOUR";

std::string Upper(std::string text) {
  // toupper is undefined for negative values, which a plain char above 127 can be, hence the cast
  // to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// Returns 0, or -1 with the three outputs untouched if Windows gives no version. An unrecognized
// platform still returns 0, with OSTYPE_NONE and an empty name.
int CVinUtil::OSType(int& type, std::string& name, std::string& servicePack) {
  OSVERSIONINFOA version{};
  // GetVersionExA fails unless the size is set beforehand.
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExA(&version)) return -1;
  type = OSTYPE_NONE;
  name.clear();
  switch (version.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
      name = "Windows 3.1 (with Win32s)";
      break;
    case VER_PLATFORM_WIN32_WINDOWS:
      type = version.dwMinorVersion == 0 ? OSTYPE_W95 : OSTYPE_W98;
      name = version.dwMinorVersion == 0 ? "Windows 95" : "Windows 98";
      break;
    case VER_PLATFORM_WIN32_NT:
      // NT 4.0 has to be settled by its major version first. After that the minor version decides:
      // 5.1 is XP and 5.0 is Windows 2000.
      if (version.dwMajorVersion == 4) {
        type = OSTYPE_NT4;
        name = "Windows NT 4.0";
      } else if (version.dwMinorVersion == 1) {
        type = OSTYPE_WXP;
        name = "Windows XP";
      } else {
        type = OSTYPE_W2000;
        name = "Windows 2000";
      }
      break;
    default:
      break;
  }
  servicePack = version.szCSDVersion;
  return 0;
}

// LANGUAGE_NONE means the setting couldn't be read; a locale outside both lists counts as English.
int CVinUtil::GetLanguage() {
  CRegStore reg;
  std::string locale;
  if (reg.Open(HKEY_CURRENT_USER, kInternational, KEY_READ) != ERROR_SUCCESS) return LANGUAGE_NONE;
  if (reg.ReadString("Locale", locale) != ERROR_SUCCESS) return LANGUAGE_NONE;
  // The lists below use capital hex digits, so "0000040c" would not match without this.
  locale = Upper(locale);
  for (const char* german : {"00000407", "00000807", "00001407", "00000C07", "00001007"})
    if (locale == german) return LANGUAGE_GERMAN;
  for (const char* french : {"0000040C", "0000080C", "00000C0C", "0000100C", "00010C0C"})
    if (locale == french) return LANGUAGE_FRENCH;
  return LANGUAGE_ENGLISH;
}

// Takes the first CAPI subkey whose manufacturer contains kMaker. devicePath is written only on
// such a match; otherwise the result of the last manufacturer read is returned.
LONG CVinUtil::GetCapiDeviceName(std::string& devicePath) {
  CRegStore reg;
  std::vector<std::string> subkeys;
  if (LONG rc = reg.EnumSubkeys(HKEY_LOCAL_MACHINE, "SOFTWARE\\CAPI20", subkeys)) return rc;
  LONG last = ERROR_SUCCESS;
  for (const auto& subkey : subkeys) {
    if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\CAPI20\\" + subkey, KEY_READ)) return rc;
    std::string manufacturer;
    last = reg.ReadString("Manufacturer", manufacturer);
    // The drivers match the maker's name without regard to case; so do we.
    if (last != ERROR_SUCCESS || Upper(manufacturer).find(kMaker) == std::string::npos) continue;
    std::string deviceName;
    if (LONG rc = reg.ReadString("DeviceName", deviceName)) return rc;
    devicePath = "\\\\.\\" + deviceName;
    return ERROR_SUCCESS;
  }
  return last;
}

std::string CVinUtil::GetCurrencySymbol() {
  CRegStore reg;
  std::string currency;
  if (reg.Open(HKEY_CURRENT_USER, kInternational, KEY_READ) == ERROR_SUCCESS) reg.ReadString("sCurrency", currency);
  // An unreadable and an empty setting are treated alike: both lead to the default for the
  // language.
  if (!currency.empty()) return currency;
  switch (GetLanguage()) {
    case LANGUAGE_GERMAN: return "DM";
    case LANGUAGE_FRENCH: return "F";
    default: return "$";
  }
}

// Returns false with the outputs unchanged if the key can't be opened. Otherwise all four are set.
bool CVinUtil::GetCurrencySettings(std::string& currency, std::string& decimalSep, std::string& monDecimalSep,
                                   std::string& monThousandSep) {
  CRegStore reg;
  if (reg.Open(HKEY_CURRENT_USER, kInternational, KEY_READ) != ERROR_SUCCESS) return false;
  std::string cur, dec, monDec, monThou;
  reg.ReadString("sCurrency", cur);
  reg.ReadString("sDecimal", dec);
  reg.ReadString("sMonDecimalSep", monDec);
  reg.ReadString("sMonThousandSep", monThou);
  reg.Close();
  struct Defaults {
    // The initializers below go by position, and this order differs from that of the parameters.
    const char *currency, *monThousand, *monDecimal, *decimal;
  };
  int language = GetLanguage();
  Defaults d = language == LANGUAGE_GERMAN   ? Defaults{"DM", ".", ",", ","}
               : language == LANGUAGE_FRENCH ? Defaults{"F", ".", ",", ","}
                                             : Defaults{"$", ",", ".", "."};
  // Each value falls back separately, so a user's own symbol can be combined with default
  // separators.
  currency = cur.empty() ? d.currency : cur;
  decimalSep = dec.empty() ? d.decimal : dec;
  monDecimalSep = monDec.empty() ? d.monDecimal : monDec;
  monThousandSep = monThou.empty() ? d.monThousand : monThou;
  return true;
}

void CVinUtil::SplitString(const std::string& text, const std::string& separator, std::string& left,
                           std::string& right) {
  // Empty text leaves left and right as the caller had them.
  if (text.empty()) return;
  std::size_t at = separator.empty() ? std::string::npos : text.find(separator);
  // If the separator is empty or not found, the whole text goes to left and right is cleared.
  if (at == std::string::npos) {
    left = text;
    right.clear();
    return;
  }
  left = text.substr(0, at);
  right = text.substr(at + 1);
}

#pragma once
// Static helpers of the configuration model: the Windows version and its
// type code, the user's language and regional settings, the path of the
// ZelvCAPI device and splitting a text at a separator.
#include <string>

#include "platform/win32/Win32Types.h"

// Operating-system type codes used throughout the model.
enum OsTypeCode : int {
  OSTYPE_NONE = 0,  // not one of the systems below (Win32s, newer versions)
  OSTYPE_NT4 = 1,
  OSTYPE_W2000 = 2,
  OSTYPE_W95 = 3,
  OSTYPE_W98 = 4,
  OSTYPE_WXP = 5,
};

// Language codes: the user-interface texts sit at string id + 100 x code.
enum LanguageCode : int {
  LANGUAGE_NONE = -1,
  LANGUAGE_GERMAN = 0,
  LANGUAGE_ENGLISH = 1,
  LANGUAGE_FRENCH = 2,
};

class CVinUtil {
 public:
  // 0, or -1 when the version cannot be read. The type is OSTYPE_NONE for a
  // system that has no code.
  static int OSType(int& type, std::string& name, std::string& servicePack);
  static int GetLanguage();
  // "\\.\" and the DeviceName of the first HKLM\SOFTWARE\CAPI20 subkey whose
  // Manufacturer names the maker (in any case). Returns the Win32 code; the
  // path is unchanged unless a device was found.
  static LONG GetCapiDeviceName(std::string& devicePath);
  static std::string GetCurrencySymbol();
  // From HKCU\Control Panel\International; values that are missing or empty
  // take the language's defaults. False (outputs untouched) when the key
  // cannot be opened.
  static bool GetCurrencySettings(std::string& currency, std::string& decimalSep, std::string& monDecimalSep,
                                  std::string& monThousandSep);
  // left = the text before the first separator, right = the text after it;
  // no separator: left = text, right empty; an empty text changes nothing.
  static void SplitString(const std::string& text, const std::string& separator, std::string& left,
                          std::string& right);
};

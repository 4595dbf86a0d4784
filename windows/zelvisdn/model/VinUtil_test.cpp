/*
 * Runs the static helpers of CVinUtil on emulated Windows machines and compares what they return
 * and write with tables of expected values. Apart from the splitting test, a test builds a
 * TestMachine, changes its registry where the case needs it and then calls the helper, which takes
 * no machine argument and works on the one just built. Where a helper must leave its outputs
 * alone, they are filled with marker texts beforehand.
 */
#include "windows/zelvisdn/model/VinUtil.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/Locale.h"
#include "platform/win32/Win32Testing.h"

namespace {

using emu::OsKind;
using emu::win32::testing::TestMachine;
using emu::win32::testing::WindowsWith;

struct OsCase {
  OsKind os;
  const char* servicePack;
  int type;
  const char* name;
};

TEST(VinUtil, OSTypeOfEveryProfile) {
  // The version texts of Windows 95 and 98 carry blanks (" B", " A "), and the comparison is
  // exact, so OSType must hand them on untrimmed.
  const OsCase cases[] = {
      {OsKind::kWinNT4, "Service Pack 6", OSTYPE_NT4, "Windows NT 4.0"},
      {OsKind::kWin2000, "Service Pack 3", OSTYPE_W2000, "Windows 2000"},
      {OsKind::kWin95, " B", OSTYPE_W95, "Windows 95"},
      {OsKind::kWin98, " A ", OSTYPE_W98, "Windows 98"},
      {OsKind::kWinXP, "Service Pack 1", OSTYPE_WXP, "Windows XP"},
  };
  for (const auto& c : cases) {
    TestMachine t(c.os, WindowsWith(0x0409, c.servicePack));
    // No OsTypeCode has the value -5, so a call that fails to set the type cannot pass by chance.
    int type = -5;
    std::string name, sp;
    EXPECT_EQ(CVinUtil::OSType(type, name, sp), 0);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(sp, c.servicePack);
  }
}

// The locale loop calls this again and again on the same key, and the later value replaces the
// earlier one.
void SetInternational(TestMachine& t, const char* name, const char* value) {
  t.machine.Registry().Create("HKCU\\Control Panel\\International")->SetString(name, value);
}

TEST(VinUtil, LanguageFromTheLocaleInAnyCase) {
  // The low ten bits of a locale id name the primary language: 0x0407, 0x0c07 and 0x1407 all give
  // 0x07, German, and 0x00010c0c gives 0x0c, French. A language without texts of its own, such as
  // 0x0413, falls back to English.
  const std::pair<const char*, int> cases[] = {
      {"00000407", LANGUAGE_GERMAN},  {"00000c07", LANGUAGE_GERMAN},  {"00001407", LANGUAGE_GERMAN},
      {"0000040C", LANGUAGE_FRENCH},  {"00010c0c", LANGUAGE_FRENCH},  {"00000409", LANGUAGE_ENGLISH},
      {"00000413", LANGUAGE_ENGLISH}, {"", LANGUAGE_ENGLISH},
  };
  TestMachine t(OsKind::kWin2000);
  for (const auto& [locale, language] : cases) {
    SetInternational(t, "Locale", locale);
    EXPECT_EQ(CVinUtil::GetLanguage(), language) << locale;
  }
  // A missing value and a missing key must both give LANGUAGE_NONE, not the English fallback. The
  // value goes first because the key must still exist to delete it from.
  t.machine.Registry().Open("HKCU\\Control Panel\\International")->DeleteValue("Locale");
  EXPECT_EQ(CVinUtil::GetLanguage(), LANGUAGE_NONE);
  t.machine.Registry().Delete("HKCU\\Control Panel\\International");
  EXPECT_EQ(CVinUtil::GetLanguage(), LANGUAGE_NONE);
}

TEST(VinUtil, CapiDeviceOfTheMakersSubkeyInAnyCase) {
  TestMachine t(OsKind::kWin2000);
  std::string path = "unchanged";
  EXPECT_EQ(CVinUtil::GetCapiDeviceName(path), ERROR_FILE_NOT_FOUND);
  auto& hive = t.machine.Registry();
  auto first = hive.Create("HKLM\\SOFTWARE\\CAPI20\\CAPI201");
  first->SetString("Manufacturer", "Other Maker GmbH");
  first->SetString("DeviceName", "OtherCapi");
  // Another maker's subkey alone yields ERROR_SUCCESS with the path unchanged, so a caller has to
  // look at the path as well as the code.
  EXPECT_EQ(CVinUtil::GetCapiDeviceName(path), ERROR_SUCCESS);
  EXPECT_EQ(path, "unchanged");
  for (const char* maker : {"Zelvanour AG", "ZELVANOUR AG"}) {
    auto second = hive.Create("HKLM\\SOFTWARE\\CAPI20\\CAPI202");
    second->SetString("Manufacturer", maker);
    second->SetString("DeviceName", "ZelvCAPI0");
    path = "unchanged";
    EXPECT_EQ(CVinUtil::GetCapiDeviceName(path), ERROR_SUCCESS);
    EXPECT_EQ(path, "\\\\.\\ZelvCAPI0") << maker;
  }
  // A matching subkey without a device name is no device.
  hive.Open("HKLM\\SOFTWARE\\CAPI20\\CAPI202")->DeleteValue("DeviceName");
  path = "unchanged";
  EXPECT_EQ(CVinUtil::GetCapiDeviceName(path), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(path, "unchanged");
}

struct CurrencyCase {
  LCID locale;
  const char* currency;
  const char* decimal;
  const char* monDecimal;
  const char* monThousand;
};

TEST(VinUtil, CurrencySettingsOfTheUsersRegionalSettings) {
  const CurrencyCase cases[] = {
      {0x0407, "DM", ",", ",", "."},
      {0x0409, "$", ".", ".", ","},
      {0x040C, "F", ",", ",", " "},
  };
  for (const auto& c : cases) {
    TestMachine t(OsKind::kWinXP, WindowsWith(c.locale));
    std::string currency, decimal, monDecimal, monThousand;
    ASSERT_TRUE(CVinUtil::GetCurrencySettings(currency, decimal, monDecimal, monThousand));
    EXPECT_EQ(currency, c.currency);
    EXPECT_EQ(decimal, c.decimal);
    EXPECT_EQ(monDecimal, c.monDecimal);
    EXPECT_EQ(monThousand, c.monThousand);
    EXPECT_EQ(CVinUtil::GetCurrencySymbol(), c.currency);
  }
}

TEST(VinUtil, MissingCurrencyValuesTakeTheLanguagesDefaults) {
  TestMachine t(OsKind::kWin98, WindowsWith(0x040C));
  auto& hive = t.machine.Registry();
  // Three values are deleted and the fourth is emptied, so that all four results have to come from
  // the French defaults.
  for (const char* name : {"sCurrency", "sDecimal", "sMonThousandSep"})
    hive.Open("HKCU\\Control Panel\\International")->DeleteValue(name);
  SetInternational(t, "sMonDecimalSep", "");
  std::string currency, decimal, monDecimal, monThousand;
  ASSERT_TRUE(CVinUtil::GetCurrencySettings(currency, decimal, monDecimal, monThousand));
  // The thousands separator shows where the values come from: the default is a point, while the
  // regional settings of 0x040C have a blank.
  EXPECT_EQ(currency + decimal + monDecimal + monThousand, "F,,.");
  EXPECT_EQ(CVinUtil::GetCurrencySymbol(), "F");

  hive.Delete("HKCU\\Control Panel\\International");
  currency = "kept";
  EXPECT_FALSE(CVinUtil::GetCurrencySettings(currency, decimal, monDecimal, monThousand));
  EXPECT_EQ(currency, "kept");
  EXPECT_EQ(CVinUtil::GetCurrencySymbol(), "$");
}

TEST(VinUtil, SplitString) {
  struct Case {
    const char* text;
    const char* left;
    const char* right;
  };
  // The text is cut at the first separator only, so "a|b|c" leaves "b|c" on the right. The markers
  // L and R are set afresh for each case and survive an empty text.
  const Case cases[] = {{"4711|12", "4711", "12"}, {"4711", "4711", ""}, {"|12", "", "12"}, {"", "L", "R"},
                        {"a|b|c", "a", "b|c"}};
  for (const auto& c : cases) {
    std::string left = "L", right = "R";
    CVinUtil::SplitString(c.text, "|", left, right);
    EXPECT_EQ(left, c.left) << c.text;
    EXPECT_EQ(right, c.right) << c.text;
  }
}

}  // namespace

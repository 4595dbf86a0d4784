/*
 * Checks the version texts and the number formats against a simulated Mac whose files the tests
 * write themselves. The version tests feed packed numbers directly, then let the system and bundle
 * versions come from property lists. The number tests share a fixture that turns Pascal strings
 * into std::string and back; its machine is new for each test, so a region set in one does not
 * reach the next. Until a test calls Region, it expects the default separators, "," for decimals
 * and "." for thousands.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/utils/UFormatUtils.h"
#include "mac/tessarine/utils/VersionStrings.h"
#include "platform/cf/CFBundle.h"
#include "platform/cf/testdata/MacTestMachine.h"

namespace tessarine {
namespace {

using capibundle::PToString;
using capibundle::StringToP;

TEST(VersionStrings, PackedNumbers) {
  Str255 t;
  const std::pair<UInt16, const char*> shorts[] = {{0x1039, "10.3.9"}, {0x0922, "9.2.2"}, {0x1190, "11.9.0"}};
  for (auto& [v, text] : shorts) {
    GetShortStringVersion(v, t);
    EXPECT_EQ(PToString(t), text);
  }
  // 0x01118000 is a release with build 0 and shows no suffix, while 0x01118003 shows f3. In
  // 0x01113305 the stage 0x33 is unknown, so build 5 is dropped as well.
  const std::pair<UInt32, const char*> longs[] = {
      {0x01116005, "1.1.1b5"}, {0x01118000, "1.1.1"}, {0x01118003, "1.1.1f3"},
      {0x02002001, "2.0.0d1"}, {0x02004000, "2.0.0a0"}, {0x01113305, "1.1.1"}};
  for (auto& [v, text] : longs) {
    GetLongStringVersion(v, t);
    EXPECT_EQ(PToString(t), text) << std::hex << v;
  }
  GetDriversStringVersion(0x00123400, t);
  EXPECT_EQ(PToString(t), "12.3.4");
  // The major byte 0x02 is below 0x10 and stays 2, unlike 0x12 above, which is 18 less 6.
  GetDriversStringVersion(0x00021500, t);
  EXPECT_EQ(PToString(t), "2.1.5");
  GetWinStringVersion(0x05120000, t);
  EXPECT_EQ(PToString(t), "5.1.2");
}

TEST(VersionStrings, SystemAndBundleVersions) {
  cftest::MacTestMachine mac;
  mac.WriteFile("/System/Library/CoreServices/SystemVersion.plist",
                "<plist><dict><key>ProductVersion</key><string>10.3.9</string></dict></plist>");
  Str255 t;
  EXPECT_EQ(GetOSVersion(t), 0x1039);
  EXPECT_EQ(PToString(t), "10.3.9");
  // The old text "x" shows that the call really empties the buffer when there is no main bundle.
  StringToP("x", t, sizeof t);
  EXPECT_EQ(GetBundleVersion(t), 0u);
  EXPECT_EQ(PToString(t), "");
  mac.WriteFile("/Applications/Tessarine.app/Contents/Info.plist",
                "<plist><dict><key>CFBundleVersion</key><string>1.1.1b5</string></dict></plist>");
  cf::SetMainBundlePath("/Applications/Tessarine.app");
  EXPECT_EQ(GetBundleVersion(t), 0x01116005u);
  EXPECT_EQ(PToString(t), "1.1.1b5");
}

class NumberFormat : public ::testing::Test {
 protected:
  // The locale has to be in the preferences file before the user is switched; a test may call this
  // again to change region midway.
  void Region(const char* locale) {
    mac_.WriteFile("/Library/Preferences/.GlobalPreferences.plist",
                   std::string("<plist><dict><key>AppleLocale</key><string>") + locale + "</string></dict></plist>");
    mac_.RunAs("anna", false);
  }
  std::string Long(SInt64 n) {
    Str255 t;
    UFormatUtils::FormatLong(n, t);
    return PToString(t);
  }
  std::string Float(double x, SInt16 d) {
    Str255 t;
    UFormatUtils::FormatFloat(x, d, t);
    return PToString(t);
  }
  double ToFloat(const std::string& s) {
    Str255 t;
    capibundle::StringToP(s, t, sizeof t);
    return UFormatUtils::StringToFloat(t);
  }
  cftest::MacTestMachine mac_;
};

TEST_F(NumberFormat, SeparatorsComeFromTheResourceOrTheDefaults) {
  EXPECT_EQ(UFormatUtils::GetDecimalPt(), ',');
  EXPECT_EQ(UFormatUtils::GetThousSep(), '.');
  Str255 t;
  UFormatUtils::GetCurrencySymbol(t);
  EXPECT_EQ(PToString(t), "");
  Region("en_US");
  EXPECT_EQ(UFormatUtils::GetDecimalPt(), '.');
  EXPECT_EQ(Long(1234567), "1,234,567");
  UFormatUtils::GetCurrencySymbol(t);
  EXPECT_EQ(PToString(t), "$");
  Region("de_CH");
  // "SFr" fills all three symbol characters of the resource, whereas "$" above needs one.
  UFormatUtils::GetCurrencySymbol(t);
  EXPECT_EQ(PToString(t), "SFr");
}

TEST_F(NumberFormat, FormatLong) {
  // Both sides of the first separator are covered by 999 and 1000, and the same for a negative
  // number by -999 and -1234. INT64_MIN has no positive counterpart in SInt64, so it tests the
  // unsigned magnitude.
  const std::pair<SInt64, const char*> cases[] = {
      {1234567, "1.234.567"}, {-1234, "-1.234"}, {999, "999"}, {0, "0"}, {-999, "-999"}, {1000, "1.000"},
      {INT32_MIN, "-2.147.483.648"}, {INT64_MIN, "-9.223.372.036.854.775.808"}};
  for (auto& [n, text] : cases) EXPECT_EQ(Long(n), text) << n;
}

TEST_F(NumberFormat, FormatFloat) {
  struct {
    double x;
    SInt16 decimals;
    const char* text;
  } cases[] = {
      {2.345, 2, "2,35"},          {0.05, 2, "0,05"},       {2.5, 0, "3,0"},          {1234.5, 1, "1.234,5"},
      {30000000.25, 2, "30.000.000,25"},  // beyond what a 32-bit scaled value holds
      {-2.345, 2, "-2,35"},        {-0.001, 2, "0,00"},     {0.000000001, 9, "0,000000001"},
  };
  // 0.05 and 0.000000001 need zeros put back in front of the fraction, and 2.5 without decimals
  // still ends in ",0" after rounding up to 3.
  for (auto& c : cases) EXPECT_EQ(Float(c.x, c.decimals), c.text) << c.x;
}

TEST_F(NumberFormat, StringToFloat) {
  EXPECT_DOUBLE_EQ(ToFloat("12,5"), 12.5);
  EXPECT_DOUBLE_EQ(ToFloat("-1.234,25"), -1234.25);
  EXPECT_DOUBLE_EQ(ToFloat(""), 0.0);
  // The letters are skipped, leaving 12; after the first comma the second one is skipped too, so 0
  // and 5 make .05.
  EXPECT_DOUBLE_EQ(ToFloat("a1b2,0,5"), 12.05) << "only the first point starts the fraction";
  Region("en_US");
  // Here the comma is no decimal point and is skipped like a letter, which joins the digits to
  // 125.
  EXPECT_DOUBLE_EQ(ToFloat("12,5"), 125.0);
  EXPECT_DOUBLE_EQ(ToFloat("12.5"), 12.5);
}

}  // namespace
}  // namespace tessarine

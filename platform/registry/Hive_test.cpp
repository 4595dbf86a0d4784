/*
 * Tests the registry hive through its public interface: keys are created by path, values are
 * written and read back by type, and the content is turned into REGEDIT4 text and parsed again.
 * Every test builds its own Hive, so no test depends on another's state or on the order they run
 * in. Parsing is entered both ways, through LoadRegedit4, which replaces the content, and through
 * ImportRegedit4, which merges into it.
 */
#include "platform/registry/Hive.h"

#include <gtest/gtest.h>

namespace emu::registry {
namespace {

TEST(Hive, NamesAreCaseInsensitiveAndValuesKeepWriteOrder) {
  Hive hive;
  auto key = hive.Create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\Zelvwan");
  key->SetDword("Zeta", 1);
  key->SetString("alpha", "x");
  key->SetDword("ZETA", 2);  // rewrites, keeps its place
  auto again = hive.Open("hkey_local_machine\\system\\currentcontrolset\\SERVICES\\zelvwan");
  // Compares pointers, so both spellings of the path must lead to the same Key object, not to an
  // equal copy.
  ASSERT_EQ(again, key);
  // An ASSERT, because the indexes below would run past the vector's end if it were shorter.
  ASSERT_EQ(key->Values().size(), 2u);
  EXPECT_EQ(key->Values()[0].name, "Zeta");
  EXPECT_EQ(*key->Values()[0].AsDword(), 2u);
  EXPECT_EQ(key->Values()[1].name, "alpha");
}

TEST(Hive, TypedReadsRefuseOtherTypes) {
  Hive hive;
  auto key = hive.Create("HKLM\\K");
  key->SetString("s", "text");
  key->SetMultiString("m", {"a", "bc"});
  key->SetDword("d", 7);
  EXPECT_FALSE(key->FindValue("s")->AsDword());
  EXPECT_FALSE(key->FindValue("d")->AsString());
  EXPECT_EQ(*key->FindValue("m")->AsMultiString(), (std::vector<std::string>{"a", "bc"}));
  // The bytes of "m" begin with a readable text, yet the stored type decides and the read is
  // refused.
  EXPECT_FALSE(key->FindValue("m")->AsString());
}

TEST(Hive, Regedit4RoundTripKeepsEveryTypeByteForByte) {
  Hive hive;
  auto key = hive.Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvanour\\MSN");
  key->SetString("quoted", "a \"b\" c:\\d");
  key->SetString("expand", "%SystemRoot%\\x", kExpandSz);
  key->SetMultiString("multi", {"12345", "678"});
  key->SetDword("dword", 0xC0070005);
  key->SetBinary("bin", std::vector<std::uint8_t>(100, 0xAB));
  // A reader that added a terminator here would give three bytes instead of two and fail the data
  // comparison below.
  key->SetValue("noterm", kSz, {'a', 'b'});  // string stored without a terminator
  key->SetString("", "default");
  hive.Create("HKCU\\Control Panel\\International")->SetString("sDecimal", ",");

  std::string text = hive.ToRegedit4();
  Hive back;
  // A successful load returns no error, hence ASSERT_FALSE.
  ASSERT_FALSE(back.LoadRegedit4(text));
  EXPECT_EQ(back.ToRegedit4(), text);
  auto k2 = back.Open("HKLM\\SOFTWARE\\Zelvanour\\MSN");
  ASSERT_TRUE(k2);
  // Compares with the values in memory as well, since equal texts alone would not show a loss that
  // happened in the first export.
  for (const auto& v : key->Values()) {
    const Value* w = k2->FindValue(v.name);
    ASSERT_TRUE(w) << v.name;
    EXPECT_EQ(w->type, v.type) << v.name;
    EXPECT_EQ(w->data, v.data) << v.name;
  }
}

TEST(Hive, SubtreeExportSpellsThePathAsTheKeysDo) {
  Hive hive;
  hive.Create("HKLM\\SOFTWARE\\Zelvanour\\MSN\\Adapter1")->SetString("MSN1", "4711");
  hive.Create("HKLM\\SOFTWARE\\Zelvanour\\Trace")->SetDword("Trace", 1);
  hive.Create("HKLM\\SOFTWARE\\Other")->SetDword("x", 1);
  // The lower-case path still prints in the stored spelling and with the long root name. MSN has
  // no values but keeps its own header line, while its sibling Trace stays out.
  EXPECT_EQ(hive.ToRegedit4("hklm\\software\\zelvanour\\msn"),
            "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvanour\\MSN]\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvanour\\MSN\\Adapter1]\r\n\"MSN1\"=\"4711\"\r\n\r\n");
  EXPECT_EQ(hive.ToRegedit4("HKLM\\SOFTWARE\\Missing"), "REGEDIT4\r\n\r\n");
}

TEST(Hive, MalformedFileIsRefusedWithLineAndLeavesHiveUnchanged) {
  struct Case {
    const char* text;
    int line;
  };
  const Case cases[] = {
      {"REGEDIT5\r\n", 1},
      {"REGEDIT4\r\n\r\n\"v\"=dword:1\r\n", 3},                          // value outside a key
      {"REGEDIT4\r\n[HKLM\\A]\r\n\"v\"=dword:xyz\r\n", 3},               // bad dword
      {"REGEDIT4\r\n[HKLM\\A]\r\n\"v\"=hex:01,0g\r\n", 3},               // bad hex
      {"REGEDIT4\r\n[HKLM\\A]\r\n\"ok\"=\"1\"\r\n[BOGUS\\B]\r\n", 4},     // unknown root
      {"REGEDIT4\r\n[HKLM\\A]\r\n\"v\"=\"unterminated\r\n", 3},
      {"REGEDIT4\r\n[HKLM\\A\r\n", 2},
  };
  for (const auto& c : cases) {
    Hive hive;
    hive.Create("HKLM\\Keep")->SetDword("x", 1);
    auto err = hive.LoadRegedit4(c.text, "machine.reg");
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(err->file, "machine.reg");
    EXPECT_EQ(err->line, c.line) << c.text;
    EXPECT_TRUE(hive.Open("HKLM\\Keep")) << c.text;
    EXPECT_FALSE(hive.Open("HKLM\\A")) << c.text;
  }
}

TEST(Hive, ImportMergesDeletesAndJoinsHexContinuations) {
  Hive hive;
  hive.Create("HKLM\\A\\Old")->SetDword("x", 1);
  hive.Create("HKLM\\A")->SetDword("gone", 1);
  // The two hex lines join to 61 00 62 00 00: "a", "b" and the empty text that ends the list.
  auto err = hive.ImportRegedit4(
      "REGEDIT4\n\n[-HKLM\\A\\Old]\n[HKLM\\A]\n\"gone\"=-\n\"list\"=hex(7):61,00,\\\n  62,00,00\n");
  ASSERT_FALSE(err) << err->ToString();
  EXPECT_FALSE(hive.Open("HKLM\\A\\Old"));
  auto a = hive.Open("HKLM\\A");
  EXPECT_FALSE(a->FindValue("gone"));
  EXPECT_EQ(*a->FindValue("list")->AsMultiString(), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace emu::registry

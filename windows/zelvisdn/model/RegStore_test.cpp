/*
 * Tests CRegStore against an emulated Windows machine whose registry can also be inspected
 * directly. The parameterised tests run on five Windows versions and cover the stored bytes, the
 * round trip through the readers, the listings and the deletion of values. The remaining tests
 * each pick the version that suits them: long values, strict types, failed opens and user rights.
 * A test creates its TestMachine before it uses the store, and several count open handles at the
 * end to show that none is left behind.
 */
#include "windows/zelvisdn/model/RegStore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/Handles.h"
#include "platform/win32/Win32Testing.h"

namespace {

using emu::OsKind;
using emu::win32::testing::AsUser;
using emu::win32::testing::TestMachine;
using emu::win32::testing::WindowsWith;
using Bytes = std::vector<std::uint8_t>;

const OsKind kAllWindows[] = {OsKind::kWinNT4, OsKind::kWin2000, OsKind::kWin95, OsKind::kWin98, OsKind::kWinXP};

// Looks into the emulated hive without CRegStore, so a mistake made alike in its writers and
// readers would still show. Gives nullptr when the key or the value is missing.
const emu::registry::Value* HiveValue(TestMachine& t, const char* key, const char* name) {
  auto k = t.machine.Registry().Open(key);
  return k ? k->FindValue(name) : nullptr;
}

// Supplies only the Windows version as the parameter; each test builds its own machine from it, so
// no registry content carries over.
class RegStoreOnEveryProfile : public ::testing::TestWithParam<OsKind> {};

TEST_P(RegStoreOnEveryProfile, WritesReadsAndListsAsTheModelStoresIt) {
  TestMachine t(GetParam());
  CRegStore reg;
  DWORD disposition = 0;
  ASSERT_EQ(reg.OpenAndCreate(HKEY_LOCAL_MACHINE, "SOFTWARE", "Zelvanour", &disposition), ERROR_SUCCESS);
  // The key did not exist on the fresh machine, so the disposition has to say created rather than
  // opened.
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(reg.WriteDword("LastConnectionMode", 0x01020304), ERROR_SUCCESS);
  ASSERT_EQ(reg.WriteString("Version", "2.10"), ERROR_SUCCESS);
  const BYTE mac[] = {0x00, 0x0A, 0xFF};
  ASSERT_EQ(reg.WriteBinary("Mac", mac, sizeof mac), ERROR_SUCCESS);
  ASSERT_EQ(reg.WriteStringList("CapiMSNs", {"a", "b"}, 0), ERROR_SUCCESS);
  ASSERT_EQ(reg.WriteStringList("PortA.Route", {"a", "b"}, '\\'), ERROR_SUCCESS);
  reg.Close();

  // The bytes in the hive are the registry layout the drivers read.
  const char* key = "HKLM\\SOFTWARE\\Zelvanour";
  // The number's lowest byte comes first: 0x01020304 is found as 4, 3, 2, 1.
  EXPECT_EQ(HiveValue(t, key, "LastConnectionMode")->data, (Bytes{4, 3, 2, 1}));
  EXPECT_EQ(HiveValue(t, key, "Version")->data, (Bytes{'2', '.', '1', '0', 0}));
  EXPECT_EQ(HiveValue(t, key, "CapiMSNs")->type, emu::registry::kMultiSz);
  // Five bytes: each text with its zero, then the zero that closes the list.
  EXPECT_EQ(HiveValue(t, key, "CapiMSNs")->data, (Bytes{'a', 0, 'b', 0, 0}));
  EXPECT_EQ(HiveValue(t, key, "PortA.Route")->type, emu::registry::kSz);
  EXPECT_EQ(HiveValue(t, key, "PortA.Route")->data, (Bytes{'a', '\\', 'b'}));

  // The key was created with write access only, so it is opened again for reading.
  ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour", KEY_READ), ERROR_SUCCESS);
  EXPECT_EQ(reg.Path(), "SOFTWARE\\Zelvanour");
  DWORD mode = 0;
  EXPECT_EQ(reg.ReadDword("LastConnectionMode", mode), ERROR_SUCCESS);
  EXPECT_EQ(mode, 0x01020304u);
  // A failed read must not touch the output; the model relies on this for its defaults.
  std::string text = "preset";
  EXPECT_EQ(reg.ReadString("Missing", text), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(text, "preset");
  // With keepExisting set, the two stored texts are appended behind the old one.
  std::vector<std::string> list{"old"};
  EXPECT_EQ(reg.ReadStringList("CapiMSNs", list, true, false), ERROR_SUCCESS);
  EXPECT_EQ(list, (std::vector<std::string>{"old", "a", "b"}));
  // The backslash form has no terminator; the reader supplies one.
  EXPECT_EQ(reg.ReadStringList("PortA.Route", list, false, true), ERROR_SUCCESS);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  BYTE raw[8];
  // The buffer size is deliberately announced as one byte too small for the three-byte value: the
  // call must fail and report the 3 bytes it needs.
  DWORD size = 2;
  EXPECT_EQ(reg.ReadRaw("Mac", raw, size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(reg.EnumValueNames(list), ERROR_SUCCESS);
  // The names come back in the order in which they were written above.
  EXPECT_EQ(list, (std::vector<std::string>{"LastConnectionMode", "Version", "Mac", "CapiMSNs", "PortA.Route"}));
  reg.Close();

  EXPECT_TRUE(reg.KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour"));
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour\\MSN"));
  EXPECT_TRUE(reg.ValueExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour", "Version"));
  EXPECT_FALSE(reg.ValueExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour", "Nope"));
  std::string path;
  // The key is missing, so this takes the creating branch and MSN becomes the current key; it is
  // closed before the existence check and the deletion further down.
  reg.EnsureSubkey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour", "MSN", path);
  EXPECT_EQ(path, "SOFTWARE\\Zelvanour\\MSN");
  reg.Close();
  EXPECT_TRUE(reg.KeyExists(HKEY_LOCAL_MACHINE, path));
  EXPECT_EQ(reg.EnumSubkeys(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour", list), ERROR_SUCCESS);
  EXPECT_EQ(list, (std::vector<std::string>{"MSN"}));
  EXPECT_EQ(reg.EnumSubkeys(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nothing", list), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg.DeleteKey(HKEY_LOCAL_MACHINE, path), ERROR_SUCCESS);
  EXPECT_FALSE(reg.KeyExists(HKEY_LOCAL_MACHINE, path));
  // The store was closed above, and the calls since then use temporary handles, so any handle
  // counted here would be a leak.
  EXPECT_EQ(emu::win32::OpenHandleCount(), 0u);
}

TEST_P(RegStoreOnEveryProfile, DeleteAllValuesRemovesEveryValue) {
  TestMachine t(GetParam());
  CRegStore reg;
  ASSERT_EQ(reg.OpenAndCreate(HKEY_LOCAL_MACHINE, "SOFTWARE", "MsnList"), ERROR_SUCCESS);
  // Several values are needed to exercise the deletion loop: removing one shifts the rest down,
  // and a loop with a rising index would skip every second value.
  for (int i = 1; i <= 5; ++i) reg.WriteString("MSN" + std::to_string(i), "4711" + std::to_string(i));
  reg.Close();
  ASSERT_EQ(reg.DeleteAllValues(HKEY_LOCAL_MACHINE, "SOFTWARE\\MsnList"), ERROR_SUCCESS);
  // Preset with an entry to show that the listing replaces the content, even when there is nothing
  // to list.
  std::vector<std::string> names{"x"};
  EXPECT_EQ(reg.EnumValueNames(names), ERROR_SUCCESS);
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(t.machine.Registry().Open("HKLM\\SOFTWARE\\MsnList")->Values().empty());
  // An empty key and a missing key.
  EXPECT_EQ(reg.DeleteAllValues(), ERROR_SUCCESS);
  EXPECT_EQ(reg.DeleteAllValues(HKEY_LOCAL_MACHINE, "SOFTWARE\\Missing"), ERROR_FILE_NOT_FOUND);
}

// Names each instance after its Windows version. GoogleTest does not accept spaces in such names,
// so they are removed.
INSTANTIATE_TEST_SUITE_P(Model, RegStoreOnEveryProfile, ::testing::ValuesIn(kAllWindows), [](const auto& info) {
  std::string n = emu::OsKindName(info.param);
  std::erase(n, ' ');
  return n;
});

TEST(RegStore, LongValuesAreReadWhole) {
  TestMachine t(OsKind::kWin2000);
  CRegStore reg;
  ASSERT_EQ(reg.OpenAndCreate(HKEY_LOCAL_MACHINE, "SOFTWARE", "Routes"), ERROR_SUCCESS);
  // With its terminator this makes 260 bytes, which is MAX_PATH.
  std::string longPath(259, 'p');
  std::vector<std::string> routes;
  // Forty routes come to more than 3,000 bytes, so both list forms have to be read by their real
  // size. The texts contain no backslash, which would split them in the second form.
  for (int i = 1; i <= 40; ++i)
    routes.push_back("\"" + std::to_string(i) + "\" \"192.168.10." + std::to_string(i) +
                     "\" \"255.255.255.0\" \"0301234567\" \"2\" \"120\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" \"\" ");
  reg.WriteString("LogFilePath", longPath);
  reg.WriteStringList("Route", routes, 0);
  reg.WriteStringList("PortA.Route", routes, '\\');
  reg.Close();
  ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Routes", KEY_READ), ERROR_SUCCESS);
  std::string text;
  EXPECT_EQ(reg.ReadString("LogFilePath", text), ERROR_SUCCESS);
  EXPECT_EQ(text, longPath);
  std::vector<std::string> list;
  EXPECT_EQ(reg.ReadStringList("Route", list, false, false), ERROR_SUCCESS);
  EXPECT_EQ(list, routes);
  EXPECT_EQ(reg.ReadStringList("PortA.Route", list, false, true), ERROR_SUCCESS);
  EXPECT_EQ(list, routes);
}

// Each value misses the REG_DWORD rule in its own way: "PTP" and "Short" are too short, "Four" and
// "Bytes" have four bytes but another type, and "Long" has a fifth byte. The preset 77 and the
// text "kept" must survive all the refusals.
TEST(RegStore, TypedReadsTakeOnlyValuesOfTheirTypeAndLength) {
  TestMachine t(OsKind::kWin98);
  CRegStore reg;
  ASSERT_EQ(reg.OpenAndCreate(HKEY_LOCAL_MACHINE, "SOFTWARE", "Zelvanour"), ERROR_SUCCESS);
  reg.WriteString("PTP", "1");  // 95/98 keep numbers as text
  reg.WriteString("Four", "123");  // four bytes with its terminator
  reg.WriteBinary("Short", reinterpret_cast<const BYTE*>("\x01"), 1);
  reg.WriteBinary("Bytes", reinterpret_cast<const BYTE*>("\x01\x02\x03\x04"), 4);
  reg.WriteBinary("Long", reinterpret_cast<const BYTE*>("\x01\x02\x03\x04\x05"), 5);
  reg.WriteDword("Number", 5);
  DWORD value = 77;
  for (const char* name : {"PTP", "Four", "Short", "Bytes", "Long"})
    EXPECT_EQ(reg.ReadDword(name, value), ERROR_INVALID_DATA) << name;
  EXPECT_EQ(value, 77u);
  std::string text = "kept";
  EXPECT_EQ(reg.ReadString("Number", text), ERROR_INVALID_DATA);
  EXPECT_EQ(reg.ReadString("Bytes", text), ERROR_INVALID_DATA);
  EXPECT_EQ(text, "kept");
}

// The second open succeeds and holds one handle; the third fails and must drop it. Otherwise the
// write would land in the Zelvanour key, which the check of the hive rules out.
TEST(RegStore, AFailedOpenLeavesNoKeyToWriteIntoAndNoHandleBehind) {
  TestMachine t(OsKind::kWinXP);
  CRegStore reg;
  ASSERT_EQ(reg.OpenAndCreate(HKEY_LOCAL_MACHINE, "SOFTWARE", "Zelvanour"), ERROR_SUCCESS);
  ASSERT_EQ(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour", KEY_ALL_ACCESS), ERROR_SUCCESS);
  EXPECT_EQ(emu::win32::OpenHandleCount(), 1u);
  EXPECT_EQ(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour\\SMS", KEY_ALL_ACCESS), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg.WriteDword("SMSC1", 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(t.machine.Registry().Open("HKLM\\SOFTWARE\\Zelvanour")->FindValue("SMSC1"), nullptr);
  EXPECT_EQ(emu::win32::OpenHandleCount(), 0u);
}

// One user on one Windows version, with the codes expected from the two ways of asking for write
// access.
struct RightsCase {
  OsKind os;
  bool admin;
  LONG probe;           // creating the rights-probe key
  LONG openForWriting;  // the model's savers
};

// The NT line checks permissions on registry keys, so an ordinary user is refused there, while
// Windows 95 has no such permissions and lets everyone write.
TEST(RegStore, RightsProbeAndWriteOpensFollowTheUsersRights) {
  const RightsCase cases[] = {
      {OsKind::kWin2000, true, ERROR_SUCCESS, ERROR_SUCCESS},
      {OsKind::kWin2000, false, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {OsKind::kWinNT4, false, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {OsKind::kWinXP, false, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {OsKind::kWin95, false, ERROR_SUCCESS, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(emu::OsKindName(c.os)) + (c.admin ? " admin" : " user"));
    TestMachine t(c.os, WindowsWith(), AsUser(c.admin));
    t.machine.Registry().Create("HKLM\\SOFTWARE\\Zelvanour");
    CRegStore reg;
    // The refusal comes from opening the parent for writing, before the probe key itself is
    // attempted.
    EXPECT_EQ(reg.OpenAndCreate(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services", "TestVinCPL"), c.probe);
    reg.Close();
    EXPECT_EQ(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour", KEY_ALL_ACCESS), c.openForWriting);
    // Reading works for everyone.
    EXPECT_EQ(reg.Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour", KEY_READ), ERROR_SUCCESS);
  }
}

// The key is there but readable by administrators only. The three calls answer differently:
// KeyExists says yes, ValueExists says no because it cannot look inside, and the listing hands
// back the refusal itself.
TEST(RegStore, KeyExistsCountsAKeyTheUserMayNotReadAsExisting) {
  TestMachine t(OsKind::kWin2000, WindowsWith(), AsUser(false));
  t.machine.Registry().Create("HKLM\\SYSTEM\\CurrentControlSet\\Services\\VinShare\\Security");
  emu::win32::SetKeyProtection(t.machine, "HKLM\\SYSTEM\\CurrentControlSet\\Services\\VinShare\\Security",
                               emu::win32::KeyProtection::kAdminsOnly);
  CRegStore reg;
  EXPECT_TRUE(reg.KeyExists(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\VinShare\\Security"));
  EXPECT_FALSE(reg.ValueExists(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\VinShare\\Security", "x"));
  std::vector<std::string> list;
  EXPECT_EQ(reg.EnumSubkeys(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\VinShare\\Security", list),
            ERROR_ACCESS_DENIED);
}

}  // namespace

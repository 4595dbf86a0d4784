/*
 * Tests INF reading at three levels: the parser alone, the folders a parsed file yields on an
 * emulated Windows 2000 machine, and the Setup API's handle-based calls. All three use the same
 * INF text. The first two parse it straight from memory, while the last writes it to the machine's
 * inf folder and opens it by name.
 */
#include "platform/setupapi/Inf.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/setupapi/SetupApi.h"
#include "platform/win32/Error.h"
#include "platform/win32/Win32Testing.h"

namespace {

using emu::setupapi::InfFile;

// [Strings] stands last, so %Maker% and %Desc% must be resolved from entries that come after their
// use. The semicolon inside Desc is quoted and must not start a comment.
constexpr const char* kText =
    "; a comment\r\n"
    "[Version]\r\n"
    "Signature = \"$Windows NT$\"\r\n"
    "Class     = Net\r\n"
    "Provider  = %Maker%   ; trailing comment\r\n"
    "\r\n"
    "[DestinationDirs]\r\n"
    "DefaultDestDir = 12\r\n"
    "Help.Files     = 10, help\\zelv\r\n"
    "Inf.Files      = 17\r\n"
    "\r\n"
    "[Models]\r\n"
    "%Desc% = Install, USB\\VID_0A81&PID_1000, \\\r\n"
    "         USB\\VID_0A81&PID_1001\r\n"
    "\"quoted, with comma\" = \"a \"\"b\"\" c\", ,last\r\n"
    "[models]\r\n"
    "Again = more\r\n"
    "[Reg]\r\n"
    "HKR,,Path,,\"%11%\\x.dll\"\r\n"
    "HKR,,Pct,,\"100%%\"\r\n"
    "[Strings]\r\n"
    "Maker = \"Zelvanour AG\"\r\n"
    "Desc  = \"Vintorra USB; ISDN\"\r\n";

TEST(Inf, LinesKeysFieldsStringsAndContinuations) {
  unsigned errorLine = 0;
  auto inf = InfFile::Parse(kText, &errorLine);
  ASSERT_TRUE(inf);
  EXPECT_EQ(inf->Value("version", "provider"), "Zelvanour AG");
  EXPECT_EQ(inf->Value("Version", "Signature"), "$Windows NT$");
  const auto* models = inf->Section("Models");
  ASSERT_NE(models, nullptr);
  ASSERT_EQ(models->lines.size(), 3u);  // the second [models] joins the first
  const auto& first = models->lines[0];
  EXPECT_EQ(first.key, "Vintorra USB; ISDN");
  ASSERT_EQ(first.fields.size(), 3u);
  EXPECT_EQ(*first.Field(1), "Install");
  EXPECT_EQ(*first.Field(3), "USB\\VID_0A81&PID_1001");
  const auto& quoted = models->lines[1];
  EXPECT_EQ(quoted.key, "quoted, with comma");
  EXPECT_EQ(*quoted.Field(1), "a \"b\" c");
  // The blank between the two commas is a field of its own: field 2 is present but empty, "last"
  // is field 3, and field 4 is past the end and has no value.
  EXPECT_EQ(*quoted.Field(2), "");
  EXPECT_EQ(*quoted.Field(3), "last");
  EXPECT_FALSE(quoted.Field(4));
  EXPECT_EQ(models->lines[2].key, "Again");
  const auto* reg = inf->Section("Reg");
  ASSERT_EQ(reg->lines.size(), 2u);
  EXPECT_EQ(*reg->lines[0].Field(0), "HKR");  // a line without a key: field 0 is its first
  // The first field of a line without a key counts both as field 0 and as field 1, so the fifth
  // item of HKR,,Pct,,"100%%" is field 5.
  EXPECT_EQ(*reg->lines[1].Field(5), "100%");
  EXPECT_FALSE(InfFile::Parse("[Version\r\nx=1\r\n", &errorLine));
  EXPECT_EQ(errorLine, 1u);
}

TEST(Inf, TargetFoldersAndFolderIdsAreTheMachinesOwn) {
  emu::win32::testing::TestMachine t(emu::OsKind::kWin2000);
  auto inf = InfFile::Parse(kText);
  ASSERT_TRUE(inf);
  // No DestinationDirs entry has this name, so DefaultDestDir = 12 decides.
  EXPECT_EQ(inf->TargetPath(t.machine, "Any.Files"), "C:\\WINNT\\System32\\drivers");
  EXPECT_EQ(inf->TargetPath(t.machine, "Help.Files"), "C:\\WINNT\\help\\zelv");
  EXPECT_EQ(inf->TargetPath(t.machine, "Inf.Files"), "C:\\WINNT\\inf");
  // Parse knows no machine and leaves %11% in the field; the folder is filled in only here.
  EXPECT_EQ(inf->ExpandDirIds(t.machine, *inf->Section("Reg")->lines[0].Field(5)), "C:\\WINNT\\System32\\x.dll");
}

TEST(Inf, OpenedByNameFromTheInfFolderWithClassAndStyleChecked) {
  emu::win32::testing::TestMachine t(emu::OsKind::kWin2000);
  std::filesystem::create_directories(t.machine.HostPath("C:\\WINNT\\inf"));
  // Binary mode keeps the \r\n line ends as they are, and the temporary stream closes the file
  // before it is opened below.
  std::ofstream(t.machine.HostPath("C:\\WINNT\\inf\\zelv.inf"), std::ios::binary) << kText;
  UINT line = 0;
  HINF inf = SetupOpenInfFileA("zelv.inf", "Net", INF_STYLE_WIN4, &line);
  ASSERT_NE(inf, INVALID_HANDLE_VALUE);
  char path[64];
  DWORD needed = 0;
  EXPECT_FALSE(SetupGetTargetPathA(inf, nullptr, "Help.Files", path, 8, &needed));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
  // The size needed includes the terminating null: 18 characters + 1 = 19, against the 8 offered.
  EXPECT_EQ(needed, sizeof "C:\\WINNT\\help\\zelv");
  ASSERT_TRUE(SetupGetTargetPathA(inf, nullptr, "Help.Files", path, sizeof path, nullptr));
  EXPECT_STREQ(path, "C:\\WINNT\\help\\zelv");
  INFCONTEXT c;
  ASSERT_TRUE(SetupFindFirstLineA(inf, "Models", nullptr, &c));
  // The same context serves as input and output, so the step to the second Models line happens in
  // place.
  ASSERT_TRUE(SetupFindNextLine(&c, &c));
  ASSERT_TRUE(SetupGetStringFieldA(&c, 3, path, sizeof path, nullptr));
  EXPECT_STREQ(path, "last");
  SetupCloseInfFile(inf);
  EXPECT_EQ(SetupOpenInfFileA("zelv.inf", "Ports", INF_STYLE_WIN4, &line), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_MISMATCH);
  EXPECT_EQ(SetupOpenInfFileA("other.inf", nullptr, INF_STYLE_WIN4, &line), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
}

}  // namespace

/*
 * Checks the round trip from an installed module's strings to a version block and back, and the
 * ways it can fail. Each test builds its own machine, installs modules on it, asks for the size,
 * fills a buffer of that size and then queries it. The second test damages the buffer by hand to
 * show that the lookup checks the block itself.
 */
#include "platform/win32/Version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/Error.h"
#include "platform/win32/Win32Testing.h"

namespace {

using emu::win32::testing::TestMachine;

TEST(VersionResources, StringsOfAnInstalledModuleByPathOrName) {
  TestMachine t{emu::OsKind::kWin2000};
  emu::ModuleImage withVersion{"capi2032.dll", {}, {}, emu::ModuleVersion{"040704b0", {{"CompanyName", "Zelvanour AG"}, {"FileVersion", "2, 0, 1, 367"}}}};
  t.machine.InstallModule(withVersion);
  t.machine.InstallModule({"plain.dll", {}, {}});

  // Starts non-zero so that the check below proves the call cleared it.
  DWORD handle = 7;
  DWORD size = GetFileVersionInfoSizeA("C:\\WINNT\\System32\\capi2032.dll", &handle);
  ASSERT_GT(size, 0u);
  EXPECT_EQ(handle, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA("CAPI2032.DLL", 0, size, block.data()));
  LPVOID value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040704b0\\CompanyName", &value, &length));
  EXPECT_EQ(std::string(static_cast<const char*>(value)), "Zelvanour AG");
  // Twelve characters and the closing zero.
  EXPECT_EQ(length, 13u);
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040704B0\\fileversion", &value, &length));
  EXPECT_EQ(std::string(static_cast<const char*>(value)), "2, 0, 1, 367");
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\CompanyName", &value, &length));
  // One byte short is refused outright; there is no partial fill.
  EXPECT_FALSE(GetFileVersionInfoA("capi2032.dll", 0, size - 1, block.data()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // A module without version data and an unknown module both give size 0, so only the last error
  // tells them apart.
  EXPECT_EQ(GetFileVersionInfoSizeA("plain.dll", &handle), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(GetFileVersionInfoSizeA("missing.dll", &handle), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(VersionResources, ABlockNotMadeHereOrCutShortFindsNothing) {
  TestMachine t{emu::OsKind::kWin2000};
  t.machine.InstallModule({"a.dll", {}, {}, emu::ModuleVersion{"040704b0", {{"CompanyName", "X"}}}});
  DWORD size = GetFileVersionInfoSizeA("a.dll", nullptr);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA("a.dll", 0, size, block.data()));
  LPVOID value = nullptr;
  std::vector<char> cut(block);
  // The block is 51 bytes, so its size fits in this low byte. With a total of 50, the value entry
  // at offset 47 would end at 51 and is rejected.
  cut[4] = static_cast<char>(size - 1);  // the total length ends inside the last value
  EXPECT_FALSE(VerQueryValueA(cut.data(), "\\StringFileInfo\\040704b0\\CompanyName", &value, nullptr));
  // Every byte is wrong here, so the lookup stops at the four-byte mark.
  std::vector<char> foreign(size, 'x');
  EXPECT_FALSE(VerQueryValueA(foreign.data(), "\\StringFileInfo\\040704b0\\CompanyName", &value, nullptr));
}

}  // namespace

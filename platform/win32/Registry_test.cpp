/*
 * Checks the registry API on emulated machines by comparing return codes, sizes and bytes. The
 * parameterised tests run once per Windows version and cover value storage, enumeration, handle
 * rights and key deletion, splitting their expectations where NT and 9x differ. The plain tests
 * fix the system themselves and cover key protection, a reboot and handles of two processes. A
 * TestMachine comes first in every test, because the Reg* calls act on the machine and process
 * that are current at the time.
 */
#include "platform/win32/Registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/Handles.h"
#include "platform/win32/Win32Testing.h"

namespace {

using emu::OsKind;
using emu::win32::KeyProtection;
using emu::win32::testing::AsUser;
using emu::win32::testing::WindowsWith;
using emu::win32::testing::TestMachine;

const OsKind kAllWindows[] = {OsKind::kWinNT4, OsKind::kWin2000, OsKind::kWin95, OsKind::kWin98, OsKind::kWinXP};

// The byte count is separate from the text so that a test can leave the terminator out: "a\\b"
// with 3 stores three characters and no zero byte.
LONG SetString(HKEY key, const char* name, const std::string& text, DWORD bytes) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
}

// A failed creation is recorded with EXPECT, so the test goes on and gets whatever key holds,
// normally null. The caller owns the returned handle and closes it.
HKEY Create(HKEY root, const char* path, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key, disposition),
            ERROR_SUCCESS);
  return key;
}

class RegistryOnEveryProfile : public ::testing::TestWithParam<OsKind> {};

TEST_P(RegistryOnEveryProfile, ValuesKeepTheirBytesAndShortBuffersGetMoreData) {
  TestMachine t(GetParam());
  DWORD disposition = 0;
  HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour\\Test", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);

  // A string stored without its terminator comes back with the same bytes.
  ASSERT_EQ(SetString(key, "Route", "a\\b", 3), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  // A null data pointer asks for type and size alone, so the buffer can be sized before the real
  // read.
  ASSERT_EQ(RegQueryValueExA(key, "Route", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  EXPECT_EQ(size, 3u);
  char small[2];
  size = sizeof small;
  // Two bytes cannot hold three. The call fails but still writes the needed size, which lets a
  // caller grow its buffer and retry.
  EXPECT_EQ(RegQueryValueExA(key, "Route", nullptr, &type, reinterpret_cast<BYTE*>(small), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 3u);
  char buf[8];
  // The filler shows how far the read writes: bytes 0 to 2 become a\b and byte 3 must still be x,
  // so no terminator was added.
  std::memset(buf, 'x', sizeof buf);
  size = sizeof buf;
  // The value was stored as "Route"; reading it as "route" shows that value names ignore case.
  ASSERT_EQ(RegQueryValueExA(key, "route", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(std::string(buf, 4), "a\\bx");

  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(key, "Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // The first close made the handle invalid, so a second close is an error and not a silent
  // success.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

  // Closing the handle did not remove the key, so the same call now opens it and reports the other
  // disposition.
  Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour\\Test", KEY_ALL_ACCESS, &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
}

TEST_P(RegistryOnEveryProfile, EnumerationFollowsWriteOrderAndReportsShortNameBuffers) {
  TestMachine t(GetParam());
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Enum");
  DWORD one = 1;
  for (const char* name : {"First", "SecondLongerName", "Third"})
    RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
  // SubB is created before SubA so that creation order and alphabetical order differ; the check
  // for SubB at index 0 below depends on this.
  RegCloseKey(Create(key, "SubB"));
  RegCloseKey(Create(key, "SubA"));

  std::vector<std::string> names;
  char name[64];
  DWORD length = sizeof name;
  for (DWORD i = 0; RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i) {
    names.push_back(name);
    // The call overwrites length with the name's length. Left at 5 after "First", it would make
    // the 64-byte buffer look too short for the next name and end the loop early.
    length = sizeof name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"First", "SecondLongerName", "Third"}));
  length = 6;  // "First" and its terminator fit, the second name does not
  EXPECT_EQ(RegEnumValueA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(length, 5u);
  length = 6;
  EXPECT_EQ(RegEnumValueA(key, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  length = sizeof name;
  // Three values occupy indexes 0 to 2, so index 3 is the first one past the end.
  EXPECT_EQ(RegEnumValueA(key, 3, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  length = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "SubB");
  length = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  RegCloseKey(key);
}

// The key is made with full access first and then opened again with KEY_READ, so a refusal comes
// from the handle's rights and not from a missing key. Both results are collected before the
// system is looked at, as the same two calls run everywhere.
TEST_P(RegistryOnEveryProfile, ReadHandlesRefuseWritesOnlyWhereTheSystemHasSecurity) {
  TestMachine t(GetParam());
  RegCloseKey(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour"));
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD v = 7;
  LONG set = RegSetValueExA(key, "Trace", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
  HKEY sub = nullptr;
  LONG create = RegCreateKeyExA(key, "MSN", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
  if (emu::IsWindowsNT(GetParam())) {
    EXPECT_EQ(set, ERROR_ACCESS_DENIED);
    EXPECT_EQ(create, ERROR_ACCESS_DENIED);
  } else {
    EXPECT_EQ(set, ERROR_SUCCESS);
    EXPECT_EQ(create, ERROR_SUCCESS);
    // Only a successful creation filled sub, so it is closed in this branch alone.
    RegCloseKey(sub);
  }
  RegCloseKey(key);
}

TEST_P(RegistryOnEveryProfile, NtDeletesOnlyLeafKeysAnd9xWholeTrees) {
  TestMachine t(GetParam());
  // Creating the deep path also creates Tree above it. Despite its name, parent is the handle to
  // Child, which is the key whose deletion is tested at the end.
  HKEY parent = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Child");
  LONG rc = RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree");
  if (emu::IsWindowsNT(GetParam())) {
    EXPECT_EQ(rc, ERROR_ACCESS_DENIED);
    // NT needs the leaf removed first; after that Tree has no subkeys left and can go too.
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree\\Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree"), ERROR_SUCCESS);
  } else {
    EXPECT_EQ(rc, ERROR_SUCCESS);
  }
  // Both branches have removed Tree by now, so the expected error is the same for every system.
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tree"), ERROR_FILE_NOT_FOUND);
  // A handle to a deleted key refuses every operation.
  DWORD v = 1;
  EXPECT_EQ(RegSetValueExA(parent, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_KEY_DELETED);
  // Closing still works, since the handle itself stays valid in the process although its key is
  // gone.
  EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Win32, RegistryOnEveryProfile, ::testing::ValuesIn(kAllWindows),
                         [](const auto& info) {
                           std::string n = emu::OsKindName(info.param);
                           // GoogleTest allows no spaces in parameterised test names, so they are
                           // taken out of the system's name.
                           std::erase(n, ' ');
                           return n;
                         });

// One row of the protection table: the system, the kind of user and the protection, followed by
// the result expected from each of the three calls the test makes.
struct ProtectionCase {
  OsKind os;
  bool admin;
  KeyProtection protection;
  LONG openForRead;
  LONG openForWrite;
  LONG createBelow;
};

TEST(Registry, ProtectedKeysRefuseUsersAsTheProtectionSays) {
  // The rows differ in one respect at a time where it matters: an administrator passes kAdminsOnly
  // on Windows 2000 where a user is refused, and on Windows 98 even a user passes, because that
  // system has no registry security.
  const ProtectionCase cases[] = {
      {OsKind::kWin2000, false, KeyProtection::kUsersReadOnly, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {OsKind::kWin2000, false, KeyProtection::kAdminsOnly, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
       ERROR_ACCESS_DENIED},
      {OsKind::kWin2000, true, KeyProtection::kAdminsOnly, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS},
      {OsKind::kWinNT4, false, KeyProtection::kUsersReadOnly, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {OsKind::kWin98, false, KeyProtection::kAdminsOnly, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(emu::OsKindName(c.os)) + (c.admin ? " admin" : " user"));
    TestMachine t(c.os, WindowsWith(0x0409, "", false), AsUser(c.admin));
    // The key is made directly in the hive and not through the API, so the set-up does not depend
    // on the rights of the process under test.
    t.machine.Registry().Create("HKLM\\SYSTEM\\CurrentControlSet\\Services");
    emu::win32::SetKeyProtection(t.machine, "HKLM\\SYSTEM\\CurrentControlSet\\Services", c.protection);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services", 0, KEY_READ, &key),
              c.openForRead);
    if (key) RegCloseKey(key);
    // Reset before each call, so that a refused open leaves null and the next close cannot hit a
    // handle that was already closed.
    key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services", 0, KEY_WRITE, &key),
              c.openForWrite);
    if (key) RegCloseKey(key);
    key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\TestVinCPL", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              c.createBelow);
    if (key) RegCloseKey(key);
    // Keys outside the protected tree stay open to everyone.
    HKEY other = Create(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Other");
    EXPECT_NE(other, nullptr);
    RegCloseKey(other);
  }
}

// An ordinary user may not create below SOFTWARE but has full access to his own HKEY_CURRENT_USER.
// The protection must hold again after a restart, because it lives in machine-local state that the
// boot has to set up anew.
TEST(Registry, InstalledNtMachineKeysAreReadOnlyForUsersAgainAfterReboot) {
  TestMachine t(OsKind::kWinXP, WindowsWith(), AsUser(false));
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour", 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  t.machine.Boot();
  t.machine.Shutdown();
  ASSERT_FALSE(t.machine.Boot().has_value());
  // Key X was not created here; the protection asked for is the one that applies to it from above.
  EXPECT_EQ(emu::win32::GetKeyProtection(t.machine, "HKLM\\SOFTWARE\\X"), KeyProtection::kUsersReadOnly);
}

// Two processes on one machine show that a key handle means something only in the process that
// opened it.
TEST(Registry, KeyHandlesBelongToTheirProcessAndCloseWithIt) {
  TestMachine t(OsKind::kWin2000);
  HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zelvanour");
  emu::Process& other = t.StartProcess("other.exe", true);
  {
    // Within this block the other process is the calling one, so the first process's handle is
    // unknown here.
    emu::ContextScope scope(&t.machine, &other);
    DWORD v = 1;
    EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_INVALID_HANDLE);
    Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Other");
    // The handle just created is left open on purpose. The count is 1 although the first process
    // holds a key too, so it covers the calling process alone.
    EXPECT_EQ(emu::win32::OpenHandleCount(), 1u);
  }
  EXPECT_EQ(emu::win32::OpenHandleCount(), 1u);
  t.machine.EndProcess(other);
  EXPECT_FALSE(other.Alive());
  // Ending the other process left this process's handle usable, and closing it brings the count to
  // zero.
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(emu::win32::OpenHandleCount(), 0u);
}

}  // namespace

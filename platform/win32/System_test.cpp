/*
 * Checks the system calls, and with them locale, clock, thread, message and processor calls,
 * against emulated machines. Each test sets up a TestMachine of one system kind, sometimes with
 * its own installation settings, and then calls the Win32 functions as a program would. Time
 * passes only as the test runs its world, so the expected clock values and thread orders are
 * exact.
 */
#include "platform/win32/System.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/Error.h"
#include "platform/win32/Locale.h"
#include "platform/win32/Registry.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Time.h"
#include "platform/win32/Win32Testing.h"

namespace {

using emu::OsKind;
using emu::win32::testing::WindowsWith;
using emu::win32::testing::TestMachine;

// One machine and what it should report; extended tells whether the longer version record is
// accepted.
struct VersionCase {
  OsKind os;
  std::string servicePack;
  DWORD major, minor, build, platform;
  const char* windowsDir;
  const char* systemDir;
  bool extended;
};

TEST(System, VersionAndFoldersOfEveryProfile) {
  // NT 4 appears twice, on either side of the Service Pack 6 limit for the extended record. The
  // builds of 95 and 98 are written packed: 0x040003B6 is 4, 0 and 950.
  const VersionCase cases[] = {
      {OsKind::kWinNT4, "Service Pack 5", 4, 0, 1381, VER_PLATFORM_WIN32_NT, "C:\\WINNT", "C:\\WINNT\\System32", false},
      {OsKind::kWinNT4, "Service Pack 6", 4, 0, 1381, VER_PLATFORM_WIN32_NT, "C:\\WINNT", "C:\\WINNT\\System32", true},
      {OsKind::kWin2000, "Service Pack 2", 5, 0, 2195, VER_PLATFORM_WIN32_NT, "C:\\WINNT", "C:\\WINNT\\System32", true},
      {OsKind::kWinXP, "", 5, 1, 2600, VER_PLATFORM_WIN32_NT, "C:\\WINDOWS", "C:\\WINDOWS\\System32", true},
      {OsKind::kWin95, " B", 4, 0, 0x040003B6, VER_PLATFORM_WIN32_WINDOWS, "C:\\WINDOWS", "C:\\WINDOWS\\System",
       false},
      {OsKind::kWin98, " A ", 4, 10, 0x040A07CE, VER_PLATFORM_WIN32_WINDOWS, "C:\\WINDOWS", "C:\\WINDOWS\\System",
       false},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since all rows share the checks below.
    SCOPED_TRACE(std::string(emu::OsKindName(c.os)) + c.servicePack);
    auto setup = WindowsWith(0x0409, c.servicePack);
    // Mixed case on purpose of the check below: VER_NT_SERVER is expected although GetVersionExA
    // compares in capitals.
    setup.productType = "ServerNT";
    TestMachine t(c.os, setup);
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_TRUE(GetVersionExA(&v));
    EXPECT_EQ(v.dwMajorVersion, c.major);
    EXPECT_EQ(v.dwMinorVersion, c.minor);
    EXPECT_EQ(v.dwBuildNumber, c.build);
    EXPECT_EQ(v.dwPlatformId, c.platform);
    EXPECT_EQ(std::string(v.szCSDVersion), c.servicePack);

    OSVERSIONINFOEXA ex{};
    ex.dwOSVersionInfoSize = sizeof ex;
    EXPECT_EQ(GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&ex)) != FALSE, c.extended);
    if (c.extended) {
      EXPECT_EQ(ex.wProductType, VER_NT_SERVER);
      // Takes the last character as the number, "Service Pack 6" giving 6, so the rows must keep
      // to one digit or an empty text.
      EXPECT_EQ(ex.wServicePackMajor, c.servicePack.empty() ? 0 : c.servicePack.back() - '0');
    } else {
      EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    }

    char dir[MAX_PATH];
    EXPECT_EQ(GetWindowsDirectoryA(dir, sizeof dir), std::string(c.windowsDir).size());
    EXPECT_STREQ(dir, c.windowsDir);
    EXPECT_EQ(GetSystemDirectoryA(dir, sizeof dir), std::string(c.systemDir).size());
    EXPECT_STREQ(dir, c.systemDir);
    // Four bytes are too few, so the size needed is returned, terminator included: 18 for
    // "C:\WINNT\System32".
    EXPECT_EQ(GetSystemDirectoryA(dir, 4), std::string(c.systemDir).size() + 1);
  }
}

TEST(System, RegionalSettingsComeFromTheLocaleAndTheUsersOverrides) {
  TestMachine t(OsKind::kWin2000, WindowsWith(0x0407));
  char buf[16];
  EXPECT_EQ(GetUserDefaultLCID(), 0x0407u);
  // The count includes the terminator, hence 2 for a single comma.
  ASSERT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, sizeof buf), 2);
  EXPECT_STREQ(buf, ",");
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SCURRENCY, buf, sizeof buf);
  EXPECT_STREQ(buf, "DM");

  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Control Panel\\International", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  // Four bytes: three letters and the terminator.
  RegSetValueExA(key, "sCurrency", 0, REG_SZ, reinterpret_cast<const BYTE*>("EUR"), 4);
  RegCloseKey(key);
  // Without a buffer the call only tells the size needed, which now follows the user's "EUR" and
  // no longer the locale's "DM".
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SCURRENCY, nullptr, 0), 4);
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SCURRENCY, buf, sizeof buf);
  EXPECT_STREQ(buf, "EUR");
  // The flag passes over the user's setting, which shows that the override hides the locale's
  // value and does not replace it.
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SCURRENCY | LOCALE_NOUSEROVERRIDE, buf, sizeof buf);
  EXPECT_STREQ(buf, "DM");
  GetLocaleInfoA(0x040C, LOCALE_SMONTHOUSANDSEP, buf, sizeof buf);
  EXPECT_STREQ(buf, " ");
  // "EUR" needs 4 bytes, so a buffer of 2 fails.
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SCURRENCY, buf, 2), 0);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
}

TEST(System, ClockRunsWithTheWorldInLocalTime) {
  TestMachine t(OsKind::kWinXP);
  HKEY key;
  RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation", 0, nullptr, 0,
                  KEY_ALL_ACCESS, nullptr, &key, nullptr);
  // The bias is what must be added to local time to get UTC, in minutes, so zones to the east are
  // negative. The registry holds it as an unsigned DWORD and TimeZoneBias turns it back.
  DWORD bias = static_cast<DWORD>(-60);  // one hour east of UTC
  RegSetValueExA(key, "Bias", 0, REG_DWORD, reinterpret_cast<BYTE*>(&bias), 4);
  RegCloseKey(key);
  // Half a minute before midnight on a Sunday, so that the run below crosses into a new day. The
  // weekday is left at 0 and takes no part in setting the clock.
  SYSTEMTIME set{2002, 2, 0, 3, 23, 59, 30, 0};
  ASSERT_TRUE(SetLocalTime(&set));
  t.world.RunFor(45 * emu::kSecond);
  SYSTEMTIME local, utc;
  GetLocalTime(&local);
  GetSystemTime(&utc);
  // 23:59:30 and 45 seconds make 00:00:15 on Monday the 4th, while UTC, an hour behind, is still
  // on the 3rd.
  EXPECT_EQ((std::vector<int>{local.wDay, local.wHour, local.wMinute, local.wSecond, local.wDayOfWeek}),
            (std::vector<int>{4, 0, 0, 15, 1}));
  EXPECT_EQ((std::vector<int>{utc.wDay, utc.wHour, utc.wMinute}), (std::vector<int>{3, 23, 0}));
  // Counts the world's time alone, so setting the clock did not move it.
  EXPECT_EQ(GetTickCount(), 45'000u);
}

TEST(System, LastErrorIsPerThreadAndCriticalSectionsSerialiseThreads) {
  TestMachine t(OsKind::kWin2000);
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  std::vector<std::string> trace;
  DWORD seenByWorker = 0;
  // Main and worker each set an error code of their own; both must still read it at the end, after
  // the threads have taken turns.
  SetLastError(5);
  t.world.StartThread("worker", [&] {
    SetLastError(32);
    EnterCriticalSection(&cs);
    trace.push_back("worker in");
    LeaveCriticalSection(&cs);
    seenByWorker = GetLastError();
  });
  EnterCriticalSection(&cs);
  // The count is now 2, so it takes two leaves to let the worker in.
  EnterCriticalSection(&cs);  // recursive
  t.world.StartThread("sleeper", [&] {
    trace.push_back("main holds");
    Sleep(100);
    LeaveCriticalSection(&cs);  // not the owner: no effect
  });
  // Long enough for the sleeper to wake after 100 ms and try its leave. The worker's absence from
  // the trace shows that this freed nothing.
  t.world.RunFor(200 * emu::kMillisecond);
  EXPECT_EQ(trace, (std::vector<std::string>{"main holds"}));
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  t.world.RunUntilIdle();
  EXPECT_EQ(trace, (std::vector<std::string>{"main holds", "worker in"}));
  EXPECT_EQ(seenByWorker, 32u);
  EXPECT_EQ(GetLastError(), 5u);
}

TEST(System, SystemMessagesEndInCrLf) {
  TestMachine t(OsKind::kWin2000);
  char* text = nullptr;
  // With the allocate flag the function stores a pointer to a buffer of its own through this
  // argument, which is why the address of text is passed in disguise; the caller releases it with
  // LocalFree.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, ERROR_SHARING_VIOLATION, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_NE(text, nullptr);
  // Built from the returned length, so the count is checked along with the text.
  EXPECT_EQ(std::string(text, n),
            "The process cannot access the file because it is being used by another process.\r\n");
  LocalFree(text);
  char buf[8];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 123456, 0, buf, sizeof buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_MR_MID_NOT_FOUND});
}

TEST(System, TheProcessorIsTheOneTheInstallationDescribes) {
  emu::win32::WindowsSetup setup;
  // Differs from the default that GetSystemInfo falls back on, so the test fails if the hive's
  // text is not read.
  setup.processor = "x86 Family 6 Model 1 Stepping 9";
  TestMachine t(OsKind::kWin2000, setup);
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  EXPECT_EQ(info.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);
  EXPECT_EQ(info.wProcessorLevel, 6);
  // Model 1 in the high byte, stepping 9 in the low one.
  EXPECT_EQ(info.wProcessorRevision, 0x0109);
}

}  // namespace

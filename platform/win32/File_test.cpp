/*
 * Exercises the Win32 file calls on simulated machines, from opening and seeking through sharing,
 * appending, timestamps and moves to work deferred until boot. Each test builds its own
 * TestMachine, so files from one test don't reach the next. Calls act for the current process; a
 * ContextScope block makes a second process the caller, which is how two processes compete for one
 * file. Results are mostly read back through ReadAll after the writing handles are closed.
 */
#include "platform/win32/File.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/Error.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Loader.h"
#include "platform/win32/Time.h"
#include "platform/win32/Win32Testing.h"

namespace {

using emu::OsKind;
using emu::win32::testing::TestMachine;

// Returns a marker text instead of failing, so a missing or locked file shows up as a mismatch in
// the caller's comparison. Sharing both reads and writes lets it open beside a writer that itself
// shares reading.
std::string ReadAll(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<unreadable>";
  std::string text(GetFileSize(h, nullptr), '\0');
  DWORD got = 0;
  ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
  CloseHandle(h);
  // Keeps only the bytes actually delivered, so a short or failed read doesn't leave padding zeros
  // in the result.
  text.resize(got);
  return text;
}

// Must return void because ASSERT_ macros leave the function with a plain return. A failure here
// ends only this helper; the calling test goes on.
void Write(HANDLE h, const std::string& text) {
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  ASSERT_EQ(written, text.size());
}

TEST(File, DispositionsAndTheirErrors) {
  TestMachine t(OsKind::kWin2000);
  const char* path = "C:\\WINNT\\System32\\Zelvanour.log";
  EXPECT_EQ(CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
  // A missing directory gives a different error from a missing file, even for a disposition that
  // would create the file.
  EXPECT_EQ(CreateFileA("C:\\NoSuchDir\\x.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_PATH_NOT_FOUND});

  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  Write(h, "hello world");
  // Offset 6 is the "w" of "hello world". The five bytes written there cover offsets 6 to 10, so
  // the length stays 11 and the text becomes "hello WORLD".
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  Write(h, "WORLD");
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_NEGATIVE_SEEK});
  char byte;
  DWORD got = 0;
  EXPECT_FALSE(ReadFile(h, &byte, 1, &got, nullptr));  // opened for writing only
  EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
  CloseHandle(h);
  // Reads through a differently cased path, so this also checks that names ignore case.
  EXPECT_EQ(ReadAll("c:\\winnt\\system32\\ZELVANOUR.LOG"), "hello WORLD");

  EXPECT_EQ(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_EXISTS});
  // Opening an existing file this way succeeds and still sets an error code, so the code must be
  // read before another call can change it.
  h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_ALREADY_EXISTS});
  CloseHandle(h);
  // Truncates the existing "hello WORLD", which is why the next read finds an empty file.
  h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  CloseHandle(h);
  EXPECT_EQ(ReadAll(path), "");
  EXPECT_TRUE(DeleteFileA(path));
  EXPECT_EQ(GetFileAttributesA(path), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA("C:\\WINNT"), FILE_ATTRIBUTE_DIRECTORY);
}

TEST(File, SharingModesHoldBetweenProcesses) {
  TestMachine t(OsKind::kWinXP);
  const char* path = "C:\\activitylog.txt";
  HANDLE reader = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  emu::Process& other = t.StartProcess("vinshare.exe", true);
  {
    emu::ContextScope scope(&t.machine, &other);
    // The newcomer offers to share everything it needs, but the first reader shares only reading,
    // so its request to write is refused.
    EXPECT_EQ(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE | FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    HANDLE second = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    // Neither open handle shares deletion, so the file has to stay.
    EXPECT_FALSE(DeleteFileA(path));
  }
  // The other process's handles close when it ends; ours keeps the file.
  t.machine.EndProcess(other);
  CloseHandle(reader);
  // Succeeds only if both earlier handles are gone: either one, sharing just reading, would still
  // block a writer.
  HANDLE writer = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
}

TEST(File, AppendHandlesNeverOverwriteEachOther) {
  TestMachine t(OsKind::kWin2000);
  const char* path = "C:\\shared.log";
  emu::Process& other = t.StartProcess("other.exe", true);
  auto open = [&](DWORD access) {
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
  };
  // Both writers find the end first, then write: seek-and-write handles
  // overwrite each other, append handles do not.
  for (DWORD access : {DWORD{GENERIC_WRITE}, DWORD{FILE_APPEND_DATA}}) {
    // Starts both rounds from an empty file. In the first round there is nothing to delete, and
    // the result is ignored.
    DeleteFileA(path);
    HANDLE mine = open(access);
    HANDLE theirs;
    {
      emu::ContextScope scope(&t.machine, &other);
      theirs = open(access);
      // The file is still empty, so both handles end up at offset 0 before either writes.
      SetFilePointer(theirs, 0, nullptr, FILE_END);
    }
    SetFilePointer(mine, 0, nullptr, FILE_END);
    Write(mine, "line of A\r\n");
    {
      emu::ContextScope scope(&t.machine, &other);
      Write(theirs, "line of B\r\n");
      CloseHandle(theirs);
    }
    CloseHandle(mine);
    // Both lines are 11 bytes long. With GENERIC_WRITE the second write lands at offset 0 and
    // covers the first exactly; with FILE_APPEND_DATA it goes to offset 11, giving 22 bytes.
    EXPECT_EQ(ReadAll(path), access == GENERIC_WRITE ? "line of B\r\n" : "line of A\r\nline of B\r\n");
  }
}

TEST(File, LastWriteTimeFollowsTheMachineClock) {
  TestMachine t(OsKind::kWin98);
  // The third field is the day of the week, so this is Sunday, 3 February 2002, 9:05:00.
  SYSTEMTIME when{2002, 2, 0, 3, 9, 5, 0, 0};
  emu::win32::SetMachineLocalTime(t.machine, when);
  HANDLE h = CreateFileA("C:\\t.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  // Advances simulated time between creation and writing, so the two timestamps must differ:
  // 9:05:00 plus 90 seconds is 9:06:30.
  t.world.RunFor(90 * emu::kSecond);
  Write(h, "x");
  FILETIME created, written;
  ASSERT_TRUE(GetFileTime(h, &created, nullptr, &written));
  CloseHandle(h);
  SYSTEMTIME c, w;
  FileTimeToSystemTime(&created, &c);
  FileTimeToSystemTime(&written, &w);
  EXPECT_EQ((std::vector<int>{c.wDay, c.wMonth, c.wYear, c.wHour, c.wMinute, c.wSecond}),
            (std::vector<int>{3, 2, 2002, 9, 5, 0}));
  EXPECT_EQ((std::vector<int>{w.wHour, w.wMinute, w.wSecond, w.wDayOfWeek}), (std::vector<int>{9, 6, 30, 0}));
}

TEST(File, MovesReplaceOnlyWhenAskedAndLoadedImagesStayPut) {
  TestMachine t(OsKind::kWin2000);
  auto make = [](const char* path, const char* text) {
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    Write(h, text);
    CloseHandle(h);
  };
  make("C:\\WINNT\\System32\\drivers\\a.s_n", "plain");
  make("C:\\WINNT\\System32\\drivers\\a.sys", "usb");
  // The refused move must leave both files alone, as the next call repeats it with the replace
  // flag.
  EXPECT_FALSE(MoveFileExA("C:\\WINNT\\System32\\drivers\\a.s_n", "C:\\WINNT\\System32\\drivers\\a.sys", 0));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_ALREADY_EXISTS});
  ASSERT_TRUE(MoveFileExA("C:\\WINNT\\System32\\drivers\\a.s_n", "C:\\WINNT\\System32\\drivers\\a.sys",
                          MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(ReadAll("C:\\WINNT\\System32\\drivers\\a.sys"), "plain");
  EXPECT_EQ(GetFileAttributesA("C:\\WINNT\\System32\\drivers\\a.s_n"), INVALID_FILE_ATTRIBUTES);
  // A DLL that a process has loaded cannot go; after the next boot it is gone.
  t.machine.InstallModule({"coins.dll", {}, {}});
  make("C:\\WINNT\\System32\\coins.dll", "dll");
  // Loading the DLL is what makes the following delete fail.
  HMODULE dll = LoadLibraryA("coins.dll");
  ASSERT_NE(dll, nullptr);
  EXPECT_FALSE(DeleteFileA("C:\\WINNT\\System32\\coins.dll"));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
  // Accepted while the DLL is loaded, because the call only records the deletion.
  ASSERT_TRUE(MoveFileExA("C:\\WINNT\\System32\\coins.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(MoveFileExA("C:\\WINNT\\System32\\drivers\\a.sys", "C:\\WINNT\\System32\\drivers\\b.sys",
                          MOVEFILE_DELAY_UNTIL_REBOOT));
  // Unloads the DLL first, so that its image no longer holds the file when the recorded operations
  // run.
  FreeLibrary(dll);
  emu::win32::RunPendingFileOperations(t.machine);
  EXPECT_EQ(GetFileAttributesA("C:\\WINNT\\System32\\coins.dll"), INVALID_FILE_ATTRIBUTES);
  // The text began in a.s_n, replaced a.sys and was then moved here by the deferred rename.
  EXPECT_EQ(ReadAll("C:\\WINNT\\System32\\drivers\\b.sys"), "plain");
}

}  // namespace

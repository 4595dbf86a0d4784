/*
 * Runs events, mutexes, threads and file mappings through the public calls in virtual time. The
 * test body acts as the world's controller: it starts threads, lets the world run until idle and
 * then looks at what they recorded. A second process is entered through a ContextScope, which
 * makes it the calling process for that block. Most checks depend on the state left by the lines
 * before them, so their order matters.
 */
#include "platform/win32/WaitObjects.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/Error.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Section.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Win32Testing.h"

namespace {

using emu::kMillisecond;
using emu::win32::testing::TestMachine;

class WaitObjects : public ::testing::Test {
 protected:
  TestMachine t{emu::OsKind::kWin2000};
};

TEST_F(WaitObjects, EventsWakeWaitingThreadsAsTheirKindSays) {
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::vector<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    t.world.StartThread("waiter", [&, i] {
      // The automatic event is at index 0 and the manual one at index 1, so the recorded result
      // tells which of them woke the thread.
      HANDLE both[2] = {automatic, manual};
      DWORD r = WaitForMultipleObjects(2, both, FALSE, INFINITE);
      seen.push_back(std::to_string(i) + ":" + std::to_string(r));
    });
  }
  t.world.RunUntilIdle();
  // Both threads are now blocked, since neither event is set.
  EXPECT_TRUE(seen.empty());
  SetEvent(automatic);  // wakes exactly one waiter and resets
  t.world.RunUntilIdle();
  ASSERT_EQ(seen.size(), 1u);
  // Only the part after the thread number is compared, as the test does not depend on which waiter
  // wakes first.
  EXPECT_EQ(seen[0].substr(1), ":0");
  // The woken thread has used up the signal, so a poll finds nothing.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  SetEvent(manual);
  t.world.RunUntilIdle();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].substr(1), ":1");
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // stays set
  ResetEvent(manual);

  // A time-out costs exactly its virtual time.
  emu::Ticks before = t.world.Now();
  EXPECT_EQ(WaitForSingleObject(manual, 250), WAIT_TIMEOUT);
  EXPECT_EQ(t.world.Now() - before, 250 * kMillisecond);
  HANDLE bad = reinterpret_cast<HANDLE>(0x7777);
  EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  CloseHandle(manual);
  CloseHandle(automatic);
}

TEST_F(WaitObjects, NamedObjectsAreMachineWide) {
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, "Shared");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  auto& other = t.StartProcess("other.exe", false);
  {
    emu::ContextScope scope(&t.machine, &other);
    HANDLE b = OpenEventA(EVENT_ALL_ACCESS, FALSE, "Shared");
    ASSERT_NE(b, nullptr);
    SetEvent(b);
    HANDLE again = CreateEventA(nullptr, FALSE, FALSE, "Shared");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Events and mutexes share one name space, so the name is refused instead of a second object
    // being made.
    EXPECT_EQ(CreateMutexA(nullptr, FALSE, "Shared"), nullptr);  // the name is an event's
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(again);
    CloseHandle(b);
  }
  // The event was set through the other process's handle, which shows that both handles lead to
  // the same object.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  // The other process has closed both of its handles, so the close above was the last one.
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, "Shared"), nullptr);  // gone with its last handle
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(WaitObjects, MutexesBelongToAThreadAndAreAbandonedWithTheirProcess) {
  HANDLE m = CreateMutexA(nullptr, TRUE, "Lock");
  // Creation gave the first level of ownership and this wait adds a second. The release below
  // leaves one, so the mutex is still held when the other threads try it.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // recursive for the owner
  EXPECT_TRUE(ReleaseMutex(m));
  std::vector<DWORD> results;
  t.world.StartThread("other thread", [&] { results.push_back(WaitForSingleObject(m, 100)); });
  t.world.RunUntilIdle();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], WAIT_TIMEOUT);
  // A thread that is not the owner cannot release the mutex, and its attempt must not change the
  // count.
  t.world.StartThread("releaser", [&] { EXPECT_FALSE(ReleaseMutex(m)); });
  t.world.RunUntilIdle();
  // Gives up the last level; the next release therefore fails.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

  auto& owner = t.StartProcess("owner.exe", false);
  {
    emu::ContextScope scope(&t.machine, &owner);
    HANDLE mine = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Lock");
    // The process ends while it still owns the mutex. The handle m of the first process keeps the
    // object alive, so the mark can be seen afterwards.
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);
  }
  t.machine.EndProcess(owner);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
  // An abandoned result still grants ownership, so this release succeeds.
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
}

DWORD Worker(LPVOID parameter) {
  auto* ids = static_cast<std::vector<DWORD>*>(parameter);
  ids->push_back(GetCurrentThreadId());
  // Keeps the thread alive for some virtual time, so that the wait on its handle really has to let
  // the world run.
  Sleep(30);
  return 7;
}

TEST_F(WaitObjects, ThreadsEndWithAnExitCodeAndASignalledHandle) {
  std::vector<DWORD> ids;
  DWORD mine = GetCurrentThreadId();
  DWORD id = 0;
  HANDLE h = CreateThread(nullptr, 0, Worker, &ids, 0, &id);
  ASSERT_NE(h, nullptr);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  // The thread cannot have finished yet, because the test has not let the world run since creating
  // it.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 7u);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0], id);
  // Each thread keeps its own id, also after another one ran.
  EXPECT_NE(mine, id);
  EXPECT_EQ(GetCurrentThreadId(), mine);
  CloseHandle(h);
}

TEST_F(WaitObjects, FileMappingsShareMemoryByName) {
  HANDLE a = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 108, "Section");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  auto* view = static_cast<std::uint8_t*>(MapViewOfFile(a, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // Offset 107 is the last of the 108 bytes, and fresh memory reads as zero.
  EXPECT_EQ(view[107], 0);
  view[3] = 42;
  auto& other = t.StartProcess("other.exe", false);
  {
    emu::ContextScope scope(&t.machine, &other);
    HANDLE b = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 108, "Section");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    auto* second = static_cast<std::uint8_t*>(MapViewOfFile(b, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    EXPECT_EQ(second[3], 42);
    // Offset 100 plus 9 bytes ends at 109, one past the size of 108.
    EXPECT_EQ(MapViewOfFile(b, FILE_MAP_ALL_ACCESS, 0, 100, 9), nullptr);  // beyond the end
    CloseHandle(b);
    EXPECT_EQ(second[3], 42);  // the view keeps the mapping
    EXPECT_TRUE(UnmapViewOfFile(second));
  }
  EXPECT_TRUE(UnmapViewOfFile(view));
  // The view is already gone, so a second unmap of the same address fails.
  EXPECT_FALSE(UnmapViewOfFile(view));
  CloseHandle(a);
  // With all views and handles gone the old contents went too, so the same name yields a new,
  // zeroed mapping.
  HANDLE fresh = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 108, "Section");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(static_cast<std::uint8_t*>(MapViewOfFile(fresh, FILE_MAP_ALL_ACCESS, 0, 0, 0))[3], 0);
  CloseHandle(fresh);
}

}  // namespace

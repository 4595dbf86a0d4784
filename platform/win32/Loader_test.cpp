/*
 * Drives the loader with a made-up DLL whose DllMain writes each notice to a log. The DLL's
 * counter lives in per-process module data and starts at 100 on attach, so the value Next returns
 * shows whether globals are shared, kept or fresh. The log lives in machine storage instead, which
 * lets the tests compare the order of notices across processes and after unloading.
 */
#include "platform/win32/Loader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/Error.h"
#include "platform/win32/Handles.h"
#include "platform/win32/WaitObjects.h"
#include "platform/win32/Win32Testing.h"

namespace {

using emu::win32::testing::TestMachine;

// A DLL: its globals are per process, its call log belongs to the machine
// (so that the test still sees it after the DLL's data is gone).
struct SampleGlobals {
  int counter = 0;
};
std::vector<std::string>& CallLog() { return emu::ThisMachine().Local<std::vector<std::string>>("sample log"); }

BOOL SampleMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  // Indexed by the reason code, so the order must follow DLL_PROCESS_DETACH (0) to
  // DLL_THREAD_DETACH (3).
  static const char* const kNames[] = {"process detach", "process attach", "thread attach", "thread detach"};
  CallLog().push_back(std::string(kNames[reason]) + (reserved ? " (exit)" : ""));
  if (reason == DLL_PROCESS_ATTACH) {
    emu::win32::ModuleLocal<SampleGlobals>("sample.dll").counter = 100;
    // A test sets this machine-wide flag to make the attach fail.
    return emu::ThisMachine().Local<bool>("refuse") ? FALSE : TRUE;
  }
  return TRUE;
}

int Next() { return ++emu::win32::ModuleLocal<SampleGlobals>("sample.dll").counter; }
int Twice(int x) { return 2 * x; }

DWORD ThreadBody(LPVOID) { return 0; }

class Loader : public ::testing::Test {
 protected:
  // Each test gets its own machine with the DLL installed but not loaded. Ordinals 1 and 2 lead to
  // the same functions as the names.
  Loader() {
    t.machine.InstallModule({"sample.dll",
                             {{"DllMain", emu::AsProc(SampleMain)}, {"Next", emu::AsProc(Next)},
                              {"Twice", emu::AsProc(Twice)}},
                             {{1, "Next"}, {2, "Twice"}}});
  }
  TestMachine t{emu::OsKind::kWin2000};
};

TEST_F(Loader, ExportsByNameAndOrdinalWithPerProcessData) {
  // Path, upper case and missing extension must all still lead to sample.dll.
  HMODULE h = LoadLibraryA("C:\\WINNT\\System32\\SAMPLE");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LoadLibraryA("sample.dll"), h);  // referenced again, no second attach
  auto next = reinterpret_cast<int (*)()>(GetProcAddress(h, "Next"));
  auto twice = reinterpret_cast<int (*)(int)>(GetProcAddress(h, MAKEINTRESOURCEA(2)));
  ASSERT_TRUE(next && twice);
  // The attach set the counter to 100, and this is the first increment. Had the second load
  // attached again, the log at the end would show it.
  EXPECT_EQ(next(), 101);
  EXPECT_EQ(twice(21), 42);
  EXPECT_EQ(GetProcAddress(h, "Missing"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(99)), nullptr);

  auto& other = t.StartProcess("other.exe", false);
  {
    emu::ContextScope scope(&t.machine, &other);
    HMODULE h2 = LoadLibraryA("sample");
    EXPECT_EQ(reinterpret_cast<int (*)()>(GetProcAddress(h2, "Next"))(), 101);  // its own globals
  }
  // The other process's call did not touch this counter, which goes from 101 to 102.
  EXPECT_EQ(next(), 102);

  // The last FreeLibrary detaches; a new load starts with fresh globals.
  EXPECT_TRUE(FreeLibrary(h));
  // Two loads were made, so one reference is left.
  EXPECT_TRUE(emu::win32::IsModuleLoaded("sample.dll"));
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_FALSE(emu::win32::IsModuleLoaded("sample.dll"));
  EXPECT_FALSE(FreeLibrary(h));
  h = LoadLibraryA("sample.dll");
  // Back to 101 rather than 103, because the old data went with the last reference.
  EXPECT_EQ(reinterpret_cast<int (*)()>(GetProcAddress(h, "Next"))(), 101);

  // A thread of the process is announced to its DLLs; the process's end
  // detaches them.
  HANDLE thread = CreateThread(nullptr, 0, ThreadBody, nullptr, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  // The other process never freed its DLL, so its end runs the detach, with reserved non-null and
  // hence the exit mark.
  t.machine.EndProcess(other);
  // The first two attaches belong to the two processes; the detach and third attach come from
  // unloading and reloading in the first. That last load is still held, so it adds no detach.
  EXPECT_EQ(CallLog(), (std::vector<std::string>{"process attach", "process attach", "process detach",
                                                  "process attach", "thread attach", "thread detach",
                                                  "process detach (exit)"}));
}

TEST_F(Loader, LoadFailures) {
  EXPECT_EQ(LoadLibraryA("nothere.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  t.machine.Local<bool>("refuse") = true;
  EXPECT_EQ(LoadLibraryA("sample.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  // A refused load still gets its detach, without the exit mark because the process goes on.
  EXPECT_EQ(CallLog(), (std::vector<std::string>{"process attach", "process detach"}));
  EXPECT_FALSE(emu::win32::IsModuleLoaded("sample.dll"));
  EXPECT_EQ(GetModuleHandleA("sample.dll"), nullptr);
}

}  // namespace

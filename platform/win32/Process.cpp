/*
 * Runs emulated programs, which are installed modules exporting one entry function. CreateProcessA
 * finds the module, records the start, creates the process and runs the entry on a new thread of
 * the current World. Two waitable objects, one for the process and one for the thread, carry the
 * exit code back to whoever holds the handles. The record of starts is kept per machine, under its
 * own mutex, for ProgramStarts to read.
 */
#include "platform/win32/Process.h"

#include <cctype>
#include <mutex>

#include "platform/win32/Error.h"
#include "platform/win32/ObjectsInternal.h"
#include "platform/win32/System.h"
#include "platform/world/World.h"

namespace emu::win32 {

namespace {

// InstallProgram and CreateProcessA must agree on this export name; a module without it cannot be
// started.
constexpr const char* kEntryName = "WinMain";

struct Starts {
  std::mutex mutex;
  std::vector<ProgramStart> list;
};

// The command line's first word: quoted, or up to the first blank.
std::string FirstWord(const std::string& line) {
  // For two blanks followed by setup.exe /s, the start is 2 and the next blank is at 11, giving
  // the 9 characters of setup.exe. Without a closing quote, a quoted word runs to the end of the
  // line.
  std::size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  if (line[start] == '"') {
    std::size_t end = line.find('"', start + 1);
    return line.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
  }
  return line.substr(start, line.find(' ', start) - start);
}

std::string WithExtension(std::string name) {
  std::size_t slash = name.find_last_of("\\/");
  std::size_t dot = name.find_last_of('.');
  // A dot in a folder name does not count as an extension: C:\v1.0\tool becomes C:\v1.0\tool.exe.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) name += ".exe";
  return name;
}

// A name with a separator or colon is tried only as given. A bare name is tried in the system
// folder, then the Windows folder. Rely on path only when the result is non-null, since failed
// tries change it too.
const ModuleImage* FindProgram(Machine& machine, const std::string& name, std::string& path) {
  if (name.find_first_of("\\/:") != std::string::npos) {
    path = name;
    return machine.FindModule(name);
  }
  char dir[MAX_PATH];
  for (auto folder : {GetSystemDirectoryA, GetWindowsDirectoryA}) {
    UINT n = folder(dir, sizeof dir);
    if (n == 0 || n >= sizeof dir) continue;
    path = std::string(dir) + "\\" + name;
    if (const ModuleImage* image = machine.FindModule(path)) return image;
  }
  return nullptr;
}

}  // namespace

void InstallProgram(Machine& machine, const std::string& path, ProgramEntry entry) {
  ModuleImage image;
  image.name = path;
  image.exports = {{kEntryName, AsProc(entry)}};
  machine.InstallModule(image);
}

// Returns a copy made under the lock, so the caller can read it while programs go on starting.
std::vector<ProgramStart> ProgramStarts(Machine& machine) {
  auto& starts = machine.Local<Starts>();
  std::lock_guard lock(starts.mutex);
  return starts.list;
}

}  // namespace emu::win32

using namespace emu::win32;

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD, LPVOID, LPCSTR, LPSTARTUPINFOA, LPPROCESS_INFORMATION lpProcessInformation) {
  std::string commandLine = lpCommandLine ? lpCommandLine : "";
  // The application name is taken whole, blanks included, and wins over the command line, which
  // the program still receives unchanged.
  std::string name = lpApplicationName ? std::string(lpApplicationName) : FirstWord(commandLine);
  if (name.empty()) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  emu::Machine& machine = CallingMachine();
  std::string path;
  const emu::ModuleImage* image = FindProgram(machine, WithExtension(name), path);
  if (!image || !image->Find(kEntryName)) return Fail(ERROR_FILE_NOT_FOUND, FALSE);
  // Checked before the start is recorded, so a call that fails here leaves no entry and no
  // process.
  emu::World* world = emu::World::Current();
  if (!world) return Fail(ERROR_NOT_SUPPORTED, FALSE);
  auto entry = emu::FromProc<DWORD(LPCSTR)>(image->Find(kEntryName));
  {
    auto& starts = machine.Local<Starts>();
    std::lock_guard lock(starts.mutex);
    starts.list.push_back({path, commandLine, CallingProcess().Name()});
  }
  // Without a separator, as in C:tool.exe, npos + 1 wraps to 0 and the whole path is kept.
  std::string file = path.substr(path.find_last_of("\\/") + 1);
  emu::Process& process = machine.StartProcess(file, CallingProcess().GetUser());
  // The process handle is a ThreadObject as well, signalled together with the program's only
  // starting thread.
  auto processObject = std::make_shared<ThreadObject>();
  auto thread = std::make_shared<ThreadObject>();
  thread->id = NextThreadId(machine);
  processObject->id = process.Pid();
  {
    // The new process is current only inside this block. The handles added afterwards must go to
    // the caller's table.
    emu::ContextScope scope(&machine, &process);
    world->StartThread(file, [&machine, &process, entry, commandLine, thread, processObject] {
      SetCallingThreadId(thread->id);
      DWORD code = entry(commandLine.c_str());
      // The exit codes are set before done, so that a waiter released by done finds the final
      // code.
      thread->exitCode = processObject->exitCode = code;
      thread->done = processObject->done = true;
      emu::World::Current()->Schedule(0, [&machine, &process] { machine.EndProcess(process); });
    });
  }
  // A caller that passes null gets no handles, and the program runs all the same.
  if (lpProcessInformation) {
    lpProcessInformation->hProcess = CallingProcessState().Add(processObject);
    lpProcessInformation->hThread = CallingProcessState().Add(thread);
    lpProcessInformation->dwProcessId = process.Pid();
    lpProcessInformation->dwThreadId = thread->id;
  }
  SetLastError(0);
  return TRUE;
}

/*
 * Keeps a list of loaded DLLs for each process and serves the Win32 module calls from it. A module
 * handle is the address of its list entry, so handles are checked by searching the list. Loading
 * copies the installed image into a new entry and runs its DllMain; later loads only count
 * references. The first load also registers a rundown, which detaches the remaining DLLs and
 * releases the process's device I/O and mutexes when it ends.
 */
#include "platform/win32/Loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/nt/IoUser.h"
#include "platform/registry/Hive.h"
#include "platform/win32/ObjectsInternal.h"
#include "platform/win32/System.h"
#include "platform/world/World.h"

namespace emu::win32 {

namespace {

// Held through unique_ptr, because its address is the HMODULE callers keep and must not move when
// the list grows.
struct LoadedModule {
  ModuleImage image;
  int references = 0;
  // Null for a DLL without a DllMain export, so test it before calling.
  PDLLMAIN main = nullptr;
  LocalStore data;
};

struct LoaderState {
  std::vector<std::unique_ptr<LoadedModule>> modules;  // in load order
};

struct RundownState {
  bool registered = false;
};

LoaderState& Loader() { return CallingProcess().Local<LoaderState>(); }

// Reduces a path to the name modules are listed under: C:\WINNT\System32\SAMPLE becomes
// SAMPLE.dll, which Find matches to sample.dll without regard to case. A name that already has a
// dot is left alone.
std::string ModuleName(std::string_view path) {
  auto slash = path.find_last_of("\\/");
  std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  if (name.find('.') == std::string::npos) name += ".dll";
  return name;
}

LoadedModule* Find(LoaderState& loader, std::string_view name) {
  for (auto& m : loader.modules)
    if (registry::EqualNoCase(m->image.name, name)) return m.get();
  return nullptr;
}

// Compares addresses without dereferencing the handle, so a handle that is not in the list simply
// gives null.
LoadedModule* FromHandle(LoaderState& loader, HMODULE h) {
  for (auto& m : loader.modules)
    if (m.get() == h) return m.get();
  return nullptr;
}

void Remove(LoaderState& loader, LoadedModule* module) {
  std::unique_ptr<LoadedModule> doomed;
  for (auto it = loader.modules.begin(); it != loader.modules.end(); ++it) {
    if (it->get() == module) {
      doomed = std::move(*it);
      loader.modules.erase(it);
      break;
    }
  }
  // The DLL's data is destroyed outside the list, which it may reach.
  doomed.reset();
}

// Runs as the ending process, so that a DllMain asking for the calling process gets this one. The
// detach calls come first, while the modules are still listed and their data can be reached;
// entries are destroyed only after the I/O and the mutexes are dealt with.
void RunDown(Machine& machine, Process& process) {
  ContextScope scope(&machine, &process);
  auto& loader = process.Local<LoaderState>();
  for (auto it = loader.modules.rbegin(); it != loader.modules.rend(); ++it)
    if ((*it)->main) (*it)->main(it->get(), DLL_PROCESS_DETACH, reinterpret_cast<LPVOID>(1));
  nt::CancelProcessIo(machine, process);
  nt::AbandonProcessIo(machine, process);
  {
    auto& names = NamesOf(machine);
    std::lock_guard lock(names.mutex);
    for (auto& weak : names.mutexes)
      if (auto m = weak.lock()) m->AbandonIfOwnedBy(&process);
    // Mutexes that no longer exist leave only expired weak pointers, dropped here so the list does
    // not keep growing.
    std::erase_if(names.mutexes, [](const auto& w) { return w.expired(); });
  }
  while (!loader.modules.empty()) Remove(loader, loader.modules.back().get());
}

}  // namespace

// The flag is kept per process, so repeated calls register a single exit callback.
void EnsureProcessRundown() {
  Process& process = CallingProcess();
  auto& state = process.Local<RundownState>();
  if (state.registered) return;
  state.registered = true;
  Machine* machine = &process.GetMachine();
  Process* p = &process;
  process.AtExit([machine, p] { RunDown(*machine, *p); });
}

void NotifyThreadAttach(bool attach) {
  auto& loader = Loader();
  // An index with the size read again each turn stays valid if a DllMain loads another DLL and the
  // vector reallocates. That DLL is appended and gets the notice too.
  for (std::size_t i = 0; i < loader.modules.size(); ++i) {
    LoadedModule* m = loader.modules[i].get();
    if (m->main) m->main(m, attach ? DLL_THREAD_ATTACH : DLL_THREAD_DETACH, nullptr);
  }
}

// The reference lasts only until the module leaves the process. Asking for a module that is not
// loaded ends the whole program with a message, so test with IsModuleLoaded when in doubt.
LocalStore& ModuleData(std::string_view moduleName) {
  LoadedModule* m = Find(Loader(), ModuleName(moduleName));
  if (!m) {
    std::fprintf(stderr, "win32: data of module '%.*s', which the process has not loaded\n",
                 static_cast<int>(moduleName.size()), moduleName.data());
    std::abort();
  }
  return m->data;
}

bool IsModuleLoaded(std::string_view moduleName) { return Find(Loader(), ModuleName(moduleName)) != nullptr; }

bool IsModuleInUse(Machine& machine, std::string_view moduleName) {
  std::string name = ModuleName(moduleName);
  for (const auto& p : machine.Processes())
    if (p->Alive() && Find(p->Local<LoaderState>(), name)) return true;
  return false;
}

}  // namespace emu::win32

using namespace emu::win32;

HMODULE LoadLibraryA(LPCSTR lpLibFileName) {
  if (!lpLibFileName || !*lpLibFileName) return Fail(ERROR_INVALID_PARAMETER, HMODULE{nullptr});
  std::string name = ModuleName(lpLibFileName);
  auto& loader = Loader();
  if (LoadedModule* m = Find(loader, name)) {
    ++m->references;
    return m;
  }
  // The search uses the bare name, so a folder given by the caller has no effect on which image is
  // found.
  const emu::ModuleImage* image = CallingMachine().FindModule(name);
  if (!image) return Fail(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
  EnsureProcessRundown();
  auto owned = std::make_unique<LoadedModule>();
  owned->image = *image;
  owned->references = 1;
  owned->main = emu::FromProc<BOOL(HINSTANCE, DWORD, LPVOID)>(image->Find("DllMain"));
  LoadedModule* m = owned.get();
  // The entry must be listed before DllMain runs, since ModuleLocal looks it up there and would
  // abort otherwise.
  loader.modules.push_back(std::move(owned));
  // A refused attach is followed by a detach call, then the entry and its data go, leaving no
  // reference behind.
  if (m->main && !m->main(m, DLL_PROCESS_ATTACH, nullptr)) {
    m->main(m, DLL_PROCESS_DETACH, nullptr);
    Remove(loader, m);
    return Fail(ERROR_DLL_INIT_FAILED, HMODULE{nullptr});
  }
  CallingProcessState().SetLastError(ERROR_SUCCESS);
  return m;
}

// After two loads the count is 2: the first call lowers it to 1 and returns, the second reaches 0,
// detaches and removes the entry. A third call no longer finds the handle and fails.
BOOL FreeLibrary(HMODULE hLibModule) {
  auto& loader = Loader();
  LoadedModule* m = FromHandle(loader, hLibModule);
  if (!m) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (--m->references > 0) return TRUE;
  if (m->main) m->main(m, DLL_PROCESS_DETACH, nullptr);
  Remove(loader, m);
  return TRUE;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  LoadedModule* m = FromHandle(Loader(), hModule);
  if (!m) return Fail(ERROR_INVALID_HANDLE, FARPROC{nullptr});
  auto value = reinterpret_cast<ULONG_PTR>(lpProcName);
  // Values below 0x10000 are ordinals, not pointers: MAKEINTRESOURCEA(2) arrives as 2. A null name
  // is therefore looked up as ordinal 0.
  emu::ProcAddress p = value < 0x10000 ? m->image.FindOrdinal(static_cast<std::uint16_t>(value))
                                       : (lpProcName ? m->image.Find(lpProcName) : nullptr);
  if (!p) return Fail(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
  return reinterpret_cast<FARPROC>(p);
}

HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
  if (!lpModuleName) return Fail(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
  LoadedModule* m = Find(Loader(), ModuleName(lpModuleName));
  if (!m) return Fail(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
  return m;
}

DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  LoadedModule* m = hModule ? FromHandle(Loader(), hModule) : nullptr;
  if (hModule && !m) return Fail(ERROR_INVALID_HANDLE, DWORD{0});
  char dir[MAX_PATH];
  GetSystemDirectoryA(dir, MAX_PATH);
  // Without a module: the program the process runs, from the system folder.
  std::string path = std::string(dir) + "\\" + (m ? m->image.name : CallingProcess().Name());
  if (!lpFilename || nSize == 0) return Fail(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
  // One byte is kept for the terminator. With nSize 10, a longer path is cut to 9 characters and
  // the result is 10 with ERROR_INSUFFICIENT_BUFFER; a path that fits returns its length without
  // the terminator.
  std::size_t n = std::min<std::size_t>(path.size(), nSize - 1);
  std::memcpy(lpFilename, path.data(), n);
  lpFilename[n] = 0;
  if (n < path.size()) return Fail(ERROR_INSUFFICIENT_BUFFER, nSize);
  return static_cast<DWORD>(n);
}

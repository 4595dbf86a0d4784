#pragma once
// Loading DLLs into the calling process: LoadLibrary, GetProcAddress (by
// name and by ordinal) and FreeLibrary over the modules installed on the
// machine (Machine::InstallModule), with their DllMain ("DllMain" export)
// called for process and thread attach and detach. A process that ends
// detaches its DLLs, newest first, with lpReserved non-null.
//
// A DLL's globals are per process: ModuleLocal gives the calling process's
// instance, made on first use and gone when the DLL leaves the process.
#include <cstdint>
#include <string_view>

#include "platform/win32/Win32Types.h"
#include "platform/world/LocalStore.h"
#include "platform/world/Machine.h"

using INT_PTR = std::intptr_t;
// An entry point, to be cast to its own type (a function pointer of no
// particular type converts to any other without a warning).
using FARPROC = void (*)();

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;
using PDLLMAIN = BOOL (*)(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

// The name may carry a path and may lack ".dll". A DllMain that refuses the
// attach fails the load with ERROR_DLL_INIT_FAILED.
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
BOOL FreeLibrary(HMODULE hLibModule);
// lpProcName is an export name, or an ordinal as MAKEINTRESOURCEA makes it.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
HMODULE GetModuleHandleA(LPCSTR lpModuleName);  // a loaded module, not referenced again
// A null module names the program the process runs (the system folder and
// the process's name).
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

inline LPCSTR MAKEINTRESOURCEA(WORD id) { return reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(id)); }

namespace emu::win32 {

// The per-process data of the DLL named (it must be loaded in the calling
// process).
LocalStore& ModuleData(std::string_view moduleName);
template <class T>
T& ModuleLocal(std::string_view moduleName) {
  return ModuleData(moduleName).Get<T>();
}
bool IsModuleLoaded(std::string_view moduleName);  // in the calling process
// Loaded by any living process of the machine (its file is in use).
bool IsModuleInUse(Machine& machine, std::string_view moduleName);

}  // namespace emu::win32

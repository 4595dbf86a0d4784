/*
 * Pairs export names with their procedures in a module image and registers it on a machine; the
 * entry point records the module handle at process attach and returns TRUE for every reason, so
 * loading is not refused.
 */
#include "windows/zelvcoins/Module.h"

#include "platform/win32/Loader.h"
#include "windows/zelvcoins/CoInstaller.h"

namespace zelvcoins {

namespace {

struct Instance {
  HINSTANCE module = nullptr;
};

// The library's entry only keeps its module handle.
BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) emu::win32::ModuleLocal<Instance>(kModuleName).module = instance;
  return TRUE;
}

}  // namespace

emu::ModuleImage Module() {
  return emu::ModuleImage{kModuleName,
                          {{kExportName, emu::AsProc(CoDeviceInstall)}, {"DllMain", emu::AsProc(DllMain)}},
                          {}};
}

void Install(emu::Machine& machine) { machine.InstallModule(Module()); }

}  // namespace zelvcoins

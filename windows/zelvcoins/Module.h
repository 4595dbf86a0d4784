#pragma once
// ZelvCoIns as Setup loads it: its module image ("ZelvCoIns.dll" with the
// export CoDeviceInstall and its DllMain).
#include "platform/world/Machine.h"

namespace zelvcoins {

emu::ModuleImage Module();
// Installs the module on the machine (the file itself comes with the INF).
void Install(emu::Machine& machine);

}  // namespace zelvcoins

#include "windows/zelvtrace/Module.h"

#include "windows/zelvtrace/ZTrace.h"

namespace zelvtrace {

emu::ModuleImage Module() { return emu::ModuleImage{kProgramName, {{"main", emu::AsProc(ZTraceMain)}}, {}}; }

void Install(emu::Machine& machine) { machine.InstallModule(Module()); }

}  // namespace zelvtrace

#pragma once
// ZelvTrace as the system starts it: the program "ZTrace.exe" with its
// start routine "main" (int (), the exit status) and its version block.
#include "platform/world/Machine.h"

namespace zelvtrace {

inline constexpr const char* kProgramName = "ZTrace.exe";
using MainProc = int (*)();

emu::ModuleImage Module();
void Install(emu::Machine& machine);

}  // namespace zelvtrace

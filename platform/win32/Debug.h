#pragma once
// The debugger output of the machine: what OutputDebugString sends, kept
// line by line (as a debugger shows it) for tests and the lab.
#include <string>
#include <vector>

#include "platform/win32/Win32Types.h"

void OutputDebugStringA(LPCSTR lpOutputString);

namespace emu {
class Machine;
}

namespace emu::win32 {
struct DebugLine {
  DWORD processId;
  std::string text;  // as sent, line end included
};
const std::vector<DebugLine>& DebuggerOutput(Machine& machine);
void ClearDebuggerOutput(Machine& machine);
}  // namespace emu::win32

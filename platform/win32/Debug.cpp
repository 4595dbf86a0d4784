/*
 * Appends each debug string, tagged with the sender's process id, to a list kept per machine.
 */
#include "platform/win32/Debug.h"

#include <mutex>

#include "platform/win32/ProcessState.h"
#include "platform/world/Machine.h"

namespace emu::win32 {
namespace {
struct DebuggerState {
  std::mutex mutex;
  std::vector<DebugLine> lines;
};
}  // namespace

// Hands out the live list, not a copy, so later sends and clears show through the reference.
const std::vector<DebugLine>& DebuggerOutput(Machine& machine) { return machine.Local<DebuggerState>().lines; }

void ClearDebuggerOutput(Machine& machine) {
  auto& d = machine.Local<DebuggerState>();
  std::lock_guard lock(d.mutex);
  d.lines.clear();
}

}  // namespace emu::win32

void OutputDebugStringA(LPCSTR lpOutputString) {
  // A null string is dropped without an entry.
  if (!lpOutputString) return;
  auto& p = emu::win32::CallingProcess();
  auto& d = p.GetMachine().Local<emu::win32::DebuggerState>();
  std::lock_guard lock(d.mutex);
  d.lines.push_back({p.Pid(), lpOutputString});
}

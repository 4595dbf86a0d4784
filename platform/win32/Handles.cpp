/*
 * Closes handles of the calling process and counts those still open, working on that process's own
 * state.
 */
#include "platform/win32/Handles.h"

#include "platform/win32/ProcessState.h"

using namespace emu::win32;

BOOL CloseHandle(HANDLE hObject) {
  auto object = CallingProcessState().Remove(hObject);
  // Nothing was removed, so nothing is released.
  if (!object) return Fail(ERROR_INVALID_HANDLE, FALSE);
  object.reset();
  return TRUE;
}

namespace emu::win32 {
std::size_t OpenHandleCount() { return CallingProcessState().HandleCount(); }
}  // namespace emu::win32

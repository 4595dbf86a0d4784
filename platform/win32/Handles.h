#pragma once
// Object handles of the calling process.
#include <cstddef>

#include "platform/win32/Win32Types.h"

BOOL CloseHandle(HANDLE hObject);

namespace emu::win32 {
// Number of open handles of the calling process (registry keys included):
// lets tests find leaks.
std::size_t OpenHandleCount();
}  // namespace emu::win32

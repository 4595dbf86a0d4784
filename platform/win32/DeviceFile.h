#pragma once
// What the file functions hand to the device side.
#include "platform/win32/Win32Types.h"

namespace emu::win32 {

bool IsDevicePath(LPCSTR name);  // "\\.\X"
HANDLE OpenDeviceHandle(LPCSTR name, DWORD desiredAccess, DWORD shareMode, DWORD flagsAndAttributes);
bool IsDeviceHandle(HANDLE handle);
BOOL DeviceRead(HANDLE handle, LPVOID buffer, DWORD length, LPDWORD transferred, LPOVERLAPPED overlapped);
BOOL DeviceWrite(HANDLE handle, LPCVOID buffer, DWORD length, LPDWORD transferred, LPOVERLAPPED overlapped);
// IRP_MJ_FLUSH_BUFFERS, waited for.
BOOL DeviceFlush(HANDLE handle);

}  // namespace emu::win32

#pragma once
// Version resources (version.dll): the version block of a module whose
// resource table the process has loaded (ResourceTable::SetModuleName and
// AddVersionString), found by the module's file name.
#include "platform/mfc/WinDef.h"

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD length, LPVOID data);
// subBlock "\StringFileInfo\<block>\<name>": the value as a text of *length
// characters with its terminator, inside data.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length);

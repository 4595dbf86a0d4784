#pragma once
// Version resources of module files: every module installed on the machine
// (Machine::InstallModule) is a file of its system folder, found by its
// name whatever folder the path names. The block that GetFileVersionInfoA
// fills is this layer's own; VerQueryValueA reads the string values of its
// table by "\StringFileInfo\<translation>\<name>".
#include "platform/win32/Win32Types.h"

using PUINT = UINT*;

// 0 (ERROR_RESOURCE_TYPE_NOT_FOUND, or ERROR_FILE_NOT_FOUND for an unknown
// file) when the file has no version resource.
DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// *lplpBuffer points into the block at the value's text; *puLen is its
// length in characters with the terminator.
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);

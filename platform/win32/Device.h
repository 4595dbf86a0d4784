#pragma once
// Devices through their "\\.\" names: CreateFileA on "\\.\X" opens the
// device that the symbolic link "\??\X" names (IRP_MJ_CREATE with the
// process as requestor), ReadFile, WriteFile and DeviceIoControl send IRPs,
// CloseHandle sends IRP_MJ_CLEANUP and, once no request is outstanding,
// IRP_MJ_CLOSE.
//
// A handle opened with FILE_FLAG_OVERLAPPED needs an OVERLAPPED for every
// request: a request that pends returns FALSE with ERROR_IO_PENDING, its
// Internal holds STATUS_PENDING (0x103) until it completes, then the
// status, InternalHigh the bytes, and its event (reset when the request
// starts) is set. Without the flag every request waits for its completion.
#include "platform/nt/DevIoCtl.h"
#include "platform/win32/Win32Types.h"

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
// bWait: waits until the request completes.
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
// Cancels the outstanding requests on the handle.
BOOL CancelIo(HANDLE hFile);

inline bool HasOverlappedIoCompleted(const OVERLAPPED* lpOverlapped) { return lpOverlapped->Internal != 0x103; }

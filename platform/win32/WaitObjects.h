#pragma once
// Events, mutexes and threads of emulated processes, and the waits on them.
// Named objects are machine-wide (one name space for events, mutexes and
// file mappings); an object lives while a handle or a user holds it.
//
// A wait hands the world's baton over (World::BlockUntil): other threads,
// drivers and timers run meanwhile, and the clock advances only when every
// thread waits. On the world's controller a wait runs the world instead; a
// wait for something that can never happen then ends as a time-out.
#include "platform/win32/Win32Types.h"

constexpr DWORD WAIT_OBJECT_0 = 0x00000000;
constexpr DWORD WAIT_ABANDONED_0 = 0x00000080;
constexpr DWORD WAIT_TIMEOUT = 0x00000102;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

constexpr DWORD EVENT_MODIFY_STATE = 0x0002;
constexpr DWORD EVENT_ALL_ACCESS = 0x001F0003;
constexpr DWORD MUTEX_MODIFY_STATE = 0x0001;
constexpr DWORD MUTEX_ALL_ACCESS = 0x001F0001;

// A name in use by an object of another type fails with ERROR_INVALID_HANDLE;
// an existing object of the type is opened and ERROR_ALREADY_EXISTS set.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName);
HANDLE OpenEventA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

// Ownership belongs to the calling thread; a mutex whose owner's process
// ends is abandoned, and the next wait for it returns WAIT_ABANDONED_0.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCSTR lpName);
HANDLE OpenMutexA(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCSTR lpName);
BOOL ReleaseMutex(HANDLE hMutex);  // ERROR_NOT_OWNER when the caller does not own it

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

// ---- threads ----
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID lpThreadParameter);
constexpr DWORD CREATE_SUSPENDED = 0x00000004;
constexpr DWORD STILL_ACTIVE = 0x00000103;

// An emulated thread of the calling process; the loaded DLLs see
// DLL_THREAD_ATTACH and DLL_THREAD_DETACH in it. The handle is signalled
// when the thread ends. CREATE_SUSPENDED is not offered.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                    LPDWORD lpThreadId);
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// ---- interlocked operations (one context runs at a time) ----
LONG InterlockedIncrement(volatile LONG* value);
LONG InterlockedDecrement(volatile LONG* value);
LONG InterlockedExchange(volatile LONG* target, LONG value);
LONG InterlockedCompareExchange(volatile LONG* destination, LONG exchange, LONG comparand);

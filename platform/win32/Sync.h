#pragma once
// Synchronisation of the threads of an emulated process. A thread that must
// wait hands the world's baton over (World::BlockUntil), so waiting costs no
// wall time and other threads, drivers and timers go on meanwhile.
#include <thread>

#include "platform/win32/Win32Types.h"

struct CRITICAL_SECTION {
  std::thread::id OwningThread;
  LONG RecursionCount;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Lets the world's clock advance by the time given. Delivers no window
// messages.
void Sleep(DWORD dwMilliseconds);

/*
 * Runs critical sections and Sleep on the world's own scheduling: a section is an owner and a
 * count, a default thread id means free, and a thread that must wait does so in BlockUntil.
 */
#include "platform/win32/Sync.h"

#include "platform/world/World.h"

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  cs->OwningThread = std::thread::id();
  cs->RecursionCount = 0;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { InitializeCriticalSection(cs); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  auto me = std::this_thread::get_id();
  if (cs->OwningThread == me) {
    ++cs->RecursionCount;
    return TRUE;
  }
  if (cs->OwningThread != std::thread::id()) return FALSE;
  cs->OwningThread = me;
  cs->RecursionCount = 1;
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (TryEnterCriticalSection(cs)) return;
  emu::World* world = emu::World::Current();
  world->BlockUntil([cs] { return cs->OwningThread == std::thread::id(); });
  // The wait ended because the section was free, so this call takes it with a count of 1.
  TryEnterCriticalSection(cs);
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  // A thread that is not the owner changes nothing.
  if (cs->OwningThread != std::this_thread::get_id() || cs->RecursionCount <= 0) return;
  if (--cs->RecursionCount == 0) cs->OwningThread = std::thread::id();
}

void Sleep(DWORD dwMilliseconds) {
  emu::World* world = emu::World::Current();
  if (!world) return;
  if (dwMilliseconds == 0) {
    world->Yield();
    return;
  }
  emu::Ticks timeout = dwMilliseconds == INFINITE ? emu::kForever : emu::Ticks{dwMilliseconds} * emu::kMillisecond;
  // The condition never holds, so only the timeout ends the wait.
  world->BlockUntil([] { return false; }, timeout);
}

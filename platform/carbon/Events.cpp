/*
 * Derives ticks, waits and beep counts from the simulated world. Time is virtual, so a delay
 * blocks on the world's clock, and without a world ticks read 0 and delays return at once.
 */
#include "platform/carbon/Events.h"

#include <atomic>

#include "platform/world/World.h"

UInt32 TickCount() {
  emu::World* w = emu::World::Current();
  return w ? static_cast<UInt32>(w->Now() / carbon::kTickNanoseconds) : 0;
}

void Delay(UInt32 ticks, UInt32* finalTicks) {
  if (emu::World* w = emu::World::Current()) {
    // Widened before multiplying, because a tick is over 16 million ns and a 32-bit product would
    // overflow after 257 ticks.
    emu::Ticks until = w->Now() + static_cast<emu::Ticks>(ticks) * carbon::kTickNanoseconds;
    w->BlockUntil([w, until] { return w->Now() >= until; }, until - w->Now());
  }
  if (finalTicks) *finalTicks = TickCount();
}

namespace {
struct Beeps {
  std::atomic<int> count{0};
};
// Beeps are counted per process, or on the machine when no process is running.
Beeps& BeepsOf() {
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<Beeps>("carbon.beeps");
  return emu::ThisMachine().Local<Beeps>("carbon.beeps");
}
}  // namespace

void SysBeep(SInt16) { ++BeepsOf().count; }

namespace carbon {
int BeepCount() { return BeepsOf().count; }
}  // namespace carbon

#pragma once
// The Event Manager's clock and events, and the system beep.
#include "platform/carbon/QuickDraw.h"

using EventKind = UInt16;
using EventModifiers = UInt16;

enum : EventKind {
  nullEvent = 0,
  mouseDown = 1,
  mouseUp = 2,
  keyDown = 3,
  keyUp = 4,
  autoKey = 5,
  updateEvt = 6,
  activateEvt = 8,
  osEvt = 15,
  kHighLevelEvent = 23,
};

enum : EventModifiers {
  cmdKey = 0x0100,
  shiftKey = 0x0200,
  optionKey = 0x0800,
  controlKey = 0x1000,
};

struct EventRecord {
  EventKind what = nullEvent;
  UInt32 message = 0;
  UInt32 when = 0;
  Point where;
  EventModifiers modifiers = 0;
};

// Ticks (1/60 second) of the world's virtual clock.
UInt32 TickCount();
// Waits that many ticks on the world's clock.
void Delay(UInt32 ticks, UInt32* finalTicks);
void SysBeep(SInt16 duration);

namespace carbon {
// Beeps of the current process so far.
int BeepCount();
// Virtual-time length of one tick.
constexpr long long kTickNanoseconds = 1'000'000'000LL / 60;
}  // namespace carbon

// Message queues, window timers on the world's clock, and painting.
//
// Window timers work as on Windows: an expired timer only raises a flag;
// GetMessage and PeekMessage turn a raised flag into one WM_TIMER when the
// queue holds nothing more urgent. A thread that blocks in anything else
// (a device request, a sleep) therefore sees no WM_TIMER until it fetches
// messages again, and expirations in between are coalesced into one.
#include <algorithm>

#include "platform/mfc/Internal.h"

namespace mfc::detail {

namespace {

// Feeds each thread's message loop from its ThreadState: posted messages, a quit flag, dirty
// windows and timers. PeekOne picks from these sources in that order, and GetMessage blocks on the
// world until HasWork reports something. World events only mark timers ready; the message itself
// is built at fetch time. DispatchMessage then runs a closure, a timer procedure, a paint or the
// window's own handler.
emu::World& TheWorld() {
  emu::World* w = emu::World::Current();
  if (!w) {
    ReportFailure("window timers and message waits need a world");
    std::abort();
  }
  return *w;
}

// A zero min and max together mean no range limit. A filter of -1 selects messages posted without
// a window, while any other filter also accepts messages for its child windows.
bool Matches(const MSG& m, HWND filter, UINT min, UINT max) {
  if (min || max) {
    if (m.message < min || m.message > max) return false;
  }
  if (!filter) return true;
  if (filter == reinterpret_cast<HWND>(-1)) return m.hwnd == nullptr;
  if (m.hwnd == filter) return true;
  return IsChild(filter, m.hwnd) != FALSE;
}

bool RangeIncludes(UINT min, UINT max, UINT message) {
  if (!min && !max) return true;
  return message >= min && message <= max;
}

void ArmTimer(ThreadState& ts, Timer& t, emu::Ticks due) {
  emu::World& world = TheWorld();
  // Cancelling first keeps a timer to one pending event, even when it is restarted before it
  // expires.
  if (t.event) world.Cancel(t.event);
  t.due = due;
  std::weak_ptr<ThreadState> weak = ts.shared_from_this();
  std::uint64_t serial = t.serial;
  // The callback holds a weak pointer and a serial instead of a Timer reference, since the thread
  // may end and the timer list may change before the event runs. A killed or restarted timer no
  // longer has this serial, so nothing is marked.
  t.event = world.ScheduleAt(due, [weak, serial] {
    auto locked = weak.lock();
    if (!locked) return;
    for (Timer& timer : locked->timers) {
      if (timer.serial == serial) {
        timer.event = 0;
        timer.ready = true;
        break;
      }
    }
  });
}

// Returns the first dirty window that still exists, is not being destroyed and is visible. Hidden
// windows are passed over but stay in the list, so they can be painted once shown.
Window* FirstPaintable(ThreadState& ts, HWND filter) {
  for (Window* w : ts.dirty) {
    if (!FromHandle(w->Handle()) || w->destroying) continue;
    if (!IsVisibleDeep(*w)) continue;
    if (filter && w->Handle() != filter && !IsChild(filter, w->Handle())) continue;
    return w;
  }
  return nullptr;
}

// Fetches one message; paints and timers are made up on demand.
bool PeekOne(ThreadState& ts, MSG* msg, HWND filter, UINT min, UINT max, bool remove) {
  for (auto it = ts.posted.begin(); it != ts.posted.end();) {
    // Messages for destroyed windows are dropped here whether or not they match the filter.
    // HasWork ignores them too, so they cannot wake a waiting thread.
    if (it->hwnd && !FromHandle(it->hwnd)) {
      it = ts.posted.erase(it);  // its window is gone
      continue;
    }
    if (Matches(*it, filter, min, max)) {
      *msg = *it;
      if (remove) ts.posted.erase(it);
      return true;
    }
    ++it;
  }
  // Quit is reported only when no posted message matches, so work queued before or after
  // PostQuitMessage is delivered first. The message range does not hold it back, but a window
  // filter does.
  if (ts.quit && !filter) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(ts.quitCode), 0, 0, {0, 0}};
    if (remove) ts.quit = false;
    return true;
  }
  if (RangeIncludes(min, max, WM_PAINT)) {
    // Fetching WM_PAINT does not clear the dirty state, even with remove set. The message keeps
    // coming until the window is validated.
    if (Window* w = FirstPaintable(ts, filter)) {
      *msg = MSG{w->Handle(), WM_PAINT, 0, 0, 0, {0, 0}};
      return true;
    }
  }
  if (RangeIncludes(min, max, WM_TIMER)) {
    Timer* best = nullptr;
    for (Timer& t : ts.timers) {
      if (!t.ready) continue;
      if (filter && t.hwnd != filter && !IsChild(filter, t.hwnd)) continue;
      // Among ready timers the earliest due time wins, and on a tie the one earlier in the list.
      if (!best || t.due < best->due) best = &t;
    }
    if (best) {
      *msg = MSG{best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), 0, {0, 0}};
      if (remove) {
        best->ready = false;
        emu::Ticks now = TheWorld().Now();
        // The next due time stays on the timer's original grid and lands strictly after now,
        // skipping missed periods. With due 100, period 30 and now 175, next starts at 130, then
        // gains (45 / 30 + 1) * 30 = 60 and becomes 190.
        emu::Ticks next = best->due + best->period;
        if (next <= now) next += ((now - next) / best->period + 1) * best->period;
        ArmTimer(ts, *best, next);
      }
      return true;
    }
  }
  return false;
}

void PaintWindow(Window& w) {
  HWND h = w.Handle();
  SendTo(w, WM_PAINT, 0, 0);
  // The handler may have destroyed the window, so it is looked up again by handle. Validating a
  // window left dirty stops WM_PAINT from being produced endlessly.
  if (Window* still = FromHandle(h); still && still->dirty) ValidateRect(h, nullptr);
}

}  // namespace

// Tells a blocked thread whether to wake, without consuming anything. It applies no filter, so it
// answers for the thread as a whole.
bool ThreadState::HasWork() const {
  auto* self = const_cast<ThreadState*>(this);
  for (const MSG& m : posted)
    if (!m.hwnd || FromHandle(m.hwnd)) return true;
  if (quit) return true;
  for (const Timer& t : timers)
    if (t.ready) return true;
  return FirstPaintable(*self, nullptr) != nullptr;
}

// The message can carry only integers, so the function waits in a map under a fresh id and wParam
// holds that id.
void PostClosure(ThreadState& ts, std::function<void()> fn) {
  std::uint64_t id = ts.nextClosure++;
  ts.closures[id] = std::move(fn);
  ts.posted.push_back(MSG{nullptr, kRunClosureMessage, static_cast<WPARAM>(id), 0, 0, {0, 0}});
}

bool RunClosureMessage(const MSG& msg) {
  if (msg.hwnd || msg.message != kRunClosureMessage) return false;
  ThreadState& ts = CurrentThread();
  auto it = ts.closures.find(static_cast<std::uint64_t>(msg.wParam));
  // A closure message whose function has already run still counts as handled, so dispatching it
  // twice does nothing the second time.
  if (it == ts.closures.end()) return true;
  // The function is moved out and its entry erased before the call, so it can post further
  // closures or run a nested message loop without touching a live map entry.
  auto fn = std::move(it->second);
  ts.closures.erase(it);
  fn();
  return true;
}

}  // namespace mfc::detail

using namespace mfc::detail;

// The message goes to the queue of the thread that owns the window, which need not be the caller.
// Without a window it goes to the calling thread.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  ThreadState* ts = nullptr;
  if (hwnd) {
    Window* w = FromHandle(hwnd);
    if (!w) return FALSE;
    ts = w->thread;
  } else {
    ts = &CurrentThread();
  }
  ts->posted.push_back(MSG{hwnd, message, wParam, lParam, 0, {0, 0}});
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  ThreadState& ts = CurrentThread();
  ts.quit = true;
  ts.quitCode = exitCode;
}

BOOL PeekMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags) {
  MSG local{};
  if (!msg) msg = &local;
  return PeekOne(CurrentThread(), msg, hwnd, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WaitMessage() {
  ThreadState& ts = CurrentThread();
  if (ts.HasWork()) return TRUE;
  ts.waiting = true;
  // A false result from BlockUntil means the wait ended without work, and is passed on as FALSE.
  bool ok = TheWorld().BlockUntil([&ts] { return ts.HasWork(); });
  ts.waiting = false;
  return ok ? TRUE : FALSE;
}

BOOL GetMessage(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax) {
  ThreadState& ts = CurrentThread();
  for (;;) {
    // The loop is needed because waking does not guarantee a match: HasWork knows nothing of this
    // call's filter.
    if (PeekOne(ts, msg, hwnd, filterMin, filterMax, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    ts.waiting = true;
    bool ok = TheWorld().BlockUntil([&ts] { return ts.HasWork(); });
    ts.waiting = false;
    if (!ok) {
      // Only on the controller: the world has nothing left that could bring a message.
      ReportFailure(Cat("GetMessage: waiting for input that cannot come (nothing left to run in the world)\n", mfc::DumpAllWindows()));
      *msg = MSG{nullptr, WM_QUIT, 0, 0, 0, {0, 0}};
      return FALSE;
    }
  }
}

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return FALSE;
  int ch = 0;
  switch (static_cast<int>(msg->wParam)) {
    case VK_BACK: ch = 8; break;
    case VK_TAB: ch = 9; break;
    case VK_RETURN: ch = 13; break;
    case VK_ESCAPE: ch = 27; break;
    default: return FALSE;
  }
  Window* w = FromHandle(msg->hwnd);
  ThreadState& ts = w ? *w->thread : CurrentThread();
  // The character goes to the front of the queue so that it is fetched before any keys already
  // waiting behind the key press.
  ts.posted.push_front(MSG{msg->hwnd, WM_CHAR, static_cast<WPARAM>(ch), msg->lParam, 0, {0, 0}});
  return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
  if (!msg) return 0;
  if (RunClosureMessage(*msg)) return 0;
  // A timer with a procedure bypasses the window and needs none. The procedure travels in lParam,
  // and the world's clock is converted to milliseconds for it.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam,
                                             static_cast<DWORD>(TheWorld().Now() / emu::kMillisecond));
    return 0;
  }
  Window* w = FromHandle(msg->hwnd);
  if (!w) return 0;
  if (msg->message == WM_PAINT) {
    PaintWindow(*w);
    return 0;
  }
  return SendTo(*w, msg->message, msg->wParam, msg->lParam);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  ThreadState* ts;
  if (hwnd) {
    Window* w = FromHandle(hwnd);
    if (!w) return 0;
    ts = w->thread;
  } else {
    ts = &CurrentThread();
    // Without a window the caller's id is ignored and a new one is issued, so such a call never
    // restarts an existing timer.
    id = ts->nextThreadTimerId++;
  }
  // Periods below 10 ms are raised to 10, which also keeps the period from being zero where
  // PeekOne divides by it.
  if (elapseMs < 10) elapseMs = 10;
  emu::Ticks period = static_cast<emu::Ticks>(elapseMs) * emu::kMillisecond;
  Timer* t = nullptr;
  for (Timer& existing : ts->timers)
    if (existing.hwnd == hwnd && existing.id == id) t = &existing;
  if (!t) {
    ts->timers.push_back(Timer{});
    t = &ts->timers.back();
    t->hwnd = hwnd;
    t->id = id;
  }
  // Setting an existing window and id pair again restarts that timer. The new serial disowns the
  // old event, and clearing ready discards an expiry that was not yet fetched.
  t->serial = ts->nextTimerSerial++;
  t->period = period;
  t->proc = proc;
  t->ready = false;
  ArmTimer(*ts, *t, TheWorld().Now() + period);
  return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  ThreadState* ts;
  if (hwnd) {
    Window* w = FromHandle(hwnd);
    if (!w) return FALSE;
    ts = w->thread;
  } else {
    ts = &CurrentThread();
  }
  for (auto it = ts->timers.begin(); it != ts->timers.end(); ++it) {
    if (it->hwnd == hwnd && it->id == id) {
      if (it->event) TheWorld().Cancel(it->event);
      // Erasing the timer also discards a raised flag, so an expiry not yet fetched yields no
      // WM_TIMER.
      ts->timers.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}

// The rectangle is ignored and the whole window becomes dirty. A null handle invalidates every
// window.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL) {
  if (!hwnd) {
    for (auto& [w, owned] : Ui().windows) Invalidate(*w);
    return TRUE;
  }
  Window* w = FromHandle(hwnd);
  if (!w) return FALSE;
  Invalidate(*w);
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT*) {
  Window* w = FromHandle(hwnd);
  if (!w) return FALSE;
  // The flag and the thread's dirty list describe the same state, so both are cleared together.
  w->dirty = false;
  if (w->thread) std::erase(w->thread->dirty, w);
  return TRUE;
}

// Paints at once, bypassing the queue. A clean window is left alone, and a hidden one stays dirty
// for later.
BOOL UpdateWindow(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  if (!w) return FALSE;
  if (w->dirty && IsVisibleDeep(*w)) PaintWindow(*w);
  return TRUE;
}

BOOL RedrawWindow(HWND hwnd, const RECT*, HRGN, UINT flags) {
  Window* w = FromHandle(hwnd);
  if (!w) return FALSE;
  std::vector<Window*> targets{w};
  if (!(flags & RDW_NOCHILDREN)) {
    for (Window* c : Descendants(*w)) targets.push_back(c);
  }
  // Handles are collected up front because painting runs handlers that may destroy windows. A
  // handle that has died then simply fails its lookup. The window itself comes before its
  // descendants.
  std::vector<HWND> handles;
  for (Window* t : targets) handles.push_back(t->Handle());
  for (HWND h : handles) {
    if (flags & RDW_INVALIDATE) InvalidateRect(h, nullptr, TRUE);
    if (flags & RDW_VALIDATE) ValidateRect(h, nullptr);
  }
  if (flags & RDW_UPDATENOW) {
    for (HWND h : handles) UpdateWindow(h);
  }
  return TRUE;
}

namespace mfc {

const std::vector<PaintOp>& LastPaint(HWND hwnd) {
  // A shared empty list lets the function return a valid reference when the window does not exist.
  static const std::vector<PaintOp> kNone;
  Window* w = FromHandle(hwnd);
  return w ? w->lastPaint : kNone;
}

int PaintCount(HWND hwnd) {
  Window* w = FromHandle(hwnd);
  return w ? w->paintCount : 0;
}

const std::vector<PaintOp>& PaintNow(HWND hwnd) {
  InvalidateRect(hwnd, nullptr, TRUE);
  if (Window* w = FromHandle(hwnd)) {
    // Paint as the window's own thread would (its focus, its messages).
    ThreadState* saved = BoundThread();
    BindThread(w->thread);
    PaintWindow(*w);
    BindThread(saved);
  }
  // The window is looked up again by handle, since its paint handler may have destroyed it.
  return LastPaint(hwnd);
}

}  // namespace mfc

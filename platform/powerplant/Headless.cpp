/*
 * Drives a program from outside by queueing closures that its event loop runs on its own emulated
 * thread. An action first checks on the caller's side that its pane or command can be used, then
 * posts the work to the program's session and settles, which runs the world until the loop waits
 * with an empty queue or the thread has ended. Refused actions and loops that do not come back in
 * time are reported as failures with a dump of the windows. The functions at the end read windows,
 * panes and command states directly, without posting.
 */
#include "platform/powerplant/Headless.h"

#include <cstdio>
#include <cstring>

#include "platform/carbon/Failures.h"
#include "platform/powerplant/LApplication.h"
#include "platform/powerplant/Session.h"

namespace pp {

using detail::Current;

namespace {

// Aborts instead of returning null, since the constructor binds the result to a reference.
emu::World& CurrentWorld() {
  emu::World* w = emu::World::Current();
  if (!w) {
    std::fprintf(stderr, "powerplant: a program thread needs a world\n");
    std::abort();
  }
  return *w;
}

// Gives the class name, then the id and the quoted text where they are not empty, for failure
// messages. The pane must not be null.
std::string Describe(LPane* p) {
  screens::Node n;
  p->Describe(n);
  return n.className + (n.id.empty() ? "" : " " + n.id) + (n.text.empty() ? "" : " \"" + n.text + "\"");
}

// Port coordinates, vertical first: a frame with top 10, bottom 30, left 0 and right 100 gives the
// point (20, 50).
Point Middle(LPane* pane) {
  Rect r;
  pane->CalcPortFrameRect(r);
  return Point{static_cast<SInt16>((r.top + r.bottom) / 2), static_cast<SInt16>((r.left + r.right) / 2)};
}

}  // namespace

// The session is taken here from the creator's context and kept, so later posts reach this program
// even when the caller has another process current.
AppThread::AppThread(std::function<void()> body, std::string name)
    : world_(CurrentWorld()), process_(emu::CurrentProcess()), session_(&Current()) {
  thread_ = &world_.StartThread(std::move(name), [body = std::move(body)] {
    try {
      body();
    } catch (const emu::ThreadTerminated&) {
      throw;
    } catch (const LException& e) {
      carbon::ReportFailure("the program ended with the class library's exception " + std::to_string(e.GetErrorCode()));
    }
  });
  Settle();
}

// A thread still running would go on using the session and whatever body captured, so the
// destructor waits for its end, for at most 600 seconds of world time.
AppThread::~AppThread() {
  if (!Finished()) {
    world_.TerminateThreadsOf(process_);
    world_.RunUntil([this] { return Finished(); }, 600 * emu::kSecond);
  }
}

void AppThread::Post(std::function<void()> fn) { detail::Post(*session_, std::move(fn)); }

bool AppThread::Run(std::function<void()> fn) {
  Post(std::move(fn));
  return Settle();
}

// Both tests are needed. Just after a Post the thread still counts as waiting until it wakes, and
// the filled queue shows that there is work; while an event runs the queue may be empty, but
// waiting is false.
bool AppThread::Idle() const { return session_->waiting && !detail::HasQueuedEvents(*session_); }

bool AppThread::Finished() const { return thread_->Finished(); }

// A finished thread counts as settled, because an action may quit the program. The limit is in
// nanosecond-based ticks and is reported in milliseconds, so the default of 120 seconds reads as
// 120000 ms.
bool AppThread::Settle(emu::Ticks limit) {
  if (world_.RunUntil([this] { return Idle() || Finished(); }, limit)) return true;
  carbon::ReportFailure("the program did not come back to its event loop within " +
                        std::to_string(limit / emu::kMillisecond) + " ms\n" + DumpAll());
  return false;
}

// Runs on the caller's side before anything is queued, so a refused action leaves the program
// untouched. A pane without a window is judged by its own state alone.
bool AppThread::CanTakeInput(LPane* pane, const char* what) {
  if (!pane) {
    carbon::ReportFailure(std::string(what) + ": no pane");
    return false;
  }
  LWindow* w = pane->GetContainingWindow();
  if (!pane->IsVisible()) {
    carbon::ReportFailure(std::string(what) + ": " + Describe(pane) + " is not visible\n" + DumpAll());
    return false;
  }
  if (!pane->IsEnabled() || (w && !w->IsEnabled())) {
    carbon::ReportFailure(std::string(what) + ": " + Describe(pane) + " is disabled or behind a modal dialog\n" + DumpAll());
    return false;
  }
  return true;
}

void AppThread::Click(LPane* pane, UInt16 clicks) {
  // Has to come before Middle, which uses the pane without a null check; ClickAt then repeats the
  // test.
  if (!CanTakeInput(pane, "click")) return;
  ClickAt(pane, Middle(pane), clicks);
}

void AppThread::ClickAt(LPane* pane, Point portPoint, UInt16 clicks) {
  if (!CanTakeInput(pane, "click")) return;
  Post([pane, portPoint, clicks] {
    // A click in a window further back brings that window to the front before the pane gets the
    // click.
    if (LWindow* w = pane->GetContainingWindow(); w && !w->IsFront()) w->Select();
    // A double click arrives as two mouse-downs with click counts 1 and 2, as a user's would; the
    // count goes back to 1 afterwards so that it does not leak into later events.
    for (UInt16 n = 1; n <= clicks; ++n) {
      LPane::SetClickCount(n);
      SMouseDownEvent e;
      e.wherePort = e.whereLocal = portPoint;
      e.macEvent.what = mouseDown;
      e.macEvent.where = portPoint;
      pane->Click(e);
    }
    LPane::SetClickCount(1);
  });
  Settle();
}

void AppThread::Type(LPane* editField, std::string_view text) {
  // The cast also gives null for a null pane, so one test covers both cases and the message tells
  // them apart.
  auto* edit = dynamic_cast<LEditText*>(editField);
  if (!edit) {
    carbon::ReportFailure("type: " + (editField ? Describe(editField) : std::string("no pane")) + " is no edit field");
    return;
  }
  if (!CanTakeInput(edit, "type")) return;
  if (!edit->IsTarget()) {
    Rect r;
    edit->CalcPortFrameRect(r);
    // One pixel inside the right edge, so that the point still lies in the frame.
    ClickAt(edit, Point{static_cast<SInt16>((r.top + r.bottom) / 2), static_cast<SInt16>(r.right - 1)});
  }
  // Each character is an event of its own and settles before the next, so a key that moves the
  // target sends the following ones there.
  for (char c : text) Key(static_cast<unsigned char>(c));
}

// The target is looked up when the event runs, not when it is posted. Without a target the key is
// dropped. The unsigned type keeps codes from 128 up from being sign-extended in the message.
void AppThread::Key(unsigned char c, EventModifiers modifiers) {
  Post([c, modifiers] {
    EventRecord e;
    e.what = keyDown;
    e.message = c;
    e.modifiers = modifiers;
    e.when = TickCount();
    LCommander* target = LCommander::GetTarget();
    if (target) target->ProcessKeyPress(e);
  });
  Settle();
}

void AppThread::SelectItem(LPane* popup, SInt32 item) {
  auto* p = dynamic_cast<LPopupButton*>(popup);
  if (!p) {
    carbon::ReportFailure("select: " + (popup ? Describe(popup) : std::string("no pane")) + " is no popup");
    return;
  }
  if (!CanTakeInput(p, "select")) return;
  // Items count from 1. The range is tested first, so the enabled state is asked only for an item
  // that exists.
  if (item < 1 || item > CountMenuItems(p->GetMacMenuH()) ||
      !IsMenuItemEnabled(p->GetMacMenuH(), static_cast<MenuItemIndex>(item))) {
    carbon::ReportFailure("select: item " + std::to_string(item) + " of " + Describe(p) + " cannot be chosen\n" +
                          DumpAll());
    return;
  }
  Post([p, item] { p->SetValue(item); });
  Settle();
}

void AppThread::SelectItem(LPane* popup, std::string_view text) {
  auto* p = dynamic_cast<LPopupButton*>(popup);
  if (p)
    for (UInt16 i = 1; i <= CountMenuItems(p->GetMacMenuH()); ++i) {
      // Menu text is a Pascal string with its length in the first octet: "OK" is 2, 'O', 'K'. The
      // first item with equal text is chosen, through the checks of the numbered overload.
      Str255 t;
      p->GetMenuItemText(i, t);
      if (std::string_view(reinterpret_cast<const char*>(t + 1), t[0]) == text) return SelectItem(p, i);
    }
  carbon::ReportFailure("select: no item \"" + std::string(text) + "\"\n" + DumpAll());
}

bool AppThread::ChooseCommand(CommandT command) {
  // The status is asked before posting; the event then finds its commander anew by the same rule
  // as StatusOf, the target or else the top commander.
  CommandStatus st = StatusOf(command);
  if (!st.enabled) {
    carbon::ReportFailure("the menu command " + std::to_string(command) + " is disabled\n" + DumpAll());
    return false;
  }
  Post([command] {
    LCommander* target = LCommander::GetTarget();
    if (!target) target = LCommander::GetTopCommander();
    if (target) target->ProcessCommand(command, nullptr);
  });
  return Settle();
}

void AppThread::SendAppleEvent(SInt32 aeNumber) {
  Post([aeNumber] {
    if (LApplication* app = LApplication::GetApplication()) {
      // The handler gets blank descriptors and has just the number to go by.
      AppleEvent event, reply;
      AEDesc result;
      app->HandleAppleEvent(event, reply, result, aeNumber);
    }
  });
  Settle();
}

void AppThread::CloseBox(LWindow* window) {
  if (!CanTakeInput(window, "close")) return;
  Post([window] { window->AttemptClose(); });
  Settle();
}

CommandStatus StatusOf(CommandT command) {
  // The defaults stand when there is neither a target nor a top commander, so the command then
  // counts as disabled.
  CommandStatus st;
  LCommander* target = LCommander::GetTarget();
  if (!target) target = LCommander::GetTopCommander();
  if (!target) return st;
  Boolean enabled = false, usesMark = false;
  UInt16 mark = 0;
  // Length 0 to begin with, so a chain that sets no name gives an empty one.
  Str255 name = {0};
  target->FindCommandStatus(command, enabled, usesMark, mark, name);
  st.enabled = enabled;
  st.usesMark = usesMark;
  st.mark = mark;
  st.name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
  return st;
}

std::vector<LWindow*> Windows() { return LWindow::Windows(); }

LWindow* FrontWindow() {
  for (LWindow* w : Windows())
    if (w->IsVisible()) return w;
  return nullptr;
}

LWindow* FindWindow(ResIDT ppobID) {
  for (LWindow* w : Windows())
    if (w->GetResourceID() == ppobID) return w;
  return nullptr;
}

LPane* Find(LView* view, PaneIDT id) {
  LPane* p = view ? view->FindPaneByID(id) : nullptr;
  // A missing pane is reported and null is still returned, so callers must be ready for it. A null
  // view takes the same path, without a dump.
  if (!p) carbon::ReportFailure("no pane " + PaneIDText(id) + (view ? " in\n" + Dump(view->GetContainingWindow()) : ""));
  return p;
}

screens::Node Describe(const LWindow* window) { return window ? window->DescribeTree() : screens::Node{}; }

std::string Dump(const LWindow* window) { return window ? screens::Print(Describe(window)) : "(no window)\n"; }

std::string DumpAll() {
  std::string out;
  for (LWindow* w : Windows()) out += Dump(w);
  return out.empty() ? "(no windows)\n" : out;
}

}  // namespace pp

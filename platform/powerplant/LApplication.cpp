/*
 * Runs the application's event loop and carries commands between menus, windows and the
 * application. A session per process holds the event queue, the window list and the current
 * application; posted closures are taken from the queue one at a time by RunOneEvent, which
 * otherwise sleeps until something is queued or a periodical is due. Run queues the start-up work
 * as the first event and loops until DoQuit changes the state. Menu items get their state from the
 * target chain, and commands an application class does not know go on to its base class.
 */
#include "platform/powerplant/LApplication.h"

#include <algorithm>

#include "platform/carbon/Failures.h"
#include "platform/carbon/Processes.h"
#include "platform/powerplant/LPeriodical.h"
#include "platform/powerplant/LWindow.h"
#include "platform/powerplant/Session.h"
#include "platform/world/World.h"

using pp::detail::Current;

namespace pp::detail {

Session& Current() {
  // Created on first use and kept with the process; code running outside a process shares one
  // session per machine.
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<Session>("powerplant");
  return emu::ThisMachine().Local<Session>("powerplant");
}

void Post(Session& s, std::function<void()> fn) {
  // Events are posted from other threads than the one that runs the loop, so the queue is touched
  // only under this lock.
  std::lock_guard lock(s.queueMutex);
  s.queue.push_back(std::move(fn));
}

void Post(std::function<void()> fn) { Post(Current(), std::move(fn)); }

bool HasQueuedEvents(Session& s) {
  std::lock_guard lock(s.queueMutex);
  return !s.queue.empty();
}

bool HasQueuedEvents() { return HasQueuedEvents(Current()); }

// Handles at most one queued event. With an empty queue it waits and, if the wait times out, gives
// the periodicals a null event.
void RunOneEvent(bool nullEvents) {
  Session& s = Current();
  EventRecord event;
  std::function<void()> fn;
  {
    // The lock covers just the removal. It is released before the closure runs, since that may
    // post further events or run a nested loop on the same queue.
    std::lock_guard lock(s.queueMutex);
    if (!s.queue.empty()) {
      fn = std::move(s.queue.front());
      s.queue.pop_front();
    }
  }
  ++s.loopDepth;
  // The destructor lowers the depth on each way out, also when an exception such as a thread's
  // termination passes through.
  struct Leave {
    Session& s;
    ~Leave() { --s.loopDepth; }
  } leave{s};
  if (fn) {
    event.what = kHighLevelEvent;
    event.when = TickCount();
    // As the class library's loop does, an exception ends the event, not the program.
    try {
      fn();
    } catch (const LException& e) {
      carbon::ReportFailure("an event ended with the class library's exception " + std::to_string(e.GetErrorCode()));
    }
    // Repeaters get time after a real event as well; idlers get it only when a wait has timed out.
    LPeriodical::DevoteTimeToRepeaters(event);
    return;
  }
  emu::World* world = emu::World::Current();
  if (!world) return;
  emu::Ticks timeout = emu::kForever;
  if (nullEvents || LPeriodical::AnyPeriodicals()) {
    emu::Ticks tick = carbon::kTickNanoseconds;
    // Wakes at the next tick boundary: a quarter into a tick the wait is three quarters of one,
    // and exactly on a boundary a whole tick, so it is never zero.
    timeout = tick - world->Now() % tick;
  }
  // This flag, together with an empty queue, is how AppThread::Idle knows that the program has
  // nothing left to do.
  s.waiting = true;
  bool got = world->BlockUntil([] { return HasQueuedEvents(); }, timeout);
  s.waiting = false;
  // The new event stays in the queue for the next call, so the caller's loop can test its quit
  // condition first.
  if (got) return;
  event.what = nullEvent;
  event.when = TickCount();
  LPeriodical::DevoteTimeToIdlers(event);
  LPeriodical::DevoteTimeToRepeaters(event);
}

}  // namespace pp::detail

// ---- menus ---------------------------------------------------------------------------

LMenu::LMenu(ResIDT menuID) : mID(menuID), mMenu(GetMenu(menuID)) {
  // Without a menu from the resource, an empty one with a zero-length title takes its place, so
  // the id still has a menu to add items to.
  if (!mMenu) {
    unsigned char none[1] = {0};
    mMenu = NewMenu(menuID, none);
  }
}

LMenu::~LMenu() { DisposeMenu(mMenu); }

CommandT LMenu::CommandFromIndex(SInt16 index) const {
  // Stays 0 when the lookup stores nothing, and UpdateMenus skips items whose command is 0.
  MenuCommand c = 0;
  GetMenuItemCommandID(mMenu, static_cast<MenuItemIndex>(index), &c);
  return static_cast<CommandT>(c);
}

SInt16 LMenu::IndexFromCommand(CommandT command) const {
  for (UInt16 i = 1; i <= CountMenuItems(mMenu); ++i)
    if (CommandFromIndex(static_cast<SInt16>(i)) == command) return static_cast<SInt16>(i);
  return 0;
}

namespace {
struct MenuBarSlot {
  LMenuBar* bar = nullptr;
};
// One slot per process, so programs do not see each other's bar. It needs a current process.
MenuBarSlot& BarSlot() { return emu::CurrentProcess()->Local<MenuBarSlot>("powerplant.menubar"); }
}  // namespace

LMenuBar::LMenuBar(ResIDT mbarID) {
  for (ResID id : carbon::ReadMenuBar(mbarID)) mMenus.push_back(std::make_unique<LMenu>(id));
  // The newest bar becomes the current one.
  BarSlot().bar = this;
}

void LMenuBar::InstallMenu(ResIDT menuID) {
  if (!FetchMenu(menuID)) mMenus.push_back(std::make_unique<LMenu>(menuID));
}

LMenuBar::~LMenuBar() {
  // A bar made later may have taken the slot, and destroying this one must not clear it.
  if (BarSlot().bar == this) BarSlot().bar = nullptr;
}

LMenu* LMenuBar::FetchMenu(ResIDT menuID) const {
  for (const auto& m : mMenus)
    if (m->GetMenuID() == menuID) return m.get();
  return nullptr;
}

bool LMenuBar::FindCommand(CommandT command, LMenu*& menu, SInt16& item) const {
  for (const auto& m : mMenus)
    if (SInt16 i = m->IndexFromCommand(command)) {
      menu = m.get();
      item = i;
      return true;
    }
  return false;
}

void LMenuBar::UpdateMenus() const {
  LCommander* target = LCommander::GetTarget();
  // With no target the top commander answers; with neither, every item that has a command ends up
  // disabled.
  if (!target) target = LCommander::GetTopCommander();
  for (const auto& m : mMenus)
    for (UInt16 i = 1; i <= CountMenuItems(m->GetMacMenuH()); ++i) {
      CommandT cmd = m->CommandFromIndex(static_cast<SInt16>(i));
      if (!cmd) continue;
      Boolean enabled = false, usesMark = false;
      UInt16 mark = 0;
      Str255 name = {0};
      if (target) target->FindCommandStatus(cmd, enabled, usesMark, mark, name);
      enabled ? EnableMenuItem(m->GetMacMenuH(), i) : DisableMenuItem(m->GetMacMenuH(), i);
      if (usesMark) SetItemMark(m->GetMacMenuH(), i, static_cast<SInt16>(mark));
      // An empty name means that the chain did not set one, and the item keeps its text.
      if (name[0]) SetMenuItemText(m->GetMacMenuH(), i, name);
    }
}

// The process is tested first because BarSlot uses it without a check.
LMenuBar* LMenuBar::GetCurrentMenuBar() { return emu::CurrentProcess() ? BarSlot().bar : nullptr; }

// ---- the application -------------------------------------------------------------------

LApplication::LApplication() : LCommander(nullptr) {
  // From here on GetApplication finds this object, and commands reach it as top and default
  // commander even while nothing is the target.
  Current().application = this;
  Current().top = this;
  LCommander::SetDefaultCommander(this);
  carbon::RegisterCurrentApplication(0);
}

LApplication::~LApplication() {
  auto& s = Current();
  // Works on a copy, as deleting a window can change the session's list during the loop.
  for (LWindow* w : std::vector<LWindow*>(s.windows)) delete w;
  if (s.application == this) s.application = nullptr;
}

LApplication* LApplication::GetApplication() { return Current().application; }

void LApplication::MakeMenuBar() {}

void LApplication::Run() {
  MakeMenuBar();
  mState = programState_ProcessingEvents;
  // Running start-up as an event puts it under the loop's exception handling: an LException from
  // Initialize is reported, StartUp is then skipped, and the loop goes on.
  pp::detail::Post([this] {
    Initialize();
    StartUp();
  });
  while (mState != programState_Quitting) ProcessNextEvent();
}

void LApplication::ProcessNextEvent() {
  EventRecord event;
  event.when = TickCount();
  // An attachment that returns false uses up this turn, and queued events stay where they are.
  if (!ExecuteAttachments(msg_Event, &event)) return;
  pp::detail::RunOneEvent();
}

// Sets the state and returns; Run leaves its loop once the current event is over.
void LApplication::DoQuit(SInt32) { mState = programState_Quitting; }

// Asks the windows in turn and stops at the first refusal. Windows closed before that stay closed,
// and the program goes on.
Boolean LApplication::AttemptQuit(SInt32 saveOption) {
  for (LWindow* w : std::vector<LWindow*>(Current().windows)) {
    auto& ws = Current().windows;
    // Closing one window may close others, so a window from the copy is used only while the
    // session still lists it. If closing A also removes B, B is skipped.
    if (std::find(ws.begin(), ws.end(), w) == ws.end()) continue;
    if (!w->AttemptClose()) return false;
  }
  DoQuit(saveOption);
  return true;
}

Boolean LApplication::ObeyCommand(CommandT command, void* param) {
  switch (command) {
    case cmd_Quit:
      AttemptQuit();
      // True means that the command was handled, even when a window refused and the program does
      // not quit.
      return true;
    case cmd_About:
      ShowAboutBox();
      return true;
    default:
      return LCommander::ObeyCommand(command, param);
  }
}

void LApplication::FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                                     Str255 outName) {
  if (command == cmd_Quit || command == cmd_About) {
    // Sets nothing but the enabled flag, so callers must preset the mark and name, as UpdateMenus
    // does.
    outEnabled = true;
    return;
  }
  LCommander::FindCommandStatus(command, outEnabled, outUsesMark, outMark, outName);
}

void LApplication::HandleAppleEvent(const AppleEvent&, AppleEvent&, AEDesc&, SInt32 aeNumber) {
  switch (aeNumber) {
    case ae_ReopenApp:
      DoReopenApp();
      break;
    case ae_Quit:
      AttemptQuit();
      break;
    default:
      // Other event numbers are ignored, and no case fills in the reply or the result.
      break;
  }
}

Boolean LDocApplication::ObeyCommand(CommandT command, void* param) {
  switch (command) {
    case cmd_New:
      MakeNewDocument();
      return true;
    case cmd_Open:
      ChooseDocument();
      return true;
    default:
      // Quit and About are handled one level up, and what remains goes on to LCommander.
      return LApplication::ObeyCommand(command, param);
  }
}

void LDocApplication::FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                                        Str255 outName) {
  // New and Open are offered at any time, whatever windows are open; a subclass that wants them
  // disabled has to override this.
  if (command == cmd_New || command == cmd_Open) {
    outEnabled = true;
    return;
  }
  LApplication::FindCommandStatus(command, outEnabled, outUsesMark, outMark, outName);
}

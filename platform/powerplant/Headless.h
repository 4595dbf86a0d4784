#pragma once
// The user's hands on a headless class-library program, and what tests and
// the lab read of its windows.
//
// A program runs on an AppThread: an emulated thread of the running process
// whose event loop (the application's, or a modal dialog's) takes what the
// hand functions queue. Each hand function queues what the user's action
// causes and returns when the thread waits for the next event again, with
// nothing queued; no virtual time passes for that. world.RunFor lets the
// periodicals run (once a tick). The pane tree can be read at any time from
// the controller, as the thread is parked while the controller runs.
// Actions on hidden or disabled panes, on a window behind a modal dialog,
// and disabled menu commands are failures (platform/carbon/Failures.h).
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/powerplant/LControl.h"
#include "platform/powerplant/LWindow.h"
#include "platform/screens/Scene.h"
#include "platform/world/World.h"

namespace pp {

namespace detail {
struct Session;
}

class AppThread {
 public:
  // Runs body (a program's main: make the application and Run it) on a new
  // emulated thread of the current process, and settles.
  explicit AppThread(std::function<void()> body, std::string name = "main");
  // Ends the thread (and the process's other emulated threads) and runs the
  // world until it has ended.
  ~AppThread();
  AppThread(const AppThread&) = delete;
  AppThread& operator=(const AppThread&) = delete;

  void Post(std::function<void()> fn);
  bool Run(std::function<void()> fn);  // Post, then Settle
  bool Settle(emu::Ticks limit = 120 * emu::kSecond);
  bool Idle() const;
  bool Finished() const;

  void Click(LPane* pane, UInt16 clicks = 1);  // in the middle
  void ClickAt(LPane* pane, Point portPoint, UInt16 clicks = 1);
  // A click into the field at its end, then the keys.
  void Type(LPane* editField, std::string_view text);
  void Key(unsigned char c, EventModifiers modifiers = 0);  // to the target
  void SelectItem(LPane* popup, SInt32 item);
  void SelectItem(LPane* popup, std::string_view text);
  // The menu command, as the menu offers it: failure when it is disabled.
  bool ChooseCommand(CommandT command);
  void SendAppleEvent(SInt32 aeNumber);
  void CloseBox(LWindow* window);  // the window's close box

 private:
  bool CanTakeInput(LPane* pane, const char* what);
  emu::World& world_;
  emu::Process* process_;
  detail::Session* session_;  // the program's, whatever the caller's context
  emu::EmuThread* thread_ = nullptr;
};

struct CommandStatus {
  bool enabled = false;
  bool usesMark = false;
  UInt16 mark = 0;
  std::string name;
};
// What the target chain says of a command now.
CommandStatus StatusOf(CommandT command);

std::vector<LWindow*> Windows();  // of the running process, front first
LWindow* FrontWindow();           // the front visible window
LWindow* FindWindow(ResIDT ppobID);
// The pane with that id in the view; a failure when there is none.
LPane* Find(LView* view, PaneIDT id);
template <class T>
T* FindAs(LView* view, PaneIDT id) {
  return dynamic_cast<T*>(Find(view, id));
}

screens::Node Describe(const LWindow* window);
std::string Dump(const LWindow* window);
std::string DumpAll();

}  // namespace pp

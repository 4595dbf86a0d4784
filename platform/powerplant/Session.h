#pragma once
// The class library's state in one process: the class registry, the
// commander chain, the periodicals, the windows and the event queue.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/powerplant/PP_Types.h"

class LCommander;
class LPeriodical;
class LView;
class LWindow;
class LAttachable;
class LPane;
class LStream;
class LApplication;

namespace pp::detail {

using ClassCreator = LPane* (*)(LStream*);
using AttachmentCreator = void* (*)(LStream*);

struct Session {
  // Class registry.
  std::map<ClassIDT, ClassCreator> creators;
  // Commanders.
  LCommander* target = nullptr;
  LCommander* top = nullptr;
  LCommander* defaultCommander = nullptr;
  // Reanimation.
  LView* defaultView = nullptr;
  LAttachable* defaultAttachable = nullptr;
  // Periodicals.
  std::vector<LPeriodical*> idlers;
  std::vector<LPeriodical*> repeaters;
  // Windows, the front one first.
  std::vector<LWindow*> windows;
  int modalDepth = 0;
  LApplication* application = nullptr;
  // Events: what the user's hand did, run by the event loop in order.
  std::mutex queueMutex;
  std::deque<std::function<void()>> queue;
  bool waiting = false;  // the event loop waits for an event
  int loopDepth = 0;     // event loops running (the application's, modal ones)
  UInt16 clickCount = 1;
};

// The running process's.
Session& Current();
void Post(std::function<void()> fn);
void Post(Session& session, std::function<void()> fn);
bool HasQueuedEvents();
bool HasQueuedEvents(Session& session);

}  // namespace pp::detail

namespace pp::detail {
// One turn of the event loop: an event the user's hand queued, or, when
// none comes within a tick while periodicals want time or nullEvents is set
// (or ever, without either), a null event for the idlers; the repeaters
// after either.
void RunOneEvent(bool nullEvents = false);
}  // namespace pp::detail

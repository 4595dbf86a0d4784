#pragma once
#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/world/Callback.h"
#include "platform/world/Machine.h"
#include "platform/world/Time.h"

namespace emu {

class Machine;
class Process;
class EmuThread;
namespace net {
class Network;
}
class World;

// The running context of this host thread (read inline, set by the world).
namespace detail {
inline constinit thread_local World* tlsWorld = nullptr;
inline constinit thread_local Machine* tlsMachine = nullptr;
inline constinit thread_local Process* tlsProcess = nullptr;
}  // namespace detail

// Thrown inside an emulated thread whose world or process is going away; it
// unwinds the thread. Emulated code must not swallow it.
struct ThreadTerminated {};

// The emulated world: one virtual clock, one event queue, the machines and
// the emulated threads. Everything runs on the thread that drives the world
// (the controller) or on an emulated thread holding the world's baton; so
// exactly one context runs at a time and every run is deterministic.
class World {
 public:
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Ticks Now() const { return now_; }

  // ---- events ----
  using EventId = std::uint64_t;
  // Runs fn after delay (>= 0), in the machine and process context of the
  // caller. Events due at the same time run in the order they were made.
  // Event records are reused: scheduling allocates nothing once the world
  // has held as many events at a time before.
  EventId Schedule(Ticks delay, Callback fn);
  EventId ScheduleAt(Ticks when, Callback fn);
  bool Cancel(EventId id);  // false when it already ran or was cancelled
  bool IsPending(EventId id) const { return Pending(id) != nullptr; }
  std::size_t PendingEvents() const { return queue_.size(); }

  // ---- running ----
  // Runs ready threads, then the next event (the clock jumps to it). False
  // when nothing is left to run.
  bool Step();
  // Runs until nothing is left or the clock would pass now + limit.
  void RunUntilIdle(Ticks limit = kForever);
  // Runs everything due within the duration; the clock ends at now + duration.
  void RunFor(Ticks duration);
  // Runs until pred holds (true) or the timeout passes (false).
  bool RunUntil(const std::function<bool()>& pred, Ticks timeout = kForever);
  // Wall-clock pacing: 0 = as fast as possible (default), 1 = real time.
  void SetPacing(double factor) { pacing_ = factor; }

  // ---- machines ----
  Machine& AddMachine(MachineConfig config);
  Machine* FindMachine(std::string_view name) const;
  const std::vector<std::unique_ptr<Machine>>& Machines() const { return machines_; }

  // ---- emulated threads ----
  // Starts fn as an emulated thread of the current machine and process.
  EmuThread& StartThread(std::string name, std::function<void()> fn);
  // Blocks the caller until ready() holds or the timeout passes; true when
  // ready. On an emulated thread it hands the baton back; on the controller
  // it runs the world. Event callbacks (kernel code) must never block.
  bool BlockUntil(const std::function<bool()>& ready, Ticks timeout = kForever);
  // Gives other ready threads a turn without waiting for anything.
  void Yield();
  bool OnEmulatedThread() const;
  bool InEventCallback() const { return inEvent_ > 0; }

  // The world of the running context (null outside any world).
  static World* Current() { return detail::tlsWorld; }

  // Aborts the emulated threads of a process (they unwind with ThreadTerminated).
  void TerminateThreadsOf(Process* process);

  // ---- network ----
  // The LAN between the world's hosts, made on first use.
  net::Network& Net();

 private:
  friend class EmuThread;
  // An event record; its id is its sequence number above its index.
  struct Event {
    Ticks when = 0;
    std::uint64_t seq = 0;
    Callback fn;
    Machine* machine = nullptr;
    Process* process = nullptr;
    std::uint32_t queued = kNotQueued;  // its place in queue_
  };
  static constexpr std::uint32_t kNotQueued = ~0u;
  static constexpr int kIndexBits = 24;
  static constexpr std::size_t kEventChunk = 256;
  struct Context {
    Machine* machine;
    Process* process;
  };
  Event& EventAt(std::uint32_t index) const { return eventChunks_[index / kEventChunk][index % kEventChunk]; }
  std::uint32_t NewEvent();
  EventId Enqueue(Ticks when, Callback&& fn);
  Event* Pending(EventId id) const;
  bool Earlier(std::uint32_t a, std::uint32_t b) const;
  void QueueUp(std::size_t place);
  void QueueDown(std::size_t place);
  void Unqueue(std::uint32_t index);
  Ticks NextEventTime() const { return queue_.empty() ? kForever : EventAt(queue_.front()).when; }
  void RunEvent(std::uint32_t index);
  // The clock moves to the earlier of the next event (te) and the next
  // thread deadline (td), and what is due there runs; false when neither.
  bool Advance(Ticks te, Ticks td);
  bool RunReadyThreads();
  EmuThread* NextRunnableThread();
  Ticks NextThreadDeadline() const;
  void HandBatonTo(EmuThread* t);
  void Pace(Ticks target);
  void ReapFinishedThreads();

  Ticks now_ = 0;
  std::uint64_t nextSeq_ = 1;
  std::vector<std::unique_ptr<Event[]>> eventChunks_;
  std::vector<std::uint32_t> freeEvents_;
  std::vector<std::uint32_t> queue_;  // a binary heap of pending events, earliest (time, sequence) first
  int inEvent_ = 0;
  double pacing_ = 0;
  std::int64_t wallStart_ = 0;
  Ticks virtualStart_ = 0;

  std::vector<std::unique_ptr<Machine>> machines_;

  // The baton: null = the controller runs.
  mutable std::mutex batonMutex_;
  std::condition_variable batonCv_;
  EmuThread* running_ = nullptr;
  std::vector<std::unique_ptr<EmuThread>> threads_;
  std::vector<std::unique_ptr<EmuThread>> finishedThreads_;
  bool shuttingDown_ = false;
  std::unique_ptr<net::Network> network_;  // last: it goes first, while the event queue still stands
};

class EmuThread {
 public:
  const std::string& Name() const { return name_; }
  bool Finished() const { return state_ == State::kDone; }
  Machine* OwnerMachine() const { return machine_; }
  Process* OwnerProcess() const { return process_; }
  ~EmuThread();

 private:
  friend class World;
  enum class State { kReady, kRunning, kBlocked, kDone };
  EmuThread(World& world, std::string name, std::function<void()> fn, Machine* m, Process* p);
  void Main();

  World& world_;
  std::string name_;
  std::function<void()> fn_;
  Machine* machine_;
  Process* process_;
  State state_ = State::kReady;
  std::function<bool()> ready_;
  Ticks deadline_ = kForever;
  bool timedOut_ = false;
  bool abort_ = false;
  std::thread* thread_ = nullptr;
};

// The machine and process of the running context.
inline Machine* CurrentMachine() { return detail::tlsMachine; }
inline Process* CurrentProcess() { return detail::tlsProcess; }
inline Machine& ThisMachine() {  // asserts that there is one
  assert(detail::tlsMachine && "no machine context");
  return *detail::tlsMachine;
}

// Sets the context for a scope (tests, the lab, loaders).
class ContextScope {
 public:
  explicit ContextScope(Machine* machine, Process* process = nullptr);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  World* savedWorld_;
  Machine* savedMachine_;
  Process* savedProcess_;
};

}  // namespace emu

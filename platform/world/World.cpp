/*
 * Runs a world as a discrete-event simulation: the virtual clock jumps to the next event, thread
 * deadline or end of a run. Pending events sit in a binary heap of record indices. Emulated
 * threads are real threads that take turns by passing a baton: the controller hands it over and
 * sleeps until the thread blocks, yields or ends. In each round ready threads run first, at the
 * current time, and then time advances. Events and threads carry the machine and process they were
 * created under, which are current while they run.
 */
#include "platform/world/World.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/world/Network.h"

namespace emu {

namespace {
using detail::tlsMachine;
using detail::tlsProcess;
using detail::tlsWorld;
thread_local EmuThread* tlsThread = nullptr;

std::int64_t WallNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Assumes a is not negative; callers pass now_. Comparing b with the distance left means a + b
// cannot overflow: with now_ at 5, a delay of kForever gives kForever.
Ticks SaturatingAdd(Ticks a, Ticks b) { return b >= kForever - a ? kForever : a + b; }
}  // namespace


// A null machine clears the current machine but keeps the current world. The destructor puts the
// saved values back, so scopes must nest.
ContextScope::ContextScope(Machine* machine, Process* process)
    : savedWorld_(tlsWorld), savedMachine_(tlsMachine), savedProcess_(tlsProcess) {
  if (machine) tlsWorld = &machine->GetWorld();
  tlsMachine = machine;
  tlsProcess = process;
}

ContextScope::~ContextScope() {
  tlsWorld = savedWorld_;
  tlsMachine = savedMachine_;
  tlsProcess = savedProcess_;
}

World::World() {
  if (!tlsWorld) tlsWorld = this;
  wallStart_ = WallNanos();
}

// Threads go before machines: each unfinished one gets the baton with abort_ set, so its stack
// unwinds while the machines still exist and it can be joined. HandBatonTo requires the controller
// for this.
World::~World() {
  shuttingDown_ = true;
  // Sockets that close while the machines go must not reach into them.
  if (network_) network_->Closing();
  for (auto& t : threads_) {
    if (t->state_ != EmuThread::State::kDone) {
      t->abort_ = true;
      HandBatonTo(t.get());
    }
  }
  threads_.clear();
  finishedThreads_.clear();
  for (auto& m : machines_) {
    if (m->Running()) m->Shutdown();
  }
  machines_.clear();
  if (tlsWorld == this) tlsWorld = nullptr;
}

// ---- events -----------------------------------------------------------------

World::EventId World::Schedule(Ticks delay, Callback fn) {
  return Enqueue(SaturatingAdd(now_, std::max<Ticks>(delay, 0)), std::move(fn));
}

World::EventId World::ScheduleAt(Ticks when, Callback fn) { return Enqueue(when, std::move(fn)); }

// Records live in chunks that do not move, so a reference to an Event stays valid while its
// function schedules others and the pool grows.
std::uint32_t World::NewEvent() {
  if (freeEvents_.empty()) {
    std::size_t base = eventChunks_.size() * kEventChunk;
    assert(base + kEventChunk <= (std::size_t{1} << kIndexBits) && "too many pending events");
    eventChunks_.push_back(std::make_unique<Event[]>(kEventChunk));
    for (std::size_t i = kEventChunk; i-- > 0;) freeEvents_.push_back(static_cast<std::uint32_t>(base + i));
  }
  std::uint32_t index = freeEvents_.back();
  freeEvents_.pop_back();
  return index;
}

// The id joins the sequence number and the record's index: seq 5 in record 3 gives 5 *
// 2^kIndexBits + 3. A time in the past is raised to now_.
World::EventId World::Enqueue(Ticks when, Callback&& fn) {
  std::uint32_t index = NewEvent();
  Event& e = EventAt(index);
  e.when = std::max(when, now_);
  e.seq = nextSeq_++;
  e.fn = std::move(fn);
  e.machine = tlsMachine;
  e.process = tlsProcess;
  e.queued = static_cast<std::uint32_t>(queue_.size());
  queue_.push_back(index);
  QueueUp(e.queued);
  return e.seq << kIndexBits | index;
}

// A reused record has a new sequence number, so the id of its former event no longer matches. An
// event that is running is not queued either and cannot be cancelled.
World::Event* World::Pending(EventId id) const {
  std::uint64_t index = id & ((std::uint64_t{1} << kIndexBits) - 1);
  if (index >= eventChunks_.size() * kEventChunk) return nullptr;
  Event& e = EventAt(static_cast<std::uint32_t>(index));
  return e.queued != kNotQueued && e.seq == id >> kIndexBits ? &e : nullptr;
}

bool World::Cancel(EventId id) {
  Event* e = Pending(id);
  if (!e) return false;
  Unqueue(static_cast<std::uint32_t>(id & ((std::uint64_t{1} << kIndexBits) - 1)));
  return true;
}

// Equal times fall back to the sequence number, so events for the same instant run in the order
// they were scheduled.
bool World::Earlier(std::uint32_t a, std::uint32_t b) const {
  const Event& x = EventAt(a);
  const Event& y = EventAt(b);
  return x.when != y.when ? x.when < y.when : x.seq < y.seq;
}

// Moves a gap towards the root instead of swapping. Each shifted record is told its new place,
// which Unqueue relies on. From place 4 the parents are 1 and then 0.
void World::QueueUp(std::size_t place) {
  std::uint32_t index = queue_[place];
  while (place > 0) {
    std::size_t parent = (place - 1) / 2;
    if (!Earlier(index, queue_[parent])) break;
    queue_[place] = queue_[parent];
    EventAt(queue_[place]).queued = static_cast<std::uint32_t>(place);
    place = parent;
  }
  queue_[place] = index;
  EventAt(index).queued = static_cast<std::uint32_t>(place);
}

void World::QueueDown(std::size_t place) {
  std::uint32_t index = queue_[place];
  std::size_t n = queue_.size();
  while (true) {
    std::size_t child = 2 * place + 1;
    if (child >= n) break;
    if (child + 1 < n && Earlier(queue_[child + 1], queue_[child])) ++child;
    if (!Earlier(queue_[child], index)) break;
    queue_[place] = queue_[child];
    EventAt(queue_[place]).queued = static_cast<std::uint32_t>(place);
    place = child;
  }
  queue_[place] = index;
  EventAt(index).queued = static_cast<std::uint32_t>(place);
}

// Takes the event out of the queue and frees its record; what its function
// holds is destroyed last, when the queue is consistent again.
void World::Unqueue(std::uint32_t index) {
  Event& e = EventAt(index);
  std::size_t place = e.queued;
  e.queued = kNotQueued;
  std::uint32_t last = queue_.back();
  queue_.pop_back();
  if (last != index) {
    queue_[place] = last;
    EventAt(last).queued = static_cast<std::uint32_t>(place);
    // The last entry may come from another branch and belong higher or lower than the gap; at most
    // one of the two calls moves it.
    QueueDown(place);
    QueueUp(EventAt(last).queued);
  }
  Callback fn = std::move(e.fn);
  freeEvents_.push_back(index);
}

void World::RunEvent(std::uint32_t index) {
  Event& e = EventAt(index);
  // Taken out of the queue first: the event may schedule and cancel others.
  std::size_t place = e.queued;
  e.queued = kNotQueued;
  std::uint32_t last = queue_.back();
  queue_.pop_back();
  if (last != index) {
    queue_[place] = last;
    EventAt(last).queued = static_cast<std::uint32_t>(place);
    // Advance passes the front of the queue, so the gap is the root and its filler can only sink.
    QueueDown(place);
  }
  // The function runs in its record, which is free again once it is done.
  World* savedWorld = tlsWorld;
  Machine* savedMachine = tlsMachine;
  Process* savedProcess = tlsProcess;
  tlsWorld = this;
  tlsMachine = e.machine;
  tlsProcess = e.process;
  ++inEvent_;
  e.fn();
  --inEvent_;
  tlsWorld = savedWorld;
  tlsMachine = savedMachine;
  tlsProcess = savedProcess;
  // What the function holds is destroyed before the record is offered for reuse, so a destructor
  // that schedules an event gets another record.
  e.fn.Reset();
  freeEvents_.push_back(index);
}

// ---- threads ----------------------------------------------------------------

EmuThread::EmuThread(World& world, std::string name, std::function<void()> fn, Machine* m, Process* p)
    : world_(world), name_(std::move(name)), fn_(std::move(fn)), machine_(m), process_(p) {}

// The thread must be done by now: joining one that still waits for the baton would never return.
EmuThread::~EmuThread() {
  if (thread_) {
    thread_->join();
    delete thread_;
  }
}

void EmuThread::Main() {
  tlsWorld = &world_;
  tlsMachine = machine_;
  tlsProcess = process_;
  tlsThread = this;
  {
    std::unique_lock lock(world_.batonMutex_);
    world_.batonCv_.wait(lock, [&] { return world_.running_ == this; });
  }
  if (!abort_) {
    try {
      fn_();
    } catch (const ThreadTerminated&) {
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "emulated thread '%s' ended with an exception: %s\n", name_.c_str(), ex.what());
      std::abort();
    }
  }
  std::lock_guard lock(world_.batonMutex_);
  state_ = State::kDone;
  // The captures are destroyed while this thread still holds the baton, so their destructors do
  // not run alongside the controller.
  fn_ = nullptr;
  world_.running_ = nullptr;
  world_.batonCv_.notify_all();
}

// The new thread waits for the baton at once; its function starts when the controller picks it,
// under the machine and process current here.
EmuThread& World::StartThread(std::string name, std::function<void()> fn) {
  threads_.push_back(std::unique_ptr<EmuThread>(new EmuThread(*this, std::move(name), std::move(fn), tlsMachine, tlsProcess)));
  EmuThread* t = threads_.back().get();
  t->thread_ = new std::thread([t] { t->Main(); });
  return *t;
}

bool World::OnEmulatedThread() const { return tlsThread != nullptr; }

// The caller sets abort_ or timedOut_ before the lock is taken here, so the woken thread sees
// them.
void World::HandBatonTo(EmuThread* t) {
  assert(!tlsThread && "only the controller hands out the baton");
  std::unique_lock lock(batonMutex_);
  t->state_ = EmuThread::State::kRunning;
  running_ = t;
  batonCv_.notify_all();
  batonCv_.wait(lock, [&] { return running_ == nullptr; });
}

// The condition is evaluated on the controller, hence under the waiting thread's machine and
// process. It comes before the deadline check, so a condition that turns true just as time runs
// out counts as success.
EmuThread* World::NextRunnableThread() {
  for (auto& up : threads_) {
    EmuThread* t = up.get();
    if (t->state_ == EmuThread::State::kReady) return t;
    if (t->state_ != EmuThread::State::kBlocked) continue;
    if (t->abort_) return t;
    bool ready;
    {
      ContextScope scope(t->machine_, t->process_);
      ready = t->ready_ && t->ready_();
    }
    if (ready) {
      t->timedOut_ = false;
      return t;
    }
    if (t->deadline_ <= now_) {
      t->timedOut_ = true;
      return t;
    }
  }
  return nullptr;
}

bool World::RunReadyThreads() {
  if (tlsThread) return false;
  bool ran = false;
  bool finished = false;
  while (EmuThread* t = NextRunnableThread()) {
    // Rotate so that threads take turns.
    auto it = std::find_if(threads_.begin(), threads_.end(), [&](auto& p) { return p.get() == t; });
    auto owned = std::move(*it);
    threads_.erase(it);
    threads_.push_back(std::move(owned));
    HandBatonTo(t);
    ran = true;
    finished = finished || t->Finished();
  }
  if (finished) ReapFinishedThreads();
  return ran;
}

void World::ReapFinishedThreads() {
  // Finished threads leave the list the world scans but live until the
  // world ends, so that references handed out by StartThread remain valid.
  for (auto& t : threads_)
    if (t->state_ == EmuThread::State::kDone) finishedThreads_.push_back(std::move(t));
  std::erase(threads_, nullptr);
}

Ticks World::NextThreadDeadline() const {
  Ticks d = kForever;
  for (const auto& t : threads_)
    if (t->state_ == EmuThread::State::kBlocked) d = std::min(d, t->deadline_);
  return d;
}

// On the controller the wait drives the world itself; an emulated thread leaves its condition for
// the controller to test and gives up the baton. False means the time ran out, and a timeout of
// zero or less only polls.
bool World::BlockUntil(const std::function<bool()>& ready, Ticks timeout) {
  EmuThread* me = tlsThread;
  if (!me) {
    assert(inEvent_ == 0 && "kernel code must not block");
    return RunUntil(ready, timeout);
  }
  if (me->abort_) throw ThreadTerminated{};
  if (ready()) return true;
  if (timeout <= 0) return false;
  std::unique_lock lock(batonMutex_);
  me->ready_ = ready;
  me->deadline_ = SaturatingAdd(now_, timeout);
  me->timedOut_ = false;
  me->state_ = EmuThread::State::kBlocked;
  running_ = nullptr;
  batonCv_.notify_all();
  batonCv_.wait(lock, [&] { return running_ == me; });
  me->ready_ = nullptr;
  if (me->abort_) throw ThreadTerminated{};
  return !me->timedOut_;
}

void World::Yield() {
  EmuThread* me = tlsThread;
  if (!me) {
    RunReadyThreads();
    return;
  }
  std::unique_lock lock(batonMutex_);
  me->state_ = EmuThread::State::kReady;
  running_ = nullptr;
  batonCv_.notify_all();
  batonCv_.wait(lock, [&] { return running_ == me; });
  if (me->abort_) throw ThreadTerminated{};
}

// On the controller the threads unwind before this returns. An emulated thread cannot hand out the
// baton, so it only marks them and they end when the controller reaches them; the calling thread
// is spared.
void World::TerminateThreadsOf(Process* process) {
  for (auto& t : threads_) {
    if (t->process_ != process || t->state_ == EmuThread::State::kDone || t.get() == tlsThread) continue;
    t->abort_ = true;
    if (!tlsThread) HandBatonTo(t.get());
  }
  if (!tlsThread) ReapFinishedThreads();
}

// ---- running ----------------------------------------------------------------

void World::Pace(Ticks target) {
  if (pacing_ <= 0) return;
  // pacing_ is wall time per virtual time: at 0.5, a target 2 s after virtualStart_ is due 1 s
  // after wallStart_. Counting from the start keeps oversleeping from adding up.
  std::int64_t wallDue = wallStart_ + static_cast<std::int64_t>(static_cast<double>(target - virtualStart_) * pacing_);
  std::int64_t wallNow = WallNanos();
  if (wallDue > wallNow) std::this_thread::sleep_for(std::chrono::nanoseconds(wallDue - wallNow));
}

bool World::Step() {
  bool ran = RunReadyThreads();
  // Advance stands first so that it is called even when threads have run.
  return Advance(NextEventTime(), NextThreadDeadline()) || ran;
}

bool World::Advance(Ticks te, Ticks td) {
  if (te == kForever && td == kForever) return false;
  // On a tie the event goes first, as it may fulfil the condition the thread waits for.
  if (td < te) {
    Pace(td);
    now_ = std::max(now_, td);
    RunReadyThreads();
    return true;
  }
  Pace(te);
  now_ = std::max(now_, te);
  RunEvent(queue_.front());
  return true;
}

void World::RunUntilIdle(Ticks limit) {
  Ticks end = SaturatingAdd(now_, limit);
  while (true) {
    RunReadyThreads();
    Ticks te = NextEventTime();
    Ticks td = NextThreadDeadline();
    Ticks next = std::min(te, td);
    // An event exactly at the end still runs; the clock then stays at the last one.
    if (next == kForever || next > end) return;
    Advance(te, td);
  }
}

void World::RunFor(Ticks duration) {
  Ticks end = SaturatingAdd(now_, duration);
  RunUntilIdle(duration);
  if (end != kForever) {
    Pace(end);
    now_ = std::max(now_, end);
  }
  RunReadyThreads();
}

bool World::RunUntil(const std::function<bool()>& pred, Ticks timeout) {
  Ticks end = SaturatingAdd(now_, timeout);
  while (true) {
    RunReadyThreads();
    if (pred()) return true;
    Ticks te = NextEventTime();
    Ticks next = std::min(te, NextThreadDeadline());
    if (next == kForever || next > end) {
      // A finite wait that fails uses up its whole time: started at 0 with a timeout of 1 s and a
      // last event at 200 ms, it leaves the clock at 1 s. With kForever, an idle world returns
      // without moving the clock.
      if (end != kForever) now_ = std::max(now_, end);
      RunReadyThreads();
      return pred();
    }
    Step();
  }
}

net::Network& World::Net() {
  if (!network_) network_ = std::make_unique<net::Network>(*this);
  return *network_;
}

// ---- machines ---------------------------------------------------------------

Machine& World::AddMachine(MachineConfig config) {
  machines_.push_back(std::make_unique<Machine>(*this, std::move(config)));
  return *machines_.back();
}

// The name must match exactly, case included; null when there is none.
Machine* World::FindMachine(std::string_view name) const {
  for (const auto& m : machines_)
    if (m->Name() == name) return m.get();
  return nullptr;
}

}  // namespace emu

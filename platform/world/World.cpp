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
thread_local World* tlsWorld = nullptr;
thread_local Machine* tlsMachine = nullptr;
thread_local Process* tlsProcess = nullptr;
thread_local EmuThread* tlsThread = nullptr;

std::int64_t WallNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Ticks SaturatingAdd(Ticks a, Ticks b) { return b >= kForever - a ? kForever : a + b; }
}  // namespace

World* World::Current() { return tlsWorld; }
Machine* CurrentMachine() { return tlsMachine; }
Process* CurrentProcess() { return tlsProcess; }
Machine& ThisMachine() {
  assert(tlsMachine && "no machine context");
  return *tlsMachine;
}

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
  for (auto& m : machines_) {
    if (m->Running()) m->Shutdown();
  }
  machines_.clear();
  if (tlsWorld == this) tlsWorld = nullptr;
}

// ---- events -----------------------------------------------------------------

World::EventId World::Schedule(Ticks delay, std::function<void()> fn) {
  return ScheduleAt(SaturatingAdd(now_, std::max<Ticks>(delay, 0)), std::move(fn));
}

World::EventId World::ScheduleAt(Ticks when, std::function<void()> fn) {
  when = std::max(when, now_);
  std::uint64_t seq = nextSeq_++;
  events_.emplace(std::make_pair(when, seq), Event{when, seq, std::move(fn), tlsMachine, tlsProcess});
  eventIndex_[seq] = {when, seq};
  return seq;
}

bool World::Cancel(EventId id) {
  auto it = eventIndex_.find(id);
  if (it == eventIndex_.end()) return false;
  events_.erase(it->second);
  eventIndex_.erase(it);
  return true;
}

bool World::IsPending(EventId id) const { return eventIndex_.count(id) != 0; }

void World::RunEvent(Event& e) {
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
}

// ---- threads ----------------------------------------------------------------

EmuThread::EmuThread(World& world, std::string name, std::function<void()> fn, Machine* m, Process* p)
    : world_(world), name_(std::move(name)), fn_(std::move(fn)), machine_(m), process_(p) {}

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
  fn_ = nullptr;
  world_.running_ = nullptr;
  world_.batonCv_.notify_all();
}

EmuThread& World::StartThread(std::string name, std::function<void()> fn) {
  threads_.push_back(std::unique_ptr<EmuThread>(new EmuThread(*this, std::move(name), std::move(fn), tlsMachine, tlsProcess)));
  EmuThread* t = threads_.back().get();
  t->thread_ = new std::thread([t] { t->Main(); });
  return *t;
}

bool World::OnEmulatedThread() const { return tlsThread != nullptr; }

void World::HandBatonTo(EmuThread* t) {
  assert(!tlsThread && "only the controller hands out the baton");
  std::unique_lock lock(batonMutex_);
  t->state_ = EmuThread::State::kRunning;
  running_ = t;
  batonCv_.notify_all();
  batonCv_.wait(lock, [&] { return running_ == nullptr; });
}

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
  while (EmuThread* t = NextRunnableThread()) {
    // Rotate so that threads take turns.
    auto it = std::find_if(threads_.begin(), threads_.end(), [&](auto& p) { return p.get() == t; });
    auto owned = std::move(*it);
    threads_.erase(it);
    threads_.push_back(std::move(owned));
    HandBatonTo(t);
    ran = true;
  }
  ReapFinishedThreads();
  return ran;
}

void World::ReapFinishedThreads() {
  // Finished threads stay in the list until the world ends, so that
  // references handed out by StartThread remain valid.
}

Ticks World::NextThreadDeadline() const {
  Ticks d = kForever;
  for (const auto& t : threads_)
    if (t->state_ == EmuThread::State::kBlocked) d = std::min(d, t->deadline_);
  return d;
}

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

void World::TerminateThreadsOf(Process* process) {
  for (auto& t : threads_) {
    if (t->process_ != process || t->state_ == EmuThread::State::kDone || t.get() == tlsThread) continue;
    t->abort_ = true;
    if (!tlsThread) HandBatonTo(t.get());
  }
}

// ---- running ----------------------------------------------------------------

void World::Pace(Ticks target) {
  if (pacing_ <= 0) return;
  std::int64_t wallDue = wallStart_ + static_cast<std::int64_t>(static_cast<double>(target - virtualStart_) * pacing_);
  std::int64_t wallNow = WallNanos();
  if (wallDue > wallNow) std::this_thread::sleep_for(std::chrono::nanoseconds(wallDue - wallNow));
}

bool World::Step() {
  bool ran = RunReadyThreads();
  Ticks te = events_.empty() ? kForever : events_.begin()->first.first;
  Ticks td = NextThreadDeadline();
  if (te == kForever && td == kForever) return ran;
  if (td < te) {
    Pace(td);
    now_ = std::max(now_, td);
    RunReadyThreads();
    return true;
  }
  auto node = events_.extract(events_.begin());
  Event e = std::move(node.mapped());
  eventIndex_.erase(e.seq);
  Pace(e.when);
  now_ = std::max(now_, e.when);
  RunEvent(e);
  return true;
}

void World::RunUntilIdle(Ticks limit) {
  Ticks end = SaturatingAdd(now_, limit);
  while (true) {
    RunReadyThreads();
    Ticks te = events_.empty() ? kForever : events_.begin()->first.first;
    Ticks next = std::min(te, NextThreadDeadline());
    if (next == kForever || next > end) return;
    Step();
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
    Ticks te = events_.empty() ? kForever : events_.begin()->first.first;
    Ticks next = std::min(te, NextThreadDeadline());
    if (next == kForever || next > end) {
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

Machine* World::FindMachine(std::string_view name) const {
  for (const auto& m : machines_)
    if (m->Name() == name) return m.get();
  return nullptr;
}

}  // namespace emu

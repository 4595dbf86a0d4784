// The emulated world's own costs, each set against the plain operation it
// stands for: an event against a function call, a hand-over to an emulated
// thread and back against a function call, a machine- or process-local
// lookup against a pointer read.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "platform/world/World.h"

namespace {

std::filesystem::path Disk(const std::string& name) {
  auto p = std::filesystem::temp_directory_path() / ("zelv_world_bench_" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(p);
  return p;
}

struct Counter {
  long value = 0;
};

// A world with one machine and one process, the context set on it.
struct Bench {
  Bench()
      : machine(world.AddMachine({"pc", emu::OsKind::kWin2000, Disk("pc")})),
        process(machine.StartProcess("app.exe")),
        scope(&machine, &process) {}
  ~Bench() { std::filesystem::remove_all(machine.Disk()); }
  emu::World world;
  emu::Machine& machine;
  emu::Process& process;
  emu::ContextScope scope;
};

[[gnu::noinline]] void Bump(Counter* c) { ++c->value; }

// ---- events ----

// An event scheduled and run: a record from the queue, the context set and
// restored, the callback called.
void BM_Event(benchmark::State& state) {
  Bench b;
  Counter c;
  for (auto _ : state) {
    b.world.Schedule(0, [&c] { Bump(&c); });
    b.world.Step();
  }
  benchmark::DoNotOptimize(c.value);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Event);

// Events with a larger capture, several pending at once, one cancelled.
void BM_EventsQueued(benchmark::State& state) {
  Bench b;
  Counter c;
  struct Payload {
    Counter* c;
    long pad[5];
  };
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) b.world.Schedule(i * emu::kMillisecond, [p = Payload{&c, {}}] { Bump(p.c); });
    auto late = b.world.Schedule(emu::kSecond, [&c] { Bump(&c); });
    b.world.Cancel(late);
    b.world.RunUntilIdle();
  }
  benchmark::DoNotOptimize(c.value);
  state.SetItemsProcessed(state.iterations() * 9);
}
BENCHMARK(BM_EventsQueued);

void BM_PlainCall(benchmark::State& state) {
  Counter c;
  void (*volatile call)(Counter*) = Bump;
  for (auto _ : state) call(&c);
  benchmark::DoNotOptimize(c.value);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainCall);

// ---- emulated threads ----

// The controller hands the baton to an emulated thread that was waiting for
// its turn, and the thread hands it back when it waits again (wall time:
// the host threads sleep while the other runs).
void BM_ThreadHandOver(benchmark::State& state) {
  Bench b;
  long turn = 0, seen = 0;
  bool stop = false;
  b.world.StartThread("worker", [&] {
    while (!stop) {
      emu::World::Current()->BlockUntil([&] { return turn != seen || stop; });
      seen = turn;
    }
  });
  b.world.RunUntilIdle();
  for (auto _ : state) {
    ++turn;
    b.world.RunUntilIdle();
  }
  if (seen != turn) state.SkipWithError("the thread missed a turn");
  stop = true;
  b.world.RunUntilIdle();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ThreadHandOver)->UseRealTime();

// ---- machine- and process-local state ----

void BM_MachineLocal(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    Counter& c = emu::ThisMachine().Local<Counter>();
    benchmark::DoNotOptimize(&c);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MachineLocal);

void BM_ProcessLocal(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    Counter& c = emu::CurrentProcess()->Local<Counter>();
    benchmark::DoNotOptimize(&c);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProcessLocal);

// A named instance, as a shared data section is reached.
void BM_NamedLocal(benchmark::State& state) {
  Bench b;
  for (auto _ : state) {
    Counter& c = emu::ThisMachine().Local<Counter>("shared section");
    benchmark::DoNotOptimize(&c);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NamedLocal);

void BM_PlainPointerRead(benchmark::State& state) {
  Counter c;
  Counter* volatile p = &c;
  for (auto _ : state) {
    Counter* q = p;
    benchmark::DoNotOptimize(q);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainPointerRead);

}  // namespace

BENCHMARK_MAIN();

/*
 * Drives a World from the test thread and checks what its events, emulated threads, machines and
 * local stores leave behind. Callbacks write into locals captured by reference, and the
 * expectations read them after a call such as RunUntilIdle, RunFor or Step has returned. Times are
 * virtual, so waits of many seconds cost no such real time. One randomized test keeps a map as a
 * model of the event queue and must change both in step. Machines get their disk directories from
 * TempDisk, under a different name for each machine.
 */
#include "platform/world/World.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <unistd.h>

namespace emu {
namespace {

// The process id in the path keeps test runs at the same time apart. Leftovers are removed but the
// directory is not created, so a test that writes files there must create it first.
std::filesystem::path TempDisk(const std::string& name) {
  auto p = std::filesystem::temp_directory_path() / ("zelv_world_test_" + std::to_string(::getpid())) / name;
  std::filesystem::remove_all(p);
  return p;
}

TEST(World, EventsRunInTimeThenCreationOrderAndClockJumps) {
  World w;
  std::vector<int> order;
  w.Schedule(30 * kSecond, [&] { order.push_back(3); });
  w.Schedule(10 * kSecond, [&] { order.push_back(1); });
  w.Schedule(10 * kSecond, [&] { order.push_back(2); });
  auto cancelled = w.Schedule(20 * kSecond, [&] { order.push_back(99); });
  EXPECT_TRUE(w.Cancel(cancelled));
  EXPECT_FALSE(w.Cancel(cancelled));
  w.RunUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(w.Now(), 30 * kSecond);
}

// The event queue against a plain ordered map: random schedules, cancels
// (also of events that ran, and from inside events) and runs.
TEST(World, EventQueueKeepsTimeThenCreationOrderUnderCancelsAndReuse) {
  World w;
  // The fixed seed repeats the same schedule on every run, so a failure can be reproduced.
  std::mt19937 random(7);
  // n grows with each schedule, so the map's key order is the order in which the events must run,
  // ties included.
  std::map<std::pair<Ticks, int>, World::EventId> model;  // (when, n) -> id
  std::vector<World::EventId> issued;
  std::vector<int> ran, expected;
  int n = 0;
  auto schedule = [&](Ticks delay) {
    int mine = n++;
    // mine is captured by value because n has moved on by the time the event runs.
    World::EventId id = w.Schedule(delay, [&, mine] {
      ran.push_back(mine);
      if (mine % 7 == 0 && !issued.empty()) {
        World::EventId victim = issued[static_cast<std::size_t>(mine) % issued.size()];
        bool pending = w.IsPending(victim);
        // The model drops the id before Cancel does, so both sides still agree after a cancel made
        // inside a callback.
        for (auto it = model.begin(); it != model.end(); ++it)
          if (it->second == victim) {
            model.erase(it);
            break;
          }
        EXPECT_EQ(w.Cancel(victim), pending);
      }
    });
    model[{w.Now() + delay, mine}] = id;
    issued.push_back(id);
  };
  for (int round = 0; round < 200; ++round) {
    // Delays of only 0 to 3 ms make many events due at the same time, which puts the creation
    // order to the test.
    for (int i = 0; i < 5; ++i) schedule(static_cast<Ticks>(random() % 4) * kMillisecond);
    if (random() % 3 == 0) {
      // The victim comes from all ids ever issued. One that ran or was cancelled is no longer in
      // the model, and Cancel must then return false even if its record now serves a newer event.
      World::EventId victim = issued[random() % issued.size()];
      bool inModel = false;
      for (auto it = model.begin(); it != model.end(); ++it)
        if (it->second == victim) {
          model.erase(it);
          inModel = true;
          break;
        }
      EXPECT_EQ(w.Cancel(victim), inModel);
      EXPECT_FALSE(w.IsPending(victim));
    }
    // Run what is due within the next millisecond, as the model says.
    Ticks end = w.Now() + kMillisecond;
    while (!model.empty() && model.begin()->first.first <= end) {
      std::size_t before = ran.size();
      expected.push_back(model.begin()->first.second);
      // The entry goes before Step, so the callback already sees a model without the running
      // event.
      model.erase(model.begin());
      w.Step();
      // Exactly one event per Step; a thread or a second event slipping in would break the pairing
      // with the model.
      ASSERT_EQ(ran.size(), before + 1);
      ASSERT_EQ(ran.back(), expected.back());
    }
    // Step leaves the clock at the last event, so this covers the rest of the millisecond: all of
    // it if that event had no delay.
    w.RunFor(end - w.Now());
    EXPECT_EQ(w.PendingEvents(), model.size());
  }
  EXPECT_EQ(ran, expected);
}

TEST(World, EventFunctionsOfAnySizeRunOnceAndAreReleasedWhenCancelled) {
  World w;
  auto token = std::make_shared<int>(0);
  std::array<char, 200> big{};
  big[199] = 5;
  int sum = 0;
  w.Schedule(0, [token, big, &sum] { sum += big[199] + ++*token; });
  World::EventId dropped = w.Schedule(kSecond, [token, big] { ++*token; });
  // The local token and one copy in each of the two pending callbacks make 3.
  EXPECT_EQ(token.use_count(), 3);
  EXPECT_TRUE(w.Cancel(dropped));
  // Cancel destroys the captures at once, not when the event would have been due.
  EXPECT_EQ(token.use_count(), 2);
  w.RunUntilIdle();
  // Only the first callback ran: 5 from the array plus the token's new value 1.
  EXPECT_EQ(sum, 6);
  EXPECT_EQ(token.use_count(), 1);
}

TEST(World, RunForStopsAtItsEndAndLeavesLaterEvents) {
  World w;
  int ran = 0;
  w.Schedule(5 * kSecond, [&] { ++ran; });
  w.Schedule(15 * kSecond, [&] { ++ran; });
  w.RunFor(10 * kSecond);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(w.Now(), 10 * kSecond);
  EXPECT_EQ(w.PendingEvents(), 1u);
}

TEST(World, EventsKeepTheMachineContextOfTheirScheduler) {
  World w;
  Machine& a = w.AddMachine({"a", OsKind::kWin2000, TempDisk("a")});
  Machine& b = w.AddMachine({"b", OsKind::kWinNT4, TempDisk("b")});
  struct DriverGlobals {
    int adapters = 0;
  };
  {
    ContextScope s(&a);
    // Both scopes have closed before the events run, so ThisMachine can only find the right
    // machine if the event stored it when scheduled.
    w.Schedule(kMillisecond, [] { ThisMachine().Local<DriverGlobals>().adapters += 1; });
  }
  {
    ContextScope s(&b);
    w.Schedule(kMillisecond, [] { ThisMachine().Local<DriverGlobals>().adapters += 5; });
  }
  w.RunUntilIdle();
  EXPECT_EQ(a.Local<DriverGlobals>().adapters, 1);
  EXPECT_EQ(b.Local<DriverGlobals>().adapters, 5);
}

TEST(LocalStore, EachMachineAndProcessHasItsOwnInstancesNamedOnesApart) {
  World w;
  Machine& a = w.AddMachine({"a", OsKind::kWin2000, TempDisk("la")});
  Machine& b = w.AddMachine({"b", OsKind::kWin2000, TempDisk("lb")});
  Process& p = a.StartProcess("one.exe");
  Process& q = a.StartProcess("two.exe");
  a.Local<int>() = 1;
  b.Local<int>() = 2;
  p.Local<int>() = 3;
  a.Local<int>("section") = 4;
  EXPECT_EQ(a.Local<int>(), 1);
  EXPECT_EQ(b.Local<int>(), 2);
  EXPECT_EQ(p.Local<int>(), 3);
  // Nothing was assigned for q, so Local makes a fresh zero there instead of showing p's 3.
  EXPECT_EQ(q.Local<int>(), 0);
  EXPECT_EQ(a.Local<int>("section"), 4);
  EXPECT_EQ(&a.Local<int>(""), &a.Local<int>());
  // Find only looks and returns null, whereas Local would create the item.
  EXPECT_EQ(b.Locals().Find<int>("section"), nullptr);
  EXPECT_EQ(b.Locals().Find<long>(), nullptr);
  a.Locals().Erase<int>("section");
  EXPECT_EQ(a.Locals().Find<int>("section"), nullptr);
  EXPECT_EQ(a.Local<int>(), 1);
  a.Locals().Erase<int>();
  EXPECT_EQ(a.Locals().Find<int>(), nullptr);
  EXPECT_EQ(a.Local<int>(), 0);
}

// Items go newest first, and one that its predecessor's destructor still
// reaches is made again and goes too.
TEST(LocalStore, ClearDestroysNewestFirst) {
  // Static because the local structs below may not use the function's automatic variables.
  static std::vector<std::string>* log;
  std::vector<std::string> events;
  log = &events;
  struct Base {
    explicit Base(const char* n) : name(n) {}
    ~Base() { log->push_back(name); }
    const char* name;
  };
  struct First : Base {
    First() : Base("first") {}
  };
  struct Second : Base {
    Second() : Base("second") {}
  };
  struct Third : Base {
    Third() : Base("third") {}
    // This body runs before Base's destructor logs "third", so First is looked up, or made, while
    // Clear is under way.
    ~Third() { store->Get<First>(); }
    LocalStore* store = nullptr;
  };
  LocalStore store;
  store.Get<First>();
  store.Get<Second>("named");
  store.Get<Third>().store = &store;
  store.Clear();
  EXPECT_EQ(events, (std::vector<std::string>{"third", "second", "first"}));
  EXPECT_EQ(store.Find<First>(), nullptr);
  // Now the store holds only Third. Its destructor creates First, which Clear must destroy too,
  // hence the extra "third", "first".
  store.Get<Third>().store = &store;
  store.Clear();
  EXPECT_EQ(events, (std::vector<std::string>{"third", "second", "first", "third", "first"}));
}

TEST(World, EmulatedThreadsTakeTurnsAndWakeOnConditionOrTimeout) {
  World w;
  bool flag = false;
  std::vector<std::string> log;
  w.StartThread("waiter", [&] {
    log.push_back("wait");
    bool got = World::Current()->BlockUntil([&] { return flag; });
    log.push_back(got ? "woken at " + std::to_string(w.Now() / kSecond) : "timeout");
    // This wait starts at 3 s, when the flag woke the thread, and its condition never holds, so it
    // ends at 3 + 2 = 5 s.
    bool again = World::Current()->BlockUntil([] { return false; }, 2 * kSecond);
    log.push_back(again ? "?" : "timeout at " + std::to_string(w.Now() / kSecond));
  });
  w.Schedule(3 * kSecond, [&] { flag = true; });
  w.RunUntilIdle();
  EXPECT_EQ(log, (std::vector<std::string>{"wait", "woken at 3", "timeout at 5"}));
}

TEST(World, ControllerBlockRunsTheWorld) {
  World w;
  bool done = false;
  w.Schedule(kSecond, [&] { done = true; });
  EXPECT_TRUE(w.BlockUntil([&] { return done; }));
  // No event is left, yet the clock must still reach the timeout: 1 s from the first wait plus 1
  // s.
  EXPECT_FALSE(w.BlockUntil([] { return false; }, kSecond));
  EXPECT_EQ(w.Now(), 2 * kSecond);
}

TEST(World, EndingAProcessUnwindsItsBlockedThreads) {
  World w;
  Machine& m = w.AddMachine({"m", OsKind::kWin2000, TempDisk("m")});
  Process& p = m.StartProcess("app.exe");
  bool unwound = false, hook = false;
  {
    ContextScope s(&m, &p);
    p.AtExit([&] { hook = true; });
    // Started inside the scope, so the thread belongs to p and ends with it.
    w.StartThread("reader", [&] {
      struct Guard {
        bool& flag;
        ~Guard() { flag = true; }
      } g{unwound};
      // Without a timeout nothing can wake this wait, so RunUntilIdle returns with the thread
      // still blocked. Only unwinding can then run Guard's destructor.
      World::Current()->BlockUntil([] { return false; });
    });
  }
  w.RunUntilIdle();
  EXPECT_FALSE(unwound);
  m.EndProcess(p);
  EXPECT_TRUE(unwound);
  EXPECT_TRUE(hook);
  EXPECT_FALSE(p.Alive());
}

TEST(HandleTable, ResolvesOnlyLiveHandlesOfTheRightType) {
  HandleTable t;
  int x = 0, y = 0;
  auto hx = t.Add(&x, 1);
  auto hy = t.Add(&y, 2);
  EXPECT_NE(hx, 0u);
  EXPECT_EQ(t.Resolve<int>(hx, 1), &x);
  // The handle is live but was added under 2, so asking for 1 gives null.
  EXPECT_EQ(t.Resolve<int>(hy, 1), nullptr);
  EXPECT_TRUE(t.Remove(hx));
  EXPECT_EQ(t.Resolve<int>(hx, 1), nullptr);
  EXPECT_EQ(t.Resolve<int>(0, 1), nullptr);
}

TEST(Machine, BootRefusesAMalformedRegistryFileAndSavesAtShutdown) {
  World w;
  auto disk = TempDisk("boot");
  std::filesystem::create_directories(disk);
  {
    // The value on the fourth line is not hexadecimal, which is the line the error must report.
    // The temporary stream closes at the end of the statement, so Boot reads a complete file.
    std::ofstream(disk / "registry.reg") << "REGEDIT4\r\n\r\n[HKLM\\A]\r\n\"x\"=dword:zz\r\n";
  }
  Machine& m = w.AddMachine({"m", OsKind::kWin2000, disk});
  auto err = m.Boot();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->line, 4);
  EXPECT_NE(err->file.find("registry.reg"), std::string::npos);
  EXPECT_FALSE(m.Running());

  { std::ofstream(disk / "registry.reg") << "REGEDIT4\r\n\r\n[HKLM\\A]\r\n\"x\"=dword:00000002\r\n"; }
  // A set result means failure, so this expects success, on the same machine that refused to boot
  // before.
  ASSERT_FALSE(m.Boot());
  // y is not in the file written above; finding it in a separately loaded hive proves that
  // Shutdown saved it.
  m.Registry().Create("HKLM\\A")->SetDword("y", 3);
  m.Shutdown();
  registry::Hive saved;
  ASSERT_FALSE(saved.LoadFile(disk / "registry.reg"));
  EXPECT_EQ(*saved.Open("HKLM\\A")->FindValue("y")->AsDword(), 3u);
}

TEST(Machine, HostPathMapsWindowsPathsOntoTheDiskWithoutCase) {
  World w;
  Machine& m = w.AddMachine({"m", OsKind::kWin2000, TempDisk("paths")});
  // Only the directories exist on disk; the files named below do not, and their paths must resolve
  // all the same.
  std::filesystem::create_directories(m.DriversDir());
  EXPECT_EQ(m.HostPath("C:\\winnt\\SYSTEM32\\Drivers\\ZelvAccess.ctl"), m.DriversDir() / "ZelvAccess.ctl");
  EXPECT_EQ(m.HostPath("c:\\activitylog.txt"), m.Disk() / "activitylog.txt");
}

}  // namespace
}  // namespace emu

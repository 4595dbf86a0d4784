#include "platform/world/World.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace emu {
namespace {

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

TEST(World, EmulatedThreadsTakeTurnsAndWakeOnConditionOrTimeout) {
  World w;
  bool flag = false;
  std::vector<std::string> log;
  w.StartThread("waiter", [&] {
    log.push_back("wait");
    bool got = World::Current()->BlockUntil([&] { return flag; });
    log.push_back(got ? "woken at " + std::to_string(w.Now() / kSecond) : "timeout");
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
    w.StartThread("reader", [&] {
      struct Guard {
        bool& flag;
        ~Guard() { flag = true; }
      } g{unwound};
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
    std::ofstream(disk / "registry.reg") << "REGEDIT4\r\n\r\n[HKLM\\A]\r\n\"x\"=dword:zz\r\n";
  }
  Machine& m = w.AddMachine({"m", OsKind::kWin2000, disk});
  auto err = m.Boot();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->line, 4);
  EXPECT_NE(err->file.find("registry.reg"), std::string::npos);
  EXPECT_FALSE(m.Running());

  { std::ofstream(disk / "registry.reg") << "REGEDIT4\r\n\r\n[HKLM\\A]\r\n\"x\"=dword:00000002\r\n"; }
  ASSERT_FALSE(m.Boot());
  m.Registry().Create("HKLM\\A")->SetDword("y", 3);
  m.Shutdown();
  registry::Hive saved;
  ASSERT_FALSE(saved.LoadFile(disk / "registry.reg"));
  EXPECT_EQ(*saved.Open("HKLM\\A")->FindValue("y")->AsDword(), 3u);
}

TEST(Machine, HostPathMapsWindowsPathsOntoTheDiskWithoutCase) {
  World w;
  Machine& m = w.AddMachine({"m", OsKind::kWin2000, TempDisk("paths")});
  std::filesystem::create_directories(m.DriversDir());
  EXPECT_EQ(m.HostPath("C:\\winnt\\SYSTEM32\\Drivers\\ZelvAccess.ctl"), m.DriversDir() / "ZelvAccess.ctl");
  EXPECT_EQ(m.HostPath("c:\\activitylog.txt"), m.Disk() / "activitylog.txt");
}

}  // namespace
}  // namespace emu

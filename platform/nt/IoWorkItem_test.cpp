/*
 * Checks a work item from queuing to execution on a simulated machine. A driver and device are
 * created, the item is queued twice, and the world's clock is advanced each time so that the
 * worker can run. The routine writes what it observed into a Seen record passed as its context.
 */
#include "platform/nt/IoWorkItem.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/nt/Kernel.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/world/World.h"

namespace {

struct Seen {
  PDEVICE_OBJECT device = nullptr;
  PVOID context = nullptr;
  // Starts at a value other than PASSIVE_LEVEL, so the later check proves that the routine wrote
  // it.
  KIRQL irql = 0xFF;
  int runs = 0;
};

VOID Routine(PDEVICE_OBJECT device, PVOID context) {
  auto* seen = static_cast<Seen*>(context);
  seen->device = device;
  seen->context = context;
  seen->irql = KeGetCurrentIrql();
  ++seen->runs;
}

NTSTATUS Entry(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }

TEST(IoWorkItem, RunsOnceAtPassiveLevelForItsDevice) {
  emu::World world;
  emu::Machine& m = world.AddMachine({"wi", emu::OsKind::kWin2000, std::filesystem::temp_directory_path() / "zelv_wi"});
  std::vector<std::string> asserts;
  emu::nt::ScopedAssertHandler handler([&](const std::string& w) { asserts.push_back(w); });
  ASSERT_EQ(emu::nt::LoadDriver(m, "widrv", Entry), STATUS_SUCCESS);
  emu::ContextScope scope(&m);
  PDEVICE_OBJECT device;
  ASSERT_EQ(IoCreateDevice(emu::nt::FindDriver(m, "widrv"), 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device),
            STATUS_SUCCESS);
  PIO_WORKITEM item = IoAllocateWorkItem(device);
  ASSERT_NE(item, nullptr);
  Seen seen;
  {
    emu::nt::IrqlScope irql(DISPATCH_LEVEL);  // queued from a completion routine
    IoQueueWorkItem(item, Routine, DelayedWorkQueue, &seen);
  }
  // Queuing alone must not run the routine, even after the IRQL has dropped again; that takes
  // simulated time.
  EXPECT_EQ(seen.runs, 0);
  world.RunFor(emu::kMillisecond);
  EXPECT_EQ(seen.runs, 1);
  EXPECT_EQ(seen.device, device);
  EXPECT_EQ(seen.irql, PASSIVE_LEVEL);
  // Queued again, it runs again.
  IoQueueWorkItem(item, Routine, DelayedWorkQueue, &seen);
  world.RunFor(emu::kMillisecond);
  EXPECT_EQ(seen.runs, 2);
  IoFreeWorkItem(item);
  IoDeleteDevice(device);
  EXPECT_TRUE(asserts.empty());
}

}  // namespace

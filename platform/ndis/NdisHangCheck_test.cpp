/*
 * Takes a scripted WAN miniport on an emulated Windows 2000 machine through hang checks, a pending
 * reset, its completion, a requested reset and shutdown. The driver callbacks leave their counts
 * and times in a HangDriver held by the machine, and the test steers them through its hungAt and
 * resetResult fields. Hang checking is enabled before Boot, because a watch starts when the
 * adapter is initialised.
 */
#include "platform/ndis/NdisHangCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "platform/nt/Kernel.h"
#include "platform/world/World.h"

namespace {

// A miniport whose hang check reports a hang on chosen calls and whose
// reset answers pending until the test completes it.
struct HangDriver {
  NDIS_HANDLE wrapper = nullptr;
  NDIS_HANDLE handle = nullptr;
  int checks = 0;
  std::vector<int> hungAt;
  std::vector<emu::Ticks> checkTimes;
  int resets = 0;
  NDIS_STATUS resetResult = NDIS_STATUS_SUCCESS;
  KIRQL checkIrql = 0;
};
HangDriver& D() { return emu::ThisMachine().Local<HangDriver>(); }

// Selects index 3 of the offered media, which is NdisMediumWan in NDIS_MEDIUM order and fits the
// WAN wrapper flag set in Entry. The handle is kept so that the test can find the miniport.
NDIS_STATUS Init(PNDIS_STATUS, PUINT selected, PNDIS_MEDIUM, UINT, NDIS_HANDLE handle, NDIS_HANDLE) {
  *selected = 3;
  D().handle = handle;
  // The 30 is the check period in seconds, on which the expected times below rest.
  NdisMSetAttributesEx(handle, &D(), 30, 0, NdisInterfaceInternal);
  return NDIS_STATUS_SUCCESS;
}
VOID Halt(NDIS_HANDLE) {}
NDIS_STATUS Query(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) { return NDIS_STATUS_INVALID_OID; }
NDIS_STATUS Set(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) { return NDIS_STATUS_INVALID_OID; }
NDIS_STATUS Reset(PBOOLEAN, NDIS_HANDLE) {
  ++D().resets;
  return D().resetResult;
}
NDIS_STATUS Send(NDIS_HANDLE, NDIS_HANDLE, PNDIS_WAN_PACKET) { return NDIS_STATUS_SUCCESS; }
BOOLEAN Check(NDIS_HANDLE) {
  auto& d = D();
  d.checkIrql = KeGetCurrentIrql();
  d.checkTimes.push_back(emu::World::Current()->Now());
  ++d.checks;
  // The counter has already been raised, so hungAt counts calls from 1.
  return std::find(d.hungAt.begin(), d.hungAt.end(), d.checks) != d.hungAt.end();
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING path) {
  NdisInitializeWrapper(&D().wrapper, driver, path, nullptr);
  NDIS40_MINIPORT_CHARACTERISTICS c{};
  c.MajorNdisVersion = 4;
  c.Reserved = NDIS_USE_WAN_WRAPPER;
  c.InitializeHandler = Init;
  c.HaltHandler = Halt;
  c.QueryInformationHandler = Query;
  c.SetInformationHandler = Set;
  c.ResetHandler = Reset;
  c.WanSendHandler = Send;
  c.CheckForHangHandler = Check;
  return NdisMRegisterMiniport(D().wrapper, &c, sizeof c);
}

TEST(NdisHangCheck, CallsTheHangCheckEveryPeriodAndResetsAHungAdapter) {
  emu::World world;
  // The process id keeps the folders of concurrent test runs apart.
  auto disk = std::filesystem::temp_directory_path() / ("zelv_ndis_hang_" + std::to_string(::getpid()));
  std::filesystem::remove_all(disk);
  emu::Machine& m = world.AddMachine({"hang", emu::OsKind::kWin2000, disk});
  m.InstallModule({"hangmp.sys", {{"DriverEntry", emu::AsProc(Entry)}}, {}});
  emu::ndis::CreateAdapterInstance(m, "hangmp", 0);
  emu::ndis::AddMiniportLoader(m, "hangmp", "hangmp.sys");
  emu::ndis::EnableHangCheck(m);
  ASSERT_FALSE(m.Boot());
  auto& d = m.Local<HangDriver>();
  d.hungAt = {2, 4};
  d.resetResult = NDIS_STATUS_PENDING;
  auto* miniport = emu::ndis::MiniportFromHandle(d.handle);
  // Firings come at 30, 60 and 90 s. The second check reports a hang and its reset stays pending,
  // so the firing at 90 s makes no check.
  world.RunFor(95 * emu::kSecond);
  // Every 30 s; the reset of the second check pends, so checks 3 … wait.
  EXPECT_EQ(d.checks, 2);
  EXPECT_EQ(d.checkTimes, (std::vector<emu::Ticks>{30 * emu::kSecond, 60 * emu::kSecond}));
  EXPECT_EQ(d.checkIrql, DISPATCH_LEVEL);
  EXPECT_EQ(d.resets, 1);
  {
    // The calls below find their state through ThisMachine(), so this machine must be the current
    // one.
    emu::ContextScope scope(&m);
    EXPECT_EQ(emu::ndis::ResetMiniport(*miniport), NDIS_STATUS_RESET_IN_PROGRESS);
    NdisMResetComplete(d.handle, NDIS_STATUS_SUCCESS, FALSE);
    // From here on a reset finishes within the handler call.
    d.resetResult = NDIS_STATUS_SUCCESS;
  }
  // The clock goes from 95 to 155 s, with firings at 120 and 150 s. These are checks 3 and 4, and
  // the fourth reports a hang, which brings the second reset.
  world.RunFor(60 * emu::kSecond);
  EXPECT_EQ(d.checks, 4);
  EXPECT_EQ(d.resets, 2);
  {
    emu::ContextScope scope(&m);
    EXPECT_EQ(emu::ndis::HangCheckOf(*miniport).hangs, 2u);
    // A requested reset raises the reset count but not the hang count.
    EXPECT_EQ(emu::ndis::ResetMiniport(*miniport), NDIS_STATUS_SUCCESS);
  }
  EXPECT_EQ(d.resets, 3);
  m.Shutdown();  // halts the adapter: its watch ends with it
  // An event left over here would mean that the halt had not cancelled the timer.
  EXPECT_EQ(world.PendingEvents(), 0u);
}

}  // namespace

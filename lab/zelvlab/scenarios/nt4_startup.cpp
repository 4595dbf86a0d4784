// The same start on Windows NT 4 with its own adapter key layout.
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/Scenario.h"
#include "platform/ndis/NdisLoader.h"
#include "platform/nt/EventLog.h"
#include "windows/include/ZelvShared.h"

// Builds a machine from the NT 4 profile, boots it and lets one emulated second pass, then judges
// the start by the event log and by the driver's list of miniports.
ZELVLAB_SCENARIO(nt4_startup, "Windows NT 4 workstation boots and zelvwan starts its adapter (NT 4 registry layout)") {
  emu::World world;
  emu::Machine& m = lab::windows::BuildWindowsMachine(world, lab::windows::WindowsNT4("nt1"), ctx.Disks());
  std::string error;
  if (!ctx.Check(lab::windows::BootWindowsMachine(m, &error), "the machine boots " + error)) return;
  world.RunFor(emu::kSecond);
  auto* driver = emu::ndis::FindMiniportDriver(m, "zelvwan");
  // Exactly one event is expected, so a driver that started twice would fail too.
  ctx.Check(emu::nt::EventLogOf(m).Count(zelv::kEventWanDriverStarted) == 1, "event 0x40070001 (driver started)");
  // The order of the tests matters: driver may be null, and the list must hold an entry before [0]
  // is read.
  ctx.Check(driver && driver->miniports.size() == 1 && driver->miniports[0]->initialized,
            "the adapter is initialised from Services\\ZelvanourWAN1\\Parameters");
  ctx.PrintLogs(m);
  m.Shutdown();
}

// A Windows 2000 workstation with one configured adapter boots and zelvwan
// starts: driver entry, the adapter's initialisation from the registry,
// the card layer's start.
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/Scenario.h"
#include "platform/ndis/NdisLoader.h"
#include "platform/nt/EventLog.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/Adapter.h"

// Boots a single machine and checks the start from the outside in: the registered driver, its
// event, then the adapter behind its one miniport. Only a failed boot returns early; the later
// checks tolerate a missing driver, so the logs are still printed and the machine shut down.
ZELVLAB_SCENARIO(w2k_startup, "Windows 2000 workstation boots and zelvwan starts its adapter") {
  emu::World world;
  auto profile = lab::windows::Windows2000("ws1");
  emu::Machine& m = lab::windows::BuildWindowsMachine(world, profile, ctx.Disks());
  std::string error;
  if (!ctx.Check(lab::windows::BootWindowsMachine(m, &error), "the machine boots " + error)) return;
  // No later step waits for the card, so it has to be ready by the end of this second.
  world.RunFor(emu::kSecond);

  auto* driver = emu::ndis::FindMiniportDriver(m, "zelvwan");
  ctx.Check(driver && driver->registered, "zelvwan registered as an NDIS WAN miniport");
  ctx.Check(emu::nt::EventLogOf(m).Count(zelv::kEventWanDriverStarted) == 1, "event 0x40070001 (driver started)");
  bool started = driver && driver->miniports.size() == 1 && driver->miniports[0]->initialized;
  ctx.Check(started, "the adapter is initialised");
  if (started) {
    auto* adapter = static_cast<zelvwan::MiniportAdapter*>(driver->miniports[0]->adapterContext);
    // The base is one below the first controller: base 0 with 2 controllers prints 1..2.
    ctx.Out() << "  adapter " << adapter->AdapterNumber << ": controllers " << adapter->CapiControllerBase + 1 << ".."
              << adapter->CapiControllerBase + adapter->CapiControllerCount << ", " << adapter->WanEndPoints
              << " links, card " << (adapter->CardReady ? "ready" : "not ready") << "\n";
    ctx.Check(adapter->CardReady != 0, "the card layer reports the card ready");
  }
  ctx.PrintLogs(m);
  m.Shutdown();
}

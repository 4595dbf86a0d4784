// A workstation with an OXV3 card (Vintorra SL V3) calls a workstation
// with a USB adapter; in the middle of the call the card's firmware stops
// answering. The hang check finds no life indication within
// AutoRecoveryTimeOut, the call is dropped with DISCONNECT_IND (reason
// 0x3301), NDIS resets the adapter, the layer loads the image into card
// memory again and the card comes back; a new call works.
#include "lab/profiles/windows/CapiCall.h"
#include "lab/profiles/windows/PciCards.h"
#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/Scenario.h"
#include "lab/zelvlab/scenarios/TestProtocolPair.h"
#include "platform/ndis/NdisHangCheck.h"
#include "windows/include/PrivateOid.h"
#include "windows/zelvwan/core/Adapter.h"
#include "windows/zelvwan/testing/TestProtocol.h"

// Sets up one echoed call, silences the card in the middle of it, and then waits in turn for the
// call to drop, the adapter to come back, the far side to clear and a second call to connect. The
// waits are bounded in simulated time, and a failed check is recorded while the run goes on; only
// a failed boot shuts down early. The adapter and binding taken at boot are used again after the
// reset, so both must outlive it.
ZELVLAB_NAMED_SCENARIO(pci_recovery, "pci-recovery", "A PCI card stops answering during a call and comes back after the reset") {
  namespace sp = sim::pcicards;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  sp::FifoCardConfig config;
  config.family = sp::FifoFamily::kOxv3;
  config.cardType = 273;
  sp::FifoCard* card = nullptr;
  emu::Machine& ws1 = lab::windows::BuildFifoWorkstation(world, exchange, l1, "ws1", ctx.Disks(), config,
                                                         emu::OsKind::kWin2000, &card);
  emu::Machine& ws2 = lab::windows::BuildUsbWorkstation(world, exchange, l2, "ws2", ctx.Disks());
  emu::ndis::EnableHangCheck(ws1);
  // Shared by the early return and the normal end, so ws1's logs are printed before the machines
  // stop on either path.
  auto shutdown = [&] {
    ctx.PrintLogs(ws1);
    ws1.Shutdown();
    ws2.Shutdown();
  };
  lab::TestProtocolPair pair;
  if (!lab::BootTestProtocolPair(ctx, world, ws1, ws2, 10 * emu::kSecond, "the OXV3 card and the USB adapter start", pair)) return shutdown();
  zelvwan::MiniportAdapter* a1 = pair.a1;
  auto& p1 = *pair.p1;
  auto& p2 = *pair.p2;
  auto& b1 = *p1.bindings[0];
  lab::windows::CapiCall caller(p1, b1);
  lab::windows::CapiCall callee(p2, *p2.bindings[0]);
  // Set before the dial, because the test of the data path counts the blocks that come back to the
  // caller.
  callee.echo = true;
  {
    emu::ContextScope scope(&ws1);
    caller.Dial("4721");
  }
  ctx.Check(world.RunUntil([&] { return caller.b3Up && callee.b3Up; }, 20 * emu::kSecond), "a call ws1 -> ws2 is up");
  std::vector<std::uint8_t> block(512, 0x5A);
  for (int i = 0; i < 4; ++i) {
    emu::ContextScope scope(&ws1);
    caller.Send(block);
  }
  ctx.Check(world.RunUntil([&] { return caller.blocksReceived >= 4; }, 20 * emu::kSecond),
            "data goes both ways through the card");

  // With the four blocks already back, these idle seconds let the card fail while the call is up
  // but no echo is awaited.
  world.RunFor(5 * emu::kSecond);
  // Base for both durations printed below, the time to the drop and the time to full recovery.
  emu::Ticks stopped = world.Now();
  card->StopAnswering();
  ctx.Out() << "  the card stops answering at " << stopped / emu::kMillisecond << " ms\n";
  ctx.Check(world.RunUntil([&] { return caller.ended; }, 120 * emu::kSecond), "the dead card's call is dropped");
  ctx.Check(caller.disconnectReason == 0x3301 && caller.disconnectNumber == 0x4711,
            "with DISCONNECT_IND reason $3301 and message number $4711");
  // There is no wait of its own here: by the time the caller sees its call end, the reset-start
  // status must already have been indicated.
  ctx.Check(b1.Count(static_cast<NDIS_STATUS>(zelv::STATUS_PRIVATE_RESET_START)) >= 1,
            "the reset-start status $00F00F47 goes up");
  ctx.Out() << "  declared dead after " << (world.Now() - stopped) / emu::kSecond << " s\n";
  // Both conditions are needed, as the status tells the protocol the reset is over while CardReady
  // shows that the adapter has its card back.
  bool back = world.RunUntil(
      [&] { return b1.Count(static_cast<NDIS_STATUS>(zelv::STATUS_PRIVATE_RESET_END)) >= 1 && a1->CardReady; },
      120 * emu::kSecond);
  ctx.Check(back, "the card is loaded again and ready, the reset-end status $00F00F48 goes up");
  // One start belongs to the boot and one to the reload, so a further restart in between would
  // fail this check as well.
  ctx.Check(card->Starts() == 2 && card->State() == sp::FifoCardState::kRunning, "the card's firmware started a second time");
  ctx.Check(world.RunUntil([&] { return callee.ended; }, 60 * emu::kSecond), "the far end's call ends too");
  ctx.Out() << "  ready again " << (world.Now() - stopped) / emu::kSecond << " s after the card stopped\n";

  // A fresh object, since caller already carries the ended flag and the disconnect values of the
  // first call.
  lab::windows::CapiCall again(p1, b1);
  {
    emu::ContextScope scope(&ws1);
    again.Dial("4721");
  }
  ctx.Check(world.RunUntil([&] { return again.b3Up; }, 20 * emu::kSecond), "a new call after the recovery works");
  shutdown();
}

// A Windows 2000 workstation with a Vintorra PCI card calls one with a
// Vintorra USB adapter. The PCI layer turns the CAPI requests into mailbox
// commands and the card's events into CAPI messages; blocks go out in
// pages, the USB side echoes them, and they come back page by page; then
// the call is cleared. The other way round too: the USB side calls the PCI
// card, which offers the call, answers it and sends data.
#include "lab/profiles/windows/CapiCall.h"
#include "lab/profiles/windows/PciCards.h"
#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/Scenario.h"
#include "lab/zelvlab/scenarios/TestProtocolPair.h"
#include "windows/zelvwan/core/Adapter.h"
#include "windows/zelvwan/testing/TestProtocol.h"

ZELVLAB_NAMED_SCENARIO(pci_call, "pci-call", "A Vintorra PCI card calls a USB adapter, data both ways") {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  sim::pcicards::VintorraPciCard* card = nullptr;
  emu::Machine& ws1 = lab::windows::BuildVintorraWorkstation(world, exchange, {l1}, "ws1", ctx.Disks(), {}, 1,
                                                             emu::OsKind::kWin2000, &card);
  emu::Machine& ws2 = lab::windows::BuildUsbWorkstation(world, exchange, l2, "ws2", ctx.Disks());
  auto shutdown = [&] {
    ctx.PrintLogs(ws1);
    ws1.Shutdown();
    ws2.Shutdown();
  };
  lab::TestProtocolPair pair;
  if (!lab::BootTestProtocolPair(ctx, world, ws1, ws2, 15 * emu::kSecond, "the Vintorra PCI card and the USB adapter are ready", pair)) return shutdown();
  auto& p1 = *pair.p1;
  auto& p2 = *pair.p2;
  const int kBlocks = 8;
  std::vector<std::uint8_t> block(1000);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
  auto run = [&](emu::Machine& from, lab::windows::CapiCall& caller, lab::windows::CapiCall& callee,
                 const std::string& number, const std::string& what) {
    {
      emu::ContextScope scope(&from);
      caller.Dial(number);
    }
    bool up = world.RunUntil([&] { return caller.b3Up && callee.b3Up; }, 20 * emu::kSecond);
    ctx.Check(up, what + ": the call is up with its B3 connection");
    for (int i = 0; i < kBlocks && up; ++i) {
      emu::ContextScope scope(&from);
      caller.Send(block);
    }
    bool echoed = world.RunUntil([&] { return caller.blocksReceived >= kBlocks; }, 60 * emu::kSecond);
    ctx.Check(echoed && callee.blocksReceived == kBlocks && caller.bytesReceived == kBlocks * block.size(),
              what + ": 8 blocks of 1,000 bytes reach the far end and come back whole");
    ctx.Check(caller.blocksConfirmed == kBlocks, what + ": every block is confirmed");
    {
      emu::ContextScope scope(&from);
      caller.HangUp();
    }
    bool down = world.RunUntil([&] { return caller.ended && callee.ended; }, 10 * emu::kSecond);
    ctx.Check(down, what + ": both sides get DISCONNECT_IND after the hang-up");
  };
  {
    lab::windows::CapiCall caller(p1, *p1.bindings[0]);
    lab::windows::CapiCall callee(p2, *p2.bindings[0]);
    callee.echo = true;
    run(ws1, caller, callee, "4721", "PCI to USB");
  }
  {
    lab::windows::CapiCall callee(p1, *p1.bindings[0]);
    lab::windows::CapiCall caller(p2, *p2.bindings[0]);
    callee.echo = true;
    run(ws2, caller, callee, "4711", "USB to PCI");
  }
  ctx.Check(card->ProtocolErrors() == 0, "the card understood every mailbox command");
  ctx.Out() << "  " << card->BytesSent() << " bytes sent and " << card->BytesReceived()
            << " received on the PCI card's B channel, " << card->Commands().size() << " mailbox commands, at "
            << world.Now() / emu::kMillisecond << " ms\n";
  ctx.Check(exchange.Calls().empty() && exchange.History().size() == 2, "the exchange saw two calls, both ended");
  shutdown();
}

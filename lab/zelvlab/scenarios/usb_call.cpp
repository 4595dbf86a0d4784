// Two Windows 2000 workstations, each with a Vintorra USB adapter on its
// own line of one exchange, boot: firmware download, profile, card ready.
// A test protocol driver in ZelvCAPI's place (driver 3) on each registers
// and listens; ws1 calls ws2, sends blocks that ws2 echoes, and hangs up.
#include "lab/profiles/windows/CapiCall.h"
#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/Scenario.h"
#include "platform/ndis/NdisLoader.h"
#include "windows/zelvwan/core/Adapter.h"
#include "windows/zelvwan/testing/TestProtocol.h"

// Takes one call through its stages, each waiting in virtual time, up to a limit, for flags and
// counters of the two CapiCall objects. A failed boot or binding shuts both machines down and
// returns, because the later stages use the adapters and bindings without further tests. After
// that a failed check is only recorded, so the logs and the shutdown still follow. Dial, Send and
// HangUp run inside a ContextScope for ws1, which closes before the world runs on.
ZELVLAB_SCENARIO(usb_call, "Two Windows 2000 workstations with USB adapters call each other and exchange data") {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  emu::Machine& ws1 = lab::windows::BuildUsbWorkstation(world, exchange, l1, "ws1", ctx.Disks());
  emu::Machine& ws2 = lab::windows::BuildUsbWorkstation(world, exchange, l2, "ws2", ctx.Disks());
  std::string error;
  bool booted = ctx.Check(lab::windows::BootWindowsMachine(ws1, &error), "ws1 boots " + error) &&
                ctx.Check(lab::windows::BootWindowsMachine(ws2, &error), "ws2 boots " + error);
  zelvwan::MiniportAdapter* a1 = booted ? lab::windows::FirstZelvwanAdapter(ws1) : nullptr;
  zelvwan::MiniportAdapter* a2 = booted ? lab::windows::FirstZelvwanAdapter(ws2) : nullptr;
  if (!ctx.Check(a1 && a2, "both adapters are initialised")) {
    ws1.Shutdown();
    ws2.Shutdown();
    return;
  }
  bool ready = world.RunUntil([&] { return a1->CardReady && a2->CardReady; }, 10 * emu::kSecond);
  ctx.Check(ready, "both cards are ready after the firmware download");

  auto& p1 = zelvwan::testing::TestProtocol::Register(ws1, zelvwan::testing::TestProtocolSettings::Capi());
  auto& p2 = zelvwan::testing::TestProtocol::Register(ws2, zelvwan::testing::TestProtocolSettings::Capi());
  // The sizes are tested first, so bindings[0] is read only where a binding exists.
  bool bound = p1.bindings.size() == 1 && p2.bindings.size() == 1 && p1.bindings[0]->bindStatus == 0 &&
               p2.bindings[0]->bindStatus == 0;
  if (!ctx.Check(bound, "the test protocol driver binds and registers as driver 3 on both")) {
    ws1.Shutdown();
    ws2.Shutdown();
    return;
  }
  ctx.Check(p1.bindings[0]->listenInfo == std::vector<USHORT>{0}, "ws1 listens (LISTEN_CONF Info 0)");
  lab::windows::CapiCall caller(p1, *p1.bindings[0]);
  lab::windows::CapiCall callee(p2, *p2.bindings[0]);
  // Set before dialling, so that the very first block is already sent back.
  callee.echo = true;
  {
    emu::ContextScope scope(&ws1);
    caller.Dial("4721");
  }
  bool up = world.RunUntil([&] { return caller.b3Up && callee.b3Up; }, 20 * emu::kSecond);
  ctx.Check(up, "the call from ws1 to ws2 is up with its B3 connection");
  const int kBlocks = 8;
  std::vector<std::uint8_t> block(1024);
  // The cast keeps the low eight bits: i = 37 gives 259, stored as 3.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  for (int i = 0; i < kBlocks && up; ++i) {
    emu::ContextScope scope(&ws1);
    caller.Send(block);
  }
  // Waits with >= so that a surplus block cannot stall the run; the checks below then ask for
  // exact counts.
  bool echoed = world.RunUntil(
      [&] { return caller.blocksReceived >= kBlocks && callee.blocksConfirmed >= kBlocks; }, 60 * emu::kSecond);
  ctx.Check(echoed && callee.blocksReceived == kBlocks, "8 blocks reach ws2 and come back to ws1");
  // 8 blocks of 1024 bytes make 8192.
  ctx.Check(caller.bytesReceived == kBlocks * block.size(), "every byte comes back");
  ctx.Check(caller.blocksConfirmed == kBlocks && callee.blocksConfirmed == kBlocks, "every block is confirmed");
  {
    emu::ContextScope scope(&ws1);
    caller.HangUp();
  }
  bool down = world.RunUntil([&] { return caller.ended && callee.ended; }, 10 * emu::kSecond);
  ctx.Check(down, "both sides get DISCONNECT_IND after the hang-up");
  // The stream goes back to decimal before the time, which would otherwise print in hex.
  ctx.Out() << "  call set up, " << callee.bytesReceived << " bytes each way, ended with reasons $" << std::hex
            << caller.disconnectReason << " / $" << callee.disconnectReason << std::dec << " at "
            << world.Now() / emu::kMillisecond << " ms\n";
  ctx.Check(exchange.Calls().empty() && exchange.History().size() == 1, "the exchange saw one call, now ended");
  ctx.PrintLogs(ws1);
  ctx.PrintLogs(ws2);
  ws1.Shutdown();
  ws2.Shutdown();
}

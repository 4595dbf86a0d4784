// A Vintorra USB adapter whose firmware stops sending life indications in
// the middle of a call: after AutoRecoveryTimeOut the hang check declares
// it dead, the call is dropped with DISCONNECT_IND (reason 0x3301), the
// reset-start status goes up, NDIS resets the adapter, the layer resets
// the USB port and downloads the firmware again, the drivers are
// registered again and the reset-end status goes up; a new call works.
#include "lab/profiles/windows/CapiCall.h"
#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/Scenario.h"
#include "lab/zelvlab/scenarios/TestProtocolPair.h"
#include "platform/ndis/NdisHangCheck.h"
#include "platform/ndis/NdisLoader.h"
#include "platform/nt/EventLog.h"
#include "windows/include/PrivateOid.h"
#include "windows/zelvwan/core/Adapter.h"
#include "windows/zelvwan/testing/TestProtocol.h"


ZELVLAB_SCENARIO(usb_life_recovery, "A USB adapter stops its life indications during a call and is reset back to work") {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  sim::usbadapter::VinUsbAdapter* device = nullptr;
  emu::Machine& ws1 = lab::windows::BuildUsbWorkstation(world, exchange, l1, "ws1", ctx.Disks(), &device);
  emu::Machine& ws2 = lab::windows::BuildUsbWorkstation(world, exchange, l2, "ws2", ctx.Disks());
  emu::ndis::EnableHangCheck(ws1);
  auto shutdown = [&] {
    ctx.PrintLogs(ws1);
    ws1.Shutdown();
    ws2.Shutdown();
  };
  lab::TestProtocolPair pair;
  if (!lab::BootTestProtocolPair(ctx, world, ws1, ws2, 10 * emu::kSecond, "both workstations start their USB adapters", pair)) return shutdown();
  zelvwan::MiniportAdapter* a1 = pair.a1;
  auto& p1 = *pair.p1;
  auto& p2 = *pair.p2;
  auto& b1 = *p1.bindings[0];
  lab::windows::CapiCall caller(p1, b1);
  lab::windows::CapiCall callee(p2, *p2.bindings[0]);
  {
    emu::ContextScope scope(&ws1);
    caller.Dial("4721");
  }
  ctx.Check(world.RunUntil([&] { return caller.b3Up && callee.b3Up; }, 20 * emu::kSecond), "a call ws1 -> ws2 is up");

  // The hang check watches the card from its first life indication on.
  world.RunFor(12 * emu::kSecond);
  emu::Ticks stopped = world.Now();
  device->StopLifeIndications();
  ctx.Out() << "  life indications stop at " << stopped / emu::kMillisecond << " ms\n";
  bool dropped = world.RunUntil([&] { return caller.ended; }, 120 * emu::kSecond);
  ctx.Check(dropped, "the dead card's call is dropped");
  ctx.Check(caller.disconnectReason == 0x3301 && caller.disconnectNumber == 0x4711,
            "with DISCONNECT_IND reason $3301 and message number $4711");
  ctx.Check(b1.Count(static_cast<NDIS_STATUS>(zelv::STATUS_PRIVATE_RESET_START)) >= 1,
            "the reset-start status $00F00F47 goes up");
  ctx.Out() << "  declared dead after " << (world.Now() - stopped) / emu::kSecond << " s\n";
  bool back = world.RunUntil(
      [&] { return b1.Count(static_cast<NDIS_STATUS>(zelv::STATUS_PRIVATE_RESET_END)) >= 1 && a1->CardReady; },
      120 * emu::kSecond);
  ctx.Check(back, "the card is reset and ready again, the reset-end status $00F00F48 goes up");
  ctx.Check(device->Starts() == 2, "the adapter's boot loader started a second time (port reset)");
  const auto* e = emu::nt::EventLogOf(ws1).WithCode(0xC0070026).empty()
                      ? nullptr
                      : emu::nt::EventLogOf(ws1).WithCode(0xC0070026).back();
  ctx.Check(e && e->String(0) == "L", "event 0xC0070026 names the missing life indications (L)");
  ctx.Check(world.RunUntil([&] { return callee.ended; }, 30 * emu::kSecond), "the far end's call ends too");
  ctx.Out() << "  ready again " << (world.Now() - stopped) / emu::kSecond << " s after the last life indication\n";

  lab::windows::CapiCall again(p1, b1);
  {
    emu::ContextScope scope(&ws1);
    again.Dial("4721");
  }
  ctx.Check(world.RunUntil([&] { return again.b3Up; }, 20 * emu::kSecond), "a new call after the recovery works");
  shutdown();
}

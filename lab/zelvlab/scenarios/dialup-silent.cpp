// A Windows 2000 workstation holds two dial-up connections to an Internet
// provider, one on each B channel, and pings the provider every second from
// two programs (the newer connection carries the pings to the provider's
// address). The
// provider stops answering on the first call: that connection notices by
// its LCP echoes, ends with a clear error and clears its call; the other
// one goes on undisturbed until it hangs up. Nothing stays behind in the
// driver or in NDISWAN.
#include "lab/zelvlab/scenarios/DialupWorkstation.h"
#include "windows/zelvwan/core/Link.h"

ZELVLAB_NAMED_SCENARIO(dialup_silent, "dialup-silent",
                       "One of two dial-up connections loses its silent peer; the other goes on") {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto provider = lab::dialup::AddProvider(exchange);
  sim::isp::DialInServer& isp = *provider.server;
  emu::Machine& ws1 =
      lab::dialup::BuildDialupWorkstation(world, exchange, provider.workstationLine, "ws1", ctx.Disks(), {"4711"});
  if (!lab::dialup::BootDialupWorkstation(ctx, ws1)) return ws1.Shutdown();

  lab::dialup::DialPlan plan;
  plan.pings = 100;
  plan.pingInterval = 1000;
  lab::dialup::DialPlan second = plan;
  second.entry = "Provider 2";
  second.device = "Vintorra USB-Line2";
  auto first = lab::dialup::StartDialProgram(ws1, plan);
  world.RunFor(5 * emu::kSecond);
  auto other = lab::dialup::StartDialProgram(ws1, second);
  world.RunUntil([&] { return isp.ActiveSessions() == 2 && isp.Sessions().size() == 2 &&
                              isp.Sessions()[1].address != 0; },
                 30 * emu::kSecond);
  ctx.Check(isp.ActiveSessions() == 2, "both connections are up on the provider's two channels");
  world.RunFor(10 * emu::kSecond);
  isp.GoSilent(isp.Sessions()[0].leg);
  emu::Ticks silentAt = world.Now();
  auto r1 = first->Wait(300 * emu::kSecond);
  emu::Ticks noticed = world.Now();
  if (!ctx.Check(r1.has_value(), "the first program finishes")) return ws1.Shutdown();
  ctx.Check(r1->error == ERROR_PPP_LCP_TERMINATED,
            "the first connection ends with ERROR_PPP_LCP_TERMINATED (" + std::to_string(r1->error) + ")");
  ctx.Check(r1->notified.back() == RASCS_Disconnected, "its last state is RASCS_Disconnected");
  ctx.Check(r1->gone, "its handle goes with the hang-up");
  world.RunFor(5 * emu::kSecond);
  ctx.Check(exchange.Calls().size() == 1, "its call is cleared; the other call stays");
  auto r2 = other->Wait(300 * emu::kSecond);
  if (!ctx.Check(r2.has_value(), "the second program finishes")) return ws1.Shutdown();
  ctx.Check(r2->pings == 100 && r2->replies == 100 && r2->corrupt == 0,
            "the second connection answered every one of its 100 pings (" + std::to_string(r2->replies) + ")");
  ctx.Check(r2->gone && r2->error == 0, "the second connection hangs up cleanly");
  world.RunFor(5 * emu::kSecond);
  auto* a = lab::windows::FirstZelvwanAdapter(ws1);
  bool idle = a && a->LinkTable[0].Plci == 0 && a->LinkTable[1].Plci == 0 && !a->LinkTable[0].Adapter &&
              !a->LinkTable[1].Adapter && IsListEmpty(&a->LinkTable[0].OutstandingPackets) &&
              IsListEmpty(&a->LinkTable[1].OutstandingPackets);
  ctx.Check(idle, "both lines are closed again with no call and no packet held");
  ctx.Check(exchange.Calls().empty() && exchange.History().size() == 2, "the exchange saw two calls, both ended");
  ctx.Out() << "  the provider went silent at " << silentAt / emu::kSecond << " s; the workstation noticed after "
            << (noticed - silentAt) / emu::kSecond << " s by its LCP echoes\n";
  ctx.Out() << "  first:  " << lab::dialup::StatesText(r1->notified) << " (error " << r1->error << ")\n";
  ctx.Out() << "  second: " << r2->replies << "/" << r2->pings << " pings answered\n";
  ctx.PrintLogs(ws1);
  ws1.Shutdown();
}

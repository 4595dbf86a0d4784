// Two Windows 2000 workstations with Vintorra USB adapters: ws2 accepts
// dial-in calls on its number for the users it knows; ws1 dials ws2 from a
// phone-book entry, authenticates, gets an address from ws2 and pings ws2
// across the link, then hangs up.
#include "lab/zelvlab/scenarios/DialupWorkstation.h"

ZELVLAB_NAMED_SCENARIO(dialup_in, "dialup-in", "One Windows 2000 workstation dials another that accepts dial-in") {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  emu::Machine& ws1 = lab::dialup::BuildDialupWorkstation(world, exchange, l1, "ws1", ctx.Disks(), {"4711"});
  emu::Machine& ws2 = lab::dialup::BuildDialupWorkstation(world, exchange, l2, "ws2", ctx.Disks(), {"4721"});
  // ws2 is booted only if ws1 came up, but both machines are shut down on either failure.
  if (!lab::dialup::BootDialupWorkstation(ctx, ws1) || !lab::dialup::BootDialupWorkstation(ctx, ws2)) {
    ws1.Shutdown();
    ws2.Shutdown();
    return;
  }
  emu::win32::RasServerConfig server;
  // The name and password must equal those in the dial plan below, and the plan's number must be
  // the one ws2 was built with, 4721.
  server.users = {{"bert", "heron-42"}};
  ctx.Check(emu::win32::StartRasServer(ws2, server), "ws2 accepts incoming connections on its lines");
  // Gives ws2's server a second of simulated time before ws1 dials.
  world.RunFor(emu::kSecond);

  lab::dialup::DialPlan plan;
  plan.entry = "ws2";
  plan.number = "4721";
  plan.user = "bert";
  plan.password = "heron-42";
  plan.pings = 20;
  auto r = lab::dialup::RunDialProgram(ws1, plan);
  if (!ctx.Check(r.has_value(), "the dial-up program on ws1 finishes")) {
    ws1.Shutdown();
    ws2.Shutdown();
    return;
  }
  // The whole list of states is searched, because the hang-up adds later states and
  // RASCS_Connected need not be the last one.
  bool connected = std::find(r->notified.begin(), r->notified.end(), RASCS_Connected) != r->notified.end();
  ctx.Check(connected, "ws1's connection reaches RASCS_Connected");
  ctx.Check(r->address == "192.168.101.2" && r->server == "192.168.101.1",
            "ws2 gives ws1 the address 192.168.101.2 (" + r->address + ")");
  ctx.Check(r->replies == 20 && r->corrupt == 0, "20 echo requests to ws2 come back byte for byte");
  ctx.Check(r->gone, "ws1 hangs up");
  // ws2 and the exchange need simulated time to see the hang-up through; the checks below expect
  // the session marked as ended and no call left.
  world.RunFor(5 * emu::kSecond);
  auto sessions = emu::win32::RasServerSessions(ws2);
  // The size is tested first, so sessions[0] is not touched when no session was logged.
  ctx.Check(sessions.size() == 1 && sessions[0].user == "bert" && sessions[0].connected && sessions[0].ended &&
                sessions[0].echoesAnswered == 20,
            "ws2's server logged user bert in, answered 20 echoes and ended the session");
  ctx.Check(exchange.Calls().empty() && exchange.History().size() == 1, "the exchange saw one call, now ended");
  ctx.Out() << "  ws1 states: " << lab::dialup::StatesText(r->notified) << "\n";
  if (r->trace) ctx.Out() << "  ws1 PPP phases: " << lab::dialup::JoinText(r->trace->pppPhases) << "\n";
  ctx.PrintLogs(ws1);
  ctx.PrintLogs(ws2);
  // The server is stopped while its machine is still running, before the shutdown.
  emu::win32::StopRasServer(ws2);
  ws1.Shutdown();
  ws2.Shutdown();
}

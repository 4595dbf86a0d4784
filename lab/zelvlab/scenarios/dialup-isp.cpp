// A Windows 2000 workstation with a Vintorra USB adapter dials an Internet
// provider from a phone-book entry: the provider's dial-in server answers,
// LCP, CHAP and IPCP come up, the workstation takes the address it is
// given and pings the provider 100 times with growing echo requests, each
// reply checked byte for byte; then it hangs up.
#include "lab/zelvlab/scenarios/DialupWorkstation.h"

ZELVLAB_NAMED_SCENARIO(dialup_isp, "dialup-isp",
                       "A Windows 2000 workstation dials an Internet provider over ISDN and pings across PPP") {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto provider = lab::dialup::AddProvider(exchange);
  // This is only a reference into provider, which has to live as long as isp is used.
  sim::isp::DialInServer& isp = *provider.server;
  emu::Machine& ws1 =
      lab::dialup::BuildDialupWorkstation(world, exchange, provider.workstationLine, "ws1", ctx.Disks(), {"4711"});
  if (!lab::dialup::BootDialupWorkstation(ctx, ws1)) return ws1.Shutdown();

  lab::dialup::DialPlan plan;
  // The other fields keep the plan's defaults, so the user anna expected at the provider comes
  // from there.
  plan.pings = 100;
  // Both times are read from the world's clock, so the total printed at the end is simulated time
  // and covers dialling, pings and hang-up.
  emu::Ticks start = world.Now();
  auto r = lab::dialup::RunDialProgram(ws1, plan);
  emu::Ticks end = world.Now();
  if (!ctx.Check(r.has_value(), "the dial-up program finishes")) return ws1.Shutdown();
  // This status tells only that dialling began. Whether the connection came up is judged from the
  // notified states below.
  ctx.Check(r->dialStatus == 0, "RasDial starts the connection");
  bool connected = std::find(r->notified.begin(), r->notified.end(), RASCS_Connected) != r->notified.end();
  ctx.Check(connected, "the connection reaches RASCS_Connected");
  ctx.Check(r->trace && r->trace->authentication == "CHAP-MD5", "the provider checks the user with CHAP-MD5");
  ctx.Check(r->address == "192.168.100.100" && r->server == "192.168.100.1",
            "IPCP gives the workstation 192.168.100.100 (server " + r->server + ")");
  // Both counts are compared with 100, so a run that stopped early with 40 of 40 answered would
  // not pass.
  ctx.Check(r->pings == 100 && r->replies == 100, "100 echo requests, 100 replies (" + std::to_string(r->replies) + ")");
  ctx.Check(r->corrupt == 0, "every reply carries the request's data byte for byte");
  ctx.Check(r->hangUpStatus == 0 && r->gone, "RasHangUp ends the connection and its handle");
  const auto& sessions = isp.Sessions();
  ctx.Check(sessions.size() == 1 && sessions[0].user == "anna" && sessions[0].caller == "4711" &&
                sessions[0].echoesAnswered == 100,
            "the provider saw one call from 4711, user anna, and answered 100 echoes");
  // Seen from the provider, the peer is the workstation, so kPeerTerminated means that the
  // workstation closed the link. The size is tested again because a failed check does not end the
  // scenario.
  ctx.Check(sessions.size() == 1 && sessions[0].ending == emu::ppp::Ending::kPeerTerminated && sessions[0].ended,
            "the provider's link ended by the workstation's Terminate-Request");
  ctx.Check(exchange.Calls().empty() && exchange.History().size() == 1, "the exchange saw one call, now ended");

  ctx.Out() << "  connection states: " << lab::dialup::StatesText(r->notified) << "\n";
  if (r->trace) ctx.Out() << "  PPP phases:        " << lab::dialup::JoinText(r->trace->pppPhases) << "\n";
  // The upper size works out as 16 + 99 * 14 = 1402 bytes, for the hundredth request. The average
  // is a whole number of milliseconds and is printed as 0 when no reply came, which avoids a
  // division by zero.
  ctx.Out() << "  address " << r->address << ", server " << r->server << "; " << r->replies << "/" << r->pings
            << " echoes of 16 to " << 16 + 99 * 14 << " bytes, average round trip "
            << (r->replies ? r->totalRtt / static_cast<ULONG>(r->replies) : 0) << " ms; "
            << (end - start) / emu::kMillisecond << " ms in all\n";
  if (!sessions.empty()) {
    std::vector<std::string> phases;
    for (auto p : sessions[0].phases) phases.push_back(emu::ppp::PhaseName(p));
    ctx.Out() << "  provider: " << sessions[0].framesIn << " frames in, " << sessions[0].framesOut
              << " out; phases " << lab::dialup::JoinText(phases) << "\n";
  }
  if (!sessions.empty()) {
    // The control packets at the provider; without --trace the echo requests of the keepalive are left out.
    const auto& trace = sessions[0].controlTrace;
    // The number in the heading counts the whole trace, including echo packets that are not
    // printed: with 30 packets of which 12 are echoes, it says 30, 18 lines follow, and the last
    // line accounts for the 12.
    ctx.Out() << "-- PPP control packets at the provider (" << trace.size() << ")\n";
    std::size_t echoes = 0;
    for (const auto& line : trace) {
      // The text "Echo-" matches requests and replies alike.
      if (!ctx.WantsTrace() && line.find("Echo-") != std::string::npos) {
        ++echoes;
        continue;
      }
      ctx.Out() << "   " << line << "\n";
    }
    if (echoes) ctx.Out() << "   ... " << echoes << " echo packets (all with --trace)\n";
  }
  ctx.PrintLogs(ws1);
  ws1.Shutdown();
}

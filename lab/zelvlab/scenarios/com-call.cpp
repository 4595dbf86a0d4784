// Two Windows 2000 workstations with Vintorra USB adapters on lines of one
// exchange, each with a virtual COM port COM3 on its MSN. A terminal
// program on ws1 dials ws2's MSN; on ws2 a terminal answers with ATA (in a
// second call the port answers by itself with S0=1). Text goes both ways
// over the X.75 connection; ws1 leaves data mode with +++ and hangs up with
// ATH (in the second call it drops DTR).
#include "lab/zelvlab/scenarios/ComWorkstation.h"

namespace {

struct Side {
  bool ok = true;
  std::vector<std::string> failed;
  void Need(bool condition, const std::string& step) {
    if (!condition && ok) failed.push_back(step);
    ok = ok && condition;
  }
};

struct CallRun {
  Side caller, called;
  std::string callerSeen, calledSeen;
};

CallRun RunCall(emu::World& world, emu::Machine& ws1, emu::Machine& ws2, bool autoAnswer) {
  CallRun run;
  bool calledReady = false, calledDone = false;
  lab::com::Program callee(ws2, "terminal.exe");
  callee.Start([&] {
    lab::com::Terminal t;
    Side& s = run.called;
    s.Need(t.Open("COM3"), "open COM3");
    if (autoAnswer) {
      t.Send("ATS0=1\r");
      s.Need(t.Expect("OK"), "ATS0=1 answers OK");
    }
    calledReady = true;
    if (!autoAnswer) {
      s.Need(t.Expect("RING", 30000), "RING");
      t.Send("ATA\r");
    }
    s.Need(t.Expect("CONNECT", 30000), "CONNECT");
    s.Need(t.Expect("hello from ws1"), "the caller's text");
    t.Send("hello from ws2\r\n");
    s.Need(t.Expect("NO CARRIER", 30000), "NO CARRIER when the caller hangs up");
    run.calledSeen = t.Seen();
    calledDone = true;
  });
  lab::com::Program caller(ws1, "terminal.exe");
  caller.Start([&] {
    emu::World::Current()->BlockUntil([&] { return calledReady; }, 30 * emu::kSecond);
    lab::com::Terminal t;
    Side& s = run.caller;
    s.Need(t.Open("COM3"), "open COM3");
    t.Send("ATD4721\r");
    s.Need(t.Expect("CONNECT", 30000), "CONNECT");
    t.Send("hello from ws1\r\n");
    s.Need(t.Expect("hello from ws2"), "the called side's text");
    if (!autoAnswer) {
      Sleep(1200);  // the guard time before and after the escape
      t.Send("+++");
      Sleep(1200);
      s.Need(t.Expect("OK"), "+++ back to command mode");
      t.Send("ATH\r");
      s.Need(t.Expect("OK", 10000), "ATH answers OK");
    } else {
      t.Escape(CLRDTR);
      s.Need(t.Expect("OK", 10000), "DTR drop ends the call with OK");
    }
    emu::World::Current()->BlockUntil([&] { return calledDone; }, 60 * emu::kSecond);
    run.callerSeen = t.Seen();
  });
  caller.Finish();
  callee.Finish();
  (void)world;
  return run;
}

void Report(lab::ScenarioContext& ctx, const std::string& what, const CallRun& run) {
  auto failed = [](const Side& s) {
    std::string out;
    for (const auto& f : s.failed) out += " (failed: " + f + ")";
    return out;
  };
  ctx.Check(run.caller.ok, what + ": ws1 dials, gets CONNECT, exchanges text and hangs up" + failed(run.caller));
  ctx.Check(run.called.ok, what + ": ws2 gets the call, CONNECT, the text, and NO CARRIER at the end" + failed(run.called));
  ctx.Out() << "  ws1 COM3: " << lab::com::Visible(run.callerSeen) << "\n";
  ctx.Out() << "  ws2 COM3: " << lab::com::Visible(run.calledSeen) << "\n";
}

}  // namespace

ZELVLAB_NAMED_SCENARIO(com_call, "com-call",
                       "Two Windows 2000 workstations call each other through virtual COM ports: ATD, ATA or "
                       "auto-answer, text both ways, +++ and ATH") {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  lab::com::ComPair pair = lab::com::BuildComPair(world, exchange, ctx.Disks());
  if (!lab::com::BootComPair(ctx, pair)) return;
  emu::Machine& ws1 = *pair.ws1;
  emu::Machine& ws2 = *pair.ws2;
  if (ctx.WantsLog()) {
    lab::com::EnableComLog(ws1, {3}, 0x10A9);
    lab::com::EnableComLog(ws2, {3}, 0x10A9);
  }
  Report(ctx, "ATA", RunCall(world, ws1, ws2, false));
  Report(ctx, "auto-answer", RunCall(world, ws1, ws2, true));
  ctx.Check(exchange.Calls().empty() && exchange.History().size() == 2, "the exchange saw two calls, now ended");
  for (const auto& call : exchange.History())
    ctx.Out() << "  call " << call.calling << " -> " << call.called << ": " << call.bytesToCallee << " bytes to the callee, "
              << call.bytesToCaller << " back\n";
  lab::com::PrintComLog(ctx, ws1);
  lab::com::PrintComLog(ctx, ws2);
  ctx.PrintLogs(ws1);
  ctx.PrintLogs(ws2);
  ws1.Shutdown();
  ws2.Shutdown();
}

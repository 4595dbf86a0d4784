// An incoming call offered to two CAPI applications: on ws2 two
// applications, each in its own process, listen for the same service; ws1
// calls. ZelvCAPI offers the call to both; the first CONNECT_RESP that
// accepts gets it, and the other application is told with DISCONNECT_IND
// (reason 0x3304, another application got the call).
#include <optional>

#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/zelvlab/scenarios/CapiWorkstation.h"
#include "platform/nt/ServiceLoader.h"
#include "windows/capitrace/Capi.h"

// Places one call to a workstation where two applications wait for it, and checks that exactly one
// of them gets it. Both answering applications run the same lambda and store their outcome under
// their own index, 0 for first.exe and 1 for second.exe. The caller starts once both have a listen
// code, and the checks wait for three results, the loser's included. Which application wins is
// left open: the checks work it out from the results.
ZELVLAB_NAMED_SCENARIO(capi_offer, "capi-offer",
                       "A call to a workstation with two listening CAPI applications: the first to answer gets it") {
  using capi2032::testing::CapiTestApp;
  constexpr std::size_t kBlocks = 20;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  emu::Machine& ws1 = lab::capi::BuildCapiWorkstation(world, exchange, l1, "ws1", ctx.Disks());
  emu::Machine& ws2 = lab::capi::BuildCapiWorkstation(world, exchange, l2, "ws2", ctx.Disks());
  if (!lab::capi::BootCapiWorkstations(ctx, ws1, ws2)) return;
  if (ctx.WantsLog()) lab::capi::EnableCapiLog(ws2, 0x1009);

  CapiTestApp::Options callerOptions, calledOptions;
  callerOptions.peerSeed = 1;
  // Both answering applications share these options, so the caller's peerSeed of 1 fits whichever
  // of them wins.
  calledOptions.seed = 1;
  calledOptions.peerSeed = 0;
  lab::capi::Application callerApp(ws1, "caller.exe", callerOptions), firstApp(ws2, "first.exe", calledOptions),
      secondApp(ws2, "second.exe", calledOptions);
  CapiTestApp& caller = callerApp.App();
  CapiTestApp& first = firstApp.App();
  CapiTestApp& second = secondApp.App();
  std::optional<DWORD> listens[2];
  DWORD ids[2] = {0, 0};
  std::optional<CapiTestApp::Result> results[2], callerResult;
  lab::capi::Application* answeringApps[2] = {&firstApp, &secondApp};
  // The lambda takes i by copy, since it can still be running when the loop variable has moved on
  // or is gone; the arrays are shared by reference.
  for (int i = 0; i < 2; ++i)
    answeringApps[i]->Start([&, i](CapiTestApp& app) {
      if (app.Register() != 0) return;
      ids[i] = app.ApplId();
      listens[i] = app.Listen();
      results[i] = app.Answer(kBlocks);
      app.Release();
    });
  // With only one application listening, the call could not be offered to both.
  world.RunUntil([&] { return listens[0] && listens[1]; }, 10 * emu::kSecond);
  callerApp.Start([&](CapiTestApp& app) {
    if (app.Register() != 0) return;
    callerResult = app.Call("4721", kBlocks);
    app.Release();
  });
  // The loser's Answer has to return too, as its disconnect reason is checked below.
  world.RunUntil([&] { return callerResult && results[0] && results[1]; }, 600 * emu::kSecond);
  callerApp.Finish();
  firstApp.Finish();
  secondApp.Finish();

  ctx.Check(listens[0] == 0u && listens[1] == 0u, "both applications on ws2 listen");
  ctx.Check(callerResult && results[0] && results[1], "all three applications finish");
  if (callerResult && results[0] && results[1]) {
    // This only picks an index. If neither connected, winner is 1, and if both did, it is 0; the
    // checks that follow fail in either case.
    int winner = results[0]->connected ? 0 : 1;
    const auto& won = *results[winner];
    const auto& lost = *results[1 - winner];
    // On two bools the inequality is an exclusive or: one true and one false pass, two equal
    // values fail.
    ctx.Check(results[0]->connected != results[1]->connected, "exactly one application on ws2 gets the call");
    ctx.Check(won.Ok(kBlocks) && callerResult->Ok(kBlocks), "the call carries its data both ways");
    ctx.Check(!lost.connected && lost.disconnectReason == capi::kReasonAnotherApplication,
              "the other application gets DISCONNECT_IND with reason 0x3304");
    // 1 - winner is the other index, so winner 1 prints ids[0] for the loser. The reason is
    // printed in hexadecimal, 0x3304 as $3304, and std::dec puts the stream back for later
    // numbers.
    ctx.Out() << "  ws1 called 4721; " << (winner ? "second.exe" : "first.exe") << " (ApplID "
              << ids[winner] << ") took the call, " << (winner ? "first.exe" : "second.exe")
              << " (ApplID " << ids[1 - winner] << ") got DISCONNECT_IND $" << std::hex
              << lost.disconnectReason << std::dec << "\n";
  }
  // The offer to two applications happens inside ws2, so the exchange still counts a single call.
  ctx.Check(exchange.History().size() == 1, "the exchange saw one call");
  lab::capi::PrintTrace(ctx, "ws1 caller.exe", caller.Trace());
  lab::capi::PrintTrace(ctx, "ws2 first.exe", first.Trace());
  lab::capi::PrintTrace(ctx, "ws2 second.exe", second.Trace());
  ctx.PrintLogs(ws2);
  lab::capi::PrintCapiLog(ctx, ws2);
  ws1.Shutdown();
  ws2.Shutdown();
}

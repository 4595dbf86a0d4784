// A Windows 2000 workstation without an ISDN adapter (ws1) uses the sharing
// server on the LAN: its capi2032 finds no controller of the maker and
// forwards every CAPI call to the server, which runs them on the card of
// its own line. A CAPI application on ws1 calls ws2, a workstation with a
// Vintorra USB adapter behind the exchange; both send 1,000 blocks and
// check every block they receive byte for byte. During a second call the
// server drops the connection: the application sees the call disconnected
// (DISCONNECT_IND), registers again, the library connects again, and a
// third call goes through whole.
#include <optional>

#include "lab/zelvlab/scenarios/CapiWorkstation.h"
#include "lab/zelvlab/scenarios/SharingLan.h"
#include "windows/capitrace/Capi.h"

ZELVLAB_NAMED_SCENARIO(shared_capi, "shared-capi",
                       "A workstation without an adapter calls through the sharing server on the LAN, 1,000 blocks "
                       "each way; the server drops the connection during a second call, the application calls again") {
  using capi2032::testing::CapiTestApp;
  constexpr std::size_t kBlocks = 1000;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [serverLine, ws2Line] = lab::windows::AddWorkstationLines(exchange);
  sim::vinshare::VinShareServer server(world, exchange, {serverLine}, lab::sharing::ServerConfig());
  emu::Machine& ws1 = lab::sharing::BuildSharingWorkstation(world, "ws1", emu::net::MakeAddress(192, 168, 1, 10),
                                                            ctx.Disks());
  emu::Machine& ws2 = lab::capi::BuildCapiWorkstation(world, exchange, ws2Line, "ws2", ctx.Disks());
  std::string error;
  bool booted = ctx.Check(lab::windows::BootWindowsMachine(ws1, &error), "ws1 boots " + error) &&
                ctx.Check(lab::windows::BootWindowsMachine(ws2, &error), "ws2 boots " + error);
  if (!ctx.Check(booted && emu::nt::FindDriver(ws2, zelvcapi::kServiceName),
                 "ZelvCAPI starts on ws2 and binds to zelvwan; ws1 has no CAPI driver")) {
    ws1.Shutdown();
    ws2.Shutdown();
    return;
  }

  CapiTestApp::Options callerOptions, calledOptions;
  callerOptions.seed = 0;
  callerOptions.peerSeed = 1;
  calledOptions.seed = 1;
  calledOptions.peerSeed = 0;
  lab::capi::Application callerApp(ws1, "capiapp.exe", callerOptions), calledApp(ws2, "capiapp.exe", calledOptions);
  std::optional<DWORD> installed, calledListen, registered, reRegistered;
  std::optional<CapiTestApp::Result> call1, call2, call3, answer1, answer2, answer3;
  DWORD releaseLost = 0xFFFF;
  bool dropped = false;
  calledApp.Start([&](CapiTestApp& app) {
    if (app.Register() != 0) return;
    calledListen = app.Listen();
    answer1 = app.Answer(kBlocks);
    answer2 = app.Answer(kBlocks);
    answer3 = app.Answer(kBlocks);
    app.Release();
  });
  world.RunUntil([&] { return calledListen.has_value(); }, 10 * emu::kSecond);
  callerApp.Start([&](CapiTestApp& app) {
    installed = app.Installed();
    registered = app.Register();
    if (*registered != 0) return;
    call1 = app.Call("4721", kBlocks);
    call2 = app.Call("4721", kBlocks);
    releaseLost = app.Release();
    reRegistered = app.Register();
    if (*reRegistered != 0) return;
    call3 = app.Call("4721", kBlocks);
    app.Release();
  });
  // The second call: dropped once 200,000 bytes have reached ws2.
  world.RunUntil([&] { return call1 && exchange.History().size() == 1 && !exchange.Calls().empty() &&
                              exchange.Calls().front().bytesToCallee > 200000; },
                 3600 * emu::kSecond);
  if (call1 && !call2) {
    server.DropConnections();
    dropped = true;
  }
  world.RunUntil([&] { return call3 && answer3; }, 3600 * emu::kSecond);
  callerApp.Finish();
  calledApp.Finish();

  ctx.Check(installed == 0u, "CAPI_INSTALLED on ws1 is answered by the sharing server");
  ctx.Check(registered == 0u && calledListen == 0u, "both applications register (ws1 at the server) and ws2 listens");
  ctx.Check(server.Connections() == 0 && server.Applications() == 0,
            "after the last release the server has no connection and no application left");
  if (call1 && answer1) {
    ctx.Check(call1->Ok(kBlocks) && answer1->Ok(kBlocks),
              "first call: 1,000 blocks each way, every one byte for byte as sent " + call1->error + answer1->error);
    ctx.Check(answer1->disconnectReason == capi::kReasonNormalClearing, "ws2 sees the first call cleared normally");
  } else {
    ctx.Check(false, "the first call finishes");
  }
  ctx.Check(dropped, "the server drops the connection during the second call");
  if (call2 && answer2) {
    ctx.Check(call2->b3Connected && call2->received < kBlocks, "the second call was in its data phase when it dropped");
    ctx.Check(call2->disconnectReason == capi::kReasonLayer1,
              "the application on ws1 gets DISCONNECT_IND (reason 0x3301) for the call it lost");
    ctx.Check(answer2->received < kBlocks, "ws2 sees the second call end early");
  } else {
    ctx.Check(false, "the second call ends");
  }
  ctx.Check(releaseLost == 0u && reRegistered == 0u, "the lost application is released and registers again");
  if (call3 && answer3) {
    ctx.Check(call3->Ok(kBlocks) && answer3->Ok(kBlocks),
              "third call over the new connection: 1,000 blocks each way, byte for byte " + call3->error +
                  answer3->error);
  } else {
    ctx.Check(false, "the third call finishes");
  }
  ctx.Check(exchange.Calls().empty() && exchange.History().size() == 3, "the exchange saw three calls, all ended");
  ctx.Out() << "  ws1 (192.168.1.10, no adapter) called 4721 through the sharing server "
            << lab::sharing::Dotted(lab::sharing::kServerAddress) << " three times; " << server.Refused()
            << " connections refused by the server\n";
  lab::capi::PrintTrace(ctx, "ws1", callerApp.App().Trace());
  lab::capi::PrintTrace(ctx, "ws2", calledApp.App().Trace());
  lab::sharing::PrintServerLog(ctx, server);
  ctx.PrintLogs(ws2);
  lab::capi::PrintCapiLog(ctx, ws2);
  ws1.Shutdown();
  ws2.Shutdown();
}

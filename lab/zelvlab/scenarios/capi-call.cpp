// Two Windows 2000 workstations, each with a Vintorra USB adapter on its
// own line of one exchange. On each a CAPI application, using only the
// capi2032 exports, registers and listens; ws1 calls ws2's number, ws2
// accepts, both send 1,000 data blocks over the B3 connection and check
// every block they receive byte for byte; ws1 then clears the B3
// connection and the call, and both release.
#include <optional>

#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/zelvlab/scenarios/CapiWorkstation.h"
#include "platform/nt/EventLog.h"
#include "platform/nt/ServiceLoader.h"
#include "windows/capitrace/Capi.h"

// Runs one whole call between two simulated workstations in virtual time and checks what each end
// reports. Each application works through its own lambda, which leaves its ids, listen code and
// result in locals captured by reference. The body starts ws2's application and waits for its
// listen code before it starts ws1's, so that somebody is listening when the call comes in. It
// then runs the world until both results are filled, and only after that compares them and the
// exchange's records.
ZELVLAB_DEFAULT_NAMED_SCENARIO(capi_call, "capi-call",
                               "Two Windows 2000 workstations call each other through capi2032 and ZelvCAPI, "
                               "1,000 blocks each way") {
  using capi2032::testing::CapiTestApp;
  // The check texts below spell out 1,000, so they have to change along with this value.
  constexpr std::size_t kBlocks = 1000;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  emu::Machine& ws1 = lab::capi::BuildCapiWorkstation(world, exchange, l1, "ws1", ctx.Disks());
  emu::Machine& ws2 = lab::capi::BuildCapiWorkstation(world, exchange, l2, "ws2", ctx.Disks());
  if (!lab::capi::BootCapiWorkstations(ctx, ws1, ws2)) return;
  if (ctx.WantsLog()) {
    lab::capi::EnableCapiLog(ws1, 0x3);
    lab::capi::EnableCapiLog(ws2, 0x3);
  }

  // The seeds are crossed: the caller has 0 and expects 1, the called side has 1 and expects 0. A
  // changed seed needs the other side's peerSeed changed too, or the received blocks are compared
  // with the wrong data.
  CapiTestApp::Options callerOptions, calledOptions;
  callerOptions.seed = 0;
  callerOptions.peerSeed = 1;
  calledOptions.seed = 1;
  calledOptions.peerSeed = 0;
  lab::capi::Application callerApp(ws1, "capiapp.exe", callerOptions), calledApp(ws2, "capiapp.exe", calledOptions);
  CapiTestApp& caller = callerApp.App();
  CapiTestApp& called = calledApp.App();
  // Empty means that Listen has not returned yet, which a plain 0 could not tell from success.
  std::optional<DWORD> callerListen, calledListen;
  DWORD callerId = 0, calledId = 0;
  std::optional<CapiTestApp::Result> callerResult, calledResult;
  calledApp.Start([&](CapiTestApp& app) {
    // After a failed registration the optionals stay empty, so the waits below run to their limits
    // and the checks fail.
    if (app.Register() != 0) return;
    calledId = app.ApplId();
    calledListen = app.Listen();
    calledResult = app.Answer(kBlocks);
    app.Release();
  });
  // Any listen code ends this wait, an error too; the check after the run tells them apart.
  world.RunUntil([&] { return calledListen.has_value(); }, 10 * emu::kSecond);
  emu::Ticks start = world.Now();
  callerApp.Start([&](CapiTestApp& app) {
    if (app.Register() != 0) return;
    callerId = app.ApplId();
    callerListen = app.Listen();
    callerResult = app.Call("4721", kBlocks);
    app.Release();
  });
  world.RunUntil([&] { return callerResult && calledResult; }, 3600 * emu::kSecond);
  emu::Ticks end = world.Now();
  callerApp.Finish();
  calledApp.Finish();

  // An empty optional never equals 0u, so an application that did not get as far as listening
  // fails here as well.
  ctx.Check(callerListen == 0u && calledListen == 0u, "both applications register and listen (LISTEN_CONF Info 0)");
  ctx.Check(callerResult && calledResult, "both applications finish");
  if (callerResult && calledResult) {
    ctx.Check(callerResult->connected && calledResult->connected, "ws2 accepts the call from ws1");
    ctx.Check(callerResult->b3Connected && calledResult->b3Connected, "the B3 connection is up on both sides");
    ctx.Check(callerResult->sent == kBlocks && calledResult->sent == kBlocks, "1,000 blocks sent each way");
    // The count alone would pass damaged data: 1,000 received with 1 corrupt must fail.
    ctx.Check(callerResult->received == kBlocks && calledResult->received == kBlocks &&
                  callerResult->corrupt == 0 && calledResult->corrupt == 0,
              "1,000 blocks received each way, every one byte for byte as sent");
    ctx.Check(callerResult->confirmed == kBlocks && calledResult->confirmed == kBlocks, "every block confirmed");
    ctx.Check(callerResult->error.empty() && calledResult->error.empty(),
              "no CAPI error " + callerResult->error + calledResult->error);
    ctx.Check(calledResult->disconnectReason == capi::kReasonNormalClearing,
              "ws2 sees the call cleared normally by ws1");
    ctx.Out() << "  ws1 (ApplID " << callerId << ") called 4721, ws2 (ApplID " << calledId
              << ") answered; " << kBlocks << " blocks of " << callerOptions.blockSize
              << " bytes each way, checked byte for byte; the call took " << (end - start) / emu::kMillisecond
              << " ms of line time\n";
  }
  // The history covers the whole run, so a second call attempt would fail this even if it had
  // already ended.
  ctx.Check(exchange.Calls().empty() && exchange.History().size() == 1, "the exchange saw one call, now ended");
  lab::capi::PrintTrace(ctx, "ws1", caller.Trace());
  lab::capi::PrintTrace(ctx, "ws2", called.Trace());
  lab::capi::EndCapiWorkstations(ctx, ws1, ws2);
}

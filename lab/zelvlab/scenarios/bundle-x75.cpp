// Two Windows 2000 workstations with Brisotta cards, whose firmware offers
// X.75 multilink. A CAPI application on ws2 listens and answers with
// X.75 multilink; one on ws1 calls it with X.75 multilink over two
// channels, which zelvwan sets up as two calls and shows the application
// as one connection. One channel's data lags behind the other's, so blocks
// cross; halfway the network drops one channel and the caller asks for it
// again. Both sides check every block received byte for byte and in order.
#include <optional>
#include <sstream>

#include "lab/profiles/windows/PciCards.h"
#include "lab/zelvlab/scenarios/CapiWorkstation.h"
#include "windows/zelvwan/core/Adapter.h"

namespace {

// The Brisotta's firmware offers X.75 multilink and XVIN (the USB adapter
// offers XVIN only); here it runs on the workstation's basic-rate line.
emu::Machine& BuildMlpWorkstation(emu::World& world, sim::isdn::Exchange& exchange, sim::isdn::LineId line,
                                  const std::string& name, const std::filesystem::path& disks) {
  sim::pcicards::FifoCardConfig config;
  config.family = sim::pcicards::FifoFamily::kBrisotta;
  return lab::capi::InstallCapiStack(lab::windows::BuildFifoWorkstation(world, exchange, line, name, disks, config));
}

}  // namespace

ZELVLAB_NAMED_SCENARIO(bundle_x75, "bundle-x75",
                       "Two workstations set up an X.75 multilink bundle of two channels; 2,000 blocks each way "
                       "in order while one channel drops and comes back") {
  using capi2032::testing::CapiTestApp;
  constexpr std::size_t kBlocks = 2000;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  emu::Machine& ws1 = BuildMlpWorkstation(world, exchange, l1, "ws1", ctx.Disks());
  emu::Machine& ws2 = BuildMlpWorkstation(world, exchange, l2, "ws2", ctx.Disks());
  if (!lab::capi::BootCapiWorkstations(ctx, ws1, ws2)) return;
  if (ctx.WantsLog()) {
    lab::capi::EnableCapiLog(ws1, 0x3);
    lab::capi::EnableCapiLog(ws2, 0x3);
    // zelvwan's bundling trace and one line per CAPI message
    for (emu::Machine* m : {&ws1, &ws2})
      if (auto* a = lab::windows::FirstZelvwanAdapter(*m)) a->LogMask |= 0x801000;
  }
  // B1 0, B2 0 (X.75), B3 0x85 (X.75 multilink) with two channels.
  const std::vector<std::uint8_t> mlp{0, 0, 0, 0, 0x85, 0, 0, 0, 2, 2, 0};
  CapiTestApp::Options callerOptions, calledOptions;
  callerOptions.seed = 0;
  callerOptions.peerSeed = 1;
  callerOptions.bProtocol = mlp;
  callerOptions.restoreChannels = true;
  calledOptions.seed = 1;
  calledOptions.peerSeed = 0;
  calledOptions.answerBProtocol = mlp;
  lab::capi::Application callerApp(ws1, "capiapp.exe", callerOptions), calledApp(ws2, "capiapp.exe", calledOptions);
  std::optional<DWORD> ready;
  std::optional<CapiTestApp::Result> callerResult, calledResult;
  calledApp.Start([&](CapiTestApp& app) {
    if (app.Register() != 0) return;
    ready = app.Listen();
    calledResult = app.Answer(kBlocks);
    app.Release();
  });
  world.RunUntil([&] { return ready.has_value(); }, 10 * emu::kSecond);
  std::size_t before = exchange.History().size();
  emu::Ticks start = world.Now();
  callerApp.Start([&](CapiTestApp& app) {
    if (app.Register() != 0) return;
    callerResult = app.Call("4721", kBlocks);
    app.Release();
  });
  auto twoActive = [&] {
    auto calls = exchange.Calls();
    return calls.size() == 2 && calls[0].state == sim::isdn::CallState::kActive &&
           calls[1].state == sim::isdn::CallState::kActive;
  };
  bool bundled = world.RunUntil(twoActive, 30 * emu::kSecond);
  ctx.Check(bundled, "ws1's one CONNECT_REQ sets up two calls to ws2, bundled into one connection on both sides");
  // Blocks sent at once on both channels arrive the other way round. The
  // lag stays below the time the clearing takes, so that nothing in flight
  // is cut off by it.
  constexpr emu::Ticks kLag = 5 * emu::kMillisecond;
  if (bundled) exchange.SetDataDelay(exchange.Calls()[0].callerLeg, kLag);
  // Halfway through the blocks toward ws2, one channel goes.
  auto toCallee = [&] {
    std::uint64_t bytes = 0;
    for (const auto& c : exchange.Calls()) bytes += c.bytesToCallee;
    return bytes;
  };
  world.RunUntil([&] { return callerResult || toCallee() >= kBlocks * 2048 / 2; }, 600 * emu::kSecond);
  bool dropped = false, restored = false;
  if (bundled && !callerResult && exchange.Calls().size() == 2) {
    dropped = exchange.DropCall(exchange.Calls()[1].callerLeg);
    restored = world.RunUntil(twoActive, 30 * emu::kSecond);
    if (restored) exchange.SetDataDelay(exchange.Calls()[1].callerLeg, kLag);
  }
  ctx.Check(dropped && restored, "the network drops one channel in the middle of the transfer; the caller asks "
                                 "for it again and the bundle has two channels once more");
  world.RunUntil([&] { return callerResult && calledResult; }, 1800 * emu::kSecond);
  emu::Ticks time = world.Now() - start;
  callerApp.Finish();
  calledApp.Finish();
  world.RunFor(2 * emu::kSecond);
  std::size_t calls = exchange.History().size() - before;
  bool ok = ready == 0u && callerResult && calledResult && callerResult->Ok(kBlocks) && calledResult->Ok(kBlocks);
  std::ostringstream why;
  for (auto [who, r] : {std::pair{"ws1", &callerResult}, std::pair{"ws2", &calledResult}})
    if (*r)
      why << " " << who << ": " << (*r)->error << " sent " << (*r)->sent << " confirmed " << (*r)->confirmed
          << " received " << (*r)->received << " corrupt " << (*r)->corrupt;
  ctx.Check(ok, "2,000 blocks of 2048 bytes each way arrive in order, byte for byte" + (ok ? std::string() : ";" + why.str()));
  ctx.Check(calls == 3 && exchange.Calls().empty(), "three calls in all (two, and the one that came back), all cleared "
                                                    "at the end; calls " + std::to_string(calls));
  if (callerResult) {
    std::ostringstream reports;
    for (auto c : callerResult->channelReports) reports << " " << c;
    const auto& got = callerResult->channelReports;
    ctx.Check(got.size() >= 4 && std::vector<std::uint16_t>(got.begin(), got.begin() + 4) ==
                                     std::vector<std::uint16_t>({1, 2, 1, 2}),
              "the caller hears the channel count: 1, 2, 1 after the drop, 2 again;" + reports.str());
  }
  if (ok)
    ctx.Out() << "  " << kBlocks << " blocks each way in " << time / emu::kMillisecond << " ms of virtual time, "
              << static_cast<long>(kBlocks * 2 * 2048 * 8 / (static_cast<double>(time) / emu::kSecond) / 1000)
              << " kbit/s (both ways)\n";
  lab::capi::PrintTrace(ctx, "ws1", callerApp.App().Trace());
  lab::capi::PrintTrace(ctx, "ws2", calledApp.App().Trace());
  ctx.PrintLogs(ws1);
  lab::capi::PrintCapiLog(ctx, ws1);
  ctx.PrintLogs(ws2);
  lab::capi::PrintCapiLog(ctx, ws2);
  ws1.Shutdown();
  ws2.Shutdown();
}

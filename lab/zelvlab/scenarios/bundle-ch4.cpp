// Two Windows 2000 workstations with Vintorra USB adapters. A CAPI
// application on ws2 names its number as a bundle entry of ZelvCAPI and
// listens; one on ws1 opens a power-speed bundle (B2 131) to it: with one
// called number on one channel, with "4721&4721" on both B channels of
// the line. On the bundle one channel is delayed against the other so
// that blocks arrive out of order; both sides send their blocks and check
// every block received byte for byte and in order. The summary shows the
// throughput in virtual time for each channel count.
#include <optional>
#include <sstream>

#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/zelvlab/scenarios/CapiWorkstation.h"

namespace {

struct Round {
  bool ok = false;
  emu::Ticks time = 0;
  std::string error;
};

}  // namespace

ZELVLAB_NAMED_SCENARIO(bundle_ch4, "bundle-ch4",
                       "A CAPI application on each workstation opens a power-speed bundle through ZelvCAPI; "
                       "throughput for 1 and 2 channels") {
  using capi2032::testing::CapiTestApp;
  constexpr std::size_t kBlocks = 200;
  constexpr std::uint16_t kB2PowerSpeed = 131;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
  // ws1's adapter has a second line: a controller for each channel; the
  // number ws1 presents on it passes unscreened.
  sim::isdn::LineId l1b = exchange.AddLine({"ws1-bri-2", sim::isdn::LineKind::kBasicRate,
                                            sim::isdn::Access::kPointToMultipoint, sim::isdn::DChannelProtocol::kDss1,
                                            {"4712"}, 0, 0, true});
  auto profile = lab::windows::Windows2000("ws1");
  profile.testCardLayer = false;
  profile.adapter.cardFamily = 7;
  profile.adapter.cardType = 1;
  profile.adapter.controllers = 2;
  profile.adapter.wanEndPoints = 4;
  profile.adapter.controllerSettings.resize(2);
  for (auto& c : profile.adapter.controllerSettings) c.msns.clear();
  emu::Machine& ws1 = lab::windows::BuildWindowsMachine(world, profile, ctx.Disks());
  lab::windows::WriteUsbFirmware(ws1);
  lab::windows::PlugVintorraUsb(ws1, exchange, {l1, l1b});
  lab::capi::InstallCapiStack(ws1);
  emu::Machine& ws2 = lab::capi::BuildCapiWorkstation(world, exchange, l2, "ws2", ctx.Disks());
  if (!lab::capi::BootCapiWorkstations(ctx, ws1, ws2)) return;
  if (ctx.WantsLog()) {
    lab::capi::EnableCapiLog(ws1, 0x3);
    lab::capi::EnableCapiLog(ws2, 0x3);
  }
  std::vector<std::string> callerTrace, calledTrace;

  auto run = [&](int channels) {
    Round round;
    CapiTestApp::Options callerOptions, calledOptions;
    callerOptions.seed = 0;
    callerOptions.peerSeed = 1;
    callerOptions.b2 = kB2PowerSpeed;
    calledOptions.seed = 1;
    calledOptions.peerSeed = 0;
    calledOptions.b2 = kB2PowerSpeed;
    lab::capi::Application callerApp(ws1, "capiapp.exe", callerOptions), calledApp(ws2, "capiapp.exe", calledOptions);
    std::optional<DWORD> ready;
    std::optional<CapiTestApp::Result> callerResult, calledResult;
    calledApp.Start([&](CapiTestApp& app) {
      if (app.Register() != 0) return;
      DWORD entries = app.BundleEntries({{1, "4721"}}, "4721");
      ready = entries ? entries : app.Listen();
      calledResult = app.Answer(kBlocks);
      app.Release();
    });
    world.RunUntil([&] { return ready.has_value(); }, 10 * emu::kSecond);
    std::size_t before = exchange.History().size();
    emu::Ticks start = world.Now();
    callerApp.Start([&](CapiTestApp& app) {
      if (app.Register() != 0) return;
      // Both channels present the first line's number.
      if (app.BundleEntries({{1, "4711"}, {2, "4712"}}, "4711") != 0) return;
      callerResult = app.Call(channels == 1 ? "4721" : "4721&4721", kBlocks);
      app.Release();
    });
    if (channels > 1) {
      // The first channel's data lags 5 ms behind the second's (less than the
      // clearing takes, so nothing in flight is cut off by it).
      world.RunUntil([&] { return exchange.Calls().size() == 2 &&
                                  exchange.Calls()[1].state == sim::isdn::CallState::kActive; },
                     20 * emu::kSecond);
      if (exchange.Calls().size() == 2) exchange.SetDataDelay(exchange.Calls()[0].callerLeg, 5 * emu::kMillisecond);
    }
    world.RunUntil([&] { return callerResult && calledResult; }, 1800 * emu::kSecond);
    round.time = world.Now() - start;
    callerApp.Finish();
    calledApp.Finish();
    world.RunFor(2 * emu::kSecond);
    std::size_t calls = exchange.History().size() - before;
    round.ok = ready == 0u && callerResult && calledResult && callerResult->Ok(kBlocks) &&
               calledResult->Ok(kBlocks) && calls == static_cast<std::size_t>(channels) && exchange.Calls().empty();
    std::ostringstream why;
    if (ready != 0u) why << " entries/listen " << ready.value_or(0xFFFF);
    if (callerResult) why << " ws1: " << callerResult->error << " sent " << callerResult->sent << " received "
                          << callerResult->received << " corrupt " << callerResult->corrupt;
    if (calledResult) why << " ws2: " << calledResult->error << " sent " << calledResult->sent << " received "
                          << calledResult->received << " corrupt " << calledResult->corrupt;
    why << " calls " << calls << " still up " << exchange.Calls().size();
    if (callerResult) why << " ws1 ok " << callerResult->Ok(kBlocks) << " conf " << callerResult->confirmed;
    if (calledResult) why << " ws2 ok " << calledResult->Ok(kBlocks) << " conf " << calledResult->confirmed;
    round.error = why.str();
    callerTrace = callerApp.App().Trace();
    calledTrace = calledApp.App().Trace();
    return round;
  };

  Round one = run(1);
  ctx.Check(one.ok, "a bundle to one number runs on one channel: " + std::to_string(kBlocks) +
                        " blocks each way in order, byte for byte;" + (one.ok ? "" : one.error));
  Round two = run(2);
  ctx.Check(two.ok, "a bundle to two numbers runs on both B channels, one delayed against the other: " +
                        std::to_string(kBlocks) + " blocks each way in order, byte for byte;" +
                        (two.ok ? "" : two.error));
  if (one.ok && two.ok) {
    ctx.Check(two.time * 10 < one.time * 7, "two channels carry the blocks in well under the time of one");
    auto rate = [&](const Round& r) {
      double seconds = static_cast<double>(r.time) / emu::kSecond;
      return static_cast<long>(kBlocks * 2 * 2048 * 8 / seconds / 1000);
    };
    ctx.Out() << "  " << kBlocks << " blocks of 2048 bytes each way; virtual time and throughput (both ways):\n"
              << "    1 channel : " << one.time / emu::kMillisecond << " ms, " << rate(one) << " kbit/s\n"
              << "    2 channels: " << two.time / emu::kMillisecond << " ms, " << rate(two) << " kbit/s\n"
              << "    4 channels: not on this card (its firmware makes no 128 kbit/s channels)\n";
  }
  lab::capi::PrintTrace(ctx, "ws1", callerTrace);
  lab::capi::PrintTrace(ctx, "ws2", calledTrace);
  ctx.PrintLogs(ws1);
  lab::capi::PrintCapiLog(ctx, ws1);
  ctx.PrintLogs(ws2);
  lab::capi::PrintCapiLog(ctx, ws2);
  ws1.Shutdown();
  ws2.Shutdown();
}

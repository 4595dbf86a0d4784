// CAPI through capi2032 on one Windows 2000 machine, once with the local
// back end (the library over the CAPI device, here the test device that is
// one controller) and once with the sharing client (the library over TCP
// to the sharing server on the LAN, whose card is on a line of the
// exchange). Round trips per second (LISTEN_REQ put, waited for, its
// LISTEN_CONF got) and DATA_B3 bytes per second of one call between two
// applications, 2,048-byte blocks both ways, each checked.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "platform/win32/Loader.h"
#include "platform/win32/Win32Testing.h"
#include "platform/world/Network.h"
#include "sim/vinshare/VinShareServer.h"
#include "windows/capi2032/Capi2032.h"
#include "windows/capi2032/testing/CapiTestApp.h"
#include "windows/capi2032/testing/FakeCapiDevice.h"

namespace {

using capi2032::testing::CapiTestApp;
constexpr std::size_t kBlocks = 100;

struct Machine {
  explicit Machine(bool sharing) : t(emu::OsKind::kWin2000) {
    t.machine.InstallModule(capi2032::Capi2032Module());
    if (!sharing) {
      capi2032::testing::InstallFakeCapiDevice(t.machine);
      return;
    }
    t.world.Net().AddHost({"ws1", emu::net::MakeAddress(10, 0, 0, 10), &t.machine});
    sim::isdn::LineConfig line;
    line.name = "server";
    line.numbers = {"4711", "4712"};
    sim::vinshare::ServerConfig config;
    config.address = emu::net::MakeAddress(10, 0, 0, 2);
    config.users = {"admin"};
    server = std::make_unique<sim::vinshare::VinShareServer>(t.world, exchange, std::vector{exchange.AddLine(line)},
                                                             config);
    std::lock_guard lock(t.machine.Registry().Mutex());
    auto key = t.machine.Registry().Create("HKLM\\Software\\Zelvanour\\VinShare Client\\1.0\\Server");
    key->SetDword("IPAddress", config.address);
    key->SetDword("Port", 1886);
  }
  ~Machine() { server.reset(); }
  emu::win32::testing::TestMachine t;
  sim::isdn::Exchange exchange{t.world};
  std::unique_ptr<sim::vinshare::VinShareServer> server;
};

void BM_RoundTrip(benchmark::State& state) {
  Machine m(state.range(0) != 0);
  CapiTestApp app;
  if (!app.Load() || app.Register() != 0) {
    state.SkipWithError("no CAPI");
    return;
  }
  for (auto _ : state)
    if (app.Listen() != 0) state.SkipWithError("LISTEN_CONF missing");
  state.SetItemsProcessed(state.iterations());
  app.Unload();
}
BENCHMARK(BM_RoundTrip)->ArgName("sharing")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_DataB3(benchmark::State& state) {
  Machine m(state.range(0) != 0);
  CapiTestApp::Options calledOptions;
  calledOptions.seed = 1;
  calledOptions.peerSeed = 0;
  CapiTestApp caller, called(calledOptions);
  bool ready = false;
  std::optional<CapiTestApp::Result> callerResult, calledResult;
  m.t.world.StartThread("called", [&] {
    if (!called.Load() || called.Register() != 0 || called.Listen() != 0) return;
    ready = true;
    for (int round = 0;; ++round) {
      calledResult = called.Answer(kBlocks);
      if (!calledResult->Ok(kBlocks)) return;
    }
  });
  m.t.world.RunUntil([&] { return ready; }, 60 * emu::kSecond);
  if (!ready || !caller.Load() || caller.Register() != 0) {
    state.SkipWithError("no CAPI");
    return;
  }
  for (auto _ : state) {
    callerResult.reset();
    m.t.world.StartThread("caller", [&] { callerResult = caller.Call("4712", kBlocks); });
    m.t.world.RunUntil([&] { return callerResult.has_value(); }, 3600 * emu::kSecond);
    if (!callerResult || !callerResult->Ok(kBlocks)) state.SkipWithError("the call failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBlocks * 2 * 2048));
  caller.Unload();
}
BENCHMARK(BM_DataB3)->ArgName("sharing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

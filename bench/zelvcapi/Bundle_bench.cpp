// Power-speed bundles through ZelvCAPI between two workstations (the lab's
// world: USB adapters of two lines each, the exchange, capi2032
// applications): the blocks of one transfer each way on one channel (two B
// channels under zelvwan's XVIN) and on two (four B channels, one channel
// to each of the far end's lines). A ZelvCAPI bundle has at most two
// channels, so there is no case of four. Counters: the throughput in
// virtual time (it grows with the channels) and the wall time per block.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "lab/zelvlab/scenarios/CapiBundle.h"

namespace {

constexpr std::size_t kBlocks = 40;

void BM_BundleTransfer(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  std::filesystem::path disks = std::filesystem::temp_directory_path() / "zelv-bundle-bench";
  double virtualSeconds = 0, wallSeconds = 0;
  std::size_t runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(disks);
    emu::World world;
    sim::isdn::Exchange exchange(world);
    auto [l1, l2] = lab::windows::AddWorkstationLines(exchange);
    emu::Machine& ws1 = lab::capi::BuildTwoLineCapiWorkstation(world, exchange, l1, "4712", "ws1", disks);
    emu::Machine& ws2 = lab::capi::BuildTwoLineCapiWorkstation(world, exchange, l2, "4722", "ws2", disks);
    if (!lab::windows::BootWindowsMachine(ws1) || !lab::windows::BootWindowsMachine(ws2)) {
      state.SkipWithError("the workstations do not boot");
      break;
    }
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    auto r = lab::capi::RunBundleTransfer(world, exchange, ws1, ws2, "4711", {"4721", "4722"}, channels, kBlocks,
                                          5 * emu::kMillisecond);
    wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    if (!r.ok) {
      state.SkipWithError(r.error.c_str());
      break;
    }
    virtualSeconds += static_cast<double>(r.time) / emu::kSecond;
    ++runs;
    ws1.Shutdown();
    ws2.Shutdown();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(disks);
  if (!runs) return;
  double bits = static_cast<double>(runs) * kBlocks * 2 * 2048 * 8;
  state.counters["virtual_kbit_s"] = bits / virtualSeconds / 1000;
  state.counters["wall_us_per_block"] = wallSeconds * 1e6 / (static_cast<double>(runs) * kBlocks * 2);
}
BENCHMARK(BM_BundleTransfer)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
BENCHMARK_MAIN();

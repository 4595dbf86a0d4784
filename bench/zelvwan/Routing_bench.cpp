// CAPI messages per second through zelvwan's put path and message pump,
// with a card that loops every DATA_B3_REQ back as DATA_B3_IND, and the
// pool allocations per message on the up path (which must be zero).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/nt/Kernel.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/testing/Rig.h"

namespace {

using namespace zelvwan;

std::vector<std::uint8_t> DataB3Req(std::size_t dataLength) {
  std::vector<std::uint8_t> m(capi::kDataB3Length + dataLength, 0x5A);
  capi::DataB3Fields f;
  f.ncci = 0x10101;
  f.dataHandle = 1;
  std::vector<std::uint8_t> data(dataLength, 0x5A);
  capi::WriteDataB3WithData(m.data(), m.size(), 3, capi::kReq, 1, f, data);
  return m;
}

testing::RigOptions Quiet() {
  testing::RigOptions o;
  o.adapters[0].logMask = 0;
  o.adapters[0].intrBufferCnt = 64;
  return o;
}

// DATA_B3_REQ down (put path, card), DATA_B3_CONF and DATA_B3_IND up (pump,
// status indication): three messages per round.
void BM_DataB3RoundTrip(benchmark::State& state) {
  testing::Rig rig(Quiet());
  rig.Card().loop = true;
  rig.Card().recordWrites = false;
  auto& capi = rig.AddProtocol(testing::TestProtocolSettings::Capi());
  capi.recordStatuses = false;
  auto& binding = *capi.bindings[0];
  auto message = DataB3Req(static_cast<std::size_t>(state.range(0)));
  auto& kernel = emu::nt::KernelOf(rig.machine);
  std::size_t before = capi.indications;
  std::uint64_t allocations = kernel.AllocationCount();
  for (auto _ : state) {
    capi.Send(binding, message);
    rig.world.RunUntilIdle();
  }
  std::size_t up = capi.indications - before;
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 3));
  state.counters["up_messages_per_round"] = static_cast<double>(up) / static_cast<double>(state.iterations());
  state.counters["pool_allocs_per_msg"] =
      static_cast<double>(kernel.AllocationCount() - allocations) / static_cast<double>(state.iterations() * 3);
}
BENCHMARK(BM_DataB3RoundTrip)->Arg(0)->Arg(1500);

// The up path alone: the card hands DATA_B3_IND to the core, the pump
// delivers it.
void BM_UpPath(benchmark::State& state) {
  testing::Rig rig(Quiet());
  auto& capi = rig.AddProtocol(testing::TestProtocolSettings::Capi());
  capi.recordStatuses = false;
  std::vector<std::uint8_t> ind(capi::kDataB3Length + 1500, 0x5A);
  capi::DataB3Fields f;
  f.ncci = 0x10101;
  capi::WriteDataB3WithData(ind.data(), ind.size(), 3, capi::kInd, 1, f,
                            std::vector<std::uint8_t>(1500, 0x5A));
  MiniportAdapter* adapter = rig.Adapter();
  auto& kernel = emu::nt::KernelOf(rig.machine);
  std::uint64_t allocations = kernel.AllocationCount();
  for (auto _ : state) {
    for (int i = 0; i < 32; ++i) testing::CardIndicate(adapter, ind);
    rig.world.RunUntilIdle();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 32));
  state.counters["pool_allocs_per_msg"] =
      static_cast<double>(kernel.AllocationCount() - allocations) / static_cast<double>(state.iterations() * 32);
}
BENCHMARK(BM_UpPath);

}  // namespace

BENCHMARK_MAIN();

// CAPI messages through ZelvCAPI on one machine: an application's request
// goes down through its device handle, ZelvCAPI and zelvwan to the card
// (the test card), and the card's answer comes back up to the
// application's READ. Round trips per second, and DATA_B3 bytes per
// second in both directions on one B3 connection (the card sends every
// block back). Each is set against a plain copy of the same octets through
// as many buffers as the message passes on its way: down, the I/O
// manager's buffer, ZelvCAPI's working copy and request block, zelvwan's
// message buffer and the card's; up, zelvwan's message buffer, ZelvCAPI's
// incoming block, the I/O manager's buffer and the application's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/nt/ServiceLoader.h"
#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvcapi/Module.h"
#include "windows/zelvcapi/testing/CapiBench.h"
#include "windows/zelvwan/testing/Rig.h"

namespace {

using namespace zelvcapi::testing;

constexpr int kStagesDown = 5;
constexpr int kStagesUp = 4;
constexpr std::size_t kBlock = 2048;

struct Machine {
  Machine() : rig(Options()) {
    zelvcapi::Install(rig.machine);
    zelvcapi::WriteCapi20Entry(rig.machine, 1);
    emu::nt::AddDriverServiceLoader(rig.machine);
    rig.Boot();
    rig.Card().loop = true;
    rig.Card().recordWrites = false;
    app = std::make_unique<App>(rig.machine);
    app->Open();
    app->Register(7, kBlock);
  }
  static zelvwan::testing::RigOptions Options() {
    zelvwan::testing::RigOptions o;
    o.boot = false;
    o.adapters[0].logMask = 0;  // as installed: no debug lines
    return o;
  }
  // An incoming call the application takes: its NCCI.
  std::uint32_t Connect() {
    app->Put(ListenReq(1, 1u << capi::kCipUnrestrictedDigital));
    app->Received().clear();
    zelvwan::testing::IncomingCall call;
    call.cip = capi::kCipUnrestrictedDigital;
    call.called = "1";
    zelvwan::testing::OfferCall(rig.Adapter(), call);
    rig.world.RunUntilIdle();
    auto ind = app->Next(capi::kConnectInd);
    app->Put(ConnectResp(Address(*ind), 0, Number(*ind)));
    app->Received().clear();
    return Address(*ind) | 0x10000;
  }
  zelvwan::testing::Rig rig;
  std::unique_ptr<App> app;
};

void BM_RoundTrip(benchmark::State& state) {
  Machine m;
  Bytes request = Simple(capi::kInfo, capi::kReq, 1, 1);
  for (auto _ : state) {
    m.app->Put(request);
    if (m.app->Received().empty()) state.SkipWithError("no confirmation");
    m.app->Received().clear();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundTrip);

void BM_DataB3(benchmark::State& state) {
  Machine m;
  std::uint32_t ncci = m.Connect();
  Bytes data(kBlock);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  Bytes request = DataB3(capi::kReq, ncci, data, 1, 1);
  std::uint16_t handle = 0;
  for (auto _ : state) {
    capi::PutU16(request.data() + 18, ++handle);
    m.app->Put(request);
    auto ind = m.app->Next(capi::kDataB3Ind);
    if (!ind) {
      state.SkipWithError("no data back");
      break;
    }
    m.app->Put(DataB3Resp(ncci, U16(*ind, 18)));
    m.app->Received().clear();
  }
  state.SetBytesProcessed(state.iterations() * 2 * kBlock);
}
BENCHMARK(BM_DataB3);

// The same octets copied through the same number of buffers, and nothing else.
void CopyThrough(std::vector<Bytes>& stages, const Bytes& from) {
  const Bytes* source = &from;
  for (Bytes& stage : stages) {
    std::memcpy(stage.data(), source->data(), source->size());
    source = &stage;
  }
  benchmark::DoNotOptimize(stages.back().data());
}

void BM_PlainCopyRoundTrip(benchmark::State& state) {
  Bytes request = Simple(capi::kInfo, capi::kReq, 1, 1);
  Bytes conf = WithInfo(capi::kInfo, capi::kConf, 1, 0, 1);
  std::vector<Bytes> down(kStagesDown, Bytes(request.size())), up(kStagesUp, Bytes(conf.size()));
  for (auto _ : state) {
    CopyThrough(down, request);
    CopyThrough(up, conf);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainCopyRoundTrip);

void BM_PlainCopyDataB3(benchmark::State& state) {
  Bytes block = DataB3(capi::kReq, 0x10101, Bytes(kBlock, 7), 1);
  std::vector<Bytes> down(kStagesDown, Bytes(block.size())), up(kStagesUp, Bytes(block.size()));
  for (auto _ : state) {
    CopyThrough(down, block);
    CopyThrough(up, block);
  }
  state.SetBytesProcessed(state.iterations() * 2 * kBlock);
}
BENCHMARK(BM_PlainCopyDataB3);

}  // namespace

BENCHMARK_MAIN();

// Bytes through a virtual COM port in data mode on one machine: an
// application writes a block to COM3, zelvcom sends it as DATA_B3_REQ
// through zelvwan to the card (the test card, which sends every block
// back), and the block comes back up into the port's read ring and the
// application's read. Set against a plain copy of the same bytes through as
// many buffers as they pass: down, the I/O manager's buffer, zelvcom's
// message and zelvwan's and the card's; up, zelvwan's message buffer,
// zelvcom's queued message and its received block, the read ring, the I/O
// manager's buffer and the application's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "windows/zelvcom/testing/ComBench.h"
#include "windows/zelvwan/testing/TestCard.h"

namespace {

using namespace zelvcom::testing;

constexpr int kStagesDown = 4;
constexpr int kStagesUp = 6;

struct Port {
  Port() : com(rig.machine, "COM3") {
    rig.wan.Card().loop = true;
    rig.wan.Card().recordWrites = false;
    com.Open();
    com.KeepReading(8192);
    ConnectCall(rig, com);
    com.TakeBytes();  // the CONNECT
  }
  ComRig rig;
  SerialClient com;
};

void BM_DataModeEcho(benchmark::State& state) {
  Port p;
  std::size_t block = static_cast<std::size_t>(state.range(0));
  Bytes data(block);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 1);
  for (auto _ : state) {
    p.com.WriteBytes(data);
    Bytes back = p.com.TakeBytes();
    if (back.size() != block) {
      state.SkipWithError("the block did not come back whole");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_DataModeEcho)->Arg(64)->Arg(2048);

void CopyThrough(std::vector<Bytes>& stages, const Bytes& from) {
  const Bytes* source = &from;
  for (Bytes& stage : stages) {
    std::memcpy(stage.data(), source->data(), source->size());
    source = &stage;
  }
  benchmark::DoNotOptimize(stages.back().data());
}

void BM_PlainCopy(benchmark::State& state) {
  std::size_t block = static_cast<std::size_t>(state.range(0));
  Bytes data(block, 0x55);
  std::vector<Bytes> down(kStagesDown, Bytes(block)), up(kStagesUp, Bytes(block));
  for (auto _ : state) {
    CopyThrough(down, data);
    CopyThrough(up, down.back());
  }
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(block));
}
BENCHMARK(BM_PlainCopy)->Arg(64)->Arg(2048);

}  // namespace

BENCHMARK_MAIN();

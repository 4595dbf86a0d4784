// Data packets per second through the X.25 packet layer, both ways (a
// DATA_B3_REQ cut into a DATA packet and acknowledged; a DATA packet
// indicated and answered), against a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "windows/zelvwan/testing/X25Harness.h"

namespace {

using namespace zelvwan;
using testing::X25Harness;

void BM_X25Send(benchmark::State& state) {
  X25Harness h;
  h.Connect(7);
  h.Discard(true);
  X25Harness::Bytes data(static_cast<std::size_t>(state.range(0)), 0x5A);
  UCHAR pr = 0;
  // Counted after connecting, so that what the connection itself reported is left out of the check
  // below.
  std::size_t confirmations = h.appCount;
  for (auto _ : state) {
    h.Data(data);
    // Cleared by hand in every round, so that the count cannot build up over the iterations.
    h.x()->X75Outstanding = 0;
    // The receive number counts modulo 8 and moves on by one packet a round. The first round sends
    // 0x21, a receiver-ready with P(R) 1 that acknowledges packet 0; the eighth wraps to 0x01.
    pr = static_cast<UCHAR>((pr + 1) % 8);
    h.In({0x10, 0x01, static_cast<UCHAR>((pr << 5) | 0x01)});
  }
  if (h.appCount - confirmations != static_cast<std::size_t>(state.iterations())) state.SkipWithError("requests not confirmed");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_X25Send)->Arg(128)->Arg(2048);

void BM_X25Receive(benchmark::State& state) {
  X25Harness h;
  h.Connect(7);
  h.Discard(true);
  X25Harness::Bytes packet(3 + static_cast<std::size_t>(state.range(0)), 0x5A);
  packet[0] = 0x10;
  packet[1] = 0x01;
  UCHAR ps = 0;
  for (auto _ : state) {
    // P(S) lies in bits 1 to 3 and the clear bit 0 marks a data packet: 3 gives 0x06, and after 7
    // comes 0 again.
    packet[2] = static_cast<UCHAR>(ps << 1);
    h.In(packet);
    // The buffer to answer is the one just before CurrentRx. When CurrentRx has wrapped to 0, that
    // is the last one, kX25RxBuffers - 1.
    X25DataResp(h.x(), 1, static_cast<USHORT>(h.x()->CurrentRx == 0 ? kX25RxBuffers - 1 : h.x()->CurrentRx - 1));
    h.x()->X75Outstanding = 0;
    ps = static_cast<UCHAR>((ps + 1) % 8);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_X25Receive)->Arg(128)->Arg(2048);

void BM_PlainCopy(benchmark::State& state) {
  std::vector<std::uint8_t> from(static_cast<std::size_t>(state.range(0)), 0x5A), to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainCopy)->Arg(128)->Arg(2048);

}  // namespace

BENCHMARK_MAIN();

// Frames per second through the asynchronous PPP framing and de-framing of
// a link, against a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/core/PppFraming.h"

namespace {

using namespace zelvwan;

// A frame of the given length with every octet value, control characters
// included.
std::vector<UCHAR> Frame(std::size_t length) {
  std::vector<UCHAR> f(length);
  for (std::size_t i = 0; i < length; ++i) f[i] = static_cast<UCHAR>(i * 7);
  return f;
}

VOID Count(PVOID context, PppRx what, const UCHAR*, ULONG) {
  if (what == PppRx::kFrame) ++*static_cast<std::size_t*>(context);
}

void BM_FrameAndDeframe(benchmark::State& state) {
  auto frame = Frame(static_cast<std::size_t>(state.range(0)));
  ULONG accm = static_cast<ULONG>(state.range(1));
  std::vector<UCHAR> framed(PppAsyncFramedMax(static_cast<ULONG>(frame.size())));
  auto link = std::make_unique<WanLink>();
  std::size_t found = 0;
  for (auto _ : state) {
    ULONG n = PppAsyncFrame(frame.data(), static_cast<ULONG>(frame.size()), accm, framed.data(),
                            static_cast<ULONG>(framed.size()));
    PppAsyncReceive(link.get(), framed.data(), n, Count, &found);
  }
  if (found != static_cast<std::size_t>(state.iterations())) state.SkipWithError("frames lost");
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_FrameAndDeframe)->Args({64, 0})->Args({1500, 0})->Args({1500, 0xFFFFFFFF});

// The same bytes copied twice, as sending and receiving would without framing.
void BM_PlainCopy(benchmark::State& state) {
  auto frame = Frame(static_cast<std::size_t>(state.range(0)));
  std::vector<UCHAR> out(frame.size()), back(frame.size());
  for (auto _ : state) {
    std::memcpy(out.data(), frame.data(), frame.size());
    benchmark::ClobberMemory();
    std::memcpy(back.data(), out.data(), out.size());
    benchmark::DoNotOptimize(back.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(frame.size()));
}
BENCHMARK(BM_PlainCopy)->Arg(64)->Arg(1500);

}  // namespace

BENCHMARK_MAIN();

// Modified Huffman lines a second: the driver's coder and decoder against
// libtiff's G3 codec on the same pages.
#include <benchmark/benchmark.h>

#include "sim/faxmodem/FaxImage.h"
#include "windows/zelvwan/testing/T30Harness.h"

namespace {

using zelvwan::testing::Bytes;

// The bitmap is made on the first call and kept, so the four benchmarks work on the same page.
// They fetch it before their timing loops, which keeps the drawing out of the measured time.
const sim::faxmodem::Bitmap& Page() {
  static const sim::faxmodem::Bitmap page = sim::faxmodem::MakeTestPage(1728, 1100, 21);
  return page;
}

void BM_DriverEncode(benchmark::State& state) {
  const auto& page = Page();
  for (auto _ : state) benchmark::DoNotOptimize(zelvwan::testing::EncodeRows(page.rows, page.width));
  // An item is one row of the page, so the reported item rate reads as lines per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(page.rows.size()));
}
BENCHMARK(BM_DriverEncode)->Unit(benchmark::kMillisecond);

void BM_LibtiffEncode(benchmark::State& state) {
  const auto& page = Page();
  for (auto _ : state) benchmark::DoNotOptimize(sim::faxmodem::EncodeG3(page));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(page.rows.size()));
}
BENCHMARK(BM_LibtiffEncode)->Unit(benchmark::kMillisecond);

// The page as the modem passes it, decoded and written as SFF.
void BM_DriverDecode(benchmark::State& state) {
  const auto& page = Page();
  Bytes g3 = sim::faxmodem::EncodeG3(page), stream;
  // A data octet of 0x10 is the modem's DLE, so it is sent twice: 0x10 becomes 0x10 0x10, and a
  // lone DLE is left free to introduce a control code.
  for (auto b : g3) {
    stream.push_back(b);
    if (b == 0x10) stream.push_back(b);
  }
  // These go in after the doubling, so the DLE before ETX stays single and ends the page. Read
  // lowest bit first, 0x00 0x80 is fifteen zeros and a one.
  for (std::uint8_t b : {0x00, 0x80, 0x10, 0x03}) stream.push_back(b);  // the last line's EOL, DLE ETX
  for (auto _ : state) {
    // A new harness for every pass starts CorrectLines afresh, so it can be compared with the rows
    // of a single page.
    zelvwan::testing::T30Harness h;
    h.discard = true;
    h.fax()->LineLength = 1728;
    zelvwan::T30BeginReceivePage(h.fax());
    zelvwan::T30ReceivePage(h.fax(), stream.data(), static_cast<ULONG>(stream.size()));
    if (h.fax()->CorrectLines != page.rows.size()) state.SkipWithError("lines lost");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(page.rows.size()));
}
BENCHMARK(BM_DriverDecode)->Unit(benchmark::kMillisecond);

void BM_LibtiffDecode(benchmark::State& state) {
  const auto& page = Page();
  Bytes g3 = sim::faxmodem::EncodeG3(page);
  for (auto _ : state)
    benchmark::DoNotOptimize(sim::faxmodem::DecodeG3(g3, page.width, static_cast<int>(page.rows.size())));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(page.rows.size()));
}
BENCHMARK(BM_LibtiffDecode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

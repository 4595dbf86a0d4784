// One-line summaries and full decodes per second over a mix of messages
// as a driver sees them during a call: set-up, data in both directions,
// clearing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "windows/capitrace/CapiMessage.h"
#include "windows/capitrace/CapiTrace.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds one message in a buffer larger than any used here: Begin sets the header, params appends
// the parameters, and Finish returns the length the buffer is cut to. Without the cut, m.size()
// would hand the decoder the zero tail as well.
template <class F>
Bytes Make(std::uint16_t command, F params) {
  Bytes buf(4132);
  capi::MessageWriter w(buf.data(), buf.size());
  w.Begin(1, command, 7);
  params(w);
  buf.resize(w.Finish());
  return buf;
}

// The result holds 31 messages: four for set-up, six rounds of four data messages, and three for
// information and clearing. Data therefore makes up 24 of the 31, and a change to the mix shifts
// every rate below that is counted in messages.
std::vector<Bytes> Mix() {
  using namespace capi;
  const Bytes b2Config = {0x03, 0x01, 0x08, 0x07};
  std::vector<Bytes> mix;
  mix.push_back(Make(kConnectReq, [&](MessageWriter& w) {
    w.U32(1).U16(kCipUnrestrictedDigital).CalledNumber(0x80, "4930123456").CallingNumber(0, 0x80, "0891234");
    w.EmptyStruct().EmptyStruct().BProtocol(kB1Hdlc, kB2X75, kB3Transparent, {}, b2Config);
    w.Struct(Bytes{0x88, 0x90}).EmptyStruct().EmptyStruct().EmptyStruct();
  }));
  mix.push_back(Make(kConnectConf, [](MessageWriter& w) { w.U32(0x101).U16(0); }));
  mix.push_back(Make(kConnectActiveInd, [](MessageWriter& w) {
    w.U32(0x101).CallingNumber(0, 0x80, "4930123456").EmptyStruct().EmptyStruct();
  }));
  mix.push_back(Make(kConnectB3ActiveInd, [](MessageWriter& w) { w.U32(0x10101).EmptyStruct(); }));
  for (int i = 0; i < 6; ++i) {
    // The data pointer is 0 and the length says 1500, but no data follows, so the decoder gets the
    // parameters alone. The low word of 0x10101 is 0x101, the connection used by the messages
    // around the loop.
    mix.push_back(Make(kDataB3Ind, [](MessageWriter& w) { w.U32(0x10101).U32(0).U16(1500).U16(3).U16(0); }));
    mix.push_back(Make(kDataB3Resp, [](MessageWriter& w) { w.U32(0x10101).U16(3); }));
    mix.push_back(Make(kDataB3Req, [](MessageWriter& w) { w.U32(0x10101).U32(0).U16(1500).U16(4).U16(0).U64(0); }));
    mix.push_back(Make(kDataB3Conf, [](MessageWriter& w) { w.U32(0x10101).U16(4).U16(0); }));
  }
  mix.push_back(Make(kInfoInd, [](MessageWriter& w) { w.U32(0x101).U16(0x4000).Struct(Bytes{12, 0, 0, 0}); }));
  mix.push_back(Make(kDisconnectB3Ind, [](MessageWriter& w) { w.U32(0x10101).U16(0).EmptyStruct(); }));
  mix.push_back(Make(kDisconnectInd, [](MessageWriter& w) { w.U32(0x101).U16(kReasonNormalClearing); }));
  return mix;
}

// The context must point to a std::size_t, as the cast is unchecked; DoNotOptimize keeps the text
// from being dropped as unused.
void Discard(void* context, std::uint32_t, const char* text) {
  benchmark::DoNotOptimize(text);
  ++*static_cast<std::size_t*>(context);
}

void BM_OneLineSummary(benchmark::State& state) {
  const std::vector<Bytes> mix = Mix();
  std::size_t lines = 0;
  capitrace::DebugSink sink{Discard, &lines};
  for (auto _ : state) {
    for (const Bytes& m : mix) capitrace::CapiTraceMsgLine(0x1000, sink, m.data(), m.size(), "D-->C: ");
  }
  // Counts messages, not lines: ten passes over the mix give 310 items.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix.size()));
}
BENCHMARK(BM_OneLineSummary);

void BM_FullDecode(benchmark::State& state) {
  const std::vector<Bytes> mix = Mix();
  char text[1508];
  for (auto _ : state) {
    for (const Bytes& m : mix) {
      benchmark::DoNotOptimize(capitrace::CapiDecodeMsg(m.data(), m.size(), text, sizeof text, "NDIS: ", "\f"));
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix.size()));
}
BENCHMARK(BM_FullDecode);

void BM_FullDecodeToLog(benchmark::State& state) {
  const std::vector<Bytes> mix = Mix();
  char text[1508];
  std::size_t lines = 0;
  capitrace::DebugSink sink{Discard, &lines};
  for (auto _ : state) {
    // Takes the same work buffer as the plain decode, but the text goes out through the sink, so
    // the two results can be compared.
    for (const Bytes& m : mix) capitrace::CapiLogDecode(0x8000, sink, m.data(), m.size(), "NDIS: ", text, sizeof text);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * mix.size()));
}
BENCHMARK(BM_FullDecodeToLog);

void BM_DataHexDump(benchmark::State& state) {
  Bytes data(1500);
  // The cast wraps at 256, so data[256] is 0 again and all octet values occur in the 1,500 bytes.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  std::size_t lines = 0;
  capitrace::DebugSink sink{Discard, &lines};
  for (auto _ : state) capitrace::HexDump(0x2000, sink, data.data(), data.size(), 16, true);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_DataHexDump);

}  // namespace

BENCHMARK_MAIN();

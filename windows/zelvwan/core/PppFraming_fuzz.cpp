// The asynchronous de-framer fed with arbitrary octets at arbitrary block
// boundaries: the blocks never change what is found, the receive state
// stays inside its buffer, and every frame found frames and de-frames back
// to itself.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <memory>
#include <vector>

#include "windows/zelvwan/core/Link.h"
#include "windows/zelvwan/core/PppFraming.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Found {
  std::vector<std::pair<zelvwan::PppRx, Bytes>> events;
  static VOID Sink(PVOID context, zelvwan::PppRx what, const UCHAR* frame, ULONG length) {
    static_cast<Found*>(context)->events.emplace_back(what, Bytes(frame, frame + length));
  }
};

Found Deframe(const std::uint8_t* data, std::size_t size, const std::vector<std::size_t>& cuts) {
  auto link = std::make_unique<zelvwan::WanLink>();
  Found f;
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    std::size_t end = cut < size ? cut : size;
    if (end < at) continue;
    zelvwan::PppAsyncReceive(link.get(), data + at, static_cast<ULONG>(end - at), Found::Sink, &f);
    if (link->RxBufferLen > zelvwan::kPppRxBufferSize) __builtin_trap();
    at = end;
  }
  zelvwan::PppAsyncReceive(link.get(), data + at, static_cast<ULONG>(size - at), Found::Sink, &f);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  // The first octets choose the block boundaries and a send map.
  std::vector<std::size_t> cuts;
  std::size_t body = size - 5;
  for (int i = 0; i < 4; ++i) cuts.push_back(body ? data[i] * body / 256 : 0);
  std::sort(cuts.begin(), cuts.end());
  std::uint32_t accm = static_cast<std::uint32_t>(data[4]) * 0x01010101u;
  const std::uint8_t* stream = data + 5;
  Found whole = Deframe(stream, body, {});
  Found split = Deframe(stream, body, cuts);
  if (whole.events != split.events) __builtin_trap();
  for (const auto& [what, frame] : whole.events) {
    if (what != zelvwan::PppRx::kFrame) continue;
    Bytes framed(zelvwan::PppAsyncFramedMax(static_cast<ULONG>(frame.size())));
    ULONG n = zelvwan::PppAsyncFrame(frame.data(), static_cast<ULONG>(frame.size()), accm, framed.data(),
                                     static_cast<ULONG>(framed.size()));
    if (n == 0) __builtin_trap();
    Found again = Deframe(framed.data(), n, {});
    if (again.events.size() != 1 || again.events[0].first != zelvwan::PppRx::kFrame || again.events[0].second != frame)
      __builtin_trap();
    ULONG snooped;
    zelvwan::PppSnoopAccm(frame.data(), static_cast<ULONG>(frame.size()), &snooped);
  }
  return 0;
}

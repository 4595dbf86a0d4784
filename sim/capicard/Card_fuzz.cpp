// Feeds arbitrary host messages to two cards that have a call up between them.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/capicard/CapiCodec.h"
#include "sim/capicard/Card.h"

using namespace sim;
using namespace sim::capicard::capi;

namespace {

std::uint32_t LastId(const std::vector<std::vector<std::uint8_t>>& got, std::uint8_t command, std::uint8_t sub) {
  for (auto it = got.rbegin(); it != got.rend(); ++it) {
    if (it->size() >= 12 && (*it)[4] == command && (*it)[5] == sub) return GetU32(*it, 8);
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  emu::World world;
  isdn::Exchange exchange(world);
  isdn::LineConfig la, lb;
  la.numbers = {"1001"};
  lb.numbers = {"2001"};
  isdn::LineId a = exchange.AddLine(la), b = exchange.AddLine(lb);
  capicard::Card cardA(exchange, {a}), cardB(exchange, {b});
  std::vector<std::vector<std::uint8_t>> gotA, gotB;
  cardA.SetHostSink([&](std::span<const std::uint8_t> m) { gotA.emplace_back(m.begin(), m.end()); });
  cardB.SetHostSink([&](std::span<const std::uint8_t> m) { gotB.emplace_back(m.begin(), m.end()); });
  cardA.Register(1, {});
  cardB.Register(1, {1024, 2, 3, 256});

  // a call with its B3 connection, so that the input meets live state
  cardB.PutMessage(Writer(1, kListen, kReq, 1).U32(1).U32(0x3FF).U32(1).U32(0).Empty().Empty().Finish());
  const std::uint8_t called[] = {0x81, '2', '0', '0', '1'};
  cardA.PutMessage(Writer(1, kConnect, kReq, 2).U32(1).U16(2).Struct(called).Empty().Empty().Empty().Empty()
                       .Empty().Empty().Empty().Empty().Finish());
  world.RunFor(emu::kSecond);
  cardB.PutMessage(Writer(1, kConnect, kResp, 3).U32(LastId(gotB, kConnect, kInd)).U16(0).Empty().Empty().Empty()
                       .Empty().Empty().Finish());
  world.RunFor(emu::kSecond);
  cardA.PutMessage(Writer(1, kConnectB3, kReq, 4).U32(LastId(gotA, kConnect, kConf)).Empty().Finish());
  world.RunFor(emu::kSecond);
  cardB.PutMessage(Writer(1, kConnectB3, kResp, 5).U32(LastId(gotB, kConnectB3, kInd)).U16(0).Empty().Finish());
  world.RunFor(emu::kSecond);

  // each record: a selector byte (bit 0 the card, bits 1-7 virtual milliseconds to run after it),
  // a length byte and that many message bytes
  std::size_t pos = 0;
  while (pos + 2 <= size) {
    std::uint8_t selector = data[pos];
    std::size_t len = data[pos + 1];
    pos += 2;
    if (pos + len > size) len = size - pos;
    std::vector<std::uint8_t> msg(data + pos, data + pos + len);
    pos += len;
    (selector & 1 ? cardB : cardA).PutMessage(msg);
    world.RunFor((selector >> 1) * emu::kMillisecond);
  }
  world.RunFor(10 * emu::kSecond);
  for (const auto& m : gotA) {
    if (m.size() > kMaxToHost) __builtin_trap();
  }
  return 0;
}

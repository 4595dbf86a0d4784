// In-band headers and data from the line on the channels of a bundle: two
// incoming calls for an application's bundle entry, then the input cut
// into DATA_B3_INDs on either channel (some made from a real header with
// a few octets changed), with the application answering what it gets.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcapi/Ch4.h"
#include "windows/zelvcapi/testing/CapiBench.h"

namespace {

using namespace zelvcapi::testing;

void Ind(Bench& bench, Bytes m) {
  capi::PutU16(m.data() + 2, zelv::kDriverZelvCapi);
  bench.Indicate(0, m, 20 * emu::kMillisecond);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  emu::World world;
  Bench bench(world, "fuzz");
  bench.Boot();
  App app(bench);
  app.Open();
  app.Register();
  app.Put(ListenReq(1, 1u << 2), false);
  Bytes entries{5, 0, 0, 0, 0, 1, 0, 0, 0, 2, '5', '5', 2, '9', '9'};
  app.Put(BuildMessage([&](capi::MessageWriter& w) {
            w.Begin(0, capi::kManufacturerReq, 3).U32(1).U32(zelv::kCapiManufacturerId).Struct(entries.data(),
                                                                                               entries.size());
          }),
          false);
  const std::uint32_t plcis[2] = {0x0301, 0x0401};
  for (std::uint32_t plci : plcis) {
    Ind(bench, BuildMessage([&](capi::MessageWriter& w) {
          w.Begin(0, capi::kConnectInd, 1).U32(plci).U16(2);
          w.CalledNumber(0x80, "55").CallingNumber(0x00, 0x80, "77").EmptyStruct().EmptyStruct();
          w.EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();
        }));
    Ind(bench, Simple(capi::kConnectActive, capi::kInd, plci, 2));
    Bytes b3 = Simple(capi::kConnectB3, capi::kInd, plci | 0x10000, 3);
    b3.push_back(0);
    capi::PutU16(b3.data(), static_cast<std::uint16_t>(b3.size()));
    Ind(bench, b3);
    Ind(bench, Simple(capi::kConnectB3Active, capi::kInd, plci | 0x10000, 4));
  }
  std::size_t pos = 0;
  std::uint16_t handle = 1;
  while (pos + 2 <= size) {
    std::uint8_t control = data[pos];
    std::size_t length = std::min<std::size_t>(data[pos + 1], size - pos - 2);
    pos += 2;
    Bytes block(data + pos, data + pos + length);
    pos += length;
    if (control & 2) {
      // A header with the input's octets written over it.
      Bytes header(zelvcapi::kCh4HeaderSize);
      zelvcapi::Ch4BuildHeader(header.data(), 0x0707, (control & 4) ? zelvcapi::kCh4Marker1 : zelvcapi::kCh4Marker0);
      for (std::size_t i = 0; i + 1 < block.size(); i += 2) header[block[i] % header.size()] = block[i + 1];
      block = header;
    }
    Ind(bench, DataB3(capi::kInd, plcis[control & 1] | 0x10000, block, handle++, 5));
    while (auto ind = app.Next()) {
      std::uint16_t command = Command(*ind);
      if (command == capi::kDataB3Ind) app.Put(DataB3Resp(Address(*ind), U16(*ind, 18)), false);
      if (command == capi::kConnectInd) {
        Bytes resp = ConnectResp(Address(*ind), 0);
        app.Put(resp, false);
      }
    }
    world.RunFor(20 * emu::kMillisecond);
  }
  world.RunFor(10 * emu::kSecond);
  app.Close();
  return 0;
}

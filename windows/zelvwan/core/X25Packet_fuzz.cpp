// Packets from the network fed to a connection in data transfer, mixed
// with the application's requests and responses and the card's
// confirmations: no read or write past a packet or buffer, every DATA_B3_IND
// within the receive buffer, the layer's positions within their rings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "windows/capitrace/Capi.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/testing/X25Harness.h"

using zelvwan::testing::X25Harness;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  X25Harness h(data && size && (data[0] & 1) ? 1 : 2);
  h.Connect(size > 1 ? static_cast<UCHAR>(1 + data[1] % 7) : 2);
  std::size_t at = 2;
  while (at < size) {
    std::uint8_t op = data[at++];
    std::size_t n = at < size ? data[at++] : 0;
    if (n > size - at) n = size - at;
    X25Harness::Bytes chunk(data + at, data + at + n);
    at += n;
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
        h.In(chunk);
        break;
      case 3:
        h.Data(chunk, n ? chunk[0] : 0, op, static_cast<USHORT>(1 + (op >> 6)));
        break;
      case 4:
        zelvwan::X25DataResp(h.x(), static_cast<USHORT>(1 + (op >> 6)), n ? chunk[0] : 0);
        break;
      case 5:
        h.x()->X75Outstanding = 0;
        zelvwan::X25DataConf(h.x());
        break;
      case 6:
        h.env.Tick += op;
        zelvwan::X25RunTimers(h.x());
        break;
      default:
        if (op & 0x10) zelvwan::X25DiscReq(h.x(), 1);
        else if (op & 0x20) zelvwan::X25ResetReq(h.x(), 1);
        else zelvwan::X25ConReq(h.x());
        break;
    }
    for (const auto& s : h.x()->Calls)
      if (s.RingAck >= zelvwan::kX25RingSlots || s.RingSend >= zelvwan::kX25RingSlots ||
          s.RingFill >= zelvwan::kX25RingSlots || s.VS > 7 || s.VR > 7 || s.VA > 7)
        std::abort();
    for (const auto& m : h.app)
      if (capi::GetU16(m.data() + capi::kOffsetCommand) == capi::kDataB3Ind &&
          (capi::GetU16(m.data() + capi::kOffsetDataLength) > zelvwan::kX25RxBufferSize ||
           capi::GetU16(m.data() + capi::kOffsetDataHandle) >= zelvwan::kX25RxBuffers))
        std::abort();
    h.app.clear();
    h.packets.clear();
  }
  return 0;
}

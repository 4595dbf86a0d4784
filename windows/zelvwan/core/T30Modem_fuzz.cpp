// What the card's fax modem channel sends up, fed to a fax in any state:
// result lines, frames, TCF and page data split at any byte, mixed with the
// application's SFF blocks, the card's confirmations and timer ticks. No
// read or write past a buffer; the SFF written stays within its records.
#include <cstddef>
#include <cstdint>

#include "windows/zelvwan/testing/T30Harness.h"

using zelvwan::testing::Bytes;
using zelvwan::testing::T30Harness;
using zelvwan::testing::T30Options;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  T30Options o;
  o.role = size && (data[0] & 1) ? 1 : 0;
  o.b3 = size && (data[0] & 2) ? 5 : 4;
  T30Harness h(o);
  h.discard = true;
  h.Start();
  std::size_t at = 1;
  while (at < size) {
    std::uint8_t op = data[at++];
    std::size_t n = at < size ? data[at++] : 0;
    if (op & 0x80) n = n * 16;
    if (n > size - at) n = size - at;
    Bytes chunk(data + at, data + at + n);
    at += n;
    switch (op % 8) {
      case 0:
      case 1:
      case 2:
        h.Modem(chunk);
        break;
      case 3:
        if (!chunk.empty()) h.fax()->State = static_cast<UCHAR>(chunk[0] % (zelvwan::kStDisconnect + 1));
        h.Modem(chunk);
        break;
      case 4:
        h.Send(chunk, 1 + (op >> 3) % 64);
        break;
      case 5:
        h.CardConf();
        break;
      case 6:
        h.Tick(1 + (op >> 3));
        break;
      default:
        h.fax()->DataHandler = static_cast<UCHAR>((op >> 3) % 3);
        if (h.fax()->DataHandler == zelvwan::kHandlerPage) zelvwan::T30BeginReceivePage(h.fax());
        h.Modem(chunk);
        break;
    }
  }
  return 0;
}

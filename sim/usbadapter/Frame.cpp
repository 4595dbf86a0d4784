/*
 * Converts between header fields and big-endian frame bytes, and builds interrupt packets.
 * EncodeFrame fills in a FrameHeader for a well-formed frame and leaves the byte layout to
 * EncodeRawFrame, whose offsets DecodeHeader mirrors, so those two must change together. Payload
 * builds on DecodeHeader and checks the header's offsets against the bytes really present.
 */
#include "sim/usbadapter/Frame.h"

#include <algorithm>

namespace sim::usbadapter {

std::uint16_t GetBE16(std::span<const std::uint8_t> b, std::size_t at) {
  return at + 2 <= b.size() ? static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]) : 0;
}
std::uint32_t GetBE32(std::span<const std::uint8_t> b, std::size_t at) {
  // The bound covers all four bytes, so a value cut off halfway reads as 0.
  return at + 4 <= b.size() ? static_cast<std::uint32_t>(GetBE16(b, at)) << 16 | GetBE16(b, at + 2) : 0;
}
void PutBE16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void PutBE32(std::uint8_t* p, std::uint32_t v) {
  PutBE16(p, static_cast<std::uint16_t>(v >> 16));
  PutBE16(p + 2, static_cast<std::uint16_t>(v));
}

Bytes EncodeRawFrame(const FrameHeader& h, std::span<const std::uint8_t> payload) {
  // The zero fill supplies header bytes 0-3, 14-15 and 20-23, which no field covers.
  Bytes f(kFrameHeaderSize + payload.size(), 0);
  PutBE16(&f[4], h.route);
  PutBE16(&f[6], h.type);
  PutBE32(&f[8], h.reference);
  PutBE16(&f[12], h.size);
  PutBE16(&f[16], h.offset);
  PutBE16(&f[18], h.end);
  std::copy(payload.begin(), payload.end(), f.begin() + kFrameHeaderSize);
  return f;
}

Bytes EncodeFrame(std::uint16_t route, std::uint16_t type, std::uint32_t reference,
                  std::span<const std::uint8_t> payload) {
  FrameHeader h;
  h.route = route;
  h.type = type;
  h.reference = reference;
  // Fits 16 bits for payloads of up to 65511 bytes.
  h.size = static_cast<std::uint16_t>(kFrameHeaderSize + payload.size());
  h.end = static_cast<std::uint16_t>(payload.size());
  return EncodeRawFrame(h, payload);
}

std::optional<FrameHeader> DecodeHeader(std::span<const std::uint8_t> f) {
  if (f.size() < kFrameHeaderSize) return std::nullopt;
  FrameHeader h;
  h.route = GetBE16(f, 4);
  h.type = GetBE16(f, 6);
  h.reference = GetBE32(f, 8);
  h.size = GetBE16(f, 12);
  h.offset = GetBE16(f, 16);
  h.end = GetBE16(f, 18);
  return h;
}

std::optional<std::span<const std::uint8_t>> Payload(std::span<const std::uint8_t> f) {
  auto h = DecodeHeader(f);
  // Both offsets count from the end of the header: with offset 0 and end 16, a 40-byte frame
  // yields bytes 24 to 39, while end 17 yields nothing.
  if (!h || h->end < h->offset || kFrameHeaderSize + h->end > f.size()) return std::nullopt;
  return f.subspan(kFrameHeaderSize + h->offset, h->end - h->offset);
}

Bytes InterruptPacket(std::uint8_t kind, std::uint32_t bulkLength) {
  Bytes p(kInterruptPacketSize, 0);
  if (kind == kIrqBulkAvailable) PutBE32(&p[0], bulkLength);
  p[7] = kind;
  return p;
}

}  // namespace sim::usbadapter

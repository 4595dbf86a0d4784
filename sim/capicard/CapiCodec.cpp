/*
 * Reads and builds binary messages with little-endian numbers and length-prefixed structs. Reader
 * moves through a byte span and, once a read runs past the end, returns zeros or empty spans from
 * then on, so a caller can parse first and check once. Writer appends fields after a header whose
 * length stays 0 until Finish.
 */
#include "sim/capicard/CapiCodec.h"

namespace sim::capicard::capi {

// Out of range gives 0, the same as a stored zero, so callers check the size first. Bytes 34 12
// read as 0x1234.
std::uint16_t GetU16(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t GetU32(std::span<const std::uint8_t> b, std::size_t at) {
  if (at + 4 > b.size()) return 0;
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

void PutU16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  if (at + 2 > b.size()) return;
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Input that is too short leaves h untouched; a bad length returns false with h already filled.
// Bytes beyond length are allowed, as Finish can append data there.
bool ParseHeader(std::span<const std::uint8_t> bytes, Header& h) {
  if (bytes.size() < kHeaderSize) return false;
  h.length = GetU16(bytes, 0);
  h.applId = GetU16(bytes, 2);
  h.command = bytes[4];
  h.subcommand = bytes[5];
  h.number = GetU16(bytes, 6);
  return h.length >= kHeaderSize && h.length <= bytes.size();
}

// Checks without advancing. A failure sticks, so later smaller reads fail too.
bool Reader::Take(std::size_t n) {
  if (!ok_ || pos_ + n > bytes_.size()) {
    ok_ = false;
    return false;
  }
  return true;
}

std::uint8_t Reader::U8() {
  if (!Take(1)) return 0;
  return bytes_[pos_++];
}

std::uint16_t Reader::U16() {
  if (!Take(2)) return 0;
  std::uint16_t v = GetU16(bytes_, pos_);
  pos_ += 2;
  return v;
}

std::uint32_t Reader::U32() {
  if (!Take(4)) return 0;
  std::uint32_t v = GetU32(bytes_, pos_);
  pos_ += 4;
  return v;
}

std::uint64_t Reader::U64() {
  // Separate statements fix the order: the low half comes first.
  std::uint64_t lo = U32();
  std::uint64_t hi = U32();
  return lo | (hi << 32);
}

// Returns a view into the input, not a copy. An empty result may be an empty struct or a failure;
// ok_ tells them apart.
std::span<const std::uint8_t> Reader::Struct() {
  std::size_t len = U8();
  if (!ok_) return {};
  if (len == 0xFF) {
    len = U16();
    if (!ok_) return {};
  }
  if (!Take(len)) return {};
  auto s = bytes_.subspan(pos_, len);
  pos_ += len;
  return s;
}

Writer::Writer(std::uint16_t applId, std::uint8_t command, std::uint8_t subcommand, std::uint16_t number) {
  out_.reserve(64);
  U16(0).U16(applId).U8(command).U8(subcommand).U16(number);
}

Writer& Writer::U8(std::uint8_t v) {
  out_.push_back(v);
  return *this;
}

Writer& Writer::U16(std::uint16_t v) {
  out_.push_back(static_cast<std::uint8_t>(v));
  out_.push_back(static_cast<std::uint8_t>(v >> 8));
  return *this;
}

Writer& Writer::U32(std::uint32_t v) { return U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16)); }

Writer& Writer::U64(std::uint64_t v) { return U32(static_cast<std::uint32_t>(v)).U32(static_cast<std::uint32_t>(v >> 32)); }

Writer& Writer::Struct(std::span<const std::uint8_t> content) {
  // 0xFF marks the long form, so 254 is the largest one-byte length; 255 is written as FF FF 00.
  if (content.size() < 0xFF) {
    U8(static_cast<std::uint8_t>(content.size()));
  } else {
    U8(0xFF).U16(static_cast<std::uint16_t>(content.size()));
  }
  out_.insert(out_.end(), content.begin(), content.end());
  return *this;
}

// Reserves one length byte and returns its index, which stays valid when the buffer grows.
std::size_t Writer::Begin() {
  out_.push_back(0);
  return out_.size() - 1;
}

Writer& Writer::End(std::size_t position) {
  if (position >= out_.size()) return *this;
  std::size_t len = out_.size() - position - 1;
  if (len < 0xFF) {
    out_[position] = static_cast<std::uint8_t>(len);
  } else {
    out_[position] = 0xFF;
    std::uint8_t l[2] = {static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8)};
    // The long form needs two more bytes, which shifts the content: 300 bytes get the prefix FF 2C
    // 01. Nested structs must therefore be ended innermost first.
    out_.insert(out_.begin() + static_cast<std::ptrdiff_t>(position) + 1, l, l + 2);
  }
  return *this;
}

std::vector<std::uint8_t> Writer::Finish(std::span<const std::uint8_t> trailingData) {
  // Set before the trailing data is added, so length leaves that data out. The buffer is then
  // moved away, which ends the writer's use.
  PutU16(out_, 0, static_cast<std::uint16_t>(out_.size()));
  out_.insert(out_.end(), trailingData.begin(), trailingData.end());
  return std::move(out_);
}

}  // namespace sim::capicard::capi

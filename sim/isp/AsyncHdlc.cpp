/*
 * Wraps PPP frames for a byte stream and takes them out again, with a checksum over each frame.
 * The deframer keeps its partial frame, escape state and sync between Feed calls, so input may be
 * split at any byte. Bytes before the first flag are ignored, as are those after an overlong frame
 * until the next flag.
 */
#include "sim/isp/AsyncHdlc.h"

namespace sim::isp {

namespace {
constexpr std::uint8_t kFlag = 0x7E, kEscape = 0x7D;
constexpr std::size_t kMaxFrame = 8192;
}  // namespace

std::uint16_t PppFcs16(std::span<const std::uint8_t> bytes, std::uint16_t fcs) {
  for (std::uint8_t b : bytes) {
    fcs ^= b;
    for (int i = 0; i < 8; ++i) fcs = static_cast<std::uint16_t>(fcs & 1 ? (fcs >> 1) ^ 0x8408 : fcs >> 1);
  }
  return fcs;
}

std::vector<std::uint8_t> AsyncFrame(std::span<const std::uint8_t> frame, std::uint32_t accm) {
  std::vector<std::uint8_t> out{kFlag};
  auto put = [&](std::uint8_t c) {
    if (c == kFlag || c == kEscape || (c < 0x20 && (accm >> c) & 1)) {
      out.push_back(kEscape);
      out.push_back(static_cast<std::uint8_t>(c ^ 0x20));
    } else {
      out.push_back(c);
    }
  };
  for (std::uint8_t c : frame) put(c);
  std::uint16_t fcs = static_cast<std::uint16_t>(~PppFcs16(frame));
  // Low byte first. Only in this order does the checksum over frame and FCS together come out as
  // the fixed value Feed compares with.
  put(static_cast<std::uint8_t>(fcs));
  put(static_cast<std::uint8_t>(fcs >> 8));
  out.push_back(kFlag);
  return out;
}

std::vector<std::vector<std::uint8_t>> AsyncDeframer::Feed(std::span<const std::uint8_t> bytes) {
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::uint8_t c : bytes) {
    if (c == kFlag) {
      if (synced_ && frame_.size() >= 4) {
        if (PppFcs16(frame_) == 0xF0B8) {  // the good-FCS residue
          frame_.resize(frame_.size() - 2);
          frames.push_back(std::move(frame_));
        } else {
          ++bad_;
        }
      } else if (synced_ && !frame_.empty()) {
        ++bad_;
      }
      frame_.clear();
      escape_ = false;
      synced_ = true;
      continue;
    }
    if (!synced_) continue;
    // Tested before unescaping: a real 0x03 arrives as 0x7D 0x23 and is kept, while a bare 0x03 is
    // dropped.
    if (c < 0x20 && (accm_ >> c) & 1) continue;
    if (c == kEscape) {
      escape_ = true;
      continue;
    }
    if (escape_) {
      c ^= 0x20;
      escape_ = false;
    }
    if (frame_.size() >= kMaxFrame) {
      ++bad_;
      frame_.clear();
      synced_ = false;
      continue;
    }
    frame_.push_back(c);
  }
  return frames;
}

}  // namespace sim::isp

#pragma once
// PPP in HDLC-like framing for asynchronous links (RFC 1662): flags,
// control-escape with the async control character map, FCS-16.
#include <cstdint>
#include <span>
#include <vector>

namespace sim::isp {

std::uint16_t PppFcs16(std::span<const std::uint8_t> bytes, std::uint16_t fcs = 0xFFFF);

// The frame between flags with its FCS; 0x7E, 0x7D and the control
// characters whose bit is set in accm escaped.
std::vector<std::uint8_t> AsyncFrame(std::span<const std::uint8_t> frame, std::uint32_t accm);

// Frames out of a byte stream. Control characters of the receive map that
// arrive unescaped were inserted on the way and are dropped.
class AsyncDeframer {
 public:
  void SetAccm(std::uint32_t accm) { accm_ = accm; }
  // The frames the bytes complete, FCS checked and removed.
  std::vector<std::vector<std::uint8_t>> Feed(std::span<const std::uint8_t> bytes);
  std::uint64_t BadFrames() const { return bad_; }

 private:
  std::uint32_t accm_ = 0xFFFFFFFF;
  std::vector<std::uint8_t> frame_;
  bool escape_ = false;
  bool synced_ = false;
  std::uint64_t bad_ = 0;
};

}  // namespace sim::isp

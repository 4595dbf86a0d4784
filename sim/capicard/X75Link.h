#pragma once
// The X.75 (LAPB, modulo 8) frames of a B channel as the emulated cards and
// the packet network's access speak them: address, control, information.
// Every station uses one address; acknowledgements come from the receiver
// once the frame's data is taken, so N(R) is also the flow control.
#include <cstdint>

namespace sim::x75 {

inline constexpr std::uint8_t kAddress = 0x01;
inline constexpr std::uint8_t kSabm = 0x3F, kUa = 0x73, kDisc = 0x53, kDm = 0x1F;
inline constexpr int kWindow = 7;

inline std::uint8_t IControl(std::uint8_t ns, std::uint8_t nr) {
  return static_cast<std::uint8_t>((ns & 7) << 1 | (nr & 7) << 5);
}
inline std::uint8_t RrControl(std::uint8_t nr) { return static_cast<std::uint8_t>(0x01 | (nr & 7) << 5); }
inline bool IsIFrame(std::uint8_t control) { return (control & 1) == 0; }
inline bool IsRr(std::uint8_t control) { return (control & 0x0F) == 0x01; }
inline std::uint8_t Nr(std::uint8_t control) { return control >> 5; }

// A sender's state: V(S) and the frames sent and not yet acknowledged.
struct SendState {
  std::uint8_t vs = 0;
  int unacked = 0;
  // N(R) of a received frame: false when it acknowledges frames never sent.
  bool Acknowledge(std::uint8_t nr) {
    std::uint8_t va = static_cast<std::uint8_t>((vs - unacked) & 7);
    int acked = (nr - va) & 7;
    if (acked > unacked) return false;
    unacked -= acked;
    return true;
  }
  std::uint8_t Next() {
    std::uint8_t ns = vs;
    vs = static_cast<std::uint8_t>((vs + 1) & 7);
    ++unacked;
    return ns;
  }
};

}  // namespace sim::x75

#pragma once
// The X.25 packet layer on its own, for tests, the fuzz target and the
// benchmark: one connection record whose packets and application messages
// are collected, with helpers that play the network side.
#include <cstdint>
#include <memory>
#include <vector>

#include "windows/zelvwan/core/X25Packet.h"

namespace zelvwan::testing {

class X25Harness {
 public:
  using Bytes = std::vector<std::uint8_t>;
  // cardFamily: 1 and 4 keep one X.75 frame outstanding.
  explicit X25Harness(USHORT cardFamily = 2);
  ~X25Harness();
  X25Harness(const X25Harness&) = delete;
  X25Harness& operator=(const X25Harness&) = delete;

  X25Struct* x() { return x_.get(); }
  // A packet from the network.
  void In(const Bytes& packet) { X25DataInd(x_.get(), packet.data(), static_cast<ULONG>(packet.size())); }
  // The oldest packet sent and not yet taken (empty when none).
  Bytes Take();
  USHORT AppCommand(std::size_t i) const;
  // An outgoing call up to data transfer on channel 1 with window W, the
  // collected packets and messages cleared.
  void Connect(UCHAR window = 2);
  // A DATA_B3_REQ of the application on a channel; FALSE when refused.
  bool Data(const Bytes& data, USHORT flags = 0, USHORT handle = 0, USHORT channel = 1);
  // Counts only, nothing kept (the benchmark).
  void Discard(bool discard) { discard_ = discard; }

  X25Env env{};
  std::vector<Bytes> packets;
  std::vector<Bytes> app;
  std::size_t packetCount = 0;
  std::size_t appCount = 0;

 private:
  std::unique_ptr<X25Struct> x_;
  bool discard_ = false;
};

}  // namespace zelvwan::testing

#pragma once
// Records of the private OIDs between zelvwan and its protocol drivers
// (ZelvCAPI, zelvcom), little-endian, encoded and decoded field by field.
#include <cstddef>
#include <cstdint>
#include <span>

namespace zelv {

inline constexpr std::uint32_t OID_PRIVATE_DEBUG_CMD = 0xFF01010A;

// Targets and operations of a debug command.
inline constexpr std::uint16_t kDebugTargetWan = 1;
inline constexpr std::uint16_t kDebugTargetCom = 2;
inline constexpr std::uint16_t kDebugTargetFirmware = 255;
inline constexpr std::uint16_t kDebugOpSetMask = 1;
inline constexpr std::uint16_t kDebugOpBuffer = 2;
inline constexpr std::uint16_t kDebugOpRead = 3;

// DebugCmdRecord, 24 octets: target driver id, controller or port,
// operation, value (mask, buffer size or read size), the output buffer (a
// handle of the machine's handle table, kDebugOutputTag, naming a
// DebugOutputBuffer), bytes delivered (out), status (out).
struct DebugCmdRecord {
  std::uint16_t target = 0;
  std::uint16_t controller = 0;
  std::uint16_t operation = 0;
  std::uint32_t value = 0;
  std::uint32_t output = 0;
  std::uint32_t bytesDelivered = 0;
  std::uint32_t status = 0;

  static constexpr std::size_t kSize = 24;
  // False when fewer than kSize octets are given.
  bool Decode(std::span<const std::uint8_t> in);
  bool Encode(std::span<std::uint8_t> out) const;
};

// What the output handle of a read command names: a buffer in system space
// that the sender keeps valid for the call.
inline constexpr std::uint32_t kDebugOutputTag = 0x44424F55;  // 'DBOU'
struct DebugOutputBuffer {
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};

namespace detail {
inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, static_cast<std::uint16_t>(v));
  Put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
}  // namespace detail

inline bool DebugCmdRecord::Decode(std::span<const std::uint8_t> in) {
  if (in.size() < kSize) return false;
  const std::uint8_t* p = in.data();
  target = detail::Get16(p);
  controller = detail::Get16(p + 2);
  operation = detail::Get16(p + 4);
  value = detail::Get32(p + 8);
  output = detail::Get32(p + 12);
  bytesDelivered = detail::Get32(p + 16);
  status = detail::Get32(p + 20);
  return true;
}

inline bool DebugCmdRecord::Encode(std::span<std::uint8_t> out) const {
  if (out.size() < kSize) return false;
  std::uint8_t* p = out.data();
  detail::Put16(p, target);
  detail::Put16(p + 2, controller);
  detail::Put16(p + 4, operation);
  detail::Put16(p + 6, 0);
  detail::Put32(p + 8, value);
  detail::Put32(p + 12, output);
  detail::Put32(p + 16, bytesDelivered);
  detail::Put32(p + 20, status);
  return true;
}

}  // namespace zelv

#pragma once
// The sharing protocol's framing, shared by the server and the client of
// the emulated Mac bundle: a 16-byte header of four little-endian u32
// {message id, function, message number, total length}, then the payload.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/world/ByteOrder.h"

namespace sim::vinshare {

inline constexpr std::uint32_t kCapiCall = 0x00037010;
inline constexpr std::uint32_t kControl = 0x00037110;
inline constexpr std::size_t kHeader = 16;
inline constexpr std::size_t kInfoSize = 160;  // the server-information answer, header included
inline constexpr std::uint16_t kNoAccess = 0xF00D;

// Little-endian payload building.
struct Out {
  std::vector<std::uint8_t> b;
  Out& U8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Out& U16(std::uint16_t v) {
    b.resize(b.size() + 2);
    emu::PutLe16(&b[b.size() - 2], v);
    return *this;
  }
  Out& U32(std::uint32_t v) {
    b.resize(b.size() + 4);
    emu::PutLe32(&b[b.size() - 4], v);
    return *this;
  }
  Out& Raw(std::span<const std::uint8_t> bytes) {
    b.insert(b.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Out& Text(const std::string& s, bool zero) {
    b.insert(b.end(), s.begin(), s.end());
    if (zero) b.push_back(0);
    return *this;
  }
};

// One message: header and payload.
inline std::vector<std::uint8_t> Message(std::uint32_t id, std::uint32_t function, std::uint32_t number,
                                         std::span<const std::uint8_t> payload) {
  Out o;
  o.U32(id).U32(function).U32(number).U32(static_cast<std::uint32_t>(kHeader + payload.size())).Raw(payload);
  return o.b;
}

}  // namespace sim::vinshare

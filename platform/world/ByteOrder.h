/*
 * Builds integers from single bytes, so neither the host's byte order nor the pointer's alignment
 * matters. The 32-bit forms combine two 16-bit ones and differ in which half comes first.
 */
#pragma once
// Fixed-width fields of wire and record layouts, little- and big-endian;
// the caller has checked the bounds.
#include <cstdint>

namespace emu {

inline std::uint16_t GetLe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t GetLe32(const std::uint8_t* p) {
  // The upper half is widened before the shift; as a promoted int, 0x8000 << 16 would not fit.
  return static_cast<std::uint32_t>(GetLe16(p)) | static_cast<std::uint32_t>(GetLe16(p + 2)) << 16;
}
inline void PutLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutLe32(std::uint8_t* p, std::uint32_t v) {
  PutLe16(p, static_cast<std::uint16_t>(v));
  PutLe16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

inline std::uint16_t GetBe16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
inline std::uint32_t GetBe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(GetBe16(p)) << 16 | GetBe16(p + 2);
}
// 0x1234 is stored as 12 34, where PutLe16 would store 34 12.
inline void PutBe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void PutBe32(std::uint8_t* p, std::uint32_t v) {
  PutBe16(p, static_cast<std::uint16_t>(v >> 16));
  PutBe16(p + 2, static_cast<std::uint16_t>(v));
}

}  // namespace emu

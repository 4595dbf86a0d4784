/*
 * Declares an incremental MD5 hasher: a caller constructs it, feeds data in pieces through Update
 * and takes the 16-octet digest from Final.
 */
#pragma once
// MD5 (RFC 1321), for CHAP-MD5.
#include <array>
#include <cstdint>
#include <span>

namespace emu::ppp {

using Md5Digest = std::array<std::uint8_t, 16>;

class Md5 {
 public:
  Md5();
  void Update(std::span<const std::uint8_t> data);
  Md5Digest Final();

 private:
  void Block(const std::uint8_t* block);
  std::uint32_t state_[4];
  std::uint64_t length_ = 0;
  std::uint8_t buffer_[64];
  std::size_t fill_ = 0;
};

Md5Digest Md5Of(std::span<const std::uint8_t> data);

}  // namespace emu::ppp

/*
 * Builds and checks the test images for the adapter's RAM firmware and boot ROM, and builds the
 * router's ROM image. Bodies come from a generator with fixed seeds, so equal arguments give equal
 * images. Each Check function reads back the layout its Make function writes and returns the
 * version, or nothing if a test fails.
 */
#include "sim/usbadapter/Firmware.h"

#include <cstdio>

#include "sim/usbadapter/Frame.h"

namespace sim::usbadapter {

std::uint32_t Crc32(std::span<const std::uint8_t> data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : data) {
    crc ^= b;
    // Subtracting the low bit from 0 gives all ones or all zeros, so the polynomial is applied
    // only when a 1 is shifted out.
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

namespace {
// Body bytes that never hold a form feed.
Bytes Body(std::size_t size, std::uint32_t seed) {
  Bytes b(size);
  std::uint32_t x = seed ? seed : 1;
  for (auto& c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<std::uint8_t>(x >> 16);
    // A form feed separates the parts of a router image, so one inside a body would split it in
    // the wrong place.
    if (c == 0x0C) c = 0x0D;
  }
  return b;
}
// Formats into a local buffer and copies eight digits, so the terminating NUL doesn't overwrite
// the byte behind the field.
void PutHex(Bytes& b, std::size_t at, std::uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(text[i]);
}
}  // namespace

Bytes MakeFirmwareImage(const std::string& version, std::size_t bodySize) {
  Bytes body = Body(bodySize, 7);
  Bytes image(kFirmwareHeaderSize, 0);
  image[0] = 'V';
  image[1] = 'U';
  image[2] = 'F';
  image[3] = 'W';
  PutBE16(&image[4], 1);
  PutBE32(&image[8], static_cast<std::uint32_t>(bodySize));
  PutBE32(&image[12], Crc32(body));
  // At most 15 characters are copied, which leaves a NUL at the end of the 16-byte field.
  for (std::size_t i = 0; i < version.size() && i < 15; ++i) image[16 + i] = static_cast<std::uint8_t>(version[i]);
  image.insert(image.end(), body.begin(), body.end());
  return image;
}

std::optional<std::string> CheckFirmwareImage(std::span<const std::uint8_t> image) {
  if (image.size() < kFirmwareHeaderSize) return std::nullopt;
  if (image[0] != 'V' || image[1] != 'U' || image[2] != 'F' || image[3] != 'W' || GetBE16(image, 4) != 1)
    return std::nullopt;
  std::uint32_t length = GetBE32(image, 8);
  // The size must match exactly: with a body length of 10000 only an image of 10032 bytes passes.
  if (image.size() != kFirmwareHeaderSize + length) return std::nullopt;
  if (Crc32(image.subspan(kFirmwareHeaderSize)) != GetBE32(image, 12)) return std::nullopt;
  std::string version;
  for (std::size_t i = 16; i < 32 && image[i]; ++i) version += static_cast<char>(image[i]);
  return version;
}

Bytes MakeBootRomImage(const std::string& version, std::size_t size) {
  Bytes image = Body(size, 11);
  // A smaller image or a shorter version text gets no version written. "1.3.0" is stored as
  // "11..33..00" from byte 1024.
  if (size >= kBootRomMinSize && version.size() >= 5) {
    const char parts[3] = {version[0], version[2], version[4]};
    std::size_t at = 1024;
    for (int i = 0; i < 3; ++i) {
      image[at++] = static_cast<std::uint8_t>(parts[i]);
      image[at++] = static_cast<std::uint8_t>(parts[i]);
      if (i < 2) {
        image[at++] = '.';
        image[at++] = '.';
      }
    }
  }
  return image;
}

std::optional<std::string> CheckBootRomImage(std::span<const std::uint8_t> image) {
  // The ten version bytes end at 1033, so this size keeps the reads below in range.
  if (image.size() < kBootRomMinSize) return std::nullopt;
  const std::uint8_t* v = image.data() + 1024;
  if (v[0] != v[1] || v[2] != '.' || v[3] != '.' || v[4] != v[5] || v[6] != '.' || v[7] != '.' || v[8] != v[9])
    return std::nullopt;
  return std::string{static_cast<char>(v[0]), '.', static_cast<char>(v[4]), '.', static_cast<char>(v[8])};
}

Bytes MakeRouterImage(std::uint32_t version, std::size_t flmSize, std::size_t romFirmwareSize) {
  std::string header = "Fennowagon II ROM image\r\nVersion: " + std::to_string(version) + "\r\n";
  Bytes image(header.begin(), header.end());
  // Eleven bytes hold the tag and the length digits; the ROM-firmware part needs 516 to reach the
  // device id. The length written is the one after this raising.
  Bytes flm = Body(flmSize < 11 ? 11 : flmSize, 3);
  flm[0] = 'F';
  flm[1] = 'L';
  flm[2] = 'M';
  PutHex(flm, 3, static_cast<std::uint32_t>(flm.size()));
  Bytes rfw = Body(romFirmwareSize < 516 ? 516 : romFirmwareSize, 5);
  rfw[0] = 'R';
  rfw[1] = 'F';
  rfw[2] = 'W';
  PutHex(rfw, 3, static_cast<std::uint32_t>(rfw.size()));
  // Follows the three-byte tag and eight length digits; version 121 is written as "00000079",
  // while the text header has it in decimal.
  PutHex(rfw, 11, version);
  for (int i = 512; i < 516; ++i) rfw[i] = 0;
  image.push_back(0x0C);
  image.push_back('\n');
  image.insert(image.end(), flm.begin(), flm.end());
  image.push_back(0x0C);
  image.push_back('\n');
  image.insert(image.end(), rfw.begin(), rfw.end());
  return image;
}

}  // namespace sim::usbadapter

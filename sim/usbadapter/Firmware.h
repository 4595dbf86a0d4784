#pragma once
// The images the Vintorra USB adapter and the Fennowagon II router take.
//
// RAM firmware, the file "VinUSBFW.bin" in the drivers folder. The driver
// sends it whole and unchanged; the adapter checks it when told to start:
//   0   "VUFW"
//   4   u16 BE format version, 1
//   6   u16 BE reserved, 0
//   8   u32 BE body length
//   12  u32 BE CRC-32 (IEEE, reflected, as zip) of the body
//   16  16 bytes version text, NUL-padded
//   32  the body
// A file that is shorter than its header says, longer, or whose body does
// not match the CRC is refused: the adapter restarts its boot loader and
// reports the self-test diagnostic kDiagBadFirmware.
//
// Boot ROM of the adapter: at least 1,034 bytes; bytes 1024-1033 hold the
// version "a.b.c" with every byte doubled: a a . . b b . . c c.
//
// Router ROM image: a text header up to the first form feed whose last
// ": <number>" is the image version, then a form feed and one byte, the
// FLM part, a form feed and one byte, the ROM-firmware part. Each part
// starts with its tag ("FLM" or "RFW") and its whole length as 8 hex
// digits; the ROM-firmware part has its version as 8 hex digits behind
// that and at least 516 bytes (the driver writes the device id, big-endian,
// over bytes 512-515). No part contains a form feed.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim::usbadapter {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* kFirmwareFileName = "VinUSBFW.bin";
inline constexpr std::size_t kFirmwareHeaderSize = 32;
inline constexpr std::size_t kBootRomMinSize = 1034;

// Self-test diagnostic codes the emulated devices report.
inline constexpr std::uint8_t kDiagBadFirmware = 0x41;
inline constexpr std::uint8_t kDiagBadBootRom = 0x42;

std::uint32_t Crc32(std::span<const std::uint8_t> data);

// A valid RAM firmware of bodySize bytes.
Bytes MakeFirmwareImage(const std::string& version = "2.04", std::size_t bodySize = 10000);
// The version text of a valid image; nothing otherwise.
std::optional<std::string> CheckFirmwareImage(std::span<const std::uint8_t> image);

// A boot-ROM image of the given size with version "a.b.c" (three characters).
Bytes MakeBootRomImage(const std::string& version = "1.3.0", std::size_t size = 2048);
std::optional<std::string> CheckBootRomImage(std::span<const std::uint8_t> image);

// A router ROM image of the given version with parts of the given sizes.
Bytes MakeRouterImage(std::uint32_t version = 121, std::size_t flmSize = 6000, std::size_t romFirmwareSize = 9000);

}  // namespace sim::usbadapter

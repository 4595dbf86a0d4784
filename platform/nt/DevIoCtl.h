#pragma once
// Device I/O control codes as both sides build them: the kernel-mode driver
// that serves a code and the user-mode program that sends it.
#include <cstdint>

// Transfer methods (bits 0-1 of a code).
inline constexpr std::uint32_t METHOD_BUFFERED = 0;
inline constexpr std::uint32_t METHOD_IN_DIRECT = 1;
inline constexpr std::uint32_t METHOD_OUT_DIRECT = 2;
inline constexpr std::uint32_t METHOD_NEITHER = 3;

// Rights the caller's handle needs (bits 14-15).
inline constexpr std::uint32_t FILE_ANY_ACCESS = 0;
inline constexpr std::uint32_t FILE_SPECIAL_ACCESS = 0;
inline constexpr std::uint32_t FILE_READ_ACCESS = 1;
inline constexpr std::uint32_t FILE_WRITE_ACCESS = 2;

// Device types (bits 16-31); 0x8000 and up belong to the device's maker.
inline constexpr std::uint32_t FILE_DEVICE_NETWORK = 0x12;
inline constexpr std::uint32_t FILE_DEVICE_NULL = 0x15;
inline constexpr std::uint32_t FILE_DEVICE_SERIAL_PORT = 0x1B;
inline constexpr std::uint32_t FILE_DEVICE_UNKNOWN = 0x22;
inline constexpr std::uint32_t FILE_DEVICE_BUS_EXTENDER = 0x2A;
inline constexpr std::uint32_t FILE_DEVICE_MODEM = 0x2B;

constexpr std::uint32_t CTL_CODE(std::uint32_t deviceType, std::uint32_t function, std::uint32_t method,
                                 std::uint32_t access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}
constexpr std::uint32_t DEVICE_TYPE_FROM_CTL_CODE(std::uint32_t code) { return code >> 16; }
constexpr std::uint32_t METHOD_FROM_CTL_CODE(std::uint32_t code) { return code & 3; }
constexpr std::uint32_t ACCESS_FROM_CTL_CODE(std::uint32_t code) { return (code >> 14) & 3; }

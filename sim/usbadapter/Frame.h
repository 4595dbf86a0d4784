#pragma once
// The frame protocol of the Vintorra USB adapter as its firmware speaks it:
// one frame per bulk transfer, a 24-byte big-endian header and the payload;
// 12-byte interrupt packets announce frames to the host and confirm the
// host's frames.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim::usbadapter {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kFrameHeaderSize = 24;
inline constexpr std::size_t kInterruptPacketSize = 12;
inline constexpr std::size_t kHostReadSize = 4096;  // what the host reads per bulk transfer

// Routes.
inline constexpr std::uint16_t kRouteCapi = 0x5000;
inline constexpr std::uint16_t kRouteInit = 0x0300;
inline constexpr std::uint16_t kRouteTrace = 0x0001;

// Frame types.
enum FrameType : std::uint16_t {
  DL_DATA_IND = 0x0102,
  TL_MESSAGE_CONF = 0x0201,
  TL_MESSAGE_REQ = 0x0241,
  TL_REGISTER_REQ = 0x0242,
  TL_RELEASE_REQ = 0x0243,
  TL_PROFILE_REQ = 0x0244,
  TL_REGISTER_CONF = 0x0262,
  TL_RELEASE_CONF = 0x0263,
  TL_PROFILE_CONF = 0x0264,
  INIT_LIFE_IND = 0x0308,
  LIFE_IND = 0x0309,
  INIT_SELFTEST_IND = 0x0310,
  INIT_UPDATE_READY_IND = 0x0311,
  INIT_LOAD_DATA_REQ = 0x0341,
  INIT_LOAD_RAM_REQ = 0x0342,
  INIT_START_REQ = 0x0343,
  COLDSTART_REQ = 0x0345,
  VINUSB_LOAD_ROM_CONF = 0x0362,
  FW_TRACE_IND = 0x7F81,
  FW_TRACE_REQ = 0x7FC1,
};

// Interrupt packet kinds (byte 7).
inline constexpr std::uint8_t kIrqBulkAvailable = 0;
inline constexpr std::uint8_t kIrqFrameConfirmation = 1;

// The vendor control request that announces each host frame.
inline constexpr std::uint8_t kVendorRequest = 0x32;
inline constexpr std::uint16_t kVendorIndex = 1;

// Where the device id block goes.
inline constexpr std::uint32_t kDeviceIdReference = 0x200;

struct FrameHeader {
  std::uint16_t route = 0;
  std::uint16_t type = 0;
  std::uint32_t reference = 0;
  std::uint16_t size = 0;
  std::uint16_t offset = 0;
  std::uint16_t end = 0;
};

// A frame as the firmware builds it: size = 24 + payload, offset 0, end = payload length.
Bytes EncodeFrame(std::uint16_t route, std::uint16_t type, std::uint32_t reference, std::span<const std::uint8_t> payload);
// A frame with every header field as given (faults).
Bytes EncodeRawFrame(const FrameHeader& header, std::span<const std::uint8_t> payload);
// The header of the bytes; nothing when fewer than 24 are given.
std::optional<FrameHeader> DecodeHeader(std::span<const std::uint8_t> frame);
// The payload [24 + offset, 24 + end) when it lies inside the bytes.
std::optional<std::span<const std::uint8_t>> Payload(std::span<const std::uint8_t> frame);

Bytes InterruptPacket(std::uint8_t kind, std::uint32_t bulkLength = 0);

std::uint16_t GetBE16(std::span<const std::uint8_t> b, std::size_t at);
std::uint32_t GetBE32(std::span<const std::uint8_t> b, std::size_t at);
void PutBE16(std::uint8_t* p, std::uint16_t v);
void PutBE32(std::uint8_t* p, std::uint32_t v);

}  // namespace sim::usbadapter

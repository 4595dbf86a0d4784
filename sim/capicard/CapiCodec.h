#pragma once
// A small CAPI 2.0 message codec as card firmware needs it: the 8-byte
// header, little-endian words and structures (a length byte, or 0xFF and a
// u16 length for 255 bytes and more). Reads are bounds-checked: a read past
// the end yields zeros and empty structures and clears Ok().
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim::capicard::capi {

// Commands.
constexpr std::uint8_t kAlert = 0x01;
constexpr std::uint8_t kConnect = 0x02;
constexpr std::uint8_t kConnectActive = 0x03;
constexpr std::uint8_t kDisconnect = 0x04;
constexpr std::uint8_t kListen = 0x05;
constexpr std::uint8_t kInfo = 0x08;
constexpr std::uint8_t kSelectBProtocol = 0x41;
constexpr std::uint8_t kFacility = 0x80;
constexpr std::uint8_t kConnectB3 = 0x82;
constexpr std::uint8_t kConnectB3Active = 0x83;
constexpr std::uint8_t kDisconnectB3 = 0x84;
constexpr std::uint8_t kDataB3 = 0x86;
constexpr std::uint8_t kResetB3 = 0x87;
constexpr std::uint8_t kConnectB3T90Active = 0x88;
constexpr std::uint8_t kManufacturer = 0xFF;

// Subcommands.
constexpr std::uint8_t kReq = 0x80;
constexpr std::uint8_t kConf = 0x81;
constexpr std::uint8_t kInd = 0x82;
constexpr std::uint8_t kResp = 0x83;

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kDataB3Size = 22;     // DATA_B3 with a 32-bit data field
constexpr std::size_t kDataB3Size64 = 30;   // with the 64-bit data field behind it
constexpr std::size_t kMaxToHost = 4120;    // message and DATA_B3_IND data together
constexpr std::size_t kMaxIndData = kMaxToHost - kDataB3Size;

// Info and reason values.
namespace info {
constexpr std::uint16_t kOk = 0x0000;
constexpr std::uint16_t kAlertAlreadySent = 0x0003;
constexpr std::uint16_t kLogicalBlockTooSmall = 0x1002;
constexpr std::uint16_t kIllegalApplId = 0x1101;
constexpr std::uint16_t kIllegalCommand = 0x1102;
constexpr std::uint16_t kQueueFull = 0x1103;
constexpr std::uint16_t kNotInState = 0x2001;
constexpr std::uint16_t kIllegalIdentifier = 0x2002;  // controller, PLCI or NCCI
constexpr std::uint16_t kNoPlci = 0x2003;
constexpr std::uint16_t kNoNcci = 0x2004;
constexpr std::uint16_t kIllegalParameter = 0x2007;
constexpr std::uint16_t kB1NotSupported = 0x3001;
constexpr std::uint16_t kB2NotSupported = 0x3002;
constexpr std::uint16_t kB3NotSupported = 0x3003;
constexpr std::uint16_t kCipUnknown = 0x3009;
constexpr std::uint16_t kFacilityNotSupported = 0x300B;
constexpr std::uint16_t kDataLengthNotSupported = 0x300C;
constexpr std::uint16_t kResetNotSupported = 0x300D;
constexpr std::uint16_t kServiceNotSupported = 0x300E;
// Reasons of DISCONNECT_IND and DISCONNECT_B3_IND.
constexpr std::uint16_t kLayer1Error = 0x3301;
constexpr std::uint16_t kLayer2Error = 0x3302;
constexpr std::uint16_t kLayer3Error = 0x3303;
constexpr std::uint16_t kAnotherApplication = 0x3304;
constexpr std::uint16_t kNetworkCause = 0x3480;  // | Q.850 cause
}  // namespace info

struct Header {
  std::uint16_t length = 0;
  std::uint16_t applId = 0;
  std::uint8_t command = 0;
  std::uint8_t subcommand = 0;
  std::uint16_t number = 0;
};

// Reads the header; false when fewer than 8 bytes are given or the length
// field is below 8 or beyond the bytes given.
bool ParseHeader(std::span<const std::uint8_t> bytes, Header& header);

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes, std::size_t offset = 0) : bytes_(bytes), pos_(offset) {
    if (offset > bytes.size()) ok_ = false;
  }
  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  std::uint64_t U64();
  // The content of the structure at the position.
  std::span<const std::uint8_t> Struct();
  // True at the end of the bytes (optional trailing parameters absent).
  bool AtEnd() const { return pos_ >= bytes_.size(); }
  bool Ok() const { return ok_; }
  std::size_t Offset() const { return pos_; }

 private:
  bool Take(std::size_t n);
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

class Writer {
 public:
  Writer(std::uint16_t applId, std::uint8_t command, std::uint8_t subcommand, std::uint16_t number);
  Writer& U8(std::uint8_t v);
  Writer& U16(std::uint16_t v);
  Writer& U32(std::uint32_t v);
  Writer& U64(std::uint64_t v);
  Writer& Struct(std::span<const std::uint8_t> content);
  Writer& Empty() { return U8(0); }
  // A structure built in place: Begin returns its position, End writes its
  // length (moving the content for the long form when it reached 255).
  std::size_t Begin();
  Writer& End(std::size_t position);
  // Sets the length field to the bytes written so far and returns them; data
  // appended here (DATA_B3_IND) follows the message and is not counted.
  std::vector<std::uint8_t> Finish(std::span<const std::uint8_t> trailingData = {});

 private:
  std::vector<std::uint8_t> out_;
};

std::uint16_t GetU16(std::span<const std::uint8_t> b, std::size_t at);
std::uint32_t GetU32(std::span<const std::uint8_t> b, std::size_t at);
void PutU16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v);

}  // namespace sim::capicard::capi

#pragma once
// The VinShare TCP protocol between the sharing client of capi2032 (and
// the control panel's server query) and a sharing server: a 16-byte header
// of four little-endian u32 {message id, function, message number, total
// length including the header}, then the function's payload. Lengths and
// texts that come from the network are checked here against what was read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "platform/world/ByteOrder.h"

namespace zelv::vinshare {

inline constexpr std::uint32_t kMessageCapi = 0x00037010;
inline constexpr std::uint32_t kMessageControl = 0x00037110;
inline constexpr std::uint16_t kDefaultPort = 1886;

// Connection control, client to server.
inline constexpr std::uint32_t kRequestServerName = 1;
inline constexpr std::uint32_t kRequestProtocol = 2;
inline constexpr std::uint32_t kRequestUser = 3;
inline constexpr std::uint32_t kRequestRelease = 4;
inline constexpr std::uint32_t kRequestControllers = 5;
inline constexpr std::uint32_t kRequestDetach = 7;
inline constexpr std::uint32_t kRequestServerInfo = 8;
// Connection control, server to client.
inline constexpr std::uint32_t kAnswerServerName = 0x10001;
inline constexpr std::uint32_t kAnswerProtocol = 0x10002;
inline constexpr std::uint32_t kAnswerUser = 0x10003;
inline constexpr std::uint32_t kAnswerLogOff = 0x10004;
inline constexpr std::uint32_t kAnswerControllers = 0x10005;
inline constexpr std::uint32_t kAnswerDetached = 0x10007;
inline constexpr std::uint32_t kAnswerServerInfo = 0x10008;
inline constexpr std::uint16_t kUserNoAccess = 0xF00D;

// CAPI calls: the export's ordinal; the answer is 0x100 + the ordinal.
inline constexpr std::uint32_t kCapiRegister = 1;
inline constexpr std::uint32_t kCapiRelease = 2;
inline constexpr std::uint32_t kCapiPutMessage = 3;
inline constexpr std::uint32_t kCapiGetMessage = 4;
inline constexpr std::uint32_t kCapiWaitForSignal = 5;
inline constexpr std::uint32_t kCapiGetManufacturer = 6;
inline constexpr std::uint32_t kCapiGetVersion = 7;
inline constexpr std::uint32_t kCapiGetSerialNumber = 8;
inline constexpr std::uint32_t kCapiGetProfile = 9;
inline constexpr std::uint32_t kCapiInstalled = 10;
inline constexpr std::uint32_t kCapiAnswer = 0x100;

// The data pointer field of a DATA_B3 message on the wire: the offset of
// the data behind the 22-byte message.
inline constexpr std::uint32_t kWireDataOffset = 22;

struct VinShareHeader {
  std::uint32_t messageId = 0;
  std::uint32_t function = 0;
  std::uint32_t messageNumber = 0;
  std::uint32_t totalLength = 0;

  static constexpr std::size_t kSize = 16;
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    emu::PutLe32(out.data(), messageId);
    emu::PutLe32(out.data() + 4, function);
    emu::PutLe32(out.data() + 8, messageNumber);
    emu::PutLe32(out.data() + 12, totalLength);
    return true;
  }
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    messageId = emu::GetLe32(in.data());
    function = emu::GetLe32(in.data() + 4);
    messageNumber = emu::GetLe32(in.data() + 8);
    totalLength = emu::GetLe32(in.data() + 12);
    return true;
  }
};

// Builds one message into a buffer: the payload first, the header last.
// A payload that does not fit leaves ok false.
class VinShareWriter {
 public:
  explicit VinShareWriter(std::span<std::uint8_t> buffer) : buffer_(buffer), at_(VinShareHeader::kSize) {
    ok_ = buffer.size() >= VinShareHeader::kSize;
  }
  VinShareWriter& U8(std::uint8_t v) {
    if (Room(1)) buffer_[at_++] = v;
    return *this;
  }
  VinShareWriter& U16(std::uint16_t v) {
    if (Room(2)) emu::PutLe16(&buffer_[at_], v), at_ += 2;
    return *this;
  }
  VinShareWriter& U32(std::uint32_t v) {
    if (Room(4)) emu::PutLe32(&buffer_[at_], v), at_ += 4;
    return *this;
  }
  VinShareWriter& Bytes(std::span<const std::uint8_t> bytes) {
    if (Room(bytes.size()) && !bytes.empty()) std::memcpy(&buffer_[at_], bytes.data(), bytes.size()), at_ += bytes.size();
    return *this;
  }
  // A length byte and the text (cut at 255 characters).
  VinShareWriter& Counted(std::string_view text) {
    std::size_t n = std::min<std::size_t>(text.size(), 255);
    U8(static_cast<std::uint8_t>(n));
    return Bytes({reinterpret_cast<const std::uint8_t*>(text.data()), n});
  }
  // Writes the header; the message's total length, 0 when it did not fit.
  std::size_t Finish(std::uint32_t messageId, std::uint32_t function, std::uint32_t messageNumber) {
    if (!ok_) return 0;
    VinShareHeader{messageId, function, messageNumber, static_cast<std::uint32_t>(at_)}.Encode(buffer_);
    return at_;
  }
  bool Ok() const { return ok_; }

 private:
  bool Room(std::size_t n) {
    if (ok_ && buffer_.size() - at_ >= n) return true;
    ok_ = false;
    return false;
  }
  std::span<std::uint8_t> buffer_;
  std::size_t at_;
  bool ok_;
};

// Reads a payload; reading past its end leaves ok false and yields zeros.
class VinShareReader {
 public:
  explicit VinShareReader(std::span<const std::uint8_t> payload) : in_(payload) {}
  std::uint8_t U8() { return Room(1) ? in_[at_++] : 0; }
  std::uint16_t U16() {
    if (!Room(2)) return 0;
    at_ += 2;
    return emu::GetLe16(&in_[at_ - 2]);
  }
  std::uint32_t U32() {
    if (!Room(4)) return 0;
    at_ += 4;
    return emu::GetLe32(&in_[at_ - 4]);
  }
  std::span<const std::uint8_t> Bytes(std::size_t n) {
    if (!Room(n)) return {};
    at_ += n;
    return in_.subspan(at_ - n, n);
  }
  // A text ended by a zero byte inside the payload (not ok without one).
  std::string_view Text() {
    if (!ok_) return {};
    const void* end = std::memchr(in_.data() + at_, 0, in_.size() - at_);
    if (!end) {
      ok_ = false;
      return {};
    }
    std::size_t n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - (in_.data() + at_));
    std::string_view text(reinterpret_cast<const char*>(in_.data() + at_), n);
    at_ += n + 1;
    return text;
  }
  void Skip(std::size_t n) { Bytes(n); }
  std::size_t Left() const { return in_.size() - at_; }
  bool Ok() const { return ok_; }

 private:
  bool Room(std::size_t n) {
    if (ok_ && in_.size() - at_ >= n) return true;
    ok_ = false;
    return false;
  }
  std::span<const std::uint8_t> in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The server-information answer (function 0x10008) as the control panel
// keeps it: its first 160 bytes, header included.
struct VinShareServerInfo {
  static constexpr std::size_t kSize = 160;
  static constexpr std::size_t kMaxAnswer = 4416;  // longer answers are not taken
  static constexpr std::size_t kOffsetServerId = 16;       // u16
  static constexpr std::size_t kOffsetOsType = 18;         // u16: 0 Mac OS, 1 Windows, 2 Linux
  static constexpr std::size_t kOffsetOsVersion = 20;      // u32
  static constexpr std::size_t kOffsetProtocol = 24;       // u16: 2 TCP/IP, 16 AppleTalk
  static constexpr std::size_t kOffsetPort = 26;           // u16
  static constexpr std::size_t kOffsetServerType = 34;     // u16: 1 VinShare, 2 Tarnis
  static constexpr std::size_t kOffsetServerVersion = 36;  // u32
  static constexpr std::size_t kOffsetControllers = 40;    // u16
  static constexpr std::size_t kOffsetMaxUsers = 42;       // u16, 0xFFFF unlimited
  static constexpr std::size_t kOffsetGuestAccess = 44;    // u16, non-zero allowed
  static constexpr std::size_t kOffsetNameLength = 110;    // u8
  static constexpr std::size_t kOffsetName = 111;
  static constexpr std::size_t kMaxName = 49;

  std::uint16_t serverId = 0;
  std::uint16_t osType = 0;
  std::uint32_t osVersion = 0;
  std::uint16_t protocol = 0;
  std::uint16_t port = 0;
  std::uint16_t serverType = 0;
  std::uint32_t serverVersion = 0;
  std::uint16_t controllers = 0;
  std::uint16_t maxUsers = 0;
  std::uint16_t guestAccess = 0;
  std::string name;

  // From a whole answer: false unless its header is the server-information
  // answer with the length given, the length reaches the name and the name
  // has at most 49 characters.
  bool Decode(std::span<const std::uint8_t> answer) {
    VinShareHeader h;
    if (!h.Decode(answer) || h.messageId != kMessageControl || h.function != kAnswerServerInfo) return false;
    if (h.totalLength != answer.size() || answer.size() <= kOffsetNameLength || answer.size() > kMaxAnswer) return false;
    const std::uint8_t* p = answer.data();
    std::size_t nameLength = p[kOffsetNameLength];
    if (nameLength > kMaxName || answer.size() < kOffsetName + nameLength) return false;
    serverId = emu::GetLe16(p + kOffsetServerId);
    osType = emu::GetLe16(p + kOffsetOsType);
    osVersion = emu::GetLe32(p + kOffsetOsVersion);
    protocol = emu::GetLe16(p + kOffsetProtocol);
    port = emu::GetLe16(p + kOffsetPort);
    serverType = emu::GetLe16(p + kOffsetServerType);
    serverVersion = emu::GetLe32(p + kOffsetServerVersion);
    controllers = emu::GetLe16(p + kOffsetControllers);
    maxUsers = emu::GetLe16(p + kOffsetMaxUsers);
    guestAccess = emu::GetLe16(p + kOffsetGuestAccess);
    name.assign(reinterpret_cast<const char*>(p + kOffsetName), nameLength);
    return true;
  }
};

}  // namespace zelv::vinshare

#pragma once
// CAPI 2.0 message encoding and access: the little-endian header, typed
// parameters, structures (length octet, or 0xFF and a u16 length from 255
// octets on), and DATA_B3. Every read is bounded by the message's total
// length and by the caller's buffer; nothing here allocates or throws.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "windows/capitrace/Capi.h"

namespace capi {

// ---- little-endian fields whose bounds the caller has checked ----
inline std::uint16_t GetU16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t GetU32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t GetU64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(GetU32(p)) | (static_cast<std::uint64_t>(GetU32(p + 4)) << 32);
}
inline void PutU16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void PutU32(std::uint8_t* p, std::uint32_t v) {
  PutU16(p, static_cast<std::uint16_t>(v));
  PutU16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void PutU64(std::uint8_t* p, std::uint64_t v) {
  PutU32(p, static_cast<std::uint32_t>(v));
  PutU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

// ---- header ----
struct MessageHeader {
  std::uint16_t length = 0;  // total length, header included
  std::uint16_t applId = 0;
  std::uint8_t command = 0;
  std::uint8_t subcommand = 0;
  std::uint16_t messageNumber = 0;

  std::uint16_t Command() const { return CommandWord(command, subcommand); }
};

// False when the buffer holds fewer than the 8 header octets.
bool ReadHeader(const std::uint8_t* message, std::size_t available, MessageHeader& header);
// False when the buffer has no room for the header.
bool WriteHeader(std::uint8_t* message, std::size_t capacity, const MessageHeader& header);

// The octets of the message that may be read: its total length, bounded by
// the buffer (0 when not even the length field is there).
std::size_t MessageExtent(const std::uint8_t* message, std::size_t available);

// ---- structures ----
struct StructView {
  const std::uint8_t* data = nullptr;  // the contents, behind the length octet(s)
  std::size_t length = 0;              // the length the structure declares
  std::size_t present = 0;             // octets of it inside the bound
  std::size_t lengthSize = 0;          // 1, or 3 with the escape

  bool Whole() const { return present == length; }
  std::span<const std::uint8_t> Contents() const { return {data, present}; }
};

// Walks parameters inside a bounded area: a message's parameters, or the
// contents of a structure. A failed read leaves the position unchanged.
class ParamReader {
 public:
  ParamReader() = default;
  ParamReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(data ? size : 0) {}
  // The parameters of a message: from offset 8 to its extent.
  static ParamReader OfMessage(const std::uint8_t* message, std::size_t available);
  // The present contents of a structure.
  static ParamReader OfStruct(const StructView& view) { return {view.data, view.present}; }

  bool U8(std::uint8_t& value);
  bool U16(std::uint16_t& value);
  bool U32(std::uint32_t& value);
  bool U64(std::uint64_t& value);
  bool Skip(std::size_t count);
  // Reads a structure. False when its length octets are not all inside the
  // area. A structure that runs past the area is returned with present <
  // length and leaves the reader at the end of the area.
  bool Struct(StructView& view);
  // Skips a whole structure; false when it is missing or runs past the area.
  bool SkipStruct();

  std::size_t Offset() const { return pos_; }
  std::size_t Remaining() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ == size_; }
  const std::uint8_t* Position() const { return data_ + pos_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
};

// Builds one message into a caller's buffer. A write that does not fit
// marks the writer failed and writes nothing more; Finish() then returns 0.
class MessageWriter {
 public:
  MessageWriter(std::uint8_t* buffer, std::size_t capacity) : buf_(buffer), cap_(buffer ? capacity : 0) {}

  // Starts over with a header of total length 0 (set by Finish).
  MessageWriter& Begin(std::uint16_t applId, std::uint8_t command, std::uint8_t subcommand,
                       std::uint16_t messageNumber);
  MessageWriter& Begin(std::uint16_t applId, std::uint16_t commandWord, std::uint16_t messageNumber) {
    return Begin(applId, static_cast<std::uint8_t>(commandWord), static_cast<std::uint8_t>(commandWord >> 8),
                 messageNumber);
  }
  MessageWriter& U8(std::uint8_t value);
  MessageWriter& U16(std::uint16_t value);
  MessageWriter& U32(std::uint32_t value);
  MessageWriter& U64(std::uint64_t value);
  MessageWriter& Bytes(const void* data, std::size_t count);
  // A structure with the given contents (the escape form from 255 octets).
  MessageWriter& Struct(const void* data, std::size_t count);
  MessageWriter& Struct(std::span<const std::uint8_t> contents) { return Struct(contents.data(), contents.size()); }
  MessageWriter& Struct(std::string_view contents) { return Struct(contents.data(), contents.size()); }
  MessageWriter& EmptyStruct() { return U8(0); }
  // A structure built in place: OpenStruct, its contents, CloseStruct.
  // Nested structures close in reverse order.
  std::size_t OpenStruct();
  MessageWriter& CloseStruct(std::size_t mark);

  // Party numbers and subaddresses as structures.
  MessageWriter& CalledNumber(std::uint8_t type, std::string_view digits);
  MessageWriter& CallingNumber(std::uint8_t type, std::uint8_t presentation, std::string_view digits);
  MessageWriter& Subaddress(std::uint8_t type, std::uint8_t indicator, std::string_view digits);
  // B Protocol: B1, B2, B3 and the B1, B2, B3 and global configurations.
  MessageWriter& BProtocol(std::uint16_t b1, std::uint16_t b2, std::uint16_t b3,
                           std::span<const std::uint8_t> b1Config = {}, std::span<const std::uint8_t> b2Config = {},
                           std::span<const std::uint8_t> b3Config = {},
                           std::span<const std::uint8_t> globalConfig = {});

  // Writes the total length; returns it, or 0 when the message did not fit
  // its buffer or a structure was left open.
  std::size_t Finish();

  bool Ok() const { return ok_; }
  std::size_t Size() const { return pos_; }
  const std::uint8_t* Data() const { return buf_; }

 private:
  std::uint8_t* Reserve(std::size_t count);

  std::uint8_t* buf_;
  std::size_t cap_;
  std::size_t pos_ = 0;
  int open_ = 0;
  bool ok_ = true;
};

// ---- DATA_B3 ----
struct DataB3Fields {
  std::uint32_t ncci = 0;
  std::uint32_t data = 0;  // the 32-bit data field
  std::uint16_t dataLength = 0;
  std::uint16_t dataHandle = 0;
  std::uint16_t flags = 0;
  std::uint64_t data64 = 0;  // the 64-bit data pointer, when has64
  bool has64 = false;
};

// Reads the parameters of a DATA_B3_REQ or DATA_B3_IND (the 64-bit pointer
// when the message is 30 octets or longer). False when the message ends
// before the flags.
bool ReadDataB3(const std::uint8_t* message, std::size_t available, DataB3Fields& fields);
// Writes a DATA_B3_REQ or DATA_B3_IND: 22 octets, or 30 with has64.
// Returns the length, 0 when it does not fit.
std::size_t WriteDataB3(std::uint8_t* buffer, std::size_t capacity, std::uint16_t applId, std::uint8_t subcommand,
                        std::uint16_t messageNumber, const DataB3Fields& fields);
// Writes the 22-octet form with its data directly behind it, as zelvwan
// carries DATA_B3 internally; fields.dataLength is taken from the data.
// Returns the octets written (message and data), 0 when they do not fit.
std::size_t WriteDataB3WithData(std::uint8_t* buffer, std::size_t capacity, std::uint16_t applId,
                                std::uint8_t subcommand, std::uint16_t messageNumber, DataB3Fields fields,
                                std::span<const std::uint8_t> data);
// The data behind a DATA_B3 message: Data Length octets from the message's
// total length on. Empty when they run past the buffer.
std::span<const std::uint8_t> DataBehindMessage(const std::uint8_t* message, std::size_t available);
// DATA_B3_CONF (NCCI, Data Handle, Info) and DATA_B3_RESP (NCCI, Data Handle).
std::size_t WriteDataB3Conf(std::uint8_t* buffer, std::size_t capacity, std::uint16_t applId,
                            std::uint16_t messageNumber, std::uint32_t ncci, std::uint16_t dataHandle,
                            std::uint16_t info);
std::size_t WriteDataB3Resp(std::uint8_t* buffer, std::size_t capacity, std::uint16_t applId,
                            std::uint16_t messageNumber, std::uint32_t ncci, std::uint16_t dataHandle);

}  // namespace capi

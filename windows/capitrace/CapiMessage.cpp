/*
 * Turns CAPI messages into fields and back, working directly in the caller's buffer. Reading goes
 * from MessageExtent, which bounds the message, to ParamReader, which advances one position
 * through the parameters. Writing starts with MessageWriter::Begin, adds parameters in wire order
 * and ends with Finish, which fills in the total length; every write passes through Reserve, so
 * one failure sticks until the next Begin. The DATA_B3 functions are built on these two classes
 * and add the form in which the data follows the message.
 */
#include "windows/capitrace/CapiMessage.h"

#include <cstring>

namespace capi {

bool ReadHeader(const std::uint8_t* message, std::size_t available, MessageHeader& header) {
  // Only the buffer is checked here. The length field is handed over as found and may exceed
  // available; MessageExtent is what limits it.
  if (!message || available < kHeaderSize) return false;
  header.length = GetU16(message + kOffsetLength);
  header.applId = GetU16(message + kOffsetApplId);
  header.command = message[kOffsetCommand];
  header.subcommand = message[kOffsetSubcommand];
  header.messageNumber = GetU16(message + kOffsetMessageNumber);
  return true;
}

bool WriteHeader(std::uint8_t* message, std::size_t capacity, const MessageHeader& header) {
  if (!message || capacity < kHeaderSize) return false;
  PutU16(message + kOffsetLength, header.length);
  PutU16(message + kOffsetApplId, header.applId);
  message[kOffsetCommand] = header.command;
  message[kOffsetSubcommand] = header.subcommand;
  PutU16(message + kOffsetMessageNumber, header.messageNumber);
  return true;
}

std::size_t MessageExtent(const std::uint8_t* message, std::size_t available) {
  if (!message || available < 2) return 0;
  std::size_t length = GetU16(message + kOffsetLength);
  // With a length field of 22 in a buffer of 182 octets the extent is 22, which keeps data behind
  // the message out of the parameters.
  return length < available ? length : available;
}

// ---- ParamReader ----

ParamReader ParamReader::OfMessage(const std::uint8_t* message, std::size_t available) {
  std::size_t extent = MessageExtent(message, available);
  // Also keeps the subtraction below from wrapping when the length field is under 8. The empty
  // reader makes each later read fail.
  if (extent <= kHeaderSize) return {};
  return {message + kHeaderSize, extent - kHeaderSize};
}

bool ParamReader::U8(std::uint8_t& value) {
  if (Remaining() < 1) return false;
  value = data_[pos_++];
  return true;
}

bool ParamReader::U16(std::uint16_t& value) {
  if (Remaining() < 2) return false;
  value = GetU16(data_ + pos_);
  pos_ += 2;
  return true;
}

bool ParamReader::U32(std::uint32_t& value) {
  if (Remaining() < 4) return false;
  value = GetU32(data_ + pos_);
  pos_ += 4;
  return true;
}

bool ParamReader::U64(std::uint64_t& value) {
  if (Remaining() < 8) return false;
  value = GetU64(data_ + pos_);
  pos_ += 8;
  return true;
}

bool ParamReader::Skip(std::size_t count) {
  if (Remaining() < count) return false;
  pos_ += count;
  return true;
}

bool ParamReader::Struct(StructView& view) {
  std::size_t left = Remaining();
  if (left < 1) return false;
  const std::uint8_t* p = data_ + pos_;
  std::size_t length = p[0];
  std::size_t lengthSize = 1;
  if (length == kStructEscape) {
    // The escape form needs all three length octets. Returning here is still free of side effects,
    // as neither view nor position has been touched.
    if (left < 3) return false;
    length = GetU16(p + 1);
    lengthSize = 3;
  }
  std::size_t room = left - lengthSize;
  view.data = p + lengthSize;
  view.length = length;
  // A declared length of 5 with only 3 octets behind it gives length 5 and present 3, and the
  // reader ends at the area's end. Callers that need the full contents must check Whole().
  view.present = length < room ? length : room;
  view.lengthSize = lengthSize;
  pos_ += lengthSize + view.present;
  return true;
}

bool ParamReader::SkipStruct() {
  // Struct moves the reader even when the structure is cut short, so the attempt runs on a copy
  // that is taken over only on success.
  ParamReader probe = *this;
  StructView view;
  if (!probe.Struct(view) || !view.Whole()) return false;
  *this = probe;
  return true;
}

// ---- MessageWriter ----

std::uint8_t* MessageWriter::Reserve(std::size_t count) {
  // pos_ never exceeds cap_, so the subtraction cannot wrap, whereas pos_ + count could for a huge
  // count.
  if (!ok_ || cap_ - pos_ < count) {
    ok_ = false;
    return nullptr;
  }
  std::uint8_t* p = buf_ + pos_;
  pos_ += count;
  return p;
}

MessageWriter& MessageWriter::Begin(std::uint16_t applId, std::uint8_t command, std::uint8_t subcommand,
                                    std::uint16_t messageNumber) {
  pos_ = 0;
  open_ = 0;
  ok_ = true;
  if (std::uint8_t* p = Reserve(kHeaderSize)) {
    MessageHeader header{0, applId, command, subcommand, messageNumber};
    WriteHeader(p, kHeaderSize, header);
  }
  return *this;
}

MessageWriter& MessageWriter::U8(std::uint8_t value) {
  if (std::uint8_t* p = Reserve(1)) *p = value;
  return *this;
}

MessageWriter& MessageWriter::U16(std::uint16_t value) {
  if (std::uint8_t* p = Reserve(2)) PutU16(p, value);
  return *this;
}

MessageWriter& MessageWriter::U32(std::uint32_t value) {
  if (std::uint8_t* p = Reserve(4)) PutU32(p, value);
  return *this;
}

MessageWriter& MessageWriter::U64(std::uint64_t value) {
  if (std::uint8_t* p = Reserve(8)) PutU64(p, value);
  return *this;
}

MessageWriter& MessageWriter::Bytes(const void* data, std::size_t count) {
  // An empty span or string may have a null pointer, which memcpy must not receive even for zero
  // octets.
  if (count == 0) return *this;
  if (std::uint8_t* p = Reserve(count)) std::memcpy(p, data, count);
  return *this;
}

MessageWriter& MessageWriter::Struct(const void* data, std::size_t count) {
  if (count > 0xFFFF) {
    ok_ = false;
    return *this;
  }
  // 254 octets still take one length octet. 255 cannot, since 0xFF is the escape: it is written as
  // FF FF 00, and 300 as FF 2C 01.
  if (count < kStructEscape) {
    U8(static_cast<std::uint8_t>(count));
  } else {
    U8(kStructEscape);
    U16(static_cast<std::uint16_t>(count));
  }
  return Bytes(data, count);
}

std::size_t MessageWriter::OpenStruct() {
  // The mark is the position of the length octet, a placeholder until CloseStruct knows the size.
  std::size_t mark = pos_;
  U8(0);
  ++open_;
  return mark;
}

MessageWriter& MessageWriter::CloseStruct(std::size_t mark) {
  // Counted down even after a failure, because OpenStruct counts up in that case too.
  --open_;
  if (!ok_) return *this;
  if (open_ < 0 || mark >= pos_) {
    ok_ = false;
    return *this;
  }
  std::size_t count = pos_ - mark - 1;
  if (count < kStructEscape) {
    buf_[mark] = static_cast<std::uint8_t>(count);
    return *this;
  }
  // The two extra length octets are reserved before anything moves, so a full buffer fails without
  // shifting the contents.
  if (count > 0xFFFF || !Reserve(2)) {
    ok_ = false;
    return *this;
  }
  // The ranges overlap, hence memmove. Outer structures must close later: their marks lie in front
  // and stay valid, and their sizes then include these two octets.
  std::memmove(buf_ + mark + 3, buf_ + mark + 1, count);
  buf_[mark] = kStructEscape;
  PutU16(buf_ + mark + 1, static_cast<std::uint16_t>(count));
  return *this;
}

MessageWriter& MessageWriter::CalledNumber(std::uint8_t type, std::string_view digits) {
  std::size_t mark = OpenStruct();
  U8(type).Bytes(digits.data(), digits.size());
  return CloseStruct(mark);
}

MessageWriter& MessageWriter::CallingNumber(std::uint8_t type, std::uint8_t presentation, std::string_view digits) {
  std::size_t mark = OpenStruct();
  U8(type).U8(presentation).Bytes(digits.data(), digits.size());
  return CloseStruct(mark);
}

MessageWriter& MessageWriter::Subaddress(std::uint8_t type, std::uint8_t indicator, std::string_view digits) {
  return CallingNumber(type, indicator, digits);
}

MessageWriter& MessageWriter::BProtocol(std::uint16_t b1, std::uint16_t b2, std::uint16_t b3,
                                        std::span<const std::uint8_t> b1Config,
                                        std::span<const std::uint8_t> b2Config,
                                        std::span<const std::uint8_t> b3Config,
                                        std::span<const std::uint8_t> globalConfig) {
  std::size_t mark = OpenStruct();
  // Empty configurations still write a zero octet each, so the smallest result is 1 + 6 + 4 = 11
  // octets.
  U16(b1).U16(b2).U16(b3).Struct(b1Config).Struct(b2Config).Struct(b3Config).Struct(globalConfig);
  return CloseStruct(mark);
}

std::size_t MessageWriter::Finish() {
  // The minimum size also catches a writer on which Begin was never called.
  if (!ok_ || open_ != 0 || pos_ < kHeaderSize || pos_ > kMaxMessageLength) return 0;
  PutU16(buf_ + kOffsetLength, static_cast<std::uint16_t>(pos_));
  return pos_;
}

// ---- DATA_B3 ----

bool ReadDataB3(const std::uint8_t* message, std::size_t available, DataB3Fields& fields) {
  ParamReader r = ParamReader::OfMessage(message, available);
  DataB3Fields f;
  if (!r.U32(f.ncci) || !r.U32(f.data) || !r.U16(f.dataLength) || !r.U16(f.dataHandle) || !r.U16(f.flags)) {
    return false;
  }
  // True only if 8 more octets lie within the message's own length, so data behind a 22-octet
  // message is not taken for a pointer.
  f.has64 = r.U64(f.data64);
  // Copied last, so the caller's fields stay unchanged when the read fails.
  fields = f;
  return true;
}

std::size_t WriteDataB3(std::uint8_t* buffer, std::size_t capacity, std::uint16_t applId, std::uint8_t subcommand,
                        std::uint16_t messageNumber, const DataB3Fields& fields) {
  MessageWriter w(buffer, capacity);
  w.Begin(applId, kDataB3, subcommand, messageNumber)
      .U32(fields.ncci)
      .U32(fields.data)
      .U16(fields.dataLength)
      .U16(fields.dataHandle)
      .U16(fields.flags);
  if (fields.has64) w.U64(fields.data64);
  return w.Finish();
}

std::size_t WriteDataB3WithData(std::uint8_t* buffer, std::size_t capacity, std::uint16_t applId,
                                std::uint8_t subcommand, std::uint16_t messageNumber, DataB3Fields fields,
                                std::span<const std::uint8_t> data) {
  if (data.size() > 0xFFFF) return 0;
  fields.dataLength = static_cast<std::uint16_t>(data.size());
  // A pointer would push the message to 30 octets; the carried form is fixed at 22.
  fields.has64 = false;
  std::size_t length = WriteDataB3(buffer, capacity, applId, subcommand, messageNumber, fields);
  if (length == 0 || capacity - length < data.size()) return 0;
  // The length field keeps saying 22: with 160 octets of data the function returns 182. The data
  // must not overlap the target area, whose front has already been overwritten.
  if (!data.empty()) std::memcpy(buffer + length, data.data(), data.size());
  return length + data.size();
}

std::span<const std::uint8_t> DataBehindMessage(const std::uint8_t* message, std::size_t available) {
  if (!message || available < kDataB3Length) return {};
  std::size_t length = GetU16(message + kOffsetLength);
  std::size_t count = GetU16(message + kOffsetDataLength);
  // The order matters: length is known to be within available before it is subtracted.
  if (length < kDataB3Length || length > available || available - length < count) return {};
  return {message + length, count};
}

std::size_t WriteDataB3Conf(std::uint8_t* buffer, std::size_t capacity, std::uint16_t applId,
                            std::uint16_t messageNumber, std::uint32_t ncci, std::uint16_t dataHandle,
                            std::uint16_t info) {
  MessageWriter w(buffer, capacity);
  w.Begin(applId, kDataB3, kConf, messageNumber).U32(ncci).U16(dataHandle).U16(info);
  return w.Finish();
}

std::size_t WriteDataB3Resp(std::uint8_t* buffer, std::size_t capacity, std::uint16_t applId,
                            std::uint16_t messageNumber, std::uint32_t ncci, std::uint16_t dataHandle) {
  MessageWriter w(buffer, capacity);
  w.Begin(applId, kDataB3, kResp, messageNumber).U32(ncci).U16(dataHandle);
  return w.Finish();
}

}  // namespace capi

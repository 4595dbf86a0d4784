/*
 * Turns the buffers of serial IOCTL requests into C++ values and back, independent of the host's
 * byte order and struct layout. A control code selects a record; whoever receives a buffer calls
 * Decode on it, whoever fills one calls Encode, and multi-byte fields go through the little-endian
 * helpers in serial_detail. Those helpers take bare pointers and check nothing, so the size test
 * at the top of each Decode and Encode is what keeps them inside the buffer. The rest is
 * compile-time constants, so there is no shared state and no order of calls to keep.
 */
#pragma once
// The serial-port device interface, shared by a serial driver and the Win32
// communications functions that call it: the IOCTL_SERIAL_* codes, the
// records their buffers carry (little-endian, encoded and decoded field by
// field), the event, purge, modem-status, handshake and hold-reason bits,
// and the names and device map of serial ports.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "platform/nt/DevIoCtl.h"

namespace emu::nt::serial_detail {
// Both octets are promoted to int before the shift, so the high one is not cut off: octets 34 12
// give 0x1234.
inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each octet is widened to 32 unsigned bits before its shift; as a promoted int, a top octet of
// 0x80 or more would be shifted into the sign bit. Octets 78 56 34 12 give 0x12345678. Reading
// octet by octet also means that p needs no alignment.
inline std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
// The first cast keeps only the low eight bits, so 0x1234 is stored as 34 12.
inline void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
// Stores the low half first, which keeps the whole value little-endian: 0x12345678 goes out as 78
// 56 and then 34 12.
inline void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, static_cast<std::uint16_t>(v));
  Put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
// Reads or writes consecutive u32 fields.
inline void Get32s(const std::uint8_t* p, std::initializer_list<std::uint32_t*> fields) {
  // The order of the list is the order in the buffer, so swapping two pointers in a Decode changes
  // the format without a compile error. The caller must have checked that 4 octets per pointer are
  // there.
  for (std::uint32_t* f : fields) {
    *f = Get32(p);
    p += 4;
  }
}
// The values are copied into the list, so a constant can stand among the fields, as the trailing 0
// of SERIAL_COMMPROP does. The list must name the fields in the same order as the matching Get32s
// call, or a record would not survive a round trip.
inline void Put32s(std::uint8_t* p, std::initializer_list<std::uint32_t> fields) {
  for (std::uint32_t f : fields) {
    Put32(p, f);
    p += 4;
  }
}
}  // namespace emu::nt::serial_detail

// ---- names ----
// A port COM<n> is the device "\Device\Serial<n>" with the DOS name
// "\DosDevices\COM<n>"; the device map lists it as the value "Serial<n>"
// (data "COM<n>") of this key below HKEY_LOCAL_MACHINE.
inline constexpr const char* kSerialCommKeyPath = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
inline constexpr const char16_t* kSerialCommDeviceMapKey = u"SERIALCOMM";  // below RTL_REGISTRY_DEVICEMAP

// ---- control codes ----
constexpr std::uint32_t SerialCode(std::uint32_t function) {
  // CTL_CODE places the device type from bit 16, the access from bit 14, the function from bit 2
  // and the method at bit 0. Buffered method and any access are both 0, so function 1 gives
  // 0x1B0000 + (1 << 2) = 0x1B0004.
  return CTL_CODE(FILE_DEVICE_SERIAL_PORT, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}
inline constexpr std::uint32_t IOCTL_SERIAL_SET_BAUD_RATE = SerialCode(1);
inline constexpr std::uint32_t IOCTL_SERIAL_SET_QUEUE_SIZE = SerialCode(2);
inline constexpr std::uint32_t IOCTL_SERIAL_SET_LINE_CONTROL = SerialCode(3);
inline constexpr std::uint32_t IOCTL_SERIAL_SET_BREAK_ON = SerialCode(4);
inline constexpr std::uint32_t IOCTL_SERIAL_SET_BREAK_OFF = SerialCode(5);
inline constexpr std::uint32_t IOCTL_SERIAL_IMMEDIATE_CHAR = SerialCode(6);
inline constexpr std::uint32_t IOCTL_SERIAL_SET_TIMEOUTS = SerialCode(7);
inline constexpr std::uint32_t IOCTL_SERIAL_GET_TIMEOUTS = SerialCode(8);
inline constexpr std::uint32_t IOCTL_SERIAL_SET_DTR = SerialCode(9);
inline constexpr std::uint32_t IOCTL_SERIAL_CLR_DTR = SerialCode(10);
inline constexpr std::uint32_t IOCTL_SERIAL_RESET_DEVICE = SerialCode(11);
inline constexpr std::uint32_t IOCTL_SERIAL_SET_RTS = SerialCode(12);
inline constexpr std::uint32_t IOCTL_SERIAL_CLR_RTS = SerialCode(13);
inline constexpr std::uint32_t IOCTL_SERIAL_SET_XOFF = SerialCode(14);
inline constexpr std::uint32_t IOCTL_SERIAL_SET_XON = SerialCode(15);
inline constexpr std::uint32_t IOCTL_SERIAL_GET_WAIT_MASK = SerialCode(16);
inline constexpr std::uint32_t IOCTL_SERIAL_SET_WAIT_MASK = SerialCode(17);
// Answered with the events that occurred, whereas GET_WAIT_MASK returns the mask that was set;
// both answers are one 32-bit value made of the SERIAL_EV_* bits.
inline constexpr std::uint32_t IOCTL_SERIAL_WAIT_ON_MASK = SerialCode(18);
inline constexpr std::uint32_t IOCTL_SERIAL_PURGE = SerialCode(19);
inline constexpr std::uint32_t IOCTL_SERIAL_GET_BAUD_RATE = SerialCode(20);
inline constexpr std::uint32_t IOCTL_SERIAL_GET_LINE_CONTROL = SerialCode(21);
inline constexpr std::uint32_t IOCTL_SERIAL_GET_CHARS = SerialCode(22);
inline constexpr std::uint32_t IOCTL_SERIAL_SET_CHARS = SerialCode(23);
inline constexpr std::uint32_t IOCTL_SERIAL_GET_HANDFLOW = SerialCode(24);
inline constexpr std::uint32_t IOCTL_SERIAL_SET_HANDFLOW = SerialCode(25);
inline constexpr std::uint32_t IOCTL_SERIAL_GET_MODEMSTATUS = SerialCode(26);
inline constexpr std::uint32_t IOCTL_SERIAL_GET_COMMSTATUS = SerialCode(27);
inline constexpr std::uint32_t IOCTL_SERIAL_XOFF_COUNTER = SerialCode(28);
inline constexpr std::uint32_t IOCTL_SERIAL_GET_PROPERTIES = SerialCode(29);
inline constexpr std::uint32_t IOCTL_SERIAL_GET_DTRRTS = SerialCode(30);
inline constexpr std::uint32_t IOCTL_SERIAL_LSRMST_INSERT = SerialCode(31);
inline constexpr std::uint32_t IOCTL_SERIAL_CONFIG_SIZE = SerialCode(32);
inline constexpr std::uint32_t IOCTL_SERIAL_GET_COMMCONFIG = SerialCode(33);
inline constexpr std::uint32_t IOCTL_SERIAL_SET_COMMCONFIG = SerialCode(34);
inline constexpr std::uint32_t IOCTL_SERIAL_GET_STATS = SerialCode(35);
inline constexpr std::uint32_t IOCTL_SERIAL_CLEAR_STATS = SerialCode(36);
// Checks both ends of the numbering: function 36 is 0x24, shifted left by two 0x90. A wrong device
// type, access or method fails to compile here, but two swapped codes in between would not be
// noticed.
static_assert(IOCTL_SERIAL_SET_BAUD_RATE == 0x1B0004 && IOCTL_SERIAL_CLEAR_STATS == 0x1B0090);

// ---- wait-on-mask events ----
inline constexpr std::uint32_t SERIAL_EV_RXCHAR = 0x0001;
// Each event is a single bit, so one mask can ask for several and one answer can report several:
// 0x0001 | 0x0008 = 0x0009 stands for received bytes and CTS changes.
inline constexpr std::uint32_t SERIAL_EV_RXFLAG = 0x0002;
inline constexpr std::uint32_t SERIAL_EV_TXEMPTY = 0x0004;
inline constexpr std::uint32_t SERIAL_EV_CTS = 0x0008;
inline constexpr std::uint32_t SERIAL_EV_DSR = 0x0010;
inline constexpr std::uint32_t SERIAL_EV_RLSD = 0x0020;
inline constexpr std::uint32_t SERIAL_EV_BREAK = 0x0040;
inline constexpr std::uint32_t SERIAL_EV_ERR = 0x0080;
inline constexpr std::uint32_t SERIAL_EV_RING = 0x0100;
inline constexpr std::uint32_t SERIAL_EV_PERR = 0x0200;
inline constexpr std::uint32_t SERIAL_EV_RX80FULL = 0x0400;
inline constexpr std::uint32_t SERIAL_EV_EVENT1 = 0x0800;
inline constexpr std::uint32_t SERIAL_EV_EVENT2 = 0x1000;
// The union of the thirteen bits above, 0x0001 up to 0x1000. A further event bit has to be added
// here as well.
inline constexpr std::uint32_t SERIAL_EV_ALL = 0x1FFF;

// ---- purge ----
inline constexpr std::uint32_t SERIAL_PURGE_TXABORT = 0x1;
// The ABORT bits concern requests that are still outstanding, the CLEAR bits the bytes held in the
// queues. A caller that wants both for the receive side passes 0x2 | 0x8 = 0xA.
inline constexpr std::uint32_t SERIAL_PURGE_RXABORT = 0x2;
inline constexpr std::uint32_t SERIAL_PURGE_TXCLEAR = 0x4;
inline constexpr std::uint32_t SERIAL_PURGE_RXCLEAR = 0x8;

// ---- modem status (GET_MODEMSTATUS) and DTR/RTS state ----
inline constexpr std::uint32_t SERIAL_MSR_DCTS = 0x01;
// The low four bits report changes, the high four the present levels, in the same order: shifting
// a change bit left by four gives its line, as 0x02 becomes SERIAL_MSR_DSR, 0x20.
inline constexpr std::uint32_t SERIAL_MSR_DDSR = 0x02;
inline constexpr std::uint32_t SERIAL_MSR_TERI = 0x04;
inline constexpr std::uint32_t SERIAL_MSR_DDCD = 0x08;
inline constexpr std::uint32_t SERIAL_MSR_CTS = 0x10;
inline constexpr std::uint32_t SERIAL_MSR_DSR = 0x20;
inline constexpr std::uint32_t SERIAL_MSR_RI = 0x40;
inline constexpr std::uint32_t SERIAL_MSR_DCD = 0x80;
// These two describe output lines and form a set of their own. Their values overlap the modem
// status bits, where 0x1 means a change of CTS, so the two kinds of answer must not be mixed.
inline constexpr std::uint32_t SERIAL_DTR_STATE = 0x1;
inline constexpr std::uint32_t SERIAL_RTS_STATE = 0x2;

// ---- handshake and flow control (SERIAL_HANDFLOW) ----
inline constexpr std::uint32_t SERIAL_DTR_MASK = 0x03;
// The two low bits are one field, not two flags: mask with SERIAL_DTR_MASK first and then compare.
// The value 0 means that DTR is disabled.
inline constexpr std::uint32_t SERIAL_DTR_CONTROL = 0x01;
inline constexpr std::uint32_t SERIAL_DTR_HANDSHAKE = 0x02;
inline constexpr std::uint32_t SERIAL_CTS_HANDSHAKE = 0x08;
inline constexpr std::uint32_t SERIAL_DSR_HANDSHAKE = 0x10;
inline constexpr std::uint32_t SERIAL_DCD_HANDSHAKE = 0x20;
// The CTS, DSR and DCD bits together, 0x08 | 0x10 | 0x20. A nonzero result after masking means
// that output depends on at least one input line.
inline constexpr std::uint32_t SERIAL_OUT_HANDSHAKEMASK = 0x38;
inline constexpr std::uint32_t SERIAL_DSR_SENSITIVITY = 0x40;
inline constexpr std::uint32_t SERIAL_ERROR_ABORT = 0x80000000;
// The complement of the ControlHandShake bits above: 0x03 | 0x38 | 0x40 | 0x80000000 is
// 0x8000007B, inverted 0x7FFFFF84. A value that has one of these bits set uses an undefined bit; a
// newly defined bit must be removed from this mask.
inline constexpr std::uint32_t SERIAL_CONTROL_INVALID = 0x7FFFFF84;
// From here to SERIAL_FLOW_INVALID the bits belong to FlowReplace. They reuse low values of
// ControlHandShake, for example 0x01 and 0x40, so a bit means nothing until it is known which of
// the two fields it came from.
inline constexpr std::uint32_t SERIAL_AUTO_TRANSMIT = 0x01;
inline constexpr std::uint32_t SERIAL_AUTO_RECEIVE = 0x02;
inline constexpr std::uint32_t SERIAL_ERROR_CHAR = 0x04;
inline constexpr std::uint32_t SERIAL_NULL_STRIPPING = 0x08;
inline constexpr std::uint32_t SERIAL_BREAK_CHAR = 0x10;
inline constexpr std::uint32_t SERIAL_RTS_MASK = 0xC0;
inline constexpr std::uint32_t SERIAL_RTS_CONTROL = 0x40;
inline constexpr std::uint32_t SERIAL_RTS_HANDSHAKE = 0x80;
// Equal to the whole RTS mask. A test of bit 0x80 alone would therefore take toggle mode for
// handshake mode; compare the masked field instead.
inline constexpr std::uint32_t SERIAL_TRANSMIT_TOGGLE = 0xC0;
inline constexpr std::uint32_t SERIAL_XOFF_CONTINUE = 0x80000000;
// Built like SERIAL_CONTROL_INVALID, but for FlowReplace: 0x1F | 0xC0 | 0x80000000 is 0x800000DF,
// inverted 0x7FFFFF20.
inline constexpr std::uint32_t SERIAL_FLOW_INVALID = 0x7FFFFF20;

// ---- hold reasons and errors (SERIAL_STATUS) ----
inline constexpr std::uint32_t SERIAL_TX_WAITING_FOR_CTS = 0x01;
inline constexpr std::uint32_t SERIAL_TX_WAITING_FOR_DSR = 0x02;
inline constexpr std::uint32_t SERIAL_TX_WAITING_FOR_DCD = 0x04;
inline constexpr std::uint32_t SERIAL_TX_WAITING_FOR_XON = 0x08;
inline constexpr std::uint32_t SERIAL_TX_WAITING_XOFF_SENT = 0x10;
inline constexpr std::uint32_t SERIAL_TX_WAITING_ON_BREAK = 0x20;
inline constexpr std::uint32_t SERIAL_RX_WAITING_FOR_DSR = 0x40;
// The error bits go into SERIAL_STATUS::Errors and the bits above into HoldReasons. Both sets
// start at 0x01, so only the field tells a break from a wait for CTS.
inline constexpr std::uint32_t SERIAL_ERROR_BREAK = 0x01;
inline constexpr std::uint32_t SERIAL_ERROR_FRAMING = 0x02;
inline constexpr std::uint32_t SERIAL_ERROR_OVERRUN = 0x04;
inline constexpr std::uint32_t SERIAL_ERROR_QUEUEOVERRUN = 0x08;
inline constexpr std::uint32_t SERIAL_ERROR_PARITY = 0x10;

// ---- line control values ----
inline constexpr std::uint8_t STOP_BIT_1 = 0;
// The stop-bit values are codes, not counts: 0 is one stop bit, 1 is one and a half and 2 is two.
inline constexpr std::uint8_t STOP_BITS_1_5 = 1;
inline constexpr std::uint8_t STOP_BITS_2 = 2;
inline constexpr std::uint8_t NO_PARITY = 0;
// Parity is an enumeration, so values are compared for equality and never combined: ODD_PARITY |
// EVEN_PARITY would equal MARK_PARITY.
inline constexpr std::uint8_t ODD_PARITY = 1;
inline constexpr std::uint8_t EVEN_PARITY = 2;
inline constexpr std::uint8_t MARK_PARITY = 3;
inline constexpr std::uint8_t SPACE_PARITY = 4;

// ---- records ----
// Each has kSize, Decode (false when fewer octets are given) and Encode
// (false when the buffer is shorter).

struct SERIAL_BAUD_RATE {
  // The rate itself in bits per second, not a divisor or a table index. Decode accepts 0, so a
  // user that divides by the rate has to refuse it.
  std::uint32_t BaudRate = 0;
  // The length in the buffer is written out in each record instead of taken from sizeof, because
  // the two can differ: the fields of SERIAL_COMMPROP take 60 octets while its buffer form takes
  // 64.
  static constexpr std::size_t kSize = 4;
  bool Decode(std::span<const std::uint8_t> in) {
    // A short buffer leaves the record as it was. A longer one is accepted and the octets behind
    // kSize are ignored.
    if (in.size() < kSize) return false;
    BaudRate = emu::nt::serial_detail::Get32(in.data());
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    // On failure nothing is written, so a caller never sees half a record. On success only the
    // first kSize octets change and the rest of the buffer keeps its contents.
    if (out.size() < kSize) return false;
    emu::nt::serial_detail::Put32(out.data(), BaudRate);
    return true;
  }
};

// InSize lies at offset 0 and OutSize at offset 4; sizes of 4096 and 1024 are stored as 00 10 00
// 00 00 04 00 00.
struct SERIAL_QUEUE_SIZE {
  std::uint32_t InSize = 0;
  std::uint32_t OutSize = 0;
  static constexpr std::size_t kSize = 8;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    emu::nt::serial_detail::Get32s(in.data(), {&InSize, &OutSize});
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    emu::nt::serial_detail::Put32s(out.data(), {InSize, OutSize});
    return true;
  }
};

struct SERIAL_LINE_CONTROL {
  // Three single octets without padding, so byte order plays no part. Eight data bits without
  // parity and with one stop bit are 00 00 08. Decode does not check the values, so a user must
  // test their ranges.
  std::uint8_t StopBits = 0;
  std::uint8_t Parity = 0;
  std::uint8_t WordLength = 0;
  static constexpr std::size_t kSize = 3;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    StopBits = in[0];
    Parity = in[1];
    WordLength = in[2];
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    out[0] = StopBits;
    out[1] = Parity;
    out[2] = WordLength;
    return true;
  }
};

struct SERIAL_TIMEOUTS {
  // The times are in milliseconds. The interval is the longest gap between two received bytes;
  // with an interval of 0xFFFFFFFF and both other read values 0, a read does not wait at all.
  std::uint32_t ReadIntervalTimeout = 0;
  std::uint32_t ReadTotalTimeoutMultiplier = 0;
  std::uint32_t ReadTotalTimeoutConstant = 0;
  std::uint32_t WriteTotalTimeoutMultiplier = 0;
  std::uint32_t WriteTotalTimeoutConstant = 0;
  static constexpr std::size_t kSize = 20;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    emu::nt::serial_detail::Get32s(in.data(), {&ReadIntervalTimeout, &ReadTotalTimeoutMultiplier,
                                               &ReadTotalTimeoutConstant, &WriteTotalTimeoutMultiplier,
                                               &WriteTotalTimeoutConstant});
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    emu::nt::serial_detail::Put32s(out.data(), {ReadIntervalTimeout, ReadTotalTimeoutMultiplier,
                                                ReadTotalTimeoutConstant, WriteTotalTimeoutMultiplier,
                                                WriteTotalTimeoutConstant});
    return true;
  }
};

struct SERIAL_CHARS {
  std::uint8_t EofChar = 0;
  std::uint8_t ErrorChar = 0;
  std::uint8_t BreakChar = 0;
  std::uint8_t EventChar = 0;
  std::uint8_t XonChar = 0;
  std::uint8_t XoffChar = 0;
  static constexpr std::size_t kSize = 6;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    EofChar = in[0];
    ErrorChar = in[1];
    BreakChar = in[2];
    EventChar = in[3];
    XonChar = in[4];
    XoffChar = in[5];
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    // The array puts the characters in buffer order, which must agree with the indices in Decode:
    // XonChar is octet 4 in both.
    const std::uint8_t v[kSize] = {EofChar, ErrorChar, BreakChar, EventChar, XonChar, XoffChar};
    for (std::size_t i = 0; i < kSize; ++i) out[i] = v[i];
    return true;
  }
};

struct SERIAL_HANDFLOW {
  std::uint32_t ControlHandShake = 0;
  std::uint32_t FlowReplace = 0;
  std::int32_t XonLimit = 0;
  std::int32_t XoffLimit = 0;
  static constexpr std::size_t kSize = 16;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    // Get32s takes pointers to unsigned values, so the signed limits pass through temporaries. The
    // casts keep the bit pattern: FF FF FF FF becomes -1, and Encode turns it back into the same
    // four octets.
    std::uint32_t on, off;
    emu::nt::serial_detail::Get32s(in.data(), {&ControlHandShake, &FlowReplace, &on, &off});
    XonLimit = static_cast<std::int32_t>(on);
    XoffLimit = static_cast<std::int32_t>(off);
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    emu::nt::serial_detail::Put32s(out.data(), {ControlHandShake, FlowReplace, static_cast<std::uint32_t>(XonLimit),
                                                static_cast<std::uint32_t>(XoffLimit)});
    return true;
  }
};

// 18 octets of fields and 2 of padding.
struct SERIAL_STATUS {
  std::uint32_t Errors = 0;
  std::uint32_t HoldReasons = 0;
  std::uint32_t AmountInInQueue = 0;
  std::uint32_t AmountInOutQueue = 0;
  std::uint8_t EofReceived = 0;
  std::uint8_t WaitForImmediate = 0;
  static constexpr std::size_t kSize = 20;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    emu::nt::serial_detail::Get32s(in.data(), {&Errors, &HoldReasons, &AmountInInQueue, &AmountInOutQueue});
    // The four 32-bit fields end at offset 16, where the two single-octet flags begin. The padding
    // at 18 and 19 is not read, but it counts towards the size that is required.
    EofReceived = in[16];
    WaitForImmediate = in[17];
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    emu::nt::serial_detail::Put32s(out.data(), {Errors, HoldReasons, AmountInInQueue, AmountInOutQueue});
    out[16] = EofReceived;
    out[17] = WaitForImmediate;
    // The padding is cleared so that the answer does not carry whatever the buffer held before.
    out[18] = out[19] = 0;
    return true;
  }
};

// The provider's properties; ProvChar and the padding behind it are 0.
struct SERIAL_COMMPROP {
  std::uint16_t PacketLength = 0;
  std::uint16_t PacketVersion = 0;
  std::uint32_t ServiceMask = 0;
  std::uint32_t Reserved1 = 0;
  std::uint32_t MaxTxQueue = 0;
  std::uint32_t MaxRxQueue = 0;
  std::uint32_t MaxBaud = 0;
  std::uint32_t ProvSubType = 0;
  std::uint32_t ProvCapabilities = 0;
  std::uint32_t SettableParams = 0;
  std::uint32_t SettableBaud = 0;
  std::uint16_t SettableData = 0;
  std::uint16_t SettableStopParity = 0;
  std::uint32_t CurrentTxQueue = 0;
  std::uint32_t CurrentRxQueue = 0;
  std::uint32_t ProvSpec1 = 0;
  std::uint32_t ProvSpec2 = 0;
  // Two 16-bit fields, nine 32-bit, two 16-bit and four 32-bit make 4 + 36 + 4 + 16 = 60 octets;
  // the last 4 are ProvChar and its padding.
  static constexpr std::size_t kSize = 64;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    using namespace emu::nt::serial_detail;
    const std::uint8_t* p = in.data();
    PacketLength = Get16(p);
    PacketVersion = Get16(p + 2);
    // Nine fields from offset 4 end at 4 + 36 = 40, where the next 16-bit pair starts. Adding or
    // removing a field here shifts the fixed offsets below, in Encode as well.
    Get32s(p + 4, {&ServiceMask, &Reserved1, &MaxTxQueue, &MaxRxQueue, &MaxBaud, &ProvSubType, &ProvCapabilities,
                   &SettableParams, &SettableBaud});
    SettableData = Get16(p + 40);
    SettableStopParity = Get16(p + 42);
    Get32s(p + 44, {&CurrentTxQueue, &CurrentRxQueue, &ProvSpec1, &ProvSpec2});
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    using namespace emu::nt::serial_detail;
    std::uint8_t* p = out.data();
    Put16(p, PacketLength);
    Put16(p + 2, PacketVersion);
    Put32s(p + 4, {ServiceMask, Reserved1, MaxTxQueue, MaxRxQueue, MaxBaud, ProvSubType, ProvCapabilities,
                   SettableParams, SettableBaud});
    Put16(p + 40, SettableData);
    Put16(p + 42, SettableStopParity);
    // The 0 fills octets 60 to 63. Decode stops at 60, so whatever stands there is dropped on the
    // way in.
    Put32s(p + 44, {CurrentTxQueue, CurrentRxQueue, ProvSpec1, ProvSpec2, 0});
    return true;
  }
};

// Six counters of 4 octets each, 24 in all. The two overrun counts are separate fields, at offsets
// 12 and 16, so they have to be kept apart when the record is filled.
struct SERIALPERF_STATS {
  std::uint32_t ReceivedCount = 0;
  std::uint32_t TransmittedCount = 0;
  std::uint32_t FrameErrorCount = 0;
  std::uint32_t SerialOverrunErrorCount = 0;
  std::uint32_t BufferOverrunErrorCount = 0;
  std::uint32_t ParityErrorCount = 0;
  static constexpr std::size_t kSize = 24;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    emu::nt::serial_detail::Get32s(in.data(), {&ReceivedCount, &TransmittedCount, &FrameErrorCount,
                                               &SerialOverrunErrorCount, &BufferOverrunErrorCount, &ParityErrorCount});
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    emu::nt::serial_detail::Put32s(out.data(), {ReceivedCount, TransmittedCount, FrameErrorCount,
                                                SerialOverrunErrorCount, BufferOverrunErrorCount, ParityErrorCount});
    return true;
  }
};

#pragma once
// The CAPI device of ZelvCAPI ("\Device\" + DeviceName, linked as
// "\DosDevices\" + DeviceName) as capi2032, the control panel and the trace
// program reach it: its control codes, the records they carry (all
// little-endian, encoded field by field) and the form of the CAPI messages
// that READ and WRITE exchange.
//
// Messages: one CAPI message per READ or WRITE. DATA_B3_REQ and DATA_B3_IND
// travel in the 22-octet form (length field 22, 32-bit data field 0) with
// their DataLength data octets directly behind; a WRITE is exactly the
// message length plus, for DATA_B3_REQ, the data length, and a READ returns
// exactly as many octets. Other messages are their length field long.
//
// Results: a control code or a WRITE fails with an NT status. A WRITE that
// the driver refuses with a CAPI info value (0x2002 unknown controller or
// connection, 0x1108 bad size, ...) completes with CapiInfoStatus(info), an
// error status that carries the value; a READ completes only with a whole
// message or with an error (0xC0000120 when it is cancelled).
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/nt/DevIoCtl.h"
#include "windows/include/PrivateOid.h"  // kProfileSize: the CAPI profile is the one zelvwan gives

namespace zelv {

inline constexpr std::uint32_t kCapiDeviceType = 0x8001;

constexpr std::uint32_t CapiControlCode(std::uint32_t function, std::uint32_t method = METHOD_BUFFERED) {
  return CTL_CODE(kCapiDeviceType, function, method, FILE_ANY_ACCESS);
}

// ---- the CAPI functions (every application) ----
inline constexpr std::uint32_t IOCTL_CAPI_REGISTER = 0x80012004;          // in CapiRegisterParams, out u16 ApplID
inline constexpr std::uint32_t IOCTL_CAPI_RELEASE = 0x80012008;           // -
inline constexpr std::uint32_t IOCTL_CAPI_PUT_MESSAGE = 0x8001200C;       // internal: kernel clients
inline constexpr std::uint32_t IOCTL_CAPI_GET_MESSAGE = 0x80012010;       // internal: kernel clients
inline constexpr std::uint32_t IOCTL_CAPI_GET_MANUFACTURER = 0x80012014;  // out kManufacturerSize
inline constexpr std::uint32_t IOCTL_CAPI_GET_VERSION = 0x80012018;       // out CapiVersionRecord
inline constexpr std::uint32_t IOCTL_CAPI_GET_SERIAL = 0x8001201C;        // out kSerialSize
inline constexpr std::uint32_t IOCTL_CAPI_GET_PROFILE = 0x80012020;       // in u32 controller, out kProfileSize
inline constexpr std::uint32_t IOCTL_CAPI_MANUFACTURER = 0x800123FC;      // no operation
// The Windows 9x CAPI device ("\\.\ZelvCAPI.vxd") takes messages as control codes.
inline constexpr std::uint32_t IOCTL_CAPI_PUT_MESSAGE_VXD = 0x8001200D;  // in: the message with its data
inline constexpr std::uint32_t IOCTL_CAPI_GET_MESSAGE_VXD = 0x80012012;  // out kReadBufferSize

// ---- trace, configuration and card requests (administrators only) ----
inline constexpr std::uint32_t IOCTL_DBGMODE = 0x80012080;                // in TraceCtlRecord
inline constexpr std::uint32_t IOCTL_DBGBUF = 0x80012084;                 // in TraceCtlRecord
inline constexpr std::uint32_t IOCTL_DBGREAD = 0x80012088;                // in TraceCtlRecord, out text
inline constexpr std::uint32_t IOCTL_PRIVATE_CONFIG = 0x800120A0;         // DriverConfigBlock
inline constexpr std::uint32_t IOCTL_PRIVAT_TRACECONF = 0x800120A8;       // TraceCmdRecord
inline constexpr std::uint32_t IOCTL_PRIVAT_TRACEDATA = 0x800120AC;       // out TraceRecord
inline constexpr std::uint32_t IOCTL_PRIVATE_VENDORSPEC_OP = 0x800120BC;  // vendor operation record

static_assert(IOCTL_CAPI_REGISTER == CapiControlCode(0x801));
static_assert(IOCTL_CAPI_GET_PROFILE == CapiControlCode(0x808));
static_assert(IOCTL_CAPI_MANUFACTURER == CapiControlCode(0x8FF));
static_assert(IOCTL_CAPI_PUT_MESSAGE_VXD == CapiControlCode(0x803, METHOD_IN_DIRECT));
static_assert(IOCTL_CAPI_GET_MESSAGE_VXD == CapiControlCode(0x804, METHOD_OUT_DIRECT));
static_assert(IOCTL_PRIVATE_VENDORSPEC_OP == CapiControlCode(0x82F));

// Requests that read or change what belongs to every user (the traces with
// their data, the configuration, card memory, resets): the driver refuses
// them for a requestor who is not an administrator with STATUS_ACCESS_DENIED.
constexpr bool IsAdministratorRequest(std::uint32_t code) {
  switch (code) {
    case IOCTL_DBGMODE:
    case IOCTL_DBGBUF:
    case IOCTL_DBGREAD:
    case IOCTL_PRIVATE_CONFIG:
    case IOCTL_PRIVAT_TRACECONF:
    case IOCTL_PRIVAT_TRACEDATA:
    case IOCTL_PRIVATE_VENDORSPEC_OP:
      return true;
    default:
      return false;
  }
}

// ---- sizes ----
inline constexpr std::size_t kManufacturerSize = 64;
inline constexpr std::size_t kSerialSize = 8;
static_assert(kProfileSize == 64);
inline constexpr std::size_t kProfileInputSize = 4;  // u32 controller
inline constexpr std::size_t kApplIdSize = 2;        // REGISTER output
inline constexpr std::size_t kDataB3DeviceLength = 22;
inline constexpr std::size_t kMaxDataB3Data = 4000;                                  // data octets of one DATA_B3
inline constexpr std::size_t kMaxDeviceMessage = kDataB3DeviceLength + kMaxDataB3Data;  // 4,022
inline constexpr std::size_t kReadBufferSize = 0x1018;                               // what capi2032 reads with

// Status of a WRITE refused with a CAPI info value.
inline constexpr std::uint32_t kCapiInfoStatusBase = 0xE0CA0000;  // error, customer code, facility 0xCA
constexpr std::uint32_t CapiInfoStatus(std::uint16_t info) { return kCapiInfoStatusBase | info; }
constexpr bool IsCapiInfoStatus(std::uint32_t status) { return (status & 0xFFFF0000) == kCapiInfoStatusBase; }
constexpr std::uint16_t CapiInfoOfStatus(std::uint32_t status) { return static_cast<std::uint16_t>(status); }

namespace capi_device_detail {
inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
}  // namespace capi_device_detail

// The octets one device message occupies (its length, and for DATA_B3_REQ
// and DATA_B3_IND the data behind it), or 0 when the octets given do not
// hold a whole, well-formed one: shorter than 12, a DATA_B3 not in the
// 22-octet form or with more than kMaxDataB3Data data, anything longer than
// kMaxDeviceMessage.
inline std::size_t DeviceMessageSize(std::span<const std::uint8_t> message) {
  using capi_device_detail::Get16;
  if (message.size() < 12) return 0;
  const std::uint8_t* p = message.data();
  std::size_t length = Get16(p);
  if (length < 12 || length > message.size()) return 0;
  bool dataB3 = p[4] == 0x86 && (p[5] == 0x80 || p[5] == 0x82);
  std::size_t total = length;
  if (dataB3) {
    if (length != kDataB3DeviceLength) return 0;
    std::size_t data = Get16(p + 16);
    if (data > kMaxDataB3Data) return 0;
    total += data;
  }
  if (total > message.size() || total > kMaxDeviceMessage) return 0;
  return total;
}

// ---- records ----

// IOCTL_CAPI_REGISTER input: the application's four register values.
struct CapiRegisterParams {
  std::uint16_t messageBufferSize = 0;
  std::uint16_t maxLogicalConnection = 0;
  std::uint16_t maxBDataBlocks = 0;
  std::uint16_t maxBDataLen = 0;

  static constexpr std::size_t kSize = 8;
  // The values of CAPI_REGISTER: each is a bound, so one above 65,535 is
  // sent as 65,535 (never more than the application can take).
  static CapiRegisterParams FromApplication(std::uint32_t messageBufferSize, std::uint32_t maxLogicalConnection,
                                            std::uint32_t maxBDataBlocks, std::uint32_t maxBDataLen) {
    auto clamp = [](std::uint32_t v) { return static_cast<std::uint16_t>(v > 0xFFFF ? 0xFFFF : v); };
    return {clamp(messageBufferSize), clamp(maxLogicalConnection), clamp(maxBDataBlocks), clamp(maxBDataLen)};
  }
  bool Decode(std::span<const std::uint8_t> in) {
    using capi_device_detail::Get16;
    if (in.size() < kSize) return false;
    messageBufferSize = Get16(in.data());
    maxLogicalConnection = Get16(in.data() + 2);
    maxBDataBlocks = Get16(in.data() + 4);
    maxBDataLen = Get16(in.data() + 6);
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    using capi_device_detail::Put16;
    if (out.size() < kSize) return false;
    Put16(out.data(), messageBufferSize);
    Put16(out.data() + 2, maxLogicalConnection);
    Put16(out.data() + 4, maxBDataBlocks);
    Put16(out.data() + 6, maxBDataLen);
    return true;
  }
};

// IOCTL_CAPI_GET_VERSION output.
struct CapiVersionRecord {
  std::uint16_t capiMajor = 0;
  std::uint16_t capiMinor = 0;
  std::uint16_t manufacturerMajor = 0;
  std::uint16_t manufacturerMinor = 0;

  static constexpr std::size_t kSize = 8;
  bool Decode(std::span<const std::uint8_t> in) {
    using capi_device_detail::Get16;
    if (in.size() < kSize) return false;
    capiMajor = Get16(in.data());
    capiMinor = Get16(in.data() + 2);
    manufacturerMajor = Get16(in.data() + 4);
    manufacturerMinor = Get16(in.data() + 6);
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    using capi_device_detail::Put16;
    if (out.size() < kSize) return false;
    Put16(out.data(), capiMajor);
    Put16(out.data() + 2, capiMinor);
    Put16(out.data() + 4, manufacturerMajor);
    Put16(out.data() + 6, manufacturerMinor);
    return true;
  }
};

// Input of IOCTL_DBGMODE, IOCTL_DBGBUF and IOCTL_DBGREAD.
inline constexpr std::uint16_t kTraceDriverNdis = 1;      // zelvwan
inline constexpr std::uint16_t kTraceDriverCom = 2;       // zelvcom
inline constexpr std::uint16_t kTraceDriverCapi = 3;      // ZelvCAPI
inline constexpr std::uint16_t kTraceDriverFirmware = 255;
struct TraceCtlRecord {
  std::uint16_t driverId = 0;
  std::uint16_t port = 0;   // controller (ids 1, 3, 255) or COM port (id 2)
  std::uint32_t value = 0;  // mask, buffer size or read size

  static constexpr std::size_t kSize = 8;
  bool Decode(std::span<const std::uint8_t> in) {
    using capi_device_detail::Get16;
    if (in.size() < kSize) return false;
    driverId = Get16(in.data());
    port = Get16(in.data() + 2);
    value = static_cast<std::uint32_t>(Get16(in.data() + 4)) | (static_cast<std::uint32_t>(Get16(in.data() + 6)) << 16);
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    using capi_device_detail::Put16;
    if (out.size() < kSize) return false;
    Put16(out.data(), driverId);
    Put16(out.data() + 2, port);
    Put16(out.data() + 4, static_cast<std::uint16_t>(value));
    Put16(out.data() + 6, static_cast<std::uint16_t>(value >> 16));
    return true;
  }
};

}  // namespace zelv

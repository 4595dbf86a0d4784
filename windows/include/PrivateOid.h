#pragma once
// The private interface between zelvwan and its protocol drivers (ZelvCAPI,
// zelvcom): the private OIDs, their records (little-endian, encoded and
// decoded field by field) and the private status indications.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace zelv {

// ---- OIDs (set-information requests through a binding to zelvwan) ----
inline constexpr std::uint32_t OID_PRIVATE_REGISTER_DRIVER = 0xFF010100;
inline constexpr std::uint32_t OID_PRIVATE_RELEASE_DRIVER = 0xFF010101;
inline constexpr std::uint32_t OID_PRIVATE_LISTEN = 0xFF010102;
inline constexpr std::uint32_t OID_PRIVATE_ACCEPT_MSN = 0xFF010103;
inline constexpr std::uint32_t OID_PRIVATE_CHANGE_CIPMASK = 0xFF010104;
inline constexpr std::uint32_t OID_PRIVATE_DEBUG_CMD = 0xFF01010A;
inline constexpr std::uint32_t OID_PRIVATE_CONFIG_CMD = 0xFF01010B;
inline constexpr std::uint32_t OID_PRIVATE_VENDORSPEC_OP = 0xFF01010C;
inline constexpr std::uint32_t OID_PRIVATE_TRACE_CMD = 0xFF01010D;
inline constexpr std::uint32_t OID_PRIVATE_CONFIG_COMPLETE = 0xFF01010E;
inline constexpr std::uint32_t OID_PRIVATE_DISC_ALL = 0xFF01010F;
inline constexpr std::uint32_t OID_PRIVATE_EXT_PROFILE = 0xFF010110;
inline constexpr std::uint32_t OID_PRIVATE_NEGOTIATE = 0xFF01011F;
inline constexpr std::uint32_t OID_PRIVATE_CAPI_MESSAGE = 0xFF010120;
inline constexpr std::uint32_t OID_PRIVATE_GET_MANUFACTURER = 0xFF010121;
inline constexpr std::uint32_t OID_PRIVATE_GET_VERSION = 0xFF010122;
inline constexpr std::uint32_t OID_PRIVATE_GET_SERIAL = 0xFF010123;
inline constexpr std::uint32_t OID_PRIVATE_GET_GLOBAL_PROFILE = 0xFF010124;
inline constexpr std::uint32_t OID_PRIVATE_GET_PROFILE = 0xFF010125;
// Every private OID has these upper 24 bits.
inline constexpr std::uint32_t kPrivateOidMask = 0xFFFFFF00;
inline constexpr std::uint32_t kPrivateOidBase = 0xFF010100;

// ---- status indications (each followed by a status-complete) ----
// {u32 kind 0x100, CAPI message, DATA_B3_IND data}, to driver d.
inline constexpr std::uint32_t STATUS_PRIVATE_CAPI_MESSAGE = 0x00F00F00;  // + driver number
constexpr std::uint32_t StatusCapiMessageFor(std::uint16_t driver) { return STATUS_PRIVATE_CAPI_MESSAGE + driver; }
inline constexpr std::uint32_t STATUS_PRIVATE_TRACE_COPY = 0x00F00F1F;
inline constexpr std::uint32_t STATUS_PRIVATE_DEBUG_CMD = 0x00F00F42;
inline constexpr std::uint32_t STATUS_PRIVATE_CONFIG_DONE = 0x00F00F44;
inline constexpr std::uint32_t STATUS_PRIVATE_RESET_START = 0x00F00F47;
inline constexpr std::uint32_t STATUS_PRIVATE_RESET_END = 0x00F00F48;

// The kind word of a CAPI message buffer.
inline constexpr std::uint32_t kMessageKindCapi = 0x100;

namespace detail {
inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, static_cast<std::uint16_t>(v));
  Put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
// A NUL-terminated text of a fixed field: at most size - 1 characters are
// taken, whether or not the field holds a NUL.
inline void GetText(const std::uint8_t* p, std::size_t size, char* out) {
  std::size_t n = 0;
  while (n + 1 < size && p[n]) {
    out[n] = static_cast<char>(p[n]);
    ++n;
  }
  out[n] = 0;
}
inline void PutText(std::uint8_t* p, std::size_t size, const char* text) {
  std::memset(p, 0, size);
  for (std::size_t n = 0; n + 1 < size && text && text[n]; ++n) p[n] = static_cast<std::uint8_t>(text[n]);
}
}  // namespace detail

// RegisterDriverRecord, 32 octets (OID_PRIVATE_REGISTER_DRIVER).
struct RegisterDriverRecord {
  std::uint16_t driver = 0;
  std::uint32_t messageBufferSize = 0;
  std::uint32_t maxLogicalConnection = 0;
  std::uint32_t maxBDataBlocks = 0;
  std::uint32_t maxBDataLen = 0;
  std::uint16_t firstController = 0;  // out: CapiControllerBase + 1
  std::uint16_t controllerCount = 0;  // out
  std::uint16_t version[4] = {};      // the sending driver's version

  static constexpr std::size_t kSize = 32;
  static constexpr std::size_t kOffsetFirstController = 20;
  static constexpr std::size_t kOffsetControllerCount = 22;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    const std::uint8_t* p = in.data();
    driver = detail::Get16(p);
    messageBufferSize = detail::Get32(p + 4);
    maxLogicalConnection = detail::Get32(p + 8);
    maxBDataBlocks = detail::Get32(p + 12);
    maxBDataLen = detail::Get32(p + 16);
    firstController = detail::Get16(p + 20);
    controllerCount = detail::Get16(p + 22);
    for (int i = 0; i < 4; ++i) version[i] = detail::Get16(p + 24 + 2 * i);
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    std::uint8_t* p = out.data();
    detail::Put16(p, driver);
    detail::Put16(p + 2, 0);
    detail::Put32(p + 4, messageBufferSize);
    detail::Put32(p + 8, maxLogicalConnection);
    detail::Put32(p + 12, maxBDataBlocks);
    detail::Put32(p + 16, maxBDataLen);
    detail::Put16(p + 20, firstController);
    detail::Put16(p + 22, controllerCount);
    for (int i = 0; i < 4; ++i) detail::Put16(p + 24 + 2 * i, version[i]);
    return true;
  }
};

// ListenReqRecord, 20 octets (OID_PRIVATE_LISTEN). The Info of the
// LISTEN_CONF is written at offset 18 when the request completes.
struct ListenReqRecord {
  std::uint16_t driver = 0;
  std::uint16_t controller = 0;  // global
  std::uint32_t infoMask = 0;
  std::uint32_t cipMask = 0;
  std::uint32_t cipMask2 = 0;
  std::uint16_t info = 0;  // out

  static constexpr std::size_t kSize = 20;
  static constexpr std::size_t kOffsetInfo = 18;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    const std::uint8_t* p = in.data();
    driver = detail::Get16(p);
    controller = detail::Get16(p + 2);
    infoMask = detail::Get32(p + 4);
    cipMask = detail::Get32(p + 8);
    cipMask2 = detail::Get32(p + 12);
    info = detail::Get16(p + 18);
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    std::uint8_t* p = out.data();
    detail::Put16(p, driver);
    detail::Put16(p + 2, controller);
    detail::Put32(p + 4, infoMask);
    detail::Put32(p + 8, cipMask);
    detail::Put32(p + 12, cipMask2);
    detail::Put16(p + 16, 0);
    detail::Put16(p + 18, info);
    return true;
  }
};

// AcceptMsnRecord, 96 octets (OID_PRIVATE_ACCEPT_MSN). The number text is
// the number, or the number, '|' and the subaddress.
struct AcceptMsnRecord {
  std::uint16_t driver = 0;
  std::uint16_t controller = 0;  // global
  std::uint16_t port = 0;
  std::uint32_t cipMask = 0;
  std::uint16_t maxIncomingLines = 0;
  char number[82] = {};

  static constexpr std::size_t kSize = 96;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    const std::uint8_t* p = in.data();
    driver = detail::Get16(p);
    controller = detail::Get16(p + 2);
    port = detail::Get16(p + 4);
    cipMask = detail::Get32(p + 8);
    maxIncomingLines = detail::Get16(p + 12);
    detail::GetText(p + 14, sizeof number, number);
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    std::uint8_t* p = out.data();
    detail::Put16(p, driver);
    detail::Put16(p + 2, controller);
    detail::Put16(p + 4, port);
    detail::Put16(p + 6, 0);
    detail::Put32(p + 8, cipMask);
    detail::Put16(p + 12, maxIncomingLines);
    detail::PutText(p + 14, sizeof number, number);
    return true;
  }
};

// CipMaskRecord, 12 octets (OID_PRIVATE_CHANGE_CIPMASK).
struct CipMaskRecord {
  std::uint16_t driver = 0;
  std::uint16_t port = 0;
  std::uint32_t cipMask = 0;
  std::uint32_t status = 0;  // the sender's

  static constexpr std::size_t kSize = 12;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    driver = detail::Get16(in.data());
    port = detail::Get16(in.data() + 2);
    cipMask = detail::Get32(in.data() + 4);
    status = detail::Get32(in.data() + 8);
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    detail::Put16(out.data(), driver);
    detail::Put16(out.data() + 2, port);
    detail::Put32(out.data() + 4, cipMask);
    detail::Put32(out.data() + 8, status);
    return true;
  }
};

// Vendor operation record, 12 octets and the operation data
// (OID_PRIVATE_VENDORSPEC_OP).
struct VendorOpRecord {
  std::uint16_t controller = 0;  // global, 0 = the whole adapter
  std::uint32_t opcode = 0;
  std::uint32_t status = 0;  // out

  static constexpr std::size_t kSize = 12;
  static constexpr std::size_t kOffsetStatus = 8;
  static constexpr std::size_t kOffsetData = 12;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    controller = detail::Get16(in.data());
    opcode = detail::Get32(in.data() + 4);
    status = detail::Get32(in.data() + 8);
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    detail::Put16(out.data(), controller);
    detail::Put16(out.data() + 2, 0);
    detail::Put32(out.data() + 4, opcode);
    detail::Put32(out.data() + 8, status);
    return true;
  }
};

// TraceCmdRecord, 12 octets (OID_PRIVATE_TRACE_CMD).
struct TraceCmdRecord {
  std::uint16_t controller = 0;  // global
  std::uint32_t flags = 0;
  std::uint32_t status = 0;  // out

  static constexpr std::size_t kSize = 12;
  static constexpr std::size_t kOffsetStatus = 8;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    controller = detail::Get16(in.data());
    flags = detail::Get32(in.data() + 4);
    status = detail::Get32(in.data() + 8);
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    detail::Put16(out.data(), controller);
    detail::Put16(out.data() + 2, 0);
    detail::Put32(out.data() + 4, flags);
    detail::Put32(out.data() + 8, status);
    return true;
  }
};

// NegotiateRecord, 16 octets (OID_PRIVATE_NEGOTIATE).
struct NegotiateRecord {
  std::uint32_t version = 0;
  std::uint32_t request = 0;
  std::uint32_t answer = 0;  // out
  std::uint32_t status = 0;  // the sender's

  static constexpr std::size_t kSize = 16;
  static constexpr std::size_t kOffsetAnswer = 8;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    version = detail::Get32(in.data());
    request = detail::Get32(in.data() + 4);
    answer = detail::Get32(in.data() + 8);
    status = detail::Get32(in.data() + 12);
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    detail::Put32(out.data(), version);
    detail::Put32(out.data() + 4, request);
    detail::Put32(out.data() + 8, answer);
    detail::Put32(out.data() + 12, status);
    return true;
  }
};

// ExtProfileRecord, 512 octets (OID_PRIVATE_EXT_PROFILE, ZAI_GetCapability
// op 2): the controller's extended profile; texts NUL-terminated.
struct ExtProfileRecord {
  std::uint16_t controller = 0;  // in, global
  std::uint16_t bChannels = 0;
  std::uint16_t analogDevices = 0;
  std::uint16_t highestSupportedFaxClass = 0;
  char FMFR[32] = {};
  char FMDL[32] = {};
  char FTM[80] = {};
  char FRM[80] = {};
  char FTH[80] = {};
  char FRH[80] = {};
  char ATI3[40] = {};
  char ATI4[40] = {};
  char ATI6[40] = {};

  static constexpr std::size_t kSize = 512;
  static constexpr std::size_t kOffsetTexts = 8;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    const std::uint8_t* p = in.data();
    controller = detail::Get16(p);
    bChannels = detail::Get16(p + 2);
    analogDevices = detail::Get16(p + 4);
    highestSupportedFaxClass = detail::Get16(p + 6);
    std::size_t o = kOffsetTexts;
    ForEachText([&](char* text, std::size_t size) {
      detail::GetText(p + o, size, text);
      o += size;
    });
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    std::uint8_t* p = out.data();
    detail::Put16(p, controller);
    detail::Put16(p + 2, bChannels);
    detail::Put16(p + 4, analogDevices);
    detail::Put16(p + 6, highestSupportedFaxClass);
    std::size_t o = kOffsetTexts;
    ExtProfileRecord copy = *this;
    copy.ForEachText([&](char* text, std::size_t size) {
      detail::PutText(p + o, size, text);
      o += size;
    });
    return true;
  }

 private:
  template <class F>
  void ForEachText(F f) {
    f(FMFR, sizeof FMFR);
    f(FMDL, sizeof FMDL);
    f(FTM, sizeof FTM);
    f(FRM, sizeof FRM);
    f(FTH, sizeof FTH);
    f(FRH, sizeof FRH);
    f(ATI3, sizeof ATI3);
    f(ATI4, sizeof ATI4);
    f(ATI6, sizeof ATI6);
  }
};
static_assert(8 + 32 + 32 + 80 * 4 + 40 * 3 == 512);

// Global profile record, 64 octets (OID_PRIVATE_GET_GLOBAL_PROFILE).
struct GlobalProfileRecord {
  std::uint16_t controllers = 0;    // of all adapters
  std::uint16_t comVersion[4] = {};  // driver 2's version when it registered one
  char cardName[32] = {};            // at most 31 characters
  std::uint16_t driverVersion[4] = {2, 0, 1, 436};

  static constexpr std::size_t kSize = 64;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    const std::uint8_t* p = in.data();
    controllers = detail::Get16(p);
    for (int i = 0; i < 4; ++i) comVersion[i] = detail::Get16(p + 12 + 2 * i);
    detail::GetText(p + 20, sizeof cardName, cardName);
    for (int i = 0; i < 4; ++i) driverVersion[i] = detail::Get16(p + 52 + 2 * i);
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    std::uint8_t* p = out.data();
    std::memset(p, 0, kSize);
    detail::Put16(p, controllers);
    for (int i = 0; i < 4; ++i) detail::Put16(p + 12 + 2 * i, comVersion[i]);
    detail::PutText(p + 20, sizeof cardName, cardName);
    for (int i = 0; i < 4; ++i) detail::Put16(p + 52 + 2 * i, driverVersion[i]);
    return true;
  }
};

// CapiMessageBuffer (OID_PRIVATE_CAPI_MESSAGE): u32 kind, then the CAPI
// message whose ApplID is the sender's driver number, DATA_B3_REQ data
// directly behind the 22-octet message. The senders' buffer sizes:
inline constexpr std::size_t kCapiBufferZelvCapi = 4034;
inline constexpr std::size_t kCapiBufferZelvcom = 4122;
inline constexpr std::size_t kCapiBufferMessageOffset = 4;
// The message with its data holds at most this many octets.
inline constexpr std::size_t kMaxMessageWithData = 4120;

// The relayed configuration record (STATUS_PRIVATE_CAPI_MESSAGE + 2): u32
// kind 0, an 8-octet CAPI header {length 8, ApplID 2, command 0xFF,
// subcommand 0xFF, message number 0x4711}, the 2,576-octet
// DriverConfigBlock.
inline constexpr std::size_t kRelayRecordSize = 2588;
inline constexpr std::size_t kRelayBlockOffset = 12;
inline constexpr std::uint16_t kRelayCommandWord = 0xFFFF;

// STATUS_PRIVATE_CONFIG_DONE payload: {u32 status, u32 0}.
inline constexpr std::size_t kConfigDoneSize = 8;

// Texts of the manufacturer, version and serial OIDs.
inline constexpr char kManufacturerText[] = "ZELVANOUR AG    DRV 2.0.1.436";
inline constexpr std::size_t kManufacturerRecordSize = 64;
inline constexpr std::size_t kManufacturerCardNameOffset = 40;
inline constexpr std::size_t kProfileSize = 64;

// Targets and operations of a debug command.
inline constexpr std::uint16_t kDebugTargetWan = 1;
inline constexpr std::uint16_t kDebugTargetCom = 2;
inline constexpr std::uint16_t kDebugTargetFirmware = 255;
inline constexpr std::uint16_t kDebugOpSetMask = 1;
inline constexpr std::uint16_t kDebugOpBuffer = 2;
inline constexpr std::uint16_t kDebugOpRead = 3;

// DebugCmdRecord, 24 octets: target driver id, controller or port,
// operation, value (mask, buffer size or read size), the output buffer (a
// handle of the machine's handle table, kDebugOutputTag, naming a
// DebugOutputBuffer), bytes delivered (out), status (out).
struct DebugCmdRecord {
  std::uint16_t target = 0;
  std::uint16_t controller = 0;
  std::uint16_t operation = 0;
  std::uint32_t value = 0;
  std::uint32_t output = 0;
  std::uint32_t bytesDelivered = 0;
  std::uint32_t status = 0;

  static constexpr std::size_t kSize = 24;
  // False when fewer than kSize octets are given.
  bool Decode(std::span<const std::uint8_t> in);
  bool Encode(std::span<std::uint8_t> out) const;
};

// What the output handle of a read command names: a buffer in system space
// that the sender keeps valid for the call.
inline constexpr std::uint32_t kDebugOutputTag = 0x44424F55;  // 'DBOU'
struct DebugOutputBuffer {
  std::uint8_t* data = nullptr;
  std::uint32_t size = 0;
};


inline bool DebugCmdRecord::Decode(std::span<const std::uint8_t> in) {
  if (in.size() < kSize) return false;
  const std::uint8_t* p = in.data();
  target = detail::Get16(p);
  controller = detail::Get16(p + 2);
  operation = detail::Get16(p + 4);
  value = detail::Get32(p + 8);
  output = detail::Get32(p + 12);
  bytesDelivered = detail::Get32(p + 16);
  status = detail::Get32(p + 20);
  return true;
}

inline bool DebugCmdRecord::Encode(std::span<std::uint8_t> out) const {
  if (out.size() < kSize) return false;
  std::uint8_t* p = out.data();
  detail::Put16(p, target);
  detail::Put16(p + 2, controller);
  detail::Put16(p + 4, operation);
  detail::Put16(p + 6, 0);
  detail::Put32(p + 8, value);
  detail::Put32(p + 12, output);
  detail::Put32(p + 16, bytesDelivered);
  detail::Put32(p + 20, status);
  return true;
}

}  // namespace zelv

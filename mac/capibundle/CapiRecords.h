#pragma once
// The records of the driver-bundle interface. The bundles take them as
// blocks of bytes in the byte order of the PowerPC they were made for
// (big-endian); the structs here are the host form, with explicit encoding
// into and decoding from those bytes. A 32-bit address field carries a block
// handle (platform/macsys/BlockHandles.h).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/cf/MacTypes.h"

namespace capibundle {

// ---- byte order -------------------------------------------------------------

inline UInt16 GetBE16(const UInt8* p) { return static_cast<UInt16>(p[0] << 8 | p[1]); }
inline UInt32 GetBE32(const UInt8* p) {
  return static_cast<UInt32>(p[0]) << 24 | static_cast<UInt32>(p[1]) << 16 | static_cast<UInt32>(p[2]) << 8 | p[3];
}
inline void PutBE16(UInt8* p, UInt16 v) {
  p[0] = static_cast<UInt8>(v >> 8);
  p[1] = static_cast<UInt8>(v);
}
inline void PutBE32(UInt8* p, UInt32 v) {
  p[0] = static_cast<UInt8>(v >> 24);
  p[1] = static_cast<UInt8>(v >> 16);
  p[2] = static_cast<UInt8>(v >> 8);
  p[3] = static_cast<UInt8>(v);
}
// A NUL-terminated text into a field of room bytes; false (and an empty
// field) when it does not fit.
bool PutText(UInt8* field, std::size_t room, const std::string& text);

// ---- CAPI profile -----------------------------------------------------------

struct CAPIPROFILE {
  static constexpr std::size_t kSize = 64;
  UInt16 NoControllers = 0;
  UInt16 BChannelCnt = 0;
  UInt32 Options = 0;
  UInt32 B1Protocols = 0, B2Protocols = 0, B3Protocols = 0;
  UInt32 R1 = 0, R2 = 0, R3 = 0, R4 = 0, R5 = 0, R6 = 0;
  UInt32 M1 = 0, M2 = 0, M3 = 0, M4 = 0, M5 = 0;
  void Encode(UInt8* out) const;  // kSize bytes
  void Decode(const UInt8* in);
};

// ---- manufacturer request -------------------------------------------------------

// 32 bits: ext (bit 31), contr (bits 24-30), plci (bits 16-23), ncci (bits 0-15);
// stored big-endian, so the first byte holds ext and contr.
struct NCCI_STRUCT {
  UInt32 value = 0;
  NCCI_STRUCT() = default;
  NCCI_STRUCT(UInt8 contr, UInt8 plci, UInt16 ncci)
      : value(static_cast<UInt32>(contr & 0x7F) << 24 | static_cast<UInt32>(plci) << 16 | ncci) {}
  bool ext() const { return (value >> 31) != 0; }
  UInt8 contr() const { return static_cast<UInt8>((value >> 24) & 0x7F); }
  UInt8 plci() const { return static_cast<UInt8>(value >> 16); }
  UInt16 ncci() const { return static_cast<UInt16>(value); }
};

struct CAPI_ZelvManufacturerParam {
  static constexpr std::size_t kSize = 268;
  static constexpr std::size_t kUnion = 8;  // the member record starts here
  std::array<UInt8, kSize> bytes{};

  CAPI_ZelvManufacturerParam() = default;
  CAPI_ZelvManufacturerParam(UInt32 selector, UInt32 controller) {
    setSelector(selector);
    setController(controller);
  }
  UInt32 selector() const { return GetBE32(bytes.data()); }
  void setSelector(UInt32 v) { PutBE32(bytes.data(), v); }
  UInt32 controller() const { return GetBE32(bytes.data() + 4); }
  void setController(UInt32 v) { PutBE32(bytes.data() + 4, v); }
  UInt16 U16(std::size_t offset) const { return GetBE16(bytes.data() + offset); }
  UInt32 U32(std::size_t offset) const { return GetBE32(bytes.data() + offset); }
  void SetU16(std::size_t offset, UInt16 v) { PutBE16(bytes.data() + offset, v); }
  void SetU32(std::size_t offset, UInt32 v) { PutBE32(bytes.data() + offset, v); }
  // The text in room bytes at offset, never past room or the record.
  std::string Text(std::size_t offset, std::size_t room) const;
  bool SetText(std::size_t offset, std::size_t room, const std::string& text);
};
static_assert(sizeof(CAPI_ZelvManufacturerParam) == CAPI_ZelvManufacturerParam::kSize);

// Member records of the union, offsets relative to byte 8 of the request.
struct TraceEntry {
  static constexpr std::size_t kSize = 260;
  UInt32 flags = 0;
  char messageStr[256] = {};  // always NUL-terminated here
  void Decode(const UInt8* in);
};

struct TraceOpt {
  static constexpr std::size_t kSize = 12;
  UInt32 flags = 0;  // 1 trace on, 0 off
  UInt32 preFilter = 0;
  UInt32 reserved2 = 0;
  void Encode(UInt8* out) const;
};

struct SerialOptions {
  static constexpr std::size_t kSize = 13;  // packed
  UInt16 portIndex = 0;
  UInt16 BOD_Operation = 0;
  UInt8 channels = 0;
  UInt16 addPersist = 0, addThreshold = 0, removePersist = 0, removeThreshold = 0;
  void Encode(UInt8* out) const;
};

struct SerialState {
  UInt8 EDSS1cause = 0;
  UInt8 PPPcause = 0;
  UInt8 res1 = 0;
  UInt8 state = 0;
  UInt32 tx = 0;
  UInt32 rx = 0;
};
static_assert(sizeof(SerialState) == 12);

struct SerialStatus {
  static constexpr std::size_t kSize = 100;
  UInt16 portIndex = 0;
  UInt16 reserved = 0;
  SerialState MLPchannel[8];
  void Decode(const UInt8* in);
};
static_assert(sizeof(SerialStatus) == SerialStatus::kSize);

struct ControllerMSN {
  static constexpr std::size_t kSize = 140;
  UInt16 portIndex = 0;
  std::string ownMSN, ownSub, ownSPID;  // at most 43 characters each
  UInt16 defaultProtocol = 0, defaultBlockSize = 0, accept = 0;
  bool Encode(UInt8* out) const;
};

struct SerialPortRequest {
  static constexpr std::size_t kSize = 36;
  UInt16 portIndex = 0;
  std::string portSuffix;  // at most 31 characters
  UInt16 index = 0;
  bool Encode(UInt8* out) const;
};

struct SerialPortName {
  static constexpr std::size_t kSize = 70;
  UInt16 portIndex = 0;
  std::string portName, suffix;
  UInt16 index = 0;
  void Decode(const UInt8* in);
};

struct StateInfo {
  static constexpr std::size_t kSize = 140;
  UInt32 flagField = 0;
  NCCI_STRUCT PLCI;
  UInt16 lineState = 0, connectionState = 0, sessionState = 0, chargeInfo = 0, D_channel_cause = 0, appID = 0;
  std::string appName, MSN, SubAddress;
  void Decode(const UInt8* in);
};

struct SessionState {
  static constexpr std::size_t kSize = 16;
  NCCI_STRUCT PLCI;
  UInt16 appID = 0, APISessionState = 0, APIstatus = 0, APIstatus1 = 0, APIstatus2 = 0, APIstatus3 = 0;
  void Decode(const UInt8* in);
};

struct AppInfo {
  static constexpr std::size_t kSize = 34;
  UInt16 appID = 0;
  std::string appName;
  void Decode(const UInt8* in);
};

constexpr std::size_t kUnionSize = CAPI_ZelvManufacturerParam::kSize - CAPI_ZelvManufacturerParam::kUnion;
static_assert(TraceEntry::kSize <= kUnionSize && SerialStatus::kSize <= kUnionSize && ControllerMSN::kSize <= kUnionSize &&
              StateInfo::kSize <= kUnionSize && SerialPortName::kSize <= kUnionSize);

// ---- DSL ----------------------------------------------------------------------

// Filled by "DSL_GetStatus"; the caller zero-fills it.
struct _CPL_STRUCT {
  static constexpr std::size_t kSize = 1110;
  UInt8 bytes[kSize] = {};
};
static_assert(sizeof(_CPL_STRUCT) == _CPL_STRUCT::kSize);

struct tErrorReturn {
  static constexpr std::size_t kSize = 16;
  UInt8 bytes[kSize] = {};
};
static_assert(sizeof(tErrorReturn) == tErrorReturn::kSize);

struct tCardConfigRec {
  static constexpr std::size_t kSize = 54;
  UInt8 MACAddress[8] = {};
  UInt16 VPI = 0, VCI = 0;
  UInt8 RFC1483Mode = 0, RFC1577Enable = 0;
  UInt16 TxBufferCount = 0, RxBufferCount = 0;
  UInt8 RFC2364Mode = 0, RFC2364Enable = 0, RFC2516Enable = 0, AlternateSetting = 0;
  UInt16 IsoMaxBWLimit = 0;
  UInt16 GtiStandard = 0, GtiTrellis = 0, GtiTxPowerAtten = 0, GtiCodingGain = 0, GtiMaxBitsPerBin = 0, GtiTxStartBin = 0,
         GtiTxEndBin = 0, GtiRxStartBin = 0, GtiRxEndBin = 0, GtiRxAdjustBin = 0, GtiFramingStruct = 0,
         GtiExpandedExchange = 0, GtiClockType = 0, GtiMaxDownRate = 0;
  void Encode(UInt8* out) const;  // kSize bytes
};

enum TADSLState : UInt32 { kADSLUnknown = 0, kADSLIdle = 1, kADSLTraining = 2, kADSLLineUp = 3, kADSLFailed = 4 };

struct TADSLStatistics {
  UInt32 traffic1 = 0;
  UInt32 traffic2 = 0;
  UInt16 rate1 = 0;  // kbit/s
  UInt16 rate2 = 0;
  UInt8 downstreamBins[256] = {};
  UInt8 upstreamBins[64] = {};
  UInt8 snr[512] = {};  // 256 big-endian u16 values
};
static_assert(sizeof(TADSLStatistics) == 844);
static_assert(offsetof(TADSLStatistics, rate1) == 8 && offsetof(TADSLStatistics, downstreamBins) == 12 &&
              offsetof(TADSLStatistics, upstreamBins) == 268 && offsetof(TADSLStatistics, snr) == 332);

// ---- adapter sharing ----------------------------------------------------------

struct vinShareConfig {
  UInt8 enabled = 0;
  UInt8 guest = 0;
  UInt8 pad[2] = {};
  UInt8 address[4] = {};  // as Open Transport resolved it
  UInt32 port = 0;
  char userName[32] = {};
  char password[32] = {};
};
static_assert(sizeof(vinShareConfig) == 76);
static_assert(offsetof(vinShareConfig, address) == 4 && offsetof(vinShareConfig, port) == 8 &&
              offsetof(vinShareConfig, userName) == 12 && offsetof(vinShareConfig, password) == 44);

struct serverInfo {
  UInt32 firstAddress = 0;
  UInt8 lastAddress[4] = {};
  UInt32 firstPort = 0;
  UInt32 lastPort = 0;
  UInt8 reserved16[12] = {};
  UInt8 currentAddress[4] = {};
  UInt32 currentPort = 0;
  UInt8 resultReady = 0;
  UInt8 reserved37 = 0;
  UInt16 kind = 0;            // answer
  UInt32 firstVersion = 0;    // answer
  UInt16 answered = 0;        // answer
  UInt16 reserved46 = 0;
  UInt32 secondVersion = 0;   // answer
  char name[32] = {};         // answer, C string
  UInt8 addressAsked[4] = {}; // answer
  UInt16 portAsked = 0;       // answer
  UInt16 reserved90 = 0;
  UInt32 panel = 0;           // handle of the panel running the search
};
static_assert(sizeof(serverInfo) == 96);
static_assert(offsetof(serverInfo, currentAddress) == 28 && offsetof(serverInfo, kind) == 38 &&
              offsetof(serverInfo, firstVersion) == 40 && offsetof(serverInfo, answered) == 44 &&
              offsetof(serverInfo, secondVersion) == 48 && offsetof(serverInfo, name) == 52 &&
              offsetof(serverInfo, addressAsked) == 84 && offsetof(serverInfo, portAsked) == 88 &&
              offsetof(serverInfo, panel) == 92);

using EVSError = UInt32;

}  // namespace capibundle

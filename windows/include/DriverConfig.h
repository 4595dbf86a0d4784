#pragma once
// The DriverConfigBlock: the configuration request that the control panel
// sends through ZelvCAPI to zelvwan (which executes it or relays it to
// zelvcom). Little-endian; texts are NUL-terminated in fixed fields.
#include <cstddef>
#include <cstdint>
#include <span>

#include "windows/include/PrivateOid.h"

namespace zelv {

inline constexpr std::size_t kDriverConfigBlockSize = 2576;

// Configuration function codes.
inline constexpr std::uint16_t CFG_FCTN_START = 1;
inline constexpr std::uint16_t CFG_FCTN_STOP = 2;
inline constexpr std::uint16_t CFG_FCTN_BPROT = 3;
inline constexpr std::uint16_t CFG_FCTN_MSN_IN = 4;
inline constexpr std::uint16_t CFG_FCTN_CALLERID = 5;
inline constexpr std::uint16_t CFG_FCTN_COMPORT = 6;
inline constexpr std::uint16_t CFG_FCTN_ADD_PORT = 7;
inline constexpr std::uint16_t CFG_FCTN_DEL_PORT = 8;
inline constexpr std::uint16_t CFG_FCTN_AC_START = 9;
inline constexpr std::uint16_t CFG_FCTN_AC_STOP = 10;
inline constexpr std::uint16_t CFG_FCTN_AC_ENTRY = 11;
inline constexpr std::uint16_t CFG_FCTN_AC_MODE = 12;
inline constexpr std::uint16_t CFG_FCTN_POTS_MSN_IN = 13;
inline constexpr std::uint16_t CFG_FCTN_CHECK_LOCK = 14;
inline constexpr std::uint16_t CFG_FCTN_RESET_CARD = 15;
inline constexpr std::uint16_t CFG_FCTN_DPROT = 16;
inline constexpr std::uint16_t CFG_FCTN_DROP_CW = 17;
inline constexpr std::uint16_t CFG_FCTN_PORT_STATE = 18;
inline constexpr std::uint16_t CFG_FCTN_ROM_VERSION = 19;
inline constexpr std::uint16_t CFG_FCTN_UPDATE_ROM = 20;
inline constexpr std::uint16_t CFG_FCTN_SMS = 21;
inline constexpr std::uint16_t CFG_FCTN_ROUTING_REPLACE = 1000;
inline constexpr std::uint16_t CFG_FCTN_ROUTING_ADD = 1001;
inline constexpr std::uint16_t CFG_FCTN_ROUTING_DELETE = 1002;
inline constexpr std::uint16_t CFG_FCTN_ROUTING_STATE = 1003;
inline constexpr std::uint16_t CFG_FCTN_ROUTING_DIAL = 1004;
inline constexpr std::uint16_t CFG_FCTN_ROUTING_DROP = 1005;
inline constexpr std::uint16_t CFG_FCTN_ACCOUNT_STATE = 1006;
inline constexpr std::uint16_t CFG_FCTN_ACCOUNT_RESET = 1007;

// Target drivers of a block.
inline constexpr std::uint16_t kConfigTargetWan = 1;
inline constexpr std::uint16_t kConfigTargetCom = 2;

// The header of a block and the data offsets the receivers read.
struct DriverConfigHeader {
  std::uint16_t fctn = 0;
  std::uint32_t status = 0;  // written by the executing driver
  std::uint32_t length = 0;  // written by ZelvCAPI
  std::uint16_t applId = 0;  // target driver
  std::uint16_t contr = 0;   // global controller

  static constexpr std::size_t kSize = 16;
  static constexpr std::size_t kOffsetStatus = 4;
  static constexpr std::size_t kOffsetLength = 8;
  static constexpr std::size_t kOffsetApplId = 12;
  static constexpr std::size_t kOffsetData = 16;
  bool Decode(std::span<const std::uint8_t> in) {
    if (in.size() < kSize) return false;
    const std::uint8_t* p = in.data();
    fctn = detail::Get16(p);
    status = detail::Get32(p + 4);
    length = detail::Get32(p + 8);
    applId = detail::Get16(p + 12);
    contr = detail::Get16(p + 14);
    return true;
  }
  bool Encode(std::span<std::uint8_t> out) const {
    if (out.size() < kSize) return false;
    std::uint8_t* p = out.data();
    detail::Put16(p, fctn);
    detail::Put16(p + 2, 0);
    detail::Put32(p + 4, status);
    detail::Put32(p + 8, length);
    detail::Put16(p + 12, applId);
    detail::Put16(p + 14, contr);
    return true;
  }
};

// Data fields (offsets from the start of the block).
inline constexpr std::size_t kCfgMsnText = 16;       // MSN_IN, POTS_MSN_IN: char[256]
inline constexpr std::size_t kCfgMsnTextSize = 256;
inline constexpr std::size_t kCfgMsnLineCount = 272;  // u16
inline constexpr std::size_t kCfgCallerLine = 16;     // CALLERID: u16 line, counted from 1 (NT 4)
inline constexpr std::size_t kCfgCallerText = 18;     // CALLERID: char[] to the block's end
inline constexpr std::size_t kCfgValue = 16;          // BPROT, DPROT, DROP_CW, AC_START (u16), AC_MODE: u32
inline constexpr std::size_t kCfgValue2 = 20;         // AC_MODE: AccessControlLog
inline constexpr std::size_t kCfgAcLine = 16;         // AC_ENTRY: one access-control line
inline constexpr std::size_t kCfgComNumber = 16;      // DEL_PORT, PORT_STATE: u16 COM number
inline constexpr std::size_t kCfgAddPortAdapter = 16;  // ADD_PORT: u16 adapter (the controller number)
inline constexpr std::size_t kCfgAddPortKey = 18;      // ADD_PORT: u16 n of the new key "Port%d"
inline constexpr std::size_t kCfgRouteText = 16;       // ROUTING_ADD, ROUTING_REPLACE: RoutingInfo text
inline constexpr std::size_t kCfgLineId = 16;          // ROUTING_DELETE (route number) ... ACCOUNT_RESET: u16
inline constexpr std::size_t kCfgResult = 18;          // ROUTING_DELETE ... ACCOUNT_RESET: out u16

// A text of a function's data that runs to the block's end.
inline constexpr std::size_t TextRoomFrom(std::size_t offset) { return kDriverConfigBlockSize - offset; }

// CFG_FCTN_COMPORT: one virtual COM port for zelvcom. The external-modem
// and GSM texts carry meaning only for protocol 10.
struct CfgComPortData {
  std::uint16_t comNumber = 0;
  std::uint32_t protocol = 0;
  char msn[256] = {};       // several MSNs separated by "~"
  char callerId[256] = {};
  char modemComPort[20] = {};
  char modemResetString[80] = {};
  char modemInitString[80] = {};
  char modemDialPrefix[80] = {};
  char modemDialString[80] = {};
  char gsmComPort[20] = {};
  char gsmResetString[80] = {};
  char gsmInitString[80] = {};
  char gsmDialPrefix[80] = {};
  char gsmDialString[80] = {};

  static constexpr std::size_t kEnd = 1216;  // the block's first byte after the record (GSMDialString ends there)
  static_assert(kEnd <= kDriverConfigBlockSize);
  bool Decode(std::span<const std::uint8_t> block) {
    if (block.size() < kEnd) return false;
    const std::uint8_t* p = block.data();
    comNumber = detail::Get16(p + 16);
    protocol = detail::Get32(p + 20);
    detail::GetText(p + 24, sizeof msn, msn);
    detail::GetText(p + 280, sizeof callerId, callerId);
    ModemTexts(*this, [p](auto& field, std::size_t at) { detail::GetText(p + at, sizeof field, field); });
    return true;
  }
  bool Encode(std::span<std::uint8_t> block) const {
    if (block.size() < kEnd) return false;
    std::uint8_t* p = block.data();
    detail::Put16(p + 16, comNumber);
    detail::Put16(p + 18, 0);
    detail::Put32(p + 20, protocol);
    detail::PutText(p + 24, sizeof msn, msn);
    detail::PutText(p + 280, sizeof callerId, callerId);
    ModemTexts(*this, [p](const auto& field, std::size_t at) { detail::PutText(p + at, sizeof field, field); });
    return true;
  }

 private:
  // The ten external-modem and GSM texts with their offsets, in block order.
  template <class Self, class F>
  static void ModemTexts(Self& r, F&& f) {
    f(r.modemComPort, 536);
    f(r.modemResetString, 556);
    f(r.modemInitString, 636);
    f(r.modemDialPrefix, 716);
    f(r.modemDialString, 796);
    f(r.gsmComPort, 876);
    f(r.gsmResetString, 896);
    f(r.gsmInitString, 976);
    f(r.gsmDialPrefix, 1056);
    f(r.gsmDialString, 1136);
  }
};

// CFG_FCTN_SMS: up to 39 service-centre entries of 64 bytes from +16; the
// receiver takes entries up to the first one whose prefix is empty.
struct CfgSmsEntry {
  std::uint32_t protocol = 0;
  char prefix[20] = {};
  char centre[40] = {};

  static constexpr std::size_t kSize = 64;
  static constexpr std::size_t kFirst = 16;
  static constexpr std::size_t kMaxEntries = 39;
  static_assert(kFirst + kMaxEntries * kSize <= kDriverConfigBlockSize);
  static constexpr std::size_t OffsetOf(std::size_t index) { return kFirst + index * kSize; }
  bool Decode(std::span<const std::uint8_t> entry) {
    if (entry.size() < kSize) return false;
    protocol = detail::Get32(entry.data());
    detail::GetText(entry.data() + 4, sizeof prefix, prefix);
    detail::GetText(entry.data() + 24, sizeof centre, centre);
    return true;
  }
  bool Encode(std::span<std::uint8_t> entry) const {
    if (entry.size() < kSize) return false;
    detail::Put32(entry.data(), protocol);
    detail::PutText(entry.data() + 4, sizeof prefix, prefix);
    detail::PutText(entry.data() + 24, sizeof centre, centre);
    return true;
  }
};

}  // namespace zelv

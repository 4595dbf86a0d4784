/*
 * Gives Mac platform code its fixed-width type names and result codes; it holds no state, and its
 * one function packs a four-character code at compile time.
 */
#pragma once
// Basic Mac OS types and result codes shared by the Mac platform layers.
#include <cstdint>

using UInt8 = std::uint8_t;
using SInt8 = std::int8_t;
using UInt16 = std::uint16_t;
using SInt16 = std::int16_t;
using UInt32 = std::uint32_t;
using SInt32 = std::int32_t;
using UInt64 = std::uint64_t;
using SInt64 = std::int64_t;
using Float32 = float;
using Float64 = double;
using Boolean = unsigned char;
using UniChar = std::uint16_t;
using OSErr = SInt16;
using OSStatus = SInt32;
using OSType = UInt32;
using FourCharCode = UInt32;
using ResType = UInt32;

using Str255 = unsigned char[256];
using Str63 = unsigned char[64];
using Str31 = unsigned char[32];
using StringPtr = unsigned char*;
using ConstStringPtr = const unsigned char*;
using ConstStr255Param = const unsigned char*;

// A four-character code from its text: FourCC("asup").
constexpr OSType FourCC(const char (&s)[5]) {
  // The first character lands in the top byte, so "asup" gives 0x61737570 whatever the host's byte
  // order. The step through unsigned char keeps a character above 0x7F from sign-extending over
  // the bytes to its left.
  return (static_cast<OSType>(static_cast<unsigned char>(s[0])) << 24) |
         (static_cast<OSType>(static_cast<unsigned char>(s[1])) << 16) |
         (static_cast<OSType>(static_cast<unsigned char>(s[2])) << 8) | static_cast<OSType>(static_cast<unsigned char>(s[3]));
}

enum : OSErr {
  noErr = 0,
  ioErr = -36,
  eofErr = -39,
  fnfErr = -43,
  dupFNErr = -48,
  paramErr = -50,
  permErr = -54,
  wrPermErr = -61,
  memFullErr = -108,
  dirNFErr = -120,
  afpAccessDenied = -5000,
};

#pragma once
// Version numbers as texts of three numbers joined by points.
#include "platform/cf/MacTypes.h"

namespace tessarine {

// 16-bit system version: major byte (0x10 to 0x19 are 10 to 19), two nibbles.
void GetShortStringVersion(UInt16 v, StringPtr text);
// The running system's version; its text as GetShortStringVersion gives it.
UInt16 GetOSVersion(StringPtr text);
// 32-bit bundle version: major byte, minor and bug-fix nibbles, stage byte
// (0x20 d, 0x40 a, 0x60 b, 0x80 release), build byte.
void GetLongStringVersion(UInt32 v, StringPtr text);
// The application bundle's version; 0 and an empty text without a main bundle.
UInt32 GetBundleVersion(StringPtr text);
// 32-bit driver version: major in bits 16-23 (0x10 and more less 6), then
// bits 12-15 and 8-11.
void GetDriversStringVersion(UInt32 v, StringPtr text);
// 32-bit Windows version: bits 24-31, 20-23, 16-19.
void GetWinStringVersion(UInt32 v, StringPtr text);

}  // namespace tessarine

/*
 * Unpacks version numbers from bytes and nibbles into dotted Pascal strings. The system and bundle
 * getters fetch a packed number, pass it to the matching formatter and also return it, so text and
 * number always stem from the same value.
 */
#include "mac/tessarine/utils/VersionStrings.h"

#include <cstdio>

#include "mac/capibundle/PascalStrings.h"
#include "platform/cf/CFBundle.h"
#include "platform/macsys/Gestalt.h"

namespace tessarine {

namespace {
void Three(unsigned a, unsigned b, unsigned c, StringPtr text) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u", a, b, c);
  capibundle::StringToP(buf, text, 256);
}
// Reads a major byte whose high digit is 1 as decimal: 0x10 is 16, less 6 gives 10, and 0x19 gives
// 19. Values up to 0x09 are already right.
unsigned LessSix(unsigned major) { return major >= 0x10 ? major - 6 : major; }
}  // namespace

void GetShortStringVersion(UInt16 v, StringPtr text) { Three(LessSix(v >> 8), (v >> 4) & 0xF, v & 0xF, text); }

UInt16 GetOSVersion(StringPtr text) {
  SInt32 response = 0;
  // A failed query counts as version 0, which gives the text "0.0.0".
  if (Gestalt(gestaltSystemVersion, &response) != noErr) response = 0;
  UInt16 v = static_cast<UInt16>(response);
  GetShortStringVersion(v, text);
  return v;
}

void GetLongStringVersion(UInt32 v, StringPtr text) {
  char buf[48];
  // n is the length written so far and marks where the suffix goes: 0x01116005 gives "1.1.1", then
  // stage 0x60 and build 5 add "b5".
  int n = std::snprintf(buf, sizeof buf, "%u.%u.%u", v >> 24, (v >> 20) & 0xF, (v >> 16) & 0xF);
  unsigned stage = (v >> 8) & 0xFF, build = v & 0xFF;
  const char* letter = stage == 0x20 ? "d" : stage == 0x40 ? "a" : stage == 0x60 ? "b" : stage == 0x80 ? "f" : nullptr;
  // A release without a build number has no suffix; an unknown stage has none
  // either, so that its build number does not read as part of the version.
  if (letter && !(stage == 0x80 && build == 0)) std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "%s%u", letter, build);
  capibundle::StringToP(buf, text, 256);
}

UInt32 GetBundleVersion(StringPtr text) {
  CFBundleRef main = CFBundleGetMainBundle();
  if (!main) {
    if (text) text[0] = 0;
    return 0;
  }
  UInt32 v = CFBundleGetVersionNumber(main);
  GetLongStringVersion(v, text);
  return v;
}

void GetDriversStringVersion(UInt32 v, StringPtr text) { Three(LessSix((v >> 16) & 0xFF), (v >> 12) & 0xF, (v >> 8) & 0xF, text); }

void GetWinStringVersion(UInt32 v, StringPtr text) { Three(v >> 24, (v >> 20) & 0xF, (v >> 16) & 0xF, text); }

}  // namespace tessarine

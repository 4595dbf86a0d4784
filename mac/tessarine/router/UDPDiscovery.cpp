/*
 * Converts between raw datagrams or Pascal strings and the values discovery works with. The
 * functions keep no state: each works on its arguments alone and can be called in any order.
 */
#include "mac/tessarine/router/UDPDiscovery.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace tessarine {

QM_MNG_Packet QM_MNG_Packet::Request() {
  QM_MNG_Packet p;
  p.bytes[0] = 1;
  return p;
}

bool QM_MNG_Packet::DecodeReply(const UInt8* data, std::size_t length, QM_MNG_Packet* reply) {
  // The exact length must be settled before the copy, which reads 116 bytes regardless.
  if (!data || length != kManagementPacketSize) return false;
  QM_MNG_Packet p;
  std::memcpy(p.bytes.data(), data, kManagementPacketSize);
  if (!p.IsReply()) return false;
  if (reply) *reply = p;
  return true;
}

void LongToIPString(UInt32 address, Str255 text) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                        address & 0xFF);
  text[0] = static_cast<unsigned char>(n);
  std::memcpy(text + 1, buf, static_cast<std::size_t>(n));
}

bool IPStringToLong(ConstStringPtr text, UInt32* address) {
  std::string s(reinterpret_cast<const char*>(text + 1), text[0]);
  std::size_t at = 0;
  long parts[4] = {0, 0, 0, 0};
  // As "%d.%d.%d.%d" reads: each part after optional blanks and a sign,
  // the dots exact; reading stops at the first mismatch.
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (at >= s.size() || s[at] != '.') break;
      ++at;
    }
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
    bool negative = false;
    if (at < s.size() && (s[at] == '-' || s[at] == '+')) negative = s[at++] == '-';
    // A part without a digit ends the reading; it and the later parts stay 0, which is not counted
    // as clamping.
    if (at >= s.size() || s[at] < '0' || s[at] > '9') break;
    long v = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // Further digits are consumed but no longer added, so v stays at or below 999999 and cannot
      // overflow, yet remains above 255 and gets clamped.
      if (v < 100000) v = v * 10 + (s[at] - '0');
      ++at;
    }
    parts[i] = negative ? -v : v;
  }
  bool clamped = false;
  UInt32 a = 0;
  for (long p : parts) {
    if (p > 255 || p < 0) {
      p = p > 255 ? 255 : 0;
      clamped = true;
    }
    a = a << 8 | static_cast<UInt32>(p);
  }
  if (address) *address = a;
  return clamped;
}

UInt32 BroadcastAddressOf(UInt32 address, UInt32 netmask, UInt32 broadcast) {
  return broadcast ? broadcast : address | ~netmask;
}

}  // namespace tessarine

#include "platform/macsys/OpenTransport.h"

OSStatus OTInetStringToHost(const char* text, InetHost* host) {
  if (!text || !host) return kOTBadAddressErr;
  InetHost value = 0;
  const char* p = text;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *p++ != '.') return kOTBadAddressErr;
    if (*p < '0' || *p > '9') return kOTBadAddressErr;
    unsigned n = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
      n = n * 10 + static_cast<unsigned>(*p++ - '0');
      if (++digits > 3 || n > 255) return kOTBadAddressErr;
    }
    value = value << 8 | n;
  }
  if (*p != '\0') return kOTBadAddressErr;
  *host = value;
  return noErr;
}

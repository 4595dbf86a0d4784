#pragma once
// The adapter-sharing client's settings, kept in ServerInfo of the ISDN
// domain, and their hand-over to the ISDN bundle. The panel that edits them,
// with its server search and test, is not built yet.
#include "platform/cf/MacTypes.h"

namespace tessarine {

constexpr UInt32 kVinShareDefaultPort = 20010;

class CVinShare {
 public:
  // Sends the stored settings to the ISDN bundle (request 29): noErr and
  // nothing sent without settings, the resolver's error for an address it
  // refuses, else the request's result.
  static OSStatus WriteDataToDriver();
  // The address text as a 32-bit address.
  static OSStatus OTValidateAddress(ConstStringPtr text, UInt32* address);
};

}  // namespace tessarine

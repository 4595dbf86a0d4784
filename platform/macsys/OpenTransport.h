#pragma once
// Open Transport's internet address texts. Endpoints and the name resolver
// on the world's network are not built yet.
#include "platform/cf/MacTypes.h"

using InetHost = UInt32;

enum : OSStatus { kOTBadAddressErr = -3150 };

// A dotted decimal address "a.b.c.d" (each part 0 to 255, nothing after it)
// as a host address, most significant part first.
OSStatus OTInetStringToHost(const char* text, InetHost* host);

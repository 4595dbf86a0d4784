#pragma once
// The preference domains: the maker's reverse-domain prefix with ".Tessarine"
// (the application, current user, any host), ".ISDN" and ".DSL" (any user,
// current host; shared with the drivers and ZelvanourTool).
#include "platform/cf/CFString.h"

namespace tessarine {

inline CFStringRef AppDomain() { return CFSTR("com.zelvanour.Tessarine"); }
inline CFStringRef ISDNDomain() { return CFSTR("com.zelvanour.ISDN"); }
inline CFStringRef DSLDomain() { return CFSTR("com.zelvanour.DSL"); }

}  // namespace tessarine

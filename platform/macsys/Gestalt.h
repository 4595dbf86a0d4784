#pragma once
// Gestalt: facts about the running system.
#include "platform/cf/MacTypes.h"

constexpr OSType gestaltSystemVersion = FourCC("sysv");
enum : OSErr { gestaltUndefSelectorErr = -5551 };

// gestaltSystemVersion: the ProductVersion of
// /System/Library/CoreServices/SystemVersion.plist as 0xMMmb (10.3.9 is
// 0x1039; minor and bug-fix numbers above 9 give 9).
OSErr Gestalt(OSType selector, SInt32* response);

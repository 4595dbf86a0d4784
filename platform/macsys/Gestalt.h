#pragma once
// Gestalt: facts about the running system.
#include "platform/cf/MacTypes.h"

constexpr OSType gestaltSystemVersion = FourCC("sysv");
constexpr OSType gestaltAppearanceAttr = FourCC("appr");
enum : SInt32 { gestaltAppearanceExists = 0 };  // bit of gestaltAppearanceAttr
enum : OSErr { gestaltUndefSelectorErr = -5551 };

// gestaltSystemVersion: the ProductVersion of
// /System/Library/CoreServices/SystemVersion.plist as 0xMMmb (10.3.9 is
// 0x1039; minor and bug-fix numbers above 9 give 9).
// gestaltAppearanceAttr: the Appearance Manager is there (bit
// gestaltAppearanceExists) on every Mac OS X machine.
OSErr Gestalt(OSType selector, SInt32* response);

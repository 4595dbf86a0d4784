#pragma once
// The Date and Time Utilities: seconds since 1 January 1904 on the world's
// clock, and their texts in the system's region (German, French or the US
// forms, by the system script's language).
#include "platform/cf/MacTypes.h"

enum : UInt8 { shortDate = 0, longDate = 1, abbrevDate = 2 };

void GetDateTime(UInt32* secs);
// shortDate: "27.12.2026", "27/12/2026" or "12/27/2026".
void DateString(UInt32 dateTime, UInt8 longFlag, StringPtr result, void* intlHandle);
// "14:05:09" (German, French) or "2:05:09 PM"; without seconds when not wanted.
void TimeString(UInt32 dateTime, Boolean wantSeconds, StringPtr result, void* intlHandle);

#pragma once
// CFDate: points in time, seconds since 1 January 2001 00:00:00 GMT.
#include "platform/cf/CFBase.h"

constexpr CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

CFTypeID CFDateGetTypeID();
CFDateRef CFDateCreate(CFAllocatorRef alloc, CFAbsoluteTime at);
CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date);
// The world's virtual clock, counted from 1 January 2004 (the time a world
// starts at), or that time outside a world.
CFAbsoluteTime CFAbsoluteTimeGetCurrent();

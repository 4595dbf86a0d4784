/*
 * Implements dates as one double of seconds that is fixed at creation, with equality and hashing
 * by value, and derives the current time from the running world.
 */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/cf/CFInternal.h"
#include "platform/world/World.h"

namespace {
// The absolute time a world starts at: 1 January 2004 00:00:00 GMT.
constexpr CFAbsoluteTime kWorldEpoch = 94608000.0;
}  // namespace

bool __CFDate::Equal(const Object& other) const {
  CFAbsoluteTime o = static_cast<const __CFDate&>(other).at;
  return at == o || (std::isnan(at) && std::isnan(o));
}

// Must agree with Equal, so every NaN hashes to 0. The fraction is dropped: 1.25 and 1.75 both
// give 1. The bound keeps the cast within int64.
CFHashCode __CFDate::Hash() const {
  if (std::isnan(at)) return 0;
  if (std::fabs(at) < 9.0e18) return static_cast<CFHashCode>(static_cast<std::int64_t>(at));
  return at > 0 ? 1 : 2;
}

std::string __CFDate::Describe() const {
  char buf[48];
  std::snprintf(buf, sizeof buf, "<date %.3f>", at);
  return buf;
}

CFTypeID CFDateGetTypeID() { return cf::kTypeDate; }

CFDateRef CFDateCreate(CFAllocatorRef, CFAbsoluteTime at) { return new __CFDate(at); }

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date) { return cf::Cast<__CFDate>(date, "CFDateGetAbsoluteTime")->at; }

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
  emu::World* w = emu::World::Current();
  return kWorldEpoch + (w ? static_cast<double>(w->Now()) / static_cast<double>(emu::kSecond) : 0.0);
}

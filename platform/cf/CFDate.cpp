#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/cf/CFInternal.h"
#include "platform/world/World.h"

namespace {
// The absolute time a world starts at: 1 January 2004 00:00:00 GMT.
constexpr CFAbsoluteTime kWorldEpoch = 94608000.0;
}  // namespace

bool __CFDate::Equal(const Object& other) const { return at == static_cast<const __CFDate&>(other).at; }

CFHashCode __CFDate::Hash() const { return static_cast<CFHashCode>(static_cast<std::int64_t>(at)); }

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

#pragma once
#include <cstdint>

namespace emu {

// Virtual time of a world, in nanoseconds since the world was created.
using Ticks = std::int64_t;

constexpr Ticks kNanosecond = 1;
constexpr Ticks kMicrosecond = 1000;
constexpr Ticks kMillisecond = 1000 * kMicrosecond;
constexpr Ticks kSecond = 1000 * kMillisecond;
constexpr Ticks kForever = INT64_MAX;

}  // namespace emu

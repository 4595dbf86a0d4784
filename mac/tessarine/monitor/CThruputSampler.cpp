#include "mac/tessarine/monitor/CThruputSampler.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/carbon/Events.h"

namespace tessarine {

void CThruputSampler::Initialize() {
  mScales = {};
  mStart = 0;
}

void CThruputSampler::AddSample(SInt32 tx, SInt32 rx) { AddSampleAt(TickCount(), tx, rx); }

void CThruputSampler::AddSampleAt(UInt32 now, SInt32 tx, SInt32 rx) {
  if (mStart == 0) mStart = now ? now : 1;
  UInt32 elapsed = now - mStart;
  for (int i = 0; i < kScales; ++i) {
    Scale& s = mScales[static_cast<std::size_t>(i)];
    std::uint64_t number = elapsed / sDeltaTimes[i];
    if (number == s.slotNumber) {
      s.slots[static_cast<std::size_t>(s.current)].tx += tx;
      s.slots[static_cast<std::size_t>(s.current)].rx += rx;
      continue;
    }
    // Samples from before the current slot (a clock that went back) count in it.
    std::uint64_t advanced = number > s.slotNumber ? number - s.slotNumber : 0;
    if (advanced == 0) {
      s.slots[static_cast<std::size_t>(s.current)].tx += tx;
      s.slots[static_cast<std::size_t>(s.current)].rx += rx;
      continue;
    }
    // The amount is spread over the slots it arrived in; after a pause of a
    // whole ring or more every slot holds its share of the pause.
    auto n = static_cast<SInt64>(advanced);
    TThruputData share{static_cast<SInt32>(tx / n), static_cast<SInt32>(rx / n)};
    int fill = static_cast<int>(std::min<std::uint64_t>(advanced, kSlots));
    for (int k = 1; k <= fill; ++k) s.slots[static_cast<std::size_t>((s.current + k) % kSlots)] = share;
    s.current = static_cast<int>(number % kSlots);
    s.slotNumber = number;
  }
}

void CThruputSampler::GetSnapShot(int scale, int count, TThruputData* out) const {
  if (!out || count <= 0 || scale < 0 || scale >= kScales) return;
  const Scale& s = mScales[static_cast<std::size_t>(scale)];
  auto at = [&](int position) -> const TThruputData& {
    return s.slots[static_cast<std::size_t>((s.current + 1 + position) % kSlots)];
  };
  // Point i covers positions [i q, (i + 1) q): each slot counts with the part
  // of it inside that interval (a point narrower than a slot takes its share).
  double q = static_cast<double>(kSlots) / count;
  for (int i = 0; i < count; ++i) {
    double e = i * q, h = std::min((i + 1) * q, static_cast<double>(kSlots));
    double tx = 0, rx = 0;
    for (int p = static_cast<int>(std::floor(e)); p < kSlots && p < h; ++p) {
      double part = std::min<double>(p + 1, h) - std::max<double>(p, e);
      if (part <= FLT_EPSILON) continue;
      tx += part * at(p).tx;
      rx += part * at(p).rx;
    }
    out[i].tx = static_cast<SInt32>(std::clamp(tx, -2147483648.0, 2147483647.0));
    out[i].rx = static_cast<SInt32>(std::clamp(rx, -2147483648.0, 2147483647.0));
  }
}

int CThruputSampler::GetThruput(UInt32 windowTicks, UInt32* tx, UInt32* rx) const {
  int c = static_cast<int>(std::clamp<UInt32>((windowTicks + sDeltaTimes[0] - 1) / sDeltaTimes[0], 1, kSlots - 1));
  const Scale& s = mScales[0];
  SInt64 t = 0, r = 0;
  for (int k = 1; k <= c; ++k) {
    const TThruputData& d = s.slots[static_cast<std::size_t>((s.current - k + kSlots) % kSlots)];
    t += d.tx;
    r += d.rx;
  }
  // Rates never go below zero, nor past what 32 bits hold.
  auto rate = [c](SInt64 sum) {
    return static_cast<UInt32>(std::clamp<SInt64>(sum * 60 / (c * static_cast<SInt64>(sDeltaTimes[0])), 0, 0xFFFFFFFF));
  };
  if (tx) *tx = rate(t);
  if (rx) *rx = rate(r);
  return c;
}

}  // namespace tessarine

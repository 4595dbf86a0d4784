#pragma once
// The throughput history of a monitor: four time scales of 225 slots, each
// slot the transmit and receive amounts that arrived during its time.
#include <array>
#include <cstdint>

#include "platform/cf/MacTypes.h"

namespace tessarine {

struct TThruputData {
  SInt32 tx = 0;
  SInt32 rx = 0;
};

enum ETimeScales : SInt16 { kScale1Minute = 0, kScale10Minutes = 1, kScale1Hour = 2, kScale24Hours = 3 };

class CThruputSampler {
 public:
  static constexpr int kScales = 4;
  static constexpr int kSlots = 225;
  static constexpr UInt32 sTotalTimes[kScales] = {3600, 36000, 216000, 5184000};
  static constexpr UInt32 sDeltaTimes[kScales] = {16, 160, 960, 23040};

  CThruputSampler() { Initialize(); }
  void Initialize();
  // A sample at the current tick count.
  void AddSample(SInt32 tx, SInt32 rx);
  void AddSampleAt(UInt32 now, SInt32 tx, SInt32 rx);
  // The scale's slots, oldest first, resampled into count points.
  void GetSnapShot(int scale, int count, TThruputData* out) const;
  // Bytes per second over the complete slots of scale 0 that cover the
  // window (in ticks); the number of slots used.
  int GetThruput(UInt32 windowTicks, UInt32* tx, UInt32* rx) const;
  UInt32 GetStartTick() const { return mStart; }

 private:
  struct Scale {
    std::array<TThruputData, kSlots> slots{};
    int current = 0;
    std::uint64_t slotNumber = 0;  // of the current slot since the start
  };
  std::array<Scale, kScales> mScales{};
  UInt32 mStart = 0;
};

}  // namespace tessarine

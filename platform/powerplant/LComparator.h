#pragma once
// Comparators order the items of sorted lists: negative, 0 or positive.
#include "platform/cf/MacTypes.h"

class LComparator {
 public:
  virtual ~LComparator() = default;
  virtual SInt32 Compare(const void* itemOne, const void* itemTwo, UInt32 sizeOne, UInt32 sizeTwo) const = 0;
  bool IsEqualTo(const void* a, const void* b, UInt32 sa, UInt32 sb) const { return Compare(a, b, sa, sb) == 0; }
};

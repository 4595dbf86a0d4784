#pragma once
// The router firmware uploader. Built so far: finding the router on its USB
// serial line.
#include <cstddef>

#include "platform/cf/MacTypes.h"

namespace tessarine {

class CFNUploader {
 public:
  enum : OSStatus { kErrNoRouterDevice = -21 };
  // The callout device path of the router's serial device (a modem serial
  // stream whose USB parent is the "Fennowagon II" or "FennoWagon II"), as
  // ASCII into path; with no path only whether it is there. 0 or -21.
  static OSStatus CheckDeviceCDC(char* path, std::size_t size);
};

}  // namespace tessarine

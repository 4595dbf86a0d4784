#pragma once
// The settings of one port (TDeviceSetup) and the key that finds them
// (TPortIdentifier), shared by the Mac programs and the bundle binding.
#include <cstring>

#include "mac/capibundle/PascalStrings.h"
#include "platform/cf/MacTypes.h"

namespace capibundle {

struct TPortIdentifier {
  Str255 deviceName = {};  // the controller's card name
  Str255 portName = {};    // the port's display name: port name, a blank and the suffix
  TPortIdentifier() = default;
  TPortIdentifier(ConstStringPtr device, ConstStringPtr port) {
    std::memcpy(deviceName, device, device[0] + 1u);
    std::memcpy(portName, port, port[0] + 1u);
  }
};

struct TDeviceSetup {
  Str255 deviceName = {};  // card name of the port's controller
  Str255 portName = {};    // the port's suffix ("MLPPP", "COM", "FAX", "POTS")
  UInt16 controller = 0;   // 1-based
  UInt16 port = 0;         // 1-based (0: the first router generation's analog port)
  UInt16 routerLine = 0;
  UInt32 portId = 0;  // port number in driver requests
  SInt16 protocol = 0;
  SInt16 channels = 0;  // B channels, or 0x8000 plus the maximum for bandwidth on demand
  SInt16 removePersist = 0;  // 0: not loaded from the preferences yet
  SInt16 addPersist = 0;
  SInt16 resourceBOD = 0;
  UInt8 callBumping = 0;
  SInt16 addThreshold = 0;
  SInt16 removeThreshold = 0;
  SInt16 kindIndex = 0;  // 1-based index among the device's ports of this kind
  SInt16 acceptAllCalls = 0;
  SInt16 byMSN = 0;
  SInt16 bySubAddress = 0;
  Str31 msn = {};
  Str31 subAddress = {};
  Str255 displayName = {};
  UInt8 thruPutBOD = 0;
  UInt8 authenticationConversion = 0;
  UInt8 fastRelease = 0;
  UInt32 controllerId = 0;  // controller number in driver requests and profile queries
};

}  // namespace capibundle

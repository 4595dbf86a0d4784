#pragma once
// The device state shared by the application, its main window and every
// panel: one record per main window, allocated zero-filled.
#include "platform/cf/MacTypes.h"

namespace tessarine {

// The device kinds; also the index of the per-kind preference tables.
enum EDeviceKind : SInt32 {
  kDeviceISDN = 0,           // the ISDN adapter bundle
  kDeviceRouter = 1,         // the router through its bundle
  kDeviceDSL = 2,            // the DSL modem bundle
  kDeviceSharing = 3,        // the adapter-sharing client
  kDeviceNetworkRouters = 4, // the known network routers
  kDeviceRouterSerial = 5,   // the router on its USB serial line, without bundle
};

struct TTessarData {
  UInt8 isdnLoaded = 0;
  UInt8 pciAvailable = 0;
  UInt8 usbAvailable = 0;
  UInt8 routerLoaded = 0;
  UInt8 routerOnSerial = 0;
  UInt8 dslLoaded = 0;
  UInt8 networkRoutersKnown = 0;
  SInt32 deviceKind = kDeviceISDN;
  UInt16 controller = 0;
  UInt16 port = 0;
  UInt16 numControllers = 0;
  UInt16 numPorts = 0;
  UInt8 sharingAvailable = 0;
  UInt8 sharingOnController = 0;
  SInt16 panelIndex = -1;  // the shown panel among the kind's selectors; -1 before the first
};

}  // namespace tessarine

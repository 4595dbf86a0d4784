#pragma once
// The device operations of the configuration model that the wait and
// progress dialogs run; the model (DataBrowser) provides them.
#include "platform/mfc/WinDef.h"

class IDeviceOperations {
 public:
  virtual ~IDeviceOperations() = default;
  // The whole boot-loader update of a controller; reports every outcome itself.
  virtual void UpdateBootRom(int controller) = 0;
  // The reset request; returns when the driver has completed it.
  virtual void ResetController(int controller) = 0;
  // Connects (or disconnects) a remote site; info receives the CAPI info word.
  virtual BOOL RoutingDial(int controller, WORD lineId, WORD* info, BOOL connect) = 0;
};

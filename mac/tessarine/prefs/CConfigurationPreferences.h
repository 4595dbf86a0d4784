#pragma once
// The process-wide cache of per-port settings (sPortPrefs), filled from the
// bundle's controller and port names and, port by port, from the ISDN domain.
#include <vector>

#include "mac/capibundle/CapiBundle.h"
#include "mac/capibundle/DeviceSetup.h"

namespace tessarine {

class CConfigurationPreferences {
 public:
  // Empties the cache and fills it for the bundle.
  explicit CConfigurationPreferences(capibundle::EBundleType bundle);

  // The port's record into *setup; false when the port is not cached (then
  // *setup holds the last entry). A record not loaded yet is loaded from the
  // preference domain and put back.
  bool GetPortPrefs(capibundle::EBundleType bundle, const capibundle::TPortIdentifier& port, capibundle::TDeviceSetup* setup);
  static void LoadPortPrefs(capibundle::TDeviceSetup* setup, capibundle::EBundleType bundle);
  static bool SavePortPrefs(capibundle::TDeviceSetup* setup, capibundle::EBundleType bundle);
  static void CreateDefaultPortPrefs(capibundle::TDeviceSetup* setup);
  static void AddPortPrefs(const capibundle::TDeviceSetup& setup);
  static void ChangePortPrefs(const capibundle::TDeviceSetup& setup);

  static std::vector<capibundle::TDeviceSetup>& PortPrefs();  // the current process's cache

 private:
  capibundle::EBundleType mBundle;
};

}  // namespace tessarine

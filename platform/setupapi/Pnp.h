#pragma once
// What Windows 2000's Plug and Play does around the Setup API: a device
// that a bus reports gets its device node (HKLM\...\Enum\<instance id>
// with its hardware ids) and, from the INF the user points the new-hardware
// wizard at, the model whose hardware id matches; Setup then runs the
// installation's install functions through the class installer and the
// co-installers the INF registers, in Windows 2000's order:
// DIF_SELECTBESTCOMPATDRV, DIF_ALLOW_INSTALL, DIF_INSTALLDEVICEFILES,
// DIF_REGISTER_COINSTALLERS, DIF_INSTALLINTERFACES, DIF_INSTALLDEVICE (the
// device starts there), DIF_NEWDEVICEWIZARD_FINISHINSTALL; destroying the
// set sends DIF_DESTROYPRIVATEDATA. Device Manager's uninstall is DIF_REMOVE,
// its disable and enable DIF_PROPERTYCHANGE.
//
// These run in the calling process (an administrator's, on an emulated
// thread when the drivers started on the way wait) and return 0 or the
// Win32 or Setup API error of the step that failed.
#include <string>
#include <vector>

#include "platform/setupapi/SetupApi.h"
#include "platform/world/Machine.h"

struct DEVICE_OBJECT;

namespace emu::setupapi {

struct FoundDevice {
  std::string instanceId;                // "USB\VID_0A81&PID_1000\5&1A2B3C&0&1"
  std::vector<std::string> hardwareIds;  // best match first
  DEVICE_OBJECT* physicalDevice = nullptr;  // the bus's device object (null for none)
};

struct InstallOptions {
  bool quiet = true;  // DI_QUIETINSTALL: no user interface
};

DWORD InstallFoundDevice(const FoundDevice& device, const std::string& infPath, const InstallOptions& options = {});
DWORD UninstallDevice(const std::string& instanceId);
DWORD ChangeDeviceState(const std::string& instanceId, DWORD stateChange);  // DICS_ENABLE, DICS_DISABLE, ...

// The class installer's default actions as they ran on the machine:
// "files <id>", "interfaces <id>", "install <id>", "start <id>",
// "stop <id>", "start failed <id>", "remove <id>".
const std::vector<std::string>& DeviceActions(Machine& machine);

}  // namespace emu::setupapi

#pragma once
// The start of kernel-mode drivers: from the Services keys of the registry
// (the machine's boot, and the start of a single service), or from an entry
// point given directly (tests).
//
// HKLM\SYSTEM\CurrentControlSet\Services\<service>:
//   Type (REG_DWORD) 1 = kernel driver; Start 0 boot, 1 system, 2 automatic,
//   3 on demand, 4 disabled; ImagePath "System32\DRIVERS\<module>" (the
//   module is the last component; "<service>.sys" without the value).
// The module is found with Machine::FindModule and its export "DriverEntry"
// is called with the driver object ("\Driver\<service>") and the registry
// path "\Registry\Machine\System\CurrentControlSet\Services\<service>".
#include <string>
#include <string_view>
#include <vector>

#include "platform/nt/DriverObject.h"
#include "platform/nt/NtDef.h"
#include "platform/world/Machine.h"

namespace emu::nt {

inline constexpr const char* kServicesKeyPath = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services";
// A driver started from its service key gets the device node
// Root\LEGACY_<SERVICE>\0000 below this key (Service = the service).
inline constexpr const char* kLegacyDevicesKeyPath = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum\\Root";

inline constexpr ULONG SERVICE_KERNEL_DRIVER = 1;
inline constexpr ULONG SERVICE_BOOT_START = 0;
inline constexpr ULONG SERVICE_SYSTEM_START = 1;
inline constexpr ULONG SERVICE_AUTO_START = 2;
inline constexpr ULONG SERVICE_DEMAND_START = 3;
inline constexpr ULONG SERVICE_DISABLED = 4;

// Writes the service key of a kernel driver (as an installation does).
void InstallDriverService(Machine& machine, std::string_view service, std::string_view module,
                          ULONG start = SERVICE_AUTO_START);

// Calls the entry point with a new driver object for the service. On
// success the driver is loaded (its devices lose DO_DEVICE_INITIALIZING);
// on failure the driver object is gone again. Returns the entry's status.
NTSTATUS LoadDriver(Machine& machine, std::string_view service, PDRIVER_INITIALIZE entry,
                    std::string_view module = {});
// Starts the service from its key. STATUS_OBJECT_NAME_NOT_FOUND when the key,
// the module or its entry point is missing (an event of the service control
// manager, 0xC0001B58, names the service), STATUS_OBJECT_NAME_COLLISION when
// it runs already.
NTSTATUS StartDriverService(Machine& machine, std::string_view service);
// Calls the driver's unload routine and forgets the driver.
// STATUS_INVALID_DEVICE_REQUEST for a driver without one,
// STATUS_INVALID_DEVICE_STATE while one of its devices is open.
NTSTATUS UnloadDriver(Machine& machine, std::string_view service);

PDRIVER_OBJECT FindDriver(Machine& machine, std::string_view service);
std::vector<std::string> LoadedDrivers(Machine& machine);  // in load order

// A boot stage ("kernel drivers") that deletes the services marked for
// deletion (DeleteFlag, set by the service control manager) and starts every
// kernel-driver service with a start value of 0 to 2, by start value and
// then in key order. Its
// shut-down half ends the machine's processes (closing their handles),
// sends IRP_MJ_SHUTDOWN to the devices registered for it and unloads the
// drivers newest first.
void AddDriverServiceLoader(Machine& machine);

}  // namespace emu::nt

#pragma once
// The NDIS side that no driver sees: the miniport driver and adapter
// records (NDIS's own blocks), the adapter instances in the registry, and
// the loader that starts a miniport driver when its machine boots.
//
// Adapter instances of a miniport driver ("service") in the registry:
//  - Windows 2000 and XP: the subkeys 0000, 0001, ... of
//    HKLM\SYSTEM\CurrentControlSet\Control\Class\{4D36E972-E325-11CE-BFC1-08002BE10318}
//    whose "Ndi" subkey has "Service" = the service; found in name order.
//    The instance key itself is the adapter's configuration key.
//  - Windows NT 4: HKLM\SYSTEM\CurrentControlSet\Services\<service>\Linkage,
//    value "Bind" (REG_MULTI_SZ) names the instances "\Device\<instance>" in
//    the order they are found; the configuration key of an instance is
//    HKLM\SYSTEM\CurrentControlSet\Services\<instance>\Parameters.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ndis/Ndis.h"
#include "platform/registry/Hive.h"
#include "platform/world/Machine.h"

namespace emu::ndis {

inline constexpr const char* kNetClassKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char* kServicesKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services";

struct AdapterInstance {
  std::string name;           // "0000" or "ZelvanourWAN1"
  registry::KeyPtr key;       // the adapter's configuration key
};
std::vector<AdapterInstance> FindAdapterInstances(Machine& machine, std::string_view service);
// Creates adapter instance number `index` (0-based) of the service in the
// machine's layout and returns its configuration key (existing or new). On
// NT 4 the instance is named instanceBase (the service when empty) and
// index + 1.
registry::KeyPtr CreateAdapterInstance(Machine& machine, std::string_view service, unsigned index,
                                       std::string_view instanceBase = {});

struct MiniportDriver;

// One adapter (NDIS's miniport block); its address is the
// MiniportAdapterHandle and the WrapperConfigurationContext.
struct Miniport {
  MiniportDriver* driver = nullptr;
  AdapterInstance instance;
  bool initialized = false;           // initialise succeeded and no halt since
  NDIS_STATUS initStatus = NDIS_STATUS_ADAPTER_NOT_FOUND;
  NDIS_STATUS openErrorStatus = 0;
  UINT selectedMedium = 0;
  NDIS_MEDIUM medium = NdisMedium802_3;  // the entry the miniport selected
  // NdisMSetAttributesEx
  bool attributesSet = false;
  NDIS_HANDLE adapterContext = nullptr;
  UINT checkForHangSeconds = 0;
  ULONG attributeFlags = 0;
  NDIS_INTERFACE_TYPE interfaceType = NdisInterfaceInternal;

  NDIS_HANDLE Handle() { return this; }
};

struct MiniportDriver {
  std::string service;
  std::u16string driverName;    // "\Driver\<service>"
  std::u16string registryPath;  // "\Registry\Machine\System\CurrentControlSet\Services\<service>"
  DRIVER_OBJECT driverObject{};
  UNICODE_STRING registryPathString{};
  NTSTATUS entryStatus = STATUS_UNSUCCESSFUL;
  bool wrapperOpen = false;
  bool registered = false;
  NDIS40_MINIPORT_CHARACTERISTICS characteristics{};
  std::vector<std::unique_ptr<Miniport>> miniports;

  bool IsWan() const { return (characteristics.Reserved & NDIS_USE_WAN_WRAPPER) != 0; }
};

// The media NDIS offers a miniport's initialise handler: 802.3 to Irda in
// the order of NDIS_MEDIUM.
std::span<const NDIS_MEDIUM> DefaultMedia();

// Calls the driver's DriverEntry (found by module name) and creates a
// Miniport for each adapter instance; no adapter is initialised yet. Null
// when the module or its entry point is missing.
MiniportDriver* LoadMiniportDriver(Machine& machine, std::string_view service, std::string_view moduleName);
// Calls the initialise handler once for the adapter (NDIS does so again
// after a halt when the adapter is restarted).
NDIS_STATUS InitializeMiniport(Miniport& miniport, std::span<const NDIS_MEDIUM> media = DefaultMedia());
// Calls the halt handler of an initialised adapter.
void HaltMiniport(Miniport& miniport);
// Halts every initialised adapter (newest first) and forgets the driver.
void UnloadMiniportDriver(Machine& machine, std::string_view service);
MiniportDriver* FindMiniportDriver(Machine& machine, std::string_view service);
Miniport* MiniportFromHandle(NDIS_HANDLE miniportAdapterHandle);

// Plug and Play: an adapter instance installed while the machine runs
// starts (the driver is loaded first when it is not; the instance must be
// one FindAdapterInstances finds), and a removed one stops (halted and
// forgotten; the driver goes with its last adapter). The start's status
// (NDIS_STATUS_ADAPTER_NOT_FOUND when the driver or the instance is missing).
NDIS_STATUS StartAdapterInstance(Machine& machine, std::string_view service, std::string_view moduleName,
                                 std::string_view instance);
void StopAdapterInstance(Machine& machine, std::string_view service, std::string_view instance);

// A boot stage that loads the driver and initialises its adapters in the
// order they are found; at shut-down it halts them.
void AddMiniportLoader(Machine& machine, std::string service, std::string moduleName);

// What a test can make NDIS do and count.
struct NdisControl {
  std::optional<NDIS_STATUS> failRegisterMiniport;  // NdisMRegisterMiniport returns it
  std::size_t openConfigurationHandles = 0;         // configuration handles not yet closed
  std::size_t openFiles = 0;                        // files opened and not yet closed
  std::size_t staleHandleUses = 0;                  // calls refused for a closed or unknown handle
};
NdisControl& ControlOf(Machine& machine);

}  // namespace emu::ndis

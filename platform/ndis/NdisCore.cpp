// Wrapper and miniport registration, attributes, adapter instances and the
// loader.
#include <algorithm>

#include "platform/ndis/NdisDevice.h"
#include "platform/ndis/NdisHangCheck.h"
#include "platform/ndis/NdisProtocol.h"
#include "platform/ndis/NdisState.h"
#include "platform/nt/Ke.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/world/World.h"

namespace emu::ndis {

// The machine's handle table has bare pointers to the configs and files that die with this object,
// so their entries must go first.
NdisState::~NdisState() {
  if (!machine) return;
  for (auto& [id, h] : configs) machine->Handles().Remove(id);
  for (auto& [id, f] : files) machine->Handles().Remove(id);
}

NdisControl& ControlOf(Machine& machine) { return StateOf(machine).control; }

namespace {

std::u16string Utf16(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// Compares addresses with the driver object embedded in each driver, which works during
// DriverEntry only because LoadMiniportDriver stores the driver before calling it.
MiniportDriver* DriverOfObject(PVOID driverObject) {
  for (auto& d : State().drivers)
    if (&d->driverObject == driverObject) return d.get();
  return nullptr;
}

// Searches for the pointer instead of casting it, so a null or unknown wrapper handle gives null
// and is never dereferenced.
MiniportDriver* DriverOfWrapper(NDIS_HANDLE wrapper) {
  for (auto& d : State().drivers)
    if (d.get() == wrapper) return d.get();
  return nullptr;
}

// Zero padding makes text order equal number order, up to 9999, for the sort in
// FindAdapterInstances: 2 and 10 become 0002 and 0010.
std::string InstanceKeyName(unsigned index) {
  char name[8];
  std::snprintf(name, sizeof name, "%04u", index);
  return name;
}

}  // namespace

// Reads one of two registry layouts. Windows NT 4 lists devices in the service's Linkage key; the
// other systems have a network class key whose subkeys name their service under Ndi. Missing keys
// or values shorten the list and are not errors.
std::vector<AdapterInstance> FindAdapterInstances(Machine& machine, std::string_view service) {
  std::vector<AdapterInstance> found;
  auto& hive = machine.Registry();
  if (machine.Os() == OsKind::kWinNT4) {
    auto linkage = hive.Open(std::string(kServicesKey) + "\\" + std::string(service) + "\\Linkage");
    const registry::Value* bind = linkage ? linkage->FindValue("Bind") : nullptr;
    auto names = bind ? bind->AsMultiString() : std::nullopt;
    if (!names) return found;
    for (const auto& device : *names) {
      std::string instance = device;
      // \Device\Foo1 is cut to Foo1, whose Parameters key is then opened; a name without a
      // backslash is used whole.
      if (auto slash = instance.rfind('\\'); slash != std::string::npos) instance = instance.substr(slash + 1);
      if (instance.empty()) continue;
      auto key = hive.Open(std::string(kServicesKey) + "\\" + instance + "\\Parameters");
      if (key) found.push_back({instance, key});
    }
    return found;
  }
  auto cls = hive.Open(kNetClassKey);
  if (!cls) return found;
  std::vector<registry::KeyPtr> keys(cls->Subkeys().begin(), cls->Subkeys().end());
  std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a->Name() < b->Name(); });
  for (const auto& key : keys) {
    auto ndi = key->FindSubkey("Ndi");
    const registry::Value* svc = ndi ? ndi->FindValue("Service") : nullptr;
    auto text = svc ? svc->AsString() : std::nullopt;
    if (text && registry::EqualNoCase(*text, service)) found.push_back({key->Name(), key});
  }
  return found;
}

// Writes the layout that FindAdapterInstances reads. On Windows NT 4, index 0 and base Foo give
// instance Foo1, and an empty base means the service name; elsewhere instanceBase is ignored and
// index 0 gives key 0000.
registry::KeyPtr CreateAdapterInstance(Machine& machine, std::string_view service, unsigned index,
                                       std::string_view instanceBase) {
  auto& hive = machine.Registry();
  std::string svc(service);
  if (machine.Os() == OsKind::kWinNT4) {
    std::string instance = std::string(instanceBase.empty() ? service : instanceBase) + std::to_string(index + 1);
    auto linkage = hive.Create(std::string(kServicesKey) + "\\" + svc + "\\Linkage");
    std::vector<std::string> names;
    if (const registry::Value* bind = linkage->FindValue("Bind"))
      if (auto v = bind->AsMultiString()) names = *v;
    std::string device = "\\Device\\" + instance;
    // Creating the same instance again must not list its device twice, or it would be found as two
    // adapters.
    if (std::find(names.begin(), names.end(), device) == names.end()) names.push_back(device);
    linkage->SetMultiString("Bind", names);
    return hive.Create(std::string(kServicesKey) + "\\" + instance + "\\Parameters");
  }
  auto key = hive.Create(std::string(kNetClassKey) + "\\" + InstanceKeyName(index));
  key->CreateSubkey("Ndi")->SetString("Service", svc);
  return key;
}

// The array is static because the span only points at it. Each medium sits at the index of its
// enum value, so a miniport that picks WAN answers 3.
std::span<const NDIS_MEDIUM> DefaultMedia() {
  static const NDIS_MEDIUM media[] = {NdisMedium802_3,   NdisMedium802_5,      NdisMediumFddi,  NdisMediumWan,
                                      NdisMediumLocalTalk, NdisMediumDix,      NdisMediumArcnetRaw,
                                      NdisMediumArcnet878_2, NdisMediumAtm,    NdisMediumWirelessWan,
                                      NdisMediumIrda};
  return media;
}

MiniportDriver* FindMiniportDriver(Machine& machine, std::string_view service) {
  for (auto& d : StateOf(machine).drivers)
    if (registry::EqualNoCase(d->service, service)) return d.get();
  return nullptr;
}

// A plain cast with no look-up: null stays null, but any other value must be the handle of a live
// miniport.
Miniport* MiniportFromHandle(NDIS_HANDLE miniportAdapterHandle) { return static_cast<Miniport*>(miniportAdapterHandle); }

// Runs DriverEntry and lists the service's adapters without initialising them. Null means the
// module or its entry point was not found; a driver whose DriverEntry failed is still returned,
// without miniports, so callers must check its state.
MiniportDriver* LoadMiniportDriver(Machine& machine, std::string_view service, std::string_view moduleName) {
  ContextScope scope(&machine);
  const ModuleImage* image = machine.FindModule(moduleName);
  ProcAddress entry = image ? image->Find("DriverEntry") : nullptr;
  if (!entry) return nullptr;
  NdisState& state = StateOf(machine);
  auto driver = std::make_unique<MiniportDriver>();
  driver->service = std::string(service);
  driver->driverName = u"\\Driver\\" + Utf16(service);
  driver->registryPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + Utf16(service);
  driver->driverObject.Size = sizeof(DRIVER_OBJECT);
  RtlInitUnicodeString(&driver->driverObject.DriverName, driver->driverName.c_str());
  RtlInitUnicodeString(&driver->registryPathString, driver->registryPath.c_str());
  MiniportDriver* d = driver.get();
  // Stored before DriverEntry runs, because NdisInitializeWrapper searches this list for the
  // driver object. Moving the unique_ptr leaves d valid.
  state.drivers.push_back(std::move(driver));
  // At shut-down the miniports halt before the kernel drivers below them unload.
  nt::AddDeviceStop(machine, [name = d->service](Machine& m) { UnloadMiniportDriver(m, name); });
  {
    nt::IrqlScope irql(PASSIVE_LEVEL);
    d->entryStatus = FromProc<NTSTATUS(PDRIVER_OBJECT, PUNICODE_STRING)>(entry)(&d->driverObject,
                                                                                 &d->registryPathString);
  }
  if (NT_SUCCESS(d->entryStatus) && d->registered) {
    for (auto& instance : FindAdapterInstances(machine, service)) {
      auto m = std::make_unique<Miniport>();
      m->driver = d;
      m->instance = instance;
      d->miniports.push_back(std::move(m));
    }
  }
  return d;
}

// Runs the initialise handler and, on success, records the medium, starts the hang check and binds
// the protocols. A miniport that is already running is refused with its state unchanged.
NDIS_STATUS InitializeMiniport(Miniport& miniport, std::span<const NDIS_MEDIUM> media) {
  MiniportDriver& d = *miniport.driver;
  if (miniport.initialized || !d.registered || !d.characteristics.InitializeHandler) return NDIS_STATUS_FAILURE;
  std::vector<NDIS_MEDIUM> array(media.begin(), media.end());
  // Cleared so that values from an earlier attempt cannot pass for ones set by
  // NdisMSetAttributesEx during this call.
  miniport.attributesSet = false;
  miniport.adapterContext = nullptr;
  NDIS_STATUS openError = 0;
  UINT selected = 0;
  NDIS_STATUS status;
  {
    nt::IrqlScope irql(PASSIVE_LEVEL);
    status = d.characteristics.InitializeHandler(&openError, &selected, array.data(), static_cast<UINT>(array.size()),
                                                 miniport.Handle(), miniport.Handle());
  }
  miniport.initStatus = status;
  miniport.openErrorStatus = openError;
  // Any status but success counts as failure here, NDIS_STATUS_PENDING too.
  if (status != NDIS_STATUS_SUCCESS) ReleaseAdapterDevice(miniport);
  if (status == NDIS_STATUS_SUCCESS) {
    // The handler answers with an index, not a medium: with 11 media offered, 10 is the last valid
    // answer.
    if (selected >= array.size() || !miniport.attributesSet) {
      // A miniport that did not say which medium it took, or never gave
      // NDIS its context, cannot be driven: NDIS halts it again.
      miniport.initialized = true;
      HaltMiniport(miniport);
      return miniport.initStatus = NDIS_STATUS_FAILURE;
    }
    miniport.selectedMedium = selected;
    miniport.medium = array[selected];
    miniport.initialized = true;
    StartHangCheck(miniport);
    BindProtocolsTo(miniport);
  }
  return status;
}

// Protocols are unbound while the miniport still has its context, which is cleared only after the
// halt handler has used it. Clearing initialized before that handler runs makes a nested or
// repeated halt return at once.
void HaltMiniport(Miniport& miniport) {
  if (!miniport.initialized) return;
  UnbindProtocolsFrom(miniport);
  miniport.initialized = false;
  StopHangCheck(miniport);
  if (W_HALT_HANDLER halt = miniport.driver->characteristics.HaltHandler) {
    nt::IrqlScope irql(PASSIVE_LEVEL);
    halt(miniport.adapterContext);
  }
  ReleaseAdapterDevice(miniport);
  miniport.attributesSet = false;
  miniport.adapterContext = nullptr;
}

// Halts the adapters in reverse list order, then destroys the driver with its miniports. An
// unknown service is ignored, which matters because the device stop and the boot stage's stop
// action may both call this.
void UnloadMiniportDriver(Machine& machine, std::string_view service) {
  ContextScope scope(&machine);
  NdisState& state = StateOf(machine);
  auto it = std::find_if(state.drivers.begin(), state.drivers.end(),
                         [&](auto& d) { return registry::EqualNoCase(d->service, service); });
  if (it == state.drivers.end()) return;
  for (auto m = (*it)->miniports.rbegin(); m != (*it)->miniports.rend(); ++m) HaltMiniport(**m);
  state.drivers.erase(it);
}

// Loads the driver if needed, then starts the named adapter, adding it first if it entered the
// registry after the driver was loaded. An adapter that is already running gives
// NDIS_STATUS_FAILURE.
NDIS_STATUS StartAdapterInstance(Machine& machine, std::string_view service, std::string_view moduleName,
                                 std::string_view instance) {
  ContextScope scope(&machine);
  MiniportDriver* d = FindMiniportDriver(machine, service);
  if (!d) d = LoadMiniportDriver(machine, service, moduleName);
  if (!d || !d->registered) return NDIS_STATUS_ADAPTER_NOT_FOUND;
  for (auto& m : d->miniports)
    if (registry::EqualNoCase(m->instance.name, instance)) return InitializeMiniport(*m);
  for (auto& found : FindAdapterInstances(machine, service)) {
    if (!registry::EqualNoCase(found.name, instance)) continue;
    auto m = std::make_unique<Miniport>();
    m->driver = d;
    m->instance = found;
    Miniport& added = *m;
    d->miniports.push_back(std::move(m));
    return InitializeMiniport(added);
  }
  return NDIS_STATUS_ADAPTER_NOT_FOUND;
}

void StopAdapterInstance(Machine& machine, std::string_view service, std::string_view instance) {
  ContextScope scope(&machine);
  MiniportDriver* d = FindMiniportDriver(machine, service);
  if (!d) return;
  for (auto it = d->miniports.begin(); it != d->miniports.end(); ++it) {
    if (!registry::EqualNoCase((*it)->instance.name, instance)) continue;
    HaltMiniport(**it);
    d->miniports.erase(it);
    break;
  }
  // The driver goes with its last adapter, so the next StartAdapterInstance loads it afresh and
  // runs DriverEntry again.
  if (d->miniports.empty()) UnloadMiniportDriver(machine, service);
}

// The names are copied into the actions because those run later. When one adapter fails to
// initialise, the next is still tried.
void AddMiniportLoader(Machine& machine, std::string service, std::string moduleName) {
  machine.AddBootStage(
      "NDIS " + service,
      [service, moduleName](Machine& m) {
        MiniportDriver* d = LoadMiniportDriver(m, service, moduleName);
        if (!d) return;
        for (auto& miniport : d->miniports) InitializeMiniport(*miniport);
      },
      [service](Machine& m) { UnloadMiniportDriver(m, service); });
}

}  // namespace emu::ndis

using namespace emu::ndis;

// The wrapper handle is the driver's own pointer. A driver object that LoadMiniportDriver did not
// create gets null, which NdisMRegisterMiniport refuses.
VOID NdisInitializeWrapper(PNDIS_HANDLE ndisWrapperHandle, PVOID systemSpecific1, PVOID, PVOID) {
  MiniportDriver* d = DriverOfObject(systemSpecific1);
  if (d) d->wrapperOpen = true;
  *ndisWrapperHandle = d;
}

// Miniports already running go on, but InitializeMiniport refuses new ones once registered is
// cleared.
VOID NdisTerminateWrapper(NDIS_HANDLE ndisWrapperHandle, PVOID) {
  if (MiniportDriver* d = DriverOfWrapper(ndisWrapperHandle)) {
    d->wrapperOpen = false;
    d->registered = false;
  }
}

NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE ndisWrapperHandle, PNDIS_MINIPORT_CHARACTERISTICS characteristics,
                                  UINT characteristicsLength) {
  MiniportDriver* d = DriverOfWrapper(ndisWrapperHandle);
  if (!d || !d->wrapperOpen || !characteristics) return NDIS_STATUS_FAILURE;
  if (auto fail = State().control.failRegisterMiniport) return *fail;
  const auto& c = *characteristics;
  bool v3 = c.MajorNdisVersion == 3 && c.MinorNdisVersion == 0;
  bool v4 = c.MajorNdisVersion == 4 && c.MinorNdisVersion == 0;
  if (!v3 && !v4) return NDIS_STATUS_BAD_VERSION;
  if (characteristicsLength < sizeof(NDIS40_MINIPORT_CHARACTERISTICS)) return NDIS_STATUS_BAD_CHARACTERISTICS;
  // The flag picks which send handler is required: with Reserved 1, a block that fills only
  // SendHandler is refused.
  bool wan = (c.Reserved & NDIS_USE_WAN_WRAPPER) != 0;
  if (!c.InitializeHandler || !c.HaltHandler || !c.QueryInformationHandler || !c.SetInformationHandler ||
      !c.ResetHandler || (wan ? !c.WanSendHandler : !c.SendHandler))
    return NDIS_STATUS_BAD_CHARACTERISTICS;
  // Copied, so the caller's block may be a local variable of DriverEntry.
  d->characteristics = c;
  d->registered = true;
  return NDIS_STATUS_SUCCESS;
}

// Must be called during the initialise handler, because InitializeMiniport halts a miniport whose
// attributesSet is still false afterwards. The context given here is what the halt handler
// receives.
VOID NdisMSetAttributesEx(NDIS_HANDLE miniportAdapterHandle, NDIS_HANDLE miniportAdapterContext,
                          UINT checkForHangTimeInSeconds, ULONG attributeFlags, NDIS_INTERFACE_TYPE adapterType) {
  Miniport* m = MiniportFromHandle(miniportAdapterHandle);
  if (!m) return;
  m->attributesSet = true;
  m->adapterContext = miniportAdapterContext;
  m->checkForHangSeconds = checkForHangTimeInSeconds ? checkForHangTimeInSeconds : 2;
  m->attributeFlags = attributeFlags;
  m->interfaceType = adapterType;
}

/*
 * Turns service keys of the registry into running drivers and takes them down again. The boot
 * stage picks the services to start and passes each to StartDriverService, which finds the module
 * and its entry point and hands them to LoadDriver. LoadDriver builds a DriverRecord in the
 * machine's IoState, and that list is the shared state the lookups, the unload and the shut-down
 * work on. The registry lock is held for short stretches and released before a driver's code runs,
 * because the registry routines a driver calls take the same lock.
 */
#include "platform/nt/ServiceLoader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/nt/EventLog.h"
#include "platform/nt/IoInternal.h"
#include "platform/nt/Kernel.h"
#include "platform/world/World.h"

namespace emu::nt {

namespace {

// The service control manager's event when a driver does not start.
constexpr std::uint32_t kEventServiceStartFailed = 0xC0001B58;

// A value that is empty or does not read as text counts as missing. "System32\DRIVERS\serial.sys"
// has its last separator at index 16, so the result starts at 17: "serial.sys".
std::string ModuleFromImagePath(std::string_view service, const registry::Value* imagePath) {
  auto text = imagePath ? imagePath->AsString() : std::nullopt;
  if (!text || text->empty()) return std::string(service) + ".sys";
  auto slash = text->find_last_of("\\/");
  return slash == std::string::npos ? *text : text->substr(slash + 1);
}

// Names compare without regard to case, so "serial" finds "Serial". The pointer survives growth of
// the list, since the list holds owning pointers and not the records themselves, but it ends with
// the driver's unload.
DriverRecord* FindRecord(IoState& io, std::string_view service) {
  for (auto& d : io.drivers)
    if (registry::EqualNoCase(d->service, service)) return d.get();
  return nullptr;
}

// The event carries two texts, the service and the status as eight hex digits, for example
// "C0000034" for a name that was not found. The time is filled in when a world is current.
void LogStartFailure(Machine& machine, std::string_view service, NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(status));
  EventLogEntry entry;
  entry.source = "Service Control Manager";
  entry.code = kEventServiceStartFailed;
  entry.strings = {Widen(service), Widen(text)};
  if (World* w = World::Current()) entry.time = w->Now();
  EventLogOf(machine).Write(std::move(entry));
}

// A file counts when it was opened on one of the driver's devices, or on a lower device whose
// stack has one of them on top. The second case keeps a filter driver loaded while requests still
// pass through it.
bool AnyDeviceOpen(IoState& io, PDRIVER_OBJECT driver) {
  for (PDEVICE_OBJECT d = driver->DeviceObject; d; d = d->NextDevice)
    for (const auto& [fo, f] : io.files)
      if (fo->DeviceObject == d || IoGetAttachedDevice(fo->DeviceObject) == d) return true;
  return false;
}

}  // namespace

// Writes the key and starts nothing: the driver runs at the next boot stage if its start value
// allows, or through StartDriverService.
void InstallDriverService(Machine& machine, std::string_view service, std::string_view module, ULONG start) {
  std::lock_guard lock(machine.Registry().Mutex());
  auto key = machine.Registry().Create(std::string(kServicesKeyPath) + "\\" + std::string(service));
  key->SetDword("Type", SERVICE_KERNEL_DRIVER);
  key->SetDword("Start", start);
  key->SetDword("ErrorControl", 1);
  key->SetString("ImagePath", "System32\\DRIVERS\\" + std::string(module), registry::kExpandSz);
}

NTSTATUS LoadDriver(Machine& machine, std::string_view service, PDRIVER_INITIALIZE entry, std::string_view module) {
  ContextScope scope(&machine);
  IrqlScope irql(PASSIVE_LEVEL);
  IoState& io = IoOf(machine);
  if (FindRecord(io, service)) return STATUS_OBJECT_NAME_COLLISION;
  auto owned = std::make_unique<DriverRecord>();
  DriverRecord* d = owned.get();
  d->service = std::string(service);
  d->module = module.empty() ? d->service + ".sys" : std::string(module);
  d->driverName = u"\\Driver\\" + Widen(service);
  d->registryPath = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + Widen(service);
  // The UNICODE_STRINGs point into the record's own strings, which must not change while the
  // driver is loaded. Lengths are in bytes without a terminator: "\Driver\Serial" has 14
  // characters and gives 28.
  d->registryPathString.Buffer = d->registryPath.data();
  d->registryPathString.Length = static_cast<USHORT>(d->registryPath.size() * sizeof(WCHAR));
  d->registryPathString.MaximumLength = d->registryPathString.Length;
  DRIVER_OBJECT& driver = d->driver;
  driver.Type = IO_TYPE_DRIVER;
  driver.Size = sizeof(DRIVER_OBJECT);
  driver.DriverName.Buffer = d->driverName.data();
  driver.DriverName.Length = static_cast<USHORT>(d->driverName.size() * sizeof(WCHAR));
  driver.DriverName.MaximumLength = driver.DriverName.Length;
  d->extension.DriverObject = &driver;
  d->extension.ServiceKeyName.Buffer = d->driverName.data() + 8;  // behind "\Driver\"
  d->extension.ServiceKeyName.Length = static_cast<USHORT>(service.size() * sizeof(WCHAR));
  d->extension.ServiceKeyName.MaximumLength = d->extension.ServiceKeyName.Length;
  driver.DriverExtension = &d->extension;
  // The record is listed before the entry point runs, so FindDriver already finds the driver
  // during its own initialization. Moving the owner leaves the record where it is, so d stays
  // valid.
  io.drivers.push_back(std::move(owned));

  d->entryStatus = entry(&driver, &d->registryPathString);
  if (!NT_SUCCESS(d->entryStatus)) {
    // The status is copied out first, because the erase frees the record that holds it.
    NTSTATUS status = d->entryStatus;
    std::erase_if(io.drivers, [d](const auto& p) { return p.get() == d; });
    return status;
  }
  // Covers the devices made inside the entry point. A driver that creates one later has to clear
  // the flag itself.
  for (PDEVICE_OBJECT dev = driver.DeviceObject; dev; dev = dev->NextDevice) dev->Flags &= ~DO_DEVICE_INITIALIZING;
  return d->entryStatus;
}

NTSTATUS StartDriverService(Machine& machine, std::string_view service) {
  registry::KeyPtr key;
  {
    std::lock_guard lock(machine.Registry().Mutex());
    key = machine.Registry().Open(std::string(kServicesKeyPath) + "\\" + std::string(service));
  }
  // This status stands for a missing key, a missing module and a missing entry point alike; a call
  // to LoadDriver replaces it.
  NTSTATUS status = STATUS_OBJECT_NAME_NOT_FOUND;
  if (key) {
    std::string module = ModuleFromImagePath(service, key->FindValue("ImagePath"));
    const ModuleImage* image = machine.FindModule(module);
    ProcAddress entry = image ? image->Find("DriverEntry") : nullptr;
    if (entry) status = LoadDriver(machine, service, FromProc<NTSTATUS(PDRIVER_OBJECT, PUNICODE_STRING)>(entry), module);
  }
  // A service that already runs is no failed start, so a collision leaves no event.
  if (!NT_SUCCESS(status) && status != STATUS_OBJECT_NAME_COLLISION) LogStartFailure(machine, service, status);
  if (status == STATUS_SUCCESS) {
    // The device node the kernel makes for a driver without Plug and Play.
    std::string upper(service);
    // The cast to unsigned char matters because toupper is undefined for negative values. "Serial"
    // gives the node LEGACY_SERIAL\0000.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::lock_guard lock(machine.Registry().Mutex());
    auto node = machine.Registry().Create(std::string(kLegacyDevicesKeyPath) + "\\LEGACY_" + upper + "\\0000");
    node->SetString("Service", service);
    node->SetDword("Legacy", 1);
    node->SetString("Class", "LegacyDriver");
    node->SetString("ClassGUID", "{8ECC055D-047F-11D1-A537-0000F8753ED1}");
    node->SetString("DeviceDesc", service);
  }
  return status;
}

// The checks come before the unload routine, so a refused unload leaves the driver running and
// untouched.
NTSTATUS UnloadDriver(Machine& machine, std::string_view service) {
  ContextScope scope(&machine);
  IrqlScope irql(PASSIVE_LEVEL);
  IoState& io = IoOf(machine);
  DriverRecord* d = FindRecord(io, service);
  if (!d) return STATUS_OBJECT_NAME_NOT_FOUND;
  if (!d->driver.DriverUnload) return STATUS_INVALID_DEVICE_REQUEST;
  if (AnyDeviceOpen(io, &d->driver)) return STATUS_INVALID_DEVICE_STATE;
  d->driver.DriverUnload(&d->driver);
  // The unload routine has to delete the driver's devices: they point to the driver object, which
  // is freed with the record just below.
  if (d->driver.DeviceObject) KernelAssert("driver '" + d->service + "' unloaded with its devices still there");
  std::erase_if(io.drivers, [d](const auto& p) { return p.get() == d; });
  return STATUS_SUCCESS;
}

PDRIVER_OBJECT FindDriver(Machine& machine, std::string_view service) {
  DriverRecord* d = FindRecord(IoOf(machine), service);
  return d ? &d->driver : nullptr;
}

// Returns copies of the names, so a caller can unload drivers while walking the list, as the
// shut-down does.
std::vector<std::string> LoadedDrivers(Machine& machine) {
  std::vector<std::string> names;
  for (const auto& d : IoOf(machine).drivers) names.push_back(d->service);
  return names;
}

void AddDriverServiceLoader(Machine& machine) {
  machine.AddBootStage(
      "kernel drivers",
      [](Machine& m) {
        struct Candidate {
          std::string service;
          ULONG start;
        };
        // Candidates are gathered under the lock and started after it is released, since
        // StartDriverService takes the lock itself.
        std::vector<Candidate> candidates;
        {
          std::lock_guard lock(m.Registry().Mutex());
          if (auto services = m.Registry().Open(kServicesKeyPath)) {
            // A missing value takes the fallback: without Start a service counts as disabled, and
            // without Type it is not a kernel driver.
            auto dword = [](const registry::Value* v, ULONG otherwise) {
              auto d = v ? v->AsDword() : std::nullopt;
              return d.value_or(otherwise);
            };
            // Services deleted while they ran go now.
            std::vector<std::string> deleted;
            // The names are collected first so that the list of subkeys does not change while it
            // is walked.
            for (const auto& key : services->Subkeys())
              if (dword(key->FindValue("DeleteFlag"), 0)) deleted.push_back(key->Name());
            for (const auto& name : deleted) services->DeleteSubkey(name);
            for (const auto& key : services->Subkeys()) {
              ULONG type = dword(key->FindValue("Type"), 0);
              ULONG start = dword(key->FindValue("Start"), SERVICE_DISABLED);
              if (type == SERVICE_KERNEL_DRIVER && start <= SERVICE_AUTO_START) candidates.push_back({key->Name(), start});
            }
          }
        }
        // The sort must be stable to keep key order among equal start values: A=2, B=0, C=2 become
        // B, A, C.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.start < b.start; });
        // The result is not needed here: a failed driver has left its event, and the others still
        // start.
        for (const auto& c : candidates) StartDriverService(m, c.service);
      },
      [](Machine& m) {
        // Processes end before the drivers go, because UnloadDriver refuses while a device is
        // open.
        for (auto& p : m.Processes())
          if (p->Alive()) m.EndProcess(*p);
        ContextScope scope(&m);
        IoState& io = IoOf(m);
        // Walks a copy, as a driver may change the registrations while it handles the request.
        for (PDEVICE_OBJECT device : std::vector<PDEVICE_OBJECT>(io.shutdownDevices)) {
          KEVENT event;
          KeInitializeEvent(&event, NotificationEvent, FALSE);
          IO_STATUS_BLOCK status{};
          PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_SHUTDOWN, device, nullptr, 0, nullptr, &event, &status);
          // The event and the status block live on this stack frame, so a pending request must
          // finish before the loop goes on.
          if (IoCallDriver(device, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        }
        std::vector<std::string> names = LoadedDrivers(m);
        // Newest first, so a driver that builds on an earlier one is gone before the one beneath
        // it.
        for (auto it = names.rbegin(); it != names.rend(); ++it) UnloadDriver(m, *it);
      });
}

}  // namespace emu::nt

/*
 * Keeps, for each machine, the physical device recorded for an adapter instance and the functional
 * device created for its miniport. The physical device has to be recorded first: the first
 * property query then creates the functional device and attaches it, and later queries reuse it.
 * Releasing the miniport removes the functional device and leaves the physical record in place.
 */
#include "platform/ndis/NdisDevice.h"

#include <map>
#include <string>

#include "platform/world/World.h"

namespace emu::ndis {

namespace {
struct DeviceObjects {
  std::map<std::string, PDEVICE_OBJECT> physical;  // "service\instance" in upper case
  std::map<const Miniport*, PDEVICE_OBJECT> functional;
};
DeviceObjects& Objects() { return ThisMachine().Local<DeviceObjects>(); }

// Upper-casing makes lookups ignore ASCII case: "abc" and "0000" give "ABC\0000".
std::string KeyOf(std::string_view service, std::string_view instance) {
  std::string k = std::string(service) + "\\" + std::string(instance);
  for (auto& c : k) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}
}  // namespace

void SetAdapterPhysicalDevice(Machine& machine, std::string_view service, std::string_view instance,
                              PDEVICE_OBJECT physicalDevice) {
  machine.Local<DeviceObjects>().physical[KeyOf(service, instance)] = physicalDevice;
}

void ReleaseAdapterDevice(Miniport& miniport) {
  auto& f = Objects().functional;
  auto it = f.find(&miniport);
  if (it == f.end()) return;
  PDEVICE_OBJECT fdo = it->second;
  f.erase(it);
  // The physical device's AttachedDevice tells which stack the functional device sits on.
  // Detaching comes before deletion so that no physical device keeps pointing at a deleted one.
  for (auto& [key, pdo] : Objects().physical)
    if (pdo && pdo->AttachedDevice == fdo) IoDetachDevice(pdo);
  IoDeleteDevice(fdo);
}

}  // namespace emu::ndis

VOID NdisMGetDeviceProperty(NDIS_HANDLE miniportAdapterHandle, PDEVICE_OBJECT* physicalDeviceObject,
                            PDEVICE_OBJECT* functionalDeviceObject, PDEVICE_OBJECT* nextDeviceObject,
                            PCM_RESOURCE_LIST* allocatedResources, PCM_RESOURCE_LIST* allocatedResourcesTranslated) {
  using namespace emu::ndis;
  if (physicalDeviceObject) *physicalDeviceObject = nullptr;
  if (functionalDeviceObject) *functionalDeviceObject = nullptr;
  if (nextDeviceObject) *nextDeviceObject = nullptr;
  if (allocatedResources) *allocatedResources = nullptr;
  if (allocatedResourcesTranslated) *allocatedResourcesTranslated = nullptr;
  Miniport* m = MiniportFromHandle(miniportAdapterHandle);
  if (!m || !m->driver) return;
  auto& objects = Objects();
  auto p = objects.physical.find(KeyOf(m->driver->service, m->instance.name));
  if (p == objects.physical.end() || !p->second) return;
  PDEVICE_OBJECT pdo = p->second;
  // On a first query this inserts a null entry, and IoCreateDevice fills it through the reference.
  // A failed creation erases the entry again, so a later query retries.
  PDEVICE_OBJECT& fdo = objects.functional[m];
  if (!fdo) {
    if (!NT_SUCCESS(IoCreateDevice(&m->driver->driverObject, 0, nullptr, FILE_DEVICE_NETWORK, 0, FALSE, &fdo))) {
      objects.functional.erase(m);
      return;
    }
    IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  }
  if (physicalDeviceObject) *physicalDeviceObject = pdo;
  if (functionalDeviceObject) *functionalDeviceObject = fdo;
  // The functional device is attached directly to the physical one, so both outputs name the same
  // device.
  if (nextDeviceObject) *nextDeviceObject = pdo;
}

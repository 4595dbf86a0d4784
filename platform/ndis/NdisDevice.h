#pragma once
// The device objects of a miniport adapter on Windows 2000: the physical
// device object of the bus the adapter sits on, the functional device
// object NDIS creates for the miniport, and the device that one is
// attached to (where the miniport sends its bus requests).
#include <string_view>

#include "platform/ndis/Ndis.h"
#include "platform/ndis/NdisLoader.h"
#include "platform/nt/Io.h"

struct CM_RESOURCE_LIST;
using PCM_RESOURCE_LIST = CM_RESOURCE_LIST*;

// Any output may be null. Without a physical device (an adapter on no bus
// that has device objects) all three are null.
VOID NdisMGetDeviceProperty(NDIS_HANDLE miniportAdapterHandle, PDEVICE_OBJECT* physicalDeviceObject,
                            PDEVICE_OBJECT* functionalDeviceObject, PDEVICE_OBJECT* nextDeviceObject,
                            PCM_RESOURCE_LIST* allocatedResources, PCM_RESOURCE_LIST* allocatedResourcesTranslated);

namespace emu::ndis {
// The physical device object of the adapter instance ("0000") of the
// service on the machine, as the bus found it; set before the adapter is
// initialised.
void SetAdapterPhysicalDevice(Machine& machine, std::string_view service, std::string_view instance,
                              PDEVICE_OBJECT physicalDevice);
// Called by the loader when the adapter is halted: its functional device goes.
void ReleaseAdapterDevice(Miniport& miniport);
}  // namespace emu::ndis

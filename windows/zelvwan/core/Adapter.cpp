/*
 * Sets up the driver's globals, finds the current machine's set of them, and guards access to the
 * adapter's per-driver records by checking driver and controller numbers before they are used as
 * indexes.
 */
#include "windows/zelvwan/core/Adapter.h"

#include "platform/world/World.h"

namespace zelvwan {

ZelvGlobals::ZelvGlobals()
    : AdapterTable{},
      AdapterCount(0),
      NextControllerBase(0),
      TotalLinks(0),
      Versions{},
      DriverObject(nullptr),
      WrapperHandle(nullptr),
      GlobalLogMask(0),
      RunningW2K(FALSE),
      DebugBuffer{},
      FirmwareBuffer{},
      ZaiInit{} {
  DebugBufferInit(&DebugBuffer);
  DebugBufferInit(&FirmwareBuffer);
  for (int i = 0; i < kZaiFamilyCount; ++i) ZaiInit[i] = kDefaultZaiInitFunction[i];
}

ZelvGlobals& Globals() { return emu::ThisMachine().Local<ZelvGlobals>(); }

// Controllers count from 1 here and the array from 0: controller 1 uses record 0, and 0 is refused
// because it would index in front of the array.
ListenMask* ListenMaskOf(MiniportAdapter* adapter, USHORT driver, USHORT localController) {
  if (!adapter || !adapter->Controllers || driver >= kMaxDrivers || localController < 1 ||
      localController > adapter->CapiControllerCount)
    return nullptr;
  return &adapter->Controllers[localController - 1].ListenMasks[driver];
}

VOID ClearRejectedPlcis(MiniportAdapter* adapter, USHORT driver) {
  if (!adapter || driver >= kMaxDrivers) return;
  NdisZeroMemory(adapter->Appl[driver].RejectedPlci, sizeof adapter->Appl[driver].RejectedPlci);
}

}  // namespace zelvwan

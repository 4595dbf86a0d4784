// The USB layer's receive path against whatever the device sends: each
// input is a frame the emulated adapter sends as it stands (announced with
// its length), or an interrupt packet, to a layer whose card is running.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "platform/ndis/NdisDevice.h"
#include "platform/ndis/NdisLoader.h"
#include "platform/usb/UsbPort.h"
#include "platform/usb/Usbdi.h"
#include "sim/usbadapter/VinUsbAdapter.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/adapters/USBW2K_Zai.h"
#include "windows/zelvwan/testing/AdapterRegistry.h"
#include "windows/zelvwan/testing/TestMachine.h"

namespace {

// Stands in for the core's pump timer routine. It empties IntrMsgQueue and hands each buffer back
// with ZaiReturnFreeBuffer, so messages raised by one input do not pile up and starve the next.
// Contents are dropped unread except for the card-ready event.
VOID DrainPump(PVOID, PVOID context, PVOID, PVOID) {
  auto* adapter = static_cast<zelvwan::MiniportAdapter*>(context);
  while (PLIST_ENTRY e = NdisInterlockedRemoveHeadList(&adapter->IntrMsgQueue, &adapter->IntrMsgQueueLock)) {
    auto* b = CONTAINING_RECORD(e, zelvwan::IntrQueueBuffer, Link);
    // The constructor waits on this flag. With the core's own pump displaced, the flag has to be
    // set here.
    if (b->Kind == zelvwan::kMsgKindCardReady) adapter->CardReady = TRUE;
    zelvwan::ZaiReturnFreeBuffer(adapter, b);
  }
}

struct Rig {
  emu::World world;
  sim::isdn::Exchange exchange{world};
  emu::Machine* machine = nullptr;
  std::unique_ptr<sim::usbadapter::VinUsbAdapter> device;

  Rig() {
    auto line = exchange.AddLine({"l", sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                                  sim::isdn::DChannelProtocol::kDss1, {"100"}});
    machine = &zelvwan::testing::AddZelvwanMachine(world, emu::OsKind::kWin2000, "fuzz");
    zelvwan::testing::AdapterSettings s;
    s.logMask = 0;
    s.logBufSize = 4096;
    zelvwan::testing::WriteAdapterRegistry(*machine, 0, s);
    // The firmware file has to be in the drivers directory before Boot, because the layer opens it
    // while starting.
    std::filesystem::create_directories(machine->DriversDir());
    auto image = sim::usbadapter::MakeFirmwareImage();
    std::ofstream(machine->DriversDir() / "VinUSBFW.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    emu::ContextScope scope(machine);
    sim::usbadapter::AdapterConfig c;
    c.card.manufacturerId = zelv::kCapiManufacturerId;
    device = std::make_unique<sim::usbadapter::VinUsbAdapter>(exchange, std::vector<sim::isdn::LineId>{line}, c);
    emu::usb::Port& port = emu::usb::PlugDevice(*machine, *device);
    emu::ndis::SetAdapterPhysicalDevice(*machine, "zelvwan", "0000", emu::usb::PhysicalDeviceOf(port));
    machine->Boot();
    auto* adapter = static_cast<zelvwan::MiniportAdapter*>(
        emu::ndis::FindMiniportDriver(*machine, "zelvwan")->miniports.at(0)->adapterContext);
    // The adapter context exists only after Boot, so the pump can be swapped no earlier than this.
    adapter->PumpTimer.MiniportTimerFunction = DrainPump;
    world.RunUntil([&] { return adapter->CardReady != 0; }, 10 * emu::kSecond);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One rig is booted on the first input and kept for the whole process. Layer state therefore
  // carries over from one input to the next.
  static Rig* rig = new Rig();
  if (size == 0) return 0;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  // Bit 0 of the first byte picks the path and the remaining bytes are the payload. For example 01
  // AA becomes an interrupt packet starting with AA and padded with zeros to kInterruptPacketSize.
  if (data[0] & 1) {
    bytes.resize(sim::usbadapter::kInterruptPacketSize);
    rig->device->SendRawInterrupt(bytes);
  } else {
    // Just the upper bound is enforced. Frames shorter than a header, even empty ones, go out as
    // they are.
    if (bytes.size() > sim::usbadapter::kHostReadSize) bytes.resize(sim::usbadapter::kHostReadSize);
    rig->device->SendRawFrame(bytes);
  }
  // Simulated time has to pass for the transfer completions and the pump timer to run on this
  // input.
  rig->world.RunFor(5 * emu::kMillisecond);
  return 0;
}

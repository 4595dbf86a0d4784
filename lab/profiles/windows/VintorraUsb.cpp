/*
 * Puts an emulated USB adapter and its firmware on a lab machine and ties it to the zelvwan
 * driver. Plugging has two levels: one only attaches the device to the USB bus, as an installation
 * through Setup needs, and the other also binds it to an adapter instance that is already
 * configured. The workstation builders use the second, after the machine has been built and the
 * firmware written. Small helpers add the lines of two workstations and find the running adapter.
 */
#include "lab/profiles/windows/VintorraUsb.h"

#include "lab/profiles/windows/WindowsProfile.h"

#include <fstream>
#include <memory>

#include "platform/ndis/NdisDevice.h"
#include "platform/ndis/NdisLoader.h"
#include "platform/usb/UsbPort.h"
#include "platform/usb/Usbdi.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvwan/core/Adapter.h"
#include "windows/zelvwan/core/Module.h"

namespace lab::windows {

namespace {
// Keeps the plugged devices alive with the machine; unique_ptr keeps each at a fixed address while
// the vector grows.
struct UsbDevices {
  std::vector<std::unique_ptr<sim::usbadapter::VinUsbAdapter>> devices;
};
}  // namespace

void WriteUsbFirmware(emu::Machine& machine, const std::vector<std::uint8_t>& image) {
  // Creates the folder if it is missing, as opening the file would not.
  std::filesystem::create_directories(machine.DriversDir());
  std::ofstream out(machine.DriversDir() / sim::usbadapter::kFirmwareFileName, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

void WriteUsbFirmware(emu::Machine& machine) { WriteUsbFirmware(machine, sim::usbadapter::MakeFirmwareImage()); }

sim::usbadapter::VinUsbAdapter& PlugVintorraUsbDevice(emu::Machine& machine, sim::isdn::Exchange& exchange,
                                                      const std::vector<sim::isdn::LineId>& lines,
                                                      sim::usbadapter::AdapterConfig config, DEVICE_OBJECT** physical) {
  emu::ContextScope scope(&machine);
  config.card.manufacturerId = zelv::kCapiManufacturerId;
  auto& holder = machine.Local<UsbDevices>();
  // The device is stored in the machine's holder before it is plugged in, so the bus gets a
  // reference to the object that stays.
  holder.devices.push_back(std::make_unique<sim::usbadapter::VinUsbAdapter>(exchange, lines, config));
  sim::usbadapter::VinUsbAdapter& device = *holder.devices.back();
  emu::usb::Port& port = emu::usb::PlugDevice(machine, device);
  // Callers that don't need the bus's device object may pass null.
  if (physical) *physical = emu::usb::PhysicalDeviceOf(port);
  return device;
}

sim::usbadapter::VinUsbAdapter& PlugVintorraUsb(emu::Machine& machine, sim::isdn::Exchange& exchange,
                                                const std::vector<sim::isdn::LineId>& lines,
                                                sim::usbadapter::AdapterConfig config, unsigned instance) {
  DEVICE_OBJECT* physical = nullptr;
  sim::usbadapter::VinUsbAdapter& device = PlugVintorraUsbDevice(machine, exchange, lines, config, &physical);
  emu::ContextScope scope(&machine);
  // Binding goes by instance name, so the index is looked up first. An index past the end, such as
  // 1 with a single instance, gives an empty name. BuildUsbWorkstation therefore plugs the device
  // in only after BuildWindowsMachine has written the adapter's settings.
  auto instances = emu::ndis::FindAdapterInstances(machine, zelvwan::kServiceName);
  std::string name = instance < instances.size() ? instances[instance].name : std::string();
  emu::ndis::SetAdapterPhysicalDevice(machine, zelvwan::kServiceName, name, physical);
  return device;
}

emu::Machine& BuildUsbWorkstation(emu::World& world, sim::isdn::Exchange& exchange, sim::isdn::LineId line,
                                  const std::string& name, const std::filesystem::path& disks,
                                  sim::usbadapter::VinUsbAdapter** device) {
  auto profile = Windows2000(name);
  // MSNs are cleared only here; the overload called next keeps those of the profile it is given.
  profile.adapter.controllerSettings[0].msns.clear();
  return BuildUsbWorkstation(world, exchange, line, profile, disks, device);
}

emu::Machine& BuildUsbWorkstation(emu::World& world, sim::isdn::Exchange& exchange, sim::isdn::LineId line,
                                  WindowsProfile profile, const std::filesystem::path& disks,
                                  sim::usbadapter::VinUsbAdapter** device, sim::usbadapter::AdapterConfig config) {
  // These three override whatever the profile says. They have to be set before the machine is
  // built, because BuildWindowsMachine writes them to the registry and decides on the test layer
  // from them.
  profile.testCardLayer = false;
  profile.adapter.cardFamily = 7;
  profile.adapter.cardType = 1;
  emu::Machine& m = BuildWindowsMachine(world, profile, disks);
  // Has to follow BuildWindowsMachine, which deletes the machine's folder first; a file written
  // earlier would be lost.
  WriteUsbFirmware(m);
  auto& d = PlugVintorraUsb(m, exchange, {line}, std::move(config));
  if (device) *device = &d;
  return m;
}

WorkstationLines AddWorkstationLines(sim::isdn::Exchange& exchange) {
  // Both lines differ only in name and MSN.
  auto line = [&](const char* name, const char* msn) {
    return exchange.AddLine({name, sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                             sim::isdn::DChannelProtocol::kDss1, {msn}});
  };
  WorkstationLines lines;
  lines.ws1 = line("ws1-bri", "4711");
  lines.ws2 = line("ws2-bri", "4721");
  return lines;
}

zelvwan::MiniportAdapter* FirstZelvwanAdapter(emu::Machine& machine) {
  auto* driver = emu::ndis::FindMiniportDriver(machine, "zelvwan");
  // Null covers three cases: the driver isn't loaded, it has no miniport, or its first one isn't
  // initialised. Later miniports are not looked at, so a second adapter that is running does not
  // count.
  if (!driver || driver->miniports.empty() || !driver->miniports[0]->initialized) return nullptr;
  // The cast relies on zelvwan having set its MiniportAdapter as the context of the miniport.
  return static_cast<zelvwan::MiniportAdapter*>(driver->miniports[0]->adapterContext);
}

}  // namespace lab::windows

#pragma once
// The Vintorra USB adapter (and the Fennowagon II router's USB side) on a
// lab machine: the firmware file in the drivers folder and the emulated
// device on the machine's USB bus, bound to zelvwan's adapter instance.
//
// The exchange must outlive the machine's shut-down: shut the machine down
// before the exchange goes (the device's card is unplugged then).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/world/Machine.h"
#include "sim/isdn/Exchange.h"
#include "sim/usbadapter/VinUsbAdapter.h"

namespace zelvwan {
struct MiniportAdapter;
}
struct DEVICE_OBJECT;

namespace lab::windows {

// The two basic-rate lines of the two-workstation scenarios: "ws1-bri" with
// MSN 4711 and "ws2-bri" with MSN 4721 (DSS1, point to multipoint).
struct WorkstationLines {
  sim::isdn::LineId ws1;
  sim::isdn::LineId ws2;
};
WorkstationLines AddWorkstationLines(sim::isdn::Exchange& exchange);

// zelvwan's first adapter on the machine, or null when it is not initialised.
zelvwan::MiniportAdapter* FirstZelvwanAdapter(emu::Machine& machine);

// Writes "VinUSBFW.bin" into the machine's drivers folder.
void WriteUsbFirmware(emu::Machine& machine, const std::vector<std::uint8_t>& image);
void WriteUsbFirmware(emu::Machine& machine);  // a valid image

// Plugs an emulated adapter into the machine's USB bus, with one controller
// per line; the machine owns the device (until it shuts down). *physical gets
// the bus's device object of it.
sim::usbadapter::VinUsbAdapter& PlugVintorraUsbDevice(emu::Machine& machine, sim::isdn::Exchange& exchange,
                                                      const std::vector<sim::isdn::LineId>& lines,
                                                      sim::usbadapter::AdapterConfig config = {},
                                                      DEVICE_OBJECT** physical = nullptr);

// Plugs an emulated adapter into the machine, with one controller per line,
// bound to zelvwan's adapter instance `instance` (0-based). The machine
// owns the device (until it shuts down).
sim::usbadapter::VinUsbAdapter& PlugVintorraUsb(emu::Machine& machine, sim::isdn::Exchange& exchange,
                                                const std::vector<sim::isdn::LineId>& lines,
                                                sim::usbadapter::AdapterConfig config = {}, unsigned instance = 0);

// A Windows 2000 workstation with a Vintorra USB adapter on the line: the
// machine built from the Windows 2000 profile without MSNs of its own (every
// call goes to the CAPI driver), the firmware file and the plugged device.
emu::Machine& BuildUsbWorkstation(emu::World& world, sim::isdn::Exchange& exchange, sim::isdn::LineId line,
                                  const std::string& name, const std::filesystem::path& disks,
                                  sim::usbadapter::VinUsbAdapter** device = nullptr);
// The same from a profile of its own (its card family and type are the USB
// adapter's), with the adapter's configuration.
struct WindowsProfile;
emu::Machine& BuildUsbWorkstation(emu::World& world, sim::isdn::Exchange& exchange, sim::isdn::LineId line,
                                  WindowsProfile profile, const std::filesystem::path& disks,
                                  sim::usbadapter::VinUsbAdapter** device = nullptr,
                                  sim::usbadapter::AdapterConfig config = {});

}  // namespace lab::windows

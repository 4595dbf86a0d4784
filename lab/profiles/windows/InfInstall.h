#pragma once
// Windows 2000 machines on which the adapter is installed as a user
// installs it: from its INF, through Setup and the co-installer, when the
// device is plugged in. The machine starts with nothing of the adapter in
// its registry; the system's images (the drivers, capi2032, the
// co-installer, the trace program) are on it as modules, the installation
// medium in C:\ZelvSetup with the adapter's firmware.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/world/World.h"
#include "sim/isdn/Exchange.h"
#include "sim/usbadapter/VinUsbAdapter.h"

namespace lab::windows {

emu::Machine& BuildFreshWorkstation(emu::World& world, const std::string& name, const std::filesystem::path& disks);

struct UsbInstall {
  std::string instanceId;  // the device node, "USB\VID_0A81&PID_1000\<serial>"
  std::uint32_t result = 0xFFFFFFFF;  // the installation's (0: installed), 0xFFFFFFFF while it runs
  sim::usbadapter::VinUsbAdapter* device = nullptr;
};
// Plugs a Vintorra USB adapter (one controller per line) into the running
// machine and installs it from the medium, quietly, on a thread of an
// administrator's setup process; returns once the installation is done
// (the device has started and the services the co-installer starts are up).
UsbInstall InstallVintorraUsb(emu::Machine& machine, sim::isdn::Exchange& exchange,
                              const std::vector<sim::isdn::LineId>& lines);

}  // namespace lab::windows

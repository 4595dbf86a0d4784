/*
 * Builds a Windows 2000 machine without an installed adapter and then installs a USB adapter on it
 * through its INF. The first step puts the system's modules, the installation medium and the
 * firmware on an empty disk and saves the registry. The second needs that machine running: it
 * plugs the device in, starts the installation on a thread of a setup process and runs the world
 * until a result is there.
 */
#include "lab/profiles/windows/InfInstall.h"

#include <fstream>

#include "lab/profiles/windows/VintorraUsb.h"
#include "platform/ndis/NdisLoader.h"
#include "platform/nt/EventLog.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/setupapi/Pnp.h"
#include "platform/win32/Installation.h"
#include "sim/usbadapter/Firmware.h"
#include "windows/capi2032/Capi2032.h"
#include "windows/include/ZelvShared.h"
#include "windows/zelvcapi/Module.h"
#include "windows/zelvcoins/Module.h"
#include "windows/zelvcoins/testing/InstallMedia.h"
#include "windows/zelvtrace/Module.h"
#include "windows/zelvwan/core/Module.h"

namespace lab::windows {

emu::Machine& BuildFreshWorkstation(emu::World& world, const std::string& name, const std::filesystem::path& disks) {
  std::filesystem::path disk = disks / name;
  // Anything an earlier machine of this name left in the folder is deleted, so everything below
  // has to be written after this.
  std::filesystem::remove_all(disk);
  emu::Machine& m = world.AddMachine({name, emu::OsKind::kWin2000, disk});
  emu::win32::InstallWindows(m);
  // The images Windows runs once the files are installed.
  zelvwan::Install(m);
  m.InstallModule(zelvcapi::Module());
  emu::nt::EventLogOf(m).RegisterMessageTable(zelvcapi::kServiceName, zelvcapi::MessageTable());
  m.InstallModule(capi2032::Capi2032Module());
  zelvcoins::Install(m);
  zelvtrace::Install(m);
  // At every later boot: the kernel drivers' services; at shut-down the
  // adapters go (after the processes), then the drivers.
  emu::nt::AddDriverServiceLoader(m);
  m.AddBootStage("NDIS adapters", {}, [](emu::Machine& machine) {
    emu::ndis::UnloadMiniportDriver(machine, "ZelvWAN");
  });
  std::string inf = zelvcoins::testing::WriteInstallMedia(m);
  auto firmware = sim::usbadapter::MakeFirmwareImage();
  // The firmware goes into the same folder as the INF. The temporary stream closes at the end of
  // the statement, so the file is complete when the machine is returned.
  std::ofstream(m.HostPath(zelvcoins::testing::kMediaFolder) / sim::usbadapter::kFirmwareFileName,
                std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(firmware.data()), static_cast<std::streamsize>(firmware.size()));
  m.Registry().SaveFile(m.RegistryFile());
  return m;
}

UsbInstall InstallVintorraUsb(emu::Machine& machine, sim::isdn::Exchange& exchange,
                              const std::vector<sim::isdn::LineId>& lines) {
  UsbInstall install;
  DEVICE_OBJECT* physical = nullptr;
  // physical is filled in here and handed to Setup below as part of the found device.
  install.device = &PlugVintorraUsbDevice(machine, exchange, lines, {}, &physical);
  std::string id = zelvcoins::testing::kVintorraUsbId;
  install.instanceId = id + "\\5&2A1F&0&1";
  emu::Process& setup = machine.StartProcess("newdev.exe", emu::UserAccount{"administrator", true});
  // 0xFFFFFFFF means still running. The value is shared because the thread may outlive this
  // function if the wait below runs out.
  auto result = std::make_shared<DWORD>(0xFFFFFFFF);
  // The hardware IDs go from specific to general: first with the revision, then without.
  emu::setupapi::FoundDevice found{install.instanceId, {id + "&REV_0100", id}, physical};
  std::string inf = std::string(zelvcoins::testing::kMediaFolder) + "\\ZelvWAN.inf";
  {
    // The scope makes the setup process current while the thread is started, and ends before the
    // world runs.
    emu::ContextScope scope(&machine, &setup);
    machine.GetWorld().StartThread("newdev", [found, inf, result] { *result = emu::setupapi::InstallFoundDevice(found, inf); });
  }
  // Waits at most 600 seconds; if the installation takes longer, the result stays 0xFFFFFFFF.
  machine.GetWorld().RunUntil([result] { return *result != 0xFFFFFFFF; }, 600 * emu::kSecond);
  install.result = *result;
  machine.EndProcess(setup);
  return install;
}

}  // namespace lab::windows

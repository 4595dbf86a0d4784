/*
 * Turns a profile, a plain description of a Windows machine and its adapter, into a machine whose
 * disk and registry are ready for booting. Callers take a ready-made profile, change it as needed,
 * build the machine and then boot it. Two further functions return the driver's debug log and the
 * event log as text.
 */
#include "lab/profiles/windows/WindowsProfile.h"

#include <cstdio>

#include "platform/ndis/NdisLoader.h"
#include "platform/nt/EventLog.h"
#include "windows/zelvwan/core/Module.h"
#include "windows/zelvwan/testing/TestLayer.h"
#include "windows/zelvwan/testing/TestMachine.h"

namespace lab::windows {

WindowsProfile Windows2000(const std::string& name) {
  WindowsProfile p;
  p.name = name;
  p.os = emu::OsKind::kWin2000;
  p.adapter.isdnSwitchType = 0x80;  // DSS1
  zelvwan::testing::ControllerSettings c;
  c.msns = {"4711", "4712"};
  p.adapter.controllerSettings = {c};
  return p;
}

WindowsProfile WindowsNT4(const std::string& name) {
  // Everything but the system and the switch type is taken from the Windows 2000 profile, so
  // changes made there apply here too.
  WindowsProfile p = Windows2000(name);
  p.os = emu::OsKind::kWinNT4;
  p.adapter.isdnSwitchType = 4;  // protocol number
  return p;
}

emu::Machine& BuildWindowsMachine(emu::World& world, const WindowsProfile& profile, const std::filesystem::path& disks) {
  std::filesystem::path disk = disks / profile.name;
  // Each build starts from an empty disk. Files for the machine, such as firmware, must be written
  // after this function returns.
  std::filesystem::remove_all(disk);
  emu::Machine& m = world.AddMachine({profile.name, profile.os, disk});
  std::filesystem::create_directories(m.DriversDir());
  zelvwan::Install(m);
  emu::ndis::AddMiniportLoader(m, zelvwan::kServiceName, zelvwan::kModuleName);
  zelvwan::testing::WriteAdapterRegistry(m, 0, profile.adapter);
  if (profile.testCardLayer) {
    zelvwan::testing::InstallTestLayer(m, static_cast<USHORT>(profile.adapter.cardFamily));
    // Set on the layer's state just installed, and before the machine boots.
    zelvwan::testing::LayerState(m).cardReadyAtInit = true;
  }
  // The registry lives on the disk; the machine loads it when it boots.
  m.Registry().SaveFile(m.RegistryFile());
  return m;
}

bool BootWindowsMachine(emu::Machine& machine, std::string* error) {
  // Boot returns an empty value on success. The error text is written only on failure, and error
  // may be null.
  auto e = machine.Boot();
  if (e && error) *error = e->ToString();
  return !e;
}

std::string ZelvwanDebugLog(emu::Machine& machine) { return zelvwan::testing::ReadDebugLog(machine); }

std::string EventLogText(emu::Machine& machine) {
  const auto& log = emu::nt::EventLogOf(machine);
  std::string out;
  for (const auto& e : log.Entries()) {
    // The code takes 11 characters and a terminating zero, which fits easily: code 10 gives
    // "0x0000000A ", followed by the source and the formatted text.
    char head[32];
    std::snprintf(head, sizeof head, "0x%08X ", e.code);
    out += head + e.source + ": " + log.Format(e) + "\n";
  }
  return out;
}

}  // namespace lab::windows

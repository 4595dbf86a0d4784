#include "windows/zelvcapi/Module.h"

#include "platform/nt/ServiceLoader.h"
#include "windows/zelvcapi/CapiDriver.h"

namespace zelvcapi {

emu::ModuleImage Module() { return emu::ModuleImage{kModuleName, {{"DriverEntry", emu::AsProc(DriverEntry)}}, {}}; }

void Install(emu::Machine& machine) {
  machine.InstallModule(Module());
  emu::nt::InstallDriverService(machine, kServiceName, kModuleName, emu::nt::SERVICE_AUTO_START);
  std::lock_guard lock(machine.Registry().Mutex());
  auto key = machine.Registry().Create("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\ZelvCAPI");
  key->SetString("EventMessageFile", "%SystemRoot%\\System32\\drivers\\ZelvCAPI.sys", emu::registry::kExpandSz);
  key->SetDword("TypesSupported", 7);
}

void WriteCapi20Entry(emu::Machine& machine, int index, const std::string& deviceName) {
  std::lock_guard lock(machine.Registry().Mutex());
  auto key = machine.Registry().Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\CAPI20\\" + std::to_string(index));
  key->SetString("Manufacturer", kMakerName);
  key->SetString("DeviceName", deviceName.empty() ? "CAPI20" + std::to_string(index) : deviceName);
}

std::string DevicePath(int index) { return "\\\\.\\CAPI20" + std::to_string(index); }

}  // namespace zelvcapi

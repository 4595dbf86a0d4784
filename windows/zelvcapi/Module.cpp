/*
 * Describes the driver to the platform and writes what its installation leaves in the registry.
 * Install belongs before the boot of the machine, since the service starts automatically then.
 * WriteCapi20Entry is a separate step: without the maker's entry the driver logs
 * EVT_NO_CAPI20_ENTRY and does not start.
 */
#include "windows/zelvcapi/Module.h"

#include "platform/nt/EventLog.h"
#include "platform/nt/ServiceLoader.h"
#include "windows/zelvcapi/CapiDriver.h"

namespace zelvcapi {

namespace {
// The message table: English and German texts; %1 is the driver name, the
// insertion strings start at %2.
const emu::nt::MessageText kMessages[] = {
    {EVT_DRIVER_STARTED, emu::nt::kLangEnglish, "CapiDriver Build %2 (%3@%4) started."},
    {EVT_DRIVER_STARTED, emu::nt::kLangGerman, "CapiDriver Build %2 (%3@%4) gestartet."},
    {EVT_PROTOCOL_FAILED, emu::nt::kLangEnglish, "Could not register driver as NDIS Protocol (Status $%2)."},
    {EVT_PROTOCOL_FAILED, emu::nt::kLangGerman,
     "Treiber konnte sich nicht als NDIS Protokoll Treiber registrieren (Status $%2)."},
    {EVT_NO_RESOURCES, emu::nt::kLangEnglish, "Not enough resources to create the CAPI device."},
    {EVT_NO_RESOURCES, emu::nt::kLangGerman, "Nicht genügend Ressourcen zum Anlegen des CAPI Geräts vorhanden."},
    {EVT_NAME_COLLISION, emu::nt::kLangEnglish, "The name of the CAPI device is already in use."},
    {EVT_NAME_COLLISION, emu::nt::kLangGerman, "Der Name des CAPI Geräts wird bereits verwendet."},
    {EVT_NO_CAPI20_ENTRY, emu::nt::kLangEnglish,
     "No CAPI20 entry of Zelvanour found in the registry. The CAPI driver is not started!"},
    {EVT_NO_CAPI20_ENTRY, emu::nt::kLangGerman,
     "Kein CAPI20 Eintrag von Zelvanour in der Registrierungsdatenbank gefunden. Der CAPI Treiber wird nicht gestartet!"},
    {EVT_DEVICE_ERROR, emu::nt::kLangEnglish, "Unknown error $%2 creating the CAPI device %3."},
    {EVT_DEVICE_ERROR, emu::nt::kLangGerman, "Unbekannter Fehler $%2 beim Anlegen des CAPI Geräts %3."},
    {EVT_LINK_FAILED, emu::nt::kLangEnglish, "Could not create the symbolic link of the CAPI device (%2)."},
    {EVT_LINK_FAILED, emu::nt::kLangGerman,
     "Der symbolische Link des CAPI Geräts konnte nicht angelegt werden (%2)."},
};
}  // namespace

std::span<const emu::nt::MessageText> MessageTable() { return kMessages; }

// The image and the service that Install creates both use kModuleName, so the service finds this
// entry point.
emu::ModuleImage Module() { return emu::ModuleImage{kModuleName, {{"DriverEntry", emu::AsProc(DriverEntry)}}, {}}; }

void Install(emu::Machine& machine) {
  machine.InstallModule(Module());
  emu::nt::EventLogOf(machine).RegisterMessageTable(kServiceName, MessageTable());
  emu::nt::InstallDriverService(machine, kServiceName, kModuleName, emu::nt::SERVICE_AUTO_START);
  // Held to the end of the function, so that others who take the mutex see the key with both of
  // its values.
  std::lock_guard lock(machine.Registry().Mutex());
  auto key = machine.Registry().Create("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\ZelvCAPI");
  // The expandable type leaves %SystemRoot% in the value for its reader to replace.
  key->SetString("EventMessageFile", "%SystemRoot%\\System32\\drivers\\ZelvCAPI.sys", emu::registry::kExpandSz);
  // 7 is 1 + 2 + 4: errors, warnings and information events.
  key->SetDword("TypesSupported", 7);
}

void WriteCapi20Entry(emu::Machine& machine, int index, const std::string& deviceName) {
  std::lock_guard lock(machine.Registry().Mutex());
  auto key = machine.Registry().Create("HKEY_LOCAL_MACHINE\\SOFTWARE\\CAPI20\\" + std::to_string(index));
  key->SetString("Manufacturer", kMakerName);
  // Index 1 without a name gives "CAPI201".
  key->SetString("DeviceName", deviceName.empty() ? "CAPI20" + std::to_string(index) : deviceName);
}

// Builds the default name from the index and does not read the registry: an entry written with a
// deviceName of its own is not reflected here.
std::string DevicePath(int index) { return "\\\\.\\CAPI20" + std::to_string(index); }

}  // namespace zelvcapi

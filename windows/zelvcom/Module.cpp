/*
 * Supplies the driver's module image and performs its installation on an emulated machine. Install
 * registers the module, then its service and the event-log texts, and finally writes the registry
 * keys. The service name depends on the Windows version, and the paths of both the event source
 * and the Parameters key are built from it, so they have to change together. The texts come from
 * one bilingual list that is expanded once and then shared.
 */
#include "windows/zelvcom/Module.h"

#include <vector>

#include "platform/nt/EventLog.h"
#include "platform/nt/ServiceLoader.h"
#include "windows/zelvcom/ComDriver.h"

namespace zelvcom {

namespace {

// Inserts begin at %2 because in a driver's event-log entries Windows puts the device name in %1.
struct EventMessage {
  ULONG code;
  const char* english;
  const char* german;
};

// Both languages of an entry need the same inserts with the same meaning. Umlauts are written as
// UTF-8 bytes; a hex digit directly behind such an escape would be read as part of it.
constexpr EventMessage kEventMessages[] = {
    {EVT_DRIVER_STARTED, "ComDriver Build %2 (%3@%4) started.\r\n", "ComDriver Build %2 (%3@%4) gestartet.\r\n"},
    {EVT_PORT_ADDED, "Added Port COM%2.\r\n", "Port COM%2 hinzugef\xc3\xbcgt.\r\n"},
    {EVT_NO_BINDING, "Could not bind to NDIS-Driver. (Status=$%2)\r\n",
     "Keine Bindung an den NDIS-Treiber m\xc3\xb6glich. (Status=$%2)\r\n"},
    {EVT_NO_RESOURCES, "Not enough ressources to create the device \\Device\\Serial%2!\r\n",
     "Nicht gen\xc3\xbcgend Ressourcen f\xc3\xbcr das Ger\xc3\xa4t \\Device\\Serial%2!\r\n"},
    {EVT_NAME_EXISTS, "Device Name \\Device\\Serial%2 alredy exist!\r\n",
     "Ger\xc3\xa4tename \\Device\\Serial%2 existiert bereits!\r\n"},
    {EVT_NAME_COLLISION, "Name collision for device \\Device\\Serial%2!\r\n",
     "Namenskonflikt f\xc3\xbcr das Ger\xc3\xa4t \\Device\\Serial%2!\r\n"},
    {EVT_DEVICE_ERROR, "Unknown error $%2 creating device \\Device\\Serial%3.\r\n",
     "Unbekannter Fehler $%2 beim Anlegen des Ger\xc3\xa4ts \\Device\\Serial%3.\r\n"},
    {EVT_LINK_FAILED, "Unable to create Symbolic Link to COM%2 (Status=$%3)\r\n",
     "Symbolischer Link auf COM%2 kann nicht angelegt werden (Status=$%3)\r\n"},
    {EVT_DEVICEMAP_FAILED, "Unable to create Registry key under DEVICEMAP\\SERIALCOMM for COM%2!\r\n",
     "Registry-Eintrag unter DEVICEMAP\\SERIALCOMM f\xc3\xbcr COM%2 kann nicht angelegt werden!\r\n"},
    {EVT_REGISTRY_ENTRY, "Registry Entry %2 not found!.\r\n", "Registry-Eintrag %2 nicht gefunden!.\r\n"},
};

std::span<const emu::nt::MessageText> MessageTable() {
  // Static because the returned span doesn't own its elements. The ten events become twenty
  // records, English before German for each.
  static const std::vector<emu::nt::MessageText> table = [] {
    std::vector<emu::nt::MessageText> t;
    for (const EventMessage& m : kEventMessages) {
      t.push_back({m.code, emu::nt::kLangEnglish, m.english});
      t.push_back({m.code, emu::nt::kLangGerman, m.german});
    }
    return t;
  }();
  return table;
}

}  // namespace

emu::ModuleImage Module() { return emu::ModuleImage{kModuleName, {{"DriverEntry", emu::AsProc(DriverEntry)}}, {}}; }

std::string ServiceName(const emu::Machine& machine) {
  return machine.Os() == emu::OsKind::kWinNT4 ? "ZelvanourCOM" : "ZelvCOM";
}

std::string ParametersKey(const emu::Machine& machine) {
  return std::string(emu::nt::kServicesKeyPath) + "\\" + ServiceName(machine) + "\\Parameters";
}

void Install(emu::Machine& machine) {
  std::string service = ServiceName(machine);
  machine.InstallModule(Module());
  emu::nt::InstallDriverService(machine, service, kModuleName, emu::nt::SERVICE_AUTO_START);
  emu::nt::EventLogOf(machine).RegisterMessageTable(service, MessageTable());
  std::lock_guard lock(machine.Registry().Mutex());
  auto key = machine.Registry().Create("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\" + service);
  // Stored as an expandable string, since the path contains %SystemRoot%.
  key->SetString("EventMessageFile", "%SystemRoot%\\System32\\drivers\\zelvcom.sys", emu::registry::kExpandSz);
  // A mask of event types: error 1, warning 2, information 4.
  key->SetDword("TypesSupported", 7);
  // Left empty here; the settings of the ports go into subkeys below it.
  machine.Registry().Create(ParametersKey(machine));
}

}  // namespace zelvcom

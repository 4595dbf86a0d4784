/*
 * Describes the driver to the emulated platform and puts it on a machine. Install adds the image,
 * registers the event texts under the service name and writes the registry key that belongs to
 * them.
 */
#include "windows/zelvwan/core/Module.h"

#include <vector>

#include "windows/zelvwan/core/Debug.h"
#include "windows/zelvwan/core/Miniport.h"

namespace zelvwan {

emu::ModuleImage Module() { return emu::ModuleImage{kModuleName, {{"DriverEntry", emu::AsProc(DriverEntry)}}, {}}; }

std::span<const emu::nt::MessageText> MessageTable() {
  // Built once and kept for the life of the program, because callers receive a span into it.
  static const std::vector<emu::nt::MessageText> table = [] {
    std::vector<emu::nt::MessageText> t;
    for (const auto& m : EventMessages()) {
      t.push_back({m.code, emu::nt::kLangEnglish, m.english});
      t.push_back({m.code, emu::nt::kLangGerman, m.german});
    }
    return t;
  }();
  return table;
}

void Install(emu::Machine& machine) {
  machine.InstallModule(Module());
  emu::nt::EventLogOf(machine).RegisterMessageTable(kServiceName, MessageTable());
  auto key = machine.Registry().Create("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\zelvwan");
  key->SetString("EventMessageFile", "%SystemRoot%\\System32\\drivers\\zelvwan.sys", emu::registry::kExpandSz);
  key->SetDword("TypesSupported", 7);
}

}  // namespace zelvwan

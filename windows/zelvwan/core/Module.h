#pragma once
// zelvwan as the platform loads it: its module image ("zelvwan.sys" with
// the export DriverEntry) and its message table.
#include <span>

#include "platform/nt/EventLog.h"
#include "platform/world/Machine.h"

namespace zelvwan {

inline constexpr const char* kModuleName = "zelvwan.sys";
inline constexpr const char* kServiceName = "zelvwan";

emu::ModuleImage Module();
std::span<const emu::nt::MessageText> MessageTable();
// Installs the module on the machine and registers its message table with
// the machine's event log.
void Install(emu::Machine& machine);

}  // namespace zelvwan

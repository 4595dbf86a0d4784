#pragma once
// zelvcom as the platform loads it: its module image ("zelvcom.sys" with
// the export DriverEntry), and what an installation writes: the service
// key of the kernel driver (ZelvCOM on Windows 2000 and XP, ZelvanourCOM on
// NT 4), its event-log source and message table.
#include <string>

#include "platform/world/Machine.h"

namespace zelvcom {

inline constexpr const char* kModuleName = "zelvcom.sys";

emu::ModuleImage Module();
// The service name on the machine's Windows version.
std::string ServiceName(const emu::Machine& machine);
// "HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\<service>\Parameters".
std::string ParametersKey(const emu::Machine& machine);
// Installs the module and its service (started automatically at boot).
void Install(emu::Machine& machine);

}  // namespace zelvcom

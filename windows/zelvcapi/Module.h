#pragma once
// ZelvCAPI as the platform loads it: its module image ("ZelvCAPI.sys" with
// the export DriverEntry), and what an installation writes: the service
// key of the kernel driver, its event-log source with the message table,
// and the CAPI20 entry that names the maker's CAPI device.
#include <span>
#include <string>

#include "platform/nt/EventLog.h"
#include "platform/world/Machine.h"

namespace zelvcapi {

inline constexpr const char* kModuleName = "ZelvCAPI.sys";
inline constexpr const char* kServiceName = "ZelvCAPI";

emu::ModuleImage Module();
// The texts of the driver's event-log codes (English and German).
std::span<const emu::nt::MessageText> MessageTable();
// Installs the module and its service (started automatically at boot).
void Install(emu::Machine& machine);
// HKLM\SOFTWARE\CAPI20\<index> with the maker's Manufacturer and the
// DeviceName ("CAPI20" and the index unless given).
void WriteCapi20Entry(emu::Machine& machine, int index, const std::string& deviceName = {});
// The Win32 name of the device the entry names ("\\.\CAPI201").
std::string DevicePath(int index = 1);

}  // namespace zelvcapi

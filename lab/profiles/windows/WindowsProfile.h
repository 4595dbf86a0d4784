#pragma once
// Windows machines for the lab: a profile names the Windows version and the
// adapter the machine has; building one writes the disk (folders,
// registry with the configured adapter), installs zelvwan with its NDIS
// loader, and leaves the machine ready to boot.
#include <filesystem>
#include <string>

#include "platform/world/World.h"
#include "windows/zelvwan/testing/AdapterRegistry.h"

namespace lab::windows {

struct WindowsProfile {
  std::string name;
  emu::OsKind os = emu::OsKind::kWin2000;
  zelvwan::testing::AdapterSettings adapter;  // one configured adapter
  // Drive the adapter with the loop-back test card layer (a stand-in for
  // the card families whose layers the driver does not have yet).
  bool testCardLayer = true;
};

WindowsProfile Windows2000(const std::string& name);
WindowsProfile WindowsNT4(const std::string& name);

// The machine on a disk folder below `disks` (created anew).
emu::Machine& BuildWindowsMachine(emu::World& world, const WindowsProfile& profile, const std::filesystem::path& disks);

// Builds and boots; false (with the loader's message) when the disk's
// registry file is refused.
bool BootWindowsMachine(emu::Machine& machine, std::string* error = nullptr);

// zelvwan's debug log (the complete lines of its ring, which is emptied)
// and the event log rendered in English, one entry a line: "0x%08X source: text".
std::string ZelvwanDebugLog(emu::Machine& machine);
std::string EventLogText(emu::Machine& machine);

}  // namespace lab::windows

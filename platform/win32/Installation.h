#pragma once
// What a fresh Windows installation puts on a machine's disk and into its
// hive, for the machine profiles and tests: the Windows, system and drivers
// folders, the version keys GetVersionExA reads, the product type, the
// user's regional settings, the processor's description and, on the NT
// systems, HKEY_LOCAL_MACHINE read-only for non-administrators and the file
// operations left for the next boot (MoveFileEx) carried out at each boot.
#include <string>

#include "platform/win32/Win32Types.h"

namespace emu {
class Machine;
}

namespace emu::win32 {

struct WindowsSetup {
  LCID locale = 0x0409;
  std::string servicePack;            // "Service Pack 6" (NT) or " A" (9x); empty = none
  std::string productType = "WinNT";  // NT: "WinNT", "ServerNT", "LanmanNT"
  bool usersReadOnlyMachineKeys = true;
  std::string processor = "x86 Family 6 Model 8 Stepping 3";  // GetSystemInfo's source
};

// Call once per machine, before its first boot or after it: the hive keys
// are written now, and the registry protection is set now and again at
// every boot.
void InstallWindows(Machine& machine, const WindowsSetup& setup = {});

}  // namespace emu::win32

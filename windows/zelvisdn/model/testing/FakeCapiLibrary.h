#pragma once
// A capi2032.dll of the tests: its answers come from the machine's options,
// so that the controller list can be tried with adapters, profiles and
// makers the lab has no hardware for.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/Win32Types.h"
#include "platform/world/Machine.h"

namespace zelvisdn::testing {

struct FakeController {
  WORD bChannels = 2;
  DWORD adapterId = 0x00070001;
  WORD netcardNumber = 1;
  DWORD b1 = 0x000000C7, b2 = 0x00000283, b3 = 0x00000095;
  DWORD features = 0x4;
};

struct FakeCapiOptions {
  std::string manufacturer = "Zelvanour AG";
  std::string serial = "0001234";
  DWORD version[4] = {2, 0, 1, 367};
  DWORD installed = 0;          // CAPI_INSTALLED's answer
  DWORD globalWord60 = 1;       // the global profile's word at 60 (bits 0x1E: a sharing client)
  bool globalProfileFails = false;
  DWORD profileError = 0;       // every controller's profile fails with it
  std::vector<FakeController> controllers;
  std::vector<std::string> missingExports;  // left out of the module
  bool versionResource = true;
};

// Installs (or replaces) "capi2032.dll" on the machine.
void InstallFakeCapiLibrary(emu::Machine& machine, FakeCapiOptions options);

}  // namespace zelvisdn::testing

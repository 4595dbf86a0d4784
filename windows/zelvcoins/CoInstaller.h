#pragma once
// ZelvCoIns: the Setup API co-installer of the maker's ISDN adapters. It
// prepares what the drivers find at start (the adapter's VendorSpecific
// values, the miniport file by USB support, the CAPI20 description of all
// the maker's controllers), starts the CAPI and COM services, and cleans up
// after the last adapter has gone.
//
// Modules: CoInstaller (the export and the install functions), CapiKey (the
// CAPI20 entry), Module (the DLL as Setup loads it).
#include <string>
#include <vector>

#include "platform/setupapi/SetupApi.h"
#include "platform/win32/Win32Types.h"

namespace zelvcoins {

inline constexpr const char* kModuleName = "ZelvCoIns.dll";
inline constexpr const char* kExportName = "CoDeviceInstall";
inline constexpr const char* kNetClassPath =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
inline constexpr const char* kCapi20Path = "Software\\CAPI20";
inline constexpr const char* kAdapterName = "ZelvanourWAN";  // VendorSpecific DeviceName of the maker's adapters
inline constexpr const char* kManufacturer = "Zelvanour AG";
inline constexpr DWORD kMaxCapi20Entry = 9;  // ZelvCAPI looks at the entries 1 to 9
inline constexpr int kInstances = 1000;      // network class instances 0000 to 0999

DWORD CoDeviceInstall(DI_FUNCTION installFunction, HDEVINFO deviceInfoSet, PSP_DEVINFO_DATA deviceInfoData,
                      PCOINSTALLER_CONTEXT_DATA context);

// One install function's view of the device: whether it may ask the user
// anything (not in a quiet installation).
struct Session {
  HDEVINFO set = nullptr;
  PSP_DEVINFO_DATA data = nullptr;
  bool interactive = false;
};

// Debugger output through the module's one line buffer.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The registry error box (interactive installations only; always logged).
void RegistryError(const Session& s, const std::string& module, DWORD error);

// The CAPI20 entry: the maker's entries are deleted (RemoveCAPIKey), then one
// entry for all the maker's adapters present is written (BuildCAPIKey: 0, or
// the error that kept it from being written).
void RemoveCAPIKey(const Session& s);
DWORD BuildCAPIKey(const Session& s);

// The network class instances whose VendorSpecific DeviceName names the
// maker's adapter (without regard to case), in instance order.
std::vector<int> MakersAdapters(const Session& s, bool* classKeyOpened = nullptr);

}  // namespace zelvcoins

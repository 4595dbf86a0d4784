#pragma once
// What the sources of the Setup API share: the calling process's device
// information sets, open INF files and file queues, the machine's device
// nodes, and the INF directives the class installer carries out.
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/nt/NtDef.h"
#include "platform/registry/Hive.h"
#include "platform/setupapi/Inf.h"
#include "platform/setupapi/SetupApi.h"

struct DEVICE_OBJECT;

namespace emu {
class Machine;
}

namespace emu::setupapi::detail {

inline constexpr const char* kEnumKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Enum";
inline constexpr const char* kClassKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class";

std::string GuidText(const GUID& guid);  // "{4D36E972-E325-11CE-BFC1-08002BE10318}"
std::optional<GUID> ParseGuid(std::string_view text);
std::string Lower(std::string_view text);

struct CoInstaller {
  std::string name;  // "ZelvCoIns.dll,CoDeviceInstall"
  HMODULE module = nullptr;
  PCOINSTALLER_PROC proc = nullptr;
};

// One device of a set, with the driver chosen for it.
struct Element {
  std::string instanceId;
  GUID classGuid{};
  std::string className;
  std::string infPath;    // the INF the driver comes from (Windows path)
  std::string ddInstall;  // its install section, decorated as found
  std::string description;
  std::string manufacturer;
  std::string provider;
  std::string matchingId;
  std::vector<std::uint8_t> classInstallParams;
  DWORD installFlags = 0;
  std::vector<CoInstaller> coInstallers;
  bool coInstallersLoaded = false;
  bool removed = false;
};

struct DeviceInfoSet {
  GUID classGuid{};
  bool hasClass = false;
  std::vector<std::unique_ptr<Element>> elements;
};

struct OpenInf {
  InfFile inf;
};

struct QueuedDelete {
  std::string target;  // Windows path
};
struct FileQueue {
  std::vector<QueuedDelete> deletes;
};

// The calling process's Setup API objects.
struct ProcessSetup {
  std::vector<std::unique_ptr<DeviceInfoSet>> sets;
  std::vector<std::unique_ptr<OpenInf>> infs;
  std::vector<std::unique_ptr<FileQueue>> queues;
};
ProcessSetup& Setup();
DeviceInfoSet* SetOf(HDEVINFO handle);
Element* ElementOf(HDEVINFO handle, PSP_DEVINFO_DATA data);  // sets the last error when not valid
const InfFile* InfOf(HINF handle);
void FillDevInfoData(const DeviceInfoSet& set, const Element& e, PSP_DEVINFO_DATA data);

// The machine's device nodes (the bus's physical device objects) and what
// the class installer's default actions did, for tests.
struct DeviceNode {
  DEVICE_OBJECT* physicalDevice = nullptr;
  bool started = false;
};
struct PnpState {
  std::map<std::string, DeviceNode> nodes;  // by lower-case instance id
  std::vector<std::string> actions;
};
PnpState& Pnp(Machine& machine);

// Reads an INF (a Windows path, or a name in the inf folder); 0 or the error.
DWORD LoadInf(Machine& machine, const std::string& name, InfFile* out, unsigned* errorLine = nullptr);

// The directives of an install section. hkr is the key HKR names.
// Each returns 0 or the Win32 error of the first failure.
DWORD ApplyAddReg(Machine& machine, const InfFile& inf, const std::vector<std::string>& sections,
                  const registry::KeyPtr& hkr);
DWORD CopyFilesOf(Machine& machine, const InfFile& inf, const std::vector<std::string>& sections);
DWORD InstallServices(Machine& machine, const InfFile& inf, const std::string& servicesSection,
                      std::string* associatedService);
// The sections the directive's lines of an install section name, in order.
std::vector<std::string> DirectiveSections(const InfFile& inf, const std::string& section, const char* directive);

}  // namespace emu::setupapi::detail

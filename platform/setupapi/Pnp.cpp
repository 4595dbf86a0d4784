/*
 * Installs, removes and changes the state of devices by driving the class installer over a device
 * information set. An installation checks the INF and picks a model, writes the device node,
 * builds a set with one element and sends the install functions in a fixed order. Removal and
 * state changes open the existing node in a fresh set and send a single function. Errors travel
 * back as return values, and a set that was opened is destroyed before returning, whether or not
 * the calls succeeded.
 */
#include "platform/setupapi/Pnp.h"

#include <memory>

#include "platform/setupapi/SetupInternal.h"
#include "platform/win32/Error.h"
#include "platform/win32/ProcessState.h"
#include "platform/win32/WinError.h"

namespace emu::setupapi {

using namespace detail;

namespace {

// What the INF says about the matched device: manufacturer and description are the keys of their
// lines, install is field 1 of the model line before decoration, and matchingId is the device's
// own spelling of the id, not the INF's.
struct Model {
  std::string manufacturer;
  std::string description;
  std::string install;
  std::string matchingId;
};

// The model of the INF for the first hardware id that one of its models names.
std::optional<Model> MatchModel(const InfFile& inf, const std::vector<std::string>& hardwareIds) {
  // Ids form the outer loop, so a better id wins wherever it stands in the INF. With ids A, B and
  // an INF that lists B before A, the model for A is returned.
  const InfSection* manufacturers = inf.Section("Manufacturer");
  if (!manufacturers) return std::nullopt;
  for (const auto& id : hardwareIds) {
    for (const auto& m : manufacturers->lines) {
      // A manufacturer line without a field 1 names its models section by field 0; a name with no
      // section is skipped.
      const InfSection* models = inf.Section(m.Field(1).value_or(m.Field(0).value_or("")));
      if (!models) continue;
      // Field 1 is the install section, so ids start at field 2. Fields count from 1, hence the
      // <=: three fields mean ids at 2 and 3.
      for (const auto& l : models->lines)
        for (std::size_t i = 2; i <= l.fields.size(); ++i)
          if (registry::EqualNoCase(*l.Field(i), id)) return Model{m.key, l.key, l.Field(1).value_or(""), id};
    }
  }
  return std::nullopt;
}

// The install section as Windows 2000 decorates it.
std::string Decorated(const InfFile& inf, const std::string& section) {
  // The more specific suffix is tried first. An INF with only [Nic.ndi.NT] turns Nic.ndi into
  // Nic.ndi.NT; with neither section the plain name is returned unchecked.
  for (const char* suffix : {".NTx86", ".NT"})
    if (inf.Section(section + suffix)) return section + suffix;
  return section;
}

// A set with the device node of the instance id opened; null with the error.
HDEVINFO OpenNode(const std::string& instanceId, SP_DEVINFO_DATA* data, DWORD* error) {
  // The set is made without a class because only the instance id is known here. On success the
  // caller owns it and must destroy it.
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  *data = SP_DEVINFO_DATA{sizeof(SP_DEVINFO_DATA), {}, 0, 0};
  if (!SetupDiOpenDeviceInfoA(set, instanceId.c_str(), nullptr, 0, data)) {
    *error = GetLastError();
    // The error is saved before this call, which may change the last error.
    SetupDiDestroyDeviceInfoList(set);
    return nullptr;
  }
  return set;
}

DWORD Call(DI_FUNCTION function, HDEVINFO set, SP_DEVINFO_DATA* data) {
  return SetupDiCallClassInstaller(function, set, data) ? 0 : GetLastError();
}

}  // namespace

DWORD InstallFoundDevice(const FoundDevice& device, const std::string& infPath, const InstallOptions& options) {
  Machine& m = win32::CallingMachine();
  InfFile inf;
  if (DWORD error = LoadInf(m, infPath, &inf)) return error;
  // The class and model checks come before the registry is touched, so an INF refused here leaves
  // no device node behind.
  auto classGuid = ParseGuid(inf.Value("Version", "ClassGUID").value_or(""));
  auto className = inf.Value("Version", "Class");
  if (!classGuid || !className) return ERROR_NO_ASSOCIATED_CLASS;
  auto model = MatchModel(inf, device.hardwareIds);
  if (!model) return ERROR_NO_COMPAT_DRIVERS;
  {
    // The lock covers only the node's values and ends with this block, so it is not held while the
    // install functions run.
    std::lock_guard lock(m.Registry().Mutex());
    auto node = m.Registry().Create(std::string(kEnumKey) + "\\" + device.instanceId);
    node->SetMultiString("HardwareID", device.hardwareIds);
    node->SetDword("ConfigFlags", 0);
  }
  // The key is lower-cased so that the case of an instance id does not matter.
  Pnp(m).nodes[Lower(device.instanceId)].physicalDevice = device.physicalDevice;

  HDEVINFO set = SetupDiCreateDeviceInfoList(&*classGuid, nullptr);
  auto element = std::make_unique<Element>();
  element->instanceId = device.instanceId;
  element->classGuid = *classGuid;
  element->className = *className;
  element->infPath = infPath;
  element->ddInstall = Decorated(inf, model->install);
  element->description = model->description;
  element->manufacturer = model->manufacturer;
  element->provider = inf.Value("Version", "Provider").value_or("");
  element->matchingId = model->matchingId;
  element->installFlags = options.quiet ? DI_QUIETINSTALL : 0;
  DeviceInfoSet* s = SetOf(set);
  // Taken before the pointer is moved into the set; the element itself stays where it is on the
  // heap, so the reference remains valid.
  Element& e = *element;
  s->elements.push_back(std::move(element));
  SP_DEVINFO_DATA data{sizeof data, {}, 0, 0};
  FillDevInfoData(*s, e, &data);

  DWORD result = 0;
  // The order matters: co-installers take part only once DIF_REGISTER_COINSTALLERS has run. The
  // first error ends the sequence and becomes the result.
  for (DI_FUNCTION f : {DIF_SELECTBESTCOMPATDRV, DIF_ALLOW_INSTALL, DIF_INSTALLDEVICEFILES, DIF_REGISTER_COINSTALLERS,
                        DIF_INSTALLINTERFACES, DIF_INSTALLDEVICE}) {
    result = Call(f, set, &data);
    if (result) break;
  }
  if (result == 0) {
    SP_NEWDEVICEWIZARD_DATA wizard{};
    // cbSize is the size of the header alone; the size of the whole record is passed separately to
    // the call below.
    wizard.ClassInstallHeader = {sizeof(SP_CLASSINSTALL_HEADER), DIF_NEWDEVICEWIZARD_FINISHINSTALL};
    SetupDiSetClassInstallParamsA(set, &data, &wizard.ClassInstallHeader, sizeof wizard);
    result = Call(DIF_NEWDEVICEWIZARD_FINISHINSTALL, set, &data);
  }
  SetupDiDestroyDeviceInfoList(set);
  return result;
}

// An id without a device node returns the error from opening it, and no install function is sent.
DWORD UninstallDevice(const std::string& instanceId) {
  SP_DEVINFO_DATA data;
  DWORD error = 0;
  HDEVINFO set = OpenNode(instanceId, &data, &error);
  if (!set) return error;
  error = Call(DIF_REMOVE, set, &data);
  SetupDiDestroyDeviceInfoList(set);
  return error;
}

DWORD ChangeDeviceState(const std::string& instanceId, DWORD stateChange) {
  SP_DEVINFO_DATA data;
  DWORD error = 0;
  HDEVINFO set = OpenNode(instanceId, &data, &error);
  if (!set) return error;
  SP_PROPCHANGE_PARAMS params{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, stateChange, DICS_FLAG_GLOBAL, 0};
  // The new state reaches the class installer only through these parameters, so they must be set
  // before the call.
  SetupDiSetClassInstallParamsA(set, &data, &params.ClassInstallHeader, sizeof params);
  error = Call(DIF_PROPERTYCHANGE, set, &data);
  SetupDiDestroyDeviceInfoList(set);
  return error;
}

// This is the machine's own list, not a snapshot: later actions show up in it too.
const std::vector<std::string>& DeviceActions(Machine& machine) { return Pnp(machine).actions; }

}  // namespace emu::setupapi

// Device information sets, the device's keys and parameters, and the class
// installer with its co-installers and default actions.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ndis/NdisDevice.h"
#include "platform/ndis/NdisLoader.h"
#include "platform/setupapi/SetupInternal.h"
#include "platform/win32/Error.h"
#include "platform/win32/Loader.h"
#include "platform/win32/ProcessState.h"
#include "platform/win32/WinError.h"
#include "platform/world/Machine.h"

namespace emu::setupapi::detail {

// Succeeds when all 11 hex fields convert, starting at the opening brace; text that breaks off
// earlier gives nullopt. The fields are scanned into unsigned variables, as the format requires,
// and narrowed afterwards.
std::optional<GUID> ParseGuid(std::string_view text) {
  unsigned d1, d2, d3, b[8];
  std::string t(text);
  if (std::sscanf(t.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2], &b[3],
                  &b[4], &b[5], &b[6], &b[7]) != 11)
    return std::nullopt;
  GUID g{d1, static_cast<WORD>(d2), static_cast<WORD>(d3), {}};
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<BYTE>(b[i]);
  return g;
}

std::string GuidText(const GUID& g) {
  // The text is 38 characters long, 32 digits, 4 dashes and 2 braces, so 40 leaves room for the
  // terminator.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// The sets belong to the calling process, so a handle is looked up among that process's own sets.
ProcessSetup& Setup() { return win32::CallingProcess().Local<ProcessSetup>(); }

// Device nodes and the action log hang on the machine instead of a set, so a device's started
// state outlives the set it was opened through.
PnpState& Pnp(Machine& machine) { return machine.Local<PnpState>(); }

// A handle is the address of its set. It is only compared with the live sets, not dereferenced, so
// a stale or invalid handle ends in nullptr.
DeviceInfoSet* SetOf(HDEVINFO handle) {
  for (auto& s : Setup().sets)
    if (s.get() == handle) return s.get();
  return nullptr;
}

// Resolves the caller's handle and data block to an element, and sets the last error on failure,
// so callers just return FALSE. The Reserved field holds the element's address and is matched
// against the elements of this set alone. A removed element is still in the list but is reported
// as ERROR_NO_SUCH_DEVINST.
Element* ElementOf(HDEVINFO handle, PSP_DEVINFO_DATA data) {
  DeviceInfoSet* set = SetOf(handle);
  if (!set) return win32::Fail<Element*>(ERROR_INVALID_HANDLE, nullptr);
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) return win32::Fail<Element*>(ERROR_INVALID_PARAMETER, nullptr);
  for (auto& e : set->elements)
    if (reinterpret_cast<ULONG_PTR>(e.get()) == data->Reserved && !e->removed) return e.get();
  return win32::Fail<Element*>(ERROR_NO_SUCH_DEVINST, nullptr);
}

// Writes the identity that ElementOf later checks through Reserved. DevInst is the element's
// position in this set counted from 1, so the third element gets 3. cbSize is not written here and
// has to be set by whoever owns the block.
void FillDevInfoData(const DeviceInfoSet& set, const Element& e, PSP_DEVINFO_DATA data) {
  data->ClassGuid = e.classGuid;
  data->DevInst = 0;
  for (std::size_t i = 0; i < set.elements.size(); ++i)
    if (set.elements[i].get() == &e) data->DevInst = static_cast<DWORD>(i + 1);
  data->Reserved = reinterpret_cast<ULONG_PTR>(&e);
}

}  // namespace emu::setupapi::detail

using namespace emu::setupapi;
using namespace emu::setupapi::detail;
using emu::win32::CallingMachine;
using emu::win32::Fail;

namespace {

std::string EnumPath(const Element& e) { return std::string(kEnumKey) + "\\" + e.instanceId; }

// Takes the registry lock for the lookup and releases it on return. The functions here call it,
// and the helpers built on it, before they take the lock themselves.
emu::registry::KeyPtr EnumKey(emu::Machine& m, const Element& e) {
  std::lock_guard lock(m.Registry().Mutex());
  return m.Registry().Open(EnumPath(e));
}

// A null key, a missing value and a value that is not a string all read as empty text, so callers
// test for empty instead of handling each case.
std::string StringValue(const emu::registry::KeyPtr& key, const char* name) {
  const emu::registry::Value* v = key ? key->FindValue(name) : nullptr;
  auto text = v ? v->AsString() : std::nullopt;
  return text.value_or("");
}

// The driver key's path below the class key ("{guid}\0000"), empty when none.
std::string DriverKeyName(emu::Machine& m, const Element& e) { return StringValue(EnumKey(m, e), "Driver"); }

// Goes in two steps: the device's Enum key names the driver key in its Driver value, and that name
// is then opened below the class key. Null means the device has no driver key yet or the named key
// is gone.
emu::registry::KeyPtr DriverKey(emu::Machine& m, const Element& e) {
  std::string name = DriverKeyName(m, e);
  if (name.empty()) return nullptr;
  std::lock_guard lock(m.Registry().Mutex());
  return m.Registry().Open(std::string(kClassKey) + "\\" + name);
}

// Creates the driver key under the next free instance name of the class.
emu::registry::KeyPtr CreateDriverKey(emu::Machine& m, Element& e) {
  // A device that already has a driver key keeps it, so a repeated installation does not use up
  // another number.
  if (auto key = DriverKey(m, e)) return key;
  std::lock_guard lock(m.Registry().Mutex());
  auto cls = m.Registry().Create(std::string(kClassKey) + "\\" + GuidText(e.classGuid));
  // The class name is written only when the class key has none; an existing name stays.
  if (!cls->FindValue("Class")) cls->SetString("Class", e.className);
  char name[8];
  // The bound keeps the names at four digits. With 0000 and 0002 taken the device gets 0001, since
  // the first gap is used; with all 10000 taken the result is null.
  for (unsigned i = 0; i < 10000; ++i) {
    std::snprintf(name, sizeof name, "%04u", i);
    if (cls->FindSubkey(name)) continue;
    auto key = cls->CreateSubkey(name);
    // This value ties the device to its new key. DriverKey finds the key through it from here on.
    m.Registry().Create(EnumPath(e))->SetString("Driver", GuidText(e.classGuid) + "\\" + name);
    return key;
  }
  return nullptr;
}

std::string Leaf(const std::string& path) {
  std::size_t slash = path.find_last_of('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Record(emu::Machine& m, const std::string& action) { Pnp(m).actions.push_back(action); }

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts or stops the device by its class: a network adapter through NDIS.
DWORD StartDevice(emu::Machine& m, Element& e, bool start) {
  // The last part of the driver key name is the adapter's instance: "{guid}\0003" gives "0003". It
  // is empty for a device without a driver key.
  std::string instance = Leaf(DriverKeyName(m, e));
  // The index operator creates the node on first use. The name goes through Lower here and in
  // SetupDiRemoveDevice, so both reach the same node.
  DeviceNode& node = Pnp(m).nodes[Lower(e.instanceId)];
  // A device already in the wanted state is left alone, and nothing is added to the action log.
  if (node.started == start) return 0;
  Record(m, std::string(start ? "start " : "stop ") + e.instanceId);
  // Other classes, and network devices without a driver key, have nothing to run: just the flag
  // changes.
  if (!(e.classGuid == GUID_DEVCLASS_NET) || instance.empty()) {
    node.started = start;
    return 0;
  }
  // Read before the lock is taken below, because EnumKey locks the registry itself.
  std::string service = StringValue(EnumKey(m, e), "Service");
  if (!start) {
    emu::ndis::StopAdapterInstance(m, service, instance);
    node.started = false;
    return 0;
  }
  std::string module;
  {
    std::lock_guard lock(m.Registry().Mutex());
    // Only the file name of the image path is kept: "system32\drivers\abc.sys" becomes "abc.sys".
    // A missing service key or value gives empty text, and the name is then built from the
    // service.
    module = Leaf(StringValue(m.Registry().Open(std::string(emu::ndis::kServicesKey) + "\\" + service), "ImagePath"));
  }
  if (module.empty()) module = service + ".sys";
  if (node.physicalDevice) emu::ndis::SetAdapterPhysicalDevice(m, service, instance, node.physicalDevice);
  NDIS_STATUS status = emu::ndis::StartAdapterInstance(m, service, module, instance);
  // A failed start leaves the flag false, so a later start request tries again instead of
  // returning early above.
  node.started = status == NDIS_STATUS_SUCCESS;
  if (!node.started) Record(m, "start failed " + e.instanceId);
  return 0;  // a device that does not start is installed all the same
}

void LoadCoInstallers(emu::Machine& m, Element& e) {
  // The modules are loaded once per element; a second pass would add the same co-installers again
  // and call them twice.
  if (e.coInstallersLoaded) return;
  auto key = DriverKey(m, e);
  // A list (REG_MULTI_SZ), or one entry written as a plain string.
  const emu::registry::Value* v = key ? key->FindValue("CoInstallers32") : nullptr;
  auto names = v ? v->AsMultiString() : std::nullopt;
  if (!names && v && v->AsString()) names = std::vector<std::string>{*v->AsString()};
  // Returns before the flag is set. A device whose driver key has no list yet is therefore looked
  // at again on the next call, which SetupDiCallClassInstaller needs after
  // DIF_REGISTER_COINSTALLERS has written the list.
  if (!names) return;
  // Set before the loop, so entries that fail to load are skipped for good and not retried for
  // this element.
  e.coInstallersLoaded = true;
  for (const auto& name : *names) {
    std::size_t comma = name.find(',');
    // "abc.dll, Entry" splits into "abc.dll" and "Entry", with the blanks after the comma dropped.
    // Without a comma the whole text is the module and the entry point is CoDeviceInstall.
    std::string dll = name.substr(0, comma);
    std::string entry = comma == std::string::npos ? "CoDeviceInstall" : name.substr(comma + 1);
    while (!entry.empty() && entry.front() == ' ') entry.erase(entry.begin());
    HMODULE module = LoadLibraryA(dll.c_str());
    if (!module) continue;
    auto proc = reinterpret_cast<PCOINSTALLER_PROC>(GetProcAddress(module, entry.c_str()));
    if (!proc) {
      // Gives back the reference of a module that will not be used. The modules stored below are
      // freed in SetupDiDestroyDeviceInfoList.
      FreeLibrary(module);
      continue;
    }
    e.coInstallers.push_back({name, module, proc});
  }
}

// Runs the default behind an install function and turns its BOOL into an error code, with 0 for
// success. The last error is read directly after the failing call, before anything can replace it.
// A function without a default counts as successful.
DWORD DefaultAction(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA data) {
  BOOL ok = TRUE;
  switch (function) {
    case DIF_INSTALLDEVICEFILES: ok = SetupDiInstallDriverFiles(set, data); break;
    case DIF_REGISTER_COINSTALLERS: ok = SetupDiRegisterCoDeviceInstallers(set, data); break;
    case DIF_INSTALLINTERFACES: ok = SetupDiInstallDeviceInterfaces(set, data); break;
    case DIF_INSTALLDEVICE: ok = SetupDiInstallDevice(set, data); break;
    case DIF_REMOVE: ok = SetupDiRemoveDevice(set, data); break;
    case DIF_PROPERTYCHANGE: ok = SetupDiChangeState(set, data); break;
    default: break;
  }
  return ok ? 0 : GetLastError();
}

}  // namespace

HDEVINFO SetupDiCreateDeviceInfoList(const GUID* ClassGuid, HWND) {
  auto set = std::make_unique<DeviceInfoSet>();
  if (ClassGuid) {
    // A set bound to a class later refuses devices of other classes in SetupDiOpenDeviceInfoA.
    set->classGuid = *ClassGuid;
    set->hasClass = true;
  }
  // Taken before the move below empties the pointer. The set itself stays at its heap address, so
  // the handle remains valid while the list grows.
  HDEVINFO handle = set.get();
  Setup().sets.push_back(std::move(set));
  return handle;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  detail::DeviceInfoSet* set = SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // Co-installers get a last call to drop their private data while their code is still loaded. All
  // of an element's co-installers are called before the first module is freed, and their results
  // are ignored.
  for (auto& e : set->elements) {
    SP_DEVINFO_DATA data{sizeof data, {}, 0, 0};
    FillDevInfoData(*set, *e, &data);
    for (auto& c : e->coInstallers) {
      COINSTALLER_CONTEXT_DATA context{FALSE, 0, nullptr};
      c.proc(DIF_DESTROYPRIVATEDATA, DeviceInfoSet, &data, &context);
    }
    for (auto& c : e->coInstallers) FreeLibrary(c.module);
    e->coInstallers.clear();
  }
  // The set goes last, because the calls above pass its handle and a co-installer may still use
  // it.
  std::erase_if(Setup().sets, [set](const auto& s) { return s.get() == set; });
  return TRUE;
}

BOOL SetupDiOpenDeviceInfoA(HDEVINFO DeviceInfoSet, PCSTR DeviceInstanceId, HWND, DWORD,
                            PSP_DEVINFO_DATA DeviceInfoData) {
  detail::DeviceInfoSet* set = SetOf(DeviceInfoSet);
  if (!set) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!DeviceInstanceId || !*DeviceInstanceId) return Fail(ERROR_INVALID_DEVINST_NAME, FALSE);
  emu::Machine& m = CallingMachine();
  auto e = std::make_unique<Element>();
  e->instanceId = DeviceInstanceId;
  // The device has to exist in the registry already; opening does not create its key.
  auto key = EnumKey(m, *e);
  if (!key) return Fail(ERROR_NO_SUCH_DEVINST, FALSE);
  e->className = StringValue(key, "Class");
  // A missing or malformed class GUID is taken as the zero GUID, which a set bound to a real class
  // then refuses.
  e->classGuid = ParseGuid(StringValue(key, "ClassGUID")).value_or(GUID{});
  if (set->hasClass && !(e->classGuid == set->classGuid)) return Fail(ERROR_CLASS_MISMATCH, FALSE);
  // Checked before the element is added, so a block of the wrong size leaves the set unchanged.
  if (DeviceInfoData) {
    if (DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
  }
  // The reference is taken before the move and stays good, since moving the pointer does not move
  // the element.
  Element& added = *e;
  set->elements.push_back(std::move(e));
  if (DeviceInfoData) FillDevInfoData(*set, added, DeviceInfoData);
  return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, PDWORD RequiredSize) {
  Element* e = ElementOf(DeviceInfoSet, DeviceInfoData);
  if (!e) return FALSE;
  // The size counts the terminator and is reported before the buffer is checked, so a caller can
  // pass a null buffer to ask for it. An ID of 20 characters needs 21 bytes, and a buffer of 20 is
  // refused.
  if (RequiredSize) *RequiredSize = static_cast<DWORD>(e->instanceId.size() + 1);
  if (!DeviceInstanceId || DeviceInstanceIdSize <= e->instanceId.size()) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  std::memcpy(DeviceInstanceId, e->instanceId.c_str(), e->instanceId.size() + 1);
  return TRUE;
}

// Runs one install function in three stages: the co-installers in their list order, the default
// action, then the co-installers that asked for postprocessing, in reverse order. The result
// passes from stage to stage, and the final one becomes the return value or the last error.
BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
  Element* e = ElementOf(DeviceInfoSet, DeviceInfoData);
  if (!e) return FALSE;
  emu::Machine& m = CallingMachine();
  LoadCoInstallers(m, *e);
  struct Post {
    CoInstaller installer;
    COINSTALLER_CONTEXT_DATA context;
  };
  std::vector<Post> post;
  DWORD result = 0;
  // The loop walks a copy, so a co-installer that calls back into this API and changes the
  // element's list does not invalidate the iteration.
  for (const auto& c : std::vector<CoInstaller>(e->coInstallers)) {
    COINSTALLER_CONTEXT_DATA context{FALSE, 0, nullptr};
    DWORD r = c.proc(InstallFunction, DeviceInfoSet, DeviceInfoData, &context);
    if (r == ERROR_DI_POSTPROCESSING_REQUIRED) {
      // The context is kept along with the installer, so whatever it stored there in this call
      // comes back to it in the postprocessing call.
      post.push_back({c, context});
    } else if (r != 0) {
      // An error stops the remaining co-installers and skips the default action. Those already
      // waiting for postprocessing are still called and see this error.
      result = r;
      break;
    }
  }
  if (result == 0) {
    result = DefaultAction(InstallFunction, DeviceInfoSet, DeviceInfoData);
    // Co-installers registered by the default action take part from now on.
    if (InstallFunction == DIF_REGISTER_COINSTALLERS) LoadCoInstallers(m, *e);
  }
  // Each call receives the result so far and its return value replaces it. If A and then B asked
  // for postprocessing, B sees the outcome of the default action and A sees what B returned, so A
  // has the last word and can even turn a failure into success.
  for (auto p = post.rbegin(); p != post.rend(); ++p) {
    p->context.PostProcessing = TRUE;
    p->context.InstallResult = result;
    result = p->installer.proc(InstallFunction, DeviceInfoSet, DeviceInfoData, &p->context);
  }
  return result == 0 ? TRUE : Fail(result, FALSE);
}

HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD, DWORD, DWORD KeyType,
                          REGSAM samDesired) {
  // Failure is INVALID_HANDLE_VALUE and not null, so callers have to compare with that.
  HKEY invalid = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  Element* e = ElementOf(DeviceInfoSet, DeviceInfoData);
  if (!e) return invalid;
  emu::Machine& m = CallingMachine();
  std::string path;
  // DIREG_DRV leads to the driver's key below the class, DIREG_DEV to the device's own parameters
  // below its Enum key. The first needs a driver key to have been created, the second does not.
  if (KeyType == DIREG_DRV) {
    std::string name = DriverKeyName(m, *e);
    if (name.empty()) return Fail(ERROR_KEY_DOES_NOT_EXIST, invalid);
    path = "SYSTEM\\CurrentControlSet\\Control\\Class\\" + name;
  } else if (KeyType == DIREG_DEV) {
    path = "SYSTEM\\CurrentControlSet\\Enum\\" + e->instanceId + "\\Device Parameters";
  } else {
    return Fail(ERROR_INVALID_FLAGS, invalid);
  }
  HKEY key = nullptr;
  LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, samDesired, &key);
  // A missing key gets the setup error code; other registry errors, such as refused access, pass
  // through unchanged.
  if (r != ERROR_SUCCESS) return Fail(r == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DOES_NOT_EXIST : static_cast<DWORD>(r), invalid);
  return key;
}

HKEY SetupDiOpenClassRegKey(const GUID* ClassGuid, REGSAM samDesired) {
  HKEY invalid = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
  std::string path = "SYSTEM\\CurrentControlSet\\Control\\Class";
  // Without a GUID the key above all classes is opened.
  if (ClassGuid) {
    path += '\\';
    path += GuidText(*ClassGuid);
  }
  HKEY key = nullptr;
  LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, samDesired, &key);
  if (r != ERROR_SUCCESS) return Fail(r == ERROR_FILE_NOT_FOUND ? ERROR_INVALID_CLASS : static_cast<DWORD>(r), invalid);
  return key;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize) {
  Element* e = ElementOf(DeviceInfoSet, DeviceInfoData);
  if (!e) return FALSE;
  const char* name = nullptr;
  switch (Property) {
    case SPDRP_DEVICEDESC: name = "DeviceDesc"; break;
    case SPDRP_HARDWAREID: name = "HardwareID"; break;
    case SPDRP_SERVICE: name = "Service"; break;
    case SPDRP_CLASS: name = "Class"; break;
    case SPDRP_CLASSGUID: name = "ClassGUID"; break;
    case SPDRP_DRIVER: name = "Driver"; break;
    case SPDRP_MFG: name = "Mfg"; break;
    default: return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  emu::Machine& m = CallingMachine();
  std::vector<std::uint8_t> data;
  DWORD type = REG_NONE;
  {
    std::lock_guard lock(m.Registry().Mutex());
    auto key = m.Registry().Open(EnumPath(*e));
    const emu::registry::Value* v = key ? key->FindValue(name) : nullptr;
    // A device whose key is gone and a device without this value give the same error.
    if (!v) return Fail(ERROR_INVALID_DATA, FALSE);
    // Copied while the lock is held, so the caller's buffer can be filled after it is released.
    data = v->data;
    type = static_cast<DWORD>(v->type);
  }
  // Type and size are reported before the buffer is checked, so a first call with a null buffer
  // learns both and fails with ERROR_INSUFFICIENT_BUFFER.
  if (PropertyRegDataType) *PropertyRegDataType = type;
  if (RequiredSize) *RequiredSize = static_cast<DWORD>(data.size());
  if (!PropertyBuffer || PropertyBufferSize < data.size()) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  std::memcpy(PropertyBuffer, data.data(), data.size());
  return TRUE;
}

BOOL SetupDiGetClassInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   PSP_CLASSINSTALL_HEADER ClassInstallParams, DWORD ClassInstallParamsSize,
                                   PDWORD RequiredSize) {
  Element* e = ElementOf(DeviceInfoSet, DeviceInfoData);
  if (!e) return FALSE;
  // An empty block means none was set, or that it was cleared by passing null to
  // SetupDiSetClassInstallParamsA.
  if (e->classInstallParams.empty()) return Fail(ERROR_NO_CLASSINSTALL_PARAMS, FALSE);
  if (RequiredSize) *RequiredSize = static_cast<DWORD>(e->classInstallParams.size());
  if (!ClassInstallParams || ClassInstallParamsSize < e->classInstallParams.size())
    return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  std::memcpy(ClassInstallParams, e->classInstallParams.data(), e->classInstallParams.size());
  return TRUE;
}

BOOL SetupDiSetClassInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                   PSP_CLASSINSTALL_HEADER ClassInstallParams, DWORD ClassInstallParamsSize) {
  Element* e = ElementOf(DeviceInfoSet, DeviceInfoData);
  if (!e) return FALSE;
  if (!ClassInstallParams) {
    e->classInstallParams.clear();
    return TRUE;
  }
  // cbSize covers the header alone, while the size argument covers the whole block. The part
  // behind the header depends on the install function and is stored unread; SetupDiChangeState
  // checks it when it is used.
  if (ClassInstallParamsSize < sizeof(SP_CLASSINSTALL_HEADER) ||
      ClassInstallParams->cbSize != sizeof(SP_CLASSINSTALL_HEADER))
    return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
  auto* bytes = reinterpret_cast<const std::uint8_t*>(ClassInstallParams);
  e->classInstallParams.assign(bytes, bytes + ClassInstallParamsSize);
  return TRUE;
}

BOOL SetupDiGetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_A DeviceInstallParams) {
  Element* e = ElementOf(DeviceInfoSet, DeviceInfoData);
  if (!e) return FALSE;
  if (!DeviceInstallParams || DeviceInstallParams->cbSize != sizeof(SP_DEVINSTALL_PARAMS_A))
    return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
  *DeviceInstallParams = SP_DEVINSTALL_PARAMS_A{};
  // Only the flags are kept per element, so the other fields come back in their default state.
  DeviceInstallParams->cbSize = sizeof(SP_DEVINSTALL_PARAMS_A);
  DeviceInstallParams->Flags = e->installFlags;
  return TRUE;
}

BOOL SetupDiSetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_A DeviceInstallParams) {
  Element* e = ElementOf(DeviceInfoSet, DeviceInfoData);
  if (!e) return FALSE;
  if (!DeviceInstallParams || DeviceInstallParams->cbSize != sizeof(SP_DEVINSTALL_PARAMS_A))
    return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
  // Replaces the whole set of flags, so a caller changing one bit reads the current value first.
  // DI_NOFILECOPY is the flag acted on here, in SetupDiInstallDriverFiles.
  e->installFlags = DeviceInstallParams->Flags;
  return TRUE;
}

// ---- the class installer's default actions ----

namespace {
// The INF of the element's selected driver; false with the last error set.
bool SelectedInf(emu::Machine& m, const Element& e, InfFile* inf) {
  if (e.infPath.empty()) return Fail(ERROR_NO_DRIVER_SELECTED, false);
  if (DWORD error = LoadInf(m, e.infPath, inf)) return Fail(error, false);
  return true;
}
}  // namespace

BOOL SetupDiInstallDriverFiles(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
  Element* e = ElementOf(DeviceInfoSet, DeviceInfoData);
  if (!e) return FALSE;
  emu::Machine& m = CallingMachine();
  InfFile inf;
  if (!SelectedInf(m, *e, &inf)) return FALSE;
  // Logged before the flag is checked, so the step shows up even when DI_NOFILECOPY skips the
  // copying.
  Record(m, "files " + e->instanceId);
  if (e->installFlags & DI_NOFILECOPY) return TRUE;
  auto sections = DirectiveSections(inf, e->ddInstall, "CopyFiles");
  // The co-installer files are listed in a section of their own, named after the install section:
  // "Abc.ndi" has "Abc.ndi.CoInstallers". Both lists are joined and copied in one call.
  auto coSections = DirectiveSections(inf, e->ddInstall + ".CoInstallers", "CopyFiles");
  sections.insert(sections.end(), coSections.begin(), coSections.end());
  if (DWORD error = CopyFilesOf(m, inf, sections)) return Fail(error, FALSE);
  return TRUE;
}

BOOL SetupDiRegisterCoDeviceInstallers(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
  Element* e = ElementOf(DeviceInfoSet, DeviceInfoData);
  if (!e) return FALSE;
  emu::Machine& m = CallingMachine();
  InfFile inf;
  if (!SelectedInf(m, *e, &inf)) return FALSE;
  // Registration can run before the device is installed, so the driver key may have to be created
  // here. SetupDiInstallDevice then finds the same key.
  auto key = CreateDriverKey(m, *e);
  if (!key) return Fail(ERROR_KEY_DOES_NOT_EXIST, FALSE);
  // The entries are applied relative to the driver key, which is where LoadCoInstallers looks for
  // CoInstallers32.
  if (DWORD error = ApplyAddReg(m, inf, DirectiveSections(inf, e->ddInstall + ".CoInstallers", "AddReg"), key))
    return Fail(error, FALSE);
  return TRUE;
}

BOOL SetupDiInstallDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
  Element* e = ElementOf(DeviceInfoSet, DeviceInfoData);
  if (!e) return FALSE;
  Record(CallingMachine(), "interfaces " + e->instanceId);
  return TRUE;
}

BOOL SetupDiInstallDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
  Element* e = ElementOf(DeviceInfoSet, DeviceInfoData);
  if (!e) return FALSE;
  emu::Machine& m = CallingMachine();
  InfFile inf;
  if (!SelectedInf(m, *e, &inf)) return FALSE;
  auto key = CreateDriverKey(m, *e);
  if (!key) return Fail(ERROR_KEY_DOES_NOT_EXIST, FALSE);
  // The installed copy of the INF: an oem<n>.inf of the same text, else the first free name.
  std::string infDir = "C:\\" + m.WindowsDir().filename().string() + "\\inf";
  std::filesystem::create_directories(m.HostPath(infDir));
  std::string text = FileText(m.HostPath(e->infPath));
  std::string copy;
  // Stops at the first name that is free or already holds the same text. If oem0.inf differs and
  // oem1.inf matches, oem1.inf is reused and no new copy is written, so installing the same INF
  // again does not pile up files.
  for (int n = 0; n < 1000 && copy.empty(); ++n) {
    std::string name = "oem" + std::to_string(n) + ".inf";
    auto path = m.HostPath(infDir + "\\" + name);
    if (!std::filesystem::exists(path)) {
      std::ofstream(path, std::ios::binary) << text;
      copy = name;
    } else if (FileText(path) == text) {
      copy = name;
    }
  }
  if (copy.empty()) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (DWORD error = ApplyAddReg(m, inf, DirectiveSections(inf, e->ddInstall, "AddReg"), key)) return Fail(error, FALSE);
  std::string service;
  if (DWORD error = InstallServices(m, inf, e->ddInstall + ".Services", &service)) return Fail(error, FALSE);
  {
    std::lock_guard lock(m.Registry().Mutex());
    // Written after the INF's own registry entries, so these values win where both use the same
    // name.
    key->SetString("InfPath", copy);
    key->SetString("InfSection", e->ddInstall);
    key->SetString("ProviderName", e->provider);
    key->SetString("DriverDesc", e->description);
    key->SetString("MatchingDeviceId", e->matchingId);
    auto node = m.Registry().Create(EnumPath(*e));
    node->SetString("Class", e->className);
    node->SetString("ClassGUID", GuidText(e->classGuid));
    node->SetString("DeviceDesc", e->description);
    node->SetString("Mfg", e->manufacturer);
    // Without a service from the INF, a Service value from an earlier installation stays.
    if (!service.empty()) node->SetString("Service", service);
  }
  Record(m, "install " + e->instanceId);
  // Comes last because StartDevice reads the Driver and Service values stored above.
  StartDevice(m, *e, true);
  return TRUE;
}

// Takes the wanted state from the block stored by SetupDiSetClassInstallParamsA, which has to be
// called first. A block that is too short or was stored for another install function counts as
// missing.
BOOL SetupDiChangeState(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
  Element* e = ElementOf(DeviceInfoSet, DeviceInfoData);
  if (!e) return FALSE;
  SP_PROPCHANGE_PARAMS params{};
  if (e->classInstallParams.size() < sizeof params) return Fail(ERROR_NO_CLASSINSTALL_PARAMS, FALSE);
  std::memcpy(&params, e->classInstallParams.data(), sizeof params);
  if (params.ClassInstallHeader.InstallFunction != DIF_PROPERTYCHANGE) return Fail(ERROR_NO_CLASSINSTALL_PARAMS, FALSE);
  emu::Machine& m = CallingMachine();
  switch (params.StateChange) {
    case DICS_ENABLE:
    case DICS_START:
      return StartDevice(m, *e, true) ? FALSE : TRUE;
    case DICS_DISABLE:
    case DICS_STOP:
      return StartDevice(m, *e, false) ? FALSE : TRUE;
    case DICS_PROPCHANGE:
      // A restart, so that changed parameters can be read again. If the device is stopped, this
      // call does nothing and the next one simply starts it.
      StartDevice(m, *e, false);
      return StartDevice(m, *e, true) ? FALSE : TRUE;
    default:
      return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
}

BOOL SetupDiRemoveDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
  Element* e = ElementOf(DeviceInfoSet, DeviceInfoData);
  if (!e) return FALSE;
  emu::Machine& m = CallingMachine();
  // Stopping has to come before the keys are deleted, because StartDevice looks up the instance
  // and the service in them.
  StartDevice(m, *e, false);
  // Read now, since the name is stored in the Enum key that is deleted below.
  std::string driver = DriverKeyName(m, *e);
  {
    std::lock_guard lock(m.Registry().Mutex());
    if (!driver.empty()) m.Registry().Delete(std::string(kClassKey) + "\\" + driver);
    m.Registry().Delete(EnumPath(*e));
  }
  // Erased after the stop, which would otherwise create the node again.
  Pnp(m).nodes.erase(Lower(e->instanceId));
  Record(m, "remove " + e->instanceId);
  // The element is marked and stays in the set, so pointers to it remain valid and
  // SetupDiDestroyDeviceInfoList can still notify and free its co-installers. ElementOf refuses it
  // from now on.
  e->removed = true;
  return TRUE;
}

// The selection is not stored; the call just tells whether the pair names a live element.
BOOL SetupDiSetSelectedDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
  return ElementOf(DeviceInfoSet, DeviceInfoData) ? TRUE : FALSE;
}

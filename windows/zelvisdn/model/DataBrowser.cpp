/*
 * Loads the ISDN configuration from CAPI and the registry into Controllers and saves it back,
 * telling the driver of changes on the way. LoadParams first asks CAPI for the controllers, then
 * fills each one, and finally reads accounting, sharing and SMS data. SaveParams tests the
 * registry rights first and then saves adapter by adapter between a start and a stop request.
 * Failures on saving travel as CDataException and end in one message. The route helpers keep
 * driver, memory and registry in step, and CreateDataBrowser picks the variant for the system.
 */
#include "windows/zelvisdn/model/DataBrowser.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/ServiceControl.h"
#include "platform/win32/System.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/ModelResource.h"
#include "windows/zelvisdn/model/RegStore.h"
#include "windows/zelvisdn/model/VinUtil.h"

namespace {

// GetCapiData takes this code and the next three as a sign that the driver is not running.
constexpr DWORD kNoController = 0x1000;
constexpr DWORD kCapiNotInstalled = 0x1009;
constexpr DWORD kCapiOsResourceError = 0x1109;
constexpr DWORD kNoGlobalProfile = 85;
// Windows leaves the control codes 128 to 255 to the services themselves; NotifyVinShareServer
// sends this one.
constexpr DWORD kVinShareReload = 129;

// One matching bit is enough: 0x810 counts because of 0x800, while 0x010 alone does not.
bool IsUsSwitchBit(DWORD value) { return (value & (0x001 | 0x002 | 0x004 | 0x008 | 0x800)) != 0; }

}  // namespace

DWORD FirstLineOf(const ControllerSettings& c) { return IsSecondPort(c) ? 2 : 0; }
bool IsSecondPort(const ControllerSettings& c) { return c.Controller.PortKind == kPortSecondOfTwo; }

std::string Numbered(const char* name, unsigned long long number) { return std::string(name) + std::to_string(number); }

// Pads to four digits, so 7 gives "0007"; a longer number keeps all its digits, and 16 bytes hold
// any int.
std::string InstanceName(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d", number);
  return text;
}

DataBrowser::DataBrowser(CConfigApp* app) : application_(app) {
  // The inherited pointer is set here as well, so that it is valid before InitConfigUtil has run.
  app_ = app;
  CRegStore reg;
  if (reg.KeyExists(HKEY_LOCAL_MACHINE, std::string(regpath::kServices) + "\\VinShare"))
    InstalledProducts |= kProductSharingServer;
  // Both product bits can be set together; they decide which sharing data the load and the save
  // handle.
  if (reg.KeyExists(HKEY_LOCAL_MACHINE, regpath::kVinShareClient)) InstalledProducts |= kProductSharingClient;
}

DataBrowser::~DataBrowser() {
  if (device_ != INVALID_HANDLE_VALUE) CloseHandle(device_);
}

// Takes the 0-based position, not the controller number. The pointer leads into the vector and is
// stale once LoadParams has assigned the list anew.
ControllerSettings* DataBrowser::ControllerAt(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= Controllers.size()) return nullptr;
  return &Controllers[static_cast<std::size_t>(index)];
}

bool DataBrowser::UsesSpid(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= Controllers.size()) return false;
  DWORD type = Controllers[static_cast<std::size_t>(index)].IsdnSwitchType;
  // 2000/XP keep the switch type as a bit of the adapter's mask, whose
  // United States bits need SPIDs just as the protocols 22 to 25 do.
  if (System.OSType == OSTYPE_W2000 || System.OSType == OSTYPE_WXP) return IsUsSwitchBit(type);
  // Here the value is a plain protocol number. The same 22 read as a mask (0x16) would count on
  // 2000/XP through its bits 0x002 and 0x004, so the two forms must not be mixed.
  return type >= 22 && type <= 25;
}

// A CAPI that is not loaded counts as native too, so on NT4 the registry settings can still be
// edited while the driver is down.
bool DataBrowser::NativeCapi() const {
  int flag = capi_.ManufacturerFlag();
  return flag == CAPI_ZELVANOUR_LOCAL || flag == CAPI_NOT_LOADED;
}

bool DataBrowser::HasAdapterKey(const ControllerSettings& c, const char* who) const {
  if (!c.RegistryKey.empty()) return true;
  Log("LoadParam", "%s -> Controller %u has no adapter key", who, c.Controller.Controller);
  return false;
}

// Returns a reference to one of its arguments, so the result must not outlive them. With the flag
// set the single number wins even when it is empty.
const std::string& DataBrowser::EffectiveCallerId(const ControllerSettings& c, const std::string& own) {
  return c.SingleCallerIDFlag ? c.SingleCallerIDNr : own;
}

bool DataBrowser::Send(const CConfigRequest& request, DWORD* error) {
  DWORD e = 0;
  bool ok = SendIOCTLFunction(request, e);
  if (error) *error = e;
  return ok;
}

// With asText the numbers are stored as decimal strings, otherwise as DWORDs; prefix goes in front
// of each value name.
void DataBrowser::ReadPortValues(CRegStore& key, ControllerSettings& c, const std::string& prefix, bool asText) {
  auto number = [&](const char* name, DWORD& value) {
    if (!asText) {
      key.ReadDword(prefix + name, value);
      return;
    }
    std::string text;
    // A string that cannot be read leaves the field as it was; "12x" gives 12, and text without
    // digits gives 0.
    if (key.ReadString(prefix + name, text) == ERROR_SUCCESS) value = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
  };
  // Cleared before reading, so that a missing value cannot leave an earlier setting in force.
  c.DropMLPonCW = 0;
  number("BChannelProtocol", c.BChannelProtocol);
  number("PTP", c.PTP);
  number("SingleCallerIDFlag", c.SingleCallerIDFlag);
  key.ReadString(prefix + "SingleCallerIDNr", c.SingleCallerIDNr);
  number("AccessControl", c.AccessControl);
  number("AccessControlLog", c.AccessControlLog);
  number("DropMLPonCW", c.DropMLPonCW);
}

// Stores the values in the form ReadPortValues expects with the same prefix and asText. Two of
// them, BChannelProtocol and DropMLPonCW, also go to the driver at once.
void DataBrowser::WritePortValues(CRegStore& key, ControllerSettings& c, const std::string& prefix, bool asText) {
  WORD n = static_cast<WORD>(c.Controller.Controller);
  auto number = [&](const char* name, DWORD value) {
    if (asText) {
      key.WriteString(prefix + name, std::to_string(value));
      Log("LoadParam", "SaveRegistryData -> Write %s: %u", (prefix + name).c_str(), value);
    } else {
      key.WriteDword(prefix + name, value);
      Log("LoadParam", "SaveRegistryData -> Write %s: %u", (prefix + name).c_str(), value);
    }
  };
  number("BChannelProtocol", c.BChannelProtocol);
  // A refused request is only logged: the registry already holds the value, and the save goes on.
  bool ok = Send(ValueRequest(zelv::CFG_FCTN_BPROT, n, c.BChannelProtocol));
  Log("LoadParam", "IOCTL - CFG_FCTN_BPROT: Contr: %u , B-Prot: %u -> Return: %d", n, c.BChannelProtocol, ok ? 1 : 0);
  number("PTP", c.PTP);
  number("SingleCallerIDFlag", c.SingleCallerIDFlag);
  key.WriteString(prefix + "SingleCallerIDNr", c.SingleCallerIDNr);
  Log("LoadParam", "SaveRegistryData -> Write %sSingleCallerIDNr: %s", prefix.c_str(), c.SingleCallerIDNr.c_str());
  number("AccessControl", c.AccessControl);
  number("AccessControlLog", c.AccessControlLog);
  number("DropMLPonCW", c.DropMLPonCW);
  ok = Send(ValueRequest(zelv::CFG_FCTN_DROP_CW, n, c.DropMLPonCW));
  Log("LoadParam", "IOCTL - CFG_FCTN_DROP_CW -> ApplID: %d, Contr: %u,DropMLPonCW: %u, -> return: %d",
      zelv::kConfigTargetWan, n, c.DropMLPonCW, ok ? 1 : 0);
}

void DataBrowser::WriteSpidPairs(CRegStore& key, const ControllerSettings& c) {
  // Emptied first, since a list cut from three pairs to two would otherwise leave MSN3 and SPID3
  // behind. The key must therefore hold nothing but these pairs.
  key.DeleteAllValues();
  for (std::size_t k = 0; k < c.MsnAll.size(); ++k) {
    key.WriteString(Numbered("MSN", k + 1), c.MsnAll[k].MSN);
    key.WriteString(Numbered("SPID", k + 1), c.MsnAll[k].SPID);
  }
}

void DataBrowser::DeleteNumberedValues(CRegStore& key, std::initializer_list<std::string> prefixes) {
  std::vector<std::string> names;
  // The names are collected before any is deleted, because deleting during a registry enumeration
  // shifts the indexes and skips values.
  key.EnumValueNames(names);
  for (const auto& name : names) {
    for (const auto& prefix : prefixes) {
      // Only the prefix followed by nothing but digits qualifies, in upper or lower case: for
      // "MSN", "msn12" goes, while "MSN" and "MSNx" stay.
      if (name.size() <= prefix.size() || lstrcmpiA(name.substr(0, prefix.size()).c_str(), prefix.c_str()) != 0) continue;
      if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
      key.DeleteValue(name);
      Log("LoadParam", "SaveNdisData -> Delete Old Values for %s", name.c_str());
      break;
    }
  }
}

std::vector<std::string> DataBrowser::FitMultiString(const std::vector<std::string>& list, const char* what) const {
  // zelvwan reads these multi-strings into 512 bytes; a longer value it
  // does not read at all.
  constexpr std::size_t kDriverBuffer = 512;
  std::vector<std::string> fit;
  // Starts at 1 for the null that ends the whole list; each string then costs its length plus its
  // own null. With numbers of 10 characters, 46 fit (1 + 46 * 11 = 507) and the 47th would need
  // 518.
  std::size_t used = 1;
  for (const auto& text : list) {
    if (used + text.size() + 1 > kDriverBuffer) {
      Log("LoadParam", "%s -> %s and the numbers after it do not fit the driver's list", what, text.c_str());
      // Stops instead of skipping, so the result is an unbroken beginning of the list even if a
      // later, shorter number would fit.
      break;
    }
    used += text.size() + 1;
    fit.push_back(text);
  }
  return fit;
}

void DataBrowser::OpenConfigDevice(const std::string& path, DWORD access, const char* logFormat) {
  // Opened once and kept until the destructor. After a failed attempt the handle is still invalid,
  // so the next call tries again.
  if (device_ != INVALID_HANDLE_VALUE) return;
  // The overlapped flag lets a request stay pending, which waiting with a time-out and cancelling
  // depend on.
  device_ = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, nullptr);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // logFormat must take exactly one unsigned argument; the compiler cannot check it here.
  Log("LoadParam", logFormat, static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(device_)));
#pragma GCC diagnostic pop
}

void DataBrowser::FillSystemInfo() {
  char buffer[261];
  GetSystemDirectoryA(buffer, sizeof buffer);
  System.SystemDirectory = buffer;
  GetWindowsDirectoryA(buffer, sizeof buffer);
  System.WindowsDirectory = buffer;
  DWORD size = sizeof buffer;
  System.UserName = GetUserNameA(buffer, &size) ? buffer : "";
  // GetUserNameA has overwritten size with the length it used, so the full buffer size must be set
  // again.
  size = sizeof buffer;
  System.ComputerName = GetComputerNameA(buffer, &size) ? buffer : "";
  System.Version = OSVERSIONINFOEXA{};
  System.Version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXA);
  System.VersionExtended = 1;
  // The extended structure is tried first. Older systems refuse its size, so the second attempt
  // passes the short one, and VersionExtended tells which part of Version is filled.
  if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&System.Version))) {
    System.Version = OSVERSIONINFOEXA{};
    System.Version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    System.VersionExtended = 0;
    if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&System.Version))) return;
  }
  const auto& v = System.Version;
  if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
    // Version 4.0 is Windows 95; 4.10 and everything above count as 98.
    System.OSType = v.dwMajorVersion > 4 || (v.dwMajorVersion == 4 && v.dwMinorVersion != 0) ? OSTYPE_W98 : OSTYPE_W95;
  } else if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    if (v.dwMajorVersion <= 4)
      System.OSType = OSTYPE_NT4;
    else if (v.dwMajorVersion == 5)
      System.OSType = v.dwMinorVersion == 1 ? OSTYPE_WXP : OSTYPE_W2000;
    CRegStore reg;
    std::string product;
    // Stays 0 when the value cannot be read or names none of the kinds below.
    System.ProductType = 0;
    if (reg.Open(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\ProductOptions", KEY_READ) ==
            ERROR_SUCCESS &&
        reg.ReadString("ProductType", product) == ERROR_SUCCESS) {
      const std::pair<const char*, DWORD> kinds[] = {
          {"WinNT", 1}, {"LanmanNT", 3}, {"ServerNT", 2}, {"Terminal Server", 4}, {"Enterprise", 5}};
      for (const auto& [name, number] : kinds) {
        if (lstrcmpiA(product.c_str(), name) == 0) {
          System.ProductType = number;
          break;
        }
      }
    }
  }
}

// ---- the load sequence ----

void DataBrowser::LoadParams() {
  // Comes before everything else, even when CAPI is not to be used, because it sets the model
  // pointer and the applet's version.
  InitConfigUtil(this);
  if (!application_->UseCapi) return;
  const ControllerSettings empty;
  GetCapiData();
  // GetCapiData reports through this flag and has no return value; nothing is loaded into
  // Controllers after it.
  if (application_->TerminateFlag) {
    char text[256];
    std::snprintf(text, sizeof text, "%s (Error: 0x%X)", application_->LoadText(IDS_DRIVER_NOT_STARTED).c_str(),
                  application_->TerminateCode);
    application_->ShowMessage(text, MB_OK | MB_ICONWARNING);
    return;
  }
  // Has to run before the list is sized, because the registry is then the source of the entries
  // copied below.
  if (capi_.ControllerCount() == 0) LoadControllerDataFromRegistry();
  // Every element is replaced by an empty one, so a second load starts without remains of the
  // first.
  Controllers.assign(capi_.Entries().size(), empty);
  for (std::size_t i = 0; i < Controllers.size(); ++i) {
    ControllerSettings& c = Controllers[i];
    c.Controller = capi_.Entries()[i];
    LoadMsnData(c);
    // With a remote or another maker's CAPI only the MSN data is read, as the adapter, NDIS and
    // COM keys belong to a local driver.
    if (NativeCapi()) {
      FillControllerInfoFromRegistry(c);
      DriverInfoFromRegistry();
      LoadNdisData(c);
      LoadComData(c);
      LoadControllerExtras(c);
    }
    PrintControllerSettings(static_cast<int>(i), INVALID_HANDLE_VALUE);
  }
  if (!capi_.IsForeignCapi() && !Controllers.empty()) {
    DWORD os = GetOSType();
    if (os == OSTYPE_NT4 || os == OSTYPE_W2000 || os == OSTYPE_WXP) LoadAccData();
    // The lock check below sends requests, so the device must be open before it.
    GetIOCTLHandle();
    // A sharing client has no local device to ask, nor has a system whose
    // driver does not run.
    if (capi_.ManufacturerFlag() == CAPI_ZELVANOUR_LOCAL && device_ != INVALID_HANDLE_VALUE) {
      bool refused = false;
      ConfigPossible = CheckControllerLock(&refused) ? 1 : 0;
      Log("LoadParam", "Config Possible: %d", ConfigPossible);
      // The driver answers only administrators, who alone may save anyway;
      // another user is not told of connections that may not exist.
      if (!ConfigPossible && !refused)
        application_->ShowMessage(application_->LoadText(IDS_CONFIG_LOCKED), MB_OK | MB_ICONWARNING);
    }
  }
  if (InstalledProducts & kProductSharingServer) LoadVSServerData();
  if (InstalledProducts & kProductSharingClient) {
    try {
      LoadVSClientData();
    } catch (const CDataException&) {
      // Logged by the exception; the client settings stay as they were.
    }
  }
  LoadSmsData(true);
}

// The outcome lies in UseCapi, TerminateFlag and TerminateCode, which LoadParams and later loads
// look at.
void DataBrowser::GetCapiData() {
  try {
    DWORD rc = capi_.InitControllerUtil(application_->UseCapi != 0);
    Log("LoadParam", "GetCapiData -> InitControllerUtil returned: $%X", rc);
    if (rc == kNoController || rc == kCapiNotInstalled || rc == kCapiOsResourceError || rc == kNoGlobalProfile) {
      // Only NT4 can go on from the registry without the driver; on the other systems the applet
      // is told to end.
      if (GetOSType() == OSTYPE_NT4) {
        application_->UseCapi = 0;
        application_->TerminateFlag = 0;
        Log("LoadParam", "GetCapiData -> Driver not running. Using Registry settings instead.");
      } else {
        application_->TerminateCode = rc;
        application_->TerminateFlag = 1;
        Log("LoadParam", "GetCapiData -> Driver not running. Application will be terminated");
        return;
      }
    } else if (rc != 0) {
      // Any other error does not stop the load now running, but the next LoadParams returns right
      // after InitConfigUtil.
      application_->UseCapi = 0;
    }
    Log("LoadParam", "CAPI-Manufacturer: %s", capi_.GetCapiManufacturer().c_str());
    Log("LoadParam", "CAPI-Version: %s", capi_.GetCapiVersionText().c_str());
    switch (capi_.ManufacturerFlag()) {
      case CAPI_ZELVANOUR_LOCAL: Log("LoadParam", "CAPI-ManuFlag: Zelvanour Local CAPI"); break;
      case CAPI_ZELVANOUR_REMOTE: Log("LoadParam", "CAPI-ManuFlag: Zelvanour Remote CAPI"); break;
      case CAPI_FOREIGN: Log("LoadParam", "CAPI-ManuFlag: No Zelvanour CAPI"); break;
      default: break;
    }
    Log("LoadParam", "Number of ISDN-Adapters: %u, Channels: %u", capi_.ControllerCount(), capi_.BChannelCount());
  } catch (const CapiException& e) {
    char text[512];
    std::snprintf(text, sizeof text, "Throwing CapiException !\nNumber: $%X\nText: %s\n", e.GetNumber(),
                  e.GetText().c_str());
    Log("LoadParam", "%s", text);
    // TerminateFlag is not touched here, so after this message the load continues with whatever
    // entries there are.
    application_->ShowMessage(text, MB_OK);
  }
}

// True only when the driver agrees for every controller; the first refusal ends the loop. refused
// may be null, and becomes true only for missing rights, not for a real lock.
bool DataBrowser::CheckControllerLock(bool* refused) {
  std::size_t count = Controllers.size();
  if (refused) *refused = false;
  for (std::size_t i = 0; i < count; ++i) {
    WORD n = static_cast<WORD>(Controllers[i].Controller.Controller);
    DWORD error = 0;
    if (!SendIOCTLFunction(CConfigRequest(zelv::CFG_FCTN_CHECK_LOCK, zelv::kConfigTargetWan, n), error)) {
      Log("LoadParam", "Controller %u/%zu configuration locked (Error: %u)", n, count, error);
      if (refused) *refused = error == ERROR_ACCESS_DENIED;
      return false;
    }
    Log("LoadParam", "Controller %u/%zu configuration possible", n, count);
  }
  // Without controllers nothing was asked, and the configuration does not count as possible.
  return count > 0;
}

// ---- the save sequence ----

bool DataBrowser::SaveParams() {
  try {
    // Must stay ahead of the first start request, since it may throw.
    CheckSaveRights();
    bool native = NativeCapi();
    for (std::size_t first = 0; first < Controllers.size();) {
      // One adapter's controllers between one start and one stop; the stop
      // goes out whatever happens in between, so that the driver never
      // keeps the configuration locked.
      std::size_t last = first;
      // Only neighbours are grouped: the adapter indexes 0, 0, 1 give one round for controllers 0
      // and 1 and another for 2. Controllers of one adapter must therefore stand next to each
      // other in the list.
      DWORD adapter = Controllers[first].Controller.AdapterIndex;
      while (last + 1 < Controllers.size() && Controllers[last + 1].Controller.AdapterIndex == adapter) ++last;
      WORD startController = static_cast<WORD>(Controllers[first].Controller.Controller);
      // The start names the adapter's first controller and the stop its last; with a single
      // controller both are the same.
      WORD stopController = static_cast<WORD>(Controllers[last].Controller.Controller);
      DWORD error = 0;
      // A failed start is logged and the values are saved all the same.
      if (native) {
        bool ok = SendConfigStart(startController, error);
        Log("LoadParam", "IOCTL - CFG_FCTN_START -> Return: %d, Error: %u", ok ? 1 : 0, error);
      }
      auto stop = [&] {
        if (!native) return;
        bool ok = SendConfigStop(stopController, error);
        Log("LoadParam", "IOCTL - CFG_FCTN_STOP -> Return: %d, Error: %u", ok ? 1 : 0, error);
      };
      try {
        for (std::size_t i = first; i <= last; ++i) SaveController(Controllers[i]);
      } catch (...) {
        // Sent before the exception moves on, because the outer handler no longer knows which
        // adapter was open.
        stop();
        throw;
      }
      stop();
      first = last + 1;
    }
    DWORD os = GetOSType();
    // zelvwan reads the file on every system, XP too; the controllers of a
    // sharing server or of another maker's CAPI have none here.
    if (native && (os == OSTYPE_NT4 || os == OSTYPE_W2000 || os == OSTYPE_WXP)) SaveAccData();
    if (InstalledProducts & kProductSharingServer) {
      SaveVSServerData();
      // Comes after the data is written, so that the service reads the new values when it reloads.
      NotifyVinShareServer(nullptr);
    }
    if (InstalledProducts & kProductSharingClient) SaveVSClientData();
    SaveSmsData();
    return true;
  } catch (const CDataException& e) {
    ShowDataException(e);
    return false;
  }
}

// The MSN data is saved for any CAPI, the driver's own data only for the native one.
void DataBrowser::SaveController(ControllerSettings& c) {
  if (NativeCapi()) {
    SaveRegistryData(c);
    SaveNdisData(c);
    SaveControllerComData(c);
  }
  // The keys have to exist before SaveMsnTree writes into them.
  CreateMsnKeyTree(c.Controller.Controller);
  // Turns the POTS list into the single PotsMsn, so it must run before the tree is saved or the
  // old number would be written.
  UpdatePotsMsnList(IndexOf(c));
  SaveMsnTree(c);
}

// The keys the save must be able to write, tried before anything is
// written or sent: without the rights the save ends with nothing changed.
void DataBrowser::CheckSaveRights() {
  for (const auto& c : Controllers) {
    // Created first, so that a key that is merely missing is not taken for missing rights.
    CreateMsnKeyTree(c.Controller.Controller);
    for (const char* subkey : {"\\ALL", "\\CAPI", "\\COM", "\\NDIS", "\\POTS", "\\TAPI"}) {
      CRegStore reg;
      OpenMsnKeyForWriting(reg, c.Controller.Controller, subkey);
    }
  }
  CRegStore reg;
  if ((InstalledProducts & kProductSharingServer) &&
      reg.Open(HKEY_LOCAL_MACHINE, regpath::kVinShareService, KEY_WRITE) != ERROR_SUCCESS)
    throw CDataException(513, "SaveVSServerData -> Key could not be opened for writing data");
  if (InstalledProducts & kProductSharingClient) {
    // The names are not used: the enumeration only shows that the client key is there, and
    // creating the Server key then tests the right to write.
    std::vector<std::string> versions;
    if (reg.EnumSubkeys(HKEY_LOCAL_MACHINE, regpath::kVinShareClient, versions) != ERROR_SUCCESS)
      throw CDataException(516, "SaveVSClientData -> Key could not be found");
    if (reg.CreateKey(HKEY_LOCAL_MACHINE, std::string(regpath::kVinShareClient) + "\\1.0\\Server") != ERROR_SUCCESS)
      throw CDataException(516, "SaveVSClientData -> Key could not be opened for writing data");
  }
}

void DataBrowser::ShowDataException(const CDataException& e) {
  char text[512];
  // Numbers appear in hexadecimal, so 513 reads $201 and 516 reads $204; a text too long for the
  // buffer is cut off.
  std::snprintf(text, sizeof text, "Throwing Exception in DataBrowser!\nNumber: $%X\nText: %s\n", e.GetNumber(),
                e.GetText().c_str());
  Log("Start", "%s", text);
  application_->ShowMessage(text, MB_OK | MB_ICONSTOP);
}

// ---- routes ----

bool DataBrowser::SaveRoutingData(int, const std::string&, const RoutingEntry&, bool) { return false; }
// The base has no place to store routes, so saving and deleting both report failure; result is
// left untouched.
bool DataBrowser::DeleteRoutingData(int, const std::string&, int, WORD&) { return false; }

// Rebuilds the routes from strings of quoted fields, then adds the comments from a second list of
// the same order.
void DataBrowser::ReadRoutes(CRegStore& key, const std::string& routeValue, const std::string& commentValue,
                             bool backslashForm, ControllerSettings& c) {
  std::vector<std::string> items;
  LONG rc = key.ReadStringList(routeValue, items, false, backslashForm);
  Log("LoadParam", "IPMap -> Reg-Read Route returned: %d", rc);
  c.Routes.clear();
  for (std::size_t k = 0; k < items.size(); ++k) {
    RoutingEntry r;
    const std::string& text = items[k];
    std::size_t at = 0;
    for (int field = 0; field < RoutingEntry::kFields; ++field) {
      // Whatever stands between two quoted parts is ignored, and an empty pair of quotes still
      // fills its field. If a quote is missing, the remaining fields stay empty.
      std::size_t open = text.find('"', at);
      if (open == std::string::npos) break;
      std::size_t close = text.find('"', open + 1);
      if (close == std::string::npos) break;
      r.Field[field] = text.substr(open + 1, close - open - 1);
      at = close + 1;
    }
    // A dot means that the first field is already an address. The fields move up one place from
    // the end, so that none is overwritten before it has been copied.
    if (r.Field[0].find('.') != std::string::npos) {
      // The older layout without an identifier.
      for (int f = 7; f >= 1; --f) r.Field[f] = r.Field[f - 1];
      // The position serves as the identifier, counted from 1: the third string becomes route "3".
      r.Field[0] = std::to_string(k + 1);
    }
    c.Routes.push_back(std::move(r));
  }
  std::vector<std::string> comments;
  rc = key.ReadStringList(commentValue, comments, false, backslashForm);
  Log("LoadParam", "IPMap -> Reg-Read Comment returned: %d", rc);
  // Comments belong to routes by position alone, so with unequal counts none is assigned rather
  // than the wrong ones.
  if (comments.size() != c.Routes.size()) return;
  for (std::size_t k = 0; k < comments.size(); ++k) {
    std::string comment = comments[k];
    comment.erase(std::remove(comment.begin(), comment.end(), '"'), comment.end());
    c.Routes[k].Comment = comment;
  }
}

// Writes both lists complete and in the same order, which is what ReadRoutes needs to pair them
// again.
void DataBrowser::WriteRoutes(CRegStore& key, const std::string& routeValue, const std::string& commentValue,
                              bool backslashForm, const ControllerSettings& c) {
  std::vector<std::string> routes, comments;
  for (const auto& r : c.Routes) {
    routes.push_back(MakeRouteString(r));
    // The quotes keep an empty comment from being an empty string, which would end a multi-string
    // early and upset the count.
    comments.push_back("\"" + r.Comment + "\"");
  }
  char separator = backslashForm ? '\\' : 0;
  key.WriteStringList(routeValue, routes, separator);
  key.WriteStringList(commentValue, comments, separator);
}

namespace {
// A route the stored form can hold: no quote in a field (it would end the
// field early), and in the backslash form no backslash anywhere.
bool StorableRoute(const RoutingEntry& route, bool backslashForm) {
  for (const auto& f : route.Field)
    if (f.find('"') != std::string::npos || (backslashForm && f.find('\\') != std::string::npos)) return false;
  // A quote in the comment is allowed, as ReadRoutes strips quotes there; a backslash would split
  // the comment into two entries.
  return !backslashForm || route.Comment.find('\\') == std::string::npos;
}
}  // namespace

// The driver is asked first, and only after its consent do the list and the registry change. Each
// false return leaves all three as they were.
bool DataBrowser::ChangeRoute(int index, CRegStore& key, const std::string& routeValue,
                              const std::string& commentValue, bool backslashForm, const RoutingEntry& route,
                              bool isNew) {
  ControllerSettings* c = ControllerAt(index);
  if (!c) return false;
  WORD n = static_cast<WORD>(c->Controller.Controller);
  WORD fctn = isNew ? zelv::CFG_FCTN_ROUTING_ADD : zelv::CFG_FCTN_ROUTING_REPLACE;
  if (!StorableRoute(route, backslashForm)) {
    Log("LoadParam", "SaveRoutingData -> Route %s refused: a field holds a quote or a backslash",
        route.Field[0].c_str());
    return false;
  }
  // Empty when the route does not fit into the request block.
  auto request = RouteRequest(fctn, n, route);
  if (!request) {
    Log("LoadParam", "SaveRoutingData -> Route %s refused: too long for the request", route.Field[0].c_str());
    return false;
  }
  bool ok = Send(*request);
  Log("LoadParam", "IOCTL - Function %d -> ApplID: %d, Contr: %d, RoutingInfo: %s -> return: %d", fctn,
      zelv::kConfigTargetWan, n, MakeRouteString(route).c_str(), ok ? 1 : 0);
  if (!ok) return false;
  // Identifiers are compared as text here, so "07" and "7" are two routes, whereas RemoveRoute
  // compares them as numbers.
  auto same = std::find_if(c->Routes.begin(), c->Routes.end(),
                           [&](const RoutingEntry& r) { return r.Field[0] == route.Field[0]; });
  // A new route is appended without looking for an equal identifier; keeping identifiers distinct
  // is up to the caller.
  if (isNew || same == c->Routes.end()) {
    if (!isNew) Log("LoadParam", "SaveRoutingData -> Route %s was not known: appended", route.Field[0].c_str());
    c->Routes.push_back(route);
  } else {
    *same = route;
  }
  WriteRoutes(key, routeValue, commentValue, backslashForm, *c);
  return true;
}

bool DataBrowser::RemoveRoute(int index, CRegStore& key, const std::string& routeValue,
                              const std::string& commentValue, bool backslashForm, int routeId, WORD& result) {
  ControllerSettings* c = ControllerAt(index);
  // As in ChangeRoute the driver decides first. With a bad index result keeps its old value,
  // otherwise RoutingDelete supplies it.
  if (!c || !RoutingDelete(index, static_cast<WORD>(routeId), result)) return false;
  auto it = std::find_if(c->Routes.begin(), c->Routes.end(), [&](const RoutingEntry& r) {
    char* end = nullptr;
    long id = std::strtol(r.Field[0].c_str(), &end, 10);
    // The check on end keeps an identifier without digits from passing as route 0.
    return end != r.Field[0].c_str() && id == routeId;
  });
  if (it != c->Routes.end()) c->Routes.erase(it);
  // Written even if the list held no such route, so the registry matches the list in any case.
  WriteRoutes(key, routeValue, commentValue, backslashForm, *c);
  return true;
}

// ---- the variants ----

std::unique_ptr<DataBrowser> CreateDataBrowser(int osType, CConfigApp* app) {
  switch (osType) {
    case OSTYPE_NT4: return std::make_unique<DataBrowserNT4>(app);
    case OSTYPE_W2000:
    case OSTYPE_WXP: return std::make_unique<DataBrowserW2K>(app);
    case OSTYPE_W95:
    case OSTYPE_W98: return std::make_unique<DataBrowserW9x>(app);
    default: return nullptr;
  }
}

// The argument is not used. Nothing is reported back: without the rights, or without the service,
// the call does nothing and the save still succeeds.
void NotifyVinShareServer(void*) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return;
  if (SC_HANDLE service = OpenServiceA(manager, "VinShare", SERVICE_ALL_ACCESS)) {
    SERVICE_STATUS status{};
    // The result is ignored, so a service that is installed but not running causes no error
    // either.
    ControlService(service, kVinShareReload, &status);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

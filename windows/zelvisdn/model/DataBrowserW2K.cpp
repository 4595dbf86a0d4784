// Windows 2000 and XP: the adapters are instances of the network class,
// each controller a numbered subkey of its instance.
#include <cstdio>
#include <cstring>

#include "platform/win32/File.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/RegStore.h"
#include "windows/zelvisdn/model/VinUtil.h"

namespace {

// Searches the instances of the network class for the installed adapter kind and moves their
// settings between the registry and ControllerSettings, sending a part of them to the driver on
// saving. LoadParams collects the matching instances in NetcardKeys and then hands over to the
// base class. FillControllerInfoFromRegistry picks the instance for a controller and stores it in
// RegistryKey; later paths start from there, so it must run before the other load and save
// methods. Values of the whole card lie in the instance key, those of one port in its subkey 0 or
// 1, and each of the two has a VendorSpecific key below it.
constexpr std::size_t kMaxAdapters = 128;
// The instances the co-installer looks through.
constexpr int kMaxInstance = 999;

std::string Instance(const std::string& name) { return std::string(regpath::kNetClass) + "\\" + name; }

}  // namespace

// If RegistryKey is 0007, the first port gives the class path followed by \0007\0 and the second
// one \0007\1. With an empty RegistryKey the path would not name an instance, which is why callers
// check HasAdapterKey first.
std::string DataBrowserW2K::ControllerKey(const ControllerSettings& c) const {
  return Instance(c.RegistryKey) + (IsSecondPort(c) ? "\\1" : "\\0");
}

// Here the service is called ZelvNet, unlike on NT 4. The answer also decides which device name
// GetNetcardKeys looks for.
bool DataBrowserW2K::IsZelvNetInstalled() {
  CRegStore reg;
  return reg.KeyExists(HKEY_LOCAL_MACHINE, std::string(regpath::kServices) + "\\ZelvNet");
}

// The device name is chosen once before the search, so the list holds either ZelvanourNET or
// ZelvanourWAN instances and not a mixture.
void DataBrowserW2K::GetNetcardKeys() {
  NetcardKeys.clear();
  Log("LoadParam", "GetNetcardKeys -> Path: %s, MaxDetect: %zu", regpath::kNetClass, kMaxAdapters);
  std::string adapterName = IsZelvNetInstalled() ? "ZelvanourNET" : "ZelvanourWAN";
  CRegStore reg;
  // Two limits apply: the instances 0 to 999 are tried, and the search ends early at 128 hits.
  // Instances of other makers and gaps in the numbering are normal in this class, so a failed open
  // just leads to the next number.
  for (int i = 0; i <= kMaxInstance && NetcardKeys.size() < kMaxAdapters; ++i) {
    std::string digits = InstanceName(i);
    if (reg.Open(HKEY_LOCAL_MACHINE, Instance(digits) + "\\VendorSpecific", KEY_READ) != ERROR_SUCCESS) continue;
    // Declared inside the loop so that a failed read can't leave the name of the previous instance
    // to be compared.
    std::string name;
    reg.ReadString("DeviceName", name);
    reg.Close();
    // Compared as the co-installer does, without regard to case.
    if (lstrcmpiA(name.c_str(), adapterName.c_str()) != 0) continue;
    // Both forms are needed later: the number to match a controller, the digits as the name of the
    // key in the path.
    NetcardKeys.push_back({static_cast<DWORD>(i), digits});
    Log("LoadParam", "GetNetcardKeys -> Card %zu found with NetcardNumber: %d", NetcardKeys.size(), i);
  }
}

// The search for adapters and the device path come before the base class call, which depends on
// both: the controllers are matched against NetcardKeys, and GetIOCTLHandle opens the stored path.
void DataBrowserW2K::LoadParams() {
  GetNetcardKeys();
  std::string path = ControllerUtil().DevicePath();
  CVinUtil::GetCapiDeviceName(path);
  ControllerUtil().SetDevicePath(path);
  DataBrowser::LoadParams();
}

void DataBrowserW2K::GetIOCTLHandle() {
  OpenConfigDevice(ControllerUtil().DevicePath(), GENERIC_READ | GENERIC_WRITE, "GetIOCTLHandle -> CapiDeviceHandle: $%X");
}

// Reads the instance key, the port's VendorSpecific key and the instance's VendorSpecific key in
// turn; a missing one does not stop the rest. The protocol is read here, from the instance key,
// and not in LoadNdisData.
void DataBrowserW2K::FillControllerInfoFromRegistry(ControllerSettings& c) {
  c.DropMLPonCW = 0;
  for (const auto& key : NetcardKeys)
    if (key.NetcardNumber == c.Controller.NetcardNumber) c.RegistryKey = key.KeyName;
  Log("LoadParam", "FillControllerInfoFromRegistry -> RegistryKeyPath: %s", c.RegistryKey.c_str());
  if (!HasAdapterKey(c, "FillControllerInfoFromRegistry")) return;
  CRegStore reg;
  if (reg.Open(HKEY_LOCAL_MACHINE, Instance(c.RegistryKey), KEY_READ) == ERROR_SUCCESS) {
    reg.ReadDword("WanEndPoints", c.WanEndPoints);
    reg.ReadDword("BusType", c.BusType);
    reg.ReadDword("BusNumber", c.BusNumber);
    // Emptied first, so an instance without the value does not keep the address of an earlier
    // load.
    c.NetworkAddress.clear();
    reg.ReadString("NetworkAddress", c.NetworkAddress);
    reg.ReadDword("IsdnSwitchType", c.IsdnSwitchType);
  }
  // This is the VendorSpecific key below the port's subkey. The one opened next lies directly
  // below the instance and holds what both ports share.
  if (reg.Open(HKEY_LOCAL_MACHINE, ControllerKey(c) + "\\VendorSpecific", KEY_READ) == ERROR_SUCCESS)
    ReadPortValues(reg, c);
  if (reg.Open(HKEY_LOCAL_MACHINE, Instance(c.RegistryKey) + "\\VendorSpecific", KEY_READ) == ERROR_SUCCESS) {
    reg.ReadString("DeviceName", c.DeviceName);
    reg.ReadDword("MBDelay", c.MBDelay);
    reg.ReadDword("SlotNumber", c.SlotNumber);
    // One price serves the whole browser; the controller loaded last sets it.
    ChargeUnitPrice = 0;
    reg.ReadDword("ChargeUnitPrice", ChargeUnitPrice);
  }
}

// Takes the instance of the first controller, so the controllers must exist and have their
// RegistryKey before this runs; otherwise it returns and leaves version and date as they are.
void DataBrowserW2K::DriverInfoFromRegistry() {
  if (Controllers.empty() || Controllers.front().RegistryKey.empty()) return;
  std::string path = Instance(Controllers.front().RegistryKey);
  Log("LoadParam", "DriverInfoFromRegistry -> Reg-Key: %s", path.c_str());
  CRegStore reg;
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, path, KEY_READ)) {
    Log("LoadParam", "DriverInfoFromRegistry -> Open %s failed (Error: %d)", path.c_str(), rc);
    return;
  }
  reg.ReadString("DriverVersion", DriverVersion);
  reg.ReadString("DriverDate", DriverDate);
  Log("LoadParam", "DriverInfoFromRegistry -> DrvVersion: %s, DrvDate: %s", DriverVersion.c_str(), DriverDate.c_str());
}

// Loads the incoming numbers and the routes; NdisOut is not touched. The numbers are one
// multi-string value in the port's key, the routes single values in the VendorSpecific key below
// it.
void DataBrowserW2K::LoadNdisData(ControllerSettings& c) {
  if (!HasAdapterKey(c, "LoadNdisData")) return;
  std::string key = ControllerKey(c);
  Log("LoadParam", "LoadNdisData -> Reg-Path: %s", key.c_str());
  CRegStore reg;
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, key, KEY_READ)) {
    Log("LoadParam", "LoadNdisData -> Reg-Open returned with error: %d", rc);
    return;
  }
  std::vector<std::string> msns;
  LONG rc = reg.ReadStringList("IsdnMultiSubscriberNumbers", msns, false, false);
  Log("LoadParam", "LoadNdisData -> Reg-Read Ndis_In_Msn List-Size: %zu", msns.size());
  for (const auto& m : msns) Log("LoadParam", "LoadNdisData -> List-Value: %s", m.c_str());
  if (rc) {
    Log("LoadParam", "LoadNdisData -> Reg-Read Ndis_In_Msn returned with error: %d", rc);
  } else {
    // Emptied only once the list has been read, so after a failed read the numbers already in
    // memory stay.
    c.NdisIn.clear();
    for (const auto& m : msns) {
      // The registry list holds just the numbers, so each gets all channels of the controller as
      // its line count: with 2 channels and three numbers, each of the three entries gets 2.
      c.NdisIn.push_back({static_cast<WORD>(c.Controller.Channels), "", m});
      Log("LoadParam", "LoadNdisData -> Ndis_In_Msn read: %s, LineCount: %u", m.c_str(), c.Controller.Channels);
    }
  }
  if (reg.Open(HKEY_LOCAL_MACHINE, key + "\\VendorSpecific", KEY_READ) == ERROR_SUCCESS)
    ReadRoutes(reg, "Route", "Comment", false, c);
}

// The protocol is sent to the driver only if the instance key could be opened for writing. The
// port values use another key and are saved even when that failed.
void DataBrowserW2K::SaveRegistryData(ControllerSettings& c) {
  if (!HasAdapterKey(c, "SaveRegistryData")) return;
  WORD n = static_cast<WORD>(c.Controller.Controller);
  std::string instance = Instance(c.RegistryKey);
  CRegStore reg;
  Log("LoadParam", "SaveRegistryData -> Open Reg-Key: %s", instance.c_str());
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, instance, KEY_ALL_ACCESS)) {
    Log("LoadParam", "SaveRegistryData -> Open %s failed (Error: %d)", instance.c_str(), rc);
  } else {
    // Lies in the instance key, so both ports of a card share it and the last one saved decides.
    reg.WriteDword("IsdnSwitchType", c.IsdnSwitchType);
    if (IsZelvNetInstalled()) {
      // Written even when empty, so clearing the address in the settings also clears the stored
      // value.
      reg.WriteString("NetworkAddress", c.NetworkAddress);
      Log("LoadParam", "SaveRegistryData -> Write MACAddress: %s", c.NetworkAddress.c_str());
      // A separate object, so that reg stays on the instance key.
      CRegStore vendor;
      if (vendor.Open(HKEY_LOCAL_MACHINE, instance + "\\VendorSpecific", KEY_ALL_ACCESS) == ERROR_SUCCESS &&
          vendor.WriteDword("ChargeUnitPrice", ChargeUnitPrice) == ERROR_SUCCESS)
        Log("LoadParam", "SaveRegistryData -> Write ChargeUnitPrice: %u", ChargeUnitPrice);
    }
    bool ok = Send(ValueRequest(zelv::CFG_FCTN_DPROT, n, c.IsdnSwitchType));
    Log("LoadParam", "IOCTL - CFG_FCTN_DPROT: Contr: %u , DChPr: %X -> Return: %d", n, c.IsdnSwitchType, ok ? 1 : 0);
  }
  if (reg.Open(HKEY_LOCAL_MACHINE, ControllerKey(c) + "\\VendorSpecific", KEY_ALL_ACCESS) == ERROR_SUCCESS)
    WritePortValues(reg, c);
}

// Sends each incoming number to the driver, then stores them together as one list. Outgoing lines
// are not saved here; only the single caller number is passed on.
void DataBrowserW2K::SaveNdisData(ControllerSettings& c) {
  if (!HasAdapterKey(c, "SaveNdisData")) return;
  WORD n = static_cast<WORD>(c.Controller.Controller);
  std::string key = ControllerKey(c);
  CRegStore reg;
  // zelvwan refuses to start a United States line without the MSN key.
  if (UsesSpid(IndexOf(c)) && reg.CreateKey(HKEY_LOCAL_MACHINE, key + "\\VendorSpecific\\MSN") == ERROR_SUCCESS)
    WriteSpidPairs(reg, c);
  if (reg.Open(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS) == ERROR_SUCCESS) {
    Log("LoadParam", "SaveNdisData -> Reg-Path: %s", key.c_str());
    std::vector<std::string> msns;
    for (const auto& in : c.NdisIn) {
      Log("LoadParam", "SaveNdisData -> Msn for incoming call: %s", in.MSN.c_str());
      msns.push_back(in.MSN);
    }
    // The list may come back shorter. Sending is limited to what is left of it, so the driver gets
    // the same numbers as the registry.
    msns = FitMultiString(msns, "SaveNdisData");
    for (std::size_t k = 0; k < msns.size(); ++k) {
      // Taken from NdisIn because the text list has no line counts. The shared index is right only
      // as long as FitMultiString drops entries from the end and keeps their order.
      const NdisInEntry& in = c.NdisIn[k];
      bool ok = Send(MsnInRequest(zelv::CFG_FCTN_MSN_IN, n, in.MSN, in.LineCount));
      Log("LoadParam", "IOCTL - CFG_FCTN_MSN_IN -> ApplID: %d, Contr: %u, MSN: %s, LineCount: %u -> return: %d",
          zelv::kConfigTargetWan, n, in.MSN.c_str(), unsigned{in.LineCount}, ok ? 1 : 0);
    }
    if (LONG rc = reg.WriteStringList("IsdnMultiSubscriberNumbers", msns, 0))
      Log("LoadParam", "SaveNdisData -> Write Ndis_In_Msn returned with error: %d", rc);
    else
      Log("LoadParam", "SaveNdisData -> Write Ndis_In_Msn value successfull");
  }
  if (c.SingleCallerIDFlag) {
    bool ok = Send(CallerIdRequest(n, 1, c.SingleCallerIDNr));
    Log("LoadParam", "IOCTL - CFG_FCTN_CALLERID: Contr: %u , Line: %d, SingleCaller-ID: %s -> Return: %d", n, 1,
        c.SingleCallerIDNr.c_str(), ok ? 1 : 0);
  }
}

// Stores the CAPI numbers in the port's VendorSpecific key, cut to what FitMultiString allows.
// Nothing is sent to the driver, and a failure shows in the log only.
void DataBrowserW2K::SaveCapiMsnForDrv(ControllerSettings& c) {
  if (!HasAdapterKey(c, "SaveCapiMsnForDrv")) return;
  std::string key = ControllerKey(c) + "\\VendorSpecific";
  Log("LoadParam", "SaveCapiMsnForDrv -> Reg-Path: %s", key.c_str());
  CRegStore reg;
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS)) {
    Log("LoadParam", "SaveCapiMsnForDrv -> Reg-Open returned with error: %d", rc);
    return;
  }
  if (LONG rc = reg.WriteStringList("CapiMSNs", FitMultiString(c.MsnCapi, "SaveCapiMsnForDrv"), 0))
    Log("LoadParam", "SaveCapiMsnForDrv -> Reg-Write Capi_Msn returned with error: %d", rc);
}

// The key name passed in is ignored and the path is built from the controller's own RegistryKey,
// hence the HasAdapterKey check that the NT 4 method does without.
bool DataBrowserW2K::SaveRoutingData(int index, const std::string&, const RoutingEntry& route, bool isNew) {
  ControllerSettings* c = ControllerAt(index);
  if (!c || !HasAdapterKey(*c, "SaveRoutingData")) return false;
  std::string key = ControllerKey(*c);
  CRegStore reg;
  // Nothing is read from this key. Opening it first makes the log tell a missing controller key
  // from a missing VendorSpecific key.
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, key, KEY_READ)) {
    Log("LoadParam", "SaveRoutingData -> Reg-Open returned with error: %d", rc);
    return false;
  }
  key += "\\VendorSpecific";
  Log("LoadParam", "SaveRoutingData -> Reg-Path: %s", key.c_str());
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS)) {
    Log("LoadParam", "SaveRoutingData -> Open NDIS-Key unsuccessful- Error: %d", rc);
    return false;
  }
  Log("LoadParam", "SaveRoutingData -> Reg-Key %s successfully opened", key.c_str());
  // The open VendorSpecific key is passed on, the same one from which LoadNdisData reads the
  // routes.
  return ChangeRoute(index, reg, "Route", "Comment", false, route, isNew);
}

// Follows the same path as SaveRoutingData, with the key name ignored as well. The result argument
// is set by nothing in this method itself, so after an early return it holds what the caller put
// there.
bool DataBrowserW2K::DeleteRoutingData(int index, const std::string&, int routeId, WORD& result) {
  ControllerSettings* c = ControllerAt(index);
  if (!c || !HasAdapterKey(*c, "DeleteRoutingData")) return false;
  std::string key = ControllerKey(*c);
  CRegStore reg;
  // Only a check that the controller key exists; the same object is then opened on the key below
  // it.
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, key, KEY_READ)) {
    Log("LoadParam", "DeleteRoutingData -> Reg-Open returned with error: %d", rc);
    return false;
  }
  key += "\\VendorSpecific";
  Log("LoadParam", "DeleteRoutingData -> Reg-Path: %s", key.c_str());
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS)) {
    Log("LoadParam", "DeleteRoutingData -> Open NDIS-Key unsuccessful- Error: %d", rc);
    return false;
  }
  Log("LoadParam", "DeleteRoutingData -> Reg-Key %s successfully opened", key.c_str());
  return RemoveRoute(index, reg, "Route", "Comment", false, routeId, result);
}

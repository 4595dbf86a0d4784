// Windows 95 and 98: the first adapter of the network class, with flat
// value names ("PortA." and "PortB." for the two ports) and numbers kept as
// decimal texts.
#include <cstdio>
#include <cstdlib>

#include "platform/win32/File.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/RegStore.h"
#include "windows/zelvisdn/model/VinUtil.h"

namespace {

// Works with a single adapter, the first match in the network class, and keeps the settings of
// both its ports in that one registry key. LoadParams puts the adapter into NetcardKeys,
// AdapterKey turns it into the path, and Prefix separates the values of the ports by name.
// FillControllerInfoFromRegistry gives each controller the same RegistryKey, which the NDIS, save
// and routing methods require before they open the key. Saving writes the registry and sends the
// protocol and the phone numbers to the driver as well.
constexpr int kMaxInstance = 127;
// Holds for loading and saving alike, so what is saved can be read back in full.
constexpr std::size_t kMaxIncomingNumbers = 63;

std::string Instance(const std::string& digits) { return std::string(regpath::kNet9x) + "\\" + digits; }

// Leaves the value alone if the text can't be read, so callers set their default beforehand. The
// text is taken as decimal up to the first other character: "12ab" gives 12, and a text without
// leading digits gives 0.
void ReadNumber(CRegStore& key, const std::string& name, DWORD& value) {
  std::string text;
  if (key.ReadString(name, text) == ERROR_SUCCESS) value = static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
}

// Channel(2, "Phone") names the value Line0.Channel2.Phone. The line number already runs over both
// ports, so these names need no port prefix.
std::string Channel(DWORD line, const char* what) { return Numbered("Line0.Channel", line) + "." + what; }

}  // namespace

// The closing dot is part of the prefix, so names are simply joined: PortB. and MSN1 become
// PortB.MSN1. Without it the two ports would overwrite each other in the shared key.
const char* DataBrowserW9x::Prefix(const ControllerSettings& c) const { return IsSecondPort(c) ? "PortB." : "PortA."; }

// Gives an empty path when no adapter was found, so callers test NetcardKeys or HasAdapterKey
// before they open it.
std::string DataBrowserW9x::AdapterKey() const {
  return NetcardKeys.empty() ? std::string() : Instance(NetcardKeys.front().KeyName);
}

// There is no service key to ask here, so the instances 0 to 127 are searched for the device name,
// up to the first match. It uses a CRegStore of its own, so a key the caller has open is not
// disturbed.
bool DataBrowserW9x::IsZelvNetInstalled() {
  CRegStore reg;
  for (int j = 0; j <= kMaxInstance; ++j) {
    std::string name;
    if (reg.Open(HKEY_LOCAL_MACHINE, Instance(InstanceName(j)), KEY_READ) == ERROR_SUCCESS &&
        reg.ReadString("DeviceName", name) == ERROR_SUCCESS && name == "ZelvanourNET")
      return true;
  }
  return false;
}

// The outer loop runs over the names, so ZelvanourNET has priority wherever it stands: at instance
// 9 it is taken before a ZelvanourWAN at instance 2. The method returns at the first match, so the
// list has at most one entry.
void DataBrowserW9x::GetNetcardKeys() {
  NetcardKeys.clear();
  Log("LoadParam", "GetNetcardKeys -> Path: %s, MaxDetect: %d", regpath::kNet9x, 1);
  CRegStore reg;
  for (const char* adapter : {"ZelvanourNET", "ZelvanourWAN"}) {
    for (int j = 0; j <= kMaxInstance; ++j) {
      std::string digits = InstanceName(j);
      Log("LoadParam", "GetNetcardKeys -> %s", Instance(digits).c_str());
      std::string name;
      // The order matters: the value is read only from a key that opened, and the name is compared
      // only after a successful read. Upper and lower case must agree here, unlike on Windows
      // 2000.
      if (reg.Open(HKEY_LOCAL_MACHINE, Instance(digits), KEY_READ) != ERROR_SUCCESS ||
          reg.ReadString("DeviceName", name) != ERROR_SUCCESS || name != adapter)
        continue;
      NetcardKeys.push_back({static_cast<DWORD>(j), digits});
      Log("LoadParam", "GetNetcardKeys -> %s at RegNetKey: %s", "Zelvanour Card", digits.c_str());
      return;
    }
  }
}

// The device name is fixed here and not asked from CVinUtil as on the NT systems.
void DataBrowserW9x::LoadParams() {
  GetNetcardKeys();
  ControllerUtil().SetDevicePath("\\\\.\\ZelvCAPI.vxd");
  DataBrowser::LoadParams();
}

// Uses the fixed name directly, so it does not depend on the stored device path. Unlike on the NT
// systems, no read or write access is asked for.
void DataBrowserW9x::GetIOCTLHandle() {
  OpenConfigDevice("\\\\.\\ZelvCAPI.vxd", 0, "GetIOCTLHandle -> CapiDeviceHandle: $%x");
}

// Both ports take their values from the same key: the card's values have plain names, the port's
// own ones carry its prefix. If the key can't be opened, only RegistryKey and DropMLPonCW have
// been set.
void DataBrowserW9x::FillControllerInfoFromRegistry(ControllerSettings& c) {
  c.DropMLPonCW = 0;
  if (NetcardKeys.empty()) return;
  c.RegistryKey = NetcardKeys.front().KeyName;
  std::string key = AdapterKey();
  Log("LoadParam", "FillControllerInfoFromRegistry -> Reg-Key: %s", key.c_str());
  CRegStore reg;
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, key, KEY_READ)) {
    Log("LoadParam", "FillControllerInfoFromRegistry -> Opne Reg-Key unsuccessful- Error: %d", rc);
    return;
  }
  ReadNumber(reg, "WanEndPoints", c.WanEndPoints);
  // Set to a fixed 0 and not read from the registry.
  c.BusType = 0;
  ReadNumber(reg, "BusNumber", c.BusNumber);
  // Emptied first, so an address from an earlier load does not outlast a value that is gone.
  c.NetworkAddress.clear();
  reg.ReadString("NetworkAddress", c.NetworkAddress);
  ReadPortValues(reg, c, Prefix(c), true);
  reg.ReadString("DeviceName", c.DeviceName);
  ReadNumber(reg, "MBDelay", c.MBDelay);
  ReadNumber(reg, "SlotNumber", c.SlotNumber);
  // The name has no port prefix, so both ports of the card share this number.
  reg.ReadString("POTS_MSN1", c.PotsMsn);
  ChargeUnitPrice = 0;
  // Read as a real DWORD, not through ReadNumber, because SaveRegistryData writes it with
  // WriteDword.
  reg.ReadDword("ChargeUnitPrice", ChargeUnitPrice);
}

// Reads from the adapter's own key, since version and date are kept beside its settings. Without
// an adapter or on a failed open, both members stay as they were.
void DataBrowserW9x::DriverInfoFromRegistry() {
  if (NetcardKeys.empty()) return;
  std::string key = AdapterKey();
  Log("LoadParam", "DriverInfoFromRegistry -> Reg-Key: %s", key.c_str());
  CRegStore reg;
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, key, KEY_READ)) {
    Log("LoadParam", "DriverInfoFromRegistry -> Open %s failed (Error: %d)", key.c_str(), rc);
    return;
  }
  reg.ReadString("DriverVersion", DriverVersion);
  reg.ReadString("DriverDate", DriverDate);
  Log("LoadParam", "DriverInfoFromRegistry -> DrvVersion: %s, DrvDate: %s", DriverVersion.c_str(), DriverDate.c_str());
}

// Empties both lists before the checks, so that no old lines remain when the adapter or its key is
// missing.
void DataBrowserW9x::LoadNdisData(ControllerSettings& c) {
  c.NdisIn.clear();
  c.NdisOut.clear();
  if (!HasAdapterKey(c, "Ndis_Data")) return;
  std::string key = AdapterKey();
  std::string prefix = Prefix(c);
  DWORD first = FirstLineOf(c), last = first + c.Controller.Channels - 1;
  Log("LoadParam", "Ndis_Data -> Controller: %u, Path: %s, Loop: %u -> %u, PortString: %s", c.Controller.Controller,
      key.c_str(), first, last, IsSecondPort(c) ? "PortB" : "PortA");
  CRegStore reg;
  if (reg.Open(HKEY_LOCAL_MACHINE, key, KEY_READ) != ERROR_SUCCESS) return;
  ReadNumber(reg, "IsdnSwitchType", c.IsdnSwitchType);
  for (DWORD i = first; i <= last; ++i) {
    NdisOutEntry o;
    reg.ReadString(Channel(i, "Phone"), o.MSN);
    // Read after Phone into the same string so that the line's own number replaces the single
    // number that Phone holds while that is switched on.
    reg.ReadString(Channel(i, "OwnPhone"), o.MSN);
    reg.ReadString(Channel(i, "Spid"), o.SPID);
    o.Name = Numbered("ZelvanourWAN-Line", i + 1);
    c.NdisOut.push_back(std::move(o));
  }
  for (std::size_t k = 0; k < c.NdisOut.size(); ++k)
    Log("LoadParam", "NDIS_Out_Data (%zu/%zu) -> Controller: %u, Msn: %s, Spid: %s, Name: %s", k + 1, c.NdisOut.size(),
        c.Controller.Controller, c.NdisOut[k].MSN.c_str(), c.NdisOut[k].SPID.c_str(), c.NdisOut[k].Name.c_str());
  if (c.NdisOut.empty()) Log("LoadParam", "No configured outgoing RAS-Lines found");
  // Ends at the first missing number or after 63. A gap hides what follows: PortA.MSN1 and
  // PortA.MSN3 load as one entry.
  for (std::size_t k = 1; k <= kMaxIncomingNumbers; ++k) {
    NdisInEntry in;
    std::string number = std::to_string(k);
    if (reg.ReadString(prefix + "MSN" + number, in.MSN) != ERROR_SUCCESS) break;
    reg.ReadString(prefix + "SPID" + number, in.SPID);
    // Set to 0 because ReadNumber leaves it alone when the value is missing; the entry then gets a
    // line count of 0.
    DWORD lines = 0;
    ReadNumber(reg, prefix + "LineCount" + number, lines);
    in.LineCount = static_cast<WORD>(lines);
    c.NdisIn.push_back(std::move(in));
  }
  for (std::size_t k = 0; k < c.NdisIn.size(); ++k)
    Log("LoadParam", "NDIS_In_Data (%zu/%zu) -> Controller: %u, Msn: %s, Spid: %s, LineCount: %u", k + 1,
        c.NdisIn.size(), c.Controller.Controller, c.NdisIn[k].MSN.c_str(), c.NdisIn[k].SPID.c_str(),
        unsigned{c.NdisIn[k].LineCount});
  if (c.NdisIn.empty()) Log("LoadParam", "No configured incoming RAS-Lines found");
  ReadRoutes(reg, prefix + "Route", prefix + "Comment", true, c);
}

// All values lie in one key, so a failed open ends the whole save, and nothing is sent to the
// driver either.
void DataBrowserW9x::SaveRegistryData(ControllerSettings& c) {
  if (!HasAdapterKey(c, "SaveRegistryData")) return;
  WORD n = static_cast<WORD>(c.Controller.Controller);
  std::string key = AdapterKey();
  Log("LoadParam", "SaveRegistryData -> Reg-Key: %s", key.c_str());
  CRegStore reg;
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS)) {
    Log("LoadParam", "SaveRegistryData -> Open %s failed (Error: %d)", key.c_str(), rc);
    return;
  }
  std::string protocol = std::to_string(c.IsdnSwitchType);
  // Stored as text, since LoadNdisData reads it back through ReadNumber. The name has no prefix,
  // so it holds for both ports.
  reg.WriteString("IsdnSwitchType", protocol);
  Log("LoadParam", "SaveRegistryData -> Write D-Channel protocol: %s", protocol.c_str());
  bool ok = Send(ValueRequest(zelv::CFG_FCTN_DPROT, n, c.IsdnSwitchType));
  Log("LoadParam", "IOCTL - CFG_FCTN_DPROT: Contr: %u , DChPr: %u -> Return: %d", n, c.IsdnSwitchType, ok ? 1 : 0);
  reg.WriteString("POTS_MSN1", c.PotsMsn);
  Log("LoadParam", "SaveRegistryData -> Write POTS_MSN: %s", c.PotsMsn.c_str());
  // The number is stored in any case, but sent to the driver only if there is a router controller,
  // with a fixed line count of 1.
  if (ControllerUtil().HasRouterController()) {
    ok = Send(MsnInRequest(zelv::CFG_FCTN_POTS_MSN_IN, n, c.PotsMsn, 1));
    Log("LoadParam", "IOCTL - CFG_FCTN_POTS_MSN_IN: Contr: %u , Pots-Msn: %s, LineCount: %d -> Return: %d", n,
        c.PotsMsn.c_str(), 1, ok ? 1 : 0);
  }
  WritePortValues(reg, c, Prefix(c), true);
  if (IsZelvNetInstalled()) {
    // An empty address leaves the stored one in place.
    if (!c.NetworkAddress.empty()) {
      reg.WriteString("NetworkAddress", c.NetworkAddress);
      Log("LoadParam", "SaveRegistryData -> Write MACAddress: %s", c.NetworkAddress.c_str());
    }
    if (reg.WriteDword("ChargeUnitPrice", ChargeUnitPrice) == ERROR_SUCCESS)
      Log("LoadParam", "SaveRegistryData -> Write ChargeUnitPrice: %u", ChargeUnitPrice);
  }
}

// Writes the incoming numbers under the port's prefix and the outgoing ones under their line
// number, and sends each to the driver after it was written.
void DataBrowserW9x::SaveNdisData(ControllerSettings& c) {
  if (!HasAdapterKey(c, "SaveNdisData")) return;
  WORD n = static_cast<WORD>(c.Controller.Controller);
  std::string key = AdapterKey();
  std::string prefix = Prefix(c);
  Log("LoadParam", "SaveNdisData -> Reg-Key incoming Data: %s", key.c_str());
  CRegStore reg;
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS)) {
    Log("LoadParam", "SaveNdisData -> Opne NDIS-Key unsuccessful- Error: %d", rc);
    return;
  }
  Log("LoadParam", "SaveNdisData -> Reg-Key successfully opened");
  // The names carry the prefix, so the other port's numbers in the same key are kept. Without the
  // deletion, a shorter list would be followed by leftovers of the longer one on the next load.
  DeleteNumberedValues(reg, {prefix + "MSN", prefix + "LineCount", prefix + "SPID"});
  // Entries after the 63rd are neither stored nor sent.
  for (std::size_t k = 0; k < c.NdisIn.size() && k < kMaxIncomingNumbers; ++k) {
    const NdisInEntry& in = c.NdisIn[k];
    std::string number = std::to_string(k + 1);
    reg.WriteString(prefix + "MSN" + number, in.MSN);
    reg.WriteString(prefix + "SPID" + number, in.SPID);
    reg.WriteString(prefix + "LineCount" + number, std::to_string(in.LineCount));
    bool ok = Send(MsnInRequest(zelv::CFG_FCTN_MSN_IN, n, in.MSN, in.LineCount));
    Log("LoadParam", "IOCTL - CFG_FCTN_MSN_IN -> ApplID: %d, Contr: %u, MSN: %s, LineCount: %u -> return: %d",
        zelv::kConfigTargetWan, n, in.MSN.c_str(), unsigned{in.LineCount}, ok ? 1 : 0);
  }
  for (std::size_t j = 0; j < c.NdisOut.size(); ++j) {
    const NdisOutEntry& o = c.NdisOut[j];
    // zelvwan counts the lines over the whole adapter, from 1.
    DWORD line = FirstLineOf(c) + static_cast<DWORD>(j);
    // The number to present, which can differ from the line's own while the single number is on.
    // This one is stored as Phone and sent to the driver.
    const std::string& number = EffectiveCallerId(c, o.MSN);
    reg.WriteString(Channel(line, "Phone"), number);
    Log("LoadParam", "SaveNdisData -> Write NDIS_OUT: %s: %s", Channel(line, "Phone").c_str(), number.c_str());
    // OwnPhone keeps the line's own number while the single number stands in Phone. With that
    // switched off it must go, because LoadNdisData would prefer the old text to Phone.
    if (c.SingleCallerIDFlag)
      reg.WriteString(Channel(line, "OwnPhone"), o.MSN);
    else
      reg.DeleteValue(Channel(line, "OwnPhone"));
    reg.WriteString(Channel(line, "Spid"), o.SPID);
    Log("LoadParam", "SaveNdisData -> Write NDIS_OUT: %s: %s", Channel(line, "Spid").c_str(), o.SPID.c_str());
    bool ok = Send(CallerIdRequest(n, static_cast<WORD>(line + 1), number));
    Log("LoadParam", "IOCTL - CFG_FCTN_CALLERID -> ApplID: %d, Contr: %u, CallerID: %s, NDISLine: %u -> return: %d",
        zelv::kConfigTargetWan, n, number.c_str(), line + 1, ok ? 1 : 0);
  }
}


// The key name passed in is ignored, since there is just the one adapter key. The index still
// matters: it selects the controller and with it the port prefix.
bool DataBrowserW9x::SaveRoutingData(int index, const std::string&, const RoutingEntry& route, bool isNew) {
  ControllerSettings* c = ControllerAt(index);
  if (!c || !HasAdapterKey(*c, "SaveRoutingData")) return false;
  std::string key = AdapterKey();
  CRegStore reg;
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS)) {
    Log("LoadParam", "SaveRoutingData -> Open NDIS-Key unsuccessful- Error: %d", rc);
    return false;
  }
  Log("LoadParam", "SaveRoutingData -> Reg-Key incoming Data: %s", key.c_str());
  Log("LoadParam", "SaveRoutingData -> Reg-Key successfully opened");
  std::string prefix = Prefix(*c);
  // The prefixed names keep the change to this port's routes, and they are the same names
  // LoadNdisData reads.
  return ChangeRoute(index, reg, prefix + "Route", prefix + "Comment", true, route, isNew);
}

// Returns false without touching the result argument if the controller, its adapter key or the
// registry key is missing. Otherwise RemoveRoute works on the open key with the names of this
// port.
bool DataBrowserW9x::DeleteRoutingData(int index, const std::string&, int routeId, WORD& result) {
  ControllerSettings* c = ControllerAt(index);
  if (!c || !HasAdapterKey(*c, "DeleteRoutingData")) return false;
  std::string key = AdapterKey();
  Log("LoadParam", "DeleteRoutingData -> Reg-Key incoming Data: %s", key.c_str());
  CRegStore reg;
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, key, KEY_ALL_ACCESS)) {
    Log("LoadParam", "DeleteRoutingData -> Open NDIS-Key unsuccessful- Error: %d", rc);
    return false;
  }
  Log("LoadParam", "DeleteRoutingData -> Reg-Key successfully opened");
  std::string prefix = Prefix(*c);
  return RemoveRoute(index, reg, prefix + "Route", prefix + "Comment", true, routeId, result);
}

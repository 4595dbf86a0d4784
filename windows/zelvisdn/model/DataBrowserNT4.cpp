// Windows NT 4: the adapters are the network driver's service instances
// S\ZelvanourNET<i> or S\ZelvanourWAN<i> with their Parameters keys.
#include <cstdio>

#include "platform/win32/File.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/RegStore.h"
#include "windows/zelvisdn/model/VinUtil.h"

namespace {

// Finds the adapters by probing numbered service keys, then moves their settings between the
// registry and ControllerSettings; on saving it also sends the driver a part of them through Send.
// LoadParams builds NetcardKeys before it hands over to the base class, because the list of
// controllers and their registry keys are both derived from it. FillControllerInfoFromRegistry
// stores the service name in RegistryKey, and the NDIS and save methods build their paths from
// that, so it has to run before them. Where RegistryKey is needed, HasAdapterKey ends the method
// early if there is none.
constexpr int kMaxAdapters = 128;
// zelvwan on NT 4 reads the incoming numbers MSN1 to MSN10 of a port.
constexpr std::size_t kMaxIncomingNumbers = 10;
// A line's own number, kept beside the one the driver presents (the
// controller's single number while that is switched on).
constexpr const char* kOwnPhoneNumber = "OwnPhoneNumber";

// The path is relative to HKEY_LOCAL_MACHINE and has no trailing backslash, so whatever is
// appended must begin with one.
std::string Service(const std::string& name) { return std::string(regpath::kServices) + "\\" + name; }

}  // namespace

// For the key name ZelvanourWAN2 and a controller on the second port this gives the service path
// of ZelvanourWAN2 followed by \Parameters\0\VendorSpec\PortB. The key name is a parameter because
// the routing methods pass the one their caller gave them, while the other methods pass
// c.RegistryKey.
std::string DataBrowserNT4::PortKey(const ControllerSettings& c, const std::string& keyName) const {
  return Service(keyName) + "\\Parameters\\0\\VendorSpec\\" + (IsSecondPort(c) ? "PortB" : "PortA");
}

// Looks for the service key without a number, not for one of the numbered instances. The existence
// of the key decides, whether or not the driver is running.
bool DataBrowserNT4::IsZelvNetInstalled() {
  CRegStore reg;
  return reg.KeyExists(HKEY_LOCAL_MACHINE, Service("ZelvanourNET"));
}

// Rebuilds the list from nothing, so it can be called again. Only if no ZelvanourNET instance
// exists are the ZelvanourWAN instances looked at.
void DataBrowserNT4::GetNetcardKeys() {
  NetcardKeys.clear();
  Log("LoadParam", "GetNetcardKeys -> Path: %s, MaxDetect: %d", regpath::kServices, kMaxAdapters);
  CRegStore reg;
  for (const char* base : {"ZelvanourNET", "ZelvanourWAN"}) {
    // The numbers 1 to 127 are tried, and a gap does not end the search: with ZelvanourWAN1 and
    // ZelvanourWAN3 present, both are listed, under the numbers 1 and 3.
    for (int i = 1; i < kMaxAdapters && NetcardKeys.size() < kMaxAdapters; ++i) {
      std::string name = base + std::to_string(i);
      if (reg.Open(HKEY_LOCAL_MACHINE, Service(name), KEY_READ) != ERROR_SUCCESS) continue;
      reg.Close();
      // The number kept is the one in the service name, not the position in the list.
      // FillControllerInfoFromRegistry finds the key again by it, and BrowseRASLines expects it at
      // the start of a RAS address.
      NetcardKeys.push_back({static_cast<DWORD>(i), name});
      Log("LoadParam", "GetNetcardKeys -> Controller: %zu, DevNr: %d, DevName: %s", NetcardKeys.size(), i, name.c_str());
    }
    // Stopping at the first name with a hit keeps the numbers unique. With both kinds in the list,
    // ZelvanourNET1 and ZelvanourWAN1 would share the number 1 and a controller could no longer be
    // matched to one key.
    if (!NetcardKeys.empty()) return;
  }
}

// The device path has to be stored before the base class goes on, since GetIOCTLHandle opens
// whatever DevicePath returns at that time.
void DataBrowserNT4::LoadParams() {
  GetNetcardKeys();
  std::string path = ControllerUtil().DevicePath();
  CVinUtil::GetCapiDeviceName(path);
  ControllerUtil().SetDevicePath(path);
  DataBrowser::LoadParams();
}

void DataBrowserNT4::GetIOCTLHandle() {
  OpenConfigDevice(ControllerUtil().DevicePath(), GENERIC_READ | GENERIC_WRITE, "GetIOCTLHandle -> CapiDeviceHandle: $%X");
}

// Builds the controller list from the registry alone, one entry for each adapter and a further one
// for the second port of a two-port card. An adapter whose VendorSpec key can't be opened is
// passed over and takes no controller number.
void DataBrowserNT4::LoadControllerDataFromRegistry() {
  CControllerUtil& capi = ControllerUtil();
  // One numbering object serves the whole walk, so that CompleteEntry can carry its state from one
  // adapter to the next. Declared inside the loop, it would start afresh for each card.
  CControllerUtil::AdapterNumbering numbering;
  CRegStore reg;
  for (const auto& key : NetcardKeys) {
    std::string path = Service(key.KeyName) + "\\Parameters\\VendorSpec";
    Log("LoadParam", "LoadControllerDataFromRegistry -> RegPath: %s", path.c_str());
    if (reg.Open(HKEY_LOCAL_MACHINE, path, KEY_READ) != ERROR_SUCCESS) continue;
    // Both start at 0 because the results of the two reads are not checked.
    DWORD family = 0, type = 0;
    reg.ReadDword("CardFamily", family);
    reg.ReadDword("CardType", type);
    reg.Close();
    ControllerEntry e;
    // The low byte of the family goes to bits 16 to 23 and the low 16 bits of the type below it:
    // family 0x02 and type 0x0015 give 0x020015.
    e.AdapterID = (family & 0xFF) << 16 | (type & 0xFFFF);
    e.NetcardNumber = static_cast<WORD>(key.NetcardNumber);
    // Controllers are counted from 1 over all adapters. If two entries are already in the list,
    // this one becomes controller 3.
    e.Controller = static_cast<DWORD>(capi.Entries().size()) + 1;
    // Must come before the log line and the port test below, which use Name and PortKind; neither
    // is set in this method.
    CControllerUtil::CompleteEntry(e, numbering);
    capi.AppendEntry(e);
    Log("LoadParam", "LoadControllerDataFromRegistry -> Card %u (%s) added: ID: %u", e.Controller, e.Name.c_str(),
        e.AdapterID);
    // The second port is a copy with the next controller number and the same NetcardNumber. Both
    // ports therefore end up with the same RegistryKey, and IsSecondPort is what separates their
    // paths later.
    if (e.PortKind == kPortFirstOfTwo) {
      ControllerEntry second = e;
      second.Controller = e.Controller + 1;
      CControllerUtil::CompleteEntry(second, numbering);
      capi.AppendEntry(second);
    }
  }
  // Taken after the loop so that second ports count as well: one two-port card and one single-port
  // card make 3.
  capi.SetControllerCount(static_cast<DWORD>(capi.Entries().size()));
}

// Looks up the adapter's service name by its number, then reads three keys: Parameters for the bus
// and the address, the port's own key, and VendorSpec for values of the whole card. Each key is
// opened independently, so one that is missing does not keep the others from being read.
void DataBrowserNT4::FillControllerInfoFromRegistry(ControllerSettings& c) {
  c.DropMLPonCW = 0;
  for (const auto& key : NetcardKeys)
    if (key.NetcardNumber == c.Controller.NetcardNumber) c.RegistryKey = key.KeyName;
  Log("LoadParam", "FillControllerInfoFromRegistry -> RegistryKeyPath: %s", c.RegistryKey.c_str());
  if (!HasAdapterKey(c, "FillControllerInfoFromRegistry")) return;
  std::string parameters = Service(c.RegistryKey) + "\\Parameters";
  CRegStore reg;
  if (reg.Open(HKEY_LOCAL_MACHINE, parameters, KEY_READ) == ERROR_SUCCESS) {
    reg.ReadDword("WanEndPoints", c.WanEndPoints);
    reg.ReadDword("BusType", c.BusType);
    reg.ReadDword("BusNumber", c.BusNumber);
    // Emptied first so that an address from an earlier load does not stay when the value is
    // absent.
    c.NetworkAddress.clear();
    reg.ReadString("NetworkAddress", c.NetworkAddress);
  }
  // The same CRegStore is opened again without a Close in between, here and in other methods, so
  // Open has to cope with an object that already holds a key.
  if (reg.Open(HKEY_LOCAL_MACHINE, PortKey(c, c.RegistryKey), KEY_READ) == ERROR_SUCCESS) ReadPortValues(reg, c);
  if (reg.Open(HKEY_LOCAL_MACHINE, parameters + "\\VendorSpec", KEY_READ) == ERROR_SUCCESS) {
    reg.ReadString("DeviceName", c.DeviceName);
    reg.ReadDword("MBDelay", c.MBDelay);
    reg.ReadDword("SlotNumber", c.SlotNumber);
    // The price belongs to the browser, not to the controller. Each controller loaded overwrites
    // it, so the last one whose VendorSpec key opens decides, and SaveRegistryData writes this one
    // value back to the adapters.
    ChargeUnitPrice = 0;
    reg.ReadDword("ChargeUnitPrice", ChargeUnitPrice);
  }
}

// Version and date are read from the service key without a number, so no adapter need be known. If
// the key can't be opened, both members keep their values.
void DataBrowserNT4::DriverInfoFromRegistry() {
  std::string path = Service(IsZelvNetInstalled() ? "ZelvanourNET" : "ZelvanourWAN") + "\\Parameters";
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

// Reads the outgoing lines first, adds the RAS names to them, and then reads the incoming numbers
// and the routes from the port's key. The lists are emptied before the key check, so a controller
// without an adapter key ends up with none instead of old ones.
void DataBrowserNT4::LoadNdisData(ControllerSettings& c) {
  c.NdisIn.clear();
  c.NdisOut.clear();
  if (!HasAdapterKey(c, "Ndis_Data")) return;
  std::string sub0 = Service(c.RegistryKey) + "\\Parameters\\0";
  DWORD first = FirstLineOf(c), last = first + c.Controller.Channels - 1;
  const char* port = IsSecondPort(c) ? "PortB" : "PortA";
  Log("LoadParam", "Ndis_Data -> Controller: %u, Path: %s, Loop: %u -> %u, PortString: %s", c.Controller.Controller,
      sub0.c_str(), first, last, port);
  CRegStore reg;
  if (reg.Open(HKEY_LOCAL_MACHINE, sub0, KEY_READ) == ERROR_SUCCESS) {
    reg.ReadDword("IsdnSwitchType", c.IsdnSwitchType);
    Log("LoadParam", "Ndis_Data -> D-Channel-Protocol: %u", c.IsdnSwitchType);
  }
  for (DWORD i = first; i <= last; ++i) {
    if (reg.Open(HKEY_LOCAL_MACHINE, sub0 + "\\" + std::to_string(i), KEY_READ) != ERROR_SUCCESS) continue;
    NdisOutEntry o;
    reg.ReadString("IsdnPhoneNumber", o.MSN);
    // Read second into the same string so that it wins. While the single number is switched on,
    // IsdnPhoneNumber holds the number presented and this value holds the line's own; without it
    // the first read stands.
    reg.ReadString(kOwnPhoneNumber, o.MSN);
    reg.ReadString("IsdnSpid", o.SPID);
    c.NdisOut.push_back(std::move(o));
  }
  Log("LoadParam", "Ndis_Data -> Ndis_Out Settings: %zu", c.NdisOut.size());
  // Has to follow the loop above, because it fills in entries that already exist and adds none.
  BrowseRASLines(c);
  for (std::size_t k = 0; k < c.NdisOut.size(); ++k) {
    const auto& o = c.NdisOut[k];
    Log("LoadParam", "NDIS_Out_Data (%zu/%zu) -> Controller: %u, Msn: %s, Spid: %s, Address: %s, Name: %s, Usage: %s",
        k + 1, c.NdisOut.size(), c.Controller.Controller, o.MSN.c_str(), o.SPID.c_str(), o.Address.c_str(),
        o.Name.c_str(), o.Usage.c_str());
  }
  if (c.NdisOut.empty()) Log("LoadParam", "No configured outgoing RAS-Lines found");
  if (reg.Open(HKEY_LOCAL_MACHINE, PortKey(c, c.RegistryKey), KEY_READ) != ERROR_SUCCESS) return;
  // Reading ends at the first missing number: with MSN1, MSN2 and MSN4 stored, two entries are
  // loaded. SaveNdisData therefore numbers them without gaps from 1.
  for (std::size_t k = 1;; ++k) {
    NdisInEntry in;
    if (reg.ReadString(Numbered("MSN", k), in.MSN) != ERROR_SUCCESS) break;
    DWORD lines = 0;
    reg.ReadDword(Numbered("LineCount", k), lines);
    in.LineCount = static_cast<WORD>(lines);
    c.NdisIn.push_back(std::move(in));
  }
  for (std::size_t k = 0; k < c.NdisIn.size(); ++k)
    Log("LoadParam", "NDIS_In_Data (%zu/%zu) -> Controller: %u, Msn: %s, Spid: %s, LineCount: %u", k + 1,
        c.NdisIn.size(), c.Controller.Controller, c.NdisIn[k].MSN.c_str(), c.NdisIn[k].SPID.c_str(),
        unsigned{c.NdisIn[k].LineCount});
  // The key opened for the incoming numbers is still open here, and the routes are read from it.
  ReadRoutes(reg, "Route", "Comment", false, c);
}

// Matches the entries of the RAS device list to this controller by the numbers in their addresses
// and copies address, usage and name into NdisOut. A netcard number of 0 can't be matched, so
// nothing is read then.
void DataBrowserNT4::BrowseRASLines(ControllerSettings& c) {
  WORD netcard = c.Controller.NetcardNumber;
  Log("LoadParam", "BrowseRASLines -> NetcardNumber: %u", unsigned{netcard});
  if (!netcard) return;
  CRegStore reg;
  if (reg.Open(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\RAS\\TAPI DEVICES\\ZelvanourWAN", KEY_READ) != ERROR_SUCCESS)
    return;
  Log("LoadParam", "BrowseRASLines -> RAS-Key opened successful");
  // The three lists run in parallel: the same index in each describes one RAS line.
  std::vector<std::string> address, usage, names;
  Log("LoadParam", "BrowseRASLines -> Reg-Read Address returned: %d", reg.ReadStringList("Address", address, false, false));
  Log("LoadParam", "BrowseRASLines -> Reg-Read Usage returned: %d", reg.ReadStringList("Usage", usage, false, false));
  Log("LoadParam", "BrowseRASLines -> Reg-Read Friendly Name returned: %d",
      reg.ReadStringList("Friendly Name", names, false, false));
  Log("LoadParam", "BrowseRASLines -> Array sizes: Address: %zu, Usage: %zu, Friendly Name: %zu", address.size(),
      usage.size(), names.size());
  // The blank after the number keeps card 1 from also matching an address that begins with 10.
  std::string prefix = std::to_string(netcard) + " ";
  // The marks count the lines of a card from 1, and the second port begins at 3. With 2 channels
  // it looks for " 3 " and " 4 "; the blanks on both sides keep 3 from matching 13.
  DWORD m = IsSecondPort(c) ? 3 : 1;
  std::vector<std::string> marks;
  for (DWORD l = m; l < m + c.Controller.Channels; ++l) {
    char mark[16];
    std::snprintf(mark, sizeof mark, " %u ", l);
    marks.push_back(mark);
  }
  Log("LoadParam", "BrowseRASLines -> sNum: %s, arFind-Size: %zu", prefix.c_str(), marks.size());
  std::size_t fill = c.NdisOut.size();
  for (std::size_t x = 0; x < address.size(); ++x) {
    const std::string& a = address[x];
    for (const auto& mark : marks) {
      if (a.compare(0, prefix.size(), prefix) != 0 || a.find(mark) == std::string::npos) continue;
      // Usage and name lists may be shorter than the address list; the missing texts are then left
      // empty.
      std::string u = x < usage.size() ? usage[x] : std::string();
      std::string n = x < names.size() ? names[x] : std::string();
      Log("LoadParam", "BrowseRASLines -> Line found => Address: %s, Usage: %s, Name: %s", a.c_str(), u.c_str(), n.c_str());
      // Matches beyond the number of outgoing lines are still logged but stored nowhere.
      if (fill == 0) continue;
      // Entries are filled from the back: with two lines the first match goes to index 1 and the
      // second to index 0.
      NdisOutEntry& o = c.NdisOut[--fill];
      o.Address = a;
      o.Usage = u;
      o.Name = n;
    }
  }
}

// The address and the charge price are written only while ZelvNet is installed; the protocol and
// the port values are written in either case, each if its key opens.
void DataBrowserNT4::SaveRegistryData(ControllerSettings& c) {
  if (!HasAdapterKey(c, "SaveRegistryData")) return;
  WORD n = static_cast<WORD>(c.Controller.Controller);
  std::string parameters = Service(c.RegistryKey) + "\\Parameters";
  CRegStore reg;
  if (IsZelvNetInstalled()) {
    // An empty address is not written, so the stored one stays.
    if (!c.NetworkAddress.empty() && reg.Open(HKEY_LOCAL_MACHINE, parameters, KEY_ALL_ACCESS) == ERROR_SUCCESS) {
      reg.WriteString("NetworkAddress", c.NetworkAddress);
      Log("LoadParam", "SaveRegistryData -> Write MACAddress: %s", c.NetworkAddress.c_str());
    }
    if (reg.Open(HKEY_LOCAL_MACHINE, parameters + "\\VendorSpec", KEY_ALL_ACCESS) == ERROR_SUCCESS &&
        reg.WriteDword("ChargeUnitPrice", ChargeUnitPrice) == ERROR_SUCCESS)
      Log("LoadParam", "SaveRegistryData -> Write ChargeUnitPrice: %u", ChargeUnitPrice);
  }
  if (reg.Open(HKEY_LOCAL_MACHINE, parameters + "\\0", KEY_ALL_ACCESS) == ERROR_SUCCESS) {
    // Stored once for the adapter, under Parameters\0 and not under PortA or PortB. Both ports of
    // a card share it, and the one saved last decides.
    reg.WriteDword("IsdnSwitchType", c.IsdnSwitchType);
    // The registry keeps the value, while this hands it to the driver at once. The result goes to
    // the log only, so a failed call does not undo what was written.
    bool ok = Send(ValueRequest(zelv::CFG_FCTN_DPROT, n, c.IsdnSwitchType));
    Log("LoadParam", "IOCTL - CFG_FCTN_DPROT: Contr: %u , DChPr: %u -> Return: %d", n, c.IsdnSwitchType, ok ? 1 : 0);
  }
  if (reg.Open(HKEY_LOCAL_MACHINE, PortKey(c, c.RegistryKey), KEY_ALL_ACCESS) == ERROR_SUCCESS) WritePortValues(reg, c);
}

// Writes the incoming numbers to the port's key and the outgoing numbers to the line subkeys,
// sending each to the driver as well. If the port's key can't be opened, the outgoing lines are
// still saved.
void DataBrowserNT4::SaveNdisData(ControllerSettings& c) {
  if (!HasAdapterKey(c, "SaveNdisData")) return;
  WORD n = static_cast<WORD>(c.Controller.Controller);
  std::string v = PortKey(c, c.RegistryKey);
  CRegStore reg;
  // zelvwan refuses to start a United States line without the MSN key.
  if (UsesSpid(IndexOf(c)) && reg.CreateKey(HKEY_LOCAL_MACHINE, v + "\\MSN") == ERROR_SUCCESS) WriteSpidPairs(reg, c);
  Log("LoadParam", "SaveNdisData -> Reg-Key incoming Data: %s", v.c_str());
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, v, KEY_ALL_ACCESS)) {
    Log("LoadParam", "SaveNdisData -> Opne NDIS-Key unsuccessful- Error: %d", rc);
  } else {
    Log("LoadParam", "SaveNdisData -> Reg-Key successfully opened");
    Log("LoadParam", "SaveNdisData -> Reg-Read: %s", v.c_str());
    // The old values go first, because loading reads on until a number is missing. If five were
    // stored and three are saved now, MSN4 and MSN5 would otherwise come back on the next load.
    DeleteNumberedValues(reg, {"MSN", "LineCount", "SPID"});
    for (std::size_t k = 0; k < c.NdisIn.size(); ++k) {
      const NdisInEntry& in = c.NdisIn[k];
      // The index counts from 0, so 10 is the eleventh number. MSN1 to MSN10 are written; the rest
      // are neither stored nor sent.
      if (k == kMaxIncomingNumbers) {
        Log("LoadParam", "SaveNdisData -> %s and the numbers after it are more than the driver reads", in.MSN.c_str());
        break;
      }
      std::string number = std::to_string(k + 1);
      reg.WriteString("MSN" + number, in.MSN);
      Log("LoadParam", "SaveNdisData -> Write NDIS_IN: %s, Number: %s, LineCount: %u", in.MSN.c_str(), number.c_str(),
          unsigned{in.LineCount});
      reg.WriteString("SPID" + number, in.SPID);
      reg.WriteDword("LineCount" + number, in.LineCount);
      bool ok = Send(MsnInRequest(zelv::CFG_FCTN_MSN_IN, n, in.MSN, in.LineCount));
      Log("LoadParam", "IOCTL - CFG_FCTN_MSN_IN -> ApplID: %d, Contr: %u, MSN: %s, LineCount: %u -> return: %d",
          zelv::kConfigTargetWan, n, in.MSN.c_str(), unsigned{in.LineCount}, ok ? 1 : 0);
    }
    reg.Close();
  }
  std::string sub0 = Service(c.RegistryKey) + "\\Parameters\\0\\";
  for (std::size_t j = 0; j < c.NdisOut.size(); ++j) {
    const NdisOutEntry& o = c.NdisOut[j];
    // zelvwan counts the lines over the whole adapter, from 1.
    DWORD line = FirstLineOf(c) + static_cast<DWORD>(j);
    // Open does not create the key here, so a line without a subkey is skipped entirely, including
    // its message to the driver.
    if (reg.Open(HKEY_LOCAL_MACHINE, sub0 + std::to_string(line), KEY_ALL_ACCESS) != ERROR_SUCCESS) continue;
    const std::string& number = EffectiveCallerId(c, o.MSN);
    reg.WriteString("IsdnPhoneNumber", number);
    // The own number is kept only while the single number replaces it. It has to be deleted
    // otherwise, because loading prefers it to IsdnPhoneNumber and would bring back an outdated
    // number.
    if (c.SingleCallerIDFlag)
      reg.WriteString(kOwnPhoneNumber, o.MSN);
    else
      reg.DeleteValue(kOwnPhoneNumber);
    reg.WriteString("IsdnSpid", o.SPID);
    reg.Close();
    bool ok = Send(CallerIdRequest(n, static_cast<WORD>(line + 1), number));
    Log("LoadParam", "IOCTL - CFG_FCTN_CALLERID -> ApplID: %d, Contr: %u, CallerID: %s, NDISLine: %u -> return: %d",
        zelv::kConfigTargetWan, n, number.c_str(), line + 1, ok ? 1 : 0);
  }
}


// Works on the port's key under the key name passed in, not on c->RegistryKey. ChangeRoute then
// gets the open key and does the change; false comes back before that if there is no such
// controller or the key can't be opened.
bool DataBrowserNT4::SaveRoutingData(int index, const std::string& keyName, const RoutingEntry& route, bool isNew) {
  ControllerSettings* c = ControllerAt(index);
  if (!c) return false;
  std::string v = PortKey(*c, keyName);
  CRegStore reg;
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, v, KEY_ALL_ACCESS)) {
    Log("LoadParam", "SaveRoutingData -> Open NDIS-Key unsuccessful- Error: %d", rc);
    return false;
  }
  Log("LoadParam", "SaveRoutingData -> Reg-Key incoming Data: %s", v.c_str());
  Log("LoadParam", "SaveRoutingData -> Reg-Key successfully opened");
  return ChangeRoute(index, reg, "Route", "Comment", false, route, isNew);
}

// The result argument is left untouched on the two early returns, so it tells something only after
// RemoveRoute has been reached.
bool DataBrowserNT4::DeleteRoutingData(int index, const std::string& keyName, int routeId, WORD& result) {
  ControllerSettings* c = ControllerAt(index);
  if (!c) return false;
  std::string v = PortKey(*c, keyName);
  CRegStore reg;
  Log("LoadParam", "DeleteRoutingData -> Reg-Key incoming Data: %s", v.c_str());
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, v, KEY_ALL_ACCESS)) {
    Log("LoadParam", "DeleteRoutingData -> Open NDIS-Key unsuccessful- Error: %d", rc);
    return false;
  }
  Log("LoadParam", "DeleteRoutingData -> Reg-Key successfully opened");
  return RemoveRoute(index, reg, "Route", "Comment", false, routeId, result);
}

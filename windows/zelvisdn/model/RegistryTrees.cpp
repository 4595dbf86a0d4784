// The registry trees that do not depend on the Windows version: the MSN
// lists under the maker's key, zelvcom's COM-port tree and the sharing
// client and service settings.
#include <cstdio>

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/ModelResource.h"
#include "windows/zelvisdn/model/RegStore.h"
#include "windows/zelvisdn/model/VinUtil.h"

namespace {

// Builds the key of one controller; number 2 gives the tree's path followed by "\Adapter2".
// Callers append subkeys with their own leading backslash.
std::string MsnKey(DWORD controller) { return std::string(regpath::kMsnTree) + "\\Adapter" + std::to_string(controller); }

// "MSN%d" and "SPID%d" from 1 to the first missing MSN. The SPIDs are
// read wherever they are stored: the D-channel protocol that says whether
// the line needs them is read only after the MSN tree.
void ReadMsnPairs(CRegStore& key, std::vector<MsnEntry>& list) {
  // Emptied first, so a second call for the same list replaces what an earlier one found.
  list.clear();
  for (std::size_t k = 1;; ++k) {
    MsnEntry e;
    // The numbering must have no gaps: with MSN1, MSN2 and MSN4 stored, two entries are read. An
    // MSN that is present but empty still counts as an entry.
    if (key.ReadString(Numbered("MSN", k), e.MSN) != ERROR_SUCCESS) break;
    // The result is ignored because a missing SPID simply leaves the entry's text empty.
    key.ReadString(Numbered("SPID", k), e.SPID);
    list.push_back(std::move(e));
  }
}

// The port's own caller number is kept beside the one the driver uses,
// which is the controller's single number while that is switched on.
constexpr const char* kOwnCallerId = "OwnCallerID";

// Pairs each registry value name with the field that holds it. LoadRegCOM and SaveComData both
// walk this table, so a new row is loaded and saved without further code.
const std::pair<const char*, std::string ComPortEntry::*> kModemTexts[] = {
    {"ModemComPort", &ComPortEntry::ModemComPort},       {"ModemResetString", &ComPortEntry::ModemResetString},
    {"ModemInitString", &ComPortEntry::ModemInitString}, {"ModemDialPrefix", &ComPortEntry::ModemDialPrefix},
    {"ModemDialString", &ComPortEntry::ModemDialString}, {"GSMComPort", &ComPortEntry::GSMComPort},
    {"GSMResetString", &ComPortEntry::GSMResetString},   {"GSMInitString", &ComPortEntry::GSMInitString},
    {"GSMDialPrefix", &ComPortEntry::GSMDialPrefix},     {"GSMDialString", &ComPortEntry::GSMDialString}};

}  // namespace

// ---- MSN tree ----

void DataBrowser::LoadMsnData(ControllerSettings& c) {
  // Fills the full list with MSN and SPID pairs, then one plain list for each of the five uses.
  // The adapter key is tried first for pairs stored directly in it, and the "All" subkey second;
  // since ReadMsnPairs clears its list, "All" wins when both exist. If neither is found, MsnAll
  // stays as it was.
  std::string k = MsnKey(c.Controller.Controller);
  CRegStore reg;
  if (reg.Open(HKEY_LOCAL_MACHINE, k, KEY_READ) == ERROR_SUCCESS) {
    std::vector<std::string> subkeys, values;
    reg.EnumSubkeys(subkeys);
    reg.EnumValueNames(values);
    if (!values.empty() && subkeys.empty()) ReadMsnPairs(reg, c.MsnAll);  // the older layout
    reg.Close();
  }
  // Written as "ALL" by the savers; registry key names ignore case, so both spellings reach the
  // same key.
  if (reg.Open(HKEY_LOCAL_MACHINE, k + "\\All", KEY_READ) == ERROR_SUCCESS) ReadMsnPairs(reg, c.MsnAll);
  reg.Close();
  const std::pair<const char*, std::vector<std::string>*> lists[] = {
      {"\\CAPI", &c.MsnCapi}, {"\\COM", &c.MsnCom}, {"\\NDIS", &c.MsnNdis}, {"\\POTS", &c.MsnPots}, {"\\TAPI", &c.MsnTapi}};
  for (const auto& [sub, list] : lists) {
    // Cleared before the open, so a missing subkey gives an empty list instead of stale numbers.
    list->clear();
    if (reg.Open(HKEY_LOCAL_MACHINE, k + sub, KEY_READ) != ERROR_SUCCESS) continue;
    std::vector<std::string> names;
    reg.EnumValueNames(names);
    // Takes every readable text whatever its value name is, so unlike ReadMsnPairs a gap in the
    // numbering does not end the list.
    for (const auto& name : names) {
      std::string text;
      if (reg.ReadString(name, text) == ERROR_SUCCESS) list->push_back(text);
    }
    reg.Close();
  }
}

// Prepares the keys the savers need, since those open without creating. CreateKey adds missing
// levels and merely opens existing ones, so calling this again keeps stored numbers.
void DataBrowser::CreateMsnKeyTree(DWORD controller) {
  CRegStore reg;
  std::string adapter = MsnKey(controller);
  for (const char* sub : {"ALL", "COM", "CAPI", "NDIS", "POTS", "TAPI"}) reg.CreateKey(HKEY_LOCAL_MACHINE, adapter + "\\" + sub);
}

// Returns the store it was given, now with the wanted key as its current key, or throws: code 513
// for "\ALL" and 518 for the other subkeys. The subkey needs its leading backslash because it is
// appended as it stands.
CRegStore& DataBrowser::OpenMsnKeyForWriting(CRegStore& reg, DWORD controller, const char* subkey) {
  if (reg.Open(HKEY_LOCAL_MACHINE, MsnKey(controller) + subkey, KEY_ALL_ACCESS) == ERROR_SUCCESS) return reg;
  if (std::string(subkey) == "\\ALL") throw CDataException(513, "SaveAllMsnData -> Key 'ALL' could not be opened for writing data");
  throw CDataException(518, std::string("SaveMsnData -> Key ") + subkey + " could not be opened for writing data");
}

// The subkeys must exist already. A key that cannot be opened throws and ends the whole save, so
// lists handled before it are already stored and later ones keep their old content. The extra copy
// for the driver is made on Windows 2000 and XP only.
void DataBrowser::SaveMsnTree(ControllerSettings& c) {
  SaveAllMsnData(c);
  DWORD n = c.Controller.Controller;
  SaveMsnData(n, "\\CAPI", c.MsnCapi);
  SaveMsnData(n, "\\COM", c.MsnCom);
  SaveMsnData(n, "\\NDIS", c.MsnNdis);
  SaveMsnData(n, "\\POTS", c.MsnPots);
  SaveMsnData(n, "\\TAPI", c.MsnTapi);
  DWORD os = GetOSType();
  if (os == OSTYPE_W2000 || os == OSTYPE_WXP) SaveCapiMsnForDrv(c);
}

void DataBrowser::SaveAllMsnData(ControllerSettings& c) {
  CRegStore reg;
  OpenMsnKeyForWriting(reg, c.Controller.Controller, "\\ALL");
  // Old values go first; otherwise shortening a list from three numbers to two would leave MSN3
  // behind and the loader would read it again.
  reg.DeleteAllValues();
  for (std::size_t k = 0; k < c.MsnAll.size(); ++k) {
    if (!c.MsnAll[k].SPID.empty()) reg.WriteString(Numbered("SPID", k + 1), c.MsnAll[k].SPID);
    // Always written, empty too: the loader stops at the first missing one.
    reg.WriteString(Numbered("MSN", k + 1), c.MsnAll[k].MSN);
  }
}

// Rewrites one list as MSN1, MSN2 and so on without gaps. An empty list leaves the key in place
// with no values.
void DataBrowser::SaveMsnData(DWORD controller, const std::string& subkey, const std::vector<std::string>& list) {
  CRegStore reg;
  OpenMsnKeyForWriting(reg, controller, subkey.c_str());
  reg.DeleteAllValues();
  for (std::size_t k = 0; k < list.size(); ++k) reg.WriteString(Numbered("MSN", k + 1), list[k]);
}

// ---- COM-port tree ----

void DataBrowser::LoadRegCOM(ControllerSettings& c, const std::string& parametersKey) {
  // Rebuilds the port list from the subkeys of the adapter key, whatever they are called. A port
  // that cannot be opened is skipped, and a value that cannot be read leaves the entry's default.
  c.ComPorts.clear();
  DWORD n = c.Controller.Controller;
  std::string adapter = parametersKey + "\\Adapter" + std::to_string(n);
  CRegStore reg;
  std::vector<std::string> keys;
  reg.EnumSubkeys(HKEY_LOCAL_MACHINE, adapter, keys);
  if (keys.empty()) {
    Log("LoadParam", "LoadRegCOM -> No COM-Ports for Adapter%u found in Registry", n);
    return;
  }
  for (const auto& name : keys) {
    if (reg.Open(HKEY_LOCAL_MACHINE, adapter + "\\" + name, KEY_READ) != ERROR_SUCCESS) continue;
    ComPortEntry p;
    reg.ReadString("CallerID", p.CallerID);
    // Read second on purpose: where the port's own number is stored it replaces the one the driver
    // uses, and where it is missing the first result stays.
    reg.ReadString(kOwnCallerId, p.CallerID);
    reg.ReadString("COMPort", p.COMPort);
    // The saver writes this as "MSN"; value names ignore case as well.
    reg.ReadString("Msn", p.MSN);
    reg.ReadDword("Protocol", p.Protocol);
    reg.ReadDword("Log", p.Log);
    reg.ReadDword("Enable", p.Enable);
    reg.ReadDword("NetcardNumber", p.NetcardNumber);
    // Code 5, for example, gives the text "T-Online" that AddModelResources registered. It is
    // looked up each time and not stored in the registry.
    p.ProtocolText = application_->LoadText(IDS_COM_PROTOCOL_BASE + p.Protocol);
    // Opening the MC subkey replaces the port key as the current key, so the port's own values
    // have to be read before this point.
    if (p.Protocol == kComProtocolAutoPort && reg.Open(HKEY_LOCAL_MACHINE, adapter + "\\" + name + "\\MC", KEY_READ) == ERROR_SUCCESS)
      for (const auto& [value, field] : kModemTexts) reg.ReadString(value, p.*field);
    reg.Close();
    c.ComPorts.push_back(std::move(p));
  }
}

// Replaces the adapter's ports in three stages: delete the stored port keys, write the current
// list as Port1, Port2 and so on, and send each port to the driver. Deleting first removes ports
// that are no longer in the list and closes gaps in the numbering.
void DataBrowser::SaveComData(ControllerSettings& c, const std::string& parametersKey) {
  DWORD n = c.Controller.Controller;
  // The service key is the one above the Parameters key that was given.
  std::string service = parametersKey.substr(0, parametersKey.rfind('\\'));
  std::string adapter = parametersKey + "\\Adapter" + std::to_string(n);
  Log("LoadParam", "SaveComData -> COMPath: %s", parametersKey.c_str());
  CRegStore reg;
  std::vector<std::string> keys;
  reg.EnumSubkeys(HKEY_LOCAL_MACHINE, adapter, keys);
  Log("LoadParam", "SaveComData -> arKeys.size: %zu", keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::string port = adapter + "\\" + keys[i];
    Log("LoadParam", "DeleteCOMPort -> Open Key: %s", (port + "\\MC").c_str());
    // The MC subkey goes before its port, because a key with subkeys cannot be deleted on the NT
    // line. Each key is also closed before its deletion: there, a deleted key lingers until its
    // last handle is closed, and creating it again would fail meanwhile.
    if (reg.Open(HKEY_LOCAL_MACHINE, port + "\\MC", KEY_ALL_ACCESS) == ERROR_SUCCESS) {
      Log("LoadParam", "DeleteCOMPort -> DeleteAllValues returned: %d", reg.DeleteAllValues());
      reg.Close();
      Log("LoadParam", "DeleteCOMPort -> DeleteKey '%s' returned: %d", (port + "\\MC").c_str(),
          reg.DeleteKey(HKEY_LOCAL_MACHINE, port + "\\MC"));
    }
    if (reg.Open(HKEY_LOCAL_MACHINE, port, KEY_ALL_ACCESS) == ERROR_SUCCESS) {
      reg.DeleteAllValues();
      Log("LoadParam", "SaveComData -> RegKey for Port%zu: %s", i + 1, port.c_str());
      reg.Close();
      Log("LoadParam", "DeleteCOMPort -> DeleteKey '%s' returned: %d", port.c_str(), reg.DeleteKey(HKEY_LOCAL_MACHINE, port));
    }
  }
  // zelvcom stops at the first adapter key that is missing: every
  // controller has one while the driver is installed.
  if (c.ComPorts.empty() && reg.Open(HKEY_LOCAL_MACHINE, parametersKey, KEY_READ) == ERROR_SUCCESS)
    reg.CreateKey(HKEY_LOCAL_MACHINE, adapter);
  reg.Close();
  for (std::size_t i = 0; i < c.ComPorts.size(); ++i) {
    const ComPortEntry& p = c.ComPorts[i];
    std::string port = adapter + "\\Port" + std::to_string(i + 1);
    Log("LoadParam", "SaveComData -> Path2: %s", port.c_str());
    // The opens inside this block only find out which level is missing, for the log. CreateKey
    // then works from the root with the full path and builds whatever levels are absent.
    if (reg.Open(HKEY_LOCAL_MACHINE, port, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
      bool haveAdapter = reg.Open(HKEY_LOCAL_MACHINE, adapter, KEY_ALL_ACCESS) == ERROR_SUCCESS;
      bool haveParameters = haveAdapter || reg.Open(HKEY_LOCAL_MACHINE, parametersKey, KEY_ALL_ACCESS) == ERROR_SUCCESS;
      if (!haveParameters && reg.Open(HKEY_LOCAL_MACHINE, service, KEY_ALL_ACCESS) != ERROR_SUCCESS)
        Log("LoadParam", "SaveComData -> COMDrv not exists");
      if (!haveParameters) Log("LoadParam", "SaveComData -> Parameters not exists");
      if (!haveAdapter) Log("LoadParam", "SaveComData -> Adapter%u not exists", n);
      Log("LoadParam", "SaveComData -> Port%zu not exists", i + 1);
      reg.CreateKey(HKEY_LOCAL_MACHINE, port);
      if (p.Protocol == kComProtocolAutoPort) {
        Log("LoadParam", "SaveComData -> MC for Port%zu not exists", i + 1);
        reg.CreateKey(HKEY_LOCAL_MACHINE, port + "\\MC");
      }
    }
    // Opened again because the current key may by now be the MC subkey, and the values below
    // belong to the port itself.
    if (reg.Open(HKEY_LOCAL_MACHINE, port, KEY_ALL_ACCESS) != ERROR_SUCCESS) continue;
    Log("LoadParam", "SaveComData -> Create Port%zu for Adapter%u", i + 1, n);
    // What the driver gets may be the controller's single number; the port's own number remains in
    // the entry and is stored separately below.
    const std::string& callerId = EffectiveCallerId(c, p.CallerID);
    reg.WriteString("CallerID", callerId);
    Log("LoadParam", "SaveComData -> RegWrite CallerID: %s", callerId.c_str());
    // The own number must be deleted when the flag is off, since LoadRegCOM would otherwise prefer
    // it to CallerID.
    if (c.SingleCallerIDFlag)
      reg.WriteString(kOwnCallerId, p.CallerID);
    else
      reg.DeleteValue(kOwnCallerId);
    reg.WriteString("COMPort", p.COMPort);
    Log("LoadParam", "SaveComData -> RegWrite COMPort: %s", p.COMPort.c_str());
    reg.WriteString("MSN", p.MSN);
    Log("LoadParam", "SaveComData -> RegWrite MSN: %s", p.MSN.c_str());
    reg.WriteDword("Protocol", p.Protocol);
    Log("LoadParam", "SaveComData -> RegWrite Protocol: %u", p.Protocol);
    reg.WriteDword("Log", p.Log);
    Log("LoadParam", "SaveComData -> RegWrite Log: %u", p.Log);
    reg.WriteDword("NetcardNumber", p.NetcardNumber);
    Log("LoadParam", "SaveComData -> RegWrite NetcardNumber: %u", p.NetcardNumber);
    reg.WriteDword("Enable", p.Enable);
    Log("LoadParam", "SaveComData -> RegWrite Enable: %u", p.Enable);
    // Creates the subkey or opens the one made above, and makes it the current key, so the port's
    // values must all be written by now.
    if (p.Protocol == kComProtocolAutoPort && reg.CreateKey(HKEY_LOCAL_MACHINE, port + "\\MC") == ERROR_SUCCESS) {
      Log("LoadParam", "SaveComData -> Create MC for Port%zu for Adapter%u", i + 1, n);
      for (const auto& [value, field] : kModemTexts) {
        reg.WriteString(value, p.*field);
        if (field == &ComPortEntry::ModemComPort)
          Log("LoadParam", "SaveComData -> RegWrite : ModemComPort %s", (p.*field).c_str());
        else
          Log("LoadParam", "SaveComData -> RegWrite %s: %s", value, (p.*field).c_str());
      }
    }
    reg.Close();
    auto request = ComPortRequest(static_cast<WORD>(n), p, callerId);
    Log("LoadParam", "IOCTL - CFG_FCTN_COMPORT -> ApplID: %d, Contr: %u, COM: %u, Prot: %u, MSN: %s, CallerID: %s",
        zelv::kConfigTargetCom, n, unsigned{ComPortNumber(p.COMPort)}, p.Protocol, p.MSN.c_str(), callerId.c_str());
    // Only the message to the driver is skipped; the port's registry values have been written
    // already and stay.
    if (!request) {
      Log("LoadParam", "IOCTL - CFG_FCTN_COMPORT -> %s is no COM port name", p.COMPort.c_str());
      continue;
    }
    Log("LoadParam", "IOCTL - CFG_FCTN_COMPORT -> Return: %d", Send(*request) ? 1 : 0);
  }
}

// ---- sharing settings ----
// capi2032 reads its server from the version key "1.0".

void DataBrowser::LoadVSClientData() {
  // A missing client key, or one without any version subkey, throws code 516. A missing
  // "1.0\Server" key below it is accepted: the method returns and the settings keep their present
  // values.
  CRegStore reg;
  std::vector<std::string> versions;
  if (reg.EnumSubkeys(HKEY_LOCAL_MACHINE, regpath::kVinShareClient, versions) != ERROR_SUCCESS)
    throw CDataException(516, "LoadVSClientData -> Key could not be found");
  if (versions.empty()) throw CDataException(516, "LoadVSClientData -> Key has no subkeys");
  if (reg.Open(HKEY_LOCAL_MACHINE, std::string(regpath::kVinShareClient) + "\\1.0\\Server", KEY_READ) != ERROR_SUCCESS)
    return;
  // ReadDword needs a DWORD while the setting is a WORD, so the port passes through a local and is
  // taken over only after a successful read.
  DWORD port = VinShare.ClientServerPort;
  reg.ReadDword("IPAddress", VinShare.ClientServerAddress);
  if (reg.ReadDword("Port", port) == ERROR_SUCCESS) VinShare.ClientServerPort = static_cast<WORD>(port);
  reg.ReadDword("ID", VinShare.ClientID);
  reg.ReadDword("Trace", VinShare.ClientTrace);
}

void DataBrowser::SaveVSClientData() {
  CRegStore reg;
  std::vector<std::string> versions;
  if (reg.EnumSubkeys(HKEY_LOCAL_MACHINE, regpath::kVinShareClient, versions) != ERROR_SUCCESS)
    throw CDataException(516, "SaveVSClientData -> Key could not be found");
  // Creates "1.0\Server" with its missing levels, so saving works even where LoadVSClientData
  // would find no version key. Only the client key itself has to be there.
  if (reg.CreateKey(HKEY_LOCAL_MACHINE, std::string(regpath::kVinShareClient) + "\\1.0\\Server") != ERROR_SUCCESS)
    throw CDataException(516, "SaveVSClientData -> Key could not be opened for writing data");
  reg.WriteDword("IPAddress", VinShare.ClientServerAddress);
  reg.WriteDword("Port", VinShare.ClientServerPort);
  // Trace and ID are reset to 0 on each save, whatever was loaded.
  reg.WriteDword("Trace", 0);
  reg.WriteDword("ID", 0);
}

void DataBrowser::LoadVSServerData() {
  CRegStore reg;
  // A missing or unreadable service key is no error here; all settings then stay as they are. Once
  // it is open, each value is optional in the same way.
  if (reg.Open(HKEY_LOCAL_MACHINE, regpath::kVinShareService, KEY_READ) != ERROR_SUCCESS) return;
  VinShareSettings& v = VinShare;
  reg.ReadDword("ServerIPAddress", v.ServerIPAddress);
  reg.ReadDword("ServerIPPort", v.ServerIPPort);
  reg.ReadDword("ForwardIncommingCalls", v.ForwardIncommingCalls);
  reg.ReadDword("LineInMax", v.LineInMax);
  reg.ReadDword("LineInReserved", v.LineInReserved);
  reg.ReadDword("ServerID", v.ServerID);
  reg.ReadDword("Trace", v.Trace);
  reg.ReadDword("UsedController", v.UsedController);
  reg.ReadString("LogFilePath", v.LogFilePath);
  reg.ReadString("IPAddressListPath", v.IPAddressListPath);
  // Stored paths can have any length, so they are cut to MAX_PATH characters, which is 260.
  if (v.LogFilePath.size() > MAX_PATH) v.LogFilePath.resize(MAX_PATH);
  if (v.IPAddressListPath.size() > MAX_PATH) v.IPAddressListPath.resize(MAX_PATH);
  v.Reserved1 = 0;
  v.Reserved2 = 0;
}

// Opens the service key without creating it, so a missing key throws just as missing rights do.
// ServerID and the two paths are loaded above but not written here, which leaves their stored
// values unchanged.
void DataBrowser::SaveVSServerData() {
  CRegStore reg;
  if (reg.Open(HKEY_LOCAL_MACHINE, regpath::kVinShareService, KEY_WRITE) != ERROR_SUCCESS)
    throw CDataException(513, "SaveVSServerData -> Key could not be opened for writing data");
  const VinShareSettings& v = VinShare;
  reg.WriteDword("ForwardIncommingCalls", v.ForwardIncommingCalls);
  reg.WriteDword("LineInMax", v.LineInMax);
  reg.WriteDword("LineInReserved", v.LineInReserved);
  reg.WriteDword("ServerIPAddress", v.ServerIPAddress);
  reg.WriteDword("ServerIPPort", v.ServerIPPort);
  reg.WriteDword("Trace", v.Trace);
  reg.WriteDword("UsedController", v.UsedController);
}

// The virtual COM ports of the three variants: zelvcom's tree below the
// variant's Parameters key, and the system's own records of taken COM
// names (2000/XP the COM Name Arbiter's bit map, 95/98 the serial device
// map and a root-enumerated "ports" instance per port).
#include <algorithm>
#include <functional>

#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/RegStore.h"

namespace {

// 32 bytes of 8 bits give one bit for each of the 256 numbers below; the two constants have to
// change together.
constexpr std::size_t kComDbSize = 32;
constexpr unsigned kComDbNumbers = 256;
constexpr const char* kSerialMap = "Hardware\\DEVICEMAP\\SERIALCOMM";
constexpr const char* kRootPorts = "Enum\\Root\\ports";
constexpr unsigned kMaxPortInstances = 63;

// The COM numbers the bit map holds.
WORD MappedComNumber(const std::string& name) {
  // 0 stands for "no bit in the map" and is ignored by SetComBit. A number such as 300 lies beyond
  // the map and becomes 0 too.
  WORD com = ComPortNumber(name);
  return com >= 1 && com <= kComDbNumbers ? com : 0;
}

// Changes "ComDB" in place. Only a map that could be read is written back,
// whole: a longer one keeps its bytes beyond the first 32.
void ChangeComDb(const std::function<void(std::vector<BYTE>&)>& change) {
  CRegStore reg;
  // Without the arbiter's key there is nothing to keep in step, and the key is not created.
  if (reg.Open(HKEY_LOCAL_MACHINE, regpath::kComNameArbiter, KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
  std::vector<BYTE> db(kComDbSize, 0);
  DWORD size = kComDbSize;
  LONG rc = reg.ReadRaw("ComDB", db.data(), size);
  // The size now holds the length the value needs, so the second read fetches the whole map.
  if (rc == ERROR_MORE_DATA) {
    db.assign(size, 0);
    rc = reg.ReadRaw("ComDB", db.data(), size);
  }
  // Leaving here matters: after a failed read the buffer holds only zeros, and writing it would
  // release every reserved name.
  if (rc != ERROR_SUCCESS) return;
  // Cuts the buffer to the bytes really read, so that a shorter map shows its true length to the
  // change.
  db.resize(size);
  change(db);
  reg.WriteBinary("ComDB", db.data(), static_cast<DWORD>(db.size()));
}

// A shorter map grows to 32 bytes for a name it has no bit for.
void SetComBit(std::vector<BYTE>& db, WORD com, bool taken) {
  // For 0 the subtraction below would wrap around to a huge index.
  if (!com) return;
  // A bit that the map lacks counts as free, so releasing it needs no growth. Taking COM12 in a
  // one-byte map needs byte 1 and extends the map to 32 bytes, which is enough for COM256 in byte
  // 31.
  if ((com - 1u) / 8 >= db.size()) {
    if (!taken) return;
    db.resize(kComDbSize, 0);
  }
  // COM1 is bit 0 of byte 0. COM5 is bit 4 of byte 0 (0x10), COM12 is bit 3 of byte 1 (0x08).
  BYTE bit = static_cast<BYTE>(1u << ((com - 1u) % 8));
  if (taken)
    db[(com - 1u) / 8] |= bit;
  else
    db[(com - 1u) / 8] &= static_cast<BYTE>(~bit);
}

// The port names of the controller's keys in zelvcom's tree.
std::vector<std::string> StoredPortNames(const std::string& parametersKey, DWORD controller) {
  std::string adapter = parametersKey + "\\Adapter" + std::to_string(controller);
  CRegStore reg;
  std::vector<std::string> keys, names;
  reg.EnumSubkeys(HKEY_LOCAL_MACHINE, adapter, keys);
  // A key that cannot be opened or has no "COMPort" is passed over, so the result may be shorter
  // than the list of keys.
  for (const auto& k : keys) {
    std::string name;
    if (reg.Open(HKEY_LOCAL_MACHINE, adapter + "\\" + k, KEY_READ) == ERROR_SUCCESS &&
        reg.ReadString("COMPort", name) == ERROR_SUCCESS)
      names.push_back(name);
  }
  return names;
}

}  // namespace

// Changes the model only, not the registry. The name must match exactly, and all entries of that
// name go.
void DataBrowser::ForgetComPort(DWORD controller, const std::string& portName) {
  for (auto& c : Controllers) {
    if (c.Controller.Controller != controller) continue;
    c.ComPorts.erase(std::remove_if(c.ComPorts.begin(), c.ComPorts.end(),
                                    [&](const ComPortEntry& p) { return p.COMPort == portName; }),
                     c.ComPorts.end());
  }
}

// ---- Windows NT 4 ----

void DataBrowserNT4::LoadComData(ControllerSettings& c) { LoadRegCOM(c, regpath::kComDriverNT); }
void DataBrowserNT4::SaveControllerComData(ControllerSettings& c) { SaveComData(c, regpath::kComDriverNT); }

// Takes the port out of the model and the driver's tree; this variant keeps no further system
// record. The result is that of the tree.
bool DataBrowserNT4::DeleteCOMPort(DWORD controller, const std::string& portName) {
  ForgetComPort(controller, portName);
  return CConfigUtil::DeleteCOMPort(controller, portName, regpath::kComDriverNT);
}

bool DataBrowserNT4::AddCOMPort(DWORD controller, const ComPortEntry& port, DWORD& portNumber) {
  return CConfigUtil::AddCOMPort(controller, port, regpath::kComDriverNT, portNumber);
}

// ---- Windows 2000 and XP ----

void DataBrowserW2K::LoadComData(ControllerSettings& c) { LoadRegCOM(c, regpath::kComDriverW2K); }

void DataBrowserW2K::SaveControllerComData(ControllerSettings& c) {
  // The names the tree held are released and the ports' names taken, so
  // that a renamed port does not keep its old name reserved.
  std::vector<std::string> before = StoredPortNames(regpath::kComDriverW2K, c.Controller.Controller);
  // Release comes before take, so a name in both lists stays reserved; the other way round an
  // unchanged port would lose its bit. When COM12 is renamed to COM13, byte 1 goes from 0x08 to 0
  // and then to 0x10. Both steps work on one copy of the map and are written at once.
  ChangeComDb([&](std::vector<BYTE>& db) {
    for (const auto& name : before) SetComBit(db, MappedComNumber(name), false);
    for (const auto& p : c.ComPorts) SetComBit(db, MappedComNumber(p.COMPort), true);
  });
  // The rewrite comes last because the old names were read from this very tree and are gone
  // afterwards.
  SaveComData(c, regpath::kComDriverW2K);
}

// A name without a bit skips the map altogether. The return value speaks for the driver's tree
// only, not for the map.
bool DataBrowserW2K::DeleteCOMPort(DWORD controller, const std::string& portName) {
  if (WORD com = MappedComNumber(portName)) ChangeComDb([&](std::vector<BYTE>& db) { SetComBit(db, com, false); });
  ForgetComPort(controller, portName);
  return CConfigUtil::DeleteCOMPort(controller, portName, regpath::kComDriverW2K);
}

// No bit is set here; SaveControllerComData enters the names of the model's ports in the map.
bool DataBrowserW2K::AddCOMPort(DWORD controller, const ComPortEntry& port, DWORD& portNumber) {
  return CConfigUtil::AddCOMPort(controller, port, regpath::kComDriverW2K, portNumber);
}

// ---- Windows 95 and 98 ----

void DataBrowserW9x::LoadComData(ControllerSettings& c) { LoadRegCOM(c, regpath::kComDriverNT); }
void DataBrowserW9x::SaveControllerComData(ControllerSettings& c) { SaveComData(c, regpath::kComDriverNT); }

// Removes the system's two records first, then the port in the model and in the driver's tree.
// Trouble with the system records is logged and does not stop the rest, and the result is that of
// the tree.
bool DataBrowserW9x::DeleteCOMPort(DWORD controller, const std::string& portName) {
  Log("LoadParam", "DeleteCOMPort -> Contr: %u , COM-Port: %s", controller, portName.c_str());
  Log("LoadParam", "DeleteCOMPort -> Open RegKey: %s", kSerialMap);
  CRegStore reg;
  // Both conditions hold an error code, so a branch is entered on failure; "deleted" is nonzero
  // when the value could not be deleted.
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, kSerialMap, KEY_ALL_ACCESS)) {
    Log("LoadParam", "DeleteCOMPort -> Open Reg-Key: %s with ALL_ACCESS failed (Error: %d)", kSerialMap, rc);
  } else if (LONG deleted = reg.DeleteValue(portName)) {
    Log("LoadParam", "DeleteCOMPort -> Delete Reg-Value: %s failed (Error: %d)", portName.c_str(), deleted);
  } else {
    Log("LoadParam", "DeleteCOMPort -> Reg-Value: %s deleted successfully", portName.c_str());
  }
  std::vector<std::string> instances;
  reg.EnumSubkeys(HKEY_LOCAL_MACHINE, kRootPorts, instances);
  Log("LoadParam", "DeleteCOMPort -> Reg-Key: %s has %zu subkeys", kRootPorts, instances.size());
  for (const auto& k : instances) {
    std::string path = std::string(kRootPorts) + "\\" + k;
    // Declared inside the loop, so a value that is missing cannot be mistaken for that of the
    // previous instance.
    std::string maker, name;
    if (reg.Open(HKEY_LOCAL_MACHINE, path, KEY_READ) != ERROR_SUCCESS) continue;
    reg.ReadString("Mfg", maker);
    reg.ReadString("PortName", name);
    // The maker is compared as well, because another maker's instance may carry the same port name
    // and must stay.
    if (maker != "Zelvanour AG" || name != portName) continue;
    // The read handle is given up before the key it refers to is emptied and deleted.
    reg.Close();
    reg.DeleteAllValues(HKEY_LOCAL_MACHINE, path);
    reg.Close();
    // The key is deleted within the arguments of this Log call, so removing the log line would
    // leave the key in place.
    Log("LoadParam", "DeleteCOMPort -> Reg-Key: %s deleted. Return: %d", path.c_str(),
        reg.DeleteKey(HKEY_LOCAL_MACHINE, path));
    break;
  }
  // The port leaves the model first: the rewrite of the controller's tree
  // must not bring it back.
  ForgetComPort(controller, portName);
  bool deleted = CConfigUtil::DeleteCOMPort(controller, portName, regpath::kComDriverNT);
  // Writes the remaining ports anew and so closes the gap: with COM6, COM7 and COM8 as Port1 to
  // Port3, deleting COM7 moves COM8 to Port2 and Port3 disappears.
  for (auto& c : Controllers)
    if (c.Controller.Controller == controller) SaveComData(c, regpath::kComDriverNT);
  return deleted;
}

bool DataBrowserW9x::AddCOMPort(DWORD controller, const ComPortEntry& port, DWORD& portNumber) {
  // The system's records only for a port that zelvcom's tree took.
  if (!CConfigUtil::AddCOMPort(controller, port, regpath::kComDriverNT, portNumber)) return false;
  // This call reports nothing back, so true means that the tree took the port, not that the
  // system's records were written.
  CreateW9xComRegValue(port.COMPort);
  return true;
}

// Makes the two records that DeleteCOMPort looks for: a value in the serial device map, named
// after the port and holding its name, and a VINCOM instance below the root ports. A map that
// cannot be opened does not prevent the instance.
void DataBrowserW9x::CreateW9xComRegValue(const std::string& portName) {
  Log("LoadParam", "CreateW9xComRegValue -> COM-Ports: %s", portName.c_str());
  Log("LoadParam", "CreateW9xComRegValue -> Open RegKey: %s", kSerialMap);
  CRegStore reg;
  if (reg.Open(HKEY_LOCAL_MACHINE, kSerialMap, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
    if (reg.CreateKey(HKEY_LOCAL_MACHINE, kSerialMap) == ERROR_SUCCESS)
      Log("LoadParam", "CreateW9xComRegValue -> SERIALCOMM Key was created");
  }
  // Opened again in either case, since the first attempt may have failed for want of the key just
  // created.
  if (reg.Open(HKEY_LOCAL_MACHINE, kSerialMap, KEY_ALL_ACCESS) == ERROR_SUCCESS) {
    reg.WriteString(portName, portName);
    Log("LoadParam", "CreateW9xComRegValue -> DevMap RegWrite Portname: %s", portName.c_str());
  }
  if (!reg.KeyExists(HKEY_LOCAL_MACHINE, kRootPorts) && reg.CreateKey(HKEY_LOCAL_MACHINE, kRootPorts) == ERROR_SUCCESS)
    Log("LoadParam", "CreateW9xComRegValue -> ports Key was created");
  unsigned i = 1;
  std::string path = std::string(kRootPorts) + "\\" + Numbered("VINCOM", i);
  Log("LoadParam", "CreateW9xComRegValue -> Check Reg-Key: %s", path.c_str());
  // Looks for the lowest unused number, at most 64. With VINCOM1 and VINCOM2 present it ends at 3;
  // the number has nothing to do with the COM number or the port's number in the tree.
  while (reg.KeyExists(HKEY_LOCAL_MACHINE, path) && i < kMaxPortInstances + 1) {
    std::string next = std::string(kRootPorts) + "\\" + Numbered("VINCOM", ++i);
    Log("LoadParam", "CreateW9xComRegValue -> Reg-Key: %s -> found, New check Path: %s", path.c_str(), next.c_str());
    path = next;
  }
  if (LONG rc = reg.Open(HKEY_LOCAL_MACHINE, kRootPorts, KEY_ALL_ACCESS)) {
    Log("LoadParam", "CreateW9xComRegValue -> Open Reg-Key: %s with ALL_ACCESS failed (Error: %d)", kRootPorts, rc);
    return;
  }
  // The subkey is created relative to the open root key, so its name must be built from the same i
  // as the path, which is opened next for the values.
  if (LONG rc = reg.CreateSubkey(Numbered("VINCOM", i))) {
    Log("LoadParam", "CreateW9xComRegValue -> Create SubKey: %s failed (Error: %d)", path.c_str(), rc);
    return;
  }
  if (reg.Open(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS) != ERROR_SUCCESS) return;
  Log("LoadParam", "CreateW9xComRegValue -> Create Port: %s", path.c_str());
  std::string friendly = "Zelvanour (" + portName + ")";
  // Written as four binary zero bytes, not as a DWORD value.
  const BYTE noFlags[4] = {};
  reg.WriteString("Class", "ports");
  Log("LoadParam", "CreateW9xComRegValue -> RegWrite Class: ports");
  reg.WriteBinary("ConfigFlags", noFlags, sizeof noFlags);
  Log("LoadParam", "CreateW9xComRegValue -> RegWrite ConfigFlags: %d", 0);
  reg.WriteString("DeviceDesc", "Zelvanour Modem");
  Log("LoadParam", "CreateW9xComRegValue -> RegWrite DeviceDesc: Zelvanour Modem");
  reg.WriteString("Driver", "ports\\ZelvanourCOM");
  Log("LoadParam", "CreateW9xComRegValue -> RegWrite Driver: %s", "ports\\ZelvanourCOM");
  reg.WriteString("FriendlyName", friendly);
  Log("LoadParam", "CreateW9xComRegValue -> RegWrite FriendlyName: %s", friendly.c_str());
  reg.WriteString("HardwareID", "VINCOM95");
  Log("LoadParam", "CreateW9xComRegValue -> RegWrite HardwareID: %s", "VINCOM95");
  // DeleteCOMPort recognises its own instances by this text and by "PortName" below. If it changes
  // here, it has to change there too, or the instances will stay behind.
  reg.WriteString("Mfg", "Zelvanour AG");
  Log("LoadParam", "CreateW9xComRegValue -> RegWrite Mfg: %s", "Zelvanour AG");
  reg.WriteDword("NoSetupUI", 1);
  Log("LoadParam", "CreateW9xComRegValue -> RegWrite NoSetupUI: 1");
  reg.WriteString("PortName", portName);
  Log("LoadParam", "CreateW9xComRegValue -> RegWrite PortName: %s", portName.c_str());
}

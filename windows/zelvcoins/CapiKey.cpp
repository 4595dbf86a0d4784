// The CAPI20 description of the maker's controllers: HKLM\Software\CAPI20\<n>
// with NumberOfControllers, Manufacturer and DeviceName, and one subkey per
// controller with its B channels.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/Registry.h"
#include "platform/win32/WinError.h"
#include "windows/zelvcoins/CoInstaller.h"

namespace zelvcoins {

namespace {

// Turns the installed adapters' registry values into one CAPI20 entry and deletes such entries
// again. BuildCAPIKey takes instance numbers from MakersAdapters, reads each one's family and
// type, lets AddControllers collect Controller records and writes those as numbered subkeys under
// a free entry name. RemoveCAPIKey goes by the manufacturer text instead. The two share nothing
// but the registry, and building does not replace an earlier entry, so a rebuild has to remove
// first.
struct Controller {
  DWORD cardType;
  DWORD channels;
};

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// above 127 can give.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A REG_SZ value, or "" when it cannot be read (a silent read).
std::string ReadText(HKEY key, const char* name) {
  // The buffer is zeroed and one byte is held back from the query, so the text ends in a null even
  // if the stored data has none.
  char text[260] = {};
  DWORD size = sizeof text - 1;
  DWORD type = 0;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) != ERROR_SUCCESS) return {};
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  return std::string(text, strnlen(text, size));
}

// A REG_DWORD value; a failure is shown (not a silent read).
bool ReadDword(const Session& s, HKEY key, const std::string& path, const char* name, DWORD* value) {
  DWORD type = 0, size = sizeof *value;
  LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  // Success alone does not prove a number: a REG_SZ "ab" takes 3 bytes and would fit into the
  // DWORD. Such a value is reported as ERROR_INVALID_DATA.
  if (r == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof *value)) r = ERROR_INVALID_DATA;
  if (r == ERROR_SUCCESS) return true;
  char module[400];
  std::snprintf(module, sizeof module, "RegQueryValueEx(%s,%s)", path.c_str(), name);
  RegistryError(s, module, static_cast<DWORD>(r));
  return false;
}

// Returns null on failure; otherwise the caller must close the key.
HKEY OpenNetClass(REGSAM access) {
  HKEY key = nullptr;
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, kNetClassPath, 0, access, &key) == ERROR_SUCCESS ? key : nullptr;
}

// The controllers an adapter adds, by its family and type.
void AddControllers(DWORD family, DWORD type, std::vector<Controller>& list) {
  family &= 0xFFFF;
  type &= 0xFFFF;
  // One controller with 2 channels unless a rule below says otherwise. Family 1 type 16 gives two
  // of 2 channels, family 3 gives one of 30, and family 7 type 2 gives two of 2.
  DWORD count = 1, channels = 2;
  if ((family == 1 || family == 4) && (type == 16 || type == 20 || type == 23)) count = 2;
  if (family == 3 || family == 6) channels = 30;
  if (family == 7 && type == 2) count = 2;
  for (DWORD i = 0; i < count; ++i) list.push_back({type, channels});
}

LONG SetDword(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LONG SetText(HKEY key, const char* name, const std::string& text) {
  // The size includes the terminating null, as REG_SZ data should.
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

// The names of a key's subkeys.
std::vector<std::string> Subkeys(HKEY key) {
  std::vector<std::string> names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    // RegEnumKeyExA overwrites size with the length of the name, so it is set afresh for each
    // index. The names are gathered before a caller deletes anything, because deleting during the
    // enumeration would shift the indexes.
    DWORD size = sizeof name;
    if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  return names;
}

}  // namespace

std::vector<int> MakersAdapters(const Session&, bool* classKeyOpened) {
  std::vector<int> found;
  HKEY cls = OpenNetClass(KEY_READ);
  // Lets the caller tell "no adapters" from "class key not opened", since both return an empty
  // list.
  if (classKeyOpened) *classKeyOpened = cls != nullptr;
  if (!cls) return found;
  for (int i = 0; i < kInstances; ++i) {
    char name[32];
    // Instance 12 becomes "0012\VendorSpecific". Numbers may have gaps, so a key that does not
    // open is skipped and the search goes on.
    std::snprintf(name, sizeof name, "%04d\\VendorSpecific", i);
    HKEY vs = nullptr;
    if (RegOpenKeyExA(cls, name, 0, KEY_READ, &vs) != ERROR_SUCCESS) continue;
    if (Upper(ReadText(vs, "DeviceName")) == Upper(kAdapterName)) found.push_back(i);
    RegCloseKey(vs);
  }
  RegCloseKey(cls);
  return found;
}

DWORD BuildCAPIKey(const Session& s) {
  Log("CoInstaller: BuildCAPIKey -> Entry\n");
  std::vector<Controller> controllers;
  for (int i : MakersAdapters(s)) {
    Log("BuildCAPIKey: Found Zelvanour Adapter (NetcardNumber: %d)\n", i);
    char name[32];
    std::snprintf(name, sizeof name, "%04d\\VendorSpecific", i);
    std::string path = std::string(kNetClassPath) + "\\" + name;
    HKEY vs = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &vs) != ERROR_SUCCESS) continue;
    DWORD family = 0, type = 0;
    // The && stops at the first value that fails, so an adapter causes at most one error box; it
    // then adds no controllers.
    bool ok = ReadDword(s, vs, path, "CardFamily", &family) && ReadDword(s, vs, path, "CardType", &type);
    RegCloseKey(vs);
    if (ok) AddControllers(family, type, controllers);
  }
  for (std::size_t j = 0; j < controllers.size(); ++j)
    Log("CoInstaller: BuildCAPIKey -> CAPI-Contr. %d/%d: Type: $%X, Lines: %d\n", static_cast<int>(j + 1),
        static_cast<int>(controllers.size()), controllers[j].cardType, controllers[j].channels);
  // Without controllers the CAPI20 key is not even created, and that counts as success.
  if (controllers.empty()) return ERROR_SUCCESS;

  HKEY capi = nullptr;
  LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kCapi20Path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                           nullptr, &capi, nullptr);
  if (r != ERROR_SUCCESS) {
    Log("CoInstaller: BuildCAPIKey -> CAPI20 key failed $%08X\n", static_cast<DWORD>(r));
    return static_cast<DWORD>(r);
  }
  // The first free entry that ZelvCAPI looks at.
  DWORD n = 0;
  // With entries 1 and 2 present n becomes 3, which also ends the loop; n stays 0 when all names
  // are taken.
  for (DWORD i = 1; i <= kMaxCapi20Entry && !n; ++i) {
    HKEY probe = nullptr;
    if (RegOpenKeyExA(capi, std::to_string(i).c_str(), 0, KEY_READ, &probe) == ERROR_SUCCESS) {
      RegCloseKey(probe);
    } else {
      n = i;
    }
  }
  if (!n) {
    RegCloseKey(capi);
    Log("CoInstaller: BuildCAPIKey -> no free CAPI20 entry from 1 to %u!\n", kMaxCapi20Entry);
    return ERROR_NO_MORE_ITEMS;
  }
  HKEY entry = nullptr;
  r = RegCreateKeyExA(capi, std::to_string(n).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                      &entry, nullptr);
  if (r == ERROR_SUCCESS) {
    // From here r carries the first error: each later write is skipped once one has failed, and
    // that error is returned.
    r = SetDword(entry, "NumberOfControllers", static_cast<DWORD>(controllers.size()));
    if (r == ERROR_SUCCESS) r = SetText(entry, "Manufacturer", kManufacturer);
    if (r == ERROR_SUCCESS) r = SetText(entry, "DeviceName", "CAPI20" + std::to_string(n));
    for (std::size_t j = 0; r == ERROR_SUCCESS && j < controllers.size(); ++j) {
      HKEY c = nullptr;
      // Controllers are numbered from 1 in the order collected, so records of 2, 2 and 30 channels
      // become subkeys 1, 2 and 3.
      r = RegCreateKeyExA(entry, std::to_string(j + 1).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                          nullptr, &c, nullptr);
      if (r == ERROR_SUCCESS) {
        r = SetDword(c, "Channels", controllers[j].channels);
        RegCloseKey(c);
      }
    }
    RegCloseKey(entry);
  }
  RegCloseKey(capi);
  if (r != ERROR_SUCCESS) {
    Log("CoInstaller: BuildCAPIKey -> CAPI20 entry %u could not be written ($%08X)\n", n, static_cast<DWORD>(r));
    return static_cast<DWORD>(r);
  }
  return ERROR_SUCCESS;
}

void RemoveCAPIKey(const Session& s) {
  Log("CoInstaller: RemoveCAPIKey -> Entry\n");
  HKEY capi = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kCapi20Path, 0, KEY_ALL_ACCESS, &capi) != ERROR_SUCCESS) return;
  // Every entry by its real name (names need not run 1 … N).
  for (const auto& name : Subkeys(capi)) {
    HKEY entry = nullptr;
    if (RegOpenKeyExA(capi, name.c_str(), 0, KEY_ALL_ACCESS, &entry) != ERROR_SUCCESS) continue;
    std::string manufacturer = ReadText(entry, "Manufacturer");
    // A substring match without regard to case. An entry with no readable Manufacturer gives ""
    // and is therefore kept.
    if (Upper(manufacturer).find("ZELVANOUR") == std::string::npos) {
      Log("CoInstaller: RemoveCAPIKey -> CAPI-Key: %d is from Mannufacturer: \"%s\"\n", std::atoi(name.c_str()),
          manufacturer.c_str());
      RegCloseKey(entry);
      continue;
    }
    DWORD count = 0;
    ReadDword(s, entry, std::string(kCapi20Path) + "\\" + name, "NumberOfControllers", &count);
    // RegDeleteKeyA refuses a key that still has subkeys, so these go first. They are found by
    // enumeration and not by NumberOfControllers, which may disagree.
    for (const auto& controller : Subkeys(entry)) RegDeleteKeyA(entry, controller.c_str());
    RegCloseKey(entry);
    RegDeleteKeyA(capi, name.c_str());
  }
  // Checked after the deletions: the CAPI20 key itself goes only if no entry of another maker is
  // left.
  bool empty = Subkeys(capi).empty();
  RegCloseKey(capi);
  if (empty) RegDeleteKeyA(HKEY_LOCAL_MACHINE, kCapi20Path);
}

}  // namespace zelvcoins

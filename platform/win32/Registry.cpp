/*
 * Implements the ANSI registry calls on top of the calling machine's hive, with a simple access
 * model beside it. A call takes the hive's mutex, lets Resolve turn the HKEY into a key node, a
 * normalised path and its access rights, checks those rights and then works on the node. Opening
 * and creating go through Grant, which fixes the rights a new handle carries, while protection is
 * kept per machine as a list of path prefixes. Paths in that list and in handles share one
 * upper-case form, which prefix matching depends on. Access is enforced on the NT family only.
 */
#include "platform/win32/Registry.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/registry/Hive.h"
#include "platform/win32/ProcessState.h"
#include "platform/world/Machine.h"

using emu::Machine;
using emu::registry::KeyPtr;
using namespace emu::win32;

namespace {

// ---- protection table (machine-local) ---------------------------------------

std::string RootLongName(std::string_view first) {
  // An unknown root name is kept as given, so the path still has a first component and simply
  // matches no real root.
  std::string name = emu::registry::RootLongName(first);
  return name.empty() ? std::string(first) : name;
}

// Upper-cased components with the root in its long form.
std::vector<std::string> NormalPath(std::string_view path) {
  // The root is expanded before the upper-casing, so both forms of a root end up equal.
  // "HKEY_LOCAL_MACHINE\Software" becomes the components HKEY_LOCAL_MACHINE and SOFTWARE. The cast
  // to unsigned char is needed because toupper is undefined for negative char values.
  auto parts = emu::registry::SplitPath(path);
  if (!parts.empty()) parts[0] = RootLongName(parts[0]);
  for (auto& p : parts)
    for (char& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return parts;
}

// One table per machine, with a mutex of its own. Registry calls reach it while holding the hive's
// mutex, so code holding this one must not go on to take the hive's.
struct RegistrySecurity {
  std::mutex mutex;
  std::vector<std::pair<std::vector<std::string>, KeyProtection>> entries;
};

// The longest matching prefix decides, so a key inherits from its nearest ancestor with an entry.
// With HKLM\SOFTWARE read-only and HKLM\SOFTWARE\Open set to kNone, a key below Open matches with
// length 2 and then 3, and gets kNone whatever the order of the entries.
KeyProtection ProtectionOf(Machine& machine, const std::vector<std::string>& path) {
  auto* sec = machine.Locals().Find<RegistrySecurity>();
  if (!sec) return KeyProtection::kNone;
  std::lock_guard lock(sec->mutex);
  std::size_t best = 0;
  KeyProtection result = KeyProtection::kNone;
  for (const auto& [prefix, protection] : sec->entries) {
    // A prefix longer than the path cannot match, and testing this first keeps std::equal from
    // reading past the end of path. Whole components are compared, so an entry for SOFT does not
    // cover SOFTWARE.
    if (prefix.size() > path.size() || prefix.size() < best) continue;
    if (std::equal(prefix.begin(), prefix.end(), path.begin())) {
      best = prefix.size();
      result = protection;
    }
  }
  return result;
}

// ---- key handles ---------------------------------------------------------

struct RegKeyObject : KernelObject {
  // Holding the node keeps it readable after the key was deleted, which lets Resolve see the
  // deleted flag.
  KeyPtr key;
  std::vector<std::string> path;  // normalised
  // Set when the handle is opened and not recomputed, so a later change of protection leaves the
  // access of open handles as it was.
  REGSAM access = 0;
};

// What one call works with, filled either from a handle's object or afresh from a predefined root,
// so the calls need not tell the two apart.
struct OpenKey {
  KeyPtr key;
  std::vector<std::string> path;
  REGSAM access = 0;
};

bool SecurityEnforced(Machine& machine) { return emu::IsWindowsNT(machine.Os()); }

// The most a key allows the calling process.
REGSAM MostAllowed(Machine& machine, const std::vector<std::string>& path) {
  // Administrators pass whatever the protection says; the table restricts ordinary users only.
  if (!SecurityEnforced(machine) || CallingProcess().IsAdmin()) return KEY_ALL_ACCESS;
  switch (ProtectionOf(machine, path)) {
    case KeyProtection::kNone: return KEY_ALL_ACCESS;
    case KeyProtection::kUsersReadOnly: return KEY_READ;
    case KeyProtection::kAdminsOnly: return 0;
  }
  return 0;
}

// Maps generic rights and checks the request against the key's protection.
LONG Grant(Machine& machine, const std::vector<std::string>& path, REGSAM desired, REGSAM& granted) {
  // Without enforcement the requested rights are ignored and the handle gets full access.
  if (!SecurityEnforced(machine)) {
    granted = KEY_ALL_ACCESS;
    return ERROR_SUCCESS;
  }
  // The two WOW64 flags choose a registry view and are no rights; left in, they could count as
  // rights not allowed and refuse the request.
  REGSAM sam = desired & ~(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
  REGSAM mapped = sam & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
  if (sam & GENERIC_READ) mapped |= KEY_READ;
  if (sam & GENERIC_WRITE) mapped |= KEY_WRITE;
  if (sam & GENERIC_EXECUTE) mapped |= KEY_EXECUTE;
  if (sam & GENERIC_ALL) mapped |= KEY_ALL_ACCESS;
  REGSAM allowed = MostAllowed(machine, path);
  // One right too many refuses the whole request instead of trimming it. On a read-only key
  // GENERIC_WRITE maps to KEY_WRITE, whose set-value right is outside KEY_READ, so the answer is
  // ERROR_ACCESS_DENIED.
  if (mapped & ~allowed) return ERROR_ACCESS_DENIED;
  granted = mapped;
  // MAXIMUM_ALLOWED takes whatever is permitted: on a read-only key an ordinary user gets
  // KEY_READ. It fails only where nothing is permitted, or where rights asked for alongside it
  // were already refused above.
  if (sam & MAXIMUM_ALLOWED) {
    if (allowed == 0) return ERROR_ACCESS_DENIED;
    granted |= allowed;
  }
  return ERROR_SUCCESS;
}

// All the bits in rights must be present; a partial match is not enough.
bool Has(Machine& machine, const OpenKey& k, REGSAM rights) {
  return !SecurityEnforced(machine) || (k.access & rights) == rights;
}

const char* PredefinedRoot(HKEY h) {
  if (h == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (h == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (h == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (h == HKEY_USERS) return "HKEY_USERS";
  return nullptr;
}

// Call it with the hive's mutex held, as the node it returns is used under that lock. The
// predefined roots are tested first because they are constants and not entries of the process's
// handle table. A root's access is worked out at each call for the calling process, while a real
// handle brings the access it was opened with. On an error, out may be partly filled and must not
// be used.
LONG Resolve(Machine& machine, HKEY h, OpenKey& out) {
  if (const char* root = PredefinedRoot(h)) {
    out.key = machine.Registry().Open(root);
    out.path = NormalPath(root);
    out.access = MostAllowed(machine, out.path);
    return out.key ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
  }
  auto object = CallingProcessState().Get<RegKeyObject>(reinterpret_cast<HANDLE>(h));
  if (!object) return ERROR_INVALID_HANDLE;
  out.key = object->key;
  out.path = object->path;
  out.access = object->access;
  if (out.key->deleted) return ERROR_KEY_DELETED;
  return ERROR_SUCCESS;
}

// Each open gets an object of its own, so two handles to the same key can differ in access and are
// closed separately.
HKEY AddKeyHandle(const OpenKey& k) {
  auto object = std::make_shared<RegKeyObject>();
  object->key = k.key;
  object->path = k.path;
  object->access = k.access;
  return reinterpret_cast<HKEY>(CallingProcessState().Add(std::move(object)));
}

// Takes the path by value, so the parent's stays intact. The added parts are upper-cased just as
// in NormalPath; otherwise ProtectionOf would miss them.
std::vector<std::string> Child(std::vector<std::string> path, const std::vector<std::string>& parts) {
  for (const auto& p : parts) {
    std::string up = p;
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    path.push_back(std::move(up));
  }
  return path;
}

// A null name and an empty one mean the same: the default value of a key or, for a subkey, the key
// itself.
std::string NameOrEmpty(LPCSTR name) { return name ? std::string(name) : std::string(); }

}  // namespace

// The result is cleared before any lookup, so a failed open leaves a null handle. A missing key is
// reported before access is checked, and the protection that counts is that of the target, not of
// the keys passed on the way. An empty subkey gives a second handle to the same key, with its
// rights checked anew.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  Machine& machine = CallingMachine();
  std::lock_guard lock(machine.Registry().Mutex());
  OpenKey parent;
  if (LONG rc = Resolve(machine, hKey, parent)) return rc;
  auto parts = emu::registry::SplitPath(NameOrEmpty(lpSubKey));
  OpenKey target{parent.key, Child(parent.path, parts), 0};
  for (const auto& p : parts) {
    target.key = target.key->FindSubkey(p);
    if (!target.key) return ERROR_FILE_NOT_FOUND;
  }
  if (LONG rc = Grant(machine, target.path, samDesired, target.access)) return rc;
  *phkResult = AddKeyHandle(target);
  return ERROR_SUCCESS;
}

// Asks for whatever the caller may have, so an ordinary user can open a read-only key here and is
// refused only on a later write.
LONG RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  return RegOpenKeyExA(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

// Opens the key if the whole path exists and creates the missing rest otherwise. All checks come
// before the first CreateSubkey, so a refused call leaves no half-made path in the hive.
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES*, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  Machine& machine = CallingMachine();
  std::lock_guard lock(machine.Registry().Mutex());
  OpenKey parent;
  if (LONG rc = Resolve(machine, hKey, parent)) return rc;
  auto parts = emu::registry::SplitPath(lpSubKey);
  // Walk down as far as the keys exist.
  KeyPtr existing = parent.key;
  // Counts the leading parts that exist. For "A\B\C" with only A present it ends at 1, and B and C
  // are created below A.
  std::size_t found = 0;
  while (found < parts.size()) {
    KeyPtr next = existing->FindSubkey(parts[found]);
    if (!next) break;
    existing = next;
    ++found;
  }
  OpenKey target{nullptr, Child(parent.path, parts), 0};
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  if (found < parts.size()) {
    auto existingPath = Child(parent.path, std::vector<std::string>(parts.begin(), parts.begin() + found));
    // Creating needs the right twice: on the handle passed in, and by the protection of the
    // deepest existing key, which may be stricter than that of the handle's key.
    if (!Has(machine, parent, KEY_CREATE_SUB_KEY) || !(MostAllowed(machine, existingPath) & KEY_CREATE_SUB_KEY))
      return ERROR_ACCESS_DENIED;
    disposition = REG_CREATED_NEW_KEY;
  }
  // The new key's own path is checked as well, since protection can be set for a path before the
  // key exists.
  if (LONG rc = Grant(machine, target.path, samDesired, target.access)) return rc;
  target.key = existing;
  // Starts at the first missing part and runs zero times when the key was already there, leaving
  // target at the existing key.
  for (std::size_t i = found; i < parts.size(); ++i) target.key = target.key->CreateSubkey(parts[i]);
  if (lpdwDisposition) *lpdwDisposition = disposition;
  *phkResult = AddKeyHandle(target);
  return ERROR_SUCCESS;
}

LONG RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
  // RegCreateKeyExA refuses a null subkey, so null becomes the empty path, which opens hKey itself
  // again.
  return RegCreateKeyExA(hKey, lpSubKey ? lpSubKey : "", 0, nullptr, REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED,
                         nullptr, phkResult, nullptr);
}

LONG RegCloseKey(HKEY hKey) {
  // The predefined roots hold no handle entry; closing one succeeds and changes nothing.
  if (PredefinedRoot(hKey)) return ERROR_SUCCESS;
  auto& state = CallingProcessState();
  // Looks the handle up directly instead of through Resolve, so a handle whose key was deleted can
  // still be closed. The typed lookup keeps handles of other kinds from being removed here.
  if (!state.Get<RegKeyObject>(reinterpret_cast<HANDLE>(hKey))) return ERROR_INVALID_HANDLE;
  state.Remove(reinterpret_cast<HANDLE>(hKey));
  return ERROR_SUCCESS;
}

// Only checks the handle; a deleted key is reported as such.
LONG RegFlushKey(HKEY hKey) {
  Machine& machine = CallingMachine();
  std::lock_guard lock(machine.Registry().Mutex());
  OpenKey k;
  return Resolve(machine, hKey, k);
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
  // A data buffer without its size is refused, as there would be no limit to copy within. Both may
  // be null when only the type or the existence matters.
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  Machine& machine = CallingMachine();
  std::lock_guard lock(machine.Registry().Mutex());
  OpenKey k;
  if (LONG rc = Resolve(machine, hKey, k)) return rc;
  if (!Has(machine, k, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  const auto* value = k.key->FindValue(NameOrEmpty(lpValueName));
  if (!value) return ERROR_FILE_NOT_FOUND;
  // The type is written before the size check, so the caller has it even with ERROR_MORE_DATA.
  if (lpType) *lpType = value->type;
  auto size = static_cast<DWORD>(value->data.size());
  if (lpData) {
    // Nothing is copied into a buffer that is too small. For 6 bytes of data and room for 4, the
    // count becomes 6 and the caller can retry with that. A null lpData skips this and returns the
    // size with success.
    if (*lpcbData < size) {
      *lpcbData = size;
      return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(lpData, value->data.data(), size);
  }
  if (lpcbData) *lpcbData = size;
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  if (!lpData && cbData) return ERROR_NOACCESS;
  Machine& machine = CallingMachine();
  std::lock_guard lock(machine.Registry().Mutex());
  OpenKey k;
  if (LONG rc = Resolve(machine, hKey, k)) return rc;
  if (!Has(machine, k, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // Stores exactly cbData bytes in a copy of their own. No terminator is added to strings, so the
  // caller has to count it in. Null data with a count of 0 gives an empty value.
  std::vector<std::uint8_t> bytes(lpData, lpData + cbData);
  k.key->SetValue(NameOrEmpty(lpValueName), static_cast<emu::registry::ValueType>(dwType), std::move(bytes));
  return ERROR_SUCCESS;
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  Machine& machine = CallingMachine();
  std::lock_guard lock(machine.Registry().Mutex());
  OpenKey k;
  if (LONG rc = Resolve(machine, hKey, k)) return rc;
  // Deleting a value needs the same right as setting one, and access is checked before the value
  // is looked up.
  if (!Has(machine, k, KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return k.key->DeleteValue(NameOrEmpty(lpValueName)) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// Removes the key named below hKey or, with an empty subkey, the key of hKey itself. Handles still
// open on the deleted key then get ERROR_KEY_DELETED from Resolve.
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  Machine& machine = CallingMachine();
  auto& hive = machine.Registry();
  std::lock_guard lock(hive.Mutex());
  OpenKey base;
  if (LONG rc = Resolve(machine, hKey, base)) return rc;
  auto parts = emu::registry::SplitPath(lpSubKey);
  auto targetPath = Child(base.path, parts);
  if (targetPath.size() < 2) return ERROR_ACCESS_DENIED;  // a root key
  // The parent of the key to delete, found from the handle's key downwards.
  KeyPtr parent = base.key;
  // The node is removed through its parent, and here the parent lies above the handle's key. It is
  // therefore reopened from the root by the stored path without its last component.
  if (parts.empty()) {
    std::string parentPath;
    for (std::size_t i = 0; i + 1 < base.path.size(); ++i) parentPath += base.path[i] + "\\";
    parent = hive.Open(parentPath);
  } else {
    // Stops one part before the end, at the parent of the key to delete; a missing key on the way
    // leaves parent null.
    for (std::size_t i = 0; parent && i + 1 < parts.size(); ++i) parent = parent->FindSubkey(parts[i]);
  }
  if (!parent) return ERROR_FILE_NOT_FOUND;
  // This name comes from the normalised path and is upper-case, so the lookup and the deletion
  // depend on the hive matching names without regard to case.
  const std::string& leaf = targetPath.back();
  KeyPtr target = parent->FindSubkey(leaf);
  if (!target) return ERROR_FILE_NOT_FOUND;
  // The protection of the target decides, not the access hKey was opened with.
  if (!(MostAllowed(machine, targetPath) & DELETE)) return ERROR_ACCESS_DENIED;
  // On NT a key with subkeys must be emptied first, so callers delete from the leaves up. Other
  // systems let the deletion go on.
  if (emu::IsWindowsNT(machine.Os()) && !target->Subkeys().empty()) return ERROR_ACCESS_DENIED;
  parent->DeleteSubkey(leaf);
  return ERROR_SUCCESS;
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  Machine& machine = CallingMachine();
  std::lock_guard lock(machine.Registry().Mutex());
  OpenKey k;
  if (LONG rc = Resolve(machine, hKey, k)) return rc;
  if (!Has(machine, k, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  const auto& values = k.key->Values();
  // The index refers to the list as it stands at this call, with no snapshot between calls, so
  // changing values during an enumeration can shift what an index means. ERROR_NO_MORE_ITEMS ends
  // the caller's loop.
  if (dwIndex >= values.size()) return ERROR_NO_MORE_ITEMS;
  const auto& value = values[dwIndex];
  // The count includes the terminator on the way in and leaves it out on the way back: "Run" needs
  // room for 4 and returns 3. A caller looping over indexes must therefore reset it each time.
  // When the name does not fit, the count stays as it was.
  if (value.name.size() + 1 > *lpcchValueName) return ERROR_MORE_DATA;
  std::memcpy(lpValueName, value.name.c_str(), value.name.size() + 1);
  *lpcchValueName = static_cast<DWORD>(value.name.size());
  if (lpType) *lpType = value.type;
  auto size = static_cast<DWORD>(value.data.size());
  if (lpData) {
    // By now the name, its length and the type are already written; only the data is missing, and
    // its needed size is reported.
    if (*lpcbData < size) {
      *lpcbData = size;
      return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(lpData, value.data.data(), size);
  }
  if (lpcbData) *lpcbData = size;
  return ERROR_SUCCESS;
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
  if (!lpName || !lpcchName || lpReserved) return ERROR_INVALID_PARAMETER;
  Machine& machine = CallingMachine();
  std::lock_guard lock(machine.Registry().Mutex());
  OpenKey k;
  if (LONG rc = Resolve(machine, hKey, k)) return rc;
  // Listing subkeys has a right of its own, separate from the one for reading values.
  if (!Has(machine, k, KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  const auto& subkeys = k.key->Subkeys();
  if (dwIndex >= subkeys.size()) return ERROR_NO_MORE_ITEMS;
  const std::string& name = subkeys[dwIndex]->Name();
  // Same counting as in RegEnumValueA: room for the terminator is required, but the returned
  // length leaves it out.
  if (name.size() + 1 > *lpcchName) return ERROR_MORE_DATA;
  std::memcpy(lpName, name.c_str(), name.size() + 1);
  *lpcchName = static_cast<DWORD>(name.size());
  // No class is read from the key, so a caller that asks gets an empty string, and the write time
  // below is zero.
  if (lpClass && lpcchClass && *lpcchClass > 0) {
    lpClass[0] = 0;
    *lpcchClass = 0;
  }
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime) {
  if (lpReserved) return ERROR_INVALID_PARAMETER;
  Machine& machine = CallingMachine();
  std::lock_guard lock(machine.Registry().Mutex());
  OpenKey k;
  if (LONG rc = Resolve(machine, hKey, k)) return rc;
  // This one right covers the whole answer, including the count and longest name of the subkeys.
  if (!Has(machine, k, KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  // The name maxima leave out the terminator, so a caller sizing a buffer adds one: for "Run" and
  // "RunOnce" the result is 7 and the buffer needs 8. The data maximum is in bytes as stored.
  // Without subkeys or values they stay 0.
  DWORD maxSub = 0, maxName = 0, maxData = 0;
  for (const auto& s : k.key->Subkeys()) maxSub = std::max<DWORD>(maxSub, static_cast<DWORD>(s->Name().size()));
  for (const auto& v : k.key->Values()) {
    maxName = std::max<DWORD>(maxName, static_cast<DWORD>(v.name.size()));
    maxData = std::max<DWORD>(maxData, static_cast<DWORD>(v.data.size()));
  }
  if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = 0;
  if (lpcchClass) *lpcchClass = 0;
  if (lpcSubKeys) *lpcSubKeys = static_cast<DWORD>(k.key->Subkeys().size());
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = maxSub;
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = static_cast<DWORD>(k.key->Values().size());
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = maxName;
  if (lpcbMaxValueLen) *lpcbMaxValueLen = maxData;
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  if (lpftLastWriteTime) *lpftLastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

namespace emu::win32 {

// Neither looks for the key nor creates it, so protection can be set in advance. It covers the
// keys below as well, until a longer entry overrides it.
void SetKeyProtection(Machine& machine, std::string_view path, KeyProtection protection) {
  auto& sec = machine.Local<RegistrySecurity>();
  std::lock_guard lock(sec.mutex);
  auto normal = NormalPath(path);
  for (auto& [prefix, p] : sec.entries) {
    // Replacing an equal path keeps one entry per path, so the latest setting is the one
    // ProtectionOf finds.
    if (prefix == normal) {
      p = protection;
      return;
    }
  }
  // kNone is stored like any other value, which lets it lift an ancestor's restriction for one
  // branch.
  sec.entries.emplace_back(std::move(normal), protection);
}

KeyProtection GetKeyProtection(Machine& machine, std::string_view path) {
  // Gives the protection in effect, inherited from an ancestor if the path has no entry of its
  // own, and not just what was set for this path.
  return ProtectionOf(machine, NormalPath(path));
}

}  // namespace emu::win32

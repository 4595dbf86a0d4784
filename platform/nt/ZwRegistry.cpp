/*
 * Serves the kernel's registry calls from the machine's emulated registry. The Zw routines work on
 * handles: ZwOpenKey turns an object name into a key and a handle, ZwQueryValueKey reads through
 * the handle and ZwClose gives it up. The Rtl routines need no handle and build a hive path from a
 * root number and a relative path on each call. Text is stored with one byte per character while
 * drivers use UTF-16, so names and string data are converted on the way in and out.
 */
#include "platform/nt/ZwRegistry.h"

#include <cstring>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/nt/EventLog.h"
#include "platform/registry/Hive.h"
#include "platform/world/Machine.h"
#include "platform/world/World.h"

namespace {

// Marks key handles in the machine's handle table, so that a handle of another kind does not
// resolve as a key.
constexpr std::uint32_t kKeyHandleTag = 0x4B455948;  // 'KEYH'

// The handle table is given a bare pointer; this map holds the reference that keeps a key alive
// while its handle is open. Each machine has its own map.
struct OpenKeys {
  std::map<std::uint32_t, emu::registry::KeyPtr> keys;
};
OpenKeys& Keys(emu::Machine& m) { return m.Local<OpenKeys>(); }

// Length counts bytes, so it is halved for characters, and the text need not end in a zero. An
// embedded zero ends the name early, characters from 0x80 up become '?', and a null string gives
// an empty name.
std::string NarrowName(PCUNICODE_STRING s) {
  std::string out;
  if (!s || !s->Buffer) return out;
  for (USHORT i = 0; i < s->Length / sizeof(WCHAR); ++i) {
    WCHAR c = s->Buffer[i];
    if (!c) break;
    out += c < 0x80 ? static_cast<char>(c) : '?';
  }
  return out;
}

// "\Registry\Machine\X" -> "HKEY_LOCAL_MACHINE\X"; empty when not a registry path.
std::string HivePath(const std::string& objectName) {
  static const std::pair<const char*, const char*> roots[] = {{"\\Registry\\Machine", "HKEY_LOCAL_MACHINE"},
                                                                {"\\Registry\\User", "HKEY_USERS"}};
  for (auto [prefix, root] : roots) {
    std::size_t n = std::strlen(prefix);
    // The character behind the prefix must be a backslash or the end, otherwise
    // "\Registry\MachineX" would match. For "\registry\machine\System" the prefix is 17 characters
    // long and the result is "HKEY_LOCAL_MACHINE\System".
    if (objectName.size() >= n && emu::registry::EqualNoCase(std::string_view(objectName).substr(0, n), prefix) &&
        (objectName.size() == n || objectName[n] == '\\'))
      return root + objectName.substr(n);
  }
  return {};
}

// Null when the handle is unknown, carries another tag or has no entry in the map. Callers turn
// that into STATUS_INVALID_HANDLE.
emu::registry::KeyPtr Resolve(emu::Machine& m, HANDLE handle) {
  auto id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
  if (!m.Handles().Resolve(id, kKeyHandleTag)) return nullptr;
  auto it = Keys(m).keys.find(id);
  return it == Keys(m).keys.end() ? nullptr : it->second;
}

}  // namespace

// With a root directory the name is walked from that key; without one it must be a full object
// path. The access mask has no influence on the result.
NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK, POBJECT_ATTRIBUTES attributes) {
  PAGED_CODE();
  if (!keyHandle || !attributes || !attributes->ObjectName) return STATUS_INVALID_PARAMETER;
  *keyHandle = nullptr;
  emu::Machine& m = emu::ThisMachine();
  std::lock_guard lock(m.Registry().Mutex());
  std::string name = NarrowName(attributes->ObjectName);
  emu::registry::KeyPtr key;
  if (attributes->RootDirectory) {
    emu::registry::KeyPtr root = Resolve(m, attributes->RootDirectory);
    if (!root) return STATUS_INVALID_HANDLE;
    key = root;
    for (const auto& part : emu::registry::SplitPath(name)) {
      // Goes down one level per part and stops at the first missing one; the null key then becomes
      // STATUS_OBJECT_NAME_NOT_FOUND below.
      key = key->FindSubkey(part);
      if (!key) break;
    }
  } else {
    std::string path = HivePath(name);
    if (path.empty()) return STATUS_OBJECT_NAME_INVALID;
    key = m.Registry().Open(path);
  }
  // A key reached through an open root handle can have been deleted since that handle was made;
  // the reference keeps the object but not its place in the registry.
  if (!key || key->deleted) return STATUS_OBJECT_NAME_NOT_FOUND;
  std::uint32_t id = m.Handles().Add(key.get(), kKeyHandleTag);
  Keys(m).keys[id] = key;
  *keyHandle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(id));
  return STATUS_SUCCESS;
}

// Has three outcomes by buffer size: no room for the header writes nothing to the buffer, room for
// the header alone fills in type and length, and a full buffer gets the data too.
NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS informationClass,
                         PVOID information, ULONG length, PULONG resultLength) {
  PAGED_CODE();
  emu::Machine& m = emu::ThisMachine();
  std::lock_guard lock(m.Registry().Mutex());
  emu::registry::KeyPtr key = Resolve(m, keyHandle);
  if (!key) return STATUS_INVALID_HANDLE;
  if (informationClass != KeyValuePartialInformation) return STATUS_INVALID_PARAMETER;
  const emu::registry::Value* value = key->FindValue(NarrowName(valueName));
  if (!value) return STATUS_OBJECT_NAME_NOT_FOUND;
  std::vector<std::uint8_t> data;
  if (value->type == emu::registry::kSz || value->type == emu::registry::kExpandSz ||
      value->type == emu::registry::kMultiSz) {
    // ANSI as stored, UTF-16 as the kernel reads it; a terminator is added when missing.
    for (std::uint8_t c : value->data) {
      data.push_back(c);
      data.push_back(0);
    }
    // "COM1" stored without a terminator is 4 bytes, widened to 8, plus 2 for the terminator: 10
    // bytes. A stored zero at the end has already been widened into one.
    if (value->data.empty() || value->data.back() != 0) data.insert(data.end(), {0, 0});
  } else {
    data = value->data;
  }
  ULONG needed = kKeyValuePartialHeader + static_cast<ULONG>(data.size());
  // Set before the size checks, so a caller can ask with an empty buffer, allocate that many bytes
  // and call again.
  if (resultLength) *resultLength = needed;
  if (length < kKeyValuePartialHeader || !information) return STATUS_BUFFER_TOO_SMALL;
  auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(information);
  info->TitleIndex = 0;
  info->Type = value->type;
  info->DataLength = static_cast<ULONG>(data.size());
  // The header is already filled in here, so the caller learns the type and the data length
  // although no data was copied.
  if (length < needed) return STATUS_BUFFER_OVERFLOW;
  if (!data.empty()) std::memcpy(info->Data, data.data(), data.size());
  return STATUS_SUCCESS;
}

// Accepts key handles and answers STATUS_INVALID_HANDLE for others. Erasing the map entry drops
// the reference that ZwOpenKey took.
NTSTATUS ZwClose(HANDLE handle) {
  emu::Machine& m = emu::ThisMachine();
  auto id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
  if (!m.Handles().Resolve(id, kKeyHandleTag)) return STATUS_INVALID_HANDLE;
  m.Handles().Remove(id);
  Keys(m).keys.erase(id);
  return STATUS_SUCCESS;
}

// ---- Rtl routines ----

namespace {

// Keeps characters up to 0xFF, one byte each, where NarrowName stops at 0x7F. A null pointer gives
// an empty text.
std::string NarrowWide(PCWSTR text) {
  std::string out;
  for (; text && *text; ++text) out += *text < 0x100 ? static_cast<char>(*text) : '?';
  return out;
}

// The hive path of a relative path, empty when the root is unknown.
std::string RtlHivePath(ULONG relativeTo, PCWSTR path) {
  std::string rest = NarrowWide(path);
  // The optional flag is masked out first, as it is combined with the root number and would
  // otherwise match no case.
  switch (relativeTo & ~RTL_REGISTRY_OPTIONAL) {
    case RTL_REGISTRY_ABSOLUTE: return HivePath(rest);
    case RTL_REGISTRY_SERVICES: return "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\" + rest;
    case RTL_REGISTRY_CONTROL: return "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\" + rest;
    case RTL_REGISTRY_WINDOWS_NT: return "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\" + rest;
    case RTL_REGISTRY_DEVICEMAP: return "HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\" + rest;
    default: return {};
  }
}

// A value's data as the kernel reads it (strings widened to UTF-16 with a
// terminator).
std::vector<std::uint8_t> KernelData(const emu::registry::Value& value) {
  // Other types pass through unchanged. The text "ab" stored as 61 62 becomes 61 00 62 00 00 00.
  if (value.type != emu::registry::kSz && value.type != emu::registry::kExpandSz &&
      value.type != emu::registry::kMultiSz)
    return value.data;
  std::vector<std::uint8_t> data;
  for (std::uint8_t c : value.data) data.insert(data.end(), {c, 0});
  if (value.data.empty() || value.data.back() != 0) data.insert(data.end(), {0, 0});
  return data;
}

// The existing key of a relative path (null when missing); with create,
// the key is made when missing. The registry lock is held by the caller.
emu::registry::KeyPtr RtlKey(emu::Machine& m, ULONG relativeTo, PCWSTR path, bool create, NTSTATUS* status) {
  std::string hivePath = RtlHivePath(relativeTo, path);
  *status = STATUS_OBJECT_NAME_INVALID;
  // An unknown root or a path outside the registry ends here, with the invalid-name status set
  // above.
  if (hivePath.empty()) return nullptr;
  emu::registry::KeyPtr key = create ? m.Registry().Create(hivePath) : m.Registry().Open(hivePath);
  *status = key && !key->deleted ? STATUS_SUCCESS : create ? STATUS_OBJECT_NAME_INVALID : STATUS_OBJECT_NAME_NOT_FOUND;
  return NT_SUCCESS(*status) ? key : nullptr;
}

// Stores a value straight into the caller's variable: four bytes for a REG_DWORD, or the text of a
// UNICODE_STRING whose buffer the caller has supplied. Other types are refused.
NTSTATUS DirectStore(PVOID entryContext, ULONG type, const std::uint8_t* data, ULONG length) {
  if (!entryContext) return STATUS_INVALID_PARAMETER;
  if (type == REG_DWORD) {
    if (length < 4) return STATUS_INVALID_PARAMETER;
    std::memcpy(entryContext, data, 4);
    return STATUS_SUCCESS;
  }
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    auto* u = static_cast<PUNICODE_STRING>(entryContext);
    // Zeros at the end are taken off the count, because the terminator is written separately.
    // "COM1" arrives as 10 bytes, so 5 characters become 4; it needs a MaximumLength of at least
    // 10 and leaves Length at 8.
    ULONG chars = length / 2;
    while (chars && data[2 * (chars - 1)] == 0 && data[2 * (chars - 1) + 1] == 0) --chars;
    ULONG room = u->MaximumLength / 2;
    if (!u->Buffer || room == 0) return STATUS_BUFFER_TOO_SMALL;
    if (chars + 1 > room) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(u->Buffer, data, chars * 2);
    u->Buffer[chars] = 0;
    u->Length = static_cast<USHORT>(chars * 2);
    return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

}  // namespace

// Creates the key when it is missing, unlike the other Rtl routines here. Null data stores an
// empty value.
NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType, PVOID valueData,
                               ULONG valueLength) {
  PAGED_CODE();
  emu::Machine& m = emu::ThisMachine();
  std::lock_guard lock(m.Registry().Mutex());
  NTSTATUS status;
  emu::registry::KeyPtr key = RtlKey(m, relativeTo, path, true, &status);
  if (!key) return status;
  auto* bytes = static_cast<const std::uint8_t*>(valueData);
  std::vector<std::uint8_t> data;
  if (valueType == REG_SZ || valueType == REG_EXPAND_SZ || valueType == REG_MULTI_SZ) {
    // Reads little-endian pairs, so 41 00 becomes 'A', and an odd last byte is left out: 5 bytes
    // give 2 characters. A terminator counted in the length is stored as well, and the readers
    // then add none.
    for (ULONG i = 0; bytes && i + 2 <= valueLength; i += 2) {
      char16_t c = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
      data.push_back(c < 0x100 ? static_cast<std::uint8_t>(c) : '?');
    }
  } else if (bytes) {
    data.assign(bytes, bytes + valueLength);
  }
  key->SetValue(NarrowWide(valueName), static_cast<emu::registry::ValueType>(valueType), std::move(data));
  return STATUS_SUCCESS;
}

NTSTATUS RtlDeleteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName) {
  PAGED_CODE();
  emu::Machine& m = emu::ThisMachine();
  std::lock_guard lock(m.Registry().Mutex());
  NTSTATUS status;
  emu::registry::KeyPtr key = RtlKey(m, relativeTo, path, false, &status);
  if (!key) return status;
  return key->DeleteValue(NarrowWide(valueName)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

// The key itself is not needed: RtlKey reports through the status whether it exists.
NTSTATUS RtlCheckRegistryKey(ULONG relativeTo, PCWSTR path) {
  PAGED_CODE();
  emu::Machine& m = emu::ThisMachine();
  std::lock_guard lock(m.Registry().Mutex());
  NTSTATUS status;
  RtlKey(m, relativeTo, path, false, &status);
  return status;
}

// Walks the table in order and stops at the first failure; what earlier entries delivered stays
// delivered. The lock is taken for each lookup and not held around the query routines, which may
// call the registry themselves.
NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE table, PVOID context,
                                PVOID) {
  PAGED_CODE();
  if (!table) return STATUS_INVALID_PARAMETER;
  emu::Machine& m = emu::ThisMachine();
  emu::registry::KeyPtr key;
  NTSTATUS opened;
  {
    std::lock_guard lock(m.Registry().Mutex());
    key = RtlKey(m, relativeTo, path, false, &opened);
  }
  if (!key) return opened;
  for (PRTL_QUERY_REGISTRY_TABLE e = table; e->QueryRoutine || e->Name; ++e) {
    if (e->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
      std::lock_guard lock(m.Registry().Mutex());
      // Moves the walk to the subkey, so the entries that follow read their values there.
      key = key->FindSubkey(NarrowWide(e->Name));
      if (!key || key->deleted) return STATUS_OBJECT_NAME_NOT_FOUND;
      continue;
    }
    if (!e->Name) continue;  // routines for the whole key are not served
    // The value is copied while the lock is held, since a pointer into the key could go stale once
    // it is released.
    std::optional<emu::registry::Value> value;
    {
      std::lock_guard lock(m.Registry().Mutex());
      if (const emu::registry::Value* v = key->FindValue(NarrowWide(e->Name))) value = *v;
    }
    std::vector<std::uint8_t> data;
    ULONG type;
    if (value) {
      data = KernelData(*value);
      type = value->type;
    } else if (e->Flags & RTL_QUERY_REGISTRY_REQUIRED) {
      // Fails the whole query, and a default in the same entry is not considered.
      return STATUS_OBJECT_NAME_NOT_FOUND;
    } else if (e->DefaultType != REG_NONE) {
      auto* d = static_cast<const std::uint8_t*>(e->DefaultData);
      type = e->DefaultType;
      if (d) data.assign(d, d + e->DefaultLength);
    } else {
      // Missing, not required and without a default: the entry is skipped and its routine is not
      // called.
      continue;
    }
    NTSTATUS status;
    if (e->Flags & RTL_QUERY_REGISTRY_DIRECT) {
      status = DirectStore(e->EntryContext, type, data.data(), static_cast<ULONG>(data.size()));
    } else if (!e->QueryRoutine) {
      status = STATUS_INVALID_PARAMETER;
    } else if (type == REG_MULTI_SZ && !(e->Flags & RTL_QUERY_REGISTRY_NOEXPAND)) {
      status = STATUS_SUCCESS;
      std::size_t start = 0;
      // Calls the routine once per text. For "a", "b" as 61 00 00 00 62 00 00 00 00 00, the zero
      // at 2 ends the first text (bytes 0 to 3), the zero at 6 the second (4 to 7), and the zero
      // at 8 sits at start and ends the list. A failing routine stops the loop.
      for (std::size_t i = 0; i + 1 < data.size() && NT_SUCCESS(status); i += 2) {
        if (data[i] || data[i + 1]) continue;
        if (i == start) break;  // the empty text that ends the list
        std::vector<std::uint8_t> one(data.begin() + static_cast<std::ptrdiff_t>(start),
                                      data.begin() + static_cast<std::ptrdiff_t>(i + 2));
        status = e->QueryRoutine(e->Name, REG_SZ, one.data(), static_cast<ULONG>(one.size()), context, e->EntryContext);
        start = i + 2;
      }
    } else {
      status = e->QueryRoutine(e->Name, type, data.empty() ? nullptr : data.data(), static_cast<ULONG>(data.size()),
                               context, e->EntryContext);
    }
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

namespace emu::nt {
// Counts the handles ZwOpenKey has given out and ZwClose has not yet taken back, so a driver that
// leaves a key open shows up here.
std::size_t OpenRegistryKeys(Machine& machine) { return Keys(machine).keys.size(); }
}  // namespace emu::nt

#include "platform/nt/ZwRegistry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/nt/EventLog.h"
#include "platform/registry/Hive.h"
#include "platform/world/Machine.h"
#include "platform/world/World.h"

namespace {

constexpr std::uint32_t kKeyHandleTag = 0x4B455948;  // 'KEYH'

struct OpenKeys {
  std::map<std::uint32_t, emu::registry::KeyPtr> keys;
};
OpenKeys& Keys(emu::Machine& m) { return m.Local<OpenKeys>(); }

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
    if (objectName.size() >= n && emu::registry::EqualNoCase(std::string_view(objectName).substr(0, n), prefix) &&
        (objectName.size() == n || objectName[n] == '\\'))
      return root + objectName.substr(n);
  }
  return {};
}

emu::registry::KeyPtr Resolve(emu::Machine& m, HANDLE handle) {
  auto id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
  if (!m.Handles().Resolve(id, kKeyHandleTag)) return nullptr;
  auto it = Keys(m).keys.find(id);
  return it == Keys(m).keys.end() ? nullptr : it->second;
}

}  // namespace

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
      key = key->FindSubkey(part);
      if (!key) break;
    }
  } else {
    std::string path = HivePath(name);
    if (path.empty()) return STATUS_OBJECT_NAME_INVALID;
    key = m.Registry().Open(path);
  }
  if (!key || key->deleted) return STATUS_OBJECT_NAME_NOT_FOUND;
  std::uint32_t id = m.Handles().Add(key.get(), kKeyHandleTag);
  Keys(m).keys[id] = key;
  *keyHandle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(id));
  return STATUS_SUCCESS;
}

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
    if (value->data.empty() || value->data.back() != 0) data.insert(data.end(), {0, 0});
  } else {
    data = value->data;
  }
  ULONG needed = kKeyValuePartialHeader + static_cast<ULONG>(data.size());
  if (resultLength) *resultLength = needed;
  if (length < kKeyValuePartialHeader || !information) return STATUS_BUFFER_TOO_SMALL;
  auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(information);
  info->TitleIndex = 0;
  info->Type = value->type;
  info->DataLength = static_cast<ULONG>(data.size());
  if (length < needed) return STATUS_BUFFER_OVERFLOW;
  if (!data.empty()) std::memcpy(info->Data, data.data(), data.size());
  return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle) {
  emu::Machine& m = emu::ThisMachine();
  auto id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
  if (!m.Handles().Resolve(id, kKeyHandleTag)) return STATUS_INVALID_HANDLE;
  m.Handles().Remove(id);
  Keys(m).keys.erase(id);
  return STATUS_SUCCESS;
}

namespace emu::nt {
std::size_t OpenRegistryKeys(Machine& machine) { return Keys(machine).keys.size(); }
}  // namespace emu::nt

#pragma once
// Registry access for kernel code: keys opened by their object name
// ("\Registry\Machine\SOFTWARE\CAPI20\1" is the key CAPI20\1 below
// HKEY_LOCAL_MACHINE\SOFTWARE; "\Registry\User\X" is below HKEY_USERS) and values read into the
// caller's buffer. Strings come as UTF-16 with their terminator, as the
// kernel sees them; DWORDs as four little-endian octets.
#include "platform/nt/Io.h"
#include "platform/nt/NtDef.h"

inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;
inline constexpr ULONG OBJ_KERNEL_HANDLE = 0x00000200;
inline constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
inline constexpr ACCESS_MASK KEY_READ = 0x20019;


struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;
using PHANDLE = HANDLE*;

inline VOID InitializeObjectAttributes(POBJECT_ATTRIBUTES attributes, PUNICODE_STRING name, ULONG flags,
                                       HANDLE root, PVOID securityDescriptor) {
  attributes->Length = sizeof(OBJECT_ATTRIBUTES);
  attributes->RootDirectory = root;
  attributes->ObjectName = name;
  attributes->Attributes = flags;
  attributes->SecurityDescriptor = securityDescriptor;
  attributes->SecurityQualityOfService = nullptr;
}

enum KEY_VALUE_INFORMATION_CLASS { KeyValueBasicInformation = 0, KeyValueFullInformation = 1, KeyValuePartialInformation = 2 };

// REG_* types as the kernel names them.
inline constexpr ULONG REG_NONE = 0;
inline constexpr ULONG REG_SZ = 1;
inline constexpr ULONG REG_EXPAND_SZ = 2;
inline constexpr ULONG REG_BINARY = 3;
inline constexpr ULONG REG_DWORD = 4;
inline constexpr ULONG REG_MULTI_SZ = 7;

struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;
// The octets of the record before its data.
inline constexpr ULONG kKeyValuePartialHeader = 12;

// PASSIVE_LEVEL. STATUS_OBJECT_NAME_NOT_FOUND when the key is missing.
// A relative name is taken below RootDirectory.
NTSTATUS ZwOpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes);
// Only KeyValuePartialInformation is served. STATUS_OBJECT_NAME_NOT_FOUND
// for a missing value; a buffer too small for the header gives
// STATUS_BUFFER_TOO_SMALL, one too small for the data
// STATUS_BUFFER_OVERFLOW (the header is filled); *resultLength is the size
// the whole record needs.
NTSTATUS ZwQueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS informationClass,
                         PVOID keyValueInformation, ULONG length, PULONG resultLength);
NTSTATUS ZwClose(HANDLE handle);

// ---- the Rtl registry routines ----
// Paths relative to a root; RTL_REGISTRY_ABSOLUTE takes an object name.
inline constexpr ULONG RTL_REGISTRY_ABSOLUTE = 0;    // "\Registry\Machine\..."
inline constexpr ULONG RTL_REGISTRY_SERVICES = 1;    // ...\SYSTEM\CurrentControlSet\Services
inline constexpr ULONG RTL_REGISTRY_CONTROL = 2;     // ...\SYSTEM\CurrentControlSet\Control
inline constexpr ULONG RTL_REGISTRY_WINDOWS_NT = 3;  // ...\SOFTWARE\Microsoft\Windows NT\CurrentVersion
inline constexpr ULONG RTL_REGISTRY_DEVICEMAP = 4;   // ...\HARDWARE\DEVICEMAP
inline constexpr ULONG RTL_REGISTRY_OPTIONAL = 0x80000000;

// Writes a value, creating the key (and the keys above it) when missing.
// Strings come as UTF-16 with their terminator and are stored as 8-bit text.
NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType, PVOID valueData,
                               ULONG valueLength);
// STATUS_OBJECT_NAME_NOT_FOUND when the key or the value is missing.
NTSTATUS RtlDeleteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName);
// STATUS_SUCCESS when the key exists, else STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS RtlCheckRegistryKey(ULONG relativeTo, PCWSTR path);

// RtlQueryRegistryValues: a table of entries ended by one with neither a
// query routine nor a name. An entry with a query routine and a name calls
// the routine for that value (REG_MULTI_SZ: once per string as REG_SZ,
// unless NOEXPAND gives the whole value); a missing value with REQUIRED
// ends the query with STATUS_OBJECT_NAME_NOT_FOUND, otherwise the routine is
// called with the entry's default (when its type is not REG_NONE). DIRECT
// entries write a REG_DWORD into EntryContext (a ULONG) and a string into the
// UNICODE_STRING there, within its MaximumLength. A routine's failure ends
// the query with its status. SUBKEY entries switch to that subkey for the
// entries that follow.
using PRTL_QUERY_REGISTRY_ROUTINE = NTSTATUS (*)(PWSTR valueName, ULONG valueType, PVOID valueData,
                                                 ULONG valueLength, PVOID context, PVOID entryContext);
inline constexpr ULONG RTL_QUERY_REGISTRY_SUBKEY = 0x00000001;
inline constexpr ULONG RTL_QUERY_REGISTRY_REQUIRED = 0x00000004;
inline constexpr ULONG RTL_QUERY_REGISTRY_NOEXPAND = 0x00000010;
inline constexpr ULONG RTL_QUERY_REGISTRY_DIRECT = 0x00000020;
struct RTL_QUERY_REGISTRY_TABLE {
  PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
  ULONG Flags;
  PWSTR Name;
  PVOID EntryContext;
  ULONG DefaultType;
  PVOID DefaultData;
  ULONG DefaultLength;
};
using PRTL_QUERY_REGISTRY_TABLE = RTL_QUERY_REGISTRY_TABLE*;
NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE queryTable, PVOID context,
                                PVOID environment);

namespace emu {
class Machine;
}
namespace emu::nt {
std::size_t OpenRegistryKeys(Machine& machine);  // kernel key handles not yet closed
}  // namespace emu::nt

// Driver entry and unload, the creation and deletion of port objects, the
// registry readers that configure them, and the conversions of number
// texts that several modules share.
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/nt/ZwRegistry.h"
#include "windows/zelvcom/ComDriver.h"

namespace zelvcom {

namespace {

constexpr std::size_t kConversionBuffer = 256;

// Widens byte by byte through unsigned char, so that a character of 0x80 or above is not
// sign-extended into 0xFFxx. A null text gives an empty string.
std::u16string Wide(const char* text) {
  std::u16string out;
  for (; text && *text; ++text) out += static_cast<unsigned char>(*text);
  return out;
}

// Makes log text from a wide string: characters of 0x100 and above become '?', and max bounds the
// walk. A null pointer gives an empty string.
std::string Narrow(const WCHAR* text, std::size_t max = 1024) {
  std::string out;
  for (std::size_t i = 0; text && text[i] && i < max; ++i) out += text[i] < 0x100 ? static_cast<char>(text[i]) : '?';
  return out;
}

// Where a registry value goes: a text field of a size, or a u32.
struct QueryTarget {
  char* Text;
  std::size_t Size;
  ULONG* Value;
};

// RtlQueryRegistryValues calls this for a value it finds, with the QueryTarget from Entry as the
// context. The value is stored when the target has a field for its type; a string for a number
// target, or the reverse, is logged and reported as success, and the target keeps its preset.
NTSTATUS QueryRoutine(PWSTR valueName, ULONG valueType, PVOID valueData, ULONG valueLength, PVOID,
                      PVOID entryContext) {
  auto* target = static_cast<QueryTarget*>(entryContext);
  std::string name = Narrow(valueName);
  switch (valueType) {
    case REG_SZ:
    case REG_MULTI_SZ: {
      // Through the conversion buffer: the first text, at most 255 characters.
      char converted[kConversionBuffer] = {};
      auto* wide = static_cast<const WCHAR*>(valueData);
      std::size_t chars = valueLength / sizeof(WCHAR);
      std::size_t n = 0;
      // The count from valueLength stops the loop when the registry data has no terminator. n + 1
      // keeps the last octet of the zeroed buffer free, so the result is terminated whatever the
      // input length.
      while (wide && n < chars && wide[n] && n + 1 < sizeof converted) {
        converted[n] = wide[n] < 0x100 ? static_cast<char>(wide[n]) : '?';
        ++n;
      }
      DebugPrint(DBG_INFO, nullptr, valueType == REG_SZ ? "REG_SZ: ValueLength %u of %s!  data=>%s<"
                                                        : "REG_MULTI_SZ: ValueLength %u of %s!  data=>%s<",
                 valueLength, name.c_str(), converted);
      if (target && target->Text) CopyText(target->Text, target->Size, converted);
      return STATUS_SUCCESS;
    }
    case REG_DWORD: {
      // Data shorter than four octets counts as 0, so GetU32 does not read past its end.
      ULONG value = valueLength >= 4 ? GetU32(static_cast<const UCHAR*>(valueData)) : 0;
      DebugPrint(DBG_INFO, nullptr, "REG_DWORD: ValueLength %u of %s!  data=$%X", valueLength, name.c_str(), value);
      if (target && target->Value) *target->Value = value;
      return STATUS_SUCCESS;
    }
    default:
      DebugPrint(DBG_ERROR, nullptr, "QueryRegistry: unimplemented ValueType %u for %s", valueType, name.c_str());
      // A failure status from a query routine ends the whole query and becomes its result, so one
      // value of another type makes the reader of the key fail.
      return STATUS_OBJECT_NAME_NOT_FOUND;
  }
}

// Builds one row of a query table. The row holds the address of the target, so the target must
// live until the query has returned. A missing value that is not required leaves its target
// untouched, which is how presets survive.
RTL_QUERY_REGISTRY_TABLE Entry(const char16_t* name, QueryTarget* target, bool required) {
  RTL_QUERY_REGISTRY_TABLE e{};
  e.QueryRoutine = QueryRoutine;
  // NOEXPAND hands a REG_MULTI_SZ over as one block instead of one call per string. Without it the
  // routine would run once per string and the last one would overwrite the first.
  e.Flags = RTL_QUERY_REGISTRY_NOEXPAND | (required ? RTL_QUERY_REGISTRY_REQUIRED : 0);
  e.Name = const_cast<PWSTR>(name);
  e.EntryContext = target;
  return e;
}

std::u16string PortKeyPath(PCWSTR registryPath, USHORT adapter, USHORT portKey) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "\\Parameters\\Adapter%d\\Port%d", adapter, portKey);
  return std::u16string(registryPath) + Wide(tail);
}

// The port's settings from its registry key.
struct ComPortConfig {
  USHORT ComNumber;
  USHORT Protocol;
  ULONG Enable;
  ULONG LogMask;
  char Msn[200];
  char CallerId[80];
};

// Reads one port key into config. COMPort, MSN, CallerID and Protocol must exist, while Log and
// Enable may be missing and then stay 0 and 1. After a failure config may be partly filled, so the
// caller must go by the status.
NTSTATUS GetCOMDeviceInfoFromRegistry(USHORT adapter, USHORT portKey, PCWSTR registryPath, ComPortConfig* config) {
  std::memset(config, 0, sizeof *config);
  // This has to follow the memset and precede the query: a key without an Enable value then
  // describes an enabled port.
  config->Enable = 1;
  std::u16string path = PortKeyPath(registryPath, adapter, portKey);
  DebugPrint(DBG_INFO, nullptr, "Using subkey %s", Narrow(path.c_str()).c_str());
  char comPort[kConversionBuffer] = {};
  ULONG protocol = 0;
  QueryTarget targets[] = {{comPort, sizeof comPort, nullptr},
                           {config->Msn, sizeof config->Msn, nullptr},
                           {config->CallerId, sizeof config->CallerId, nullptr},
                           {nullptr, 0, &protocol},
                           {nullptr, 0, &config->LogMask},
                           {nullptr, 0, &config->Enable}};
  // The rows refer to the targets by index, so a new value needs its entry in both arrays. The
  // zeroed last row ends the table.
  RTL_QUERY_REGISTRY_TABLE table[] = {Entry(u"COMPort", &targets[0], true),  Entry(u"MSN", &targets[1], true),
                                      Entry(u"CallerID", &targets[2], true), Entry(u"Protocol", &targets[3], true),
                                      Entry(u"Log", &targets[4], false),     Entry(u"Enable", &targets[5], false),
                                      RTL_QUERY_REGISTRY_TABLE{}};
  NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.c_str(), table, nullptr, nullptr);
  if (!NT_SUCCESS(status)) return status;
  // The range is tested on the full 32 bits before the cast. A value of 65537 therefore becomes 0
  // (X.75) and not 1, which a cast alone would make of it.
  config->Protocol = static_cast<USHORT>(protocol > 13 ? 0 : protocol);
  auto upper = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
  // The buffer starts zeroed, so a text shorter than three characters fails at its terminator.
  // Lower case is taken as well: "com3" passes.
  if (upper(comPort[0]) != 'C' || upper(comPort[1]) != 'O' || upper(comPort[2]) != 'M') return STATUS_INVALID_PARAMETER;
  ULONG number = 0;
  const char* p = comPort + 3;
  if (*p < '0' || *p > '9') return STATUS_INVALID_PARAMETER;
  // "COM12" gives 1, then 12. The limit of 1000 stops the loop before the number can overflow:
  // "COM99999" ends at 9999 and fails the range check below. Characters after the digits are
  // ignored.
  for (; *p >= '0' && *p <= '9' && number < 1000; ++p) number = number * 10 + static_cast<ULONG>(*p - '0');
  if (number >= kPortTableSize) {
    DebugPrint(DBG_ERROR, nullptr, "COM%u out of range (COM0 to COM%d)", number, kPortTableSize - 1);
    return STATUS_INVALID_PARAMETER;
  }
  config->ComNumber = static_cast<USHORT>(number);
  return STATUS_SUCCESS;
}

// The ten external-device texts into ten 80-byte slots.
NTSTATUS MCGetCOMDeviceInfoFromRegistry(USHORT adapter, USHORT portKey, PCWSTR registryPath, char (*slots)[80]) {
  std::u16string path = PortKeyPath(registryPath, adapter, portKey) + u"\\MC";
  DebugPrint(DBG_INFO, nullptr, "Using subkey %s", Narrow(path.c_str()).c_str());
  static const char16_t* const kNames[10] = {u"ModemComPort", u"ModemResetString", u"ModemInitString",
                                             u"ModemDialPrefix", u"ModemDialString", u"GSMComPort",
                                             u"GSMResetString", u"GSMInitString", u"GSMDialPrefix",
                                             u"GSMDialString"};
  QueryTarget targets[10];
  // One row more than there are names: the zeroed eleventh row ends the table.
  RTL_QUERY_REGISTRY_TABLE table[11] = {};
  for (int i = 0; i < 10; ++i) {
    targets[i] = {slots[i], 80, nullptr};
    table[i] = Entry(kNames[i], &targets[i], true);
  }
  NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.c_str(), table, nullptr, nullptr);
  DebugPrint(DBG_INFO, nullptr, "MCGetCOMDeviceInfoFromRegistry: RtlQueryRegistryValues returned $%X",
             static_cast<ULONG>(status));
  return status;
}

// Takes five slots in the order of kNames, starting at the given one, so the caller passes slots +
// 5 for the GSM half. The port name field has 20 octets and the others 80; CopyText cuts what does
// not fit.
void CopyBlock(MCPortBlock* block, char (*slots)[80]) {
  CopyText(block->ComPort, sizeof block->ComPort, slots[0]);
  CopyText(block->ResetString, sizeof block->ResetString, slots[1]);
  CopyText(block->InitString, sizeof block->InitString, slots[2]);
  CopyText(block->DialPrefix, sizeof block->DialPrefix, slots[3]);
  CopyText(block->DialString, sizeof block->DialString, slots[4]);
}

}  // namespace

// The entry is cleared first, so a value that was not read stays empty or 0. All three values are
// required; after a failure the entry may hold some of them, and the status decides whether it
// counts.
NTSTATUS QuerySmscEntry(PCWSTR path, SmscTableEntry* entry) {
  std::memset(entry, 0, sizeof *entry);
  QueryTarget targets[] = {{entry->Prefix, sizeof entry->Prefix, nullptr},
                           {nullptr, 0, &entry->Protocol},
                           {entry->Number, sizeof entry->Number, nullptr}};
  RTL_QUERY_REGISTRY_TABLE table[] = {Entry(u"Prefix", &targets[0], true), Entry(u"Protocol", &targets[1], true),
                                      Entry(u"SMSC", &targets[2], true), RTL_QUERY_REGISTRY_TABLE{}};
  NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path, table, nullptr, nullptr);
  if (!NT_SUCCESS(status)) DebugPrint(DBG_INFO, nullptr, "RtlQueryRegistryValues returned $%x", static_cast<ULONG>(status));
  return status;
}

namespace {

// The two UNICODE_STRINGs point into the arrays of the same struct. A copy would still refer to
// the original's arrays, so MakeNames fills the struct in place and it is passed by reference.
struct PortNames {
  WCHAR Device[32];
  WCHAR Link[32];
  WCHAR Value[16];  // "Serial<n>"
  WCHAR Data[16];   // "COM<n>"
  UNICODE_STRING DeviceName;
  UNICODE_STRING LinkName;
};

// Derives the four names from the COM number. For 3 they are \Device\Serial3, \DosDevices\COM3,
// Serial3 and COM3. Creation and removal both use it, so that a port is removed under exactly the
// names it was given.
void MakeNames(USHORT n, PortNames& names) {
  auto put = [](WCHAR* out, std::size_t size, const char* format, USHORT value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    std::size_t i = 0;
    for (; text[i] && i + 1 < size; ++i) out[i] = static_cast<unsigned char>(text[i]);
    out[i] = 0;
  };
  put(names.Device, 32, "\\Device\\Serial%d", n);
  put(names.Link, 32, "\\DosDevices\\COM%d", n);
  put(names.Value, 16, "Serial%d", n);
  put(names.Data, 16, "COM%d", n);
  RtlInitUnicodeString(&names.DeviceName, names.Device);
  RtlInitUnicodeString(&names.LinkName, names.Link);
}

// Registry strings are stored with their terminator: "COM3" is (4 + 1) * 2 = 10 octets.
ULONG DataBytes(const WCHAR* text) { return static_cast<ULONG>((WideLength(text) + 1) * sizeof(WCHAR)); }

// The link, the device-map value and the count of a port that goes.
void RemovePortNames(USHORT n, bool unloading) {
  PortNames names;
  MakeNames(n, names);
  PCONFIGURATION_INFORMATION config = IoGetConfigurationInformation();
  if (config->SerialCount) --config->SerialCount;
  std::string link = Narrow(names.Link), value = Narrow(names.Value);
  NTSTATUS status = IoDeleteSymbolicLink(&names.LinkName);
  if (unloading) {
    if (!NT_SUCCESS(status))
      DebugPrint(DBG_ERROR, nullptr, "Unable to delete Symbolic Link %s (Status=$%X)", link.c_str(),
                 static_cast<ULONG>(status));
  } else {
    DebugPrint(NT_SUCCESS(status) ? DBG_INFO : DBG_ERROR, nullptr,
               NT_SUCCESS(status) ? "Symbolic Link %s successful deleted!" : "unable to delete Symbolic Link to %s !",
               link.c_str());
  }
  status = RtlDeleteRegistryValue(RTL_REGISTRY_DEVICEMAP, kSerialCommDeviceMapKey, names.Value);
  if (unloading) {
    if (!NT_SUCCESS(status))
      DebugPrint(DBG_ERROR, nullptr, "Unable to delete Registry Key DEVICEMAP\\SERIALCOMM\\%s (Status=$%X)",
                 value.c_str(), static_cast<ULONG>(status));
  } else {
    DebugPrint(NT_SUCCESS(status) ? DBG_INFO : DBG_ERROR, nullptr,
               NT_SUCCESS(status) ? "Registry key DEVICEMAP\\SERIALCOMM\\%s successful deleted"
                                  : "Unable to delete Registry key DEVICEMAP\\SERIALCOMM\\%s",
               value.c_str());
  }
}

// The port leaves the table and its resources go; the device object last.
void DestroyPort(ComDevExt* port, bool unloading) {
  ComGlobals& g = Globals();
  CancelPortTimers(port);
  MCFreePort(port);
  // The slot is cleared and the count lowered only if the slot still refers to this very port, so
  // another port's entry under the same number would stay.
  if (g.Ports[port->ComNumber] == port) {
    g.Ports[port->ComNumber] = nullptr;
    if (g.PortCount) --g.PortCount;
  }
  if (port->Ring) {
    ExFreePool(port->Ring);
    port->Ring = nullptr;
  }
  RemovePortNames(port->ComNumber, unloading);
  IoDeleteDevice(port->DeviceObject);
}

// Reads ServiceName and MediaMode into the driver-wide state. Both rows carry defaults ("VINCOM"
// and 3), so a missing value is no failure. The globals are written after the query has succeeded
// and keep their old contents otherwise.
NTSTATUS ReadParameters(PUNICODE_STRING registryPath) {
  ComGlobals& g = Globals();
  // A UNICODE_STRING need not be terminated and its Length counts octets, so the text is taken by
  // length.
  std::u16string path(registryPath->Buffer, registryPath->Length / sizeof(WCHAR));
  path += u"\\Parameters";
  WCHAR name[33] = {};
  // The maximum length is 64 octets, 32 characters. The 33rd element is kept out of it and stays
  // zero as the terminator.
  UNICODE_STRING nameString{0, sizeof name - sizeof(WCHAR), name};
  ULONG mediaMode = 3;
  static const WCHAR kDefaultName[] = u"VINCOM";
  ULONG defaultMedia = 3;
  RTL_QUERY_REGISTRY_TABLE table[3] = {};
  table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
  table[0].Name = const_cast<PWSTR>(u"ServiceName");
  table[0].EntryContext = &nameString;
  table[0].DefaultType = REG_SZ;
  table[0].DefaultData = const_cast<WCHAR*>(kDefaultName);
  table[0].DefaultLength = sizeof kDefaultName;
  table[1].Flags = RTL_QUERY_REGISTRY_DIRECT;
  table[1].Name = const_cast<PWSTR>(u"MediaMode");
  table[1].EntryContext = &mediaMode;
  table[1].DefaultType = REG_DWORD;
  table[1].DefaultData = &defaultMedia;
  table[1].DefaultLength = sizeof defaultMedia;
  NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.c_str(), table, nullptr, nullptr);
  if (!NT_SUCCESS(status)) return status;
  std::memcpy(g.ServiceName, name, sizeof g.ServiceName);
  g.ServiceName[32] = 0;
  g.MediaMode = mediaMode;
  return STATUS_SUCCESS;
}

// Takes a waiting CapiMsgHandler DPC out of the DPC queue and then empties the message queue under
// its lock. The queue owns its items, which are pool blocks, so they are freed here.
void FreeQueuedMessages() {
  ComGlobals& g = Globals();
  KeRemoveQueueDpc(&g.MessageDpc);
  KIRQL irql;
  KeAcquireSpinLock(&g.MessageLock, &irql);
  while (!IsListEmpty(&g.MessageQueue)) ExFreePool(CONTAINING_RECORD(RemoveHeadList(&g.MessageQueue), CapiMsgQueueItem, Link));
  KeReleaseSpinLock(&g.MessageLock, irql);
}

}  // namespace

// Cuts rather than fails: a field of 20 octets takes 19 characters and the terminator. A null text
// gives an empty one, and a size of 0 writes nothing at all.
void CopyText(char* out, std::size_t size, const char* text) {
  if (!size) return;
  std::size_t n = 0;
  while (text && text[n] && n + 1 < size) {
    out[n] = text[n];
    ++n;
  }
  out[n] = 0;
}

ComDevExt* PortOf(ULONG comNumber) { return comNumber < kPortTableSize ? Globals().Ports[comNumber] : nullptr; }

// The old IRQL goes into a local and reaches the port once the lock is held. Passing
// &port->LockIrql directly could let a waiting processor overwrite the value that the holder needs
// for its release. The spin lock is not recursive, so a holder must not call this again.
void LockPort(ComDevExt* port) {
  KIRQL irql;
  KeAcquireSpinLock(&port->Lock, &irql);
  port->LockIrql = irql;
  port->LockHeld = TRUE;
}

void UnlockPort(ComDevExt* port) {
  // Cleared while the lock is still held; after the release the flag belongs to the next holder.
  port->LockHeld = FALSE;
  KeReleaseSpinLock(&port->Lock, port->LockIrql);
}

// With "4711|22" and called set, number becomes 5, 0x80, '4', '7', '1', '1' and subaddress 4,
// 0x80, 0x50, '2', '2'. As a calling number the head is two octets, 0x00 and the presentation, and
// the length is 6. Without digits, or without text behind the separator, the structure stays all
// zero, which means length 0.
void ConvertNumber(const ComDevExt* port, const char* text, bool called, UCHAR presentation, UCHAR* number,
                   UCHAR* subaddress) {
  std::memset(number, 0, kNumberStructSize);
  std::memset(subaddress, 0, kNumberStructSize);
  const char* separator = text ? std::strchr(text, port->SubaddressSeparator) : nullptr;
  std::size_t digits = text ? (separator ? static_cast<std::size_t>(separator - text) : std::strlen(text)) : 0;
  std::size_t head = called ? 1 : 2;
  // One octet goes to the length and one or two to the head, so 30 digits fit a called number and
  // 29 a calling one. Longer numbers are cut, and the length octet does not exceed 31.
  std::size_t n = std::min(digits, kNumberStructSize - 1 - head);
  if (n) {
    number[0] = static_cast<UCHAR>(head + n);
    number[1] = called ? 0x80 : 0x00;
    if (!called) number[2] = presentation;
    std::memcpy(number + 1 + head, text, n);
  }
  if (separator && separator[1]) {
    std::size_t s = std::min(std::strlen(separator + 1), kNumberStructSize - 3);
    subaddress[0] = static_cast<UCHAR>(2 + s);
    subaddress[1] = 0x80;
    subaddress[2] = 0x50;
    std::memcpy(subaddress + 3, separator + 1, s);
  }
}

// Must run again whenever CallingText changes, since the four structures are copies converted from
// it. It reads SubaddressSeparator, which therefore has to be set before.
void ConvertCallingText(ComDevExt* port) {
  ConvertNumber(port, port->CallingText, false, 0x80, port->CallingNumber, port->CallingSubaddress);
  ConvertNumber(port, port->CallingText, false, 0x80, port->ConnectedNumber, port->ConnectedSubaddress);
}

void ResetPort(ComDevExt* port) {
  LoadFactoryRegisters(port);
  port->CurrentS = 0;
  port->AmpC = 1;
  port->AmpD = port->AmpR = port->AmpS = 0;
}

// Creates one port from its registry key. DriverEntry passes a null binding, and the port then
// exists without profile, active protocol or registered MSNs; with a binding these are set up at
// once. Failures up to the device-map entry undo the earlier steps and return their status. Once
// the port is in the table the result is success.
NTSTATUS CreateCOMPort(PDRIVER_OBJECT driver, PCWSTR registryPath, USHORT adapter, USHORT portKey,
                       ComBinding* binding) {
  ComGlobals& g = Globals();
  ComPortConfig config;
  NTSTATUS status = GetCOMDeviceInfoFromRegistry(adapter, portKey, registryPath, &config);
  if (!NT_SUCCESS(status)) {
    // A key without the needed values is passed over without a log line here; other failures are
    // reported.
    if (status != STATUS_OBJECT_NAME_NOT_FOUND)
      DebugPrint(DBG_ERROR, nullptr, "GetCOMDeviceInfoFromRegistry returned Status $%X, skipping Port",
                 static_cast<ULONG>(status));
    return status;
  }
  // The external devices are optional. Clearing all slots after a failed read keeps a half-read
  // set from being used, because the empty port names below then skip both blocks.
  char slots[10][80] = {};
  if (!NT_SUCCESS(MCGetCOMDeviceInfoFromRegistry(adapter, portKey, registryPath, slots)))
    std::memset(slots, 0, sizeof slots);
  USHORT n = config.ComNumber;
  DebugPrint(DBG_INFO, nullptr, "Creating COM Port %d for Adapter %d", portKey, adapter);
  DebugPrint(DBG_INFO, nullptr, "GetCOMDeviceInfoFromRegistry Card #%d  PortNr=%d  COMPort=%d  Enable=%u  Protocol=%s",
             adapter, portKey, n, config.Enable, ProtocolName(config.Protocol));
  // A disabled port counts as success, although neither a device nor a table entry exists for it.
  if (config.Enable == 0) {
    DebugPrint(DBG_INFO, nullptr, "Port disabled, skipping port...");
    return STATUS_SUCCESS;
  }
  PortNames names;
  MakeNames(n, names);
  std::string deviceText = Narrow(names.Device);
  driver->MajorFunction[IRP_MJ_CREATE] = ComDispatch;
  driver->MajorFunction[IRP_MJ_CLOSE] = ComDispatch;
  driver->MajorFunction[IRP_MJ_WRITE] = ComDispatch;
  driver->MajorFunction[IRP_MJ_QUERY_INFORMATION] = ComDispatch;
  driver->MajorFunction[IRP_MJ_SET_INFORMATION] = ComDispatch;
  driver->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = ComDispatch;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = ComDispatch;
  driver->MajorFunction[IRP_MJ_CLEANUP] = ComDispatch;
  driver->MajorFunction[IRP_MJ_READ] = ComRead;
  driver->DriverStartIo = ComStartIo;
  driver->DriverUnload = Unload;

  PDEVICE_OBJECT device = nullptr;
  // The device extension is the port record itself, so its lifetime is that of the device object.
  // TRUE makes the device exclusive: the I/O manager admits one open handle at a time.
  status = IoCreateDevice(driver, sizeof(ComDevExt), &names.DeviceName, FILE_DEVICE_SERIAL_PORT, 0, TRUE, &device);
  char number[16];
  std::snprintf(number, sizeof number, "%d", n);
  if (status == STATUS_OBJECT_NAME_COLLISION) {
    DebugPrint(DBG_ERROR, nullptr, "Name collision for device %s", deviceText.c_str());
    WriteEvtLogEntry(EVT_NAME_COLLISION, number);
    return status;
  }
  if (status == STATUS_INSUFFICIENT_RESOURCES) {
    DebugPrint(DBG_ERROR, nullptr, "Not enough ressources to create the device %s", deviceText.c_str());
    WriteEvtLogEntry(EVT_NO_RESOURCES, number);
    return status;
  }
  // This code has informational severity and passes NT_SUCCESS, so it needs its own test ahead of
  // the general one below.
  if (status == Status(0x40000000)) {  // the name exists already
    DebugPrint(DBG_ERROR, nullptr, "Device Name %s alredy exist!", deviceText.c_str());
    WriteEvtLogEntry(EVT_NAME_EXISTS, number);
    return status;
  }
  if (!NT_SUCCESS(status) || !device) {
    DebugPrint(DBG_ERROR, nullptr, "unknown error $%X creating device %s", static_cast<ULONG>(status),
               deviceText.c_str());
    char text[32];
    // The '|' splits the text into two insertion strings for the event log, here the status in
    // hexadecimal and the COM number.
    std::snprintf(text, sizeof text, "%X|%d", static_cast<ULONG>(status), n);
    WriteEvtLogEntry(EVT_DEVICE_ERROR, text);
    // A success status without a device object is turned into a failure, so that the caller does
    // not take the port as created.
    return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  }
  DebugPrint(DBG_INFO, nullptr, "NT-Device %s successful created", deviceText.c_str());
  device->Flags |= DO_BUFFERED_IO;
  // The I/O manager clears DO_DEVICE_INITIALIZING itself for devices created during DriverEntry. A
  // port added later comes with a binding, and the driver has to clear the flag or the device
  // could not be opened.
  if (binding) {
    DebugPrint(DBG_INFO, nullptr, "port added dynamicly, delete DO_DEVICE_INITIALIZING");
    device->Flags &= ~DO_DEVICE_INITIALIZING;
  }
  status = IoCreateSymbolicLink(&names.LinkName, &names.DeviceName);
  if (!NT_SUCCESS(status)) {
    DebugPrint(DBG_ERROR, nullptr, "unable to create Symbolic Link to %s !", Narrow(names.Link).c_str());
    char text[32];
    std::snprintf(text, sizeof text, "%d|%X", n, static_cast<ULONG>(status));
    WriteEvtLogEntry(EVT_LINK_FAILED, text);
    IoDeleteDevice(device);
    return status;
  }
  status = RtlWriteRegistryValue(RTL_REGISTRY_DEVICEMAP, kSerialCommDeviceMapKey, names.Value, REG_SZ, names.Data,
                                 DataBytes(names.Data));
  // The link exists by now, so it is removed before the device it leads to. The serial count has
  // not been raised yet and needs no correction.
  if (!NT_SUCCESS(status)) {
    DebugPrint(DBG_ERROR, nullptr, "Unable to create Registry key DEVICEMAP\\SERIALCOMM\\%s : %s",
               Narrow(names.Value).c_str(), Narrow(names.Data).c_str());
    WriteEvtLogEntry(EVT_DEVICEMAP_FAILED, number);
    IoDeleteSymbolicLink(&names.LinkName);
    IoDeleteDevice(device);
    return status;
  }
  DebugPrint(DBG_INFO, nullptr, "Registry key DEVICEMAP\\SERIALCOMM\\%s successful created", Narrow(names.Value).c_str());
  // RemovePortNames takes this back, so it must stay behind the last step that can fail.
  ++IoGetConfigurationInformation()->SerialCount;

  // Placement new with parentheses zeroes the whole record, so the fields not set below start as 0
  // or null. The memory belongs to the device object and must not be deleted separately.
  auto* port = new (device->DeviceExtension) ComDevExt();
  // n is below kPortTableSize, as the registry reader has checked. A second key with the number of
  // an existing port does not get here, because its device name collides.
  g.Ports[n] = port;
  ++g.PortCount;
  WriteEvtLogEntry(EVT_PORT_ADDED, number);

  KeInitializeSpinLock(&port->Lock);
  port->DeviceObject = device;
  port->LogMask = config.LogMask;
  port->ComNumber = n;
  port->Controller = adapter;
  port->PortKey = portKey;
  port->Binding = nullptr;
  port->Layer2Window = 7;
  // ConvertCallingText below splits the caller ID at this character, so it has to be set before
  // that call.
  port->SubaddressSeparator = '|';
  port->MaxDataLen = kMaxDataLen;
  port->SendWindow = 3;
  port->ActiveProtocol = PROT_NONE;
  port->LineRate = 0;
  port->CipMask = 0;
  ResetPort(port);
  port->ConfiguredProtocol = config.Protocol;
  port->StopBits = STOP_BIT_1;
  port->Parity = NO_PARITY;
  port->WordLength = 8;
  // Belongs to the word length: eight data bits keep all eight bits of an octet.
  port->DataMask = 0xFF;
  port->Chars.XonChar = 17;
  port->Chars.XoffChar = 19;
  port->HandFlow = SERIAL_HANDFLOW{0x80000009, 0x80000040, 2, 100};
  port->BaudRate = 115200;
  port->WaitMask = SERIAL_EV_ALL;
  // A zeroed list head is not an empty list; it must point to itself before anything is queued or
  // tested.
  InitializeListHead(&port->WriteQueue);
  InitializeListHead(&port->HeldBlocks);
  InitPortTimers(port);
  CopyText(port->CallingText, sizeof port->CallingText, config.CallerId);
  DebugPrint(DBG_INFO, port, "Using Calling Party Nr >%s<", port->CallingText);
  ConvertCallingText(port);
  CopyText(port->Msn, sizeof port->Msn, config.Msn);
  if (slots[0][0]) CopyBlock(&port->Modem, slots);
  if (slots[5][0]) CopyBlock(&port->Gsm, slots + 5);

  if (binding) {
    // Set before the calls below, so that the protocol and MSN functions, which get the port
    // alone, can find the binding through it.
    port->Binding = binding;
    UCHAR profile[zelv::kProfileSize] = {};
    zelv::ExtProfileRecord ext;
    // Read into locals and copied on success, so a failed request leaves the port's profile
    // zeroed. The port is kept even then.
    status = GetCapiProfile(binding, adapter, profile, &ext);
    if (NT_SUCCESS(status)) {
      std::memcpy(port->Profile, profile, sizeof profile);
      port->ExtProfile = ext;
    } else {
      DebugPrint(DBG_ERROR, port, "GetCardProfile failed: Status=$%08X", static_cast<ULONG>(status));
    }
    SetProtocolOrX75(port, port->ConfiguredProtocol, false);
    AcceptPortMsns(port, "MSN=>%s<");
  }
  DebugPrint(DBG_INFO, port, "Exit CreateCOMPort Status=$%X", 0u);
  return STATUS_SUCCESS;
}

// Removes a port at run time. The test for an open port and the setting of Deleting happen in one
// locked section. If the port is open, nothing is changed and the caller gets STATUS_DEVICE_BUSY.
NTSTATUS DeleteCOMPort(PDEVICE_OBJECT device) {
  auto* port = static_cast<ComDevExt*>(device->DeviceExtension);
  DebugPrint(DBG_INFO, port, "DeleteCOMPort #%d", port->ComNumber);
  // Under the port lock, so that an open in progress and the delete see each other.
  LockPort(port);
  bool open = port->Open != 0;
  if (!open) port->Deleting = TRUE;
  UnlockPort(port);
  if (open) {
    DebugPrint(DBG_ERROR, port, "COM Port in use! unable to delete port");
    return STATUS_DEVICE_BUSY;
  }
  // Runs with the port lock released, since the lock lies in the record that goes away here.
  // Deleting already keeps new opens out.
  DestroyPort(port, false);
  DebugPrint(DBG_INFO, nullptr, "Exit DeleteCOMPort Status=$%X", 0u);
  return STATUS_SUCCESS;
}

VOID Unload(PDRIVER_OBJECT driver) {
  ComGlobals& g = Globals();
  // The protocol goes first: its unbinding still finds every port.
  if (g.ProtocolHandle) {
    NDIS_STATUS status;
    NdisDeregisterProtocol(&status, g.ProtocolHandle);
    g.ProtocolHandle = nullptr;
    DebugPrint(DBG_INFO, nullptr, "NdisDeregisterProtocol returned $%08X", static_cast<ULONG>(status));
  }
  // Queued messages go before the ports, so none is left that could be handled for a port that is
  // gone.
  FreeQueuedMessages();
  for (ComDevExt* port : g.Ports) {
    if (!port) continue;
    DebugPrint(DBG_INFO, port, "driver unloading called for device #%d", port->ComNumber);
    DestroyPort(port, true);
  }
  // The debug ring goes last because DestroyPort still prints into it. Resetting the record clears
  // the pointer along with size and fill.
  if (g.Ring.Buffer) {
    ExFreePool(g.Ring.Buffer);
    g.Ring = DebugRing{};
  }
  g.Loaded = FALSE;
  (void)driver;
}

// Reads the parameters, prepares the driver-wide state, creates the ports found in the registry
// and registers with NDIS last. Adapters are bound after that, which is why the ports start
// without a binding. Failures before the port loop have no port to clean up.
NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
  ComGlobals& g = Globals();
  g.Driver = driverObject;
  // Comes before the first DebugPrint, which may write to the ring under this lock.
  KeInitializeSpinLock(&g.RingLock);
  DebugPrint(DBG_INFO, nullptr, "entering DriverEntry");
  DebugPrint(DBG_INFO, nullptr, "Build Date:%s Time:%s  Build: %u", kBuildDate, kBuildTime, kBuildNumber);
  char started[64];
  std::snprintf(started, sizeof started, "%u|%s|%s", kBuildNumber, kBuildDate, kBuildTime);
  WriteEvtLogEntry(EVT_DRIVER_STARTED, started);

  NTSTATUS status = registryPath && registryPath->Buffer ? ReadParameters(registryPath) : STATUS_OBJECT_NAME_NOT_FOUND;
  if (!NT_SUCCESS(status)) {
    DebugPrint(DBG_ERROR, nullptr, "unable to read ServiceName from Registry! Status=$%08X", static_cast<ULONG>(status));
    WriteEvtLogEntry(EVT_REGISTRY_ENTRY, "ServiceName");
    return STATUS_UNSUCCESSFUL;
  }
  DebugPrint(DBG_INFO, nullptr, "using ServiceName >%s<", Narrow(g.ServiceName).c_str());
  std::size_t chars = registryPath->Length / sizeof(WCHAR);
  // RegistryPath holds 256 characters with the terminator, so a path of up to 255 is taken and a
  // longer one stops the load.
  if (chars + 1 > sizeof g.RegistryPath / sizeof(WCHAR)) {
    DebugPrint(DBG_ERROR, nullptr, "Could not allocate memory for RegPath");
    return STATUS_UNSUCCESSFUL;
  }
  std::memcpy(g.RegistryPath, registryPath->Buffer, chars * sizeof(WCHAR));
  g.RegistryPath[chars] = 0;

  // The table, queue, locks, DPC and event must be ready before RegisterProtocol: NDIS may call
  // the bind handler from then on, even before the registration returns.
  for (ComBinding*& b : g.Controllers) b = nullptr;
  InitializeListHead(&g.MessageQueue);
  KeInitializeSpinLock(&g.MessageLock);
  KeInitializeDpc(&g.MessageDpc, CapiMsgHandler, nullptr);
  KeInitializeSpinLock(&g.PortSelectLock);
  KeInitializeEvent(&g.ConfigCompleteEvent, NotificationEvent, FALSE);
  ReadSmscTable();

  // Adapter keys must be numbered without a gap: with Adapter1 and Adapter3 the loop ends at 2.
  // Port keys may have gaps, as all numbers up to kMaxPortKeys are tried. The result of
  // CreateCOMPort is not used, so one bad port does not stop the others.
  for (USHORT a = 1; a <= kMaxAdapters; ++a) {
    char tail[40];
    std::snprintf(tail, sizeof tail, "\\Parameters\\Adapter%d", a);
    std::u16string adapterPath = std::u16string(g.RegistryPath) + Wide(tail);
    if (!NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, adapterPath.c_str()))) {
      DebugPrint(DBG_INFO, nullptr, "Registry Path %s not found! skipping Adapter %d", Narrow(adapterPath.c_str()).c_str(), a);
      break;
    }
    for (USHORT p = 1; p <= kMaxPortKeys; ++p) {
      std::u16string portPath = PortKeyPath(g.RegistryPath, a, p);
      if (NT_SUCCESS(RtlCheckRegistryKey(RTL_REGISTRY_ABSOLUTE, portPath.c_str())))
        CreateCOMPort(driverObject, g.RegistryPath, a, p, nullptr);
    }
  }

  status = RegisterProtocol();
  if (!NT_SUCCESS(status)) {
    DebugPrint(DBG_ERROR, nullptr, "Could not connect to low level driver Status=$%X", static_cast<ULONG>(status));
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<ULONG>(status));
    WriteEvtLogEntry(EVT_NO_BINDING, text);
    // Windows does not call the unload routine of a driver whose DriverEntry failed, so the ports
    // created above are removed here, with their links and device-map values.
    for (ComDevExt* port : g.Ports)
      if (port) DestroyPort(port, true);
    return status;
  }
  g.Loaded = TRUE;
  DebugPrint(DBG_INFO, nullptr, "Exit DriverEntry  Status=$%X", static_cast<ULONG>(status));
  return status;
}

}  // namespace zelvcom

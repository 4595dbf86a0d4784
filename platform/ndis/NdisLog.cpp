// The event log and the error log of miniport drivers.
#include <cstdarg>

#include "platform/ndis/NdisState.h"
#include "platform/nt/EventLog.h"
#include "platform/world/World.h"

// The log handle is read as the driver object, whose service name becomes the entry's source. A
// count without its buffer fails before anything is logged.
NDIS_STATUS NdisWriteEventLogEntry(PVOID logHandle, NDIS_STATUS eventCode, ULONG uniqueEventValue,
                                   USHORT numStrings, PVOID stringsList, ULONG dataSize, PVOID data) {
  if ((numStrings && !stringsList) || (dataSize && !data)) return NDIS_STATUS_FAILURE;
  emu::nt::EventLogEntry e;
  e.source = emu::nt::ServiceNameOf(static_cast<const DRIVER_OBJECT*>(logHandle));
  e.code = static_cast<std::uint32_t>(eventCode);
  e.uniqueValue = uniqueEventValue;
  auto* strings = static_cast<PWSTR*>(stringsList);
  // A null string is stored as an empty one, so the later strings keep their positions.
  for (USHORT i = 0; i < numStrings; ++i) e.strings.emplace_back(strings[i] ? strings[i] : u"");
  auto* bytes = static_cast<const std::uint8_t*>(data);
  e.dump.assign(bytes, bytes + dataSize);
  emu::World* w = emu::World::Current();
  // Outside a world there is no clock, and the entry gets time 0.
  e.time = w ? w->Now() : 0;
  emu::nt::EventLogOf(emu::ThisMachine()).Write(std::move(e));
  return NDIS_STATUS_SUCCESS;
}

VOID NdisWriteErrorLogEntry(NDIS_HANDLE miniportAdapterHandle, NDIS_ERROR_CODE errorCode,
                            ULONG numberOfErrorValues, ...) {
  emu::ndis::Miniport* m = emu::ndis::MiniportFromHandle(miniportAdapterHandle);
  emu::nt::EventLogEntry e;
  // An unknown handle does not stop the entry; it is logged with an empty source.
  e.source = m && m->driver ? m->driver->service : std::string();
  e.code = errorCode;
  va_list args;
  va_start(args, numberOfErrorValues);
  for (ULONG i = 0; i < numberOfErrorValues; ++i) {
    ULONG v = va_arg(args, ULONG);
    // Each value adds four bytes to the dump, lowest first: 0x12345678 becomes 78 56 34 12, and
    // two values make eight bytes.
    for (int b = 0; b < 4; ++b) e.dump.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  }
  va_end(args);
  emu::World* w = emu::World::Current();
  e.time = w ? w->Now() : 0;
  emu::nt::EventLogOf(emu::ThisMachine()).Write(std::move(e));
}

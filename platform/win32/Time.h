#pragma once
// The machine's clock: calendar time runs with the world's virtual clock
// from a start date (1 January 2002, 00:00 UTC unless set otherwise).
// Local time is UTC less the "Bias" minutes of
// HKLM\SYSTEM\CurrentControlSet\Control\TimeZoneInformation (0 when unset).
#include <cstdint>

#include "platform/win32/Win32Types.h"

void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
// Changing the clock needs an administrator on the NT systems.
BOOL SetSystemTime(const SYSTEMTIME* lpSystemTime);
BOOL SetLocalTime(const SYSTEMTIME* lpSystemTime);
DWORD GetTickCount();  // milliseconds of virtual time since the world started

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);
LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);

namespace emu {
class Machine;
}

namespace emu::win32 {

// FILETIME as one 64-bit count and back.
constexpr std::uint64_t ToUint64(const FILETIME& t) {
  return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}
constexpr FILETIME ToFileTime(std::uint64_t v) {
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// The machine's current UTC time as a FILETIME count.
std::uint64_t MachineNow(Machine& machine);
// Sets the machine's clock so that its local time now is the given one
// (for tests and machine set-up; no rights needed).
void SetMachineLocalTime(Machine& machine, const SYSTEMTIME& local);
// Minutes to add to local time to get UTC.
LONG TimeZoneBias(Machine& machine);

}  // namespace emu::win32

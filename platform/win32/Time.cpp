/*
 * Keeps each machine's calendar clock and converts between calendar fields, file times and local
 * time. Times are counts of 100 ns since 1 January 1601 in UTC, and local time is UTC less the
 * bias read from the machine's registry. The clock is a base added to the world's running time, so
 * it advances by itself and setting it only moves the base. Getters go from MachineNow to
 * ToSystemTime or ToFileTime; both setters check the fields and the caller's rights and end in
 * SetMachineLocalTime.
 */
#include "platform/win32/Time.h"

#include <mutex>

#include "platform/win32/ProcessState.h"
#include "platform/world/Machine.h"
#include "platform/world/World.h"

using namespace emu::win32;

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::uint64_t kTicksPerDay = 86'400 * kTicksPerSecond;

// Days since 1 January 1601 of a proleptic Gregorian date.
std::int64_t DaysFrom1601(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // comes last, where it shifts no other month.
  y -= m <= 2;
  // An era is 400 years or 146097 days, after which the calendar repeats. The 399 makes the
  // division round down for negative years.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The day within the year from March. (153 * n + 2) / 5 gives the days before month n: 0 for
  // March, 31 for April, 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int64_t daysFrom1970 = era * 146097 + static_cast<std::int64_t>(doe) - 719468;
  return daysFrom1970 + 134774;  // 1601-01-01 .. 1970-01-01
}

// The inverse of DaysFrom1601, by the same March years and eras.
void CivilFromDays(std::int64_t days1601, int& y, unsigned& m, unsigned& d) {
  std::int64_t z = days1601 - 134774 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this leaves
  // 145999 and so year 399; a plain division would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // Months 10 and 11 counted from March are January and February, which the next line puts back
  // into the following year.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

// Guards FromSystemTime, which does no checks of its own. The weekday is not tested, as the
// conversion ignores it.
bool ValidSystemTime(const SYSTEMTIME& t) {
  static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month has to be in range before it is used as an index below.
  if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1) return false;
  bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
  // The table gives February 29 days, cut to 28 outside leap years: 1900 has 28, 2000 has 29.
  unsigned maxDay = t.wMonth == 2 && !leap ? 28 : kDays[t.wMonth - 1];
  return t.wDay <= maxDay && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

std::uint64_t FromSystemTime(const SYSTEMTIME& t) {
  auto days = static_cast<std::uint64_t>(DaysFrom1601(t.wYear, t.wMonth, t.wDay));
  return days * kTicksPerDay + (t.wHour * 3600ull + t.wMinute * 60ull + t.wSecond) * kTicksPerSecond +
         t.wMilliseconds * 10'000ull;
}

SYSTEMTIME ToSystemTime(std::uint64_t v) {
  auto days = static_cast<std::int64_t>(v / kTicksPerDay);
  std::uint64_t rest = v % kTicksPerDay;
  int y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  SYSTEMTIME t{};
  t.wYear = static_cast<WORD>(y);
  t.wMonth = static_cast<WORD>(m);
  t.wDay = static_cast<WORD>(d);
  // Day 0 gives 1, which is Monday where Sunday is 0.
  t.wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  t.wHour = static_cast<WORD>(rest / (3600 * kTicksPerSecond));
  t.wMinute = static_cast<WORD>(rest / (60 * kTicksPerSecond) % 60);
  t.wSecond = static_cast<WORD>(rest / kTicksPerSecond % 60);
  // What is left below a millisecond is dropped, so converting there and back can lose up to 9999
  // ticks.
  t.wMilliseconds = static_cast<WORD>(rest / 10'000 % 1000);
  return t;
}

// The machine's clock: the calendar time at the world's time 0.
struct MachineClock {
  std::mutex mutex;
  // In UTC. A machine whose clock has not been set starts at the beginning of 2002.
  std::int64_t base = static_cast<std::int64_t>(DaysFrom1601(2002, 1, 1)) * static_cast<std::int64_t>(kTicksPerDay);
};

// World time is in nanoseconds, the clock in units of 100.
std::int64_t WorldTicks100(emu::Machine& machine) { return machine.GetWorld().Now() / 100; }

// Minutes to ticks with the sign kept: -60 gives -36,000,000,000. Add it to local time for UTC,
// subtract it from UTC for local time.
std::int64_t BiasTicks(emu::Machine& machine) {
  return static_cast<std::int64_t>(TimeZoneBias(machine)) * 60 * static_cast<std::int64_t>(kTicksPerSecond);
}

// Systems that are not NT let any process set the clock.
bool MayChangeClock() {
  auto& p = CallingProcess();
  return !emu::IsWindowsNT(p.GetMachine().Os()) || p.IsAdmin();
}

}  // namespace

namespace emu::win32 {

std::uint64_t MachineNow(Machine& machine) {
  auto& clock = machine.Local<MachineClock>();
  std::lock_guard lock(clock.mutex);
  return static_cast<std::uint64_t>(clock.base + WorldTicks100(machine));
}

void SetMachineLocalTime(Machine& machine, const SYSTEMTIME& local) {
  // Worked out before the clock's lock is taken, so that lock is not held while the registry is
  // read.
  auto utc = static_cast<std::int64_t>(FromSystemTime(local)) + BiasTicks(machine);
  auto& clock = machine.Local<MachineClock>();
  std::lock_guard lock(clock.mutex);
  // Subtracts the time already run, so that MachineNow gives the new time at this moment and
  // counts on from it.
  clock.base = utc - WorldTicks100(machine);
}

LONG TimeZoneBias(Machine& machine) {
  auto key = machine.Registry().Open("HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\TimeZoneInformation");
  if (!key) return 0;
  std::lock_guard lock(machine.Registry().Mutex());
  const auto* v = key->FindValue("Bias");
  auto bias = v ? v->AsDword() : std::nullopt;
  // The stored DWORD is read as signed, 0xFFFFFFC4 being -60. Without a value the machine is on
  // UTC.
  return bias ? static_cast<LONG>(*bias) : 0;
}

}  // namespace emu::win32

void GetSystemTime(LPSYSTEMTIME lpSystemTime) { *lpSystemTime = ToSystemTime(MachineNow(CallingMachine())); }

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  auto& m = CallingMachine();
  *lpSystemTime = ToSystemTime(static_cast<std::uint64_t>(static_cast<std::int64_t>(MachineNow(m)) - BiasTicks(m)));
}

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  *lpSystemTimeAsFileTime = ToFileTime(MachineNow(CallingMachine()));
}

BOOL SetSystemTime(const SYSTEMTIME* lpSystemTime) {
  if (!lpSystemTime || !ValidSystemTime(*lpSystemTime)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!MayChangeClock()) return Fail(1314 /* ERROR_PRIVILEGE_NOT_HELD */, FALSE);
  auto& m = CallingMachine();
  // SetMachineLocalTime expects local time and adds the bias back, so the two steps cancel out.
  // With a negative bias the unsigned subtraction wraps round and comes out as the addition it
  // should be.
  SYSTEMTIME local = ToSystemTime(FromSystemTime(*lpSystemTime) - static_cast<std::uint64_t>(BiasTicks(m)));
  SetMachineLocalTime(m, local);
  return TRUE;
}

BOOL SetLocalTime(const SYSTEMTIME* lpSystemTime) {
  if (!lpSystemTime || !ValidSystemTime(*lpSystemTime)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (!MayChangeClock()) return Fail(1314 /* ERROR_PRIVILEGE_NOT_HELD */, FALSE);
  SetMachineLocalTime(CallingMachine(), *lpSystemTime);
  return TRUE;
}

DWORD GetTickCount() {
  // Follows the world's time, so setting the clock does not affect it. The cast wraps to 0 after
  // 2^32 ms, about 49.7 days.
  return static_cast<DWORD>(CallingMachine().GetWorld().Now() / emu::kMillisecond);
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  // Times with the top bit set would be negative as signed numbers and are refused.
  if (!lpFileTime || !lpSystemTime || (lpFileTime->dwHighDateTime & 0x80000000))
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  *lpSystemTime = ToSystemTime(ToUint64(*lpFileTime));
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  if (!lpSystemTime || !lpFileTime || !ValidSystemTime(*lpSystemTime)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  *lpFileTime = ToFileTime(FromSystemTime(*lpSystemTime));
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // Signed, since a time close to 1601 can fall below zero once the bias is taken off; such
  // results become 0.
  auto v = static_cast<std::int64_t>(ToUint64(*lpFileTime)) - BiasTicks(CallingMachine());
  *lpLocalFileTime = ToFileTime(static_cast<std::uint64_t>(v < 0 ? 0 : v));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
  if (!lpFileTime || !lpLocalFileTime) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto v = static_cast<std::int64_t>(ToUint64(*lpLocalFileTime)) + BiasTicks(CallingMachine());
  *lpFileTime = ToFileTime(static_cast<std::uint64_t>(v < 0 ? 0 : v));
  return TRUE;
}

LONG CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  // Joined to 64 bits first, so the high halves decide and the low ones count only when those are
  // equal.
  auto a = ToUint64(*lpFileTime1), b = ToUint64(*lpFileTime2);
  return a < b ? -1 : a > b ? 1 : 0;
}

/*
 * Dates are held as one double, m_dt: whole days from 30 December 1899 plus the time as a fraction
 * of a day. Set checks the calendar fields and packs them, using DaysFromCivil, and Split unpacks
 * them again for the getters through CivilFromDays. ParseDateTime sorts the numbers of a text into
 * date and time parts, orders the date by the locale and leaves the range checks to Set. The
 * getters do not look at m_status, so callers must check it before relying on the fields.
 */
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mfc/AfxDisp.h"

namespace {

// Counts days from 1 January 1970 in the Gregorian calendar. Years are taken to begin in March,
// which puts the leap day at the end, and are grouped into eras of 400 years with 146097 days. For
// 1 January 1970 the year becomes 1969, era 4, with yoe 369, doy 306 and doe 135080: 584388 +
// 135080 - 719468 = 0.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same shift and March-based year. January and February
// belong to the following calendar year, hence the final correction to y.
void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// Day 0 of m_dt, counted from 1970: -25569. Set subtracts it and Split adds it back.
const long long kEpoch = DaysFromCivil(1899, 12, 30);

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

// 'D' day-month-year, 'M' month-day-year, 'Y' year-month-day, from the short-date format.
char DateOrder(LCID locale) {
  char fmt[80] = {};
  if (GetLocaleInfoA(locale, LOCALE_SSHORTDATE, fmt, sizeof fmt) > 0) {
    // The first day, month or year letter decides, so "dd.MM.yyyy" gives D and "yyyy-MM-dd" gives
    // Y. If the format cannot be read, month first is assumed.
    for (const char* p = fmt; *p; ++p) {
      if (*p == 'd') return 'D';
      if (*p == 'M') return 'M';
      if (*p == 'y') return 'Y';
    }
  }
  return 'M';
}

}  // namespace

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
  if (!Set(year, month, day, hour, minute, second)) m_status = invalid;
}

// On failure neither m_dt nor m_status is changed, so the caller has to mark the value invalid.
bool COleDateTime::Set(int year, int month, int day, int hour, int minute, int second) {
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return false;
  double days = static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpoch);
  double fraction = (hour * 3600 + minute * 60 + second) / 86400.0;
  // Before day 0 the fraction is subtracted, because its size means the time of day whatever the
  // sign. 29 December 1899 at 06:00 is -1.25: day -1 and a quarter day.
  m_dt = days >= 0 ? days + fraction : days - fraction;
  m_status = valid;
  return true;
}

void COleDateTime::Split(int& year, int& month, int& day, int& hour, int& minute, int& second) const {
  double whole = std::trunc(m_dt);
  double fraction = std::fabs(m_dt - whole);
  CivilFromDays(static_cast<long long>(whole) + kEpoch, year, month, day);
  // Most seconds have no exact binary fraction, so the result is rounded; cutting it off could
  // show a time one second early.
  long secs = std::lround(fraction * 86400.0);
  hour = static_cast<int>(secs / 3600);
  minute = static_cast<int>((secs / 60) % 60);
  second = static_cast<int>(secs % 60);
}

int COleDateTime::GetYear() const { int y, mo, d, h, mi, s; Split(y, mo, d, h, mi, s); return y; }
int COleDateTime::GetMonth() const { int y, mo, d, h, mi, s; Split(y, mo, d, h, mi, s); return mo; }
int COleDateTime::GetDay() const { int y, mo, d, h, mi, s; Split(y, mo, d, h, mi, s); return d; }
int COleDateTime::GetHour() const { int y, mo, d, h, mi, s; Split(y, mo, d, h, mi, s); return h; }
int COleDateTime::GetMinute() const { int y, mo, d, h, mi, s; Split(y, mo, d, h, mi, s); return mi; }
int COleDateTime::GetSecond() const { int y, mo, d, h, mi, s; Split(y, mo, d, h, mi, s); return s; }

bool COleDateTime::ParseDateTime(LPCTSTR text, DWORD, LCID locale) {
  // Set to invalid up front so that every early return leaves it so; Set alone turns it valid
  // again.
  m_status = invalid;
  if (!text) return false;
  std::string s(text);
  // Tokens: numbers with the separator that follows each, and an AM/PM mark.
  std::vector<int> dateParts, timeParts;
  int pm = -1;
  std::size_t i = 0;
  auto skipBlanks = [&] {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  };
  skipBlanks();
  while (i < s.size()) {
    if (std::isdigit(static_cast<unsigned char>(s[i]))) {
      long v = 0;
      std::size_t digits = 0;
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        if (++digits > 4) return false;
        v = v * 10 + (s[i++] - '0');
      }
      char sep = i < s.size() ? s[i] : 0;
      // A number followed by a colon opens the time, and all numbers after it belong to the time
      // too. In "1.2.2024 10:30" the first three are date parts, 10 switches over and 30 follows
      // it.
      bool inTime = !timeParts.empty() || sep == ':';
      (inTime ? timeParts : dateParts).push_back(static_cast<int>(v));
      if (sep == ':' || sep == '.' || sep == '/' || sep == '-') {
        if (sep == ':' && !inTime) return false;
        ++i;
      }
      skipBlanks();
      continue;
    }
    // Any other character, such as a comma, leaves word empty and so fails the parse too. That
    // also guarantees the loop advances.
    std::string word;
    while (i < s.size() && std::isalpha(static_cast<unsigned char>(s[i]))) word += static_cast<char>(std::toupper(static_cast<unsigned char>(s[i++])));
    if (word == "AM") pm = 0;
    else if (word == "PM") pm = 1;
    else return false;
    skipBlanks();
  }
  // These defaults are day 0, so a time alone is stored as a bare fraction: "06:00" gives 0.25.
  int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
  if (!dateParts.empty()) {
    if (dateParts.size() != 3) return false;
    int a = dateParts[0], b = dateParts[1], c = dateParts[2];
    switch (DateOrder(locale)) {
      case 'D': day = a, month = b, year = c; break;
      case 'Y': year = a, month = b, day = c; break;
      default: month = a, day = b, year = c; break;
    }
    // Two-digit years are placed between 1930 and 2029: 29 becomes 2029 and 30 becomes 1930.
    if (year < 100) year += year < 30 ? 2000 : 1900;
  }
  if (!timeParts.empty()) {
    if (timeParts.size() < 2 || timeParts.size() > 3) return false;
    hour = timeParts[0], minute = timeParts[1], second = timeParts.size() == 3 ? timeParts[2] : 0;
    if (pm >= 0) {
      if (hour < 1 || hour > 12) return false;
      // The remainder turns 12 into 0 before the half day is added: 12 AM is 0, 12 PM is 12 and 3
      // PM is 15.
      hour = hour % 12 + (pm ? 12 : 0);
    }
  } else if (pm >= 0 || dateParts.empty()) {
    return false;
  }
  return Set(year, month, day, hour, minute, second);
}

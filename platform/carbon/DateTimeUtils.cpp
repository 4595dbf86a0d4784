/*
 * Converts between the world's clock and classic Mac dates, and writes dates and times as Pascal
 * strings. Both text functions split the seconds into calendar fields, ask for the system language
 * on each call and pick the format by it, with the US form for any language other than German or
 * French.
 */
#include "platform/carbon/DateTimeUtils.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/carbon/Script.h"
#include "platform/cf/CFDate.h"

namespace {

// 35,430 days of 86,400 seconds, from the 1904 epoch to the one CFAbsoluteTime counts from.
constexpr double kSeconds1904To2001 = 3061152000.0;
constexpr std::time_t kSeconds1904To1970 = 2082844800;

// The subtraction is done in time_t, so dates before 1970 become negative instead of wrapping; 0
// gives 1 January 1904. No time zone is applied.
std::tm Broken(UInt32 dateTime) {
  std::time_t t = static_cast<std::time_t>(dateTime) - kSeconds1904To1970;
  std::tm tm{};
  gmtime_r(&t, &tm);
  return tm;
}

// One length byte can count 255 characters at most, so longer text is cut. No terminator is
// written.
void Out(const char* text, StringPtr result) {
  std::size_t n = std::strlen(text) > 255 ? 255 : std::strlen(text);
  result[0] = static_cast<unsigned char>(n);
  std::memcpy(result + 1, text, n);
}

SInt32 Language() { return GetScriptVariable(smSystemScript, smScriptLang); }

}  // namespace

void GetDateTime(UInt32* secs) {
  if (secs) *secs = static_cast<UInt32>(CFAbsoluteTimeGetCurrent() + kSeconds1904To2001);
}

void DateString(UInt32 dateTime, UInt8, StringPtr result, void*) {
  if (!result) return;
  std::tm tm = Broken(dateTime);
  char text[32];
  SInt32 lang = Language();
  if (lang == langGerman) std::snprintf(text, sizeof text, "%02d.%02d.%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  else if (lang == langFrench) std::snprintf(text, sizeof text, "%02d/%02d/%04d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  else std::snprintf(text, sizeof text, "%d/%d/%04d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900);
  Out(text, result);
}

void TimeString(UInt32 dateTime, Boolean wantSeconds, StringPtr result, void*) {
  if (!result) return;
  std::tm tm = Broken(dateTime);
  char text[32];
  SInt32 lang = Language();
  if (lang == langGerman || lang == langFrench) {
    if (wantSeconds) std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    else std::snprintf(text, sizeof text, "%02d:%02d", tm.tm_hour, tm.tm_min);
  } else {
    // Hours 0 and 12 both show as 12, told apart by AM and PM; 13 becomes 1.
    int h = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    const char* half = tm.tm_hour < 12 ? "AM" : "PM";
    if (wantSeconds) std::snprintf(text, sizeof text, "%d:%02d:%02d %s", h, tm.tm_min, tm.tm_sec, half);
    else std::snprintf(text, sizeof text, "%d:%02d %s", h, tm.tm_min, half);
  }
  Out(text, result);
}

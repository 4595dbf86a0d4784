/*
 * Builds the number format record from the first letters of the AppleLocale preference. Locale
 * reads the setting, GetIntlResource picks separators, currency and measuring system by language
 * and region, and the record is kept in the current process, or in the machine when there is no
 * process. Later calls there refill the same record, so earlier handles show the new values.
 */
#include "platform/macsys/IntlResources.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/cf/CoreFoundation.h"
#include "platform/world/World.h"

namespace {

struct IntlState {
  Intl0Rec rec{};
  char* master = nullptr;
};

std::string Locale() {
  CFPropertyListRef v = CFPreferencesCopyValue(CFSTR("AppleLocale"), kCFPreferencesAnyApplication, kCFPreferencesCurrentUser,
                                               kCFPreferencesAnyHost);
  // The user's own setting wins; the one for any user is read only when the first is absent.
  if (!v) v = CFPreferencesCopyValue(CFSTR("AppleLocale"), kCFPreferencesAnyApplication, kCFPreferencesAnyUser,
                                     kCFPreferencesCurrentHost);
  std::string out;
  char buf[32];
  if (v && CFGetTypeID(v) == CFStringGetTypeID() &&
      CFStringGetCString(static_cast<CFStringRef>(v), buf, sizeof buf, kCFStringEncodingASCII))
    out = buf;
  if (v) CFRelease(v);
  return out;
}

void SetCurrency(Intl0Rec& r, std::string_view sym) {
  r.currSym1 = sym.size() > 0 ? sym[0] : 0;
  r.currSym2 = sym.size() > 1 ? sym[1] : 0;
  r.currSym3 = sym.size() > 2 ? sym[2] : 0;
}

}  // namespace

Handle GetIntlResource(SInt16 theID) {
  if (theID != 0) return nullptr;
  std::string locale = Locale();
  if (locale.size() < 2) return nullptr;
  emu::Process* p = emu::CurrentProcess();
  emu::Machine* m = emu::CurrentMachine();
  if (!p && !m) return nullptr;
  IntlState& s = p ? p->Local<IntlState>("itl0") : m->Local<IntlState>("itl0");
  Intl0Rec r{};
  std::string lang = locale.substr(0, 2);
  // In "de_CH" the language is characters 0 and 1 and the region 3 and 4; a bare "de" leaves the
  // region empty.
  std::string region = locale.size() >= 5 ? locale.substr(3, 2) : "";
  r.listSep = ';';
  r.metricSys = 255;
  r.intl0Vers = 0;
  if (lang == "en") {
    r.decimalPt = '.';
    r.thousSep = ',';
    r.listSep = ',';
    SetCurrency(r, region == "GB" ? "\xA3" : "$");
    r.metricSys = region == "US" ? 0 : 255;
  } else if (lang == "fr") {
    r.decimalPt = ',';
    r.thousSep = ' ';
    SetCurrency(r, "\xDB");
  } else if (lang == "de" && region == "CH") {
    r.decimalPt = '.';
    r.thousSep = '\'';
    SetCurrency(r, "SFr");
  } else {
    r.decimalPt = ',';
    r.thousSep = '.';
    SetCurrency(r, "\xDB");
  }
  r.dateSep = '.';
  r.timeSep = ':';
  s.rec = r;
  // A handle points to a master pointer, so both the pointer and the record must live in the
  // stored state, not on the stack.
  s.master = reinterpret_cast<char*>(&s.rec);
  return &s.master;
}

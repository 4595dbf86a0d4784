/*
 * Keeps the language index and router generation of the running process and turns that index into
 * resource ids and provider names. MapLanguage looks a script language code up in the list that
 * AddLanguageMap writes, and its position there is the index handed to SetLanguage. MapResID,
 * AddStrings and the provider names all count on that position, so the order English, French,
 * German must stay the same in all of them.
 */
#include "mac/tessarine/app/ApplicationState.h"

#include <algorithm>

#include "platform/carbon/Script.h"
#include "platform/cf/CFString.h"
#include "platform/world/World.h"

namespace tessarine {

namespace {
struct ApplicationState {
  SInt16 language = 0;
  SInt16 routerGeneration = 2;
};
ApplicationState& State() { return emu::CurrentProcess()->Local<ApplicationState>("tessarine.state"); }
}  // namespace

SInt16 MapLanguage(SInt16 languageCode) {
  Handle h = GetResource(FourCC("lmap"), 128);
  if (!h) return 0;
  auto* d = reinterpret_cast<const UInt8*>(*h);
  // The cap is 16 codes, and a shorter resource is read only as far as its whole pairs go.
  Size n = std::min<Size>(GetHandleSize(h) / 2, 16);
  // Codes are joined high byte first whatever the machine's byte order: the third pair 00 02 gives
  // code 2 and the result 2.
  for (Size i = 0; i < n; ++i)
    if (static_cast<SInt16>(d[2 * i] << 8 | d[2 * i + 1]) == languageCode) return static_cast<SInt16>(i);
  return 0;
}

std::string ISDNProviderFolder() {
  SInt16 l = GetLanguage();
  return l == 1 ? "fr.ISDN.provider" : l == 2 ? "de.ISDN.provider" : "gb.ISDN.provider";
}
std::string DSLProviderFolder() {
  SInt16 l = GetLanguage();
  return l == 1 ? "fr.DSL.provider" : l == 2 ? "de.DSL.provider" : "gb.DSL.provider";
}
std::string DSLProviderFile() {
  SInt16 l = GetLanguage();
  return l == 1 ? "fr.DSL.provider.xml" : l == 2 ? "de.DSL.provider.xml" : "gb.DSL.provider.xml";
}

void AddLanguageMap(carbon::ResourceFork& fork) {
  std::vector<UInt8> lmap;
  for (SInt16 code : {SInt16{langEnglish}, SInt16{langFrench}, SInt16{langGerman}}) {
    lmap.push_back(static_cast<UInt8>(code >> 8));
    lmap.push_back(static_cast<UInt8>(code));
  }
  // The rest is filled up to 16 codes; FF FF reads back as -1, which no ordinary language code
  // equals.
  while (lmap.size() < 32) {
    lmap.push_back(0xFF);
    lmap.push_back(0xFF);
  }
  fork.Add(FourCC("lmap"), 128, lmap);
}

std::string MacRoman(const std::string& utf8) {
  CFStringRef s = CFStringCreateWithCString(nullptr, utf8.c_str(), kCFStringEncodingUTF8);
  // Zeroed so that text which yields no CFString comes back as an empty string.
  char buf[1024] = {0};
  if (s) {
    CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingMacRoman);
    CFRelease(s);
  }
  return buf;
}

std::vector<std::string> MacRoman(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) out.push_back(MacRoman(t));
  return out;
}

void AddStrings(carbon::ResourceFork& fork, ResIDT id, const std::vector<std::string>& english,
                const std::vector<std::string>& french, const std::vector<std::string>& german) {
  fork.AddStringList(id, MacRoman(english));
  // An empty list adds no resource, and MapResID then falls back to the English id.
  if (!french.empty()) fork.AddStringList(static_cast<ResIDT>(id + 1), MacRoman(french));
  if (!german.empty()) fork.AddStringList(static_cast<ResIDT>(id + 2), MacRoman(german));
}

SInt16 GetLanguage() { return State().language; }
void SetLanguage(SInt16 index) { State().language = index; }
SInt16 GetRouterGeneration() { return State().routerGeneration; }
void SetRouterGeneration(SInt16 generation) { State().routerGeneration = generation; }

ResIDT MapResID(ResIDT id, ResType type) {
  SInt16 l = GetLanguage();
  bool doubled = id == 200;
  ResIDT shifted = static_cast<ResIDT>(id + (doubled ? 2 * l : l));
  if (type == kAnyResType) return shifted;
  if (doubled && type != FourCC("STR#")) shifted = static_cast<ResIDT>(id + l);
  return GetResource(type, shifted) ? shifted : id;
}

}  // namespace tessarine

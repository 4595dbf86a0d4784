#include "mac/tessarine/app/ApplicationState.h"

#include <algorithm>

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
  Size n = std::min<Size>(GetHandleSize(h) / 2, 16);
  for (Size i = 0; i < n; ++i)
    if (static_cast<SInt16>(d[2 * i] << 8 | d[2 * i + 1]) == languageCode) return static_cast<SInt16>(i);
  return 0;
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

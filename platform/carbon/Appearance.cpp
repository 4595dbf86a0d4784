/*
 * Keeps one registration flag that the register calls set and clear and IsAppearanceClient reads,
 * while the drawing and font calls accept their arguments and do nothing. GetThemeTextColor alone
 * computes a result, from the colour code.
 */
#include "platform/carbon/Appearance.h"

#include "platform/world/World.h"

namespace {
struct AppearanceClient {
  bool registered = false;
};
AppearanceClient& Client() {
  // The flag belongs to the current process; code running outside a process shares one flag on the
  // machine.
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<AppearanceClient>("carbon.appearance");
  return emu::ThisMachine().Local<AppearanceClient>("carbon.appearance");
}
}  // namespace

OSErr RegisterAppearanceClient() {
  Client().registered = true;
  return noErr;
}
OSErr UnregisterAppearanceClient() {
  Client().registered = false;
  return noErr;
}
OSStatus DrawThemeTextBox(CFStringRef, ThemeFontID, ThemeDrawState, Boolean, const Rect*, SInt16, void*) { return noErr; }
OSStatus DrawThemeEditTextFrame(const Rect*, ThemeDrawState) { return noErr; }

OSStatus GetThemeTextColor(ThemeTextColor color, SInt16, Boolean, RGBColor* out) {
  if (!out) return paramErr;
  bool inactive = color == kThemeTextColorDialogInactive || color == kThemeTextColorPlacardInactive;
  // Inactive text gets 0x7FFF in each channel, a mid grey in the 16-bit range; other codes give
  // black.
  UInt16 v = inactive ? 0x7FFF : 0;
  *out = RGBColor{v, v, v};
  return noErr;
}
OSStatus SetThemeTextColor(ThemeTextColor, SInt16, Boolean) { return noErr; }
void TextFont(SInt16) {}
void TextFace(SInt16) {}
void TextSize(SInt16) {}

namespace carbon {
bool IsAppearanceClient() { return Client().registered; }
}  // namespace carbon

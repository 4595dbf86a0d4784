#pragma once
// The Appearance Manager and the QuickDraw calls the programs draw with.
// Headless they change nothing: what a pane shows is in the pane tree and
// its pictures are drawn from there (platform/powerplant).
#include "platform/carbon/QuickDraw.h"
#include "platform/cf/CFBase.h"

using ThemeFontID = UInt16;
using ThemeDrawState = UInt32;
using ThemeTextColor = SInt16;

enum : ThemeFontID { kThemeSystemFont = 0, kThemeSmallSystemFont = 1, kThemeSmallEmphasizedSystemFont = 2,
                     kThemeViewsFont = 3, kThemeCurrentPortFont = 200 };
enum : ThemeDrawState { kThemeStateInactive = 0, kThemeStateActive = 1, kThemeStatePressed = 2 };
enum : ThemeTextColor {
  kThemeTextColorDialogActive = 1,
  kThemeTextColorDialogInactive = 2,
  kThemeTextColorPlacardActive = 3,
  kThemeTextColorPlacardInactive = 4,
};
enum : SInt16 { teFlushDefault = 0, teCenter = 1, teFlushRight = -1, teFlushLeft = -2 };

OSErr RegisterAppearanceClient();
OSErr UnregisterAppearanceClient();
OSStatus DrawThemeTextBox(CFStringRef text, ThemeFontID font, ThemeDrawState state, Boolean wrapToWidth,
                          const Rect* bounds, SInt16 just, void* context);
OSStatus DrawThemeEditTextFrame(const Rect* bounds, ThemeDrawState state);
OSStatus GetThemeTextColor(ThemeTextColor color, SInt16 depth, Boolean isColorDevice, RGBColor* out);
OSStatus SetThemeTextColor(ThemeTextColor color, SInt16 depth, Boolean isColorDevice);
void TextFont(SInt16 font);
void TextFace(SInt16 face);
void TextSize(SInt16 size);

namespace carbon {
// Whether the current process registered as an Appearance client.
bool IsAppearanceClient();
}  // namespace carbon

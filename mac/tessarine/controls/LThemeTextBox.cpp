/*
 * Draws a text with the theme's font and colours and works out from two flags whether it looks
 * dimmed. IsDimmed decides the colour in DrawSelf and the note in Describe, so the two agree. The
 * subclass's setters store a new text through the base and then refresh the pane.
 */
#include "mac/tessarine/controls/LThemeTextBox.h"

#include "platform/cf/CFString.h"
#include "platform/powerplant/LStream.h"

namespace tessarine {

LThemeTextBox::LThemeTextBox(LStream* stream) : LPane(stream) {
  Str255 text;
  stream->ReadPString(text);
  mDescriptor.assign(reinterpret_cast<const char*>(text + 1), text[0]);
  UInt8 dimInactive = 0, dimDisabled = 0;
  *stream >> mTextTraitsID >> mThemeFontID >> dimInactive >> dimDisabled;
  mDimWhenInactive = dimInactive;
  mDimWhenDisabled = dimDisabled;
}

bool LThemeTextBox::IsDimmed() const {
  // Each flag counts only with its own state: with inactive set and disabled clear, a disabled box
  // in an active window is not dimmed.
  return (mDimWhenInactive && !IsActive()) || (mDimWhenDisabled && !IsEnabled());
}

void LThemeTextBox::DrawSelf() {
  ::Rect frame;
  CalcLocalFrameRect(frame);
  // This font id means the port's own font, so that has to be set before the text is drawn.
  if (mThemeFontID == kThemeCurrentPortFont) TextFont(mTextTraitsID);
  bool dimmed = IsDimmed();
  RGBColor color;
  GetThemeTextColor(dimmed ? kThemeTextColorDialogInactive : kThemeTextColorDialogActive, 32, true, &color);
  RGBForeColor(&color);
  CFStringRef text = CopyCFDescriptor();
  DrawThemeTextBox(text, mThemeFontID, IsActive() ? kThemeStateActive : kThemeStateInactive, true, &frame,
                   teFlushDefault, nullptr);
  // The copied string belongs to this method, and CFRelease must not be given null.
  if (text) CFRelease(text);
}

void LThemeTextBox::Describe(screens::Node& node) const {
  LPane::Describe(node);
  node.kind = screens::Kind::kStaticText;
  if (IsDimmed()) node.details = "dimmed";
}

void CThemeTextBox::SetDescriptor(ConstStringPtr text) {
  LPane::SetDescriptor(text);
  Refresh();
}

void CThemeTextBox::SetDescriptor(CFStringRef text) {
  LPane::SetCFDescriptor(text);
  Refresh();
}

}  // namespace tessarine

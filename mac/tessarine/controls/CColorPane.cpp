/*
 * Reads a colour swatch from a resource stream, draws it, broadcasts its message on a click and
 * describes its state to a screens node.
 */
#include "mac/tessarine/controls/CColorPane.h"

#include "platform/carbon/Appearance.h"
#include "platform/powerplant/LStream.h"

namespace tessarine {

CColorPane::CColorPane(LStream* stream) : LPane(stream) {
  UInt8 framed = 0, transparent = 0;
  *stream >> mColor >> framed >> transparent;
  // The stream holds each flag as one byte; a non-zero value counts as true.
  mFramed = framed;
  mTransparent = transparent;
}

void CColorPane::SetColor(const RGBColor& c) {
  mColor = c;
  Refresh();
}

void CColorPane::DrawSelf() {
  ::Rect frame;
  CalcLocalFrameRect(frame);
  if (mFramed) {
    ::Rect inner = frame;
    InsetRect(&inner, 2, 2);
    DrawThemeEditTextFrame(&inner, IsActive() && IsEnabled() ? kThemeStateActive : kThemeStateInactive);
  }
  if (!mTransparent) {
    RGBForeColor(&mColor);
    PaintRect(&frame);
  }
}

void CColorPane::ClickSelf(const SMouseDownEvent&) {
  // Message 0 means none is set, so the click is ignored.
  if (mMessage) BroadcastMessage(mMessage, this);
}

void CColorPane::Describe(screens::Node& node) const {
  LPane::Describe(node);
  node.kind = screens::Kind::kColorSwatch;
  node.hasColor = !mTransparent;
  // The high byte of each 16-bit component is kept: 0xFFFF becomes 255 and 0x8000 becomes 128.
  node.color = {static_cast<std::uint8_t>(mColor.red >> 8), static_cast<std::uint8_t>(mColor.green >> 8),
                static_cast<std::uint8_t>(mColor.blue >> 8)};
  char rgb[32];
  std::snprintf(rgb, sizeof rgb, "#%02X%02X%02X", node.color[0], node.color[1], node.color[2]);
  node.details = std::string(mTransparent ? "transparent" : rgb) + (mFramed ? " framed" : "");
}

}  // namespace tessarine

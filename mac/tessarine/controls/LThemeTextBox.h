#pragma once
// A text drawn as an Appearance theme text box, dimmed when inactive or
// disabled as its flags say.
#include "platform/carbon/Appearance.h"
#include "platform/powerplant/LPane.h"

namespace tessarine {

class LThemeTextBox : public LPane {
 public:
  enum { class_ID = FourCC("ttxb") };
  // The pane's fields, then text (pstring), text traits id (s16), theme
  // font id (u16), dim when inactive (u8), dim when disabled (u8).
  explicit LThemeTextBox(LStream* stream);
  bool IsDimmed() const;
  ThemeFontID GetThemeFontID() const { return mThemeFontID; }
  void Describe(screens::Node& node) const override;

 protected:
  void DrawSelf() override;
  void ActivateSelf() override { Refresh(); }
  void DeactivateSelf() override { Refresh(); }
  void EnableSelf() override { Refresh(); }
  void DisableSelf() override { Refresh(); }
  SInt16 mTextTraitsID = 0;
  ThemeFontID mThemeFontID = kThemeSystemFont;
  bool mDimWhenInactive = false;
  bool mDimWhenDisabled = false;
};

class CThemeTextBox : public LThemeTextBox {
 public:
  enum { class_ID = FourCC("TTXB") };
  explicit CThemeTextBox(LStream* stream) : LThemeTextBox(stream) {}
  // Replace the whole text and redraw.
  void SetDescriptor(ConstStringPtr text) override;
  void SetDescriptor(CFStringRef text);
};

}  // namespace tessarine

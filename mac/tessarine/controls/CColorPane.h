#pragma once
// A colour swatch; framed, it shows an edit-text frame 2 pixels inside its
// frame. A click broadcasts its message once one is set.
#include "platform/carbon/QuickDraw.h"
#include "platform/powerplant/LBroadcaster.h"
#include "platform/powerplant/LPane.h"

namespace tessarine {

class CColorPane : public LPane, public LBroadcaster {
 public:
  enum { class_ID = FourCC("ColP") };
  // The pane's fields, then the colour (3 x u16), framed (u8), transparent (u8).
  explicit CColorPane(LStream* stream);
  void GetColor(RGBColor& c) const { c = mColor; }
  void SetColor(const RGBColor& c);
  void SetMessage(MessageT message) { mMessage = message; }
  MessageT GetMessage() const { return mMessage; }
  bool IsFramed() const { return mFramed; }
  bool IsTransparent() const { return mTransparent; }
  void Describe(screens::Node& node) const override;

 protected:
  void DrawSelf() override;
  void ClickSelf(const SMouseDownEvent& event) override;
  void ActivateSelf() override { Refresh(); }
  void DeactivateSelf() override { Refresh(); }
  void EnableSelf() override { Refresh(); }
  void DisableSelf() override { Refresh(); }
  RGBColor mColor;
  bool mFramed = false;
  bool mTransparent = false;
  MessageT mMessage = 0;
};

}  // namespace tessarine

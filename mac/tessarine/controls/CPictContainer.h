#pragma once
// A picture drawn through a mask picture: each is drawn into an offscreen
// world of its own frame's size, and drawing copies the picture's world
// through the mask's world into the pane.
#include "platform/carbon/QuickDraw.h"
#include "platform/powerplant/LView.h"

namespace tessarine {

class CPictContainer : public LView {
 public:
  enum { class_ID = FourCC("PCTC") };
  // The view's fields, then the picture id and the mask picture id (s16).
  explicit CPictContainer(LStream* stream);
  ~CPictContainer() override;
  SInt16 GetPictID() const { return mPictID; }
  // A new id rebuilds the worlds and redraws.
  void SetPictID(SInt16 id);
  // The frames of the two worlds; false before a set-up succeeded.
  bool GetWorldFrames(::Rect& picture, ::Rect& mask) const;
  void Describe(screens::Node& node) const override;

 protected:
  void DrawSelf() override;
  void SetUpWorlds();
  void FreeWorlds();
  SInt16 mPictID = 0;
  SInt16 mMaskID = 0;
  GWorldPtr mPictWorld = nullptr;
  GWorldPtr mMaskWorld = nullptr;
};

}  // namespace tessarine

#pragma once
// The icon and image-well controls the main window copies for its device
// buttons and panel selectors, and the bevel button with menu marks.
#include "platform/powerplant/LControl.h"

namespace tessarine {

class CIconControl : public LIconControl {
 public:
  enum { class_ID = FourCC("ICTL") };
  explicit CIconControl(LStream* stream) : LIconControl(stream) {}
};

class CImageWell : public LImageWell {
 public:
  enum { class_ID = FourCC("IWEL") };
  explicit CImageWell(LStream* stream) : LImageWell(stream) {}
  CImageWell(const SPaneInfo& pane, const SViewInfo& view, MessageT message, SInt16 contentType, SInt16 iconID)
      : LImageWell(pane, view, message, contentType, iconID) {}

  SInt16 GetIconID() const { return mContent.resID; }
  void SetIconID(SInt16 id);
  SInt16 GetContentType() const { return mContent.contentType; }

  // A new hidden well like the source: pane id, size, enabled state,
  // bindings, place in the superview, user constant, superview, view
  // information with scroll position 0, value message, content type and icon.
  static CImageWell* CopyImageWell(const CImageWell* source);
};

class CBevelButton : public LBevelButton {
 public:
  enum { class_ID = FourCC("BBUT") };
  explicit CBevelButton(LStream* stream) : LBevelButton(stream) {}
  void SetItemMark(SInt16 item, SInt16 mark);
};

}  // namespace tessarine

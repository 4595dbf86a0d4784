#pragma once
// Edit fields for an IP address and for a bounded integer.
#include "platform/powerplant/LControl.h"

namespace tessarine {

// A double click selects the group of the address around the insertion
// point, a triple click the whole text.
class CEditTextIP : public LEditText {
 public:
  enum { class_ID = FourCC("IPtx") };
  explicit CEditTextIP(LStream* stream) : LEditText(stream) {}

 protected:
  void ClickSelf(const SMouseDownEvent& event) override;
};

// Valid when minimum <= value <= maximum; an invalid value goes back to the
// default, and the field keeps the focus until its value is valid.
class CIntegerEditText : public LEditText {
 public:
  enum { class_ID = FourCC("Intx") };
  // The edit field's fields, then minimum, maximum and default (s32).
  explicit CIntegerEditText(LStream* stream);
  // Whether the value is valid; when it is not, the default is put back and,
  // with alert, the stop alert 20000 (language-shifted) shows the minimum
  // and the maximum.
  Boolean ValidValue(Boolean alert);
  SInt32 GetMinimum() const { return mMinimum; }
  SInt32 GetMaximum() const { return mMaximum; }
  SInt32 GetDefault() const { return mDefault; }
  Boolean AllowDontBeTarget(LCommander* newTarget) override;

 protected:
  SInt32 mMinimum = 0;
  SInt32 mMaximum = 0;
  SInt32 mDefault = 0;
};

}  // namespace tessarine

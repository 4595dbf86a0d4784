#pragma once
// A one-column table that the keyboard navigates: arrow keys move the
// selection, a printed character goes into a type-ahead buffer, Backspace,
// a double click and becoming or ceasing to be the target broadcast the
// messages set in its resource.
#include <string>

#include "platform/powerplant/LCommander.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/LWindow.h"

namespace tessarine {

constexpr MessageT msg_TypeAhead = 26;

class CNavigationTable : public LTableView, public LCommander {
 public:
  enum { class_ID = FourCC("NTab") };
  // The table's fields, then text traits (s16; 0 or 1 the system font), row
  // height (s16) and five messages (s32, 0 for none): selection changed,
  // delete key, double click, became target, stopped being target.
  explicit CNavigationTable(LStream* stream);

  Boolean HandleKeyPress(const EventRecord& keyEvent) override;
  void FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                         Str255 outName) override;
  // The type-ahead buffer, length-prefixed.
  const Str31& TypeAhead() const { return mTypeAhead; }

 protected:
  void ClickSelf(const SMouseDownEvent& event) override;
  void BeTarget() override;
  void DontBeTarget() override;
  virtual void HandleReturnKey() {}
  virtual void HandleTabKey(bool backwards) {}
  // Selects the row alone, without a broadcast for the old one, and shows it.
  void MoveSelectionTo(TableIndexT row);
  void ScrollRowIntoView(TableIndexT row);

  SInt16 mTextTraits = 0;
  MessageT mDeleteMessage = 0;
  MessageT mDoubleClickMessage = 0;
  MessageT mBecameTargetMessage = 0;
  MessageT mStoppedTargetMessage = 0;
  Str31 mTypeAhead = {0};
  UInt32 mLastKeyTicks = 0;
};

}  // namespace tessarine

#pragma once
// The styled text view of the WASTE kit as the trace windows use it: a text
// of CR-ended lines (Mac Roman), a selection, a read-only state, and a
// scroll position by lines. Keys typed into an editable view replace the
// selection; arrow keys move the insertion point. The picture shows the
// lines in sight.
#include <string>

#include "platform/powerplant/LCommander.h"
#include "platform/powerplant/LView.h"

class WTextView : public LView, public LCommander {
 public:
  enum { class_ID = FourCC("WTxV") };
  static constexpr SInt16 kLineHeight = 13;
  // The view's fields, then read-only (u8).
  explicit WTextView(LStream* stream);

  // The text replaces the selection; the insertion point follows it.
  void Insert(const char* text, SInt32 length);
  void Insert(const std::string& text) { Insert(text.data(), static_cast<SInt32>(text.size())); }
  void Delete();  // the selection
  void SelectAll() { SetSelection(0, GetTextLength()); }
  // Offsets are clamped to the text; start <= end afterwards.
  void SetSelection(SInt32 start, SInt32 end);
  void GetSelection(SInt32* start, SInt32* end) const;
  SInt32 GetTextLength() const { return static_cast<SInt32>(mText.size()); }
  const std::string& GetText() const { return mText; }
  void SetReadOnly(bool on) { mReadOnly = on; }
  bool IsReadOnly() const { return mReadOnly; }

  // Lines count from 0; a CR ends a line.
  SInt32 CountLines() const;
  SInt32 LineOfOffset(SInt32 offset) const;
  SInt32 LinesInView() const;
  SInt32 GetFirstLine() const { return mFirstLine; }
  // Scrolls so that the line is the first in sight (clamped); true when the
  // position changed, and the scroll listener hears it when asked.
  bool ScrollToLine(SInt32 line, bool byUser = false);
  void ScrollToEnd();
  void ScrollSelectionIntoView();
  // Called for scrolling the user does (keys, scroll bars).
  void SetUserScrollHook(void (*hook)(void* context), void* context) {
    mScrollHook = hook;
    mScrollContext = context;
  }
  // Sets the flag on a change of the text made by the user (keys).
  bool IsDirty() const { return mDirty; }
  void SetDirty(bool dirty) { mDirty = dirty; }

  Boolean HandleKeyPress(const EventRecord& keyEvent) override;
  void Describe(screens::Node& node) const override;

 protected:
  void ClickSelf(const SMouseDownEvent& event) override;
  // A change the user made to the text.
  virtual void UserChangedText() { mDirty = true; }

 private:
  std::string mText;
  SInt32 mSelStart = 0;
  SInt32 mSelEnd = 0;
  SInt32 mFirstLine = 0;
  bool mReadOnly = false;
  bool mDirty = false;
  void (*mScrollHook)(void*) = nullptr;
  void* mScrollContext = nullptr;
};

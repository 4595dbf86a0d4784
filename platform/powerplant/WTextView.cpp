/*
 * Keeps the text as one string, with the selection as two byte offsets into it and the scroll
 * position as a line number. Lines are not stored but counted from the CRs whenever they are
 * needed. Keys and clicks change the selection mostly through SetSelection, which keeps it ordered
 * and inside the text, and Insert and Delete rely on that when they index the string.
 */
#include "platform/powerplant/WTextView.h"

#include <algorithm>

#include "platform/powerplant/LStream.h"

WTextView::WTextView(LStream* stream) : LView(stream) {
  UInt8 readOnly = 0;
  *stream >> readOnly;
  mReadOnly = readOnly != 0;
}

void WTextView::Insert(const char* text, SInt32 length) {
  if (!text || length <= 0) {
    Delete();
    return;
  }
  mText.replace(static_cast<std::size_t>(mSelStart), static_cast<std::size_t>(mSelEnd - mSelStart), text,
                static_cast<std::size_t>(length));
  // With 1-3 selected in "abcd", inserting "X" gives "aXd" and an insertion point at 2.
  mSelStart = mSelEnd = mSelStart + length;
}

void WTextView::Delete() {
  mText.erase(static_cast<std::size_t>(mSelStart), static_cast<std::size_t>(mSelEnd - mSelStart));
  mSelEnd = mSelStart;
  // Fewer lines may be left than were scrolled past: with 2 remaining, a first line of 5 drops to
  // 1.
  mFirstLine = std::min(mFirstLine, std::max<SInt32>(0, CountLines() - 1));
}

void WTextView::SetSelection(SInt32 start, SInt32 end) {
  SInt32 n = GetTextLength();
  start = std::clamp(start, SInt32{0}, n);
  end = std::clamp(end, SInt32{0}, n);
  mSelStart = std::min(start, end);
  mSelEnd = std::max(start, end);
}

void WTextView::GetSelection(SInt32* start, SInt32* end) const {
  if (start) *start = mSelStart;
  if (end) *end = mSelEnd;
}

// One more than the number of CRs, so an empty text has 1 line, and a text ending in a CR has an
// empty last line.
SInt32 WTextView::CountLines() const { return LineOfOffset(GetTextLength()) + 1; }

// Only CRs before the offset count, so a CR belongs to the line it ends.
SInt32 WTextView::LineOfOffset(SInt32 offset) const {
  offset = std::clamp(offset, SInt32{0}, GetTextLength());
  return static_cast<SInt32>(std::count(mText.begin(), mText.begin() + offset, '\r'));
}

// At least 1, so the page keys still move in a view lower than one line.
SInt32 WTextView::LinesInView() const { return std::max(1, mFrameSize.height / kLineHeight); }

bool WTextView::ScrollToLine(SInt32 line, bool byUser) {
  line = std::clamp(line, SInt32{0}, std::max<SInt32>(0, CountLines() - 1));
  if (line == mFirstLine) return false;
  mFirstLine = line;
  if (byUser && mScrollHook) mScrollHook(mScrollContext);
  return true;
}

void WTextView::ScrollToEnd() { ScrollToLine(std::max<SInt32>(0, CountLines() - LinesInView())); }

void WTextView::ScrollSelectionIntoView() {
  SInt32 line = LineOfOffset(mSelStart);
  if (line < mFirstLine) ScrollToLine(line);
  else if (line >= mFirstLine + LinesInView()) ScrollToLine(line - LinesInView() + 1);
}

Boolean WTextView::HandleKeyPress(const EventRecord& keyEvent) {
  auto c = static_cast<unsigned char>(keyEvent.message & 0xFF);
  switch (c) {
    // The scroll keys return at once, because ScrollSelectionIntoView below would pull the view
    // back to the selection. ScrollToLine clamps targets past either end.
    case 1: return ScrollToLine(0, true), true;                             // Home
    case 4: return ScrollToLine(CountLines(), true), true;                  // End
    case 11: return ScrollToLine(mFirstLine - LinesInView(), true), true;   // Page Up
    case 12: return ScrollToLine(mFirstLine + LinesInView(), true), true;   // Page Down
    // Left starts from the selection's start and right from its end; SetSelection clamps the step
    // at the ends of the text.
    case 28: SetSelection(mSelStart - 1, mSelStart - 1); break;
    case 29: SetSelection(mSelEnd + 1, mSelEnd + 1); break;
    case 30: {
      SInt32 line = LineOfOffset(mSelStart);
      // Finds the CR that ends the previous line, then the one before it, and goes to the
      // character after that. In "ab\rcd\ref" from offset 7 these are 5 and 2, so the insertion
      // point lands on 3.
      std::size_t at = line > 0 ? mText.rfind('\r', static_cast<std::size_t>(mSelStart) - 1) : 0;
      std::size_t prev = at > 0 && at != std::string::npos ? mText.rfind('\r', at - 1) : std::string::npos;
      SInt32 to = line > 0 ? static_cast<SInt32>(prev == std::string::npos ? 0 : prev + 1) : 0;
      SetSelection(to, to);
      break;
    }
    case 31: {
      // Goes to the start of the next line, or to the end of the text when no CR follows.
      std::size_t next = mText.find('\r', static_cast<std::size_t>(mSelEnd));
      SInt32 to = next == std::string::npos ? GetTextLength() : static_cast<SInt32>(next + 1);
      SetSelection(to, to);
      break;
    }
    default:
      // Tested before read-only, so command keys still reach the commander chain from a read-only
      // view.
      if (keyEvent.modifiers & cmdKey) return LCommander::HandleKeyPress(keyEvent);
      if (mReadOnly) return false;
      if (c == 8) {
        // With nothing selected, takes in the character to the left for Delete to remove.
        if (mSelStart == mSelEnd && mSelStart > 0) --mSelStart;
        Delete();
      } else {
        char ch = static_cast<char>(c);
        Insert(&ch, 1);
      }
      // Called only for typed changes, so Insert or Delete called from the program leaves the
      // dirty flag alone.
      UserChangedText();
      break;
  }
  ScrollSelectionIntoView();
  return true;
}

void WTextView::ClickSelf(const SMouseDownEvent&) {
  // A click puts the insertion point at the start of the first line in sight.
  std::size_t at = 0;
  for (SInt32 line = 0; line < mFirstLine && at != std::string::npos; ++line) {
    at = mText.find('\r', at);
    if (at != std::string::npos) ++at;
  }
  SInt32 to = at == std::string::npos ? GetTextLength() : static_cast<SInt32>(at);
  SetSelection(to, to);
  // Keys go to the target, so the clicked view has to become it.
  SwitchTarget(this);
}

void WTextView::Describe(screens::Node& node) const {
  LView::Describe(node);
  node.kind = screens::Kind::kTextView;
  std::size_t at = 0;
  for (SInt32 line = 0; line < mFirstLine && at != std::string::npos; ++line) {
    at = mText.find('\r', at);
    if (at != std::string::npos) ++at;
  }
  std::string shown;
  // Collects the lines in sight, with each CR turned into a newline. It stops at the end of the
  // text, so an empty last line is not shown.
  for (SInt32 line = 0; line < LinesInView() && at != std::string::npos && at < mText.size(); ++line) {
    std::size_t end = mText.find('\r', at);
    shown += mText.substr(at, end == std::string::npos ? std::string::npos : end - at) + "\n";
    at = end == std::string::npos ? end : end + 1;
  }
  if (!shown.empty()) shown.pop_back();
  node.text = MacRomanToUtf8(shown);
  node.details = std::to_string(CountLines()) + " lines, from line " + std::to_string(mFirstLine + 1) +
                 ", selection " + std::to_string(mSelStart) + "-" + std::to_string(mSelEnd) +
                 (mReadOnly ? ", read-only" : "");
}

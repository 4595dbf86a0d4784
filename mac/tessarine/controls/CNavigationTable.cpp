/*
 * Turns clicks and keys in a table into selection changes and broadcasts. HandleKeyPress sorts
 * each key: arrows go through MoveSelectionTo, Return and Tab go to virtual hooks that subclasses
 * fill, and printed characters collect in the type-ahead buffer. The messages read from the
 * resource are optional, and 0 keeps that event silent.
 */
#include "mac/tessarine/controls/CNavigationTable.h"

#include "platform/carbon/Events.h"
#include "platform/powerplant/LStream.h"

namespace tessarine {

namespace {
// The system's double-click time, in ticks.
constexpr UInt32 kDoubleClickTicks = 30;
constexpr CommandT cmd_SelectAll = 201;
}  // namespace

CNavigationTable::CNavigationTable(LStream* stream) : LTableView(stream), LCommander(LCommander::GetDefaultCommander()) {
  SInt16 rowHeight = 0;
  MessageT selection = 0;
  *stream >> mTextTraits >> rowHeight >> selection >> mDeleteMessage >> mDoubleClickMessage >> mBecameTargetMessage >>
      mStoppedTargetMessage;
  // A height of zero or less in the record leaves the base table's row height in place.
  if (rowHeight > 0) mRowHeight = rowHeight;
  mSelectionMessage = selection;
}

void CNavigationTable::ClickSelf(const SMouseDownEvent& event) {
  LTableView::ClickSelf(event);
  SwitchTarget(this);
  if (GetClickCount() > 1 && mDoubleClickMessage)
    BroadcastMessage(mDoubleClickMessage, this);
}

void CNavigationTable::BeTarget() {
  if (mBecameTargetMessage) BroadcastMessage(mBecameTargetMessage, this);
}

void CNavigationTable::DontBeTarget() {
  if (mStoppedTargetMessage) BroadcastMessage(mStoppedTargetMessage, this);
}

void CNavigationTable::ScrollRowIntoView(TableIndexT row) {
  SDimension16 frame;
  GetFrameSize(frame);
  // Rows count from 1. With 16-pixel rows, row 3 spans 32 to 48; in a 40-pixel frame scrolled to 0
  // it ends below the frame, so the image scrolls to 8. A row that fits entirely causes no
  // scrolling.
  SInt32 top = static_cast<SInt32>(row - 1) * mRowHeight;
  if (top < mScrollPos.v) ScrollImageTo(0, top, true);
  else if (top + mRowHeight > mScrollPos.v + frame.height) ScrollImageTo(0, top + mRowHeight - frame.height, true);
}

void CNavigationTable::MoveSelectionTo(TableIndexT row) {
  mSelected = STableCell{};  // no broadcast for the old selection
  SelectCell(STableCell{row, 1});
  ScrollRowIntoView(row);
}

Boolean CNavigationTable::HandleKeyPress(const EventRecord& keyEvent) {
  // Command keys leave first, so they never reach the type-ahead buffer.
  if (keyEvent.modifiers & cmdKey) return LCommander::HandleKeyPress(keyEvent);
  unsigned char c = static_cast<unsigned char>(keyEvent.message & 0xFF);
  TableIndexT rows = 0, cols = 0;
  GetTableSize(rows, cols);
  switch (c) {
    case char_Backspace:
      if (mDeleteMessage) BroadcastMessage(mDeleteMessage, this);
      return true;
    case char_UpArrow:
    case char_LeftArrow:
    case char_DownArrow:
    case char_RightArrow: {
      if (rows == 0) return true;
      bool back = c == char_UpArrow || c == char_LeftArrow;
      TableIndexT row = mSelected.row;
      if (row == 0) row = back ? 1 : rows;
      else if (back && row > 1) --row;
      else if (!back && row < rows) ++row;
      // At the first or last row an arrow selects the same row again.
      MoveSelectionTo(row);
      return true;
    }
    case char_Return:
    case char_Enter: HandleReturnKey(); return true;
    case char_Tab: HandleTabKey((keyEvent.modifiers & shiftKey) != 0); return true;
    default: break;
  }
  if (c < 0x20 || c == char_FwdDelete) return true;  // other action keys
  UInt32 now = keyEvent.when ? keyEvent.when : TickCount();
  // A gap of 30 ticks still extends the prefix and 31 starts a new one. The unsigned difference
  // stays right when the tick count wraps.
  if (now - mLastKeyTicks > kDoubleClickTicks) mTypeAhead[0] = 0;
  mLastKeyTicks = now;
  // A full buffer keeps its first 31 characters.
  if (mTypeAhead[0] < 31) mTypeAhead[++mTypeAhead[0]] = c;
  // Sent for every accepted character, even one that the full buffer dropped.
  BroadcastMessage(msg_TypeAhead, mTypeAhead);
  return true;
}

void CNavigationTable::FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                                         Str255 outName) {
  if (command == cmd_SelectAll) {
    outEnabled = IsEnabled();
    return;
  }
  LCommander::FindCommandStatus(command, outEnabled, outUsesMark, outMark, outName);
}

}  // namespace tessarine

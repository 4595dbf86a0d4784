/*
 * Judges each key typed into a dotted address and turns clicks and arrow keys in the result table
 * into broadcasts. The filter changes nothing itself: it returns a status, and CVSField then
 * beeps, passes the key up the command chain or lets the edit field act on it. It looks at the
 * form of the text, not at the values, so a group such as 300 gets through. The table keeps a
 * whole TResultRow as the data of a cell in column 1, and both the cell text and later lookups are
 * taken from there.
 */
#include "mac/tessarine/sharing/VinShareFilter.h"

#include <algorithm>
#include <cstring>

#include "platform/carbon/Events.h"
#include "platform/powerplant/LStream.h"

namespace tessarine {

namespace {

constexpr MessageT kRowSelected = 11593;
constexpr MessageT kSelectionCleared = 11594;
constexpr MessageT kRowChosen = 900;

// The characters of the group (between dots) around a position.
std::size_t GroupLength(const std::string& text, std::size_t at) {
  std::size_t start = at == 0 ? 0 : text.rfind('.', at - 1);
  start = start == std::string::npos ? 0 : (at == 0 ? 0 : start + 1);
  std::size_t end = text.find('.', at);
  if (end == std::string::npos) end = text.size();
  return end - start;
}

bool BadAfterDeletion(const std::string& before, std::size_t from, std::size_t to) {
  std::string after = before.substr(0, from) + before.substr(to);
  if (after.find("..") != std::string::npos) return true;
  if (!after.empty() && after[0] == '.') return true;
  // A removed dot joins two groups: they must fit into one.
  for (std::size_t i = from; i < to; ++i) {
    if (before[i] != '.') continue;
    // The first removed dot settles it: whatever was deleted, the two sides meet at one place,
    // from. Without a removed dot no group can grow.
    return GroupLength(after, from) > 3;
  }
  return false;
}

}  // namespace

EKeyStatus IPAdressesFilter(const std::string& text, SInt16 selStart, SInt16 selEnd, UInt16 charCode) {
  std::size_t size = text.size();
  // The ends may come in either order and may lie outside the text; ordered and clamped, they are
  // valid for substr.
  std::size_t from = static_cast<std::size_t>(std::clamp<SInt16>(std::min(selStart, selEnd), 0, static_cast<SInt16>(size)));
  std::size_t to = static_cast<std::size_t>(std::clamp<SInt16>(std::max(selStart, selEnd), 0, static_cast<SInt16>(size)));
  // When the whole text is replaced, the old groups no longer matter and the checks on them are
  // skipped. An empty text does not count as selected.
  bool all = size > 0 && from == 0 && to == size;
  switch (charCode) {
    case char_Backspace:
      if (all) return keyStatus_TEDelete;
      if (from == to) {
        if (from == 0) return keyStatus_TEDelete;
        // A caret deletes the character before it, so it becomes a selection of one and shares the
        // check below.
        --from;
      }
      return BadAfterDeletion(text, from, to) ? keyStatus_Reject : keyStatus_TEDelete;
    case char_LeftArrow:
    case char_RightArrow:
    case char_UpArrow:
    case char_DownArrow: return keyStatus_TECursor;
    case char_FwdDelete: return keyStatus_Reject;
    case char_Home:
    case char_End:
    case char_PageUp:
    case char_PageDown: return keyStatus_ExtraEdit;
    case char_Return:
    case char_Enter:
    case char_Tab:
    case char_Escape: return keyStatus_PassUp;
    default: break;
  }
  // Has to follow the switch, since the arrow, Return and Tab codes handled there are below 0x20
  // as well.
  if (charCode < 0x20) return keyStatus_Reject;
  if (charCode >= '0' && charCode <= '9') {
    if (all) return keyStatus_Input;
    // At a caret the digit joins the group around it, which may already hold the three digits
    // allowed.
    if (from == to && GroupLength(text, from) >= 3) return keyStatus_Reject;
    return keyStatus_Input;
  }
  if (charCode == '.') {
    if (size == 0 || from == 0) return keyStatus_Reject;
    if (text.back() == '.') return keyStatus_Reject;
    // Three dots already separate the four groups of an address.
    if (std::count(text.begin(), text.end(), '.') >= 3) return keyStatus_Reject;
    return keyStatus_Input;
  }
  return keyStatus_Reject;
}

// The base class takes its own fields from the stream first; the message and the flag follow in
// exactly this order, as the resource writes them.
CVSField::CVSField(LStream* stream) : CEditTextIP(stream) {
  UInt8 address = 0;
  *stream >> mMessage >> address;
  mAddressFilter = address != 0;
}

void CVSField::UserChangedText() {
  // A message of 0 keeps the field silent, as in the range dialog.
  if (mMessage) BroadcastMessage(mMessage, this);
}

Boolean CVSField::HandleKeyPress(const EventRecord& keyEvent) {
  if (!mAddressFilter) return CEditTextIP::HandleKeyPress(keyEvent);
  SInt16 start = 0, end = 0;
  GetSelection(start, end);
  auto charCode = static_cast<UInt16>(keyEvent.message & 0xFF);
  switch (IPAdressesFilter(GetText(), start, end, charCode)) {
    // The key counts as handled, so a refused character does not travel on to another commander.
    case keyStatus_Reject: SysBeep(1); return true;
    case keyStatus_PassUp: return LCommander::HandleKeyPress(keyEvent);
    default: return CEditTextIP::HandleKeyPress(keyEvent);
  }
}

CResultTable::CResultTable(LStream* stream) : LTableView(stream) {
  SInt16 rowHeight = 0;
  *stream >> mTextTraits >> rowHeight >> mAddressColumn;
  if (rowHeight > 0) mRowHeight = rowHeight;
  // Rows are stored and read in column 1, so a table that comes without columns gets one.
  if (mCols == 0) InsertCols(1, 0);
}

void CResultTable::AddRow(const TResultRow& row) {
  TableIndexT rows = 0, cols = 0;
  GetTableSize(rows, cols);
  // Inserting after the last row appends; in an empty table that position is 0.
  InsertRows(1, rows, &row, sizeof row);
}

bool CResultTable::GetRow(TableIndexT row, TResultRow& out) const {
  UInt32 size = sizeof out;
  if (!IsValidCell(STableCell{row, 1})) return false;
  GetCellData(STableCell{row, 1}, &out, size);
  // GetCellData reports the size it found, so a cell holding anything but a full row is not taken
  // for one.
  return size == sizeof out;
}

TableIndexT CResultTable::SelectedRow() const {
  // Starting at 0, 0 makes the search begin before the first cell. As rows count from 1, a result
  // of 0 can stand for no selection.
  STableCell cell{0, 0};
  return GetNextSelectedCell(cell) ? cell.row : 0;
}

std::string CResultTable::CellText(const STableCell& cell) const {
  TResultRow row;
  if (!GetRow(cell.row, row)) return {};
  auto text = [](ConstStringPtr p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); };
  return text(row.name) + "  " + text(row.address) + ":" + text(row.port);
}

void CResultTable::SelectRow(TableIndexT row) {
  SelectCell(STableCell{row, 1});
  BroadcastMessage(kRowSelected, this);
}

void CResultTable::ClickSelf(const SMouseDownEvent& event) {
  LTableView::ClickSelf(event);
  Rect r;
  CalcPortFrameRect(r);
  // With rows 18 pixels high, a click 20 pixels below the top gives 20 / 18 + 1 = row 2. The lower
  // bound of 1 prevents a division by zero.
  SInt32 row = (event.wherePort.v - r.top) / std::max<SInt16>(mRowHeight, 1) + 1;
  TableIndexT rows = 0, cols = 0;
  GetTableSize(rows, cols);
  if (row < 1 || static_cast<TableIndexT>(row) > rows) {
    UnselectAllCells();
    BroadcastMessage(kSelectionCleared, this);
    return;
  }
  // The base class has already changed the selection, so a listener that asks for SelectedRow gets
  // the new row.
  BroadcastMessage(GetClickCount() >= 2 ? kRowChosen : kRowSelected, this);
}

Boolean CResultTable::HandleKeyPress(const EventRecord& keyEvent) {
  auto charCode = static_cast<UInt16>(keyEvent.message & 0xFF);
  TableIndexT rows = 0, cols = 0;
  GetTableSize(rows, cols);
  bool back = charCode == char_UpArrow || charCode == char_LeftArrow;
  bool forward = charCode == char_DownArrow || charCode == char_RightArrow;
  if ((!back && !forward) || rows == 0) return LCommander::HandleKeyPress(keyEvent);
  TableIndexT at = SelectedRow();
  if (at == 0) at = back ? 1 : rows;
  else if (back && at > 1) --at;
  else if (forward && at < rows) ++at;
  // At either end of the table the same row is selected and broadcast once more.
  SelectRow(at);
  return true;
}

}  // namespace tessarine

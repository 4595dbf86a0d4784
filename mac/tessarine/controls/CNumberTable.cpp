/*
 * Edits a list of numbers through one edit field that moves from row to row. ShowEditField loads a
 * cell into the field and makes it the target, and AcceptValue writes the text back and hides it.
 * A visible field therefore means a pending edit of mCurrentCell, and code that moves to another
 * row must accept before it shows. Opening, adding or deleting a number sets the dirty flag that
 * the tables share.
 */
#include "mac/tessarine/controls/CNumberTable.h"

#include <algorithm>
#include <cstring>

#include "platform/powerplant/LStream.h"
#include "platform/world/World.h"

namespace tessarine {

namespace {
struct TNumberTableState {
  bool tableIsDirty = false;
};
}  // namespace

// The flag lives in the current process's storage, or in the machine's when no process runs. It is
// returned by reference so that callers can assign to it.
bool& CNumberTable::TableIsDirty() {
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<TNumberTableState>("CNumberTable").tableIsDirty;
  return emu::ThisMachine().Local<TNumberTableState>("CNumberTable").tableIsDirty;
}

CNumberTable::CNumberTable(LStream* stream) : CNavigationTable(stream) { *stream >> mEditFieldID; }

void CNumberTable::FinishCreateSelf() {
  CNavigationTable::FinishCreateSelf();
  // The field is a subpane, so it can be looked up only now, after the table's contents are built.
  // If the pane is missing or of another type the pointer stays null, which the editing methods
  // test for.
  mEditField = dynamic_cast<LEditText*>(FindPaneByID(mEditFieldID));
  if (!mEditField) return;
  mEditField->SetSuperCommander(this);  // refused keys reach the table
  mEditField->SetKeyFilter(&ExtendedPhoneNumberFilter);
  mEditField->Hide();
}

bool CNumberTable::IsNumberText(const unsigned char* text, std::size_t length) {
  // Empty text passes, since all_of is true for an empty range.
  return std::all_of(text, text + length,
                     [](unsigned char c) { return (c >= '0' && c <= '9') || c == '*' || c == '?'; });
}

EKeyStatus CNumberTable::ExtendedPhoneNumberFilter(UInt16 charCode, EventModifiers modifiers) {
  if (modifiers & cmdKey) return keyStatus_PassUp;
  switch (charCode) {
    case char_Backspace: return keyStatus_TEDelete;
    case char_LeftArrow:
    case char_RightArrow:
    case char_UpArrow:
    case char_DownArrow: return keyStatus_TECursor;
    case char_Home:
    case char_End:
    case char_PageUp:
    case char_PageDown:
    case char_FwdDelete: return keyStatus_ExtraEdit;
    default: break;
  }
  unsigned char c = static_cast<unsigned char>(charCode);
  if (IsNumberText(&c, 1)) return keyStatus_Input;
  // Keys such as Tab and Return end here and go up to the table, where HandleKeyPress turns them
  // into row moves or hook calls.
  return keyStatus_PassUp;
}

std::string CNumberTable::CellText(const STableCell& cell) const {
  TNumberCell n = NumberAt(cell.row);
  std::string text(reinterpret_cast<const char*>(n.data() + 1), n[0]);
  // The cell keeps its old number until AcceptValue runs, so the row being edited takes its text
  // from the field.
  if (mEditField && mEditField->IsVisible() && cell.row == mCurrentCell.row) text = mEditField->GetText();
  return text;
}

TNumberCell CNumberTable::NumberAt(TableIndexT row) const {
  TNumberCell n{};
  UInt32 size = static_cast<UInt32>(n.size());
  GetCellData(STableCell{row, 1}, n.data(), size);
  // The length byte is capped at 42 so that readers such as CellText stay inside the array.
  n[0] = std::min<unsigned char>(n[0], static_cast<unsigned char>(n.size() - 1));
  return n;
}

void CNumberTable::AppendNumber(const TNumberCell& number) {
  TableIndexT rows = 0, cols = 0;
  GetTableSize(rows, cols);
  InsertRows(1, rows, number.data(), static_cast<UInt32>(number.size()));
}

void CNumberTable::AcceptValue() {
  if (!mEditField || !mEditField->IsVisible() || !IsValidCell(mCurrentCell)) return;
  std::string text = mEditField->GetText();
  TNumberCell n{};
  // Longer text is cut: 50 characters are stored as length 42 and the last 8 are dropped.
  n[0] = static_cast<unsigned char>(std::min<std::size_t>(text.size(), n.size() - 1));
  std::memcpy(n.data() + 1, text.data(), n[0]);
  SetCellData(mCurrentCell, n.data(), static_cast<UInt32>(n.size()));
  mEditField->SetDescriptor(reinterpret_cast<const unsigned char*>("\0"));
  mEditField->Hide();  // taken: a second accept must not empty the cell
}

void CNumberTable::HideEditField() {
  if (mEditField) mEditField->Hide();
}

void CNumberTable::PlaceEditField(TableIndexT row) {
  if (!mEditField) return;
  mEditField->PlaceInSuperImageAt(0, static_cast<SInt32>(row - 1) * mRowHeight, false);
}

void CNumberTable::ShowEditField(const STableCell& cell) {
  if (!mEditField || !IsValidCell(cell)) return;
  HideEditField();
  mCurrentCell = cell;
  TNumberCell n = NumberAt(cell.row);
  mEditField->SetDescriptor(n.data());
  PlaceEditField(cell.row);
  mEditField->SelectAll();
  mEditField->Show();
  SwitchTarget(mEditField);
  TableIsDirty() = true;
}

void CNumberTable::NewNumber() {
  TableIndexT rows = 0, cols = 0;
  GetTableSize(rows, cols);
  if (rows >= kMaxNumberRows || !mEditField) return;
  // The pending text must be stored while mCurrentCell still names its row. Accepting adds no
  // rows, so the count taken above still gives the new row as rows + 1.
  AcceptValue();
  HideEditField();
  mEditField->SetDescriptor(reinterpret_cast<const unsigned char*>("\0"));
  AppendNumber(TNumberCell{});
  STableCell cell{rows + 1, 1};
  mCurrentCell = cell;
  ScrollRowIntoView(cell.row);
  PlaceEditField(cell.row);
  mEditField->SelectAll();
  mEditField->Show();
  SwitchTarget(mEditField);
  TableIsDirty() = true;
}

void CNumberTable::DeleteNumber() {
  HideEditField();
  mCurrentCell = STableCell{};
  Refresh();
  TableIsDirty() = true;
}

void CNumberTable::ClickSelf(const SMouseDownEvent& event) {
  Rect r;
  CalcPortFrameRect(r);
  // For a frame top of 100, a scroll position of 32 and 16-pixel rows, a click at 110 gives (10 +
  // 32) / 16 + 1 = row 3. The lower bound of 1 avoids dividing by a zero height.
  SInt32 row = (event.wherePort.v - r.top + mScrollPos.v) / std::max<SInt16>(mRowHeight, 1) + 1;
  TableIndexT rows = 0, cols = 0;
  GetTableSize(rows, cols);
  CNavigationTable::ClickSelf(event);
  if (row >= 1 && static_cast<TableIndexT>(row) <= rows) {
    if (static_cast<TableIndexT>(row) != mCurrentCell.row || !mEditField || !mEditField->IsVisible()) {
      AcceptValue();
      ShowEditField(STableCell{static_cast<TableIndexT>(row), 1});
    }
  } else {
    // A click past the last row ends the edit: the text is kept, the table becomes the target and
    // no cell is current.
    AcceptValue();
    HideEditField();
    SwitchTarget(this);
    mCurrentCell = STableCell{};
  }
}

void CNumberTable::HandleTabKey(bool backwards) {
  TableIndexT rows = 0, cols = 0;
  GetTableSize(rows, cols);
  if (!IsValidCell(mCurrentCell)) return;
  TableIndexT row = mCurrentCell.row;
  if (backwards && row > 1) --row;
  else if (!backwards && row < rows) ++row;
  // Accepting has to come before ShowEditField, which overwrites both the field's text and
  // mCurrentCell. At the first or last row, Tab stores the number and reopens the same row.
  AcceptValue();
  MoveSelectionTo(row);
  ShowEditField(STableCell{row, 1});
}

}  // namespace tessarine

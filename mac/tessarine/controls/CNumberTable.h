#pragma once
// The editable table of blocked calling numbers: 43-byte cells (a
// length-prefixed number of at most 42 characters) and one edit field laid
// over the row being edited, which takes only digits, '*' and '?'.
#include <array>

#include "mac/tessarine/controls/CNavigationTable.h"

class LEditText;

namespace tessarine {

using TNumberCell = std::array<unsigned char, 43>;
constexpr TableIndexT kMaxNumberRows = 65535;

class CNumberTable : public CNavigationTable {
 public:
  enum { class_ID = FourCC("NumT") };
  // The navigation table's fields, then the pane id of its edit field (s32),
  // a subpane of the table.
  explicit CNumberTable(LStream* stream);

  // Set by every edit of any number table of the process.
  static bool& TableIsDirty();

  void NewNumber();
  void DeleteNumber();
  // The edit field's text into the cell being edited.
  void AcceptValue();
  void ShowEditField(const STableCell& cell);
  void HideEditField();
  void AppendNumber(const TNumberCell& number);
  TNumberCell NumberAt(TableIndexT row) const;
  LEditText* GetEditField() const { return mEditField; }
  const STableCell& GetCurrentCell() const { return mCurrentCell; }
  std::string CellText(const STableCell& cell) const override;

  static EKeyStatus ExtendedPhoneNumberFilter(UInt16 charCode, EventModifiers modifiers);
  // A number the list takes: only digits, '*' and '?'.
  static bool IsNumberText(const unsigned char* text, std::size_t length);

 protected:
  void FinishCreateSelf() override;
  void ClickSelf(const SMouseDownEvent& event) override;
  void HandleTabKey(bool backwards) override;

 private:
  void PlaceEditField(TableIndexT row);
  PaneIDT mEditFieldID = 0;
  LEditText* mEditField = nullptr;
  STableCell mCurrentCell;
};

}  // namespace tessarine

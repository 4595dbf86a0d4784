#pragma once
// The sharing panel's own controls: the key filter of its address fields,
// which keeps the text a dotted address while it is typed, and the table of
// the servers a search found.
#include <string>

#include "mac/tessarine/controls/CEditTextIP.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/LWindow.h"

namespace tessarine {

// What a key does to an address field with the text and selection.
EKeyStatus IPAdressesFilter(const std::string& text, SInt16 selStart, SInt16 selEnd, UInt16 charCode);

// A field of the sharing panel and its dialogs: it broadcasts its message
// when the user changed the text and, as an address field, filters its keys
// with IPAdressesFilter. Stream: the edit field's fields, then the message
// (s32) and whether it is an address field (u8).
class CVSField : public CEditTextIP {
 public:
  enum { class_ID = FourCC("VSfd") };
  explicit CVSField(LStream* stream);
  Boolean HandleKeyPress(const EventRecord& keyEvent) override;
  void SetAddressFilter(bool on) { mAddressFilter = on; }

 protected:
  void UserChangedText() override;

 private:
  MessageT mMessage = 0;
  bool mAddressFilter = false;
};

// A result row: the server name, the address in dotted form and the port
// in decimal, three length-prefixed strings of 256 bytes.
struct TResultRow {
  Str255 name = {0};
  Str255 address = {0};
  Str255 port = {0};
};
static_assert(sizeof(TResultRow) == 768);

// One column, single selection. A click on a row selects it and broadcasts
// 11593 (900 on a double click); a click outside the rows clears the
// selection and broadcasts 11594. The arrow keys move the selection. Stream:
// the table's fields, then text traits, row height and the address column's
// position (s16).
class CResultTable : public LTableView, public LCommander {
 public:
  enum { class_ID = FourCC("RTab") };
  explicit CResultTable(LStream* stream);
  void AddRow(const TResultRow& row);
  bool GetRow(TableIndexT row, TResultRow& out) const;
  TableIndexT SelectedRow() const;
  std::string CellText(const STableCell& cell) const override;
  Boolean HandleKeyPress(const EventRecord& keyEvent) override;

 protected:
  void ClickSelf(const SMouseDownEvent& event) override;

 private:
  void SelectRow(TableIndexT row);
  SInt16 mTextTraits = 0;
  SInt16 mAddressColumn = 0;
};

}  // namespace tessarine

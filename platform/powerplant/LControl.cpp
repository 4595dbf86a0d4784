/*
 * Implements the controls, texts, tabs and tables of a window without drawing them: Describe
 * writes their state into a screens::Node. The stream constructors read their fields in a fixed
 * order, base class first. A click on a control usually runs from ClickSelf through
 * SimulateHotSpotClick and HotSpotResult to SetValue, which clamps, stores and then broadcasts. A
 * radio group listens to its buttons to keep one of them on. Edit texts are also commanders and
 * take keys while they are the target.
 */
#include "platform/powerplant/LControl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/powerplant/LStream.h"
#include "platform/powerplant/LWindow.h"

namespace {

// The first byte of the Pascal string is its length, so the text may hold zero bytes and is at
// most 255 long.
std::string ReadText(LStream* s) {
  Str255 t;
  s->ReadPString(t);
  return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
}

// An ID of 0, or one for which GetMenu finds nothing, gives a new menu without title or items
// under the same ID.
MenuRef LoadMenu(SInt16 id) {
  MenuRef m = id ? GetMenu(id) : nullptr;
  if (!m) {
    unsigned char none[1] = {0};
    m = NewMenu(id, none);
  }
  return m;
}

// Menu items count from 1 and node.selected from 0: a current of 3 gives 2, and 0 gives -1 for no
// selection.
void DescribeMenu(MenuRef menu, SInt32 current, screens::Node& node) {
  for (UInt16 i = 1; i <= CountMenuItems(menu); ++i) {
    Str255 t;
    GetMenuItemText(menu, i, t);
    std::string text(reinterpret_cast<const char*>(t + 1), t[0]);
    SInt16 mark = 0;
    GetItemMark(menu, i, &mark);
    // A checked item "Bold" becomes "[check] Bold"; another mark shows its number, so mark 65
    // gives "[65] Bold".
    if (mark) {
      std::string marked(1, '[');
      marked += mark == checkMark ? std::string("check") : std::to_string(mark);
      marked += "] ";
      text = marked + text;
    }
    node.items.push_back(MacRomanToUtf8(text));
    node.itemEnabled.push_back(IsMenuItemEnabled(menu, i));
  }
  node.selected = current >= 1 ? static_cast<int>(current - 1) : -1;
}

}  // namespace

// ---- LControl ---------------------------------------------------------------------

LControl::LControl(const SPaneInfo& info, MessageT valueMessage, SInt32 value, SInt32 min, SInt32 max)
    : LPane(info), mValueMessage(valueMessage), mValue(value), mMinValue(min), mMaxValue(max) {}

LControl::LControl(LStream* stream) : LPane(stream) { *stream >> mValueMessage >> mValue >> mMinValue >> mMaxValue; }

// With a range of 0 to 10, 15 is stored as 10. The inner max keeps the upper bound from falling
// below the lower one, which std::clamp does not allow; with min 5 and max 0 the result is 5.
void LControl::SetValue(SInt32 value) {
  value = std::clamp(value, mMinValue, std::max(mMinValue, mMaxValue));
  // An unchanged value sends nothing. Controls that rely on SetValue for their message are
  // therefore silent when clicked without effect.
  if (value == mValue) return;
  // Stored before ValueChanged and the broadcast, so both already find the new value in the
  // control.
  mValue = value;
  ValueChanged();
  Refresh();
  BroadcastValueMessage();
}

// The bound is stored first because SetValue clamps against it. A value pushed up by the new
// minimum is broadcast like any other change.
void LControl::SetMinValue(SInt32 v) {
  mMinValue = v;
  if (mValue < v) SetValue(v);
}

// If the new maximum lies below the minimum, the value ends at the minimum.
void LControl::SetMaxValue(SInt32 v) {
  mMaxValue = v;
  if (mValue > v) SetValue(v);
}

// A message of 0 makes the control silent. Listeners get a pointer to a local copy, valid only
// during the call; writing through it does not change the control.
void LControl::BroadcastValueMessage() {
  if (mValueMessage == 0) return;
  SInt32 value = mValue;
  BroadcastMessage(mValueMessage, &value);
}

void LControl::SimulateHotSpotClick(SInt16 hotSpot) { HotSpotResult(hotSpot); }
// By default a click changes no value and only sends the message, which is all a push button needs
// with its range of 0 to 0.
void LControl::HotSpotResult(SInt16) { BroadcastValueMessage(); }
void LControl::ClickSelf(const SMouseDownEvent&) { SimulateHotSpotClick(1); }

void LControl::Describe(screens::Node& node) const {
  LPane::Describe(node);
  node.value = mValue;
  // Subclasses that report an icon put it in front of this help text instead of replacing it.
  if (!mMacControl.helpTag.empty()) node.details = "help \"" + MacRomanToUtf8(mMacControl.helpTag) + "\"";
}

// ---- buttons ------------------------------------------------------------------------

LPushButton::LPushButton(const SPaneInfo& info, MessageT message, ConstStringPtr title)
    : LControl(info, message, 0, 0, 0) {
  if (title) LPane::SetDescriptor(title);
}

LPushButton::LPushButton(LStream* stream) : LControl(stream) {
  mDescriptor = ReadText(stream);
  UInt8 isDefault = 0;
  *stream >> mTextTraits >> isDefault;
  mIsDefault = isDefault;
}

void LPushButton::Describe(screens::Node& node) const {
  LControl::Describe(node);
  node.kind = screens::Kind::kPushButton;
  node.isDefault = mIsDefault;
}

LCheckBox::LCheckBox(LStream* stream) : LControl(stream) {
  mDescriptor = ReadText(stream);
  *stream >> mTextTraits;
}

// The message comes from SetValue, so the range must include both 0 and 1; with a maximum of 0 a
// click changes and sends nothing.
void LCheckBox::HotSpotResult(SInt16) { SetValue(mValue ? 0 : 1); }

void LCheckBox::Describe(screens::Node& node) const {
  LControl::Describe(node);
  node.kind = screens::Kind::kCheckBox;
  node.showValue = true;
}

LRadioButton::LRadioButton(LStream* stream) : LControl(stream) {
  mDescriptor = ReadText(stream);
  *stream >> mTextTraits;
}

// A click only turns the button on. Turning the others off is left to the group, which hears of
// the click through SetValue's broadcast.
void LRadioButton::HotSpotResult(SInt16) { SetValue(1); }

void LRadioButton::Describe(screens::Node& node) const {
  LControl::Describe(node);
  node.kind = screens::Kind::kRadioButton;
  node.showValue = true;
}

LRadioGroupView::LRadioGroupView(LStream* stream) : LView(stream) { *stream >> mCurrentRadioID; }

// Walks nested views with an explicit stack, so radio buttons inside inner views belong to the
// group too.
void LRadioGroupView::FinishCreateSelf() {
  std::vector<LPane*> stack(mSubPanes.begin(), mSubPanes.end());
  while (!stack.empty()) {
    LPane* p = stack.back();
    stack.pop_back();
    if (auto* r = dynamic_cast<LRadioButton*>(p)) {
      // Listening starts before the first button is turned on, so ListenToMessage already clears
      // any other button that is on. The ID then equals mCurrentRadioID, so the group itself
      // broadcasts nothing.
      r->AddListener(this);
      if (r->GetPaneID() == mCurrentRadioID) r->SetValue(1);
    } else if (auto* v = dynamic_cast<LView*>(p)) {
      stack.insert(stack.end(), v->GetSubPanes().begin(), v->GetSubPanes().end());
    }
  }
}

// Only turns the button on; mCurrentRadioID follows when its broadcast reaches ListenToMessage. An
// ID that belongs to no radio button is ignored.
void LRadioGroupView::SetCurrentRadioID(PaneIDT id) {
  if (auto* r = dynamic_cast<LRadioButton*>(FindPaneByID(id))) r->SetValue(1);
}

// The sender is not passed along, so the button is found by its message, and the buttons of a
// group need different ones. With button 1 on, a click on button 2 arrives with value 1, button 1
// is set to 0, and the group then broadcasts button 2's message.
void LRadioGroupView::ListenToMessage(MessageT message, void* param) {
  // The died message is tested first because its param points to a broadcaster, not to a value.
  // Ignoring value 0 keeps the SetValue(0) calls below from starting another round.
  if (message == msg_BroadcasterDied || !param || *static_cast<SInt32*>(param) == 0) return;
  PaneIDT on = 0;
  std::vector<LPane*> stack(mSubPanes.begin(), mSubPanes.end());
  std::vector<LRadioButton*> radios;
  while (!stack.empty()) {
    LPane* p = stack.back();
    stack.pop_back();
    if (auto* r = dynamic_cast<LRadioButton*>(p)) radios.push_back(r);
    else if (auto* v = dynamic_cast<LView*>(p)) stack.insert(stack.end(), v->GetSubPanes().begin(), v->GetSubPanes().end());
  }
  for (LRadioButton* r : radios)
    if (r->GetValueMessage() == message && r->GetValue()) on = r->GetPaneID();
  for (LRadioButton* r : radios)
    if (r->GetPaneID() != on && r->GetValue()) r->SetValue(0);
  if (on && on != mCurrentRadioID) {
    // Updated before the broadcast, so listeners can already read it. They get the same message as
    // the button sent, but param points to the pane ID instead of the value.
    mCurrentRadioID = on;
    BroadcastMessage(message, &on);
  }
}

// ---- popups and bevel buttons -----------------------------------------------------------

LPopupButton::LPopupButton(LStream* stream) : LControl(stream) {
  mDescriptor = ReadText(stream);
  SInt16 menuID = 0;
  *stream >> mTextTraits >> menuID;
  mMenu = LoadMenu(menuID);
  // A named menu with items replaces the range from the stream; without one that range stays. The
  // value is set directly and not broadcast: with 5 items, 9 becomes 5 and 0 becomes 1.
  if (menuID && CountMenuItems(mMenu)) {
    mMinValue = 1;
    mMaxValue = CountMenuItems(mMenu);
    mValue = std::clamp(mValue, mMinValue, mMaxValue);
  }
}

LPopupButton::~LPopupButton() { DisposeMenu(mMenu); }

// Call it after changing the menu. A value outside the new range goes back to the first item, not
// to the nearest: with 3 items, 5 becomes 1. An empty menu gives 0 throughout. Nothing is
// broadcast or refreshed.
void LPopupButton::SetMenuMinMax() {
  SInt32 count = CountMenuItems(mMenu);
  mMinValue = count ? 1 : 0;
  mMaxValue = count;
  if (mValue > count || mValue < mMinValue) mValue = mMinValue;
}

// The range does not grow here; until SetMenuMinMax runs, SetValue clamps away from an item beyond
// the old maximum.
void LPopupButton::AppendMenu(ConstStringPtr itemText) { AppendMenuItemText(mMenu, itemText); }

void LPopupButton::DeleteAllMenuItems() {
  while (CountMenuItems(mMenu)) DeleteMenuItem(mMenu, 1);
  // The menu is empty now, so this sets the range and the value to 0.
  SetMenuMinMax();
}

void LPopupButton::GetMenuItemText(SInt32 item, Str255 text) const {
  ::GetMenuItemText(mMenu, static_cast<MenuItemIndex>(item), text);
}

void LPopupButton::Describe(screens::Node& node) const {
  LControl::Describe(node);
  node.kind = screens::Kind::kPopup;
  node.showValue = true;
  DescribeMenu(mMenu, mValue, node);
}

LBevelButton::LBevelButton(LStream* stream) : LControl(stream) {
  mDescriptor = ReadText(stream);
  SInt16 menuID = 0;
  *stream >> mTextTraits >> mBehavior >> mContentType >> mContentResID >> menuID;
  // Unlike a popup, a button without a menu ID gets no menu at all, so mMenu must be tested before
  // use.
  if (menuID) mMenu = LoadMenu(menuID);
}

LBevelButton::~LBevelButton() {
  if (mMenu) DisposeMenu(mMenu);
}

void LBevelButton::HotSpotResult(SInt16 hotSpot) {
  // Behavior 1 toggles, 2 stays on once clicked, and other values only send the message without
  // changing the value.
  if (mBehavior == 1) SetValue(mValue ? 0 : 1);
  else if (mBehavior == 2) SetValue(1);
  else LControl::HotSpotResult(hotSpot);
}

void LBevelButton::Describe(screens::Node& node) const {
  LControl::Describe(node);
  node.kind = screens::Kind::kBevelButton;
  node.showValue = mBehavior != 0;
  // The value is the button's state and not a menu item, so 0 is passed and no item shows as
  // selected.
  if (mMenu) DescribeMenu(mMenu, 0, node);
  if (mContentResID) node.details = "icon " + std::to_string(mContentResID) + (node.details.empty() ? "" : " " + node.details);
}

// ---- image wells and icons -------------------------------------------------------------

LImageWell::LImageWell(const SPaneInfo& pane, const SViewInfo& view, MessageT message, SInt16 contentType, SInt16 resID)
    : LControl(pane, message, 0, 0, 0), mViewInfo(view), mContent{contentType, resID} {}

LImageWell::LImageWell(LStream* stream) : LControl(stream) {
  UInt8 reconcile = 0;
  *stream >> mViewInfo.imageSize.width >> mViewInfo.imageSize.height >> mViewInfo.scrollPos.h >> mViewInfo.scrollPos.v >>
      reconcile >> mContent.contentType >> mContent.resID;
  mViewInfo.reconcileOverhang = reconcile;
}

// Changes only the picture: the value stays and nothing is broadcast.
void LImageWell::SetContentInfo(const ControlButtonContentInfo& info) {
  mContent = info;
  Refresh();
}

void LImageWell::Describe(screens::Node& node) const {
  LControl::Describe(node);
  // A well has no title: its help tag names it in the picture.
  if (node.text.empty()) node.text = MacRomanToUtf8(mMacControl.helpTag);
  node.kind = screens::Kind::kImageWell;
  node.showValue = true;
  node.details = "icon " + std::to_string(mContent.resID) + (node.details.empty() ? "" : " " + node.details);
}

LIconControl::LIconControl(LStream* stream) : LControl(stream) { *stream >> mIconID >> mAlignment; }

void LIconControl::Describe(screens::Node& node) const {
  LControl::Describe(node);
  node.kind = screens::Kind::kIcon;
  node.details = "icon " + std::to_string(mIconID) + (node.details.empty() ? "" : " " + node.details);
}

// ---- texts ----------------------------------------------------------------------------

LStaticText::LStaticText(LStream* stream) : LPane(stream) {
  mDescriptor = ReadText(stream);
  *stream >> mTextTraits;
}

void LStaticText::Describe(screens::Node& node) const {
  LPane::Describe(node);
  node.kind = screens::Kind::kStaticText;
}

// Joins the command chain under whichever commander is the default at this moment, so that one
// must be set beforehand.
LEditText::LEditText(LStream* stream) : LPane(stream), LCommander(LCommander::GetDefaultCommander()) {
  mDescriptor = ReadText(stream);
  UInt8 password = 0;
  *stream >> mTextTraits >> mMaxChars >> mKeyFilter >> password;
  mPassword = password;
  // An empty selection stands for the insertion point, here behind the last character.
  mSelStart = mSelEnd = static_cast<SInt16>(mDescriptor.size());
}

// Text beyond mMaxChars is cut off and the insertion point moves to the end. UserChangedText is
// not called, as it is kept for typing.
void LEditText::SetDescriptor(ConstStringPtr text) {
  LPane::SetDescriptor(text);
  if (static_cast<SInt16>(mDescriptor.size()) > mMaxChars) mDescriptor.resize(static_cast<std::size_t>(mMaxChars));
  mSelStart = mSelEnd = static_cast<SInt16>(mDescriptor.size());
}

// Reads leading digits and stops at the first other character: "12abc" gives 12, and an empty text
// gives 0.
SInt32 LEditText::GetValue() const { return static_cast<SInt32>(std::strtol(mDescriptor.c_str(), nullptr, 10)); }

// Goes through SetDescriptor, so the digits are cut as well: with mMaxChars 3, 1234 becomes "123".
void LEditText::SetValue(SInt32 value) {
  std::string t = std::to_string(value);
  unsigned char p[256];
  p[0] = static_cast<unsigned char>(t.size());
  std::memcpy(p + 1, t.data(), t.size());
  SetDescriptor(p);
}

void LEditText::SelectAll() {
  mSelStart = 0;
  mSelEnd = static_cast<SInt16>(mDescriptor.size());
}

// The ends may come in either order and are held inside the text: with 5 characters, 9 and 2
// select 2 to 5.
void LEditText::SetSelection(SInt16 start, SInt16 end) {
  SInt16 n = static_cast<SInt16>(mDescriptor.size());
  mSelStart = std::clamp<SInt16>(std::min(start, end), 0, n);
  mSelEnd = std::clamp<SInt16>(std::max(start, end), 0, n);
}

void LEditText::GetSelection(SInt16& start, SInt16& end) const {
  start = mSelStart;
  end = mSelEnd;
}

// True means the key was used up, which includes keys refused with a beep; only keys passed to the
// supercommander can give another answer.
Boolean LEditText::HandleKeyPress(const EventRecord& keyEvent) {
  unsigned char c = static_cast<unsigned char>(keyEvent.message & 0xFF);
  // These keys go up the chain before the filter function could see them.
  if (c == char_Return || c == char_Enter || c == char_Escape || c == char_Tab) return LCommander::HandleKeyPress(keyEvent);
  if (mKeyFilterFunc) {
    UInt16 code = c;
    switch (mKeyFilterFunc(code, keyEvent.modifiers)) {
      case keyStatus_PassUp: return LCommander::HandleKeyPress(keyEvent);
      case keyStatus_Reject: SysBeep(1); return true;
      case keyStatus_TECursor:
      case keyStatus_ExtraEdit: return true;  // the selection is not kept by line or page
      default: break;
    }
  }
  // Kept for the comparison at the end, so that Backspace at the start, or typing over a character
  // with the same one, does not report a change.
  std::string before = mDescriptor;
  if (c == char_Backspace) {
    if (mSelStart != mSelEnd) {
      mDescriptor.erase(static_cast<std::size_t>(mSelStart), static_cast<std::size_t>(mSelEnd - mSelStart));
    } else if (mSelStart > 0) {
      mDescriptor.erase(static_cast<std::size_t>(mSelStart - 1), 1);
      --mSelStart;
    }
    mSelEnd = mSelStart;
  } else {
    // Control characters get in only when a filter function has let them through. The two integer
    // filters below replace this answer, even after the filter function accepted the key.
    bool ok = c >= 0x20 || mKeyFilterFunc;
    if (mKeyFilter == keyFilter_Integer) ok = std::isdigit(c);
    if (mKeyFilter == keyFilter_NegativeInteger) ok = std::isdigit(c) || (c == '-' && mSelStart == 0);
    if (!ok) {
      SysBeep(1);
      return true;
    }
    // The new character replaces the selection: "abcd" with 1 to 3 selected and x typed gives "a"
    // + "x" + "d", with the insertion point at 2.
    std::string rest = mDescriptor.substr(static_cast<std::size_t>(mSelEnd));
    std::string head = mDescriptor.substr(0, static_cast<std::size_t>(mSelStart));
    // Counts only the text that remains, so a full field still takes a key that replaces a
    // selection.
    if (static_cast<SInt16>(head.size() + rest.size()) >= mMaxChars) {
      SysBeep(1);
      return true;
    }
    mDescriptor = head + static_cast<char>(c) + rest;
    mSelStart = mSelEnd = static_cast<SInt16>(head.size() + 1);
  }
  if (mDescriptor != before) UserChangedText();
  return true;
}

// Text starts 3 pixels inside the frame and characters have one fixed width. Adding half a width
// rounds to the nearest gap: a point 3 pixels plus two widths from the left edge gives 2.
SInt16 LEditText::OffsetOfPoint(Point portPoint) const {
  Rect r;
  CalcPortFrameRect(r);
  SInt32 offset = (portPoint.h - r.left - 3 + kCharWidth / 2) / kCharWidth;
  return static_cast<SInt16>(std::clamp<SInt32>(offset, 0, static_cast<SInt32>(mDescriptor.size())));
}

void LEditText::ClickSelf(const SMouseDownEvent& event) {
  LCommander::SwitchTarget(this);
  // The present target may refuse to let go; the selection then stays as it was.
  if (!IsTarget()) return;
  SInt16 at = OffsetOfPoint(event.wherePort);
  mSelStart = mSelEnd = at;
}

void LEditText::Describe(screens::Node& node) const {
  LPane::Describe(node);
  node.kind = screens::Kind::kEditText;
  // One star for each character replaces the text, so its length still shows.
  if (mPassword) node.text = std::string(mDescriptor.size(), '*');
  node.focused = IsTarget();
  if (node.focused && mSelStart != mSelEnd)
    node.details = "selected " + std::to_string(mSelStart) + ".." + std::to_string(mSelEnd);
}

// ---- pictures, scrollers, sliders -------------------------------------------------------------

LTabsControl::LTabsControl(LStream* stream) : LControl(stream) { *stream >> mTextTraits; }

// Expects a Pascal string and not null, since the length byte is read at once. The range is left
// alone, so mMaxValue must already cover the new tab for SetValue to reach it.
void LTabsControl::AddTab(ConstStringPtr title) {
  mTitles.emplace_back(reinterpret_cast<const char*>(title + 1), title[0]);
  Refresh();
}

// The middle of a tab, counted from 1, where ClickSelf finds the same tab again. With left 10,
// right 310 and 3 tabs the width is 100, so tab 2 gives 10 + 100 + 50 = 160. A Point takes its
// vertical part first.
Point LTabsControl::TabPoint(SInt32 tab) const {
  Rect r;
  CalcPortFrameRect(r);
  SInt32 n = std::max<SInt32>(CountTabs(), 1);
  SInt32 width = (r.right - r.left) / n;
  return Point{static_cast<SInt16>((r.top + r.bottom) / 2), static_cast<SInt16>(r.left + width * (tab - 1) + width / 2)};
}

void LTabsControl::ClickSelf(const SMouseDownEvent& event) {
  if (mTitles.empty()) return;
  Rect r;
  CalcPortFrameRect(r);
  // At least 1, so that more tabs than pixels do not lead to a division by zero.
  SInt32 width = std::max<SInt32>((r.right - r.left) / CountTabs(), 1);
  // Pixels left over by the division go to the last tab: 100 pixels over 3 tabs give a width of
  // 33, and offset 99 would be tab 4 without the clamp.
  SInt32 tab = std::clamp<SInt32>((event.wherePort.h - r.left) / width + 1, 1, CountTabs());
  if (tab != mValue) SetValue(tab);
}

void LTabsControl::Describe(screens::Node& node) const {
  LControl::Describe(node);
  node.kind = screens::Kind::kPopup;
  node.showValue = true;
  for (const std::string& t : mTitles) {
    node.items.push_back(MacRomanToUtf8(t));
    node.itemEnabled.push_back(true);
  }
  node.selected = mValue - 1;
}

LPicture::LPicture(LStream* stream) : LView(stream) { *stream >> mPictureID; }

void LPicture::Describe(screens::Node& node) const {
  LView::Describe(node);
  node.kind = screens::Kind::kPicture;
  node.details = "picture " + std::to_string(mPictureID);
}

LScrollerView::LScrollerView(LStream* stream) : LView(stream) { *stream >> mScrollingViewID; }

// Turns the ID from the stream into a pointer; it is null when no such pane is found or the pane
// is not a view.
void LScrollerView::FinishCreateSelf() { mScrollingView = dynamic_cast<LView*>(FindPaneByID(mScrollingViewID)); }

void LSlider::Describe(screens::Node& node) const {
  LControl::Describe(node);
  node.kind = screens::Kind::kSlider;
  node.showValue = true;
}

// ---- tables -----------------------------------------------------------------------------

LTableView::LTableView(LStream* stream) : LView(stream) {
  SInt16 cols = 0;
  *stream >> mRowHeight >> cols >> mSelectionMessage;
  // A negative column count from the stream becomes 0 before the conversion.
  mCols = static_cast<TableIndexT>(std::max<SInt16>(cols, 0));
}

void LTableView::GetTableSize(TableIndexT& rows, TableIndexT& cols) const {
  rows = static_cast<TableIndexT>(mCells.size());
  cols = mCols;
}

// Row 0 inserts at the front, and a row past the end appends. Each cell of the new rows gets its
// own copy of the data, or stays empty when data is null or size is 0.
void LTableView::InsertRows(UInt32 howMany, TableIndexT afterRow, const void* data, UInt32 size, Boolean) {
  afterRow = std::min<TableIndexT>(afterRow, static_cast<TableIndexT>(mCells.size()));
  std::vector<UInt8> cell;
  if (data && size) cell.assign(static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + size);
  std::vector<std::vector<UInt8>> row(mCols, cell);
  mCells.insert(mCells.begin() + afterRow, howMany, row);
  // Keeps the same row selected: with row 3 selected, 2 rows inserted after row 1 make it row 5.
  // Row 0, no selection, is never moved.
  if (mSelected.row > afterRow) mSelected.row += howMany;
}

void LTableView::RemoveRows(UInt32 howMany, TableIndexT fromRow, Boolean) {
  if (fromRow < 1 || fromRow > mCells.size()) return;
  // Cuts the count to the rows that exist: with 5 rows, removing 10 from row 4 removes 2.
  UInt32 n = std::min<UInt32>(howMany, static_cast<UInt32>(mCells.size()) - (fromRow - 1));
  mCells.erase(mCells.begin() + (fromRow - 1), mCells.begin() + (fromRow - 1 + n));
  // Comes after the erase, so a listener told of the lost selection sees the shortened table. A
  // selection below the removed rows moves up without a message.
  if (mSelected.row >= fromRow && mSelected.row < fromRow + n) UnselectAllCells();
  else if (mSelected.row >= fromRow + n) mSelected.row -= n;
}

void LTableView::RemoveAllRows(Boolean refresh) { RemoveRows(static_cast<UInt32>(mCells.size()), 1, refresh); }

void LTableView::InsertCols(UInt32 howMany, TableIndexT afterCol, const void* data, UInt32 size, Boolean) {
  afterCol = std::min(afterCol, mCols);
  std::vector<UInt8> cell;
  if (data && size) cell.assign(static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + size);
  for (auto& row : mCells) row.insert(row.begin() + afterCol, howMany, cell);
  // mCols must stay equal to the length of the rows, since IsValidCell checks columns against it.
  // In a table without rows only this count changes, and rows inserted later take their width from
  // it.
  mCols += howMany;
}

// Rows and columns count from 1, so the callers subtract 1 only after this check. Row 0, which
// stands for no selection, is not valid.
bool LTableView::IsValidCell(const STableCell& cell) const {
  return cell.row >= 1 && cell.row <= mCells.size() && cell.col >= 1 && cell.col <= mCols;
}

// Copies the bytes; null data empties the cell whatever the size, and an invalid cell is ignored.
void LTableView::SetCellData(const STableCell& cell, const void* data, UInt32 size) {
  if (!IsValidCell(cell)) return;
  auto& c = mCells[cell.row - 1][cell.col - 1];
  c.assign(static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + (data ? size : 0));
}

// On entry size is the room in data, on return the full length of the cell: 4 for a 10-byte cell
// copies 4 bytes and returns 10. Null data asks for the length alone, and an invalid cell returns
// 0.
void LTableView::GetCellData(const STableCell& cell, void* data, UInt32& size) const {
  if (!IsValidCell(cell)) {
    size = 0;
    return;
  }
  const auto& c = mCells[cell.row - 1][cell.col - 1];
  if (data) std::memcpy(data, c.data(), std::min<std::size_t>(size, c.size()));
  size = static_cast<UInt32>(c.size());
}

void LTableView::SelectCell(const STableCell& cell) {
  if (!IsValidCell(cell) || (cell.row == mSelected.row && cell.col == mSelected.col)) return;
  mSelected = cell;
  // Listeners get the table itself as param, not a pointer to a value as controls send. A message
  // of 0 keeps the table silent.
  if (mSelectionMessage) BroadcastMessage(mSelectionMessage, this);
}

void LTableView::UnselectAllCells() {
  if (mSelected.row == 0) return;
  mSelected = STableCell{};
  if (mSelectionMessage) BroadcastMessage(mSelectionMessage, this);
}

bool LTableView::GetNextSelectedCell(STableCell& cell) const {
  if (mSelected.row == 0) return false;
  if (cell.row > mSelected.row || (cell.row == mSelected.row && cell.col > mSelected.col)) return false;
  cell = mSelected;
  return true;
}

std::string LTableView::CellText(const STableCell& cell) const {
  if (!IsValidCell(cell)) return {};
  const auto& c = mCells[cell.row - 1][cell.col - 1];
  // A first byte equal to the number of bytes after it marks a Pascal string: 3, a, b, c gives
  // "abc". Other data is read up to its first zero byte, or whole if there is none.
  if (!c.empty() && c[0] == c.size() - 1) return std::string(c.begin() + 1, c.end());
  std::string s(c.begin(), c.end());
  return s.substr(0, s.find('\0'));
}

void LTableView::ClickSelf(const SMouseDownEvent& event) {
  Rect r;
  CalcPortFrameRect(r);
  // Adds the scroll position to get from the visible row to the real one: with height 20, top 100
  // and scroll 40, a click at 130 gives 70 / 20 + 1 = 4. A height below 1 counts as 1 to avoid
  // dividing by zero.
  SInt32 row = (event.wherePort.v - r.top + mScrollPos.v) / std::max<SInt16>(mRowHeight, 1) + 1;
  // A click below the last row keeps the selection; a click on a row selects column 1 wherever it
  // lands.
  if (row >= 1 && static_cast<std::size_t>(row) <= mCells.size()) SelectCell(STableCell{static_cast<TableIndexT>(row), 1});
}

void LTableView::Describe(screens::Node& node) const {
  LView::Describe(node);
  node.kind = screens::Kind::kTable;
  for (TableIndexT r = 1; r <= mCells.size(); ++r) {
    std::vector<std::string> row;
    for (TableIndexT c = 1; c <= mCols; ++c) row.push_back(CellText(STableCell{r, c}));
    node.rows.push_back(std::move(row));
  }
  // The node counts rows from 0, so row 1 becomes 0 and no selection becomes -1.
  node.selected = mSelected.row ? static_cast<int>(mSelected.row - 1) : -1;
}

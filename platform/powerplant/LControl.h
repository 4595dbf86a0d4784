#pragma once
// Controls: panes with a value between a minimum and a maximum that
// broadcast their value message when the value changes or the user clicks
// them, and the Appearance controls built on them.
#include <string>
#include <vector>

#include "platform/carbon/MacWindows.h"
#include "platform/carbon/Menus.h"
#include "platform/powerplant/LBroadcaster.h"
#include "platform/powerplant/LCommander.h"
#include "platform/powerplant/LView.h"

class LControl : public LPane, public LBroadcaster {
 public:
  enum { class_ID = FourCC("cntl") };
  LControl(const SPaneInfo& info, MessageT valueMessage, SInt32 value, SInt32 min, SInt32 max);
  // The pane's fields, then value message, value, minimum, maximum (s32).
  explicit LControl(LStream* stream);

  SInt32 GetValue() const override { return mValue; }
  // Pins the value to the range; a change broadcasts the value message.
  void SetValue(SInt32 value) override;
  SInt32 GetMinValue() const { return mMinValue; }
  SInt32 GetMaxValue() const { return mMaxValue; }
  void SetMinValue(SInt32 v);
  void SetMaxValue(SInt32 v);
  MessageT GetValueMessage() const { return mValueMessage; }
  void SetValueMessage(MessageT m) { mValueMessage = m; }
  // The value message with a pointer to the value, unless the message is 0.
  virtual void BroadcastValueMessage();
  // The user's click on the part, as the control takes it.
  void SimulateHotSpotClick(SInt16 hotSpot);
  ControlRef GetMacControl() { return &mMacControl; }
  void Describe(screens::Node& node) const override;

 protected:
  virtual void HotSpotResult(SInt16 hotSpot);
  virtual void ValueChanged() {}
  void ClickSelf(const SMouseDownEvent& event) override;
  MessageT mValueMessage = 0;
  SInt32 mValue = 0;
  SInt32 mMinValue = 0;
  SInt32 mMaxValue = 0;
  OpaqueControlRef mMacControl{this, {}};
};

// Title (pstring) and text traits id (s16) after the control's fields,
// for every titled control below.
class LPushButton : public LControl {
 public:
  enum { class_ID = FourCC("push") };
  LPushButton(const SPaneInfo& info, MessageT message, ConstStringPtr title);
  // ... then whether it is the default button (u8).
  explicit LPushButton(LStream* stream);
  void SetDefaultButton(Boolean isDefault) { mIsDefault = isDefault; }
  bool IsDefaultButton() const { return mIsDefault; }
  void Describe(screens::Node& node) const override;

 protected:
  SInt16 mTextTraits = 0;
  bool mIsDefault = false;
};

class LCheckBox : public LControl {
 public:
  enum { class_ID = FourCC("chbx") };
  explicit LCheckBox(LStream* stream);
  void Describe(screens::Node& node) const override;

 protected:
  void HotSpotResult(SInt16 hotSpot) override;  // toggles
  SInt16 mTextTraits = 0;
};

class LRadioButton : public LControl {
 public:
  enum { class_ID = FourCC("rdbt") };
  explicit LRadioButton(LStream* stream);
  void Describe(screens::Node& node) const override;

 protected:
  void HotSpotResult(SInt16 hotSpot) override;  // turns on
  SInt16 mTextTraits = 0;
};

// A view whose radio buttons exclude each other; it broadcasts the id of
// the button turned on. Stream: the view's fields and the id of the button
// on at the start (s32).
class LRadioGroupView : public LView, public LListener, public LBroadcaster {
 public:
  enum { class_ID = FourCC("rgpv") };
  explicit LRadioGroupView(LStream* stream);
  PaneIDT GetCurrentRadioID() const { return mCurrentRadioID; }
  void SetCurrentRadioID(PaneIDT id);
  void ListenToMessage(MessageT message, void* param) override;

 protected:
  void FinishCreateSelf() override;
  PaneIDT mCurrentRadioID = 0;
};

class LTabGroupView : public LView {
 public:
  enum { class_ID = FourCC("tbgv") };
  explicit LTabGroupView(LStream* stream) : LView(stream) {}
};

// A popup menu button; its value is the chosen item. Stream: title, text
// traits, menu id (s16; 0 for an empty menu).
class LPopupButton : public LControl {
 public:
  enum { class_ID = FourCC("popb") };
  explicit LPopupButton(LStream* stream);
  ~LPopupButton() override;
  MenuRef GetMacMenuH() const { return mMenu; }
  // The range becomes 1 to the number of items.
  void SetMenuMinMax();
  void AppendMenu(ConstStringPtr itemText);
  void DeleteAllMenuItems();
  SInt32 GetCurrentMenuItem() const { return GetValue(); }
  void SetCurrentMenuItem(SInt32 item) { SetValue(item); }
  void GetMenuItemText(SInt32 item, Str255 text) const;
  void Describe(screens::Node& node) const override;

 protected:
  SInt16 mTextTraits = 0;
  MenuRef mMenu = nullptr;
};

// A bevel button: pushed, toggled or sticky, with an icon and an optional
// menu. Stream: title, text traits, behaviour (u8: 0 push, 1 toggle,
// 2 sticky), content type (s16), content resource id (s16), menu id (s16).
class LBevelButton : public LControl {
 public:
  enum { class_ID = FourCC("bbut") };
  explicit LBevelButton(LStream* stream);
  ~LBevelButton() override;
  MenuRef GetMacMenuH() const { return mMenu; }
  SInt16 GetContentResID() const { return mContentResID; }
  void Describe(screens::Node& node) const override;

 protected:
  void HotSpotResult(SInt16 hotSpot) override;
  SInt16 mTextTraits = 0;
  UInt8 mBehavior = 0;
  SInt16 mContentType = 0;
  SInt16 mContentResID = 0;
  MenuRef mMenu = nullptr;
};

struct ControlButtonContentInfo {
  SInt16 contentType = 0;
  SInt16 resID = 0;
};
enum : SInt16 { kControlContentTextOnly = 0, kControlContentIconSuiteRes = 1, kControlContentCIconRes = 2,
                kControlContentPictRes = 3 };

// An image well: an icon in a well; a click broadcasts its value message.
// It carries view information (image size, scroll position, reconcile) like
// the control views. Stream: the control's fields, then image width and
// height, scroll h and v (s32), reconcile (u8), content type (s16), content
// resource id (s16).
class LImageWell : public LControl {
 public:
  enum { class_ID = FourCC("iwel") };
  LImageWell(const SPaneInfo& pane, const SViewInfo& view, MessageT message, SInt16 contentType, SInt16 resID);
  explicit LImageWell(LStream* stream);
  void GetContentInfo(ControlButtonContentInfo& info) const { info = mContent; }
  void SetContentInfo(const ControlButtonContentInfo& info);
  const SViewInfo& GetViewInfo() const { return mViewInfo; }
  void Describe(screens::Node& node) const override;

 protected:
  SViewInfo mViewInfo;
  ControlButtonContentInfo mContent;
};

// An icon control. Stream: the control's fields, icon id (s16), alignment (s16).
class LIconControl : public LControl {
 public:
  enum { class_ID = FourCC("icnp") };
  explicit LIconControl(LStream* stream);
  SInt16 GetIconID() const { return mIconID; }
  void SetIconID(SInt16 id) { mIconID = id; }
  void Describe(screens::Node& node) const override;

 protected:
  SInt16 mIconID = 0;
  SInt16 mAlignment = 0;
};

// Static text. Stream: the pane's fields, text (pstring), text traits (s16).
class LStaticText : public LPane {
 public:
  enum { class_ID = FourCC("stxt") };
  explicit LStaticText(LStream* stream);
  void Describe(screens::Node& node) const override;

 protected:
  SInt16 mTextTraits = 0;
};

// The classic caption, same stream as the static text.
class LCaption : public LStaticText {
 public:
  enum { class_ID = FourCC("capt") };
  explicit LCaption(LStream* stream) : LStaticText(stream) {}
};

enum : UInt8 { keyFilter_None = 0, keyFilter_Integer = 1, keyFilter_NegativeInteger = 2, keyFilter_Printing = 3 };

// What a key filter makes of a key: typed, a deletion, a cursor move, an
// extra editing key, refused (beep), or passed up to the supercommander.
enum EKeyStatus { keyStatus_Input, keyStatus_TEDelete, keyStatus_TECursor, keyStatus_ExtraEdit, keyStatus_Reject,
                  keyStatus_PassUp };
using TEKeyFilterFunc = EKeyStatus (*)(UInt16 charCode, EventModifiers modifiers);

// Character codes of the cursor keys and the extra editing keys.
enum : UInt8 { char_Home = 0x01, char_End = 0x04, char_PageUp = 0x0B, char_PageDown = 0x0C, char_LeftArrow = 0x1C,
               char_RightArrow = 0x1D, char_UpArrow = 0x1E, char_DownArrow = 0x1F, char_FwdDelete = 0x7F };

// An edit field; it takes keys while it is the target. Stream: the pane's
// fields, text (pstring), text traits (s16), maximum characters (s16), key
// filter (u8), password field (u8).
class LEditText : public LPane, public LCommander, public LBroadcaster {
 public:
  enum { class_ID = FourCC("etxt") };
  explicit LEditText(LStream* stream);
  void SetDescriptor(ConstStringPtr text) override;
  SInt32 GetValue() const override;  // the text as a decimal number
  void SetValue(SInt32 value) override;
  void SelectAll();
  void SetSelection(SInt16 start, SInt16 end);
  void GetSelection(SInt16& start, SInt16& end) const;
  std::string GetText() const { return mDescriptor; }
  // A filter in place of the resource's key filter; null for the resource's.
  void SetKeyFilter(TEKeyFilterFunc filter) { mKeyFilterFunc = filter; }
  Boolean HandleKeyPress(const EventRecord& keyEvent) override;
  // Character position under a point in port coordinates.
  SInt16 OffsetOfPoint(Point portPoint) const;
  void Describe(screens::Node& node) const override;
  static constexpr SInt16 kCharWidth = 7;

 protected:
  void ClickSelf(const SMouseDownEvent& event) override;
  void BeTarget() override {}
  void DontBeTarget() override {}
  // After the user changed the text.
  virtual void UserChangedText() {}
  SInt16 mTextTraits = 0;
  SInt16 mMaxChars = 255;
  UInt8 mKeyFilter = keyFilter_None;
  bool mPassword = false;
  TEKeyFilterFunc mKeyFilterFunc = nullptr;
  SInt16 mSelStart = 0;
  SInt16 mSelEnd = 0;
};

// A row of tabs; the value is the chosen tab, from 1. The tabs are added
// with their titles; a click on a tab chooses it. Stream: the control's
// fields, text traits (s16).
class LTabsControl : public LControl {
 public:
  enum { class_ID = FourCC("tabs") };
  explicit LTabsControl(LStream* stream);
  // Appends a tab; the maximum value is raised by the caller.
  void AddTab(ConstStringPtr title);
  SInt32 CountTabs() const { return static_cast<SInt32>(mTitles.size()); }
  // The middle of the tab, in port coordinates (for a click).
  Point TabPoint(SInt32 tab) const;
  void Describe(screens::Node& node) const override;

 protected:
  void ClickSelf(const SMouseDownEvent& event) override;
  SInt16 mTextTraits = 0;
  std::vector<std::string> mTitles;
};

// A picture. Stream: the view's fields, picture id (s16).
class LPicture : public LView {
 public:
  enum { class_ID = FourCC("pict") };
  explicit LPicture(LStream* stream);
  SInt16 GetPictureID() const { return mPictureID; }
  void Describe(screens::Node& node) const override;

 protected:
  SInt16 mPictureID = 0;
};

// A scroller around the view with the scrolling view's id. Stream: the
// view's fields, scrolling view id (s32).
class LScrollerView : public LView {
 public:
  enum { class_ID = FourCC("sclv") };
  explicit LScrollerView(LStream* stream);
  LView* GetScrollingView() const { return mScrollingView; }

 protected:
  void FinishCreateSelf() override;
  PaneIDT mScrollingViewID = 0;
  LView* mScrollingView = nullptr;
};

// A slider. Stream: the control's fields.
class LSlider : public LControl {
 public:
  enum { class_ID = FourCC("sldr") };
  explicit LSlider(LStream* stream) : LControl(stream) {}
  void Describe(screens::Node& node) const override;
};

struct STableCell {
  TableIndexT row = 0;  // from 1
  TableIndexT col = 0;  // from 1
};

// A table of cells with data, one selected cell at most; a change of
// selection broadcasts the table's message with the table. Stream: the
// view's fields, row height (s16), column count (s16), selection message
// (s32).
class LTableView : public LView, public LBroadcaster {
 public:
  enum { class_ID = FourCC("tabv") };
  explicit LTableView(LStream* stream);
  void GetTableSize(TableIndexT& rows, TableIndexT& cols) const;
  void InsertRows(UInt32 howMany, TableIndexT afterRow, const void* data = nullptr, UInt32 size = 0,
                  Boolean refresh = false);
  void RemoveRows(UInt32 howMany, TableIndexT fromRow, Boolean refresh = false);
  void RemoveAllRows(Boolean refresh = false);
  void InsertCols(UInt32 howMany, TableIndexT afterCol, const void* data = nullptr, UInt32 size = 0,
                  Boolean refresh = false);
  void SetCellData(const STableCell& cell, const void* data, UInt32 size);
  // size in: room; out: the cell's size.
  void GetCellData(const STableCell& cell, void* data, UInt32& size) const;
  void SelectCell(const STableCell& cell);
  void UnselectAllCells();
  // The first selected cell at or after the given one; false when none.
  bool GetNextSelectedCell(STableCell& cell) const;
  bool IsValidCell(const STableCell& cell) const;
  // A cell's text for the print: the data as characters (a leading length
  // byte is taken as a length-prefixed string).
  virtual std::string CellText(const STableCell& cell) const;
  void Describe(screens::Node& node) const override;

 protected:
  void ClickSelf(const SMouseDownEvent& event) override;
  SInt16 mRowHeight = 16;
  MessageT mSelectionMessage = 0;
  std::vector<std::vector<std::vector<UInt8>>> mCells;  // rows of columns
  TableIndexT mCols = 0;
  STableCell mSelected;
};

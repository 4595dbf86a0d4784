#pragma once
// Windows and dialog boxes. A window is the top view of its pane tree and a
// commander; the windows of a process are kept front to back.
#include "platform/carbon/MacWindows.h"
#include "platform/powerplant/LBroadcaster.h"
#include "platform/powerplant/LCommander.h"
#include "platform/powerplant/LView.h"

enum : UInt32 {
  windAttr_Modal = 1u << 0,
  windAttr_Regular = 1u << 1,
  windAttr_CloseBox = 1u << 2,
  windAttr_TitleBar = 1u << 3,
  windAttr_Resizable = 1u << 4,
  windAttr_SizeBox = 1u << 5,
  windAttr_Zoomable = 1u << 6,
  windAttr_ShowNew = 1u << 7,  // shown when created
  windAttr_Enabled = 1u << 8,
  windAttr_Targetable = 1u << 9,
  windAttr_Collapsable = 1u << 10,
};

class LWindow : public LView, public LCommander {
 public:
  enum { class_ID = FourCC("wind") };
  LWindow(const Rect& globalBounds, ConstStringPtr title, UInt32 attributes, LCommander* super);
  // Global content bounds (rect), title (pstring), attributes (u32),
  // minimum and maximum width and height (s16 each), user constant (s32).
  explicit LWindow(LStream* stream);
  ~LWindow() override;

  // A window from 'PPob' id, with super as its supercommander; null (and a
  // failure report) when the resource holds no window.
  static LWindow* CreateWindow(ResIDT id, LCommander* super);
  ResIDT GetResourceID() const { return mResID; }

  WindowRef GetMacWindow() const { return mMacWindow; }
  bool HasAttribute(UInt32 attribute) const { return (mAttributes & attribute) != 0; }
  void SetAttribute(UInt32 attribute) { mAttributes |= attribute; }
  void ClearAttribute(UInt32 attribute) { mAttributes &= ~attribute; }

  void Show() override;
  void Hide() override;
  bool IsVisible() const override;
  bool IsActive() const override;
  bool IsEnabled() const override;
  // Brings the window to the front and makes it the target.
  virtual void Select();
  bool IsFront() const;

  void GetGlobalBounds(Rect& bounds) const;
  virtual void DoSetBounds(const Rect& bounds);
  virtual void DoSetPosition(Point topLeft);
  void ResizeWindowBy(SInt16 widthDelta, SInt16 heightDelta);
  void ResizeWindowTo(SInt16 width, SInt16 height);
  void GetMinMaxSize(Rect& r) const { r = mMinMaxSize; }

  void SetDescriptor(ConstStringPtr title) override;
  Boolean ObeyCommand(CommandT command, void* param) override;
  void FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                         Str255 outName) override;
  // Asks the window and closes it; false when it stays.
  virtual Boolean AttemptClose();
  virtual void DoClose();

  void Describe(screens::Node& node) const override;
  static std::vector<LWindow*> Windows();  // the process's, front first

 protected:
  void BeTarget() override {}
  void Register();

  WindowRef mMacWindow = nullptr;
  UInt32 mAttributes = 0;
  Rect mMinMaxSize{};  // min width/height in top/left, max in bottom/right
  ResIDT mResID = 0;
};

class LDialogBox : public LWindow, public LListener {
 public:
  enum { class_ID = FourCC("dlog") };
  LDialogBox(const Rect& globalBounds, ConstStringPtr title, UInt32 attributes, LCommander* super);
  // The window's fields, then the default and the cancel button's ids (s32).
  explicit LDialogBox(LStream* stream);

  void SetDefaultButton(PaneIDT id);
  void SetCancelButton(PaneIDT id);
  PaneIDT GetDefaultButtonID() const { return mDefaultButtonID; }
  PaneIDT GetCancelButtonID() const { return mCancelButtonID; }
  // msg_OK and msg_Cancel close the dialog.
  void ListenToMessage(MessageT message, void* param) override;
  // Return and Enter click the default button, Escape the cancel button.
  Boolean HandleKeyPress(const EventRecord& keyEvent) override;

 protected:
  friend class StDialogHandler;
  void FinishCreateSelf() override;
  PaneIDT mDefaultButtonID = 0;
  PaneIDT mCancelButtonID = 0;
  bool mClosesItself = true;  // not while a dialog handler runs it
};

// Runs a modal dialog: one event per DoDialog, which answers the message the
// dialog's controls sent (msg_Nothing when none); without an event it
// returns after a tick. The dialog goes with the
// handler; its OK and Cancel buttons do not close it.
class StDialogHandler : public LListener {
 public:
  StDialogHandler(ResIDT dialogID, LCommander* super);
  ~StDialogHandler() override;
  LWindow* GetDialog() const { return mDialog; }
  MessageT DoDialog();
  void ListenToMessage(MessageT message, void* param) override;

 private:
  LWindow* mDialog = nullptr;
  MessageT mMessage = msg_Nothing;
};

// Key codes the class library looks at.
enum : UInt8 { char_Return = 0x0D, char_Enter = 0x03, char_Escape = 0x1B, char_Tab = 0x09, char_Backspace = 0x08 };

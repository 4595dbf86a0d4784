#pragma once
// Panes: rectangles with an id inside a superview. A pane's place is kept
// in its superview's image coordinates; port coordinates count from the
// window's content area. Visible, enabled and active hold for a pane only
// when they hold for its superviews too.
#include <string>

#include "platform/carbon/Events.h"
#include "platform/cf/CFBase.h"
#include "platform/powerplant/LAttachment.h"
#include "platform/powerplant/PP_Types.h"
#include "platform/screens/Scene.h"

class LStream;
class LView;
class LWindow;

struct SPaneInfo {
  PaneIDT paneID = 0;
  SInt16 width = 0;
  SInt16 height = 0;
  Boolean visible = true;
  Boolean enabled = true;
  SBooleanRect bindings;
  SInt32 left = 0;
  SInt32 top = 0;
  SInt32 userCon = 0;
  LView* superView = nullptr;
};

struct SViewInfo {
  SDimension32 imageSize;
  SPoint32 scrollPos;
  SPoint32 scrollUnit{1, 1};
  SInt16 reconcileOverhang = 0;
};

struct SMouseDownEvent {
  Point wherePort;
  Point whereLocal;
  EventRecord macEvent;
};

class LPane : public LAttachable {
 public:
  enum { class_ID = FourCC("pane") };
  LPane();
  explicit LPane(const SPaneInfo& info);
  // Pane id (s32), width and height (s16), visible and enabled (u8), the four
  // frame bindings left, top, right, bottom (u8), left and top (s32), user
  // constant (s32), superview (s32: -1 the enclosing view, 0 none).
  explicit LPane(LStream* stream);
  ~LPane() override;

  PaneIDT GetPaneID() const { return mPaneID; }
  void SetPaneID(PaneIDT id) { mPaneID = id; }
  SInt32 GetUserCon() const { return mUserCon; }
  void SetUserCon(SInt32 c) { mUserCon = c; }
  virtual LPane* FindPaneByID(PaneIDT id);

  LView* GetSuperView() const { return mSuperView; }
  virtual void PutInside(LView* view, Boolean orient = true);
  LWindow* GetContainingWindow() const;

  // ---- geometry ----
  void GetFrameSize(SDimension16& size) const { size = mFrameSize; }
  void GetFrameLocation(SPoint32& location) const;  // port coordinates
  Boolean CalcPortFrameRect(Rect& frame) const;
  Boolean CalcLocalFrameRect(Rect& frame) const { return CalcPortFrameRect(frame); }
  void GetFrameBinding(SBooleanRect& b) const { b = mFrameBinding; }
  void SetFrameBinding(const SBooleanRect& b) { mFrameBinding = b; }
  // Local coordinates are port coordinates here; global ones add the
  // window's place on the screen.
  void PortToLocalPoint(Point&) const {}
  void LocalToPortPoint(Point&) const {}
  void GlobalToPortPoint(Point& p) const;
  void PortToGlobalPoint(Point& p) const;
  // Where the pane sits in its superview's image.
  SPoint32 GetImageLocation() const { return SPoint32{mLeft, mTop}; }
  virtual void ResizeFrameBy(SInt16 widthDelta, SInt16 heightDelta, Boolean refresh);
  void ResizeFrameTo(SInt16 width, SInt16 height, Boolean refresh);
  virtual void MoveBy(SInt32 hDelta, SInt32 vDelta, Boolean refresh);
  void PlaceInSuperImageAt(SInt32 h, SInt32 v, Boolean refresh);
  void PlaceInSuperFrameAt(SInt32 h, SInt32 v, Boolean refresh);
  // The superview's frame changed by the deltas: follow the bindings.
  virtual void AdaptToSuperFrameSize(SInt32 widthDelta, SInt32 heightDelta, Boolean refresh);

  // ---- states ----
  virtual void Show();
  virtual void Hide();
  void SetVisible(Boolean v) { v ? Show() : Hide(); }
  virtual bool IsVisible() const;
  bool IsVisibleSelf() const { return mVisible; }
  virtual void Enable();
  virtual void Disable();
  void SetEnabled(Boolean e) { e ? Enable() : Disable(); }
  virtual bool IsEnabled() const;
  bool IsEnabledSelf() const { return mEnabled; }
  virtual bool IsActive() const;
  virtual void ActivateSelf() {}
  virtual void DeactivateSelf() {}
  virtual void EnableSelf() {}
  virtual void DisableSelf() {}

  // ---- drawing (headless: the pane tree is what the screen shows) ----
  virtual void Refresh() {}
  virtual void Draw(void* region = nullptr);
  virtual void DrawSelf() {}
  void DontRefresh(Boolean = false) {}

  // ---- contents ----
  virtual StringPtr GetDescriptor(Str255 outDescriptor) const;
  virtual void SetDescriptor(ConstStringPtr descriptor);
  virtual CFStringRef CopyCFDescriptor() const;
  virtual void SetCFDescriptor(CFStringRef descriptor);
  virtual SInt32 GetValue() const { return 0; }
  virtual void SetValue(SInt32) {}

  // ---- clicks ----
  virtual void Click(SMouseDownEvent& event);
  static UInt16 GetClickCount();
  static void SetClickCount(UInt16 count);

  // ---- life ----
  void FinishCreate();

  // What the pane shows, for the text print and the pictures.
  virtual void Describe(screens::Node& node) const;
  std::string ClassName() const;

 protected:
  friend class LView;
  virtual void FinishCreateSelf() {}
  virtual void ClickSelf(const SMouseDownEvent&) {}
  virtual void ShowSelf() {}
  virtual void HideSelf() {}
  void SuperChanged(LView* oldSuper);

  PaneIDT mPaneID = 0;
  SDimension16 mFrameSize;
  SInt32 mLeft = 0;
  SInt32 mTop = 0;
  SBooleanRect mFrameBinding;
  SInt32 mUserCon = 0;
  bool mVisible = true;
  bool mEnabled = true;
  std::string mDescriptor;  // Mac Roman
  LView* mSuperView = nullptr;
};

// Mac Roman text (what panes hold) as UTF-8 (what the scene holds).
std::string MacRomanToUtf8(const std::string& text);

// An id as window resources write it: 'DEVV' when its four bytes are
// letters, digits or blanks, else the number.
std::string PaneIDText(PaneIDT id);

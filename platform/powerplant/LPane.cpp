/*
 * Implements the behaviour shared by panes, plus two text helpers used when a pane describes
 * itself. A pane stores its own position, flags and text, while its port position, its window and
 * its effective visibility, enabling and activity are worked out on demand by asking up the
 * superview chain. Size and place changes made after construction pass through ResizeFrameBy and
 * MoveBy, and Show, Hide, Enable and Disable call their Self hooks only when the pane's own flag
 * really changes. Click and Draw let attachments veto before ClickSelf or DrawSelf runs.
 */
#include "platform/powerplant/LPane.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <typeinfo>
#include <vector>

#include "platform/cf/CFString.h"
#include "platform/powerplant/LStream.h"
#include "platform/powerplant/LView.h"
#include "platform/powerplant/LWindow.h"
#include "platform/powerplant/Session.h"

std::string MacRomanToUtf8(const std::string& text) {
  bool ascii = true;
  for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return text;
  CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                          static_cast<CFIndex>(text.size()), kCFStringEncodingMacRoman, false);
  std::string out;
  if (s) {
    // A Mac Roman character takes at most three bytes in UTF-8, so four per character plus the
    // closing zero always fits.
    std::vector<char> buf(text.size() * 4 + 1);
    if (CFStringGetCString(s, buf.data(), static_cast<CFIndex>(buf.size()), kCFStringEncodingUTF8)) out = buf.data();
    CFRelease(s);
  }
  return out;
}

std::string PaneIDText(PaneIDT id) {
  char c[4] = {static_cast<char>(id >> 24), static_cast<char>(id >> 16), static_cast<char>(id >> 8), static_cast<char>(id)};
  bool letters = c[0] != ' ';
  for (char ch : c)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == ' ' || ch == '_')) letters = false;
  // The first byte must be a letter: 0x44455656 gives 'DEVV' in quotes, while 0x31323334 (the
  // characters 1234) and a small id such as 12 come out as decimal numbers.
  if (letters && std::isalpha(static_cast<unsigned char>(c[0]))) {
    std::string quoted(1, '\'');
    quoted.append(c, 4);
    quoted += '\'';
    return quoted;
  }
  return std::to_string(id);
}

LPane::LPane() {}

LPane::LPane(const SPaneInfo& info)
    : mPaneID(info.paneID),
      mFrameSize{info.width, info.height},
      mLeft(info.left),
      mTop(info.top),
      mFrameBinding(info.bindings),
      mUserCon(info.userCon),
      mVisible(info.visible),
      mEnabled(info.enabled) {
  // During construction this call reaches LPane's own PutInside, never an override in a derived
  // class.
  if (info.superView) PutInside(info.superView, false);
}

LPane::LPane(LStream* stream) {
  UInt8 visible = 1, enabled = 1, bl = 0, bt = 0, br = 0, bb = 0;
  SInt32 superView = -1;
  *stream >> mPaneID >> mFrameSize.width >> mFrameSize.height >> visible >> enabled >> bl >> bt >> br >> bb >> mLeft >>
      mTop >> mUserCon >> superView;
  mVisible = visible;
  mEnabled = enabled;
  mFrameBinding = SBooleanRect{bl, bt, br, bb};
  // Any value but 0 selects the current default view; the number is not looked up as an id. With
  // no default view the pane stays detached.
  if (superView != 0)
    if (LView* v = LView::GetDefaultView()) PutInside(v, false);
}

LPane::~LPane() {
  if (mSuperView) mSuperView->RemoveSubPane(this);
}

LPane* LPane::FindPaneByID(PaneIDT id) { return id == mPaneID ? this : nullptr; }

// Leaves the old superview before joining the new one, so the pane is not listed under two
// parents. A null view only detaches it.
void LPane::PutInside(LView* view, Boolean) {
  LView* old = mSuperView;
  if (old) old->RemoveSubPane(this);
  if (view) view->AddSubPane(this);
  SuperChanged(old);
}

void LPane::SuperChanged(LView*) {}

// Climbs to the topmost pane and gives null when that is not an LWindow, as in a tree not yet
// placed in a window.
LWindow* LPane::GetContainingWindow() const {
  const LPane* p = this;
  while (p->mSuperView) p = p->mSuperView;
  return dynamic_cast<LWindow*>(const_cast<LPane*>(p));
}

// Adds the pane's place to the port position of its superview's image origin, so scrolling is
// included. A pane with no superview reports 0, 0 whatever mLeft and mTop hold.
void LPane::GetFrameLocation(SPoint32& location) const {
  if (!mSuperView) {
    location = SPoint32{0, 0};
    return;
  }
  SPoint32 origin = mSuperView->ImageOriginInPort();
  location = SPoint32{origin.h + mLeft, origin.v + mTop};
}

// Without a containing window the point is left unchanged. With the window's left at 100, a global
// h of 130 becomes 30.
void LPane::GlobalToPortPoint(Point& p) const {
  if (LWindow* w = GetContainingWindow()) {
    Rect b;
    w->GetGlobalBounds(b);
    p.h = static_cast<SInt16>(p.h - b.left);
    p.v = static_cast<SInt16>(p.v - b.top);
  }
}

void LPane::PortToGlobalPoint(Point& p) const {
  if (LWindow* w = GetContainingWindow()) {
    Rect b;
    w->GetGlobalBounds(b);
    p.h = static_cast<SInt16>(p.h + b.left);
    p.v = static_cast<SInt16>(p.v + b.top);
  }
}

Boolean LPane::CalcPortFrameRect(Rect& frame) const {
  SPoint32 at;
  GetFrameLocation(at);
  frame = Rect{static_cast<SInt16>(at.v), static_cast<SInt16>(at.h), static_cast<SInt16>(at.v + mFrameSize.height),
               static_cast<SInt16>(at.h + mFrameSize.width)};
  return true;
}

void LPane::ResizeFrameBy(SInt16 widthDelta, SInt16 heightDelta, Boolean) {
  mFrameSize.width = static_cast<SInt16>(mFrameSize.width + widthDelta);
  mFrameSize.height = static_cast<SInt16>(mFrameSize.height + heightDelta);
}

void LPane::ResizeFrameTo(SInt16 width, SInt16 height, Boolean refresh) {
  // Goes through the virtual ResizeFrameBy as a difference, so an override there sees absolute
  // resizes too.
  ResizeFrameBy(static_cast<SInt16>(width - mFrameSize.width), static_cast<SInt16>(height - mFrameSize.height), refresh);
}

void LPane::MoveBy(SInt32 hDelta, SInt32 vDelta, Boolean) {
  mLeft += hDelta;
  mTop += vDelta;
}

void LPane::PlaceInSuperImageAt(SInt32 h, SInt32 v, Boolean refresh) { MoveBy(h - mLeft, v - mTop, refresh); }

void LPane::PlaceInSuperFrameAt(SInt32 h, SInt32 v, Boolean refresh) {
  SPoint32 scroll;
  if (mSuperView) mSuperView->GetScrollPosition(scroll);
  // Adds the scroll position to turn frame into image coordinates: h 10 in a view scrolled by 30
  // lands at image h 40.
  PlaceInSuperImageAt(h + scroll.h, v + scroll.v, refresh);
}

// Bound on both sides, a pane stretches; bound only right or bottom, it moves; otherwise it stays.
// If the superview widens by 20, a pane 100 wide bound left and right becomes 120, and one bound
// only right shifts by 20.
void LPane::AdaptToSuperFrameSize(SInt32 widthDelta, SInt32 heightDelta, Boolean refresh) {
  SInt32 dw = 0, dh = 0, mh = 0, mv = 0;
  if (mFrameBinding.right) {
    if (mFrameBinding.left) dw = widthDelta;
    else mh = widthDelta;
  }
  if (mFrameBinding.bottom) {
    if (mFrameBinding.top) dh = heightDelta;
    else mv = heightDelta;
  }
  if (dw || dh) ResizeFrameBy(static_cast<SInt16>(dw), static_cast<SInt16>(dh), refresh);
  if (mh || mv) MoveBy(mh, mv, refresh);
}

void LPane::Show() {
  if (mVisible) return;
  mVisible = true;
  ShowSelf();
}

void LPane::Hide() {
  if (!mVisible) return;
  mVisible = false;
  HideSelf();
}

bool LPane::IsVisible() const { return mVisible && (!mSuperView || mSuperView->IsVisible()); }

void LPane::Enable() {
  if (mEnabled) return;
  mEnabled = true;
  EnableSelf();
}

void LPane::Disable() {
  if (!mEnabled) return;
  mEnabled = false;
  DisableSelf();
}

bool LPane::IsEnabled() const { return mEnabled && (!mSuperView || mSuperView->IsEnabled()); }

bool LPane::IsActive() const { return !mSuperView || mSuperView->IsActive(); }

void LPane::Draw(void*) {
  if (IsVisible() && ExecuteAttachments(msg_DrawOrPrint, nullptr)) DrawSelf();
}

StringPtr LPane::GetDescriptor(Str255 outDescriptor) const {
  // The length must fit the leading byte, so longer text is cut to 255 characters.
  std::size_t n = std::min<std::size_t>(mDescriptor.size(), 255);
  outDescriptor[0] = static_cast<unsigned char>(n);
  std::memcpy(outDescriptor + 1, mDescriptor.data(), n);
  return outDescriptor;
}

void LPane::SetDescriptor(ConstStringPtr descriptor) {
  mDescriptor = descriptor ? std::string(reinterpret_cast<const char*>(descriptor + 1), descriptor[0]) : std::string();
  Refresh();
}

CFStringRef LPane::CopyCFDescriptor() const {
  Str255 d;
  // Reads through the virtual GetDescriptor, so an override's text is used. The caller owns the
  // returned string and must release it.
  GetDescriptor(d);
  return CFStringCreateWithPascalString(nullptr, d, kCFStringEncodingMacRoman);
}

void LPane::SetCFDescriptor(CFStringRef descriptor) {
  // Starts as an empty Pascal string, so a null descriptor clears the text.
  Str255 d = {0};
  if (descriptor && !CFStringGetPascalString(descriptor, d, sizeof d, kCFStringEncodingMacRoman)) {
    char utf8[1024];
    if (CFStringGetCString(descriptor, utf8, sizeof utf8, kCFStringEncodingUTF8)) {
      std::size_t n = std::min<std::size_t>(std::strlen(utf8), 255);
      d[0] = static_cast<unsigned char>(n);
      std::memcpy(d + 1, utf8, n);
    }
  }
  SetDescriptor(d);
}

void LPane::Click(SMouseDownEvent& event) {
  if (!IsEnabled()) return;
  if (ExecuteAttachments(msg_Click, &event)) ClickSelf(event);
}

// The click count belongs to the session and is shared by all panes.
UInt16 LPane::GetClickCount() { return pp::detail::Current().clickCount; }
void LPane::SetClickCount(UInt16 count) { pp::detail::Current().clickCount = count; }

void LPane::FinishCreate() {
  FinishCreateSelf();
  ExecuteAttachments(msg_FinishCreate, this);
}

std::string LPane::ClassName() const {
  int status = 0;
  // The demangler allocates the name with malloc, so it is copied into out before being freed; on
  // failure the raw type name is used.
  char* name = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : typeid(*this).name();
  std::free(name);
  return out;
}

void LPane::Describe(screens::Node& node) const {
  node.kind = screens::Kind::kGroup;
  node.className = ClassName();
  node.id = mPaneID ? PaneIDText(mPaneID) : std::string();
  Rect r;
  CalcPortFrameRect(r);
  node.left = r.left;
  node.top = r.top;
  node.width = mFrameSize.width;
  node.height = mFrameSize.height;
  // Visible and enabled are the pane's own flags, without its superviews' states, whereas active
  // asks up the chain.
  node.visible = mVisible;
  node.enabled = mEnabled;
  node.active = IsActive();
  node.text = MacRomanToUtf8(mDescriptor);
}

/*
 * Joins a pane tree and a commander to a toolbox window, and builds dialog boxes and a modal
 * runner on top. The session's window list is the front-to-back order that decides which window is
 * front, enabled or next in line as target; windows enter at the back and Select moves them to the
 * front. Moves and resizes come down to DoSetBounds, which keeps the toolbox bounds and the frame
 * in step. A dialog box closes on OK or Cancel by itself, but under a StDialogHandler the message
 * goes to the caller of DoDialog instead.
 */
#include "platform/powerplant/LWindow.h"

#include <algorithm>
#include <cstring>

#include "platform/carbon/Failures.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/LStream.h"
#include "platform/powerplant/Session.h"
#include "platform/powerplant/UReanimator.h"

using pp::detail::Current;

namespace {
// Resizable and size box share one toolbox attribute. The modal bit has no counterpart here; it
// picks the window class where CreateNewWindow is called.
UInt32 MacAttributes(UInt32 a) {
  UInt32 m = 0;
  if (a & windAttr_CloseBox) m |= kWindowCloseBoxAttribute;
  if (a & (windAttr_Resizable | windAttr_SizeBox)) m |= kWindowResizableAttribute;
  if (a & windAttr_Zoomable) m |= kWindowFullZoomAttribute;
  if (a & windAttr_Collapsable) m |= kWindowCollapseBoxAttribute;
  return m;
}
}  // namespace

LWindow::LWindow(const Rect& globalBounds, ConstStringPtr title, UInt32 attributes, LCommander* super)
    : LCommander(super), mAttributes(attributes) {
  // The frame takes the size of the global bounds: left 100 and right 500 give width 400. The
  // image starts out just as large.
  mFrameSize = SDimension16{static_cast<SInt16>(globalBounds.right - globalBounds.left),
                            static_cast<SInt16>(globalBounds.bottom - globalBounds.top)};
  mImageSize = SDimension32{mFrameSize.width, mFrameSize.height};
  CreateNewWindow(mAttributes & windAttr_Modal ? kMovableModalWindowClass : kDocumentWindowClass,
                  MacAttributes(mAttributes), &globalBounds, &mMacWindow);
  if (title) LWindow::SetDescriptor(title);
  // Matches the toolbox window, which is not shown yet; Show would return at once if this were
  // true.
  mVisible = false;
  Register();
}

// A window's record has no pane fields: the view part is built by default and the frame comes from
// the bounds. The fields must be read in the order WindowObj writes them.
LWindow::LWindow(LStream* stream) : LCommander(LCommander::GetDefaultCommander()) {
  Rect bounds;
  Str255 title;
  *stream >> bounds;
  stream->ReadPString(title);
  *stream >> mAttributes >> mMinMaxSize.top >> mMinMaxSize.left >> mMinMaxSize.bottom >> mMinMaxSize.right >> mUserCon;
  mFrameSize = SDimension16{static_cast<SInt16>(bounds.right - bounds.left), static_cast<SInt16>(bounds.bottom - bounds.top)};
  mImageSize = SDimension32{mFrameSize.width, mFrameSize.height};
  CreateNewWindow(mAttributes & windAttr_Modal ? kMovableModalWindowClass : kDocumentWindowClass,
                  MacAttributes(mAttributes), &bounds, &mMacWindow);
  LWindow::SetDescriptor(title);
  mVisible = false;
  Register();
}

// Needs mMacWindow, so it comes after CreateNewWindow. The refCon leads from the toolbox window
// back to this object.
void LWindow::Register() {
  auto& w = Current().windows;
  w.push_back(this);  // new windows open behind until shown
  mMacWindow->refCon = this;
}

LWindow::~LWindow() {
  auto& s = Current();
  // Leaves the list first, so code that runs while the subpanes go no longer finds this window
  // there. The subpanes go before the toolbox window they belong to; the base destructor then
  // finds the list of subpanes empty.
  std::erase(s.windows, this);
  DeleteAllSubPanes();
  DisposeWindow(mMacWindow);
  mMacWindow = nullptr;
  // With no target left, the frontmost visible window takes over; hidden and collapsed ones are
  // passed over.
  if (!s.target && !s.windows.empty()) {
    for (LWindow* w : s.windows)
      if (w->IsVisible()) {
        LCommander::SwitchTarget(w);
        break;
      }
  }
}

LWindow* LWindow::CreateWindow(ResIDT id, LCommander* super) {
  // Must come before ReadObjects, because the stream constructor takes its supercommander from
  // this default.
  LCommander::SetDefaultCommander(super);
  LView::SetDefaultView(nullptr);
  LPane* root = UReanimator::ReadObjects(FourCC("PPob"), id);
  // Also null when ReadObjects gives null, in which case the delete below does nothing.
  auto* window = dynamic_cast<LWindow*>(root);
  if (!window) {
    delete root;
    carbon::ReportFailure("'PPob' " + std::to_string(id) + " holds no window");
    return nullptr;
  }
  window->mResID = id;
  // Shown last, when the pane tree and the resource id are in place.
  if (window->HasAttribute(windAttr_ShowNew)) window->Show();
  return window;
}

void LWindow::Show() {
  if (mVisible) return;
  // Set before Select, which makes the window the target only if it is visible. A second Show
  // returns above and does not bring the window forward.
  mVisible = true;
  ShowWindow(mMacWindow);
  Select();
}

void LWindow::Hide() {
  if (!mVisible) return;
  mVisible = false;
  HideWindow(mMacWindow);
  if (IsOnDuty()) {
    // The target first goes up to the supercommander, which keeps it if no other window is
    // visible.
    LCommander::SwitchTarget(GetSuperCommander());
    for (LWindow* w : Current().windows)
      if (w != this && w->IsVisible()) {
        // Select reorders the very list this loop walks, so the loop has to end right after it.
        w->Select();
        break;
      }
  }
}

// A collapsed window counts as not visible though mVisible stays set, so it is neither front nor,
// if modal, in the way of others.
bool LWindow::IsVisible() const { return mVisible && !IsWindowCollapsed(mMacWindow); }

bool LWindow::IsActive() const { return IsFront(); }

// Walks from the front until it meets this window or a visible modal one. With modal M before A, A
// is disabled and M is enabled; a modal window further back has no effect.
bool LWindow::IsEnabled() const {
  if (!mEnabled) return false;
  // Behind a modal dialog a window takes no input.
  for (LWindow* w : Current().windows) {
    if (w == this) return true;
    if (w->IsVisible() && w->HasAttribute(windAttr_Modal)) return false;
  }
  return true;
}

// Taking the window out before putting it in front keeps one entry for it. A hidden window moves
// too, but does not become the target.
void LWindow::Select() {
  auto& w = Current().windows;
  std::erase(w, this);
  w.insert(w.begin(), this);
  if (IsVisible()) LCommander::SwitchTarget(this);
}

bool LWindow::IsFront() const {
  for (LWindow* w : Current().windows)
    if (w->IsVisible()) return w == this;
  return false;
}

void LWindow::GetGlobalBounds(Rect& bounds) const { bounds = mMacWindow->bounds; }

void LWindow::DoSetBounds(const Rect& bounds) {
  Rect old = mMacWindow->bounds;
  // The panes are told the change in size, not the size: from 400 wide to 450 gives 50.
  SInt16 dw = static_cast<SInt16>((bounds.right - bounds.left) - (old.right - old.left));
  SInt16 dh = static_cast<SInt16>((bounds.bottom - bounds.top) - (old.bottom - old.top));
  mMacWindow->bounds = bounds;
  // A plain move gives 0 and 0 and leaves the pane tree alone. After a resize the image is set to
  // the new frame size again.
  if (dw || dh) {
    ResizeFrameBy(dw, dh, false);
    mImageSize = SDimension32{mFrameSize.width, mFrameSize.height};
  }
}

void LWindow::DoSetPosition(Point topLeft) {
  Rect b = mMacWindow->bounds;
  // Shifts all four edges alike, so the size holds and DoSetBounds does no resize.
  OffsetRect(&b, static_cast<SInt16>(topLeft.h - b.left), static_cast<SInt16>(topLeft.v - b.top));
  DoSetBounds(b);
}

void LWindow::ResizeWindowBy(SInt16 widthDelta, SInt16 heightDelta) {
  Rect b = mMacWindow->bounds;
  b.right = static_cast<SInt16>(b.right + widthDelta);
  b.bottom = static_cast<SInt16>(b.bottom + heightDelta);
  DoSetBounds(b);
}

void LWindow::ResizeWindowTo(SInt16 width, SInt16 height) {
  ResizeWindowBy(static_cast<SInt16>(width - mFrameSize.width), static_cast<SInt16>(height - mFrameSize.height));
}

void LWindow::SetDescriptor(ConstStringPtr title) {
  LPane::SetDescriptor(title);
  SetWTitle(mMacWindow, title);
}

Boolean LWindow::ObeyCommand(CommandT command, void* param) {
  if (command == cmd_Close) {
    // The window may be deleted in this call, so nothing after it may touch a member.
    AttemptClose();
    return true;
  }
  return LCommander::ObeyCommand(command, param);
}

void LWindow::FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                                Str255 outName) {
  if (command == cmd_Close) {
    outEnabled = HasAttribute(windAttr_CloseBox);
    return;
  }
  LCommander::FindCommandStatus(command, outEnabled, outUsesMark, outMark, outName);
}

Boolean LWindow::AttemptClose() {
  DoClose();
  return true;
}

// The window has to come from new, and pointers to it are dead afterwards.
void LWindow::DoClose() { delete this; }

void LWindow::Describe(screens::Node& node) const {
  LView::Describe(node);
  node.kind = screens::Kind::kWindow;
  // The position on screen goes into the details instead, as in "at 40,60 size 400x300 front".
  node.left = node.top = 0;
  node.visible = mVisible;
  node.active = IsActive();
  node.id = mResID ? "PPob " + std::to_string(mResID) : std::string();
  Rect b = mMacWindow->bounds;
  std::string d = "at " + std::to_string(b.left) + "," + std::to_string(b.top) + " size " +
                  std::to_string(b.right - b.left) + "x" + std::to_string(b.bottom - b.top);
  if (IsWindowCollapsed(mMacWindow)) d += " collapsed";
  if (IsFront()) d += " front";
  node.details = d;
}

// Returns a copy, so windows can open, close or change order while a caller walks it; a window
// closed meanwhile is still in the copy as a dead pointer.
std::vector<LWindow*> LWindow::Windows() { return Current().windows; }

// ---- dialog boxes ---------------------------------------------------------------

LDialogBox::LDialogBox(const Rect& globalBounds, ConstStringPtr title, UInt32 attributes, LCommander* super)
    : LWindow(globalBounds, title, attributes, super) {}

// The two ids follow directly on the window's fields, as DialogObj writes them.
LDialogBox::LDialogBox(LStream* stream) : LWindow(stream) { *stream >> mDefaultButtonID >> mCancelButtonID; }

// The default button is looked up by id, so the subpanes must be in place by now.
void LDialogBox::FinishCreateSelf() {
  UReanimator::LinkListenerToControls(this, this, 0);
  SetDefaultButton(mDefaultButtonID);
}

// The old button is found by the old id, so it loses its mark before the id changes. When both ids
// are the same, the button is turned off and on again. Id 0 leaves no default button.
void LDialogBox::SetDefaultButton(PaneIDT id) {
  if (auto* old = dynamic_cast<LPushButton*>(FindPaneByID(mDefaultButtonID))) old->SetDefaultButton(false);
  mDefaultButtonID = id;
  if (auto* b = dynamic_cast<LPushButton*>(id ? FindPaneByID(id) : nullptr)) b->SetDefaultButton(true);
}

void LDialogBox::SetCancelButton(PaneIDT id) { mCancelButtonID = id; }

void LDialogBox::ListenToMessage(MessageT message, void*) {
  // The dialog may be gone after AttemptClose, so this is the last thing done.
  if ((message == msg_OK || message == msg_Cancel) && mClosesItself) AttemptClose();
}

Boolean LDialogBox::HandleKeyPress(const EventRecord& keyEvent) {
  UInt8 c = static_cast<UInt8>(keyEvent.message & 0xFF);
  // The low byte of the message is the character: 0x1B gives the cancel button's id. Another key
  // gives 0 and goes on to the window, as does a key whose button is missing, hidden or disabled.
  PaneIDT id = (c == char_Return || c == char_Enter) ? mDefaultButtonID : c == char_Escape ? mCancelButtonID : 0;
  if (id) {
    auto* b = dynamic_cast<LControl*>(FindPaneByID(id));
    if (b && b->IsVisible() && b->IsEnabled()) {
      b->SimulateHotSpotClick(1);
      return true;
    }
  }
  return LWindow::HandleKeyPress(keyEvent);
}

// ---- modal dialogs ------------------------------------------------------------------

StDialogHandler::StDialogHandler(ResIDT dialogID, LCommander* super) {
  mDialog = LWindow::CreateWindow(dialogID, super);
  // A throw here means the destructor does not run, so modalDepth may be raised only after this.
  ThrowIfNil_(mDialog);
  // Makes IsEnabled refuse the windows behind; the toolbox class was already chosen when the
  // window was made.
  mDialog->SetAttribute(windAttr_Modal);
  if (auto* box = dynamic_cast<LDialogBox*>(mDialog)) box->mClosesItself = false;
  UReanimator::LinkListenerToControls(this, mDialog, 0);
  ++Current().modalDepth;
  mDialog->Show();
}

StDialogHandler::~StDialogHandler() {
  --Current().modalDepth;
  auto& w = Current().windows;
  // The dialog may have been closed already, for instance by cmd_Close. It has then left the list,
  // and deleting it again would be a double delete.
  if (std::find(w.begin(), w.end(), mDialog) != w.end()) delete mDialog;
}

MessageT StDialogHandler::DoDialog() {
  // Cleared so that an answer belongs to this call's event. If several messages arrive in one
  // event, the last one stays.
  mMessage = msg_Nothing;
  // A dialog's loop gets a null event at least once a tick.
  pp::detail::RunOneEvent(true);
  return mMessage;
}

void StDialogHandler::ListenToMessage(MessageT message, void*) {
  // A dying control must not replace a message such as msg_OK.
  if (message != msg_BroadcasterDied) mMessage = message;
}

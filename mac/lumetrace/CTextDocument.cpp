/*
 * Ties one window, its text view and one trace driver together, and searches for the driver bundle
 * from idle time until it can be bound. The constructor builds the window and starts the
 * repeating; SpendTime tries the bundle at the preferred interval and, on success, stops repeating
 * and turns the trace on. Window and document own each other's end: whichever is destroyed first
 * clears the link before it deletes the other. The window's bounds go into the preferences as it
 * closes.
 */
#include "mac/lumetrace/CTextDocument.h"

#include <string>

#include "mac/capibundle/PascalStrings.h"
#include "mac/lumetrace/CDocumentApp.h"
#include "mac/lumetrace/CPreferences.h"
#include "platform/carbon/Events.h"
#include "platform/carbon/MacWindows.h"
#include "platform/carbon/Resources.h"
#include "platform/powerplant/LApplication.h"

namespace lumetrace {

namespace cb = capibundle;

void CTextView::UserChangedText() {
  // Read before the inherited handler runs, since that may set the dirty flag; afterwards the
  // first change could not be told from later ones.
  bool first = !IsDirty();
  WTextView::UserChangedText();
  if (first) {
    BroadcastMessage(msg_TextChanged, this);
    if (LMenuBar* bar = LMenuBar::GetCurrentMenuBar()) bar->UpdateMenus();
  }
}

CTextWindow::~CTextWindow() {
  if (CTextDocument* d = mDocument) {
    // WindowGoing clears the document's window pointer, so the document's destructor does not
    // delete this window a second time. The panes still exist here, which lets the driver shut
    // down with a valid view.
    mDocument = nullptr;
    d->WindowGoing();
    delete d;
  }
}

namespace {
// Any overlap with an active screen is enough, even a single pixel; the window need not lie wholly
// on it.
bool OnAScreen(const Rect& r) {
  for (GDHandle d = GetDeviceList(); d; d = GetNextDevice(d)) {
    Rect both;
    if (TestDeviceAttribute(d, screenActive) && SectRect(&r, &d->gdRect, &both)) return true;
  }
  return false;
}
}  // namespace

CTextDocument::CTextDocument(LCommander* super, CPreferences* prefs) : LCommander(super), mPrefs(prefs) {
  mWindow = dynamic_cast<CTextWindow*>(LWindow::CreateWindow(kDocumentWindow, this));
  ThrowIfNil_(mWindow);
  Rect bounds = mPrefs ? mPrefs->GetMainPrefs().mainWindowPos : Rect{};
  // Stored bounds off every screen (the screens changed) are not used.
  if (!EmptyRect(&bounds) && OnAScreen(bounds)) mWindow->DoSetBounds(bounds);
  mTextView = dynamic_cast<WTextView*>(mWindow->FindPaneByID(2));
  LView* scroller = dynamic_cast<LView*>(mWindow->FindPaneByID(1));
  if (!mTextView || !scroller) {
    // The window does not know its document yet, so deleting it here does not delete this
    // half-built object. That is why SetDocument comes only after the panes are found.
    delete mWindow;
    Throw_(FourCC("nilP"));
  }
  if (auto* b = dynamic_cast<LBroadcaster*>(mTextView)) b->AddListener(this);
  // Commands the view does not handle go to the window and from there to this document, which was
  // named as the window's supercommander.
  mTextView->SetSuperCommander(mWindow);
  NameNewDoc();
  mWindow->Show();
  mWindow->SetDocument(this);
  mLastAttempt = TickCount();
  mDriver = std::make_unique<CDriver>(mTextView, scroller);
  mTextView->Refresh();
  StartRepeating();
  SwitchTarget(mTextView);
}

CTextDocument::~CTextDocument() {
  StopRepeating();
  // The driver holds a plain pointer to the text view, so it has to end before the window and its
  // panes are deleted.
  mDriver.reset();
  if (mWindow) {
    CTextWindow* w = mWindow;
    mWindow = nullptr;
    // Breaks the link back, or the window's destructor would delete this document again.
    w->SetDocument(nullptr);
    WindowGoing();
    delete w;
  }
  if (auto* app = dynamic_cast<CDocumentApp*>(LApplication::GetApplication())) app->DocumentGone(this);
}

void CTextDocument::WindowGoing() {
  if (mWindow && mPrefs) {
    mWindow->GetGlobalBounds(mPrefs->GetMainPrefs().mainWindowPos);
    mPrefs->SaveMainPrefs();
  }
  mWindow = nullptr;
  mTextView = nullptr;
}

void CTextDocument::NameNewDoc() {
  // The program has one document: its title is never taken.
  Str255 title;
  GetIndString(title, 1000, 1);
  mWindow->SetDescriptor(title);
}

void CTextDocument::SpendTime(const EventRecord&) {
  if (!mDriver) return;
  // TickCount runs at 60 ticks a second: 1 second gives 60 and 5 give 300, while 0 allows a try at
  // each call.
  UInt32 delay = mPrefs ? mPrefs->GetMainPrefs().scanForDriverDelay * 60u : 60u;
  UInt32 now = TickCount();
  // The first try does not wait for the interval. The unsigned difference stays right when the
  // tick counter wraps round to zero.
  if (mTriedOnce && now - mLastAttempt < delay) return;
  mLastAttempt = now;
  ++mAttempts;
  EDeviceKind kind = GetDeviceKind();
  if (mDriver->InitAll(BundleNameOf(kind)) == noErr) {
    // Ends the search for good; from then on the trace is switched by the menu commands.
    StopRepeating();
    if (LMenuBar* bar = LMenuBar::GetCurrentMenuBar()) bar->UpdateMenus();
    mDriver->TraceOn();
  } else if (!mTriedOnce) {
    std::string text = kind == kDeviceRouter ? "\r----- Please connect a Fennowagon ------"
                                             : "\r----- Please connect a Zelvanour ISDN device ------";
    mTextView->Insert(text);
  }
  mTriedOnce = true;
  if (mTextView) mTextView->Refresh();
}

Boolean CTextDocument::ObeyCommand(CommandT command, void* param) {
  switch (command) {
    case cmd_TraceOn:
      // A command that does not apply, such as switching on a running trace, still returns true
      // and so is not passed up the chain.
      if (mDriver && !mDriver->IsTraceing()) mDriver->TraceOn();
      return true;
    case cmd_TraceOff:
      if (mDriver && mDriver->IsTraceing()) mDriver->TraceOff();
      return true;
    case cmd_LumetracePreferences:
      if (mPrefs) mPrefs->DoPreferencesDialog(this);
      return true;
    case cmd_Close:
      if (mWindow) mWindow->AttemptClose();
      return true;
    default: return LCommander::ObeyCommand(command, param);
  }
}

void CTextDocument::FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                                      Str255 outName) {
  switch (command) {
    // Stays disabled while the search is still repeating, and after switching off until the old
    // task has ended.
    case cmd_TraceOn: outEnabled = mDriver && !mDriver->IsTraceing() && !mDriver->TaskRunning() && !IsRepeating(); return;
    case cmd_TraceOff: outEnabled = mDriver && mDriver->IsTraceing(); return;
    case cmd_LumetracePreferences: outEnabled = true; return;
    case 2: case 3: case 4: case 5: case 6: case 8: case 9: outEnabled = false; return;
    default: LCommander::FindCommandStatus(command, outEnabled, outUsesMark, outMark, outName);
  }
}

void CTextDocument::ListenToMessage(MessageT message, void*) {
  if (message == msg_TextChanged) mModified = true;
}

}  // namespace lumetrace

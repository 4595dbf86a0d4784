#pragma once
// Lumetrace's one document: a window (PPob 1000) with the trace view; it
// looks for the driver bundle until it can be bound, then switches the trace
// on. The document reads, saves and prints nothing.
#include <memory>

#include "mac/lumetrace/CDriver.h"
#include "platform/powerplant/LBroadcaster.h"
#include "platform/powerplant/LPeriodical.h"
#include "platform/powerplant/LWindow.h"
#include "platform/powerplant/WTextView.h"

namespace lumetrace {

constexpr CommandT cmd_TraceOn = 1001;
constexpr CommandT cmd_TraceOff = 1002;
constexpr CommandT cmd_LumetracePreferences = 27;
constexpr ResIDT kDocumentWindow = 1000;
constexpr MessageT msg_TextChanged = FourCC("TVCH");

class CPreferences;

// The text view: the first change the user makes sets the dirty flag.
class CTextView : public WTextView, public LBroadcaster {
 public:
  enum { class_ID = FourCC("TxtV") };
  explicit CTextView(LStream* stream) : WTextView(stream) {}

 protected:
  void UserChangedText() override;
};

class CTextDocument;

// The document's window: when it goes, the document goes with it.
class CTextWindow : public LWindow {
 public:
  enum { class_ID = FourCC("LTWn") };
  explicit CTextWindow(LStream* stream) : LWindow(stream) {}
  ~CTextWindow() override;
  void SetDocument(CTextDocument* document) { mDocument = document; }

 private:
  CTextDocument* mDocument = nullptr;
};

class CTextDocument : public LCommander, public LListener, public LPeriodical {
 public:
  CTextDocument(LCommander* super, CPreferences* prefs);
  ~CTextDocument() override;

  Boolean ObeyCommand(CommandT command, void* param) override;
  void FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                         Str255 outName) override;
  void ListenToMessage(MessageT message, void* param) override;
  void SpendTime(const EventRecord& event) override;
  bool IsModified() const { return mModified; }

  CTextWindow* GetWindow() const { return mWindow; }
  WTextView* GetTextView() const { return mTextView; }
  CDriver* GetDriver() const { return mDriver.get(); }
  UInt32 BundleAttempts() const { return mAttempts; }
  // Called by the window as it goes: the bounds are stored.
  void WindowGoing();

 private:
  void NameNewDoc();
  CPreferences* mPrefs;
  CTextWindow* mWindow = nullptr;
  WTextView* mTextView = nullptr;
  std::unique_ptr<CDriver> mDriver;
  UInt32 mLastAttempt = 0;
  UInt32 mAttempts = 0;
  bool mTriedOnce = false;
  bool mModified = false;
};

}  // namespace lumetrace

#pragma once
// The main window's trace panel: the live trace of the shown bundle in a
// read-only view, filtered by controller, message class and error mark;
// find, display stop and restart, and clearing the view.
#include <memory>

#include "mac/tessarine/panels/CPanelView.h"
#include "mac/tessarine/trace/CFind.h"
#include "mac/tessarine/trace/CTracer.h"

namespace tessarine {

constexpr PaneIDT kPaneTraceView = 2;
constexpr PaneIDT kPaneControllerPopup = 3;
constexpr PaneIDT kPaneClassPopup = 4;
constexpr PaneIDT kPaneErrorPopup = 5;
constexpr MessageT msg_ControllerPopup = 6000;
constexpr MessageT msg_ClassPopup = 6001;
constexpr MessageT msg_ErrorPopup = 6002;
constexpr MessageT msg_RevealLog = 6006;

// The trace view: scrolling by the user stops following the end, the arrow
// keys follow it again.
class CTraceView : public WTextView {
 public:
  enum { class_ID = FourCC("TrcV") };
  explicit CTraceView(LStream* stream);
  Boolean HandleKeyPress(const EventRecord& keyEvent) override;
};

// The popup items and their effect on the settings; shared by the panel and
// the log viewer. False when the item changes nothing.
bool ApplyTracePopup(MessageT popup, SInt32 item, TTracePrefs& prefs, SInt16 controllers, bool allToggles);

class CTracePanel : public CPanelView, public LListener {
 public:
  enum { class_ID = FourCC("TrcP") };
  explicit CTracePanel(LStream* stream) : CPanelView(stream) {}
  ~CTracePanel() override;

  void InitPanelView(TTessarData* data) override;
  void FinishPanelView() override;
  bool HasResizeBox() override { return true; }
  bool GetTitleDescriptor(Str255 title) override;
  void ListenToMessage(MessageT message, void* param) override;
  Boolean ObeyCommand(CommandT command, void* param) override;
  void FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                         Str255 outName) override;
  void ActivateSelf() override;
  void DeactivateSelf() override;
  Boolean HandleKeyPress(const EventRecord& keyEvent) override;

  CTracer* GetTracer() const { return mTracer.get(); }
  WTextView* GetTraceView() const { return mView; }
  const TTracePrefs& GetPrefs() const { return mPrefs; }

 protected:
  void FinishCreateSelf() override;

 private:
  void InitTrace();
  void SetCheckmarks();
  TTessarData* mData = nullptr;
  struct {
    capibundle::EBundleType type = capibundle::kISDNBundle;
    SInt16 controllers = 0;
  } mSetUp;
  WTextView* mView = nullptr;
  LPopupButton* mPopups[3] = {};
  std::unique_ptr<CTracer> mTracer;
  TTracePrefs mPrefs;
  SInt32 mFindPosition = 0;
};

}  // namespace tessarine

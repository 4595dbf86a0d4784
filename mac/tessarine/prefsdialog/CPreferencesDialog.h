/*
 * Declares a PowerPlant dialog that hosts one CPrefsView at a time and is itself a broadcaster, so
 * other objects can listen to it. It is built from a resource stream and gets the device state
 * afterwards through InitDialog. Until that call the data pointer is null and no view is current.
 */
#pragma once
// The application's preferences window: a row of tabs, one view per tab,
// OK and Cancel. Which tabs appear depends on the device state.
#include <vector>

#include "mac/tessarine/app/TTessarData.h"
#include "platform/powerplant/LWindow.h"

class LTabsControl;

namespace tessarine {

class CPrefsView;

constexpr PaneIDT kPaneTabs = FourCC("TABS");
constexpr PaneIDT kPanePrefsContainer = FourCC("PREF");
constexpr MessageT msg_PrefsOK = 900;
constexpr MessageT msg_PrefsCancel = 901;
constexpr ResIDT kPrefsTabTitles = 30000;
constexpr ResIDT kPreferencesRidL = 30000;
constexpr ResIDT kGeneralPrefsID = 30100;
constexpr ResIDT kTracePrefsID = 30300;
constexpr ResIDT kVinSharePrefsID = 30400;
constexpr ResIDT kBlacklistingPrefsID = 30500;

class CPreferencesDialog : public LDialogBox, public LBroadcaster {
 public:
  enum { class_ID = FourCC("PrfD") };
  explicit CPreferencesDialog(LStream* stream) : LDialogBox(stream) {}
  ~CPreferencesDialog() override;

  void InitDialog(TTessarData* data);
  void ListenToMessage(MessageT message, void* param) override;
  // Null until a first view has been shown, so callers have to check it.
  CPrefsView* GetCurrentView() const { return mCurrentView; }
  // Refers to the dialog's own list and is valid no longer than the dialog.
  const std::vector<ResIDT>& GetViewIDs() const { return mViewIDs; }

 protected:
  void FinishCreateSelf() override;

 private:
  void AddPrefsTab(SInt16 titleItem, ResIDT viewID);
  void ShowView(SInt32 index);
  void FinishDialog();

  TTessarData* mData = nullptr;
  LTabsControl* mTabs = nullptr;
  // -1 lies outside the tab indices and marks that no tab is shown yet.
  SInt32 mCurrentTab = -1;
  ResIDT mCurrentViewID = 0;
  CPrefsView* mCurrentView = nullptr;
  std::vector<ResIDT> mViewIDs;
};

}  // namespace tessarine

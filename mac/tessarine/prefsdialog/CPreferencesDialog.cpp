/*
 * Runs the preferences dialog: it builds the tabs that suit the loaded bundles, shows one view at
 * a time, and stores or drops the result. InitDialog has each group of settings load its working
 * copy, which the views then edit. A view hands over its input in FinishPrefsView, so that call
 * comes before it is deleted, both on a tab change and on OK. OK then syncs the working copies and
 * writes the preferences, while Cancel skips both.
 */
#include "mac/tessarine/prefsdialog/CPreferencesDialog.h"

#include <algorithm>

#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/controls/CNumberTable.h"
#include "mac/tessarine/panels/CPanelView.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "mac/tessarine/prefsdialog/CBlacklistingPrefs.h"
#include "mac/tessarine/prefsdialog/CPrefsView.h"
#include "platform/carbon/Failures.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {

CPreferencesDialog::~CPreferencesDialog() = default;  // the view is a subpane

void CPreferencesDialog::FinishCreateSelf() {
  UReanimator::LinkListenerToControls(this, this, kPreferencesRidL);
  SetDefaultButton(mDefaultButtonID);
  mTabs = dynamic_cast<LTabsControl*>(FindPaneByID(kPaneTabs));
  ThrowIfNil_(mTabs);
}

void CPreferencesDialog::AddPrefsTab(SInt16 titleItem, ResIDT viewID) {
  // Tabs and mViewIDs grow together, so the tab with value n shows mViewIDs[n - 1]. Adding to one
  // without the other would open the wrong view.
  mTabs->SetMaxValue(mTabs->GetMaxValue() + 1);
  Str255 title;
  GetIndString(title, MapResID(kPrefsTabTitles, FourCC("STR#")), titleItem);
  mTabs->AddTab(title);
  mViewIDs.push_back(viewID);
}

void CPreferencesDialog::InitDialog(TTessarData* data) {
  mData = data;
  mTabs->SetMaxValue(0);
  AddPrefsTab(1, kGeneralPrefsID);
  CGeneralPrefs::LoadTempPrefs();
  bool bundles = data && (data->isdnLoaded || data->routerLoaded);
  if (bundles) {
    AddPrefsTab(3, kTracePrefsID);
    CTracePrefs::LoadTempPrefs();
    AddPrefsTab(5, kBlacklistingPrefsID);
    CBlacklistingPrefs::LoadTempPrefs();
  }
  // Without sharing the tab is missing; the stored switch stays as it is,
  // so that opening the dialog while the bundle is away loses nothing.
  CVinSharePrefs::LoadTempPrefs();
  if (data && data->sharingAvailable) AddPrefsTab(4, kVinSharePrefsID);
  SInt32 tab = CPreferences::Vars().sPrefsTab;
  // The stored tab may not exist this time: an index of 3 is out of range when no bundle is loaded
  // and only the general tab was added. The first tab is used then.
  if (tab < 0 || tab >= static_cast<SInt32>(mViewIDs.size())) tab = 0;
  // Setting the value would otherwise send a tab message and show a view from ListenToMessage,
  // before the explicit ShowView below.
  mTabs->StopBroadcasting();
  mTabs->SetMinValue(1);
  mTabs->SetValue(tab + 1);
  mTabs->StartBroadcasting();
  ShowView(tab);
}

void CPreferencesDialog::ShowView(SInt32 index) {
  if (mCurrentView) {
    mCurrentView->FinishPrefsView();
    delete mCurrentView;
    mCurrentView = nullptr;
  }
  auto* container = dynamic_cast<LView*>(FindPaneByID(kPanePrefsContainer));
  ThrowIfNil_(container);
  mCurrentTab = index;
  mCurrentViewID = mViewIDs[static_cast<std::size_t>(index)];
  mCurrentView = UReanimator::CreateView<CPrefsView>(MapResID(mCurrentViewID, FourCC("PPob")), container, this);
  ThrowIfNil_(mCurrentView);
  mCurrentView->InitPrefsView(mData);
  mCurrentView->Show();
}

void CPreferencesDialog::ListenToMessage(MessageT message, void* param) {
  switch (message) {
    case kPaneTabs: {
      SInt32 index = mTabs->GetValue() - 1;
      // A click on the current tab is ignored, which spares the view from being torn down and
      // rebuilt.
      if (index < 0 || index >= static_cast<SInt32>(mViewIDs.size()) || index == mCurrentTab) return;
      CPreferences::Vars().sPrefsTab = static_cast<SInt16>(index);
      ShowView(index);
      return;
    }
    case msg_PrefsOK:
      FinishDialog();
      CNumberTable::TableIsDirty() = false;
      DoClose();
      return;
    case msg_PrefsCancel:
      CNumberTable::TableIsDirty() = false;
      // The working list outlives the dialog, so a cancelled one has to empty it here; after OK
      // the sync does that.
      CBlacklistingPrefs::BlacklistArray().clear();
      DoClose();
      return;
    default: LDialogBox::ListenToMessage(message, param);
  }
}

void CPreferencesDialog::FinishDialog() {
  // The open view still holds input that no tab change has collected, so it must finish before the
  // syncs below read the working copies.
  if (mCurrentView) {
    mCurrentView->FinishPrefsView();
    delete mCurrentView;
    mCurrentView = nullptr;
  }
  CGeneralPrefs::SyncTempPrefs();
  CTracePrefs::SyncTempPrefs();
  bool sharingChanged = false;
  if (std::find(mViewIDs.begin(), mViewIDs.end(), kVinSharePrefsID) != mViewIDs.end())
    sharingChanged = CVinSharePrefs::SyncTempPrefs();
  CBlacklistingPrefs::SyncTempPrefs();
  // The preferences are written before the application hears of the change,
  // so that it sends the stored sharing settings.
  CPreferences::SyncPreferences(kPrefsWithoutRouters);
  if (sharingChanged) BroadcastMessage(msg_SharingSettingsChanged, this);
}

}  // namespace tessarine

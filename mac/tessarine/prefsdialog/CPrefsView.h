#pragma once
// The tab views of the preferences dialog. Each class keeps class-wide
// temporary copies of its settings: LoadTempPrefs fills them from the
// preference store when the dialog opens, the view edits them while it is
// the current tab, SyncTempPrefs puts them back when the dialog is confirmed.
#include "mac/tessarine/app/TTessarData.h"
#include "platform/powerplant/LBroadcaster.h"
#include "platform/powerplant/LView.h"

namespace tessarine {

class CPrefsView : public LView {
 public:
  explicit CPrefsView(LStream* stream) : LView(stream) {}
  // Keeps the device state for the view and shows the copies.
  virtual void InitPrefsView(TTessarData* data) { mData = data; }
  // Takes the controls' values into the copies.
  virtual void FinishPrefsView() {}

 protected:
  TTessarData* mData = nullptr;
};

// The temporary copies of the tabs, one set per process.
struct TTempPrefs {
  Boolean showInDock = false;
  SInt32 dockDisplay = 0;
  Boolean overwriteExisting = true;
  Boolean vinShareActive = false;
};
TTempPrefs& TempPrefs();

class CGeneralPrefs : public CPrefsView, public LListener {
 public:
  enum { class_ID = FourCC("GPrf") };
  explicit CGeneralPrefs(LStream* stream) : CPrefsView(stream) {}
  static void LoadTempPrefs();
  static void SyncTempPrefs();
  void InitPrefsView(TTessarData* data) override;
  void FinishPrefsView() override;
  void ListenToMessage(MessageT message, void* param) override;

 protected:
  void FinishCreateSelf() override;

 private:
  void EnableDockDisplay(bool on);
};

class CTracePrefs : public CPrefsView, public LListener {
 public:
  enum { class_ID = FourCC("TPrf") };
  explicit CTracePrefs(LStream* stream) : CPrefsView(stream) {}
  static void LoadTempPrefs();
  static void SyncTempPrefs();
  void InitPrefsView(TTessarData* data) override;
  void FinishPrefsView() override;
  void ListenToMessage(MessageT, void*) override {}
};

class CVinSharePrefs : public CPrefsView, public LListener {
 public:
  enum { class_ID = FourCC("VPrf") };
  explicit CVinSharePrefs(LStream* stream) : CPrefsView(stream) {}
  static void LoadTempPrefs();
  // Whether the stored switch changed.
  static bool SyncTempPrefs();
  void InitPrefsView(TTessarData* data) override;
  void FinishPrefsView() override;
  void ListenToMessage(MessageT, void*) override {}
};

// Pane ids of the tab views.
constexpr PaneIDT kPaneShowInDock = FourCC("MoDo");
constexpr PaneIDT kPaneDockGraph = FourCC("Grph");
constexpr PaneIDT kPaneDockThruput = FourCC("Thru");
constexpr PaneIDT kPaneOverwrite = FourCC("OVWR");
constexpr PaneIDT kPaneSharingOn = FourCC("On  ");

}  // namespace tessarine

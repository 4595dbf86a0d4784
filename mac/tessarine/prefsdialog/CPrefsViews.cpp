/*
 * Moves three tabs' settings between the preference store, one shared set of temporary copies and
 * the controls on screen. LoadTempPrefs has to run before InitPrefsView, which shows the copies,
 * and FinishPrefsView has to run before SyncTempPrefs, or the user's last edits do not reach the
 * store. Nothing here writes the store except the SyncTempPrefs methods, so a dialog that skips
 * them leaves the preferences as they were.
 */
#include "mac/tessarine/prefsdialog/CPrefsView.h"

#include "mac/tessarine/prefs/CPreferences.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/UReanimator.h"
#include "platform/world/World.h"

namespace tessarine {

TTempPrefs& TempPrefs() {
  // Code that runs outside any process falls back to a set kept for the whole machine.
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<TTempPrefs>("CPrefsView");
  return emu::ThisMachine().Local<TTempPrefs>("CPrefsView");
}

namespace {
LControl* Control(LView* view, PaneIDT id) { return dynamic_cast<LControl*>(view->FindPaneByID(id)); }
void SetControl(LView* view, PaneIDT id, SInt32 value) {
  if (LControl* c = Control(view, id)) c->SetValue(value);
}
SInt32 ControlValue(LView* view, PaneIDT id) {
  LControl* c = Control(view, id);
  // A missing control reads as 0, so FinishPrefsView then stores the setting as off.
  return c ? c->GetValue() : 0;
}
}  // namespace

// ---- General ---------------------------------------------------------------------------------

void CGeneralPrefs::LoadTempPrefs() {
  TempPrefs().showInDock = CPreferences::Vars().sShowInDock;
  TempPrefs().dockDisplay = CPreferences::Vars().sDockDisplay;
}

void CGeneralPrefs::SyncTempPrefs() {
  CPreferences::Vars().sShowInDock = TempPrefs().showInDock;
  CPreferences::Vars().sDockDisplay = TempPrefs().dockDisplay;
}

void CGeneralPrefs::FinishCreateSelf() {
  // Without this link a click on the checkbox would not reach ListenToMessage.
  if (LControl* c = Control(this, kPaneShowInDock)) c->AddListener(this);
}

void CGeneralPrefs::InitPrefsView(TTessarData* data) {
  CPrefsView::InitPrefsView(data);
  SetControl(this, kPaneShowInDock, TempPrefs().showInDock ? 1 : 0);
  // Any stored value other than 1 selects the graph button.
  SetControl(this, TempPrefs().dockDisplay == 1 ? kPaneDockThruput : kPaneDockGraph, 1);
  // Sets the enabled state directly instead of counting on SetControl to cause a message.
  EnableDockDisplay(TempPrefs().showInDock);
}

void CGeneralPrefs::EnableDockDisplay(bool on) {
  for (PaneIDT id : {kPaneDockGraph, kPaneDockThruput})
    if (LControl* c = Control(this, id)) c->SetEnabled(on);
}

void CGeneralPrefs::ListenToMessage(MessageT message, void* param) {
  // The parameter points to the checkbox's new value; 0 greys out both display buttons.
  if (message == kPaneShowInDock && param) EnableDockDisplay(*static_cast<SInt32*>(param) != 0);
}

void CGeneralPrefs::FinishPrefsView() {
  TempPrefs().showInDock = ControlValue(this, kPaneShowInDock) != 0;
  // The graph button is asked first, so it wins if both are on; graph 0 and throughput 1 give 1,
  // and both off give 0.
  TempPrefs().dockDisplay = ControlValue(this, kPaneDockGraph) ? 0 : ControlValue(this, kPaneDockThruput) ? 1 : 0;
}

// ---- Trace -----------------------------------------------------------------------------------

void CTracePrefs::LoadTempPrefs() { TempPrefs().overwriteExisting = CPreferences::Vars().sOverwriteExisting; }
void CTracePrefs::SyncTempPrefs() { CPreferences::Vars().sOverwriteExisting = TempPrefs().overwriteExisting; }

void CTracePrefs::InitPrefsView(TTessarData* data) {
  CPrefsView::InitPrefsView(data);
  SetControl(this, kPaneOverwrite, TempPrefs().overwriteExisting ? 1 : 0);
}

void CTracePrefs::FinishPrefsView() { TempPrefs().overwriteExisting = ControlValue(this, kPaneOverwrite) != 0; }

// ---- Sharing ---------------------------------------------------------------------------------

void CVinSharePrefs::LoadTempPrefs() { TempPrefs().vinShareActive = CPreferences::Vars().sVinShareActive; }

bool CVinSharePrefs::SyncTempPrefs() {
  // Has to be compared before the next line overwrites the stored value.
  bool changed = CPreferences::Vars().sVinShareActive != TempPrefs().vinShareActive;
  CPreferences::Vars().sVinShareActive = TempPrefs().vinShareActive;
  return changed;
}

void CVinSharePrefs::InitPrefsView(TTessarData* data) {
  CPrefsView::InitPrefsView(data);
  SetControl(this, kPaneSharingOn, TempPrefs().vinShareActive ? 1 : 0);
}

void CVinSharePrefs::FinishPrefsView() { TempPrefs().vinShareActive = ControlValue(this, kPaneSharingOn) != 0; }

}  // namespace tessarine

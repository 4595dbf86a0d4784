/*
 * Shows a trace log file in a window of its own, filtered by settings that all open viewers share.
 * The CLoader constructor builds the window, starts the reading and then hands itself to the
 * window, so closing the window also ends the document. A popup choice changes the shared
 * settings, and the viewer it was made in then re-reads its file from the start. The window lends
 * its view to CFind while it is active and keeps its own find position in between.
 */
#include "mac/tessarine/trace/CLoader.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/trace/CFind.h"
#include "mac/tessarine/trace/CTracePanel.h"
#include "platform/carbon/Events.h"
#include "platform/powerplant/UReanimator.h"
#include "platform/world/World.h"

namespace tessarine {

namespace cb = capibundle;

namespace {
struct LoaderState {
  TTracePrefs prefs;
  // Holds borrowed pointers: the constructor adds a viewer and the destructor removes it, so
  // FindLoaderFor meets only live ones.
  std::set<CLoader*> open;
};
LoaderState& Loaders() { return emu::CurrentProcess()->Local<LoaderState>("tessarine.loaders"); }
constexpr SInt16 kViewerControllers = 32;
}  // namespace

// ---- window ---------------------------------------------------------------------------------

CDocWindow::CDocWindow(LStream* stream) : LDialogBox(stream) { CFind::AppendExtraMenu(); }

CDocWindow::~CDocWindow() {
  CFind::SetActive(false);
  // Destroyed here rather than with the members, because the loader's destructor waits for a
  // running re-read, which must end before the base class deletes the view.
  mLoader.reset();
}

void CDocWindow::AdoptLoader(std::unique_ptr<CLoader> loader) { mLoader = std::move(loader); }

void CDocWindow::SetFileWindowWTextView(WTextView* view) {
  mTextView = view;
  if (!view) return;
  view->SetSuperCommander(this);
  CFind::InitMixInClass(this, view, mFindPosition);
  SwitchTarget(view);
}

Boolean CDocWindow::AttemptClose() {
  CFind::SetActive(false);
  // Sent before the base call, which may delete this window.
  if (LCommander* super = GetSuperCommander()) super->ProcessCommand(FourCC("TraC"), this);
  return LDialogBox::AttemptClose();
}

Boolean CDocWindow::ObeyCommand(CommandT command, void* param) {
  SInt16 found = 0;
  if (CFind::ObeyFindCommand(command, &found)) {
    // Both 0 (not found) and 3 (no find text) lead to the beep; only a real match updates the
    // saved position.
    if (command == cmd_FindNext && found == 1) {
      mFindPosition = CFind::GetFindPosition();
      Select();
    } else if (command == cmd_FindNext) {
      SysBeep(1);
    }
    return true;
  }
  switch (command) {
    case cmd_Close: AttemptClose(); return true;
    // Consumed without effect, so that they do not travel up the command chain from a viewer that
    // has no live display.
    case cmd_StartDisplay:
    case cmd_StopDisplay: return true;
    default: return LDialogBox::ObeyCommand(command, param);
  }
}

void CDocWindow::FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                                   Str255 outName) {
  if (CFind::FindCommandStatus(command, mTextView, outEnabled)) return;
  switch (command) {
    case cmd_Open: outEnabled = true; return;
    case cmd_StartDisplay:
    case cmd_StopDisplay: outEnabled = false; return;
    default: LDialogBox::FindCommandStatus(command, outEnabled, outUsesMark, outMark, outName);
  }
}

void CDocWindow::ActivateSelf() {
  LDialogBox::ActivateSelf();
  // Registers the view first, since the last SetActive(false) cleared it.
  CFind::InitMixInClass(this, mTextView, mFindPosition);
  CFind::SetActive(true);
}

void CDocWindow::DeactivateSelf() {
  // Must be read now, before the next window's InitMixInClass overwrites the shared position.
  mFindPosition = CFind::GetFindPosition();
  CFind::SetActive(false);
  LDialogBox::DeactivateSelf();
}

// ---- document --------------------------------------------------------------------------------

TTracePrefs& CLoader::LocalFileTracePrefs() { return Loaders().prefs; }

void CLoader::MakeDefaultLocalPrefs() {
  TTracePrefs& p = LocalFileTracePrefs();
  p.ControllerChoosen = traceline::kAllControllers;
  p.FilterChoosen = traceline::kAllClasses;
  p.ErrorChoosen = traceline::kAllErrors;
  p.DataChoosen = true;
}

CLoader* CLoader::FindLoaderFor(const FSSpec& spec) {
  for (CLoader* l : Loaders().open)
    if (l->mSpec.parID == spec.parID && std::memcmp(l->mSpec.name, spec.name, spec.name[0] + 1u) == 0) return l;
  return nullptr;
}

CLoader::CLoader(LCommander* super, const FSSpec& spec) : LCommander(super), mSpec(spec) {
  auto* window = dynamic_cast<CDocWindow*>(LWindow::CreateWindow(kLoaderWindow, this));
  if (!window) Throw_(FourCC("nilP"));
  mWindow = window;
  UReanimator::LinkListenerToControls(this, window, MapResID(kLoaderWindow, FourCC("RidL")));
  for (int i = 0; i < 3; ++i) mPopups[i] = dynamic_cast<LPopupButton*>(window->FindPaneByID(kPaneControllerPopup + i));
  if (!mPopups[0] || !mPopups[1] || !mPopups[2]) {
    // The window has not adopted the loader yet, so it has to be deleted by hand before the throw.
    delete window;
    Throw_(FourCC("nilP"));
  }
  // ApplyTracePopup takes item 4 as bit 0, so the numbers must follow three entries already in the
  // menu.
  for (SInt16 c = 1; c <= kViewerControllers; ++c) {
    Str255 t;
    cb::StringToP(std::to_string(c), t, 255);
    mPopups[0]->AppendMenu(t);
  }
  mPopups[0]->SetMenuMinMax();
  MakeDefaultLocalPrefs();
  SetNumberOfControllers(kViewerControllers);
  SetCheckmarks();
  auto* view = dynamic_cast<WTextView*>(window->FindPaneByID(kPaneTraceView));
  SetTextView(view);
  window->SetFileWindowWTextView(view);
  // File, view and controller count have to be in place before the re-read below uses them.
  SetFSSpec(spec);
  window->SetDescriptor(spec.name);
  Loaders().open.insert(this);
  window->Show();
  ReReadFileAndFilterMessages(LocalFileTracePrefs());
  // From here on the window owns the document.
  window->AdoptLoader(std::unique_ptr<CLoader>(this));
}

CLoader::~CLoader() {
  // Waits for the reading task while the object it works for still exists.
  CancelReRead();
  Loaders().open.erase(this);
}

void CLoader::SetCheckmarks() {
  const TTracePrefs& p = LocalFileTracePrefs();
  // The data mark sits in the class popup, which is why mPopups[1] is adjusted twice.
  AdjustBevelCheckmarks(kCheckData, mPopups[1], p, kViewerControllers);
  AdjustBevelCheckmarks(kCheckControllers, mPopups[0], p, kViewerControllers);
  AdjustBevelCheckmarks(kCheckClasses, mPopups[1], p, kViewerControllers);
  AdjustBevelCheckmarks(kCheckErrors, mPopups[2], p, kViewerControllers);
}

void CLoader::ListenToMessage(MessageT message, void* param) {
  // The range test relies on the three popup messages having consecutive numbers.
  if (message < msg_ControllerPopup || message > msg_ErrorPopup || !param) return;
  if (!ApplyTracePopup(message, *static_cast<SInt32*>(param), LocalFileTracePrefs(), kViewerControllers, true)) return;
  SetCheckmarks();
  ReReadFileAndFilterMessages(LocalFileTracePrefs());
}

}  // namespace tessarine

/*
 * Keeps one find text, one search window and one current view for the process, and runs searches
 * in that view. The search window does not search by itself: its controls send messages that
 * ListenToMessage turns into commands for the super commander, and the trace window in front
 * passes these to ObeyFindCommand. A trace window registers its view with InitMixInClass and then
 * calls SetActive(true); the order matters because SetActive(false) drops the view. The search
 * options live in the preferences and are read afresh for each search.
 */
#include "mac/tessarine/trace/CFind.h"

#include <algorithm>
#include <cstring>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "platform/carbon/Events.h"
#include "platform/powerplant/LApplication.h"
#include "platform/powerplant/LControl.h"
#include "platform/world/World.h"

namespace tessarine {

namespace {

// The pointers here are borrowed. The view is dropped on deactivation, and the search window's
// destructor clears findWindow.
struct FindState {
  bool active = false;
  LCommander* superCommander = nullptr;
  WTextView* textView = nullptr;
  CSearchWindow* findWindow = nullptr;
  // Offset of the last character of the latest match. A trace window saves it when deactivated and
  // hands it back through InitMixInClass; DoFindNext itself starts from the view's selection.
  SInt32 delta = 0;
  std::string selection;  // at most 255 characters
  bool selectionIsValid = false;
  int findWindows = 0;
};
FindState& State() { return emu::CurrentProcess()->Local<FindState>("tessarine.find"); }


constexpr MessageT msg_CloseFind = 6251;
constexpr MessageT msg_SetFind = 6252;
constexpr MessageT msg_DoFind = 6253;
constexpr MessageT msg_CaseBox = 6254;
constexpr MessageT msg_StopBox = 6255;
constexpr MessageT msg_WordBox = 6256;
constexpr MessageT msg_TextChanged = 6257;

}  // namespace

// ---- the mix-in -------------------------------------------------------------------------------

void CFind::InitMixInClass(LCommander* commander, WTextView* view, SInt32 findPosition) {
  FindState& s = State();
  s.textView = view;
  s.superCommander = commander;
  // An open search window outlives changes of the front window, so its commands must be redirected
  // to the new one.
  if (s.findWindow) {
    s.findWindow->SetSuperCommander(commander);
    if (!s.active) s.findWindow->EnableFind(false);
  }
  s.delta = findPosition;
}

void CFind::SetActive(bool active) {
  FindState& s = State();
  s.active = active;
  if (!active) s.textView = nullptr;
  UpdateFindButton();
}

bool CFind::IsActive() { return State().active; }
SInt32 CFind::GetFindPosition() { return State().delta; }
std::string CFind::GetFindText() { return State().selection; }
bool CFind::SelectionIsValid() { return State().selectionIsValid; }
CSearchWindow* CFind::GetFindWindow() { return State().findWindow; }

void CFind::SetFindText(const std::string& text) {
  FindState& s = State();
  // The cap matches the Str255 through which the text reaches the search window's field; of 300
  // characters the first 255 stay. The flag is set here alone, so it always agrees with the text.
  s.selection = text.substr(0, 255);
  s.selectionIsValid = !s.selection.empty();
}

void CFind::UpdateFindButton() {
  FindState& s = State();
  if (s.findWindow) s.findWindow->EnableFind(s.active && s.selectionIsValid);
}

void CFind::FindWindowClosed() {
  FindState& s = State();
  s.findWindow = nullptr;
  s.findWindows = 0;
}

void CFind::CopySelectionToFind() {
  FindState& s = State();
  if (!s.textView) return;
  SInt32 a = 0, b = 0;
  s.textView->GetSelection(&a, &b);
  // With a selection from 10 to 400 this takes 255 characters from offset 10. An empty selection
  // gives an empty find text, which also disables the Find button.
  SetFindText(s.textView->GetText().substr(static_cast<std::size_t>(a), static_cast<std::size_t>(std::min(b - a, SInt32{255}))));
  if (s.findWindow) s.findWindow->SetFindText(s.selection);
  UpdateFindButton();
}

void CFind::OpenFindWindow() {
  FindState& s = State();
  if (s.findWindow) {
    s.findWindow->Select();
  } else {
    // If the result is not a CSearchWindow the pointer stays null, so the next call tries again.
    s.findWindow = dynamic_cast<CSearchWindow*>(LWindow::CreateWindow(kFindWindow, s.superCommander));
    if (!s.findWindow) return;
    ++s.findWindows;
    s.findWindow->InitWindow();
    s.findWindow->Show();
    s.findWindow->Select();
  }
  // Done for new and reused windows alike, so the field shows the stored text even if it was set
  // while no window was open.
  if (s.selectionIsValid) s.findWindow->SetFindText(s.selection);
  UpdateFindButton();
}

// The missing text is tested before the missing view, so 3 wins when both are absent.
SInt16 CFind::DoFindNext() {
  FindState& s = State();
  if (!s.selectionIsValid || s.selection.empty()) return 3;
  if (!s.textView) return 0;
  const CPreferencesVariables& v = CPreferences::Vars();
  SInt32 start = 0, end = 0;
  s.textView->GetSelection(&start, &end);
  SInt32 found = FindNextIn(s.textView->GetText(), start, s.selection,
                            FindOptions{v.sCaseSensitive != 0, v.sWholeWord != 0, v.sStopAtEndOfDocument != 0});
  if (found < 0) return 0;
  WTextView* view = s.textView;
  view->SetSelection(found, found + static_cast<SInt32>(s.selection.size()));
  SInt32 line = view->LineOfOffset(found);
  SInt32 first = view->GetFirstLine(), shown = view->LinesInView();
  if (line < first) {
    view->ScrollToLine(line);
  } else if ((first > 0 || line > first + shown / 2) && view->CountLines() > shown) {
    SInt32 middle = line - shown / 2;
    if (middle > first) view->ScrollToLine(middle);
  }
  // A match at 50 of length 4 selects 50 to 54 and leaves 53 here.
  s.delta = found + static_cast<SInt32>(s.selection.size()) - 1;
  return 1;
}

// Only cmd_FindNext writes *found, so callers set it to 0 beforehand.
bool CFind::ObeyFindCommand(CommandT command, SInt16* found) {
  switch (command) {
    case cmd_FindWindowClosed: FindWindowClosed(); return true;
    case cmd_Find: OpenFindWindow(); return true;
    case cmd_FindNext: {
      SInt16 r = DoFindNext();
      if (found) *found = r;
      return true;
    }
    case cmd_UseSelection: CopySelectionToFind(); return true;
    // Typing reaches the shared text by this path: the field's broadcast becomes this command,
    // which fetches the whole field again.
    case cmd_FindTextChanged:
      if (CSearchWindow* w = GetFindWindow()) SetFindText(w->GetFindText());
      UpdateFindButton();
      return true;
    case cmd_FindSet: return true;
    default: return false;
  }
}

bool CFind::FindCommandStatus(CommandT command, const WTextView* view, Boolean& outEnabled) {
  SInt32 a = 0, b = 0;
  if (view) view->GetSelection(&a, &b);
  switch (command) {
    case cmd_Find: outEnabled = true; return true;
    case cmd_FindNext: outEnabled = !GetFindText().empty() && (!GetFindWindow() || SelectionIsValid()); return true;
    // Allows 1 to 255 characters, the most a find text holds. Without a view both offsets stay 0
    // and the command is disabled.
    case cmd_UseSelection: outEnabled = b > a && b - a < 256; return true;
    case cmd_FindSet: outEnabled = SelectionIsValid(); return true;
    default: return false;
  }
}

void CFind::AppendExtraMenu() {
  if (LMenuBar* bar = LMenuBar::GetCurrentMenuBar()) bar->InstallMenu(kFindMenu);
}

// ---- the find window ------------------------------------------------------------------------

void CFindTextField::UserChangedText() { BroadcastMessage(msg_TextChanged, this); }

CSearchWindow::~CSearchWindow() {
  // Only the registered window may clear the shared pointer; otherwise later calls would use a
  // destroyed window.
  if (CFind::GetFindWindow() == this) CFind::FindWindowClosed();
}

void CSearchWindow::InitWindow() {
  // All seven panes are checked first, which lets the SetValue calls below use the result of
  // FindPaneByID directly.
  for (PaneIDT id = 1; id <= 7; ++id) ThrowIfNil_(FindPaneByID(id));
  for (PaneIDT id = 1; id <= 7; ++id)
    if (auto* b = dynamic_cast<LBroadcaster*>(FindPaneByID(id))) b->AddListener(this);
  const CPreferencesVariables& v = CPreferences::Vars();
  // Setting the boxes would otherwise broadcast their messages back here and write the preferences
  // again.
  StopListening();
  FindPaneByID(4)->SetValue(v.sCaseSensitive);
  FindPaneByID(5)->SetValue(v.sStopAtEndOfDocument);
  FindPaneByID(6)->SetValue(v.sWholeWord);
  StartListening();
  if (auto* field = dynamic_cast<LEditText*>(FindPaneByID(7))) LCommander::SwitchTarget(field);
}

void CSearchWindow::SetFindText(const std::string& text) {
  Str255 t;
  capibundle::StringToP(text, t, 255);
  if (LPane* p = FindPaneByID(7)) p->SetDescriptor(t);
}

std::string CSearchWindow::GetFindText() const {
  auto* field = dynamic_cast<LEditText*>(const_cast<CSearchWindow*>(this)->FindPaneByID(7));
  return field ? field->GetText() : std::string();
}

void CSearchWindow::EnableFind(bool on) {
  if (LPane* p = FindPaneByID(3)) on ? p->Enable() : p->Disable();
}

void CSearchWindow::ListenToMessage(MessageT message, void* param) {
  CPreferencesVariables& v = CPreferences::Vars();
  SInt32 value = param ? *static_cast<SInt32*>(param) : 0;
  LCommander* super = GetSuperCommander();
  switch (message) {
    case msg_CloseFind: AttemptClose(); break;
    case msg_SetFind:
      if (super) super->ProcessCommand(cmd_FindSet);
      break;
    case msg_DoFind:
      // The search uses the stored text, not the field, so the field must be copied before the
      // command goes out.
      CFind::SetFindText(GetFindText());
      if (super) super->ProcessCommand(cmd_FindNext);
      break;
    case msg_CaseBox:
      v.sCaseSensitive = value != 0;
      CPreferences::SyncPreferences(kPrefsWithoutRouters);
      break;
    case msg_StopBox:
      v.sStopAtEndOfDocument = value != 0;
      CPreferences::SyncPreferences(kPrefsWithoutRouters);
      break;
    case msg_WordBox:
      v.sWholeWord = value != 0;
      CPreferences::SyncPreferences(kPrefsWithoutRouters);
      break;
    case msg_TextChanged:
      if (super) super->ProcessCommand(cmd_FindTextChanged);
      break;
    case 7: SysBeep(1); break;
    default: break;
  }
}

// Enter (3) does the same as the Find button, even when that is disabled; an empty field then ends
// in result 3, which the trace windows answer with a beep. Escape (27) and Command-period close
// the window.
Boolean CSearchWindow::HandleKeyPress(const EventRecord& keyEvent) {
  auto c = static_cast<unsigned char>(keyEvent.message & 0xFF);
  if (c == 3) {
    ListenToMessage(msg_DoFind, nullptr);
    return true;
  }
  if (c == 27 || (c == '.' && (keyEvent.modifiers & cmdKey))) {
    AttemptClose();
    return true;
  }
  return LWindow::HandleKeyPress(keyEvent);
}

}  // namespace tessarine

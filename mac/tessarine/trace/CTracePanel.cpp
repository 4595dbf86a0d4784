/*
 * Runs the live trace panel: it loads the saved filter, fits it to the controllers of the shown
 * bundle and creates a CTracer that writes into the view. A popup choice goes through
 * ApplyTracePopup into mPrefs, and the tracer then re-reads its log with the new filter. The
 * destructor stores mPrefs again, so choices last beyond the panel. If the tracer cannot be made
 * the panel stays open without one, and the methods that use mTracer test it first.
 */
#include "mac/tessarine/trace/CTracePanel.h"

#include <algorithm>
#include <string>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "platform/carbon/Events.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {

namespace cb = capibundle;

namespace {
void ScrolledByUser(void*) { SetFollowEnd(false); }
}  // namespace

CTraceView::CTraceView(LStream* stream) : WTextView(stream) { SetUserScrollHook(&ScrolledByUser, nullptr); }

// Home (1) and Page Up (11) lead away from the end, so following stops; the arrow keys (28 to 31)
// resume it. The flag is set before the base class handles the key.
Boolean CTraceView::HandleKeyPress(const EventRecord& keyEvent) {
  auto c = static_cast<unsigned char>(keyEvent.message & 0xFF);
  if (c == 1 || c == 11) SetFollowEnd(false);
  if (c >= 28 && c <= 31) SetFollowEnd(true);
  return WTextView::HandleKeyPress(keyEvent);
}

// In each popup item 1 selects all, item 2 none, and later items flip one bit. Items without a
// meaning, such as 3, return false, and the callers then skip the re-read.
bool ApplyTracePopup(MessageT popup, SInt32 item, TTracePrefs& p, SInt16 controllers, bool allToggles) {
  // The 64-bit one keeps the shift for bit 31 clear of an int's sign bit.
  auto toggle = [](SInt64& mask, int bit) { mask ^= SInt64{1} << bit; };
  switch (popup) {
    case msg_ControllerPopup:
      if (item == 1) p.ControllerChoosen = traceline::kAllControllers;
      else if (item == 2) p.ControllerChoosen = 0;
      else if (item >= 4 && item - 4 < 32) {
        // From the all value, one bit per present controller first (64-bit: 32 controllers fit).
        if (!allToggles && p.ControllerChoosen == traceline::kAllControllers)
          p.ControllerChoosen = static_cast<SInt64>((std::uint64_t{1} << std::clamp<int>(controllers, 0, 32)) - 1);
        // With 4 controllers and the all value, item 6 first gives mask 15 and then flips bit 2,
        // leaving 11: controller 3 is hidden. With allToggles the bit is flipped in the all value
        // itself.
        toggle(p.ControllerChoosen, item - 4);
      } else return false;
      return true;
    case msg_ClassPopup:
      // Item 4 is the separate data switch, not a class bit; items 6 to 18 map to bits 0 to 12.
      if (item == 1) p.FilterChoosen = traceline::kAllClasses;
      else if (item == 2) p.FilterChoosen = 0;
      else if (item == 4) p.DataChoosen = !p.DataChoosen;
      else if (item >= 6 && item - 6 <= 12) toggle(p.FilterChoosen, item - 6);
      else return false;
      return true;
    case msg_ErrorPopup:
      if (item == 1) p.ErrorChoosen = traceline::kAllErrors;
      else if (item == 2) p.ErrorChoosen = 0;
      else if (item >= 4 && item - 4 <= 2) toggle(p.ErrorChoosen, item - 4);
      else return false;
      return true;
    default: return false;
  }
}

CTracePanel::~CTracePanel() {
  CFind::SetActive(false);
  // Without mData InitPanelView never loaded the settings, and saving would replace the stored
  // ones with defaults.
  if (mData) {
    CPreferencesVariables& v = CPreferences::Vars();
    if (mSetUp.type == cb::kISDNBundle) {
      v.sTracePrefs = mPrefs;
    } else {
      // For a router the controller fields were forced to 1 in InitPanelView, so they are left out
      // and the choice stored for other bundles survives.
      v.sTracePrefs.FilterChoosen = mPrefs.FilterChoosen;
      v.sTracePrefs.ErrorChoosen = mPrefs.ErrorChoosen;
      v.sTracePrefs.DataChoosen = mPrefs.DataChoosen;
    }
    CPreferences::SyncPreferences(kPrefsWithoutRouters);
    BroadcastMessage(msg_TraceViewGoing, this);
  }
  // The tracer works on mView, so it goes before the base class deletes the panes.
  mTracer.reset();
}

void CTracePanel::FinishCreateSelf() {
  UReanimator::LinkListenerToControls(this, this, MapResID(6000, FourCC("RidL")));
  CFind::AppendExtraMenu();
  for (int i = 0; i < 3; ++i) {
    mPopups[i] = dynamic_cast<LPopupButton*>(FindPaneByID(kPaneControllerPopup + i));
    ThrowIfNil_(mPopups[i]);
  }
  mView = dynamic_cast<WTextView*>(FindPaneByID(kPaneTraceView));
  ThrowIfNil_(mView);
  mView->SetSuperCommander(this);
  // Makes the view the target again when the panel comes back on duty.
  SetLatentSub(mView);
  CFind::InitMixInClass(this, mView, mFindPosition);
}

void CTracePanel::InitTrace() {
  mSetUp.type = mData->deviceKind == kDeviceRouter ? cb::kRouterBundle : cb::kISDNBundle;
  // A router counts as one controller; others are capped at 32, so 40 becomes 32.
  mSetUp.controllers = static_cast<SInt16>(std::min<UInt16>(mSetUp.type == cb::kRouterBundle ? 1 : mData->numControllers, 32));
  for (SInt16 c = 1; c <= mSetUp.controllers; ++c) {
    Str255 t;
    cb::StringToP(std::to_string(c), t, 255);
    mPopups[0]->AppendMenu(t);
  }
  mPopups[0]->SetMenuMinMax();
  // Clamped because the stored count bounds the shifts below.
  SInt16 stored = std::clamp<SInt16>(mPrefs.NumberOfControllers, 0, 32);
  if (mPrefs.ControllerChoosen != traceline::kAllControllers) {
    // Controllers added since the last save start out visible: with 2 stored, 4 present and mask
    // 1, bits 2 and 3 are set and the mask becomes 13.
    for (SInt16 c = stored; c < mSetUp.controllers; ++c) mPrefs.ControllerChoosen |= SInt64{1} << c;
  } else if (mSetUp.controllers < stored) {
    // With the all value, 4 stored and 2 present, bits 2 and 3 are cleared.
    for (SInt16 c = mSetUp.controllers; c < stored; ++c) mPrefs.ControllerChoosen &= ~(SInt64{1} << c);
  }
  mPrefs.NumberOfControllers = static_cast<SInt8>(mSetUp.controllers);
}

void CTracePanel::InitPanelView(TTessarData* data) {
  ThrowIfNil_(data);
  mData = data;
  mPrefs = CPreferences::Vars().sTracePrefs;
  if (data->deviceKind == kDeviceRouter) {
    // Equal to the count InitTrace works out for a router, so its loops change nothing.
    mPrefs.NumberOfControllers = 1;
    mPrefs.ControllerChoosen = 1;
  }
  InitTrace();
  try {
    mView->Insert("\rTest");
    mTracer = std::make_unique<CTracer>(mView, data);
    mTracer->SetFilter(mPrefs);
    mTracer->SetNumberOfControllers(static_cast<UInt16>(mSetUp.controllers));
    Str255 name;
    cb::StringToP(mTracer->LogName(), name, 255);
    BroadcastMessage(msg_Description, name);
  } catch (...) {
    // Also drops a tracer that was built before a later step threw, so the panel never keeps a
    // half-prepared one.
    mTracer.reset();
    mView->Insert("\rSome important resources are missing! \rThis panel does not work.");
    mView->Refresh();
  }
  // Repeats the registration of FinishCreateSelf, because another window may have replaced or
  // cleared the view since then.
  CFind::InitMixInClass(this, mView, mFindPosition);
  CFind::SetActive(true);
  SetCheckmarks();
  SwitchTarget(mView);
}

void CTracePanel::FinishPanelView() { CFind::SetActive(false); }

bool CTracePanel::GetTitleDescriptor(Str255 title) {
  // The window's caption shows the log file's name.
  cb::StringToP(mTracer ? mTracer->LogName() : std::string(), title, 255);
  return true;
}

void CTracePanel::SetCheckmarks() {
  CFileReadMixIn::AdjustBevelCheckmarks(kCheckClasses, mPopups[1], mPrefs, mSetUp.controllers);
  CFileReadMixIn::AdjustBevelCheckmarks(kCheckErrors, mPopups[2], mPrefs, mSetUp.controllers);
  CFileReadMixIn::AdjustBevelCheckmarks(kCheckData, mPopups[1], mPrefs, mSetUp.controllers);
  CFileReadMixIn::AdjustBevelCheckmarks(kCheckControllers, mPopups[0], mPrefs, mSetUp.controllers);
}

void CTracePanel::ListenToMessage(MessageT message, void* param) {
  if (message == msg_RevealLog) return;  // the Finder is not part of the headless world
  if (message < msg_ControllerPopup || message > msg_ErrorPopup || !param) return;
  SInt32 item = *static_cast<SInt32*>(param);
  // Remembered because ApplyTracePopup may flip it; ToggleDataMessages is called only on a real
  // change, not for every class item.
  bool data = mPrefs.DataChoosen;
  if (!ApplyTracePopup(message, item, mPrefs, mSetUp.controllers, false)) return;
  if (data != mPrefs.DataChoosen) cb::ToggleDataMessages(mSetUp.type, mPrefs.DataChoosen);
  SetCheckmarks();
  if (mTracer) {
    // Idling is held off while the filter is swapped, the view cleared and the re-read started. It
    // must be resumed afterwards.
    mTracer->StopIdling();
    mTracer->ReReadFileAndFilterMessages(mPrefs);
    mTracer->StartIdling();
  }
}

Boolean CTracePanel::ObeyCommand(CommandT command, void* param) {
  SInt16 found = 0;
  if (CFind::ObeyFindCommand(command, &found)) {
    if (command == cmd_FindNext && found == 1) {
      mFindPosition = CFind::GetFindPosition();
      // The panel is no window itself, so it asks its listeners to bring it to the front.
      BroadcastMessage(msg_ComeToFront, nullptr);
    } else if (command == cmd_FindNext) {
      SysBeep(1);
    }
    return true;
  }
  switch (command) {
    case cmd_StartDisplay:
      // The command counts as handled even without a tracer or a running trace.
      if (mTracer && mTracer->IsTraceing()) mTracer->StartDisplayTrace();
      return true;
    case cmd_StopDisplay:
      if (mTracer && mTracer->IsTraceing()) mTracer->StopDisplayTrace();
      return true;
    default: return CPanelView::ObeyCommand(command, param);
  }
}

void CTracePanel::FindCommandStatus(CommandT command, Boolean& outEnabled, Boolean& outUsesMark, UInt16& outMark,
                                    Str255 outName) {
  if (CFind::FindCommandStatus(command, mView, outEnabled)) return;
  switch (command) {
    // At most one of the two display commands is enabled, and neither without a tracer.
    case cmd_StartDisplay: outEnabled = mTracer && !mTracer->IsDisplaying(); return;
    case cmd_StopDisplay: outEnabled = mTracer && mTracer->IsDisplaying(); return;
    default: CPanelView::FindCommandStatus(command, outEnabled, outUsesMark, outMark, outName);
  }
}

void CTracePanel::ActivateSelf() {
  CFind::InitMixInClass(this, mView, mFindPosition);
  CFind::SetActive(true);
  if (mView) SwitchTarget(mView);
}

void CTracePanel::DeactivateSelf() {
  // Saved before the shared position passes to another window; ActivateSelf hands it back.
  mFindPosition = CFind::GetFindPosition();
  CFind::SetActive(false);
}

Boolean CTracePanel::HandleKeyPress(const EventRecord& keyEvent) {
  auto c = static_cast<unsigned char>(keyEvent.message & 0xFF);
  // Command-K empties the view only. Read-only is lifted for the deletion and restored at once; a
  // later re-read fills the view from the log again.
  if ((keyEvent.modifiers & cmdKey) && (c == 'k' || c == 'K')) {
    if (mView) {
      mView->SetReadOnly(false);
      mView->SelectAll();
      mView->Delete();
      mView->SetReadOnly(true);
    }
    return true;
  }
  return CPanelView::HandleKeyPress(keyEvent);
}

}  // namespace tessarine

/*
 * Lets the user choose bandwidth on demand or a fixed channel count with a slider, and edit the
 * delays and options of the selected port. InitPanelView connects the controls, then InitPanes
 * fills them from the stored setup and works out in mAllowed which positions the hardware offers.
 * ListenToMessage checks slider moves against that mask, writes the panes to the preferences
 * through FinishPanelView and informs the driver through DoSetControl. mLastValid is the position
 * a refused move returns to.
 */
#include "mac/tessarine/panels/CBoosterPanel.h"

#include <algorithm>
#include <string>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/panels/PaneHelpers.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "platform/carbon/Events.h"
#include "platform/powerplant/LStream.h"
#include "platform/powerplant/UReanimator.h"

namespace tessarine {

namespace cb = capibundle;
using cb::PToString;
using cb::StringToP;

namespace {

constexpr SInt16 kMinDelay = 20, kMaxDelay = 240;

bool Contains(ConstStringPtr text, const char* word) { return PToString(text).find(word) != std::string::npos; }
void SetCaption(LView* v, PaneIDT id, const char* text) {
  Str255 t;
  StringToP(text, t, sizeof t);
  if (LPane* p = v->FindPaneByID(id)) p->SetDescriptor(t);
}

}  // namespace

// Compares the value around the inherited click handling, so a click that ends where it began
// still reaches the panel, which then sends the settings to the driver again.
void CSlider::ClickSelf(const SMouseDownEvent& event) {
  SInt32 before = GetValue();
  LSlider::ClickSelf(event);
  if (GetValue() == before) BroadcastMessage(msg_SliderUnchanged, nullptr);
}

CEditText::CEditText(LStream* stream) : LEditText(stream) { *stream >> mMessage; }

void CEditText::DontBeTarget() {
  LEditText::DontBeTarget();
  if (mMessage) BroadcastMessage(mMessage, this);
}

CBoosterPanel::~CBoosterPanel() = default;

bool CBoosterPanel::IsRouter() const { return mTessarData && mTessarData->deviceKind == kDeviceRouter; }

bool CBoosterPanel::LookUp(cb::TDeviceSetup* setup) {
  cb::TPortIdentifier id(mSelectedPort.cardName, mSelectedPort.displayText);
  return mPrefs && mPrefs->GetPortPrefs(BundleType(), id, setup);
}

// The parameter points to a local variable, so a listener must read the kind during the broadcast
// and not keep the pointer.
void CBoosterPanel::BundleFailed() {
  SInt32 kind = BundleType();
  BroadcastMessage(msg_BundleUnavailable, &kind);
}

void CBoosterPanel::InitPanelView(TTessarData* data) {
  ThrowIfNil_(data);
  // BundleType and IsRouter read mTessarData, so it has to be set before the preferences and the
  // port list are built.
  mTessarData = data;
  mPrefs = std::make_unique<CConfigurationPreferences>(BundleType());
  ThrowIfNil_(mPrefs.get());
  InitPortsPopup(true);
  UReanimator::LinkListenerToControls(this, this, MapResID(IsRouter() ? 4000 : 4500, FourCC("RidL")));
  // The router uses pane 1 as its slider and the adapter pane 2; the other one is hidden below.
  mSlider = dynamic_cast<LControl*>(FindPaneByID(IsRouter() ? 1 : 2));
  ThrowIfNil_(mSlider);
  SetPaneVisible(this, IsRouter() ? 2 : 1, false);
  mSlider->AddListener(this);
  mSlider->Enable();
  mSlider->Show();
  mLastValid = mSlider->GetValue();
  InitPanes();
}

// Bit n - 1 of the mask stands for slider position n. The router starts with 7 (positions 1 to 3),
// the adapter with 3 (positions 1 and 2), and the profile can add more. If the profile can't be
// read, the failure is broadcast and the starting mask is returned.
UInt16 CBoosterPanel::AllowedBoosterParts(const cb::TDeviceSetup& s) {
  UInt16 mask = IsRouter() ? 7 : 3;
  cb::CAPIPROFILE profile;
  if (cb::CAPI_GetProfile(BundleType(), &profile, s.controllerId) != noErr) {
    BundleFailed();
    return mask;
  }
  if (profile.BChannelCnt == 30 && s.kindIndex == 1) mask |= 4 | 8 | 0x10;
  else if (profile.NoControllers == 2) mask |= PToString(s.deviceName).ends_with("B") ? 4 : (4 | 8 | 0x10);
  else mask |= 4;
  return mask;
}

// Position 1 sets the high bit and keeps the maximum in the rest: 0x8002 on the router, 0x8004 on
// the adapter. Other positions store one less than their number, so position 3 gives 2 channels.
SInt16 CBoosterPanel::ChannelsOf(SInt32 position) const {
  if (position == 1) return static_cast<SInt16>(0x8000 | (IsRouter() ? 2 : 4));
  return static_cast<SInt16>(position - 1);
}

SInt32 CBoosterPanel::PositionOf(SInt16 channels) {
  UInt16 v = static_cast<UInt16>(channels);
  // Tested before the clamp, which would otherwise turn 0x8002 into position 5.
  if (v & 0x8000) return 1;
  return std::clamp<SInt32>(v + 1, 1, 5);
}

void CBoosterPanel::EnableParameters(SInt32 position) {
  for (PaneIDT p = 8; p <= 13; ++p) SetPaneEnabled(this, p, position == 1);
}

void CBoosterPanel::InitPanes() {
  StopListening();
  if (IsRouter()) {
    SetCaption(this, 4, "");
    SetCaption(this, 5, "1");
    SetCaption(this, 6, "");
    SetCaption(this, 7, "2");
  } else {
    const char* numbers[] = {"1", "2", "3", "4"};
    for (PaneIDT p = 4; p <= 7; ++p) SetCaption(this, p, numbers[p - 4]);
  }
  cb::TDeviceSetup s;
  LookUp(&s);
  mAllowed = AllowedBoosterParts(s);
  SInt32 position = PositionOf(s.channels);
  auto allowed = [&](SInt32 pos) { return (mAllowed & (1u << (pos - 1))) != 0; };
  if (position == 1 && !allowed(1)) position = 2;
  // The tests run from the top down so that one pass can fall several steps: a stored count of 4
  // is position 5, and with mask 7 it drops to 4 and then to 3.
  if (position == 5 && !allowed(5)) position = 4;
  if (position == 4 && !allowed(4)) position = 3;
  if (position == 3 && !allowed(3)) position = 2;
  mSlider->SetValue(position);
  mLastValid = position;
  SetPaneValue(this, 8, s.removePersist);
  SetPaneValue(this, 9, s.addPersist);
  if (Contains(s.portName, "COM") || Contains(s.portName, "FAX") || Contains(s.portName, "POTS")) {
    SetPaneValue(this, 16, 0);
    SetPaneEnabled(this, 16, false);
    SetPaneVisible(this, 16, false);
    mSlider->Disable();
    if (IsRouter() && GetRouterGeneration() == 1) {
      SetPaneValue(this, 8, 0);
      SetPaneValue(this, 9, 0);
    }
    for (PaneIDT p = 3; p <= 14; ++p) SetPaneEnabled(this, p, false);
    SetPaneValue(this, 17, 0);
    SetPaneVisible(this, 17, false);
  } else if (Contains(s.portName, "MLPPP")) {
    SetPaneVisible(this, 17, true);
    SetPaneEnabled(this, 17, true);
    if (s.callBumping) {
      SetPaneVisible(this, 16, true);
      SetPaneEnabled(this, 16, true);
      SetPaneValue(this, 16, s.resourceBOD);
    } else {
      SetPaneValue(this, 16, 0);
      SetPaneEnabled(this, 16, false);
      SetPaneVisible(this, 16, false);
    }
    mSlider->Enable();
    SetPaneValue(this, 17, s.authenticationConversion);
    for (PaneIDT p = 3; p <= (IsRouter() ? 6 : 7); ++p) SetPaneEnabled(this, p, false);
    if (mAllowed & 1) SetPaneEnabled(this, 3, true), SetPaneEnabled(this, 4, true);
    if (mAllowed & 2) SetPaneEnabled(this, 4, true);
    if (mAllowed & 4) SetPaneEnabled(this, 5, true);
    if (mAllowed & 8) SetPaneEnabled(this, 6, true);
    if (mAllowed & 0x10) SetPaneEnabled(this, 7, true);
    for (PaneIDT p = 8; p <= 14; ++p) SetPaneEnabled(this, p, true);
    // Must follow the loop above, which enables panes 8 to 14 whatever the position; panes 8 to 13
    // stay enabled only for position 1.
    EnableParameters(position);
  }
  StartListening();
}

bool CBoosterPanel::SliderMoved(SInt32 position) {
  if (position < 1 || position > 5 || !(mAllowed & (1u << (position - 1)))) {
    SysBeep(1);
    // Listening is off while the old position is restored, so the reset isn't handled as another
    // move.
    StopListening();
    mSlider->SetValue(mLastValid);
    StartListening();
    return false;
  }
  mLastValid = position;
  if (DoSetControl(position) != noErr) BundleFailed();
  return true;
}

// Takes the position as an argument but the delays and options from the stored setup, not from the
// panes, so edited panes have to go through FinishPanelView first.
OSStatus CBoosterPanel::DoSetControl(SInt32 position) {
  cb::TDeviceSetup s;
  LookUp(&s);
  cb::SerialOptions o;
  o.portIndex = static_cast<UInt16>(s.portId & 0xFFFF);
  // Position 1 with just authenticationConversion set gives 1 | 4 = 5.
  o.BOD_Operation = static_cast<UInt16>((position == 1 ? 1 : 0) | (s.resourceBOD == 1 ? 2 : 0) |
                                        (s.authenticationConversion == 1 ? 4 : 0) | (s.fastRelease == 1 ? 8 : 0));
  // Bandwidth on demand: the driver is told the maximum the settings store.
  o.channels = static_cast<UInt8>(ChannelsOf(position) & 0x7FFF);
  o.addPersist = static_cast<UInt16>(s.addPersist);
  o.addThreshold = static_cast<UInt16>(s.addThreshold);
  o.removePersist = static_cast<UInt16>(s.removePersist);
  o.removeThreshold = static_cast<UInt16>(s.removeThreshold);
  return cb::WriteSerialOptions(BundleType(), static_cast<UInt16>(s.controllerId), o);
}

void CBoosterPanel::FinishPanelView() {
  cb::TDeviceSetup s;
  if (!LookUp(&s) || !mSlider) return;
  s.channels = ChannelsOf(mSlider->GetValue());
  s.authenticationConversion = static_cast<UInt8>(PaneValue(this, 17) != 0);
  // InitPanes zeroes and hides pane 16 when callBumping is off; reading it then would overwrite
  // the stored resourceBOD with 0.
  if (LPane* p = FindPaneByID(16); p && p->IsVisibleSelf()) s.resourceBOD = static_cast<SInt16>(p->GetValue() != 0);
  // Forces a delay into 20 to 240 and shows the corrected number with a beep: 10 becomes 20, 300
  // becomes 240.
  auto delay = [&](PaneIDT id, SInt16* field) {
    LPane* p = FindPaneByID(id);
    if (!p) return;
    SInt32 v = p->GetValue();
    SInt32 c = std::clamp<SInt32>(v, kMinDelay, kMaxDelay);
    if (c != v) {
      p->SetValue(c);
      SysBeep(1);
    }
    *field = static_cast<SInt16>(c);
  };
  delay(8, &s.removePersist);
  delay(9, &s.addPersist);
  CConfigurationPreferences::ChangePortPrefs(s);
  if (GetDirtyFlag() & kDirtyBundling) {
    CConfigurationPreferences::SavePortPrefs(&s, BundleType());
    ClearDirtyFlag(kDirtyBundling);
  }
}

void CBoosterPanel::ListenToMessage(MessageT message, void* param) {
  switch (message) {
    case 4001:
    case 4002:
      if (SliderMoved(mSlider->GetValue())) {
        EnableParameters(mSlider->GetValue());
        SetDirtyFlag(kDirtyBundling);
        FinishPanelView();
      }
      return;
    case 4008:
    case 4009:
    case -4008:
    case -4009:
    case 4016:
    case 4017:
      // A changed delay or option is saved and sent, however it was changed.
      SetDirtyFlag(kDirtyBundling);
      FinishPanelView();
      if (DoSetControl(mSlider->GetValue()) != noErr) BundleFailed();
      return;
    case msg_SliderUnchanged:
      if (DoSetControl(mSlider->GetValue()) != noErr) BundleFailed();
      return;
    default: CPortPanel::ListenToMessage(message, param);
  }
}

}  // namespace tessarine

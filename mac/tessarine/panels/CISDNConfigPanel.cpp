/*
 * Shows which calls the selected ISDN port answers, keeps dependent panes consistent, and writes
 * changes to the preferences and the driver when they are applied. InitPanes loads the stored
 * setup and picks the panes by port kind; a later pane message sets ConfigDirty and goes through
 * RunRules. Two kinds of state track changes: the dirty-flag bits tell ApplyChanges which port
 * kind to write, while ConfigDirty decides whether the user is asked before the port changes or
 * the panel goes.
 */
#include "mac/tessarine/panels/CISDNConfigPanel.h"

#include <string>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/panels/PaneHelpers.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "platform/carbon/Alerts.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/UReanimator.h"
#include "platform/world/World.h"

namespace tessarine {

namespace cb = capibundle;
using cb::PToString;
using cb::StringToP;

namespace {

struct ConfigDirtyFlags {
  bool router = false;
  bool adapter = false;
};
// Kept with the process rather than the panel, so the flags outlive a panel; InitPanelView resets
// the one it uses.
ConfigDirtyFlags& Flags() { return emu::CurrentProcess()->Local<ConfigDirtyFlags>("tessarine.isdn-config"); }

bool Contains(ConstStringPtr text, const char* word) { return PToString(text).find(word) != std::string::npos; }

void Target(LView* v, PaneIDT id) {
  if (auto* c = dynamic_cast<LCommander*>(v->FindPaneByID(id))) LCommander::SwitchTarget(c);
}

}  // namespace

bool& CFennowagonISDNConfigPanel::Dirty() { return Flags().router; }
bool& CVinPortISDNConfigPanel::Dirty() { return Flags().adapter; }

// Items follow the menu order, with separators at 4 and 8, so protocol 2 is item 9. A protocol not
// listed shows as item 1, which ItemToProtocol reads back as 0.
SInt16 CVinPortISDNConfigPanel::ProtocolToItem(SInt16 protocol) const {
  switch (protocol) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 9;
    case 3: return 10;
    case 5: return 3;
    case 6: return 5;
    case 14: return 6;
    case 22: return 7;
    default: return 1;
  }
}

SInt16 CVinPortISDNConfigPanel::ItemToProtocol(SInt16 item) const {
  switch (item) {
    case 2: return 1;
    case 3: return 5;
    case 5: return 6;
    case 6: return 14;
    case 7: return 22;
    case 9: return 2;
    case 10: return 3;
    default: return 0;  // item 1, the separators 4 and 8
  }
}

CISDNConfigPanel::~CISDNConfigPanel() = default;

void CISDNConfigPanel::InitPanelView(TTessarData* data) {
  CConfigurationPanel::InitPanelView(data);
  ConfigDirty() = false;
  mPrefs = std::make_unique<CConfigurationPreferences>(BundleType());
  ThrowIfNil_(mPrefs.get());
  UReanimator::LinkListenerToControls(this, this, MapResID(IsRouter() ? 2000 : 2500, FourCC("RidL")));
  InitPortsPopup(false);
  InitPanes();
}

// Looks for case-sensitive words in the port name. POTS counts as analog only on the router; on
// the adapter a name with just that word gives kNone, and no call panes are shown.
CISDNConfigPanel::EKind CISDNConfigPanel::KindOf(const cb::TDeviceSetup& s) const {
  if (IsRouter()) {
    if (Contains(s.portName, "COM")) return kSerial;
    if (Contains(s.portName, "FAX") || Contains(s.portName, "POTS")) return kAnalog;
    if (Contains(s.portName, "MLPPP")) return kDigital;
    return kNone;
  }
  if (Contains(s.portName, "MLPPP")) return kDigital;
  if (Contains(s.portName, "COM")) return kSerial;
  if (Contains(s.portName, "FAX")) return kAnalog;
  return kNone;
}

bool CISDNConfigPanel::LookUp(cb::TDeviceSetup* setup) {
  cb::TPortIdentifier id(mSelectedPort.cardName, mSelectedPort.displayText);
  return mPrefs && mPrefs->GetPortPrefs(BundleType(), id, setup);
}

void CISDNConfigPanel::BundleFailed() {
  if (mGoing) return;
  SInt32 kind = BundleType();
  BroadcastMessage(msg_BundleUnavailable, &kind);
}

void CISDNConfigPanel::InitPanes() {
  StopListening();
  cb::TDeviceSetup s;
  bool found = LookUp(&s);
  mSharing = false;
  if (IsRouter() && !found) {
    StartListening();
    BundleFailed();
    return;
  }
  // With no ports or a shared controller the call panes can't be edited. Pane 1, the protocol
  // menu, stays enabled when sharing.
  if (!IsRouter() && mTessarData && (mTessarData->numPorts == 0 || mTessarData->sharingOnController)) {
    mSharing = mTessarData->sharingOnController != 0;
    for (PaneIDT p = 2; p <= 8; ++p) SetPaneEnabled(this, p, false);
    SetPaneEnabled(this, 1, mSharing);
    if (mSharing) {
      // The sharing server hands out the numbers: none means every call.
      Boolean none = 0, first = 0, second = 0;
      Str31 a, b;
      if (cb::GetVinShareAddresses(static_cast<UInt16>(s.controllerId), &none, &first, &second, a, b) == noErr) {
        s.acceptAllCalls = none ? 1 : 0;
        s.byMSN = first ? 1 : 0;
        s.bySubAddress = second ? 1 : 0;
        StringToP(PToString(a), s.msn, sizeof s.msn);
        StringToP(PToString(b), s.subAddress, sizeof s.subAddress);
        CConfigurationPreferences::ChangePortPrefs(s);
      }
    }
  }
  EKind kind = KindOf(s);
  bool pots = IsRouter() && Contains(s.portName, "POTS");
  // Hides panes 1 to 9 before showing the listed ones, so nothing remains from the kind of the
  // previous port.
  auto shown = [&](std::initializer_list<PaneIDT> panes) {
    for (PaneIDT p = 1; p <= 9; ++p) SetPaneVisible(this, p, false);
    for (PaneIDT p : panes) SetPaneVisible(this, p, true);
  };
  switch (kind) {
    case kSerial: shown({1, 2, 3, 4, 5, 6, 7}); break;
    case kAnalog: pots ? shown({2, 3, 6, 8, 9}) : shown({2, 3, 6, 8}); break;
    case kDigital: shown({2, 3, 4, 5, 6, 7}); break;
    case kNone: shown({}); break;
  }
  SetPaneValue(this, 2, s.acceptAllCalls ? 1 : 0);
  if (pots) {
    // On POTS pane 9 takes the opposite of pane 2, and pane 3 is set as well when byMSN is on:
    // acceptAllCalls 0 and byMSN 1 set first 9 and then 3.
    SetPaneValue(this, 9, s.acceptAllCalls ? 0 : 1);
    if (!s.acceptAllCalls && s.byMSN) SetPaneValue(this, 3, 1);
  } else {
    SetPaneValue(this, 3, s.acceptAllCalls ? 0 : 1);
  }
  SetPaneValue(this, 4, s.byMSN);
  SetPaneValue(this, 5, s.bySubAddress);
  SetPaneText(this, 6, s.msn);
  SetPaneText(this, 7, s.subAddress);
  if (kind == kSerial) {
    if (auto* menu = dynamic_cast<LPopupButton*>(FindPaneByID(1)); menu && menu->GetMacMenuH()) {
      MenuRef m = menu->GetMacMenuH();
      for (MenuItemIndex i = 1; i <= CountMenuItems(m); ++i) {
        bool allowed = cb::ProtocollAllowed(BundleType(), static_cast<UInt16>(s.controllerId), i);
        allowed ? EnableMenuItem(m, i) : DisableMenuItem(m, i);
      }
      menu->SetValue(ProtocolToItem(s.protocol));
    }
  }
  // With sharing, RunRules could enable panes 4 to 7 again, which were disabled above because the
  // server supplies their values.
  if (!mSharing) RunRules(kind);
  // RunRules ends by enabling Apply, but loading a port is no change yet.
  SetPaneEnabled(this, kPaneApply, false);
  StartListening();
}

// Enables the panes the current choice needs, sets the dirty bit of the port kind and enables
// Apply. It leaves ConfigDirty alone, so InitPanes can run it without causing a question when the
// port is left.
void CISDNConfigPanel::RunRules(EKind kind) {
  if (kind == kDigital || kind == kSerial) {
    if (PaneValue(this, 2)) {
      for (PaneIDT p = 4; p <= 7; ++p) SetPaneEnabled(this, p, false);
    } else if (PaneValue(this, 3)) {
      SetPaneEnabled(this, 4, true);
      SetPaneEnabled(this, 5, true);
      SetPaneEnabled(this, 6, PaneValue(this, 4) != 0);
      SetPaneEnabled(this, 7, PaneValue(this, 5) != 0);
      // When both are on, 7 is targeted before 6, so typing ends up in pane 6.
      if (PaneValue(this, 5)) Target(this, 7);
      if (PaneValue(this, 4)) Target(this, 6);
    }
    SetDirtyFlag(kind == kDigital ? kDirtyDigitalPort : kDirtySerialPort);
  } else if (kind == kAnalog) {
    if (PaneValue(this, 2) || (IsRouter() && PaneValue(this, 9))) {
      for (PaneIDT p : {4, 6, 7}) SetPaneEnabled(this, p, false);
      if (!IsRouter()) SetPaneEnabled(this, 5, false);
    } else if (PaneValue(this, 3)) {
      SetPaneEnabled(this, 4, true);
      SetPaneEnabled(this, 6, true);
      Target(this, 6);
    }
    SetDirtyFlag(kDirtyAnalogPort);
  }
  SetPaneEnabled(this, kPaneApply, true);
}

// Called from the destructors of the concrete panels, because the base destructor could no longer
// reach their overrides of IsRouter and ConfigDirty.
void CISDNConfigPanel::AskToApply() {
  // Set before ApplyChanges so that a failed driver call isn't broadcast during destruction.
  mGoing = true;
  if (ConfigDirty()) {
    Str255 text;
    GetIndString(text, MapResID(kConfigStrings, FourCC("STR#")), 9);
    ParamText(text, nullptr, nullptr, nullptr);
    if (StopAlert(kApplyAlert, nullptr) == 1) ApplyChanges();
    ConfigDirty() = false;
  }
}

// CPortPanel calls this before it updates mSelectedPort, so ApplyChanges still looks up and saves
// the port being left.
void CISDNConfigPanel::PortChanged() {
  SetPaneEnabled(this, 6, false);
  SetPaneEnabled(this, 7, false);
  if (!ConfigDirty()) return;
  Str255 text;
  GetIndString(text, MapResID(kConfigStrings, FourCC("STR#")), 9);
  ParamText(text, nullptr, nullptr, nullptr);
  if (StopAlert(kApplyAlert, nullptr) == 1) ApplyChanges();
  // Any other answer discards the changes of the port being left.
  ConfigDirty() = false;
  ClearDirtyFlag(kDirtyDigitalPort | kDirtyAnalogPort | kDirtySerialPort);
}

// Starts from the stored setup so that fields without a pane keep their values. For each dirty bit
// the matching panes are copied and saved and the bit is cleared; the driver gets the setup last,
// even when no bit was set.
void CISDNConfigPanel::ApplyChanges() {
  cb::TDeviceSetup s;
  LookUp(&s);
  cb::EBundleType bundle = BundleType();
  auto digital = [&] {
    s.acceptAllCalls = static_cast<SInt16>(PaneValue(this, 2));
    s.byMSN = static_cast<SInt16>(PaneValue(this, 4));
    s.bySubAddress = static_cast<SInt16>(PaneValue(this, 5));
    PaneText(this, 6, s.msn, sizeof s.msn);
    PaneText(this, 7, s.subAddress, sizeof s.subAddress);
  };
  auto save = [&] {
    if (!IsRouter()) CConfigurationPreferences::ChangePortPrefs(s);
    CConfigurationPreferences::SavePortPrefs(&s, bundle);
  };
  if (GetDirtyFlag() & kDirtyDigitalPort) {
    digital();
    save();
    ClearDirtyFlag(kDirtyDigitalPort);
  }
  if (GetDirtyFlag() & kDirtyAnalogPort) {
    s.acceptAllCalls = static_cast<SInt16>(PaneValue(this, 2));
    s.byMSN = static_cast<SInt16>(PaneValue(this, 3));
    PaneText(this, 6, s.msn, sizeof s.msn);
    save();
    ClearDirtyFlag(kDirtyAnalogPort);
  }
  if (GetDirtyFlag() & kDirtySerialPort) {
    s.protocol = ItemToProtocol(static_cast<SInt16>(PaneValue(this, 1)));
    digital();
    save();
    ClearDirtyFlag(kDirtySerialPort);
  }
  CConfigurationPreferences::ChangePortPrefs(s);
  ConfigDirty() = false;
  if (cb::WriteMSN(bundle, &s) != noErr) BundleFailed();
}

void CISDNConfigPanel::ListenToMessage(MessageT message, void* param) {
  if (message == kPaneApply) {
    ApplyChanges();
    SetPaneEnabled(this, kPaneApply, false);
    return;
  }
  // Handled ahead of the range test, since 2508 lies outside 2502 to 2507. The protocol goes into
  // the current setup at once, but saving it and writing to the driver wait for ApplyChanges.
  if (message == msg_ProtocolChanged) {
    cb::TDeviceSetup s;
    bool found = LookUp(&s);
    SetDirtyFlag(kDirtySerialPort);
    if (found || IsRouter()) {
      s.protocol = ItemToProtocol(static_cast<SInt16>(PaneValue(this, 1)));
      CConfigurationPreferences::ChangePortPrefs(s);
      ConfigDirty() = true;
    }
    SetPaneEnabled(this, kPaneApply, true);
    return;
  }
  MessageT first = FirstMessage();
  // Panes 2 to 7 send 2502 to 2507 on the adapter and 2002 to 2007 on the router, which adds 2009.
  // Other messages, such as a port change, go to the base.
  bool ours = message >= first + 2 && message <= first + 7;
  if (IsRouter() && message == first + 9) ours = true;
  if (!ours) {
    CConfigurationPanel::ListenToMessage(message, param);
    return;
  }
  ConfigDirty() = true;
  cb::TDeviceSetup s;
  LookUp(&s);
  RunRules(KindOf(s));
}

}  // namespace tessarine

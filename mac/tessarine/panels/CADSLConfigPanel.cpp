/*
 * Moves the DSL line settings between the panel's panes and DSLPreferences, and on Apply on to the
 * modem, the preference file and the DSL extensions. InitPanelView fills the panes,
 * FinishPanelView reads them back into the variables in memory, and ApplyChanges wraps that with
 * validation, the modem call and a rollback. ListenToMessage ties them to the controls: an edit
 * sets the dirty flag and enables Apply, and a successful Apply clears both. The flag lives with
 * the process, not the panel object, so it outlasts a panel that is closed and built again.
 */
#include "mac/tessarine/panels/CADSLConfigPanel.h"

#include <string>

#include "mac/capibundle/CapiBundle.h"
#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/panels/PaneHelpers.h"
#include "mac/tessarine/app/ApplicationState.h"
#include "mac/tessarine/auth/UAuthorization.h"
#include "mac/tessarine/controls/UPowerPlantUtils.h"
#include "mac/tessarine/prefs/DSLPreferences.h"
#include "platform/carbon/Events.h"
#include "platform/carbon/Menus.h"
#include "platform/powerplant/LControl.h"
#include "platform/powerplant/UReanimator.h"
#include "platform/world/World.h"

namespace tessarine {

namespace cb = capibundle;
using cb::PToString;

namespace {

struct ADSLPanelState {
  bool dirty = false;
};

// Indexed by menu item - 1. The values have a gap, so item 4 stands for 4, not 3, and neither
// direction can do without the table.
constexpr SInt16 kModulations[4] = {0, 1, 2, 4};


// The field's number, when it is one in the range.
bool Number(LView* v, PaneIDT id, SInt32 max, SInt32* out) {
  auto* field = dynamic_cast<LEditText*>(v->FindPaneByID(id));
  if (!field) return false;
  std::string text = field->GetText();
  // At most five digits keeps std::stoi far from overflow, and the digit test rules out signs and
  // blanks. "65535" passes here, "-1" and "100000" don't. The output is left untouched on failure.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  SInt32 n = std::stoi(text);
  if (n > max) return false;
  *out = n;
  return true;
}

}  // namespace

bool& CADSLConfigPanel::Dirty() { return emu::CurrentProcess()->Local<ADSLPanelState>("tessarine.adsl-config").dirty; }

CADSLConfigPanel::~CADSLConfigPanel() {
  // The window hands over its reference and forgets it with the panel.
}

bool CADSLConfigPanel::FieldsValid() {
  SInt32 n;
  return Number(this, kPaneVPI, 255, &n) && Number(this, kPaneVCI, 65535, &n);
}

void CADSLConfigPanel::SetModeMenu(bool rfc1483) {
  auto* caps = dynamic_cast<LPopupButton*>(FindPaneByID(kPaneEncapsulationMode));
  if (!caps) return;
  // The chosen position is remembered because the items are about to be replaced. It is set again
  // only after SetMenuMinMax has fitted the range to the new items.
  SInt32 value = caps->GetValue();
  caps->DeleteAllMenuItems();
  if (MenuRef m = GetMenu(MapResID(rfc1483 ? kRFC1483Modes : kRFC2364Modes, FourCC("MENU")))) {
    for (MenuItemIndex i = 1; i <= CountMenuItems(m); ++i) {
      Str255 t;
      GetMenuItemText(m, i, t);
      caps->AppendMenu(t);
    }
    DisposeMenu(m);
  }
  caps->SetMenuMinMax();
  caps->SetValue(value);
}

void CADSLConfigPanel::InitPanelView(TTessarData* data) {
  CConfigurationPanel::InitPanelView(data);
  UReanimator::LinkListenerToControls(this, this, MapResID(8000, FourCC("RidL")));
  // Setting the panes below would otherwise send the messages of a user's edit and mark the panel
  // dirty.
  StopListening();
  const DSLPreferencesVariables& v = DSLPreferences::Vars();
  if (LPane* p = FindPaneByID(kPaneVPI)) p->SetValue(v.sVPI);
  if (LPane* p = FindPaneByID(kPaneVCI)) p->SetValue(v.sVCI);
  // Two flags make three menu items: RFC 2364 off is 3; with it on, RFC 2516 on is 2 and off is 1.
  // FinishPanelView reverses this.
  SInt32 mode = !v.sRFC2364Enable ? 3 : v.sRFC2516Enable ? 2 : 1;
  if (LPane* p = FindPaneByID(kPaneEncapsulation)) p->SetValue(mode);
  // Has to come before the mode is selected, since it replaces the items that the value refers to.
  SetModeMenu(mode == 3);
  if (LPane* p = FindPaneByID(kPaneEncapsulationMode)) p->SetValue((v.sRFC2364Enable ? v.sRFC2364Mode : v.sRFC1483Mode) + 1);
  for (int i = 0; i < 4; ++i)
    if (kModulations[i] == v.sGtiStandard)
      if (LPane* p = FindPaneByID(kPaneModulation)) p->SetValue(i + 1);
  if (LPane* p = FindPaneByID(kPaneApply)) p->SetEnabled(Dirty());
  StartListening();
}

void CADSLConfigPanel::FinishPanelView() {
  SInt32 vpi = 0, vci = 0;
  // Both numbers are parsed before anything is stored, so bad input leaves the variables as they
  // were.
  if (!Number(this, kPaneVPI, 255, &vpi) || !Number(this, kPaneVCI, 65535, &vci)) {
    SysBeep(1);
    return;
  }
  DSLPreferencesVariables& v = DSLPreferences::Vars();
  v.sVPI = static_cast<SInt16>(vpi);
  v.sVCI = static_cast<SInt16>(vci);
  SInt32 mode = PaneValue(this, kPaneEncapsulation);
  v.sRFC2364Enable = mode == 3 ? 0 : 1;
  v.sRFC2516Enable = mode == 2 ? 1 : 0;
  // Menu items count from 1, stored modes from 0. Only the mode of the chosen encapsulation is
  // written; the other keeps its last value.
  SInt8 caps = static_cast<SInt8>(PaneValue(this, kPaneEncapsulationMode) - 1);
  if (mode == 3) v.sRFC1483Mode = caps;
  else v.sRFC2364Mode = caps;
  SInt32 modulation = PaneValue(this, kPaneModulation);
  if (modulation >= 1 && modulation <= 4) v.sGtiStandard = kModulations[modulation - 1];
}

bool CADSLConfigPanel::GetTitleDescriptor(Str255 title) {
  const Str255& provider = DSLPreferences::Vars().sProvider;
  // Byte 0 of a Pascal string is its length, so an empty provider leaves the title alone.
  if (provider[0]) cb::StringToP(PToString(title) + " (" + PToString(provider) + ")", title, 256);
  return true;
}

bool CADSLConfigPanel::ApplyChanges() {
  if (!FieldsValid()) {
    SysBeep(1);
    return false;
  }
  // FinishPanelView overwrites the shared variables, and the card configuration is filled from
  // them, so the old values must be saved first to be restored on a refusal.
  DSLPreferencesVariables before = DSLPreferences::Vars();
  FinishPanelView();
  cb::tCardConfigRec config{};
  DSLPreferences::FillInTDSLPreferences(&config);
  // With the Option key held down, a refusal by the modem is passed over and the settings are
  // still saved.
  if (cb::SetADSLConfig(&config) != noErr && !UPowerPlantUtils::IsKeyPressed(kOptionKey)) {
    // Refused: the settings in use stay those the modem has.
    DSLPreferences::Vars() = before;
    return false;
  }
  bool ok = DSLPreferences::SyncPreferences();
  char annex = DSLPreferences::GetAnnexType();
  // The copy stands before "&& ok", so it runs even after an earlier failure, while one failure is
  // enough to make the result false. An annex of '?' copies to both extensions.
  auto copy = [&](char a) { ok = CopyPrefsAuthorized(mAuthorization, DSLExtensionPlist(a)) == noErr && ok; };
  if (annex == 'A' || annex == '?') copy('A');
  if (annex == 'B' || annex == '?') copy('B');
  return ok;
}

void CADSLConfigPanel::ListenToMessage(MessageT message, void* param) {
  switch (message) {
    case kPaneApply:
      // After a failure the flag and the button stay as they are, so Apply can be tried again.
      if (ApplyChanges()) {
        Dirty() = false;
        if (LPane* p = FindPaneByID(kPaneApply)) p->Disable();
      }
      return;
    case kPaneEncapsulation:
      // Items 1 and 2 share the RFC 2364 modes, and 3 has its own list. The case then falls
      // through, because a new encapsulation is an unapplied change too.
      SetModeMenu(PaneValue(this, kPaneEncapsulation) == 3);
      [[fallthrough]];
    case kPaneEncapsulationMode:
    case kPaneModulation:
    case kPaneVPI:
    case kPaneVCI:
      Dirty() = true;
      if (LPane* p = FindPaneByID(kPaneApply)) p->Enable();
      return;
    default: CConfigurationPanel::ListenToMessage(message, param);
  }
}

}  // namespace tessarine

/*
 * Looks up panes by id and acts on the result, so that callers need neither a null test nor a
 * cast. The pane methods go through one lookup that accepts a null view, and those for edit fields
 * and controls add a dynamic_cast, so a pane of another type is treated like a missing one. Menu
 * search and key test stand apart and keep no state.
 */
#include "mac/tessarine/controls/UPowerPlantUtils.h"

#include "platform/carbon/Script.h"

namespace tessarine {

namespace {
LPane* PaneOf(LView* view, PaneIDT id) { return view ? view->FindPaneByID(id) : nullptr; }
}  // namespace

void UPowerPlantUtils::HidePaneByID(LView* view, PaneIDT id) {
  if (LPane* p = PaneOf(view, id)) p->Hide();
}

void UPowerPlantUtils::ShowPaneByID(LView* view, PaneIDT id) {
  if (LPane* p = PaneOf(view, id)) p->Show();
}

void UPowerPlantUtils::RefreshPaneByID(LView* view, PaneIDT id) {
  if (LPane* p = PaneOf(view, id)) p->Refresh();
}

void UPowerPlantUtils::EnablePaneByID(LView* view, PaneIDT id, Boolean refresh) {
  if (LPane* p = PaneOf(view, id)) {
    p->Enable();
    if (refresh) p->Refresh();
  }
}

void UPowerPlantUtils::DisablePaneByID(LView* view, PaneIDT id, Boolean refresh) {
  if (LPane* p = PaneOf(view, id)) {
    p->Disable();
    if (refresh) p->Refresh();
  }
}

void UPowerPlantUtils::SelectEditText(LView* view, PaneIDT id) {
  if (auto* e = dynamic_cast<LEditText*>(PaneOf(view, id))) {
    LCommander::SwitchTarget(e);
    e->SelectAll();
  }
}

SInt16 UPowerPlantUtils::FindMenuItemIndex(LPopupButton* popup, ConstStr255Param text) {
  MenuRef menu = popup ? popup->GetMacMenuH() : nullptr;
  if (!menu || !text) return 0;
  for (UInt16 i = 1; i <= CountMenuItems(menu); ++i) {
    Str255 item;
    GetMenuItemText(menu, i, item);
    // Case and diacritical marks both count, so "Blue" does not match "blue".
    if (EqualString(item, text, true, true)) return static_cast<SInt16>(i);
  }
  return 0;
}

Boolean UPowerPlantUtils::IsKeyPressed(UInt16 keyCode) {
  KeyMap keys;
  GetKeys(keys);
  auto* bytes = reinterpret_cast<const UInt8*>(keys);
  // The range test comes first and keeps the index inside the 16-byte key map. Key code 55 is bit
  // 7 of byte 6.
  return keyCode < 128 && ((bytes[keyCode / 8] >> (keyCode % 8)) & 1);
}

ControlRef UPowerPlantUtils::GetControlRefFromControlPane(LView* view, PaneIDT id) {
  auto* c = dynamic_cast<LControl*>(PaneOf(view, id));
  return c ? c->GetMacControl() : nullptr;
}

ControlRef UPowerPlantUtils::GetControlRefFromControlView(LView* view, PaneIDT id) {
  return GetControlRefFromControlPane(view, id);
}

}  // namespace tessarine

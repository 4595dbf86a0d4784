#pragma once
// Helpers on panes found by id in a view (a missing pane does nothing and
// gives none or false), on popup menus and on the keyboard.
#include "platform/carbon/MacWindows.h"
#include "platform/powerplant/LControl.h"

namespace tessarine {

class UPowerPlantUtils {
 public:
  static void HidePaneByID(LView* view, PaneIDT id);
  static void ShowPaneByID(LView* view, PaneIDT id);
  static void RefreshPaneByID(LView* view, PaneIDT id);
  static void EnablePaneByID(LView* view, PaneIDT id, Boolean refresh);
  static void DisablePaneByID(LView* view, PaneIDT id, Boolean refresh);
  // Makes the edit field the target and selects all its text.
  static void SelectEditText(LView* view, PaneIDT id);
  // The first item (from 1) with that text; 0 when none or without a menu.
  static SInt16 FindMenuItemIndex(LPopupButton* popup, ConstStr255Param text);
  // 1 while the key with that code is down.
  static Boolean IsKeyPressed(UInt16 keyCode);
  static ControlRef GetControlRefFromControlPane(LView* view, PaneIDT id);
  static ControlRef GetControlRefFromControlView(LView* view, PaneIDT id);
};

}  // namespace tessarine

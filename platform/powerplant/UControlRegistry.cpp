/*
 * Enters the library's control classes in the running process's registry, each under its own
 * class_ID; this must happen before a window resource that uses them is read.
 */
#include "platform/powerplant/UControlRegistry.h"

#include "platform/powerplant/LControl.h"
#include "platform/powerplant/UReanimator.h"

void UControlRegistry::RegisterClasses() {
  RegisterClass_(LPushButton);
  RegisterClass_(LCheckBox);
  RegisterClass_(LRadioButton);
  RegisterClass_(LRadioGroupView);
  RegisterClass_(LPopupButton);
  RegisterClass_(LBevelButton);
  RegisterClass_(LImageWell);
  RegisterClass_(LIconControl);
  RegisterClass_(LStaticText);
  RegisterClass_(LEditText);
  RegisterClass_(LSlider);
  RegisterClass_(LScrollerView);
  RegisterClass_(LTableView);
  RegisterClass_(LTabsControl);
}

#pragma once
// The resources of the monitor panels (ISDN monitor 3000, ADSL monitor
// 9000, ADSL state 10000, ADSL statistics 12000), their display views,
// menus, listener lists and pictures.
#include "platform/carbon/Resources.h"
#include "mac/tessarine/app/TessarineResources.h"
#include "platform/powerplant/PPob.h"

namespace tessarine {

// A panel object of the class with the panel frame of the main window.
inline pp::Obj PanelFrame(ClassIDT cls) {
  return pp::ViewObj(pp::PaneFields(0, 0, 0, kPanelWidth, kPanelHeight), {}, cls);
}

pp::Obj ISDNMonitorPanelObj();
pp::Obj ADSLMonitorPanelObj();
pp::Obj ADSLStatePanelObj();
pp::Obj ADSLStatisticsPanelObj();
// The views, menus, listener lists and pictures the panels load.
void AddMonitorResources(carbon::ResourceFork& fork);
void RegisterMonitorClasses();

}  // namespace tessarine

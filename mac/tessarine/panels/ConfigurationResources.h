#pragma once
// The resources of the configuration panels (ISDN port settings 2000 and
// 2500, channel bundling 4000 and 4500, ADSL settings 8000) and of the
// information panel (7000): the panels, control lists, menus, alert and texts.
#include "platform/carbon/Resources.h"
#include "platform/powerplant/PPob.h"

namespace tessarine {

pp::Obj RouterISDNConfigPanelObj();
pp::Obj AdapterISDNConfigPanelObj();
pp::Obj BoosterPanelObj();
pp::Obj ADSLConfigPanelObj();
pp::Obj InfoPanelObj();
// Everything but the panels' 'PPob's.
void AddConfigurationResources(carbon::ResourceFork& fork);
void RegisterConfigurationClasses();

}  // namespace tessarine

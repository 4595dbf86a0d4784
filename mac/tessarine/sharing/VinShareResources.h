#pragma once
// The sharing client panel's resources: the panel (PPob 11000), its
// dialogs, the server preview, their texts and alerts.
#include "platform/carbon/ResourceFile.h"
#include "platform/powerplant/PPob.h"

namespace tessarine {

pp::Obj VinSharePanel();
void AddVinShareResources(carbon::ResourceFork& fork);
void RegisterVinShareClasses();

}  // namespace tessarine

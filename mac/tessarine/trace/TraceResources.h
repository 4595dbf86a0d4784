#pragma once
// The resources of the trace panel (6000), the log viewer's window (6100),
// the find window (6200), the find menu (6050) and the log file names.
#include "platform/carbon/Resources.h"
#include "platform/powerplant/PPob.h"

namespace tessarine {

pp::Obj TracePanelObj();
void AddTraceResources(carbon::ResourceFork& fork);
void RegisterTraceClasses();

}  // namespace tessarine

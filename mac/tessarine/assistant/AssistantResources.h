#pragma once
// The resources of the setup assistant: the panel (5000), its pages, their
// control lists, menus, string lists and the T-DSL warning dialog.
#include "platform/carbon/Resources.h"
#include "platform/powerplant/PPob.h"

namespace tessarine {

pp::Obj AssistantPanelObj();
// Everything but the panel's 'PPob'; its string list 5000 replaces the title-only one.
void AddAssistantResources(carbon::ResourceFork& fork);
void RegisterAssistantClasses();

}  // namespace tessarine

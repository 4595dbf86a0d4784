#pragma once
// The resources of Tessarine, defined in code: the language map, the menu
// bar, the string lists, the main window (1000), the waiting dialog (32000),
// the alerts and one 'PPob' per panel id. A panel's resource comes from its
// entry in the panel table of TessarineResources.cpp; a panel id without an
// entry gets a plain panel with its title.
#include <memory>

#include "platform/carbon/Resources.h"
#include "platform/powerplant/PPob.h"

namespace tessarine {

std::shared_ptr<carbon::ResourceFork> TessarineResources();
// The frame of the container the panels fill.
constexpr SInt16 kPanelWidth = 580;
constexpr SInt16 kPanelHeight = 300;
// A panel object of the given class with the panel frame; the caller adds
// its own fields and panes.
pp::Obj PanelObj(ClassIDT panelClass, SInt16 width = kPanelWidth, SInt16 height = kPanelHeight);
// Registers the panel classes built so far.
void RegisterPanelClasses();

}  // namespace tessarine

#pragma once
// The strings of the control panel's application and model.
#include "platform/mfc/Resources.h"

void AddModelResources(mfc::ResourceTable& table);

#pragma once
// The control panel's resources of the window and its pages: string table,
// dialog templates and icons.
#include "platform/mfc/Resources.h"

void AddPageResources(mfc::ResourceTable& table);

#pragma once
// The trace program's resources: its string table in three languages, the
// main window, the mask window, the log window, the about box and the icon.
#include "platform/mfc/Resources.h"

inline constexpr const char* kVersionBlock = "040704b0";  // the language block of the program's version

void AddTraceResources(mfc::ResourceTable& table);

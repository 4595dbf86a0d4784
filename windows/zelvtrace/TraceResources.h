#pragma once
// The trace program's resources: its string table in three languages, the
// main window, the mask window, the log window, the about box, the icon and
// the version block.
#include "platform/mfc/Resources.h"

inline constexpr const char* kTraceModuleName = "ZTrace.exe";
inline constexpr const char* kVersionBlock = "040704b0";

void AddTraceResources(mfc::ResourceTable& table);

#pragma once
// The texts of the CAPI info and reason values a router dial can end
// with: the CAPI 2.0 info values, the network's cause values (reason
// 0x3480 + cause) and the modem reasons.
#include <string>

#include "platform/mfc/Resources.h"
#include "platform/win32/Win32Types.h"

// Text ids lie at kCapiStatusTextBase + n; a language's text stands at
// language x 1000 + id (German at the id, English + 1000, French + 2000).
constexpr unsigned kCapiStatusTextBase = 26000;

// The text of the value in the language (0 German, 1 English, 2 French);
// empty for a value without one.
std::string CapiStatusText(int language, WORD value);
void AddCapiStatusTexts(mfc::ResourceTable& table);

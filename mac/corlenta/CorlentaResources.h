#pragma once
// The resources of Corlenta, defined in code: the language map, the window
// (1000) with its control list, the waiting dialog (2000), the pages and
// the string lists.
#include <memory>

#include "platform/carbon/Resources.h"

namespace corlenta {

// Where the installed program lies: the login item Corlenta removes.
constexpr const char* kCorlentaLoginPath = "/Applications/Corlenta.app";

std::shared_ptr<carbon::ResourceFork> CorlentaResources();

}  // namespace corlenta

#pragma once
// Launch Services: opening a document or a preference pane records the item
// opened on the machine (the world outside does the rest).
#include <string>
#include <vector>

#include "platform/cf/CFURL.h"

OSStatus LSOpenFSRef(const FSRef* item, FSRef* launched);
OSStatus LSOpenCFURLRef(CFURLRef item, CFURLRef* launched);

namespace emu {
class Machine;
}
namespace carbon {
// Mac paths opened on the machine, oldest first.
std::vector<std::string> ItemsOpened(emu::Machine& machine);
}  // namespace carbon

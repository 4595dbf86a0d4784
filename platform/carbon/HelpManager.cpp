/*
 * Keeps one on/off switch for help tags per process, or per machine when no process is current,
 * while each control carries its own tag text. Setting a text and switching the display are
 * independent of each other.
 */
#include "platform/carbon/HelpManager.h"

#include "platform/world/World.h"

namespace {
struct HelpTags {
  bool displayed = false;
};
HelpTags& Tags() {
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<HelpTags>("carbon.help");
  return emu::ThisMachine().Local<HelpTags>("carbon.help");
}
}  // namespace

OSStatus HMSetHelpTagsDisplayed(Boolean displayTags) {
  Tags().displayed = displayTags;
  return noErr;
}

Boolean HMAreHelpTagsDisplayed() { return Tags().displayed; }

OSStatus HMSetControlHelpContent(ControlRef control, const HMHelpContentRec* content) {
  if (!control) return paramErr;
  // The old tag goes first, so null content or a first entry that is not a Pascal string leaves
  // the control without one.
  control->helpTag.clear();
  if (content && content->content[0].contentType == kHMPascalStrContent)
    control->helpTag.assign(reinterpret_cast<const char*>(content->content[0].tagString + 1),
                            content->content[0].tagString[0]);
  return noErr;
}

#pragma once
// Help tags of controls: a text per control, shown while the help tags of
// the process are switched on.
#include "platform/carbon/MacWindows.h"

enum : UInt32 { kHMNoContent = FourCC("none"), kHMPascalStrContent = FourCC("pstr") };
enum : SInt32 { kMacHelpVersion = 3 };

struct HMHelpContent {
  UInt32 contentType = kHMNoContent;
  Str255 tagString = {};
};
struct HMHelpContentRec {
  SInt32 version = kMacHelpVersion;
  Rect absHotRect;
  SInt16 tagSide = 0;
  HMHelpContent content[2];  // minimum and maximum
};

OSStatus HMSetHelpTagsDisplayed(Boolean displayTags);
Boolean HMAreHelpTagsDisplayed();
OSStatus HMSetControlHelpContent(ControlRef control, const HMHelpContentRec* content);

#pragma once
// State kept beside the application object, one set per process: the
// language index (0 to 15), which shifts resource ids (the language's
// resources lie at the base id plus the index; string list 200 at plus twice
// the index), and the router generation.
#include "platform/carbon/Resources.h"
#include "platform/powerplant/PP_Types.h"

namespace tessarine {

constexpr ResType kAnyResType = FourCC("????");

// The position of the language code in the 'lmap' resource 128 (16 signed
// 16-bit codes); 0 when the resource is missing or the code is not in it.
SInt16 MapLanguage(SInt16 languageCode);
SInt16 GetLanguage();
void SetLanguage(SInt16 index);
// The language-shifted id: for the any type without looking for the
// resource; else the shifted id when that resource exists, the id when not.
ResIDT MapResID(ResIDT id, ResType type);

// 2 until the router bundle reported its generation.
SInt16 GetRouterGeneration();
void SetRouterGeneration(SInt16 generation);

}  // namespace tessarine

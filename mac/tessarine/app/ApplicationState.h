#pragma once
// State kept beside the application object, one set per process: the
// language index (0 to 15), which shifts resource ids (the language's
// resources lie at the base id plus the index; string list 200 at plus twice
// the index), and the router generation.
#include <string>
#include <vector>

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

// The provider folders and the DSL service template in the Resources
// folder, named by the language: "fr." for French, "de." for German, else "gb.".
std::string ISDNProviderFolder();
std::string DSLProviderFolder();
std::string DSLProviderFile();

// The language map 'lmap' 128 of the programs: English, French, German.
void AddLanguageMap(carbon::ResourceFork& fork);
// Texts written in UTF-8 as resources hold them (Mac Roman).
std::string MacRoman(const std::string& utf8);
std::vector<std::string> MacRoman(const std::vector<std::string>& texts);
// A string list in English at the id, French at id + 1, German at id + 2
// (the positions of the languages in 'lmap' 128).
void AddStrings(carbon::ResourceFork& fork, ResIDT id, const std::vector<std::string>& english,
                const std::vector<std::string>& french = {}, const std::vector<std::string>& german = {});

// 2 until the router bundle reported its generation.
SInt16 GetRouterGeneration();
void SetRouterGeneration(SInt16 generation);

}  // namespace tessarine

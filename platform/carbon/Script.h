#pragma once
// The Script Manager's system script and language, and the Text Utilities'
// string comparisons on Mac Roman text.
#include "platform/cf/MacTypes.h"

enum : SInt16 { smSystemScript = -1, smRoman = 0 };
enum : SInt16 { smSysScript = 18, smScriptLang = 2 };  // selectors

// Language codes.
enum : SInt16 {
  langEnglish = 0,
  langFrench = 1,
  langGerman = 2,
  langItalian = 3,
  langDutch = 4,
  langSwedish = 5,
  langSpanish = 6,
  langDanish = 7,
  langPortuguese = 8,
  langNorwegian = 9,
  langJapanese = 11,
};

// smSysScript: the system script (smRoman).
SInt32 GetScriptManagerVariable(SInt16 selector);
// smScriptLang of a script: the system's language, from the first entry of
// AppleLanguages, else the language part of AppleLocale, in the global
// preferences of the user or of the machine; English when neither is set.
SInt32 GetScriptVariable(SInt16 script, SInt16 selector);

// Relative order of two length-prefixed strings (-1, 0, 1); without case
// sensitivity upper and lower case letters are alike, without diacritic
// sensitivity accented letters are like their base letters.
SInt16 RelString(ConstStr255Param a, ConstStr255Param b, Boolean caseSensitive, Boolean diacSensitive);
Boolean EqualString(ConstStr255Param a, ConstStr255Param b, Boolean caseSensitive, Boolean diacSensitive);
// The localised order: letters by their base letter, then accents, then case.
SInt16 CompareString(ConstStr255Param a, ConstStr255Param b, const void* itl2 = nullptr);

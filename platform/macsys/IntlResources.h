#pragma once
// The Script Manager's international resources: the number format ('itl0').
#include "platform/cf/MacTypes.h"

using Handle = char**;

struct Intl0Rec {
  char decimalPt;
  char thousSep;
  char listSep;
  char currSym1;
  char currSym2;
  char currSym3;
  UInt8 currFmt;
  UInt8 dateOrder;
  UInt8 shrtDateFmt;
  char dateSep;
  UInt8 timeCycle;
  UInt8 timeFmt;
  char mornStr[4];
  char eveStr[4];
  char timeSep;
  char time1Suff;
  char time2Suff;
  char time3Suff;
  char time4Suff;
  char time5Suff;
  char time6Suff;
  char time7Suff;
  char time8Suff;
  UInt8 metricSys;
  SInt16 intl0Vers;
};
using Intl0Ptr = Intl0Rec*;
using Intl0Hndl = Intl0Ptr*;

// theID 0: the number format of the system's region, taken from AppleLocale
// in the machine's global preferences (/Library/Preferences/
// .GlobalPreferences.plist, or the user's); null when no region is set.
// Characters are Mac Roman. The handle stays valid for the process.
Handle GetIntlResource(SInt16 theID);

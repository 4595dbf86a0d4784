/*
 * Moves the DSL modem settings between the stored Setup dictionary, the variables in memory and
 * the record for the DSL bundle. Loading copies Setup into the variables; saving reads Setup
 * again, or takes the bundled default, and lays part of the variables over a copy of it. The
 * record is built from the variables alone, so it carries stored values only after a load, while
 * the annex query goes straight to the stored dictionary. Load and save share sGtiStandardStored,
 * which decides whether the modulation standard is written.
 */
#include "mac/tessarine/prefs/DSLPreferences.h"

#include <cstring>

#include "mac/tessarine/prefs/PrefsDomains.h"
#include "mac/tessarine/prefs/PrefsValues.h"
#include "mac/tessarine/utils/StCFRef.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/world/World.h"

namespace tessarine {

using namespace prefs;

namespace {

// The caller owns the result, which is null when nothing is stored. The any-user, current-host
// pair must match the one SyncPreferences writes with, or a save would land where no load looks.
CFPropertyListRef CopySetup() {
  return CFPreferencesCopyValue(CFSTR("Setup"), DSLDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
}

// Pairs a key with a pointer to member, so that one loop can load many fields. The pointer's type
// fixes the field's width, hence a second struct for the 8-bit settings.
struct Int16Key {
  CFStringRef key;
  SInt16 DSLPreferencesVariables::*field;
};
struct Int8Key {
  CFStringRef key;
  SInt8 DSLPreferencesVariables::*field;
};

// The modulation keys as the drivers spell them ("GtiExpandedEchange").
const Int16Key* GtiKeys() {
  static const Int16Key keys[] = {
      {CFSTR("GtiStandard"), &DSLPreferencesVariables::sGtiStandard},
      {CFSTR("GtiTrellis"), &DSLPreferencesVariables::sGtiTrellis},
      {CFSTR("GtiTxPowerAtten"), &DSLPreferencesVariables::sGtiTxPowerAtten},
      {CFSTR("GtiCodingGain"), &DSLPreferencesVariables::sGtiCodingGain},
      {CFSTR("GtiMaxBitsPerBin"), &DSLPreferencesVariables::sGtiMaxBitsPerBin},
      {CFSTR("GtiTxStartBin"), &DSLPreferencesVariables::sGtiTxStartBin},
      {CFSTR("GtiTxEndBin"), &DSLPreferencesVariables::sGtiTxEndBin},
      {CFSTR("GtiRxStartBin"), &DSLPreferencesVariables::sGtiRxStartBin},
      {CFSTR("GtiRxEndBin"), &DSLPreferencesVariables::sGtiRxEndBin},
      {CFSTR("GtiRxAdjustBin"), &DSLPreferencesVariables::sGtiRxAdjustBin},
      {CFSTR("GtiFramingStruct"), &DSLPreferencesVariables::sGtiFramingStruct},
      {CFSTR("GtiExpandedEchange"), &DSLPreferencesVariables::sGtiExpandedExchange},
      {CFSTR("GtiClockType"), &DSLPreferencesVariables::sGtiClockType},
      {CFSTR("GtiMaxDownRate"), &DSLPreferencesVariables::sGtiMaxDownRate},
  };
  return keys;
}
// Must equal the number of rows in GtiKeys(), which returns a bare pointer without a length: a
// larger value would read past the table, a smaller one would leave the last keys unloaded.
constexpr int kGtiKeys = 14;

}  // namespace

// Outside any process the variables come from the machine's own storage, so callers always get a
// usable reference.
DSLPreferencesVariables& DSLPreferences::Vars() {
  if (emu::Process* p = emu::CurrentProcess()) return p->Local<DSLPreferencesVariables>("DSLPreferences");
  return emu::ThisMachine().Local<DSLPreferencesVariables>("DSLPreferences");
}

void DSLPreferences::LoadPreferences() {
  StCFRef<CFPropertyListRef> stored(CopySetup());
  CFDictionaryRef setup = AsDictionary(stored);
  if (!setup) return;
  DSLPreferencesVariables& v = Vars();
  GetPString(CFDictionaryGetValue(setup, CFSTR("Annex")), v.sAnnex, sizeof v.sAnnex);
  const Int8Key bytes[] = {{CFSTR("AlternateSetting"), &DSLPreferencesVariables::sAlternateSetting},
                           {CFSTR("RFC1483Mode"), &DSLPreferencesVariables::sRFC1483Mode},
                           {CFSTR("RFC1577Enable"), &DSLPreferencesVariables::sRFC1577Enable},
                           {CFSTR("RFC2364Enable"), &DSLPreferencesVariables::sRFC2364Enable},
                           {CFSTR("RFC2364Mode"), &DSLPreferencesVariables::sRFC2364Mode},
                           {CFSTR("RFC2516Enable"), &DSLPreferencesVariables::sRFC2516Enable}};
  for (const auto& k : bytes) GetNumber(CFDictionaryGetValue(setup, k.key), &(v.*k.field));
  const Int16Key words[] = {{CFSTR("RxBufferCount"), &DSLPreferencesVariables::sRxBufferCount},
                            {CFSTR("TxBufferCount"), &DSLPreferencesVariables::sTxBufferCount},
                            {CFSTR("VCI"), &DSLPreferencesVariables::sVCI},
                            {CFSTR("VPI"), &DSLPreferencesVariables::sVPI},
                            {CFSTR("Version"), &DSLPreferencesVariables::sVersion}};
  for (const auto& k : words) GetNumber(CFDictionaryGetValue(setup, k.key), &(v.*k.field));
  GetPString(CFDictionaryGetValue(setup, CFSTR("Provider")), v.sProvider, sizeof v.sProvider);
  for (int i = 0; i < kGtiKeys; ++i) GetNumber(CFDictionaryGetValue(setup, GtiKeys()[i].key), &(v.*GtiKeys()[i].field));
  // Sets the baseline for SyncPreferences: with both fields equal, GtiStandard is written only if
  // it is changed after this load.
  v.sGtiStandardStored = v.sGtiStandard;
}

bool DSLPreferences::SyncPreferences() {
  DSLPreferencesVariables& v = Vars();
  StCFRef<CFPropertyListRef> stored(CopySetup());
  CFDictionaryRef base = AsDictionary(stored);
  // Declared outside the if because base only borrows the dictionary, which has to live until the
  // copy below is made.
  StCFRef<CFDictionaryRef> defaults;
  if (!base) {
    defaults.Reset(GetDefaultDSLPrefs());
    base = defaults;
  }
  // A property list read from the preferences is not to be modified, so the changes go into a
  // copy. Keys not set below, such as Annex, Provider and the buffer counts, pass through
  // unchanged; with neither a stored nor a default Setup the copy starts empty.
  StCFRef<CFMutableDictionaryRef> setup(base ? CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, base) : NewDictionary());
  SetNumber(setup, CFSTR("RFC1483Mode"), v.sRFC1483Mode);
  SetNumber(setup, CFSTR("RFC2364Enable"), v.sRFC2364Enable);
  SetNumber(setup, CFSTR("RFC2364Mode"), v.sRFC2364Mode);
  SetNumber(setup, CFSTR("RFC2516Enable"), v.sRFC2516Enable);
  SetNumber(setup, CFSTR("VCI"), v.sVCI);
  SetNumber(setup, CFSTR("VPI"), v.sVPI);
  SetNumber(setup, CFSTR("Version"), v.sVersion);
  // The ADSL panel chooses the modulation standard; the other modulation
  // keys are never set by the program and stay as stored.
  if (v.sGtiStandard != v.sGtiStandardStored) SetNumber(setup, CFSTR("GtiStandard"), v.sGtiStandard);
  // This only changes the cached preferences; the synchronise call below writes them out.
  CFPreferencesSetValue(CFSTR("Setup"), setup, DSLDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  if (!CFPreferencesSynchronize(DSLDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost)) return false;
  // Moved forward only after a successful write. If 1 was loaded and 2 chosen, a failed save
  // leaves 1 here, so the next save still sees a difference and sets GtiStandard again.
  v.sGtiStandardStored = v.sGtiStandard;
  return true;
}

// Reads the stored Setup directly, so it needs no earlier load. The match is exact: "a" or "AB"
// gives '?', as do a missing Setup and an Annex that is not a string.
char DSLPreferences::GetAnnexType() {
  StCFRef<CFPropertyListRef> stored(CopySetup());
  CFDictionaryRef setup = AsDictionary(stored);
  if (!setup) return '?';
  CFTypeRef annex = CFDictionaryGetValue(setup, CFSTR("Annex"));
  if (annex && CFGetTypeID(annex) == CFStringGetTypeID()) {
    if (CFEqual(annex, CFSTR("A"))) return 'A';
    if (CFEqual(annex, CFSTR("B"))) return 'B';
  }
  return '?';
}

CFDictionaryRef DSLPreferences::GetDefaultDSLPrefs() {
  CFBundleRef main = CFBundleGetMainBundle();
  if (!main) return nullptr;
  StCFRef<CFURLRef> url(CFBundleCopyResourceURL(main, DSLDomain(), CFSTR("plist"), nullptr));
  if (!url) return nullptr;
  CFDataRef raw = nullptr;
  SInt32 err = 0;
  if (!CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, url, &raw, nullptr, nullptr, &err) || !raw)
    return nullptr;
  StCFRef<CFDataRef> data(raw);
  StCFRef<CFPropertyListRef> plist(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr));
  CFDictionaryRef top = AsDictionary(plist);
  CFDictionaryRef setup = top ? AsDictionary(CFDictionaryGetValue(top, CFSTR("Setup"))) : nullptr;
  if (!setup) return nullptr;
  // The inner dictionary belongs to plist, which is released on return; this retain keeps it alive
  // and is the reference the caller must release.
  CFRetain(setup);
  return setup;
}

// Uses the variables as they stand and loads nothing itself. The record is reset first, so no old
// content survives in it. Each cast keeps the field's width and its bits: a 16-bit -1 arrives as
// 65535, an 8-bit -1 as 255.
void DSLPreferences::FillInTDSLPreferences(capibundle::tCardConfigRec* c) {
  if (!c) return;
  const DSLPreferencesVariables& v = Vars();
  *c = capibundle::tCardConfigRec();
  c->VPI = static_cast<UInt16>(v.sVPI);
  c->VCI = static_cast<UInt16>(v.sVCI);
  c->RFC1483Mode = static_cast<UInt8>(v.sRFC1483Mode);
  c->RFC1577Enable = static_cast<UInt8>(v.sRFC1577Enable);
  c->TxBufferCount = static_cast<UInt16>(v.sTxBufferCount);
  c->RxBufferCount = static_cast<UInt16>(v.sRxBufferCount);
  c->RFC2364Mode = static_cast<UInt8>(v.sRFC2364Mode);
  c->RFC2364Enable = static_cast<UInt8>(v.sRFC2364Enable);
  c->RFC2516Enable = static_cast<UInt8>(v.sRFC2516Enable);
  c->AlternateSetting = static_cast<UInt8>(v.sAlternateSetting);
  c->GtiStandard = static_cast<UInt16>(v.sGtiStandard);
  c->GtiTrellis = static_cast<UInt16>(v.sGtiTrellis);
  c->GtiTxPowerAtten = static_cast<UInt16>(v.sGtiTxPowerAtten);
  c->GtiCodingGain = static_cast<UInt16>(v.sGtiCodingGain);
  c->GtiMaxBitsPerBin = static_cast<UInt16>(v.sGtiMaxBitsPerBin);
  c->GtiTxStartBin = static_cast<UInt16>(v.sGtiTxStartBin);
  c->GtiTxEndBin = static_cast<UInt16>(v.sGtiTxEndBin);
  c->GtiRxStartBin = static_cast<UInt16>(v.sGtiRxStartBin);
  c->GtiRxEndBin = static_cast<UInt16>(v.sGtiRxEndBin);
  c->GtiRxAdjustBin = static_cast<UInt16>(v.sGtiRxAdjustBin);
  c->GtiFramingStruct = static_cast<UInt16>(v.sGtiFramingStruct);
  c->GtiExpandedExchange = static_cast<UInt16>(v.sGtiExpandedExchange);
  c->GtiClockType = static_cast<UInt16>(v.sGtiClockType);
  c->GtiMaxDownRate = static_cast<UInt16>(v.sGtiMaxDownRate);
  // MAC address and IsoMaxBWLimit stay 0: no setting fills them.
}

}  // namespace tessarine

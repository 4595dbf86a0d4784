#pragma once
// The kernel extensions' property lists: the D-channel protocol of the ISDN
// extension's personalities and the DSL setup of a DSL extension.
#include <cstdio>

#include "platform/cf/CoreFoundation.h"

namespace zelvanourtool {

constexpr const char* kISDNExtensionPlist = "/System/Library/Extensions/ZelvanourISDN.kext/Contents/Info.plist";
constexpr const char* kPrimaryRatePersonality = "Brisotta";
constexpr const char* kDSLPersonality = "FennowagonDSL";

// The D-channel protocol d into the primary-rate personality (primaryRate)
// or into every other personality that has one. 0, or the error of writing
// the list; a list that cannot be read is printed and is no error.
long WriteProtocol(std::FILE* err, bool primaryRate, SInt32 d);
// Prints "D-channel protocol: %d\n" with the matching personality's value
// (the last one visited; dictionaries are visited in file order), 0 when
// none matches or the list cannot be read.
void ReadProtocol(std::FILE* err, bool primaryRate);
// The preference value of key in domain (any user, current host) into the
// DSL personality of the list at target. 0, -1 or the write error.
long CopyPrefs(std::FILE* err, const char* domain, const char* key, const char* target);

// The list in the file, with mutable containers; null after a printed error.
CFMutableDictionaryRef GetPropertyList(std::FILE* err, CFURLRef url);
// 0 or the write error.
SInt32 WritePropertyList(CFPropertyListRef list, CFURLRef url);

struct ApplierContext {
  std::FILE* err;
  SInt32 protocol;
  bool primaryRate;
};
void ChangePropertyList(CFMutableDictionaryRef personalities, ApplierContext* context);
void ChangePropertyApplier(const void* key, const void* value, void* context);
void ReadPropertyList(CFDictionaryRef personalities, ApplierContext* context);
void ReadPropertyApplier(const void* key, const void* value, void* context);

}  // namespace zelvanourtool

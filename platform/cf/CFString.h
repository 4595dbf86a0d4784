/*
 * Declares the functions through which the program makes, reads, searches and edits strings held
 * behind opaque references. Text enters as C strings, Pascal strings, raw bytes, UniChar arrays or
 * a format, with byte input paired with the encoding that tells how to read it, and it leaves by
 * the matching getters. Indexes, lengths and ranges count UniChar units, not bytes of an encoding.
 * What a Create function returns belongs to the caller, who ends it with CFRelease. The editing
 * functions take a CFMutableStringRef, so a string to be edited starts from one of the two
 * CreateMutable functions.
 */
#pragma once
// CFString: immutable and mutable Unicode strings.
#include <cstdarg>

#include "platform/cf/CFBase.h"

using CFStringEncoding = UInt32;
enum : CFStringEncoding {
  kCFStringEncodingMacRoman = 0,
  kCFStringEncodingWindowsLatin1 = 0x0500,
  kCFStringEncodingISOLatin1 = 0x0201,
  kCFStringEncodingASCII = 0x0600,
  kCFStringEncodingUnicode = 0x0100,
  // The same value as kCFStringEncodingUnicode, so the two can't be told apart and can't both be
  // case labels in one switch.
  kCFStringEncodingUTF16 = 0x0100,
  kCFStringEncodingUTF16BE = 0x10000100,
  kCFStringEncodingUTF16LE = 0x14000100,
  kCFStringEncodingUTF8 = 0x08000100,
  kCFStringEncodingInvalidId = 0xFFFFFFFFu,
};

using CFStringCompareFlags = CFOptionFlags;
// Each value is a single bit, so options combine with |; 0 asks for a plain forward,
// case-sensitive match.
enum : CFStringCompareFlags {
  kCFCompareCaseInsensitive = 1,
  kCFCompareBackwards = 4,
  kCFCompareAnchored = 8,
  kCFCompareNonliteral = 16,
  kCFCompareLocalized = 32,
  kCFCompareNumerically = 64,
};

CFTypeID CFStringGetTypeID();

// The string constant of a literal; it lives for the whole run.
CFStringRef __CFStringMakeConstantString(const char* cStr);
// The empty literals on both sides join with cStr at compile time, so anything but a string
// literal, such as a char pointer, fails to compile.
#define CFSTR(cStr) __CFStringMakeConstantString("" cStr "")

// Null when the bytes are not valid in the encoding, for example "\xC3(" read as UTF-8.
CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding);
CFStringRef CFStringCreateWithPascalString(CFAllocatorRef alloc, ConstStr255Param pStr, CFStringEncoding encoding);
CFStringRef CFStringCreateWithCharacters(CFAllocatorRef alloc, const UniChar* chars, CFIndex numChars);
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean isExternalRepresentation);
CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef formatOptions, CFStringRef format, ...);
CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef alloc, CFDictionaryRef formatOptions,
                                                 CFStringRef format, va_list arguments);
CFStringRef CFStringCreateCopy(CFAllocatorRef alloc, CFStringRef str);
CFStringRef CFStringCreateWithSubstring(CFAllocatorRef alloc, CFStringRef str, CFRange range);
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef alloc, CFIndex maxLength);
// The tests pass 0 as maxLength for a copy that they then edit.
CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef alloc, CFIndex maxLength, CFStringRef str);

CFIndex CFStringGetLength(CFStringRef str);
UniChar CFStringGetCharacterAtIndex(CFStringRef str, CFIndex idx);
void CFStringGetCharacters(CFStringRef str, CFRange range, UniChar* buffer);
// Converts into buffer with a terminating NUL; false when it does not fit or
// a character has no form in the encoding.
Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding);
// The string's bytes in the encoding when they are at hand, else null.
const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding);
// bufferSize counts the leading length byte too: "Hello" needs 6 bytes, and a 5-byte buffer gives
// false. Text over 255 bytes can't be stored, as one byte holds the length.
Boolean CFStringGetPascalString(CFStringRef str, StringPtr buffer, CFIndex bufferSize, CFStringEncoding encoding);
CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding);
CFStringEncoding CFStringGetSystemEncoding();
Boolean CFStringIsEncodingAvailable(CFStringEncoding encoding);

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options);
CFComparisonResult CFStringCompareWithOptions(CFStringRef a, CFStringRef b, CFRange rangeToCompare,
                                              CFStringCompareFlags options);
// A string that is not found is reported by kCFNotFound in the location of the range.
CFRange CFStringFind(CFStringRef str, CFStringRef toFind, CFStringCompareFlags options);
Boolean CFStringFindWithOptions(CFStringRef str, CFStringRef toFind, CFRange rangeToSearch,
                                CFStringCompareFlags options, CFRange* result);
Boolean CFStringHasPrefix(CFStringRef str, CFStringRef prefix);
Boolean CFStringHasSuffix(CFStringRef str, CFStringRef suffix);
SInt32 CFStringGetIntValue(CFStringRef str);
double CFStringGetDoubleValue(CFStringRef str);
// Empty pieces are kept: "/Sets/a//b" split at "/" gives "", "Sets", "a", "" and "b".
CFArrayRef CFStringCreateArrayBySeparatingStrings(CFAllocatorRef alloc, CFStringRef str, CFStringRef separator);
CFStringRef CFStringCreateByCombiningStrings(CFAllocatorRef alloc, CFArrayRef array, CFStringRef separator);

void CFStringAppend(CFMutableStringRef str, CFStringRef appended);
void CFStringAppendCString(CFMutableStringRef str, const char* cStr, CFStringEncoding encoding);
void CFStringAppendCharacters(CFMutableStringRef str, const UniChar* chars, CFIndex numChars);
void CFStringAppendFormat(CFMutableStringRef str, CFDictionaryRef formatOptions, CFStringRef format, ...);
void CFStringInsert(CFMutableStringRef str, CFIndex idx, CFStringRef inserted);
void CFStringDelete(CFMutableStringRef str, CFRange range);
void CFStringReplace(CFMutableStringRef str, CFRange range, CFStringRef replacement);
void CFStringReplaceAll(CFMutableStringRef str, CFStringRef replacement);
// Returns how many matches were replaced.
CFIndex CFStringFindAndReplace(CFMutableStringRef str, CFStringRef toFind, CFStringRef replacement, CFRange range,
                               CFStringCompareFlags options);

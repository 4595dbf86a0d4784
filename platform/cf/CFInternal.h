#pragma once
// The built-in CF types of this layer. Private to platform/cf.
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/cf/CFArray.h"
#include "platform/cf/CFData.h"
#include "platform/cf/CFDate.h"
#include "platform/cf/CFDictionary.h"
#include "platform/cf/CFNumber.h"
#include "platform/cf/CFRuntime.h"
#include "platform/cf/CFString.h"

struct __CFString final : cf::Object {
  static constexpr CFTypeID kTypeID = cf::kTypeString;
  __CFString(std::u16string s, bool isMutable) : Object(kTypeID, isMutable), chars(std::move(s)) {}
  bool Equal(const Object& other) const override;
  CFHashCode Hash() const override;
  std::string Describe() const override;

  std::u16string chars;
  // CFStringGetCStringPtr of an immutable string: its bytes, made once.
  mutable std::once_flag cstrOnce;
  mutable std::string cstrMacRoman, cstrUtf8;
  mutable bool cstrMacRomanOk = false;
};

struct __CFNumber final : cf::Object {
  static constexpr CFTypeID kTypeID = cf::kTypeNumber;
  __CFNumber() : Object(kTypeID, false) {}
  bool Equal(const Object& other) const override;
  CFHashCode Hash() const override;
  std::string Describe() const override;

  CFNumberType type = kCFNumberSInt32Type;  // canonical type
  bool isFloat = false;
  std::int64_t i = 0;
  double d = 0;
};

struct __CFBoolean final : cf::Object {
  static constexpr CFTypeID kTypeID = cf::kTypeBoolean;
  explicit __CFBoolean(bool v) : Object(kTypeID, false), value(v) { MakeImmortal(); }
  std::string Describe() const override { return value ? "true" : "false"; }
  bool value;
};

struct __CFData final : cf::Object {
  static constexpr CFTypeID kTypeID = cf::kTypeData;
  __CFData(std::vector<UInt8> b, bool isMutable) : Object(kTypeID, isMutable), bytes(std::move(b)) {}
  bool Equal(const Object& other) const override;
  CFHashCode Hash() const override;
  std::string Describe() const override;
  std::vector<UInt8> bytes;
};

struct __CFDate final : cf::Object {
  static constexpr CFTypeID kTypeID = cf::kTypeDate;
  explicit __CFDate(CFAbsoluteTime t) : Object(kTypeID, false), at(t) {}
  bool Equal(const Object& other) const override;
  CFHashCode Hash() const override;
  std::string Describe() const override;
  CFAbsoluteTime at;
};

struct __CFArray final : cf::Object {
  static constexpr CFTypeID kTypeID = cf::kTypeArray;
  explicit __CFArray(bool isMutable) : Object(kTypeID, isMutable) {}
  ~__CFArray() override;
  bool Equal(const Object& other) const override;
  CFHashCode Hash() const override { return static_cast<CFHashCode>(values.size()); }
  std::string Describe() const override;
  std::vector<CFTypeRef> values;  // each retained
};

struct __CFDictionary final : cf::Object {
  static constexpr CFTypeID kTypeID = cf::kTypeDictionary;
  explicit __CFDictionary(bool isMutable) : Object(kTypeID, isMutable) {}
  ~__CFDictionary() override;
  bool Equal(const Object& other) const override;
  CFHashCode Hash() const override { return static_cast<CFHashCode>(entries.size()); }
  std::string Describe() const override;

  // Entries in insertion order, keys and values retained; the index maps a
  // key's hash to the positions of the entries with that hash.
  std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
  std::unordered_multimap<CFHashCode, std::size_t> index;

  long Find(CFTypeRef key) const;  // position or -1
  void Set(CFTypeRef key, CFTypeRef value);
  void Remove(CFTypeRef key);
  void Clear();
  void Reindex();
};

namespace cf {
// UTF-8 of a string (lossless).
std::string Utf8Of(const std::u16string& s);
// UTF-16 of UTF-8 text; false when the text is not valid UTF-8.
bool FromUtf8(std::string_view utf8, std::u16string& out);
__CFString* NewString(std::u16string s, bool isMutable = false);

// ---- property lists (CFPropertyList.cpp, CFBinaryPropertyList.cpp) ----

constexpr int kMaxPropertyListDepth = 256;
// The position of a UTF-16 unit that is half of no surrogate pair, or npos.
std::size_t FindLoneSurrogate(const std::u16string& s);
bool IsBinaryPropertyList(const UInt8* bytes, std::size_t size);
// The list in the binary data (bplist00), or null with the reason in error.
CFTypeRef ReadBinaryPropertyList(const UInt8* bytes, std::size_t size, CFOptionFlags mutability, std::string& error);
// Appends the list in the binary format; false with the reason in error.
bool WriteBinaryPropertyList(CFTypeRef list, std::vector<UInt8>& out, std::string& error);
}  // namespace cf

/*
 * Implements byte buffers on a std::vector. The functions cast the opaque reference, check lengths
 * and ranges, and then read or edit the vector in place; the object itself supplies content
 * equality, a hash and a hex description. A copy of an immutable buffer shares the object, while a
 * mutable one has its bytes duplicated.
 */
#include <cstdio>
#include <cstring>

#include "platform/cf/CFInternal.h"

using cf::Fail;

namespace {
const __CFData* Dat(CFDataRef d, const char* fn) { return cf::Cast<__CFData>(d, fn); }
__CFData* MutDat(CFMutableDataRef d, const char* fn) { return cf::CastMutable<__CFData>(d, fn); }
}  // namespace

bool __CFData::Equal(const Object& other) const { return bytes == static_cast<const __CFData&>(other).bytes; }

CFHashCode __CFData::Hash() const {
  CFHashCode h = 1469598103934665603ull;
  // Only the first 64 bytes are mixed in, which bounds the cost for large buffers. Two buffers of
  // equal length that differ only after those bytes collide, and Equal has to tell them apart.
  for (std::size_t i = 0; i < bytes.size() && i < 64; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
  return h ^ bytes.size();
}

std::string __CFData::Describe() const {
  std::string s = "<";
  char buf[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Groups by four bytes: the bytes 1 to 5 give "<01020304 05>".
    if (i && i % 4 == 0) s += ' ';
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    s += buf;
  }
  return s + ">";
}

CFTypeID CFDataGetTypeID() { return cf::kTypeData; }

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  if (length < 0 || (length > 0 && !bytes)) Fail("CFDataCreate", "bad bytes");
  return new __CFData(std::vector<UInt8>(bytes, bytes + length), false);
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef data) {
  const __CFData* d = Dat(data, "CFDataCreateCopy");
  if (!d->IsMutable()) {
    CFRetain(data);
    return data;
  }
  return new __CFData(d->bytes, false);
}

// Starts empty whatever capacity is asked for, so CFDataSetLength has to make room before bytes
// are written through the mutable pointer.
CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex) { return new __CFData({}, true); }

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex, CFDataRef data) {
  return new __CFData(Dat(data, "CFDataCreateMutableCopy")->bytes, true);
}

CFIndex CFDataGetLength(CFDataRef data) { return static_cast<CFIndex>(Dat(data, "CFDataGetLength")->bytes.size()); }

const UInt8* CFDataGetBytePtr(CFDataRef data) { return Dat(data, "CFDataGetBytePtr")->bytes.data(); }

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef data) { return MutDat(data, "CFDataGetMutableBytePtr")->bytes.data(); }

void CFDataGetBytes(CFDataRef data, CFRange range, UInt8* buffer) {
  const __CFData* d = Dat(data, "CFDataGetBytes");
  if (range.location < 0 || range.length < 0 || static_cast<std::size_t>(range.location + range.length) > d->bytes.size())
    Fail("CFDataGetBytes", "range outside the data");
  if (range.length) std::memcpy(buffer, d->bytes.data() + range.location, static_cast<std::size_t>(range.length));
}

void CFDataSetLength(CFMutableDataRef data, CFIndex length) {
  if (length < 0) Fail("CFDataSetLength", "negative length");
  // Growth is filled with zeros; shrinking drops the tail.
  MutDat(data, "CFDataSetLength")->bytes.resize(static_cast<std::size_t>(length), 0);
}

void CFDataAppendBytes(CFMutableDataRef data, const UInt8* bytes, CFIndex length) {
  __CFData* d = MutDat(data, "CFDataAppendBytes");
  if (length < 0 || (length > 0 && !bytes)) Fail("CFDataAppendBytes", "bad bytes");
  d->bytes.insert(d->bytes.end(), bytes, bytes + length);
}

void CFDataReplaceBytes(CFMutableDataRef data, CFRange range, const UInt8* newBytes, CFIndex newLength) {
  __CFData* d = MutDat(data, "CFDataReplaceBytes");
  if (range.location < 0 || range.length < 0 || static_cast<std::size_t>(range.location + range.length) > d->bytes.size() ||
      newLength < 0)
    Fail("CFDataReplaceBytes", "range outside the data");
  // Copied first, as newBytes may point into this same buffer, which the erase shifts. Replacing
  // {1, 2} of 01 02 03 04 with AA gives 01 AA 04; a zero range.length only inserts, a zero
  // newLength only deletes.
  std::vector<UInt8> rep(newBytes, newBytes + newLength);
  d->bytes.erase(d->bytes.begin() + range.location, d->bytes.begin() + range.location + range.length);
  d->bytes.insert(d->bytes.begin() + range.location, rep.begin(), rep.end());
}

/*
 * Implements numbers and booleans. A number is held as either a 64-bit integer or a double, beside
 * a canonical type that records its width. CFNumberCreate reads the caller's bytes into that form,
 * and CFNumberGetValue converts back through StoreInt or StoreFloat, which clamp or round where
 * needed. Equality, hashing and comparison go through AsInt, so that an integral double can match
 * the integer of the same value.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/cf/CFInternal.h"

namespace {

using cf::Fail;

bool IntegralInRange(double d, double lo, double hi) { return std::isfinite(d) && d == std::trunc(d) && d >= lo && d <= hi; }

template <class T>
bool StoreInt(const __CFNumber* n, void* out) {
  constexpr double lo = static_cast<double>(std::numeric_limits<T>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<T>::max());
  T v;
  bool exact;
  if (n->isFloat) {
    double d = n->d;
    // NaN is written as 0; the exactness test looks at the original n->d, so it still yields
    // false.
    if (std::isnan(d)) d = 0;
    double t = std::trunc(d);
    // For a 64-bit T, hi rounds up to 2^63, one more than T can hold, so t >= hi must clamp;
    // casting it would be undefined.
    if (t < lo) v = std::numeric_limits<T>::min();
    else if (t >= hi) v = std::numeric_limits<T>::max();
    else v = static_cast<T>(t);
    exact = IntegralInRange(n->d, lo, hi) && static_cast<double>(v) == n->d;
  } else {
    std::int64_t i = n->i;
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) v = std::numeric_limits<T>::min();
    else if (i > static_cast<std::int64_t>(std::numeric_limits<T>::max())) v = std::numeric_limits<T>::max();
    else v = static_cast<T>(i);
    exact = static_cast<std::int64_t>(v) == i;
  }
  std::memcpy(out, &v, sizeof v);
  return exact;
}

template <class T>
bool StoreFloat(const __CFNumber* n, void* out) {
  T v = n->isFloat ? static_cast<T>(n->d) : static_cast<T>(n->i);
  bool exact;
  if (n->isFloat) {
    // 0.5 survives as a float, 0.1 does not. NaN needs its own test because it never equals
    // itself.
    exact = std::isnan(n->d) || static_cast<double>(v) == n->d;
  } else {
    // 16777217 becomes 16777216 as a float and so is inexact. The way back avoids int64, because v
    // may have rounded up to 2^63, which int64 cannot hold.
    long double back = static_cast<long double>(v);
    exact = back == static_cast<long double>(n->i);
  }
  std::memcpy(out, &v, sizeof v);
  return exact;
}

// The value as a comparable pair: integral values compare as integers.
bool AsInt(const __CFNumber* n, std::int64_t& out) {
  if (!n->isFloat) {
    out = n->i;
    return true;
  }
  // The upper bound is 2^63 - 1024, the largest double below 2^63, so the cast cannot overflow.
  if (IntegralInRange(n->d, -9223372036854775808.0, 9223372036854774784.0)) {
    out = static_cast<std::int64_t>(n->d);
    return true;
  }
  return false;
}

int CompareNumbers(const __CFNumber* a, const __CFNumber* b) {
  std::int64_t x, y;
  // Integers are compared as integers because a double has 53 bits of precision: 9007199254740993
  // and 9007199254740992 would look equal as doubles.
  if (AsInt(a, x) && AsInt(b, y)) return x < y ? -1 : x > y ? 1 : 0;
  double dx = a->isFloat ? a->d : static_cast<double>(a->i);
  double dy = b->isFloat ? b->d : static_cast<double>(b->i);
  if (dx < dy) return -1;
  if (dx > dy) return 1;
  return 0;
}

const __CFNumber* Num(CFNumberRef n, const char* fn) { return cf::Cast<__CFNumber>(n, fn); }

// kCFBooleanTrue and kCFBooleanFalse hand out these addresses. The constructor makes both
// immortal, since a release must not free static storage.
const __CFBoolean kTrue(true);
const __CFBoolean kFalse(false);

}  // namespace

bool __CFNumber::Equal(const Object& other) const {
  const auto& o = static_cast<const __CFNumber&>(other);
  // Two floats compare directly, with NaN equal to NaN. Otherwise both must be integral: 3 equals
  // 3.0, but 3 and 3.5 differ.
  if (isFloat && o.isFloat) return d == o.d || (std::isnan(d) && std::isnan(o.d));
  std::int64_t x, y;
  if (AsInt(this, x) && AsInt(&o, y)) return x == y;
  return false;
}

CFHashCode __CFNumber::Hash() const {
  std::int64_t x;
  // 3 and 3.0 are equal, so they have to share a hash; the raw bits serve only doubles that AsInt
  // rejects.
  if (AsInt(this, x)) return static_cast<CFHashCode>(x);
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return static_cast<CFHashCode>(bits);
}

std::string __CFNumber::Describe() const {
  char buf[64];
  if (isFloat) std::snprintf(buf, sizeof buf, "%.17g", d);
  else std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(i));
  return buf;
}

CFTypeID CFNumberGetTypeID() { return cf::kTypeNumber; }

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* p) {
  if (!p) Fail("CFNumberCreate", "null value");
  auto* n = new __CFNumber();
  auto setInt = [&](std::int64_t v, CFNumberType canonical) {
    n->i = v;
    n->type = canonical;
  };
  // The type decides how many bytes are read from p, and memcpy frees p from any alignment.
  // Aliases such as the char and int types fold into a fixed-width type, which CFNumberGetType
  // later returns.
  switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType: {
      std::int8_t v;
      std::memcpy(&v, p, sizeof v);
      setInt(v, kCFNumberSInt8Type);
      break;
    }
    case kCFNumberSInt16Type:
    case kCFNumberShortType: {
      std::int16_t v;
      std::memcpy(&v, p, sizeof v);
      setInt(v, kCFNumberSInt16Type);
      break;
    }
    case kCFNumberSInt32Type:
    case kCFNumberIntType: {
      std::int32_t v;
      std::memcpy(&v, p, sizeof v);
      setInt(v, kCFNumberSInt32Type);
      break;
    }
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType: {
      std::int64_t v;
      std::memcpy(&v, p, sizeof v);
      setInt(v, kCFNumberSInt64Type);
      break;
    }
    case kCFNumberLongType:
    case kCFNumberCFIndexType: {
      long v;
      std::memcpy(&v, p, sizeof v);
      setInt(v, sizeof(long) == 8 ? kCFNumberSInt64Type : kCFNumberSInt32Type);
      break;
    }
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: {
      float v;
      std::memcpy(&v, p, sizeof v);
      n->isFloat = true;
      n->d = v;
      n->type = kCFNumberFloat32Type;
      break;
    }
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: {
      double v;
      std::memcpy(&v, p, sizeof v);
      n->isFloat = true;
      n->d = v;
      n->type = kCFNumberFloat64Type;
      break;
    }
    default:
      // Nothing else owns n yet, and Fail must not come back to the return below, so it is freed
      // first.
      delete n;
      Fail("CFNumberCreate", "unknown number type");
  }
  return n;
}

CFNumberType CFNumberGetType(CFNumberRef number) { return Num(number, "CFNumberGetType")->type; }

CFIndex CFNumberGetByteSize(CFNumberRef number) {
  switch (Num(number, "CFNumberGetByteSize")->type) {
    case kCFNumberSInt8Type: return 1;
    case kCFNumberSInt16Type: return 2;
    case kCFNumberSInt32Type:
    case kCFNumberFloat32Type: return 4;
    default: return 8;
  }
}

Boolean CFNumberIsFloatType(CFNumberRef number) { return Num(number, "CFNumberIsFloatType")->isFloat; }

// p needs room for the requested type, not the stored one, and is written even when the result is
// false.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* p) {
  const __CFNumber* n = Num(number, "CFNumberGetValue");
  if (!p) Fail("CFNumberGetValue", "null value pointer");
  switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType: return StoreInt<std::int8_t>(n, p);
    case kCFNumberSInt16Type:
    case kCFNumberShortType: return StoreInt<std::int16_t>(n, p);
    case kCFNumberSInt32Type:
    case kCFNumberIntType: return StoreInt<std::int32_t>(n, p);
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType: return StoreInt<std::int64_t>(n, p);
    case kCFNumberLongType:
    case kCFNumberCFIndexType: return StoreInt<long>(n, p);
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: return StoreFloat<float>(n, p);
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType: return StoreFloat<double>(n, p);
    default: Fail("CFNumberGetValue", "unknown number type");
  }
}

CFComparisonResult CFNumberCompare(CFNumberRef a, CFNumberRef b, void*) {
  int c = CompareNumbers(Num(a, "CFNumberCompare"), Num(b, "CFNumberCompare"));
  return c < 0 ? kCFCompareLessThan : c > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

CFTypeID CFBooleanGetTypeID() { return cf::kTypeBoolean; }
const CFBooleanRef kCFBooleanTrue = &kTrue;
const CFBooleanRef kCFBooleanFalse = &kFalse;

Boolean CFBooleanGetValue(CFBooleanRef b) { return cf::Cast<__CFBoolean>(b, "CFBooleanGetValue")->value; }

#pragma once
// The driver's text routines: a bounded printf-style format engine and the
// small string helpers used everywhere in zelvwan.
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "platform/nt/NtDef.h"

namespace zelvwan {

// One argument of the format engine, kept with its kind so that a
// conversion never reads an argument as something it is not.
struct FmtArg {
  enum Kind : std::uint8_t { kNone, kSigned, kUnsigned, kPointer, kText, kWideText };
  Kind kind = kNone;
  union {
    std::int64_t i;
    std::uint64_t u;
    const void* p;
    const char* s;
    const char16_t* w;
  };
  FmtArg() : u(0) {}
};

template <class T>
FmtArg MakeFmtArg(const T& v) {
  FmtArg a;
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    a.kind = FmtArg::kText;
    a.s = v;
  } else if constexpr (std::is_same_v<D, const char16_t*> || std::is_same_v<D, char16_t*>) {
    a.kind = FmtArg::kWideText;
    a.w = v;
  } else if constexpr (std::is_pointer_v<D> || std::is_null_pointer_v<D>) {
    a.kind = FmtArg::kPointer;
    a.p = static_cast<const void*>(v);
  } else if constexpr (std::is_enum_v<D>) {
    a.kind = FmtArg::kSigned;
    a.i = static_cast<std::int64_t>(v);
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = FmtArg::kSigned;
    a.i = v;
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = FmtArg::kUnsigned;
    a.u = v;
  } else {
    static_assert(std::is_integral_v<D>, "unsupported format argument");
  }
  return a;
}
// Character arrays decay to texts.
template <std::size_t N>
FmtArg MakeFmtArg(const char (&v)[N]) {
  return MakeFmtArg(static_cast<const char*>(v));
}
template <std::size_t N>
FmtArg MakeFmtArg(char (&v)[N]) {
  return MakeFmtArg(static_cast<const char*>(v));
}

// The format engine: flags ' ', '#', '+', '-', '0', width and precision
// (digits or '*'), the size letters h, l and L (ignored), and c, d, i, u, o,
// x, X, p (8 hex digits with leading zeros when no width is given), s, S (a
// UTF-16 text printed as 8-bit characters), n and %%; any other conversion
// prints '%' and the character. Integers are 32-bit as in the driver's
// compiler. 'n' stores nothing. A missing argument reads as 0 or an empty
// text. The output is cut to size - 1 characters and always terminated
// (when size > 0); the result is the number of characters written.
std::size_t VFormat(char* destination, std::size_t size, const char* format, std::span<const FmtArg> args);

template <class... A>
std::size_t SPrintf(char* destination, std::size_t size, const char* format, const A&... args) {
  const FmtArg list[] = {MakeFmtArg(args)..., FmtArg()};
  return VFormat(destination, size, format, std::span<const FmtArg>(list, sizeof...(A)));
}
template <std::size_t N, class... A>
std::size_t SPrintf(char (&destination)[N], const char* format, const A&... args) {
  return SPrintf(static_cast<char*>(destination), N, format, args...);
}

// 0 equal, -1 when a is smaller or either is null (also when both are), 1
// when a is greater; at most n characters.
int StrNCmp(const char* a, const char* b, std::size_t n);
// The same over the whole texts, ASCII letters compared without case.
int StrICmp(const char* a, const char* b);
// Copies at most n characters and always terminates (destination has n + 1 bytes).
void StrNCpy(char* destination, const char* source, std::size_t n);
const char* StrChr(const char* text, char c);
// Unsigned value of the leading decimal digits.
ULONG AsciiToInt(const char* text);
// Digit count written; a negative value or a radix outside 2 … 16 gives 0.
int IntToStr(LONG value, char* destination, int radix);
std::size_t WideStrLen(const char16_t* text);

}  // namespace zelvwan

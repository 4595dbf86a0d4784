/*
 * Formats printf-style text into a buffer of fixed size and offers a few small string helpers
 * beside it. VFormat reads each conversion into a Spec, takes its arguments in order from one
 * span, and hands them to EmitNumber or EmitText, which write through Out. Out drops what does not
 * fit, and its Finish, called last, sets the terminating NUL. Numbers are cut to 32 bits before
 * they are printed. The string helpers keep no state and accept null pointers.
 */
#include "windows/zelvwan/core/Text.h"

#include <algorithm>
#include <cstring>

namespace zelvwan {

namespace {

// Holds n_ <= cap_ at all times, with cap_ one less than the buffer so that the NUL has its place:
// a size of 8 stores 7 characters. With a null buffer or size 0, ok_ is false and nothing is
// written.
class Out {
 public:
  Out(char* d, std::size_t size) : d_(d), cap_(size ? size - 1 : 0), ok_(d && size) {}
  void Put(char c) {
    if (ok_ && n_ < cap_) d_[n_++] = c;
  }
  void Append(const char* text, std::size_t count) {
    count = Room(count);
    if (count > 4) {
      std::memcpy(d_ + n_, text, count);
    } else {
      for (std::size_t i = 0; i < count; ++i) d_[n_ + i] = text[i];  // digits and the like: no call
    }
    n_ += count;
  }
  void Repeat(char c, int count) {
    std::size_t n = count > 0 ? Room(static_cast<std::size_t>(count)) : 0;
    if (!n) return;
    std::memset(d_ + n_, c, n);
    n_ += n;
  }
  // Returns the characters stored, without the NUL. Unlike snprintf, the result does not tell how
  // long the full text would have been.
  std::size_t Finish() {
    if (ok_) d_[n_] = 0;
    return n_;
  }

 private:
  // The subtraction cannot wrap, because n_ never passes cap_; each writer has to go through this
  // limit or make the same test.
  std::size_t Room(std::size_t wanted) const { return ok_ ? std::min(wanted, cap_ - n_) : 0; }

  char* d_;
  std::size_t cap_;
  std::size_t n_ = 0;
  bool ok_;
};

// Widths and precisions are bounded: a field never gets wider than this.
constexpr int kMaxField = 4096;
// Limiting after every digit also prevents overflow: value is at most 4096 on entry, so v reaches
// at most 40969. "99999" goes 9, 99, 999, 4096, 4096.
int Accumulate(int value, char digit) {
  int v = value * 10 + (digit - '0');
  return v > kMaxField ? kMaxField : v;
}

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  // -1 means not given, which differs from 0: "%.0d" prints nothing for the value 0, while "%d"
  // prints "0".
  int width = -1, precision = -1;
};

// Any kind of argument can serve any number conversion; text gives its address. The callers keep
// the low 32 bits, so a signed -1 prints as ffffffff with %x.
std::uint64_t AsBits(const FmtArg& a) {
  switch (a.kind) {
    case FmtArg::kSigned: return static_cast<std::uint64_t>(a.i);
    case FmtArg::kUnsigned: return a.u;
    case FmtArg::kPointer: return reinterpret_cast<std::uintptr_t>(a.p);
    case FmtArg::kText: return reinterpret_cast<std::uintptr_t>(a.s);
    case FmtArg::kWideText: return reinterpret_cast<std::uintptr_t>(a.w);
    default: return 0;
  }
}

// The digits of a magnitude, written backwards so that they end at end;
// the result is the first digit. Each base has its constant divisor.
char* Digits(char* end, std::uint32_t magnitude, unsigned base, bool upper) {
  char* digits = end;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // The loops test at their end so that 0 still gives one digit. The caller's buffer must hold the
  // longest result, which is 11 digits for 32 bits in octal.
  switch (base) {
    case 16:
      do {
        *--digits = set[magnitude & 15];
        magnitude >>= 4;
      } while (magnitude);
      break;
    case 8:
      do {
        *--digits = set[magnitude & 7];
        magnitude >>= 3;
      } while (magnitude);
      break;
    default:
      do {
        *--digits = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
      } while (magnitude);
      break;
  }
  return digits;
}

// A conversion with no flag, width or precision: the digits alone.
bool Plain(const Spec& s) { return s.width < 0 && s.precision < 0 && !s.plus && !s.space && !s.alt; }

// The order of output is spaces, sign, prefix, zeros, digits, trailing spaces. "%+08d" with 42 has
// a body of 3 and a pad of 5, and since the zeros follow the sign it gives "+0000042".
void EmitNumber(Out& out, const Spec& s, std::uint32_t magnitude, bool negative, unsigned base, bool upper,
                const char* prefix) {
  char buffer[40];
  char* end = buffer + sizeof buffer;
  char* digits = Digits(end, magnitude, base, upper);
  int n = static_cast<int>(end - digits);
  if (s.precision == 0 && n == 1 && digits[0] == '0') n = 0;
  int zeros = s.precision > n ? s.precision - n : 0;
  char sign = negative ? '-' : s.plus ? '+' : s.space ? ' ' : 0;
  int prefixLen = 0;
  while (prefix && prefix[prefixLen]) ++prefixLen;
  int body = n + zeros + (sign ? 1 : 0) + prefixLen;
  int pad = s.width > body ? s.width - body : 0;
  // A precision or left alignment switches off the 0 flag: "%08.5d" with 42 gives three spaces and
  // "00042".
  bool zeroPad = s.zero && !s.left && s.precision < 0;
  if (!s.left && !zeroPad) out.Repeat(' ', pad);
  if (sign) out.Put(sign);
  out.Append(prefix ? prefix : "", static_cast<std::size_t>(prefixLen));
  if (zeroPad) out.Repeat('0', pad);
  out.Repeat('0', zeros);
  out.Append(digits, static_cast<std::size_t>(n));
  if (s.left) out.Repeat(' ', pad);
}

void EmitText(Out& out, const Spec& s, const FmtArg& a) {
  const char* narrow = nullptr;
  const char16_t* wide = nullptr;
  if (a.kind == FmtArg::kText) narrow = a.s;
  else if (a.kind == FmtArg::kWideText) wide = a.w;
  // A null text or an argument that is no text prints "(null)", so a number is never followed as a
  // pointer. A kNone argument prints only its padding.
  if (!narrow && !wide && a.kind != FmtArg::kNone) narrow = "(null)";
  auto at = [&](int i) -> char {
    if (narrow) return narrow[i];
    char16_t c = wide[i];
    // Each 16-bit unit gives one character, so a surrogate pair becomes two question marks.
    return c <= 0xFF ? static_cast<char>(c) : '?';
  };
  int len = 0;
  // The precision is tested before the character is read, so "%.4s" may be given four characters
  // without a NUL.
  if (narrow || wide)
    while ((s.precision < 0 || len < s.precision) && at(len)) ++len;
  int pad = s.width > len ? s.width - len : 0;
  if (!s.left) out.Repeat(' ', pad);
  if (narrow) {
    out.Append(narrow, static_cast<std::size_t>(len));
  } else {
    for (int i = 0; i < len; ++i) out.Put(at(i));
  }
  if (s.left) out.Repeat(' ', pad);
}

}  // namespace

std::size_t VFormat(char* destination, std::size_t size, const char* format, std::span<const FmtArg> args) {
  Out out(destination, size);
  if (!format) return out.Finish();
  std::size_t next = 0;
  // Width, precision and value are taken in this order when stars are used. Arguments left over
  // are ignored, and missing ones become a default FmtArg.
  auto take = [&]() -> FmtArg { return next < args.size() ? args[next++] : FmtArg(); };
  for (const char* f = format; *f; ++f) {
    if (*f != '%') {
      const char* end = std::strchr(f, '%');
      if (!end) end = f + std::strlen(f);
      out.Append(f, static_cast<std::size_t>(end - f));
      // The loop's own increment then lands on the percent sign, or on the NUL that ends the
      // format.
      f = end - 1;
      continue;
    }
    const char* start = f;
    ++f;
    Spec s;
    for (;; ++f) {
      if (*f == '-') s.left = true;
      else if (*f == '+') s.plus = true;
      else if (*f == ' ') s.space = true;
      else if (*f == '#') s.alt = true;
      else if (*f == '0') s.zero = true;
      else break;
    }
    if (*f == '*') {
      std::int32_t w = static_cast<std::int32_t>(AsBits(take()));
      // A negative star width means left alignment with the positive width. INT32_MIN has no
      // positive counterpart and gets the limit instead.
      if (w < 0) {
        s.left = true;
        w = w == INT32_MIN ? kMaxField : -w;
      }
      s.width = w > kMaxField ? kMaxField : w;
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') s.width = Accumulate(s.width < 0 ? 0 : s.width, *f++);
    }
    if (*f == '.') {
      ++f;
      s.precision = 0;
      if (*f == '*') {
        std::int32_t p = static_cast<std::int32_t>(AsBits(take()));
        s.precision = p < 0 ? -1 : (p > kMaxField ? kMaxField : p);
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') s.precision = Accumulate(s.precision, *f++);
      }
    }
    while (*f == 'h' || *f == 'l' || *f == 'L') ++f;
    // The length letters before this were skipped without effect, so %hd does not cut to 16 bits.
    switch (*f) {
      case 'd':
      case 'i': {
        std::int32_t v = static_cast<std::int32_t>(AsBits(take()));
        // Negating as unsigned gives 2147483648 for INT32_MIN, where a signed negation would
        // overflow.
        std::uint32_t m = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
        // Plain ignores the left and zero flags, since without a width there is nothing to pad.
        if (v >= 0 && Plain(s)) {
          char buffer[12];
          char* digits = Digits(buffer + sizeof buffer, m, 10, false);
          out.Append(digits, static_cast<std::size_t>(buffer + sizeof buffer - digits));
        } else {
          EmitNumber(out, s, m, v < 0, 10, false, nullptr);
        }
        break;
      }
      case 'u': EmitNumber(out, s, static_cast<std::uint32_t>(AsBits(take())), false, 10, false, nullptr); break;
      case 'o': {
        std::uint32_t v = static_cast<std::uint32_t>(AsBits(take()));
        EmitNumber(out, s, v, false, 8, false, s.alt && v ? "0" : nullptr);
        break;
      }
      case 'x':
      case 'X': {
        std::uint32_t v = static_cast<std::uint32_t>(AsBits(take()));
        bool upper = *f == 'X';
        if (Plain(s)) {
          char buffer[12];
          char* digits = Digits(buffer + sizeof buffer, v, 16, upper);
          out.Append(digits, static_cast<std::size_t>(buffer + sizeof buffer - digits));
        } else {
          EmitNumber(out, s, v, false, 16, upper, s.alt && v ? (upper ? "0X" : "0x") : nullptr);
        }
        break;
      }
      case 'p': {
        Spec p = s;
        // A bare %p prints at least eight upper-case digits, for example 00001234.
        if (p.width < 0 && p.precision < 0) p.precision = 8;
        EmitNumber(out, p, static_cast<std::uint32_t>(AsBits(take())), false, 16, true, nullptr);
        break;
      }
      case 'c': {
        Spec c = s;
        int pad = c.width > 1 ? c.width - 1 : 0;
        if (!c.left) out.Repeat(' ', pad);
        out.Put(static_cast<char>(AsBits(take())));
        if (c.left) out.Repeat(' ', pad);
        break;
      }
      // Narrow or wide is decided by the argument's kind and not by the letter, so %s and %S do
      // the same.
      case 's': EmitText(out, s, take()); break;
      case 'S': EmitText(out, s, take()); break;
      // The argument is consumed but nothing is stored through it; the conversions that follow
      // keep their own arguments.
      case 'n': take(); break;
      case '%': out.Put('%'); break;
      case 0:
        // A format that ends inside a conversion prints what it had.
        for (const char* c = start; c < f; ++c) out.Put(*c);
        // Stepping back lets the loop's increment reach the NUL again; without it the loop would
        // read past the end of the format.
        --f;
        break;
      default:
        // An unknown conversion takes no argument: "%zu" comes out as it stands, and the next
        // conversion gets the value meant for it.
        out.Put('%');
        out.Put(*f);
        break;
    }
  }
  return out.Finish();
}

// A null on either side gives -1, even when both are null, so the result is no ordering for null
// pointers.
int StrNCmp(const char* a, const char* b, std::size_t n) {
  if (!a || !b) return -1;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
  return 0;
}

// Only A to Z are folded; octets above 127 are compared as they are.
int StrICmp(const char* a, const char* b) {
  if (!a || !b) return -1;
  for (std::size_t i = 0;; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

// Writes up to n + 1 octets: with n = 4, "abcdef" becomes "abcd" and a NUL at index 4, so the
// destination needs five. Unlike strncpy it terminates the text and does not fill the rest.
void StrNCpy(char* destination, const char* source, std::size_t n) {
  if (!destination) return;
  std::size_t i = 0;
  if (source)
    for (; i < n && source[i]; ++i) destination[i] = source[i];
  destination[i] = 0;
}

const char* StrChr(const char* text, char c) {
  if (!text) return nullptr;
  for (; *text; ++text)
    if (*text == c) return text;
  // Looking for the NUL itself finds the terminator, as strchr does.
  return c == 0 ? text : nullptr;
}

// Reads digits from the first character on, so a leading space or sign gives 0. A value too large
// for ULONG wraps around.
ULONG AsciiToInt(const char* text) {
  ULONG v = 0;
  if (!text) return 0;
  for (; *text >= '0' && *text <= '9'; ++text) v = v * 10 + static_cast<ULONG>(*text - '0');
  return v;
}

int IntToStr(LONG value, char* destination, int radix) {
  if (!destination) return 0;
  // Negative values and other radixes leave an empty string and return 0, which a valid value
  // never does, as even 0 has one digit.
  if (value < 0 || radix < 2 || radix > 16) {
    destination[0] = 0;
    return 0;
  }
  char digits[40];
  int n = 0;
  ULONG v = static_cast<ULONG>(value);
  do {
    digits[n++] = "0123456789ABCDEF"[v % static_cast<ULONG>(radix)];
    v /= static_cast<ULONG>(radix);
  } while (v);
  // The digits were produced lowest first and are turned round here: 10 in radix 2 is collected as
  // 0101 and stored as "1010". The destination's size is not known, so the caller must provide
  // room for all digits and the NUL.
  for (int i = 0; i < n; ++i) destination[i] = digits[n - 1 - i];
  destination[n] = 0;
  return n;
}

std::size_t WideStrLen(const char16_t* text) {
  if (!text) return 0;
  std::size_t n = 0;
  while (text[n]) ++n;
  return n;
}

}  // namespace zelvwan

/*
 * Implements CF strings as UTF-16 code units held in a std::u16string, with conversion,
 * formatting, comparison, search and editing on top. Input bytes pass through Decode or FromUtf8
 * into NewString, and output goes through Encode or Utf8Of. Public calls check the object's type
 * with Str, or type and mutability with MutStr, and check ranges before they touch the characters.
 * Misuse ends the program, while text that can't be converted mostly gives null or false. Lengths
 * and indexes count code units, so a character outside the basic plane counts as two.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/cf/CFInternal.h"

namespace cf {

namespace {

// Entry i is the code unit for byte 0x80 + i, so the order of the entries is the encoding itself.
// Decode indexes the table directly and MacRomanByte searches it in reverse.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// Gives the byte for c, or -1 when Mac Roman has none. ASCII maps to itself; a match at table
// index i gives 0x80 + i, so index 2 becomes byte 0x82.
int MacRomanByte(char16_t c) {
  if (c < 0x80) return c;
  for (int i = 0; i < 128; ++i)
    if (kMacRomanHigh[i] == c) return 0x80 + i;
  return -1;
}

bool IsUtf16Encoding(CFStringEncoding e) {
  return e == kCFStringEncodingUnicode || e == kCFStringEncodingUTF16BE || e == kCFStringEncodingUTF16LE;
}

// Decodes bytes in an 8-bit or UTF-8 encoding.
bool Decode(const UInt8* bytes, std::size_t n, CFStringEncoding enc, std::u16string& out) {
  // UTF-16 isn't handled here: it falls to the default case and returns false, so
  // CFStringCreateWithBytes treats it before calling. After a failure out may hold the part
  // decoded so far, and callers must drop it.
  out.clear();
  switch (enc) {
    case kCFStringEncodingUTF8:
      return FromUtf8(std::string_view(reinterpret_cast<const char*>(bytes), n), out);
    case kCFStringEncodingMacRoman:
      for (std::size_t i = 0; i < n; ++i) out.push_back(bytes[i] < 0x80 ? bytes[i] : kMacRomanHigh[bytes[i] - 0x80]);
      return true;
    case kCFStringEncodingASCII:
      for (std::size_t i = 0; i < n; ++i) {
        if (bytes[i] >= 0x80) return false;
        out.push_back(bytes[i]);
      }
      return true;
    case kCFStringEncodingISOLatin1:
    case kCFStringEncodingWindowsLatin1:
      for (std::size_t i = 0; i < n; ++i) out.push_back(bytes[i]);
      return true;
    default:
      return false;
  }
}

// Encodes into an 8-bit or UTF-8 encoding; false when a character has no form.
bool Encode(const std::u16string& s, CFStringEncoding enc, std::string& out) {
  // Like Decode, this refuses UTF-16. One unencodable character fails the whole string; nothing is
  // replaced by a substitute, and out may be left partly filled.
  out.clear();
  switch (enc) {
    case kCFStringEncodingUTF8:
      out = Utf8Of(s);
      return true;
    case kCFStringEncodingMacRoman:
      for (char16_t c : s) {
        int b = MacRomanByte(c);
        if (b < 0) return false;
        out.push_back(static_cast<char>(b));
      }
      return true;
    case kCFStringEncodingASCII:
      for (char16_t c : s) {
        if (c >= 0x80) return false;
        out.push_back(static_cast<char>(c));
      }
      return true;
    case kCFStringEncodingISOLatin1:
    case kCFStringEncodingWindowsLatin1:
      for (char16_t c : s) {
        if (c >= 0x100) return false;
        out.push_back(static_cast<char>(c));
      }
      return true;
    default:
      return false;
  }
}

// Lowercases ASCII and the Latin-1 capitals by adding 32, for example 0xC0 to 0xE0. 0xD7 is the
// multiplication sign, which sits among the capitals but has no lower case. Other characters stay
// as they are, so case-insensitive matching doesn't reach beyond Latin-1.
char16_t FoldCase(char16_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  return c;
}

const __CFString* Str(CFStringRef s, const char* fn) { return Cast<__CFString>(s, fn); }
__CFString* MutStr(CFMutableStringRef s, const char* fn) { return CastMutable<__CFString>(s, fn); }

// A range may be empty and may start right at the end. For a string of 3 units, location 3 with
// length 0 passes, while location 2 with length 2 fails because 4 > 3.
void CheckRange(const __CFString* s, CFRange r, const char* fn) {
  if (r.location < 0 || r.length < 0 || static_cast<std::size_t>(r.location + r.length) > s->chars.size())
    Fail(fn, "range outside the string");
}

// Orders by code unit value, not by any language's rules. When one string is a prefix of the
// other, the shorter one sorts first.
int CompareChars(const char16_t* a, std::size_t na, const char16_t* b, std::size_t nb, bool fold) {
  std::size_t n = std::min(na, nb);
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = fold ? FoldCase(a[i]) : a[i];
    char16_t y = fold ? FoldCase(b[i]) : b[i];
    if (x != y) return x < y ? -1 : 1;
  }
  if (na == nb) return 0;
  return na < nb ? -1 : 1;
}

// Tests for f at exactly pos. It is bounded by the end of s only, so callers working in a smaller
// range must check that the match ends inside it.
bool MatchAt(const std::u16string& s, std::size_t pos, const std::u16string& f, bool fold) {
  if (pos + f.size() > s.size()) return false;
  for (std::size_t i = 0; i < f.size(); ++i) {
    char16_t x = fold ? FoldCase(s[pos + i]) : s[pos + i];
    char16_t y = fold ? FoldCase(f[i]) : f[i];
    if (x != y) return false;
  }
  return true;
}

// Numeric comparison: runs of digits compare by value.
int CompareNumerically(const std::u16string& a, const std::u16string& b, bool fold) {
  std::size_t i = 0, j = 0;
  auto digit = [](char16_t c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      // Both sides are at a digit, so take the whole run from each. The runs may differ in length,
      // which is why i and j advance separately.
      std::size_t si = i, sj = j;
      while (i < a.size() && digit(a[i])) ++i;
      while (j < b.size() && digit(b[j])) ++j;
      std::u16string x = a.substr(si, i - si), y = b.substr(sj, j - sj);
      // Leading zeros don't count, so "007" equals "7". For a run of zeros only, find_first_not_of
      // gives npos and min limits the erase to the full run, leaving an empty string that equals
      // any other zero.
      x.erase(0, std::min(x.find_first_not_of(u'0'), x.size()));
      y.erase(0, std::min(y.find_first_not_of(u'0'), y.size()));
      // Without leading zeros a longer run is the larger number: in "file10" against "file9" the
      // sizes are 2 and 1, so the first is greater. Equal sizes compare digit by digit, which
      // works for numbers of any length without overflow.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (int c = x.compare(y)) return c < 0 ? -1 : 1;
      continue;
    }
    char16_t x = fold ? FoldCase(a[i]) : a[i];
    char16_t y = fold ? FoldCase(b[j]) : b[j];
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  if (i == a.size() && j == b.size()) return 0;
  return i == a.size() ? -1 : 1;
}

// Expands a printf-style format in UTF-8. Each directive is parsed into flags, width, precision
// and length, then rebuilt as a small format for snprintf with exactly one argument. Arguments
// must be read from ap in the order and with the types the format names, because va_list carries
// no type information.
std::string FormatArgs(const std::string& fmt, va_list ap) {
  std::string out;
  for (std::size_t i = 0; i < fmt.size();) {
    char c = fmt[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    // Remembers where the directive began, so that an incomplete or unknown one can be copied to
    // the output as written.
    std::size_t start = i++;
    if (i < fmt.size() && fmt[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    std::string spec = "%";
    while (i < fmt.size() && std::strchr("-+ #0'", fmt[i])) spec.push_back(fmt[i++]);
    if (i < fmt.size() && fmt[i] == '*') {
      // A '*' width comes from the arguments and is written into spec as digits, so snprintf later
      // needs only the value. "%*d" with 5 and 42 becomes "%5d"; a negative width turns into the
      // '-' flag plus a width.
      spec += std::to_string(va_arg(ap, int));
      ++i;
    } else {
      while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) spec.push_back(fmt[i++]);
    }
    if (i < fmt.size() && fmt[i] == '.') {
      spec.push_back(fmt[i++]);
      if (i < fmt.size() && fmt[i] == '*') {
        spec += std::to_string(va_arg(ap, int));
        ++i;
      } else {
        while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) spec.push_back(fmt[i++]);
      }
    }
    std::string len;
    while (i < fmt.size() && std::strchr("hlqLzjt", fmt[i])) len.push_back(fmt[i++]);
    // The format ended inside a directive: emit its text unchanged and stop.
    if (i >= fmt.size()) {
      out += fmt.substr(start);
      break;
    }
    char conv = fmt[i++];
    char buf[512];
    // Rebuilds the directive with a length modifier that matches the C++ type of value. The two
    // must agree, which is why each case below passes them together.
    auto put = [&](auto value, const std::string& lenSpec) {
      std::string f = spec + lenSpec + conv;
      std::snprintf(buf, sizeof buf, f.c_str(), value);
      out += buf;
    };
    switch (conv) {
      case 'd':
      case 'i':
        // Types narrower than int arrive promoted to int, so they are read as int and then
        // narrowed. "q" is read as long long and passed on as "ll", which standard printf knows.
        if (len == "hh") put(static_cast<signed char>(va_arg(ap, int)), "hh");
        else if (len == "h") put(static_cast<short>(va_arg(ap, int)), "h");
        else if (len == "l") put(va_arg(ap, long), "l");
        else if (len == "ll" || len == "q") put(va_arg(ap, long long), "ll");
        else if (len == "z" || len == "t") put(va_arg(ap, long), "l");
        else if (len == "j") put(va_arg(ap, long long), "ll");
        else put(va_arg(ap, int), "");
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        if (len == "hh") put(static_cast<unsigned char>(va_arg(ap, unsigned)), "hh");
        else if (len == "h") put(static_cast<unsigned short>(va_arg(ap, unsigned)), "h");
        else if (len == "l" || len == "z" || len == "t") put(va_arg(ap, unsigned long), "l");
        else if (len == "ll" || len == "q" || len == "j") put(va_arg(ap, unsigned long long), "ll");
        else put(va_arg(ap, unsigned), "");
        break;
      case 'c':
        put(va_arg(ap, int), "");
        break;
      case 'C': {
        // The argument is one UTF-16 code unit, converted to UTF-8 because out is UTF-8
        // throughout.
        std::u16string one(1, static_cast<char16_t>(va_arg(ap, int)));
        out += Utf8Of(one);
        break;
      }
      case 's': {
        const char* s = va_arg(ap, const char*);
        std::string f = spec + conv;
        std::string text = s ? s : "(null)";
        // Strings can be longer than buf, so the first call only measures and the second writes
        // into a buffer of that size. The extra byte takes the terminating zero, which resize then
        // removes.
        int n = std::snprintf(nullptr, 0, f.c_str(), text.c_str());
        std::string tmp(static_cast<std::size_t>(std::max(n, 0)) + 1, '\0');
        std::snprintf(tmp.data(), tmp.size(), f.c_str(), text.c_str());
        tmp.resize(static_cast<std::size_t>(std::max(n, 0)));
        out += tmp;
        break;
      }
      case 'p':
        put(va_arg(ap, void*), "");
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if (len == "L") put(va_arg(ap, long double), "L");
        else put(va_arg(ap, double), "");
        break;
      case '@': {
        // Any CF object can be printed, through its virtual Describe. The object is only borrowed;
        // no reference is taken or released.
        CFTypeRef obj = va_arg(ap, CFTypeRef);
        out += obj ? ObjectOf(obj)->Describe() : "(null)";
        break;
      }
      default:
        // An unknown conversion is copied through as text, and no value is read for it.
        out += fmt.substr(start, i - start);
        break;
    }
  }
  return out;
}

// Holds the constant strings, keyed by the bytes of their literals. std::less<> allows a lookup by
// string_view without building a std::string first.
struct ConstantTable {
  std::mutex mutex;
  std::map<std::string, __CFString*, std::less<>> strings;
  ~ConstantTable() {
    // Deletes directly, since these strings are immortal and Release would do nothing.
    for (auto& [k, v] : strings) delete v;
  }
};

}  // namespace

std::string Utf8Of(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t c = s[i];
    // A high surrogate followed by a low one forms a single code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. The extra ++i skips the second half.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    // The size of the code point picks the number of bytes. The lead byte marks the length and
    // each following byte carries six bits, so 0x20AC becomes E2 82 AC.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Strict decoder: returns false at the first malformed sequence, with the characters before it
// already in out.
bool FromUtf8(std::string_view in, std::u16string& out) {
  out.clear();
  // UTF-16 never needs more units than UTF-8 has bytes, so this reserve is always enough.
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    unsigned char b = static_cast<unsigned char>(in[i]);
    std::uint32_t c;
    int extra;
    // The lead byte tells how many continuation bytes follow and contributes its low bits. A stray
    // continuation byte or a lead of 0xF8 and above matches no branch and fails.
    if (b < 0x80) {
      c = b;
      extra = 0;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else {
      return false;
    }
    // The sequence must end inside the input, otherwise the loop below would read past it.
    if (i + static_cast<std::size_t>(extra) >= in.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char n = static_cast<unsigned char>(in[i + static_cast<std::size_t>(k)]);
      if ((n & 0xC0) != 0x80) return false;
      c = (c << 6) | (n & 0x3F);
    }
    // Rejects overlong forms, values above 0x10FFFF and encoded surrogates. C0 80, for instance,
    // decodes to 0, which needs only one byte, so it isn't accepted as a two-byte form.
    if ((extra == 1 && c < 0x80) || (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000) || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF))
      return false;
    if (c >= 0x10000) {
      // Splits into a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
      // D83D and whose low ten bits 0x200 give DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return true;
}

// The new string carries one reference, which belongs to the caller.
__CFString* NewString(std::u16string s, bool isMutable) { return new __CFString(std::move(s), isMutable); }

}  // namespace cf

using cf::Fail;

// The cast is unchecked, so other must already be known to be a string; CFEqual compares the types
// first.
bool __CFString::Equal(const Object& other) const { return chars == static_cast<const __CFString&>(other).chars; }

// Uses the same code units as Equal, so equal strings have equal hashes whether or not they are
// mutable. Editing a mutable string changes its hash, so it shouldn't be edited while it serves as
// a key in a hashed container.
CFHashCode __CFString::Hash() const {
  CFHashCode h = 1469598103934665603ull;
  for (char16_t c : chars) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string __CFString::Describe() const { return cf::Utf8Of(chars); }

CFTypeID CFStringGetTypeID() { return cf::kTypeString; }

// Gives the same object for the same literal text on each call, so such constants can be compared
// by pointer. Callers don't own a reference, and retaining or releasing the result has no effect.
CFStringRef __CFStringMakeConstantString(const char* cStr) {
  static cf::ConstantTable table;  // literals are the same for every machine
  // Held from lookup to insertion, so two threads asking for the same new literal can't both
  // create it.
  std::lock_guard lock(table.mutex);
  auto it = table.strings.find(std::string_view(cStr));
  if (it != table.strings.end()) return it->second;
  std::u16string s;
  if (!cf::FromUtf8(cStr, s)) Fail("CFSTR", "literal is not UTF-8");
  __CFString* str = cf::NewString(std::move(s));
  // Must happen before the string is handed out, or a caller's release could delete an object the
  // table still points to.
  str->MakeImmortal();
  table.strings.emplace(cStr, str);
  return str;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
  if (!cStr) Fail("CFStringCreateWithCString", "null argument");
  std::u16string s;
  // Bytes that aren't valid in the encoding give null instead of ending the program; only a null
  // pointer is treated as misuse.
  if (!cf::Decode(reinterpret_cast<const UInt8*>(cStr), std::strlen(cStr), encoding, s)) return nullptr;
  return cf::NewString(std::move(s));
}

CFStringRef CFStringCreateWithPascalString(CFAllocatorRef, ConstStr255Param pStr, CFStringEncoding encoding) {
  if (!pStr) Fail("CFStringCreateWithPascalString", "null argument");
  std::u16string s;
  // The first byte is the length and the text follows it, with no terminator needed.
  if (!cf::Decode(pStr + 1, pStr[0], encoding, s)) return nullptr;
  return cf::NewString(std::move(s));
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
  // A null pointer is accepted only together with a count of zero, which makes an empty string.
  if (numChars < 0 || (numChars > 0 && !chars)) Fail("CFStringCreateWithCharacters", "bad characters");
  return cf::NewString(std::u16string(reinterpret_cast<const char16_t*>(chars), static_cast<std::size_t>(numChars)));
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean isExternalRepresentation) {
  if (numBytes < 0 || (numBytes > 0 && !bytes)) Fail("CFStringCreateWithBytes", "bad bytes");
  std::size_t n = static_cast<std::size_t>(numBytes);
  std::u16string s;
  if (cf::IsUtf16Encoding(encoding)) {
    // A code unit takes two bytes, so an odd count can't be valid UTF-16.
    if (n % 2) return nullptr;
    // Big-endian is assumed unless the encoding says little-endian; a byte order mark may override
    // this below.
    bool big = encoding != kCFStringEncodingUTF16LE;
    std::size_t start = 0;
    // Plain Unicode always honours a byte order mark, while the encodings with a fixed order do so
    // only for external data. The mark is not kept: FF FE 41 00 as plain Unicode gives just "A".
    // Without this condition met, a mark stays in the string as a character.
    if (n >= 2 && (encoding == kCFStringEncodingUnicode || isExternalRepresentation)) {
      if (bytes[0] == 0xFE && bytes[1] == 0xFF) {
        big = true;
        start = 2;
      } else if (bytes[0] == 0xFF && bytes[1] == 0xFE) {
        big = false;
        start = 2;
      }
    }
    for (std::size_t i = start; i + 1 < n; i += 2)
      s.push_back(big ? static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1])
                      : static_cast<char16_t>(bytes[i + 1] << 8 | bytes[i]));
    return cf::NewString(std::move(s));
  }
  std::size_t start = 0;
  // A UTF-8 signature is dropped whether or not the data is marked as external.
  if (encoding == kCFStringEncodingUTF8 && n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) start = 3;
  if (!cf::Decode(bytes + start, n - start, encoding, s)) return nullptr;
  return cf::NewString(std::move(s));
}

CFStringRef CFStringCreateWithFormatAndArguments(CFAllocatorRef, CFDictionaryRef, CFStringRef format, va_list arguments) {
  std::string fmt = cf::Utf8Of(cf::Str(format, "CFStringCreateWithFormat")->chars);
  va_list ap;
  // Formatting reads from a copy, so the caller's own list isn't advanced and remains the caller's
  // to end.
  va_copy(ap, arguments);
  std::string text = cf::FormatArgs(fmt, ap);
  va_end(ap);
  std::u16string s;
  cf::FromUtf8(text, s);
  return cf::NewString(std::move(s));
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef alloc, CFDictionaryRef options, CFStringRef format, ...) {
  va_list ap;
  va_start(ap, format);
  CFStringRef s = CFStringCreateWithFormatAndArguments(alloc, options, format, ap);
  va_end(ap);
  return s;
}

// The caller owns one reference to the result in both cases. An immutable string can't change, so
// it is shared with an extra retain; a mutable one is copied, so later edits don't show in the
// result.
CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef str) {
  const __CFString* s = cf::Str(str, "CFStringCreateCopy");
  if (!s->IsMutable()) {
    CFRetain(str);
    return str;
  }
  return cf::NewString(s->chars);
}

CFStringRef CFStringCreateWithSubstring(CFAllocatorRef, CFStringRef str, CFRange range) {
  const __CFString* s = cf::Str(str, "CFStringCreateWithSubstring");
  cf::CheckRange(s, range, "CFStringCreateWithSubstring");
  return cf::NewString(s->chars.substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length)));
}

// The CFIndex argument is not used, so the string has no length limit.
CFMutableStringRef CFStringCreateMutable(CFAllocatorRef, CFIndex) { return cf::NewString({}, true); }

CFMutableStringRef CFStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFStringRef str) {
  return cf::NewString(cf::Str(str, "CFStringCreateMutableCopy")->chars, true);
}

CFIndex CFStringGetLength(CFStringRef str) {
  return static_cast<CFIndex>(cf::Str(str, "CFStringGetLength")->chars.size());
}

UniChar CFStringGetCharacterAtIndex(CFStringRef str, CFIndex idx) {
  const __CFString* s = cf::Str(str, "CFStringGetCharacterAtIndex");
  if (idx < 0 || static_cast<std::size_t>(idx) >= s->chars.size()) Fail("CFStringGetCharacterAtIndex", "index outside the string");
  return s->chars[static_cast<std::size_t>(idx)];
}

// Copies raw code units without a terminator; buffer must have room for range.length of them.
void CFStringGetCharacters(CFStringRef str, CFRange range, UniChar* buffer) {
  const __CFString* s = cf::Str(str, "CFStringGetCharacters");
  cf::CheckRange(s, range, "CFStringGetCharacters");
  std::copy_n(s->chars.begin() + range.location, range.length, buffer);
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
  const __CFString* s = cf::Str(str, "CFStringGetCString");
  if (!buffer || bufferSize <= 0) return false;
  std::string out;
  // The terminator needs a byte too, so five encoded bytes need a bufferSize of at least 6. On
  // failure the buffer is set to an empty string, never to a cut-off one.
  if (!cf::Encode(s->chars, encoding, out) || static_cast<CFIndex>(out.size()) + 1 > bufferSize) {
    buffer[0] = 0;
    return false;
  }
  std::memcpy(buffer, out.data(), out.size());
  buffer[out.size()] = 0;
  return true;
}

// The pointer belongs to the string and is valid as long as the string lives; the caller must not
// free it.
const char* CFStringGetCStringPtr(CFStringRef str, CFStringEncoding encoding) {
  const __CFString* s = cf::Str(str, "CFStringGetCStringPtr");
  // A mutable string gets null because its cached bytes would be outdated after the next edit.
  if (s->IsMutable()) return nullptr;
  // Both forms are built once, on the first call in any encoding, even when threads race. Mac
  // Roman can fail, so its outcome is kept beside the text; UTF-8 needs no such flag.
  std::call_once(s->cstrOnce, [s] {
    s->cstrMacRomanOk = cf::Encode(s->chars, kCFStringEncodingMacRoman, s->cstrMacRoman);
    s->cstrUtf8 = cf::Utf8Of(s->chars);
  });
  if (encoding == kCFStringEncodingMacRoman) return s->cstrMacRomanOk ? s->cstrMacRoman.c_str() : nullptr;
  if (encoding == kCFStringEncodingUTF8) return s->cstrUtf8.c_str();
  return nullptr;
}

Boolean CFStringGetPascalString(CFStringRef str, StringPtr buffer, CFIndex bufferSize, CFStringEncoding encoding) {
  const __CFString* s = cf::Str(str, "CFStringGetPascalString");
  if (!buffer || bufferSize <= 0) return false;
  std::string out;
  // The length has to fit in the single leading byte, hence at most 255, and that byte also takes
  // room in the buffer. A failure leaves a length of zero.
  if (!cf::Encode(s->chars, encoding, out) || out.size() > 255 || static_cast<CFIndex>(out.size()) + 1 > bufferSize) {
    buffer[0] = 0;
    return false;
  }
  buffer[0] = static_cast<unsigned char>(out.size());
  std::memcpy(buffer + 1, out.data(), out.size());
  return true;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  // Three bytes per unit is the worst case: a surrogate pair takes four bytes but counts as two
  // units, which allows six. The result doesn't include a terminator, so a buffer for
  // CFStringGetCString needs one byte more.
  if (encoding == kCFStringEncodingUTF8) return length * 3;
  if (cf::IsUtf16Encoding(encoding)) return length * 2;
  return length;
}

CFStringEncoding CFStringGetSystemEncoding() { return kCFStringEncodingMacRoman; }

Boolean CFStringIsEncodingAvailable(CFStringEncoding e) {
  return e == kCFStringEncodingMacRoman || e == kCFStringEncodingASCII || e == kCFStringEncodingUTF8 ||
         e == kCFStringEncodingISOLatin1 || e == kCFStringEncodingWindowsLatin1 || cf::IsUtf16Encoding(e);
}

// The range limits only a; b is always compared whole.
CFComparisonResult CFStringCompareWithOptions(CFStringRef a, CFStringRef b, CFRange range, CFStringCompareFlags options) {
  const __CFString* x = cf::Str(a, "CFStringCompare");
  const __CFString* y = cf::Str(b, "CFStringCompare");
  cf::CheckRange(x, range, "CFStringCompareWithOptions");
  bool fold = options & kCFCompareCaseInsensitive;
  std::u16string part = x->chars.substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length));
  int c = (options & kCFCompareNumerically) ? cf::CompareNumerically(part, y->chars, fold)
                                            : cf::CompareChars(part.data(), part.size(), y->chars.data(), y->chars.size(), fold);
  // Breaks ties left by case folding, so "abc" and "ABC" come out equal with the case-insensitive
  // flag alone but "abc" is greater when the localized flag is added. Without folding there is
  // nothing to break.
  if (c == 0 && fold && (options & kCFCompareLocalized))
    c = cf::CompareChars(part.data(), part.size(), y->chars.data(), y->chars.size(), false);
  return c < 0 ? kCFCompareLessThan : c > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options) {
  return CFStringCompareWithOptions(a, b, CFRangeMake(0, CFStringGetLength(a)), options);
}

// Finds a match that lies wholly inside range. result may be null, and it is written only on
// success, so a caller can preset it with its own not-found value.
Boolean CFStringFindWithOptions(CFStringRef str, CFStringRef toFind, CFRange range, CFStringCompareFlags options,
                                CFRange* result) {
  const __CFString* s = cf::Str(str, "CFStringFind");
  const __CFString* f = cf::Str(toFind, "CFStringFind");
  cf::CheckRange(s, range, "CFStringFindWithOptions");
  bool fold = options & kCFCompareCaseInsensitive;
  bool back = options & kCFCompareBackwards;
  bool anchored = options & kCFCompareAnchored;
  std::size_t lo = static_cast<std::size_t>(range.location);
  std::size_t hi = lo + static_cast<std::size_t>(range.length);
  // Empty search text is never found. The size test also keeps the subtraction for last from
  // wrapping below zero.
  if (f->chars.empty() || f->chars.size() > hi - lo) return false;
  // The last position where a match still fits: two characters sought in a range of 0 to 6 give 4.
  std::size_t last = hi - f->chars.size();
  auto hit = [&](std::size_t pos) {
    if (!cf::MatchAt(s->chars, pos, f->chars, fold)) return false;
    if (result) *result = CFRangeMake(static_cast<CFIndex>(pos), static_cast<CFIndex>(f->chars.size()));
    return true;
  };
  // Anchored means one position only: the start of the range, or its end when searching backwards.
  if (anchored) return back ? hit(last) : hit(lo);
  if (back) {
    // pos is unsigned, so the test compares before it decrements. The loop visits last down to lo
    // inclusive and ends properly even when lo is 0.
    for (std::size_t pos = last + 1; pos-- > lo;)
      if (hit(pos)) return true;
  } else {
    for (std::size_t pos = lo; pos <= last; ++pos)
      if (hit(pos)) return true;
  }
  return false;
}

CFRange CFStringFind(CFStringRef str, CFStringRef toFind, CFStringCompareFlags options) {
  // The preset stays when nothing is found, so the caller sees kCFNotFound with length 0.
  CFRange r = CFRangeMake(kCFNotFound, 0);
  CFStringFindWithOptions(str, toFind, CFRangeMake(0, CFStringGetLength(str)), options, &r);
  return r;
}

Boolean CFStringHasPrefix(CFStringRef str, CFStringRef prefix) {
  // Handled apart because the search never finds empty text, yet every string begins with the
  // empty one. CFStringHasSuffix does the same.
  if (CFStringGetLength(prefix) == 0) return true;
  CFRange r;
  return CFStringFindWithOptions(str, prefix, CFRangeMake(0, CFStringGetLength(str)), kCFCompareAnchored, &r);
}

Boolean CFStringHasSuffix(CFStringRef str, CFStringRef suffix) {
  if (CFStringGetLength(suffix) == 0) return true;
  CFRange r;
  return CFStringFindWithOptions(str, suffix, CFRangeMake(0, CFStringGetLength(str)), kCFCompareAnchored | kCFCompareBackwards,
                                 &r);
}

SInt32 CFStringGetIntValue(CFStringRef str) {
  std::string s = cf::Utf8Of(cf::Str(str, "CFStringGetIntValue")->chars);
  // Parses leading decimal digits after optional space and sign, and ignores the rest: "12abc"
  // gives 12 and "abc" gives 0. Values outside 32 bits are clamped, so "3000000000" gives
  // 2147483647.
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  return static_cast<SInt32>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

double CFStringGetDoubleValue(CFStringRef str) {
  std::string s = cf::Utf8Of(cf::Str(str, "CFStringGetDoubleValue")->chars);
  return std::strtod(s.c_str(), nullptr);
}

CFArrayRef CFStringCreateArrayBySeparatingStrings(CFAllocatorRef, CFStringRef str, CFStringRef separator) {
  const __CFString* s = cf::Str(str, "CFStringCreateArrayBySeparatingStrings");
  const __CFString* sep = cf::Str(separator, "CFStringCreateArrayBySeparatingStrings");
  CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  auto add = [&](std::u16string part) {
    CFStringRef p = cf::NewString(std::move(part));
    CFArrayAppendValue(a, p);
    // Gives up the reference from NewString; the array holds its own.
    CFRelease(p);
  };
  // An empty separator would match at every position without moving start, so the loop would never
  // end; the whole string becomes the single part instead.
  if (sep->chars.empty()) {
    add(s->chars);
  } else {
    std::size_t start = 0;
    while (true) {
      std::size_t pos = s->chars.find(sep->chars, start);
      if (pos == std::u16string::npos) {
        // The rest after the last separator is always added, even when empty. "a,,b" split at ","
        // gives "a", "" and "b", and an empty string gives one empty part.
        add(s->chars.substr(start));
        break;
      }
      add(s->chars.substr(start, pos - start));
      start = pos + sep->chars.size();
    }
  }
  // The caller gets an immutable copy, and the working array is released.
  CFArrayRef copy = CFArrayCreateCopy(nullptr, a);
  CFRelease(a);
  return copy;
}

CFStringRef CFStringCreateByCombiningStrings(CFAllocatorRef, CFArrayRef array, CFStringRef separator) {
  const __CFString* sep = cf::Str(separator, "CFStringCreateByCombiningStrings");
  std::u16string out;
  for (CFIndex i = 0, n = CFArrayGetCount(array); i < n; ++i) {
    // The separator goes before each part except the first, so none trails at the end. An empty
    // array gives an empty string, and an element that isn't a string ends the program.
    if (i) out += sep->chars;
    out += cf::Str(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, i)), "CFStringCreateByCombiningStrings")->chars;
  }
  return cf::NewString(std::move(out));
}

void CFStringAppend(CFMutableStringRef str, CFStringRef appended) {
  // Copies the text before the target is changed, so str and appended may be the same object. The
  // insert and replace calls below follow the same pattern.
  std::u16string add = cf::Str(appended, "CFStringAppend")->chars;
  cf::MutStr(str, "CFStringAppend")->chars += add;
}

void CFStringAppendCString(CFMutableStringRef str, const char* cStr, CFStringEncoding encoding) {
  __CFString* s = cf::MutStr(str, "CFStringAppendCString");
  std::u16string add;
  // Null or undecodable text leaves the string unchanged, without an error.
  if (cStr && cf::Decode(reinterpret_cast<const UInt8*>(cStr), std::strlen(cStr), encoding, add)) s->chars += add;
}

void CFStringAppendCharacters(CFMutableStringRef str, const UniChar* chars, CFIndex numChars) {
  __CFString* s = cf::MutStr(str, "CFStringAppendCharacters");
  if (numChars > 0) s->chars.append(reinterpret_cast<const char16_t*>(chars), static_cast<std::size_t>(numChars));
}

void CFStringAppendFormat(CFMutableStringRef str, CFDictionaryRef options, CFStringRef format, ...) {
  va_list ap;
  va_start(ap, format);
  // The text is complete before str changes, so a "%@" argument may be str itself and shows its
  // old content.
  CFStringRef s = CFStringCreateWithFormatAndArguments(nullptr, options, format, ap);
  va_end(ap);
  CFStringAppend(str, s);
  CFRelease(s);
}

void CFStringInsert(CFMutableStringRef str, CFIndex idx, CFStringRef inserted) {
  std::u16string add = cf::Str(inserted, "CFStringInsert")->chars;
  __CFString* s = cf::MutStr(str, "CFStringInsert");
  // An index equal to the length is allowed and appends.
  if (idx < 0 || static_cast<std::size_t>(idx) > s->chars.size()) Fail("CFStringInsert", "index outside the string");
  s->chars.insert(static_cast<std::size_t>(idx), add);
}

void CFStringDelete(CFMutableStringRef str, CFRange range) {
  __CFString* s = cf::MutStr(str, "CFStringDelete");
  cf::CheckRange(s, range, "CFStringDelete");
  s->chars.erase(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length));
}

void CFStringReplace(CFMutableStringRef str, CFRange range, CFStringRef replacement) {
  std::u16string rep = cf::Str(replacement, "CFStringReplace")->chars;
  __CFString* s = cf::MutStr(str, "CFStringReplace");
  cf::CheckRange(s, range, "CFStringReplace");
  s->chars.replace(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length), rep);
}

void CFStringReplaceAll(CFMutableStringRef str, CFStringRef replacement) {
  std::u16string rep = cf::Str(replacement, "CFStringReplaceAll")->chars;
  cf::MutStr(str, "CFStringReplaceAll")->chars = rep;
}

// Returns the number of replacements. Of the options only case-insensitivity has an effect here.
CFIndex CFStringFindAndReplace(CFMutableStringRef str, CFStringRef toFind, CFStringRef replacement, CFRange range,
                               CFStringCompareFlags options) {
  std::u16string find = cf::Str(toFind, "CFStringFindAndReplace")->chars;
  std::u16string rep = cf::Str(replacement, "CFStringFindAndReplace")->chars;
  __CFString* s = cf::MutStr(str, "CFStringFindAndReplace");
  cf::CheckRange(s, range, "CFStringFindAndReplace");
  // Empty search text would match everywhere without advancing pos.
  if (find.empty()) return 0;
  bool fold = options & kCFCompareCaseInsensitive;
  // The result is built apart from the original, starting with the text before the range, so range
  // positions stay valid while replacements change the length.
  std::u16string out = s->chars.substr(0, static_cast<std::size_t>(range.location));
  std::size_t end = static_cast<std::size_t>(range.location + range.length);
  std::size_t pos = static_cast<std::size_t>(range.location);
  CFIndex count = 0;
  while (pos < end) {
    // A match must end inside the range. After one, pos jumps past it and the inserted text isn't
    // searched again: replacing "aa" with "a" in "aaa" gives "aa" and a count of 1.
    if (pos + find.size() <= end && cf::MatchAt(s->chars, pos, find, fold)) {
      out += rep;
      pos += find.size();
      ++count;
    } else {
      out.push_back(s->chars[pos++]);
    }
  }
  out += s->chars.substr(end);
  s->chars = std::move(out);
  return count;
}

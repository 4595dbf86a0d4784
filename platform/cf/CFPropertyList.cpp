/*
 * Turns property lists into bytes and back, and copies and checks them. On the way in,
 * CreatePropertyListFromData passes binary data to ReadBinaryPropertyList; other bytes go through
 * DecodeDocument, which yields checked UTF-8 with LF line ends, and then through the recursive
 * Parser, which builds the objects. On the way out, CreatePropertyListData chooses between the
 * binary writer and the recursive XML Write. The XML reader, Write and DeepCopy share one nesting
 * limit, which bounds their recursion. The CF functions at the end wrap these helpers.
 */
#include "platform/cf/CFPropertyList.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/cf/CFInternal.h"

namespace {

// ---- dates ------------------------------------------------------------------

// Days from 1970-01-01 to the civil date.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, so that the leap day is the last day of the year; January and
  // February belong to the year before.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. The adjustment makes the division round down for negative
  // years, so year -1 falls in era -1 and not in era 0.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The day of the March-based year, from 0. March gives month 0 and January month 10; the -3
  // works on an unsigned m because the sum wraps around.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year becomes 1969, so era is 4, yoe 369, doy 306 and doe 135080; 4 * 146097
  // + 135080 - 719468 is 0.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of DaysFromCivil, going through the same March-based year. Day 0 gives era 4, doe
// 135080, yoe 369 and doy 306, which is month 10 and day 1, so January 1; the year then goes from
// 1969 to 1970.
void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Taking out the leap days before the division by 365 keeps the last day of a leap year from
  // counting as the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// The years an XML date can carry: four digits, and no year 0.
constexpr long long kFirstYear = 1, kLastYear = 9999;

bool IsLeapYear(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(long long y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, as it indexes the table directly; ParseDate checks the month before it
  // calls this.
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// "YYYY-MM-DD", optionally "THH", ":MM" and ":SS", then "Z": whole seconds,
// GMT, years 1 to 9999.
bool ParseDate(std::string_view s, CFAbsoluteTime& out) {
  std::size_t i = 0;
  // Reads exactly the given number of digits and moves i past them. It checks the length first, so
  // it cannot read beyond the text.
  auto number = [&](int digits, int& v) {
    if (i + static_cast<std::size_t>(digits) > s.size()) return false;
    v = 0;
    for (int k = 0; k < digits; ++k, ++i) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  auto literal = [&](char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
  };
  int Y, M, D, h = 0, mi = 0, sec = 0;
  if (!number(4, Y) || !literal('-') || !number(2, M) || !literal('-') || !number(2, D)) return false;
  // Each smaller unit is tried only after the larger one, so "2001-03-24T10Z" is accepted with
  // zero minutes and seconds, while minutes without an hour are not.
  if (literal('T')) {
    if (!number(2, h)) return false;
    if (literal(':')) {
      if (!number(2, mi)) return false;
      if (literal(':') && !number(2, sec)) return false;
    }
  }
  // The Z is required and must end the text, so fractions of a second and zone offsets are
  // rejected.
  if (!literal('Z') || i != s.size()) return false;
  // The month test comes before DaysInMonth, which relies on it. February 29 passes in 2000 but
  // not in 1900.
  if (Y < kFirstYear || M < 1 || M > 12 || D < 1 || static_cast<unsigned>(D) > DaysInMonth(Y, static_cast<unsigned>(M)) ||
      h > 23 || mi > 59 || sec > 59)
    return false;
  long long days = DaysFromCivil(Y, static_cast<unsigned>(M), static_cast<unsigned>(D));
  double unix = static_cast<double>(days) * 86400.0 + h * 3600.0 + mi * 60.0 + sec;
  // CFAbsoluteTime counts from 2001 and the days from 1970, so the difference between the two is
  // taken off.
  out = unix - kCFAbsoluteTimeIntervalSince1970;
  return true;
}

// The date in whole seconds (the fraction is dropped, as the XML form has
// none); false outside the years 1 to 9999.
bool FormatDate(CFAbsoluteTime at, std::string& out) {
  const double first = static_cast<double>(DaysFromCivil(kFirstYear, 1, 1)) * 86400.0 - kCFAbsoluteTimeIntervalSince1970;
  const double end = static_cast<double>(DaysFromCivil(kLastYear + 1, 1, 1)) * 86400.0 - kCFAbsoluteTimeIntervalSince1970;
  // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
  // refused as well. It also keeps the conversion to long long below in range.
  if (!(at >= first && at < end)) return false;
  long long unix = static_cast<long long>(std::floor(at + kCFAbsoluteTimeIntervalSince1970));
  // Rounds down for times before 1970, so that secs stays between 0 and 86399. For unix = -1, days
  // is -1 and secs 86399, which is 23:59:59 on the last day of 1969.
  long long days = unix >= 0 ? unix / 86400 : -((-unix + 86399) / 86400);
  long long secs = unix - days * 86400;
  long long y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", y, m, d, secs / 3600, secs / 60 % 60, secs % 60);
  out = buf;
  return true;
}

// ---- base64 -----------------------------------------------------------------

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64(const std::vector<UInt8>& in) {
  std::string out;
  std::size_t i = 0;
  // Three bytes make 24 bits, cut into four groups of six. The loop stops short of an incomplete
  // last group, which is padded below.
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = static_cast<unsigned>(in[i]) << 16 | static_cast<unsigned>(in[i + 1]) << 8 | in[i + 2];
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += kB64[(v >> 6) & 63];
    out += kB64[v & 63];
  }
  if (i < in.size()) {
    // One or two bytes remain, with the missing ones taken as zero. The single byte 0x4D gives
    // "TQ==", while a second byte would fill the third character and leave one "=".
    unsigned v = static_cast<unsigned>(in[i]) << 16 | (i + 1 < in.size() ? static_cast<unsigned>(in[i + 1]) << 8 : 0);
    out += kB64[v >> 18];
    out += kB64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Collects six bits per character and emits a byte whenever eight are there. "TQ==" gives 19 and
// 16, so 12 bits: the first eight are 0x4D and the last four are dropped. Bytes are appended to
// out, which may be partly filled when the result is false.
bool Unbase64(std::string_view in, std::vector<UInt8>& out) {
  unsigned acc = 0;
  int bits = 0;
  bool padding = false;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') {
      padding = true;
      continue;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    else return false;
    // After the first "=", only more "=" and white space may follow.
    if (padding) return false;
    // Old bits run off the top of the unsigned value; fewer than eight unread bits are carried
    // over, so nothing still needed is lost.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<UInt8>((acc >> bits) & 0xFF));
    }
  }
  return true;
}

// ---- the document's text --------------------------------------------------------

// Whether XML allows the character at all (as text or as a reference).
bool IsXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

std::string Lower(std::string_view s) {
  std::string out;
  for (char c : s) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

// Lines count from 1, and only LF ends a line.
int LineAt(std::string_view text, std::size_t pos) {
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
}

// The encoding named by the XML declaration at the start of the text, or "".
std::string DeclaredEncoding(std::string_view text) {
  // The space after "<?xml" tells a declaration from other processing instructions whose name
  // merely starts that way.
  if (text.substr(0, 5) != "<?xml" || text.size() < 6 || !std::isspace(static_cast<unsigned char>(text[5]))) return {};
  // The search stays inside the declaration, so the word "encoding" later in the document is not
  // taken for it.
  std::string_view decl = text.substr(0, text.find("?>"));
  std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return {};
  at += 8;
  auto skipSpace = [&] {
    while (at < decl.size() && std::isspace(static_cast<unsigned char>(decl[at]))) ++at;
  };
  skipSpace();
  if (at >= decl.size() || decl[at] != '=') return {};
  ++at;
  skipSpace();
  if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return {};
  // The value ends at the same kind of quote that opened it, and is returned without the quotes.
  std::size_t close = decl.find(decl[at], at + 1);
  if (close == std::string_view::npos) return {};
  return std::string(decl.substr(at + 1, close - at - 1));
}

bool IsUtf16Name(const std::string& lower) { return lower == "utf-16" || lower == "utf-16le" || lower == "utf-16be"; }

// The document as UTF-8 text with its line ends made LF, as an XML reader
// sees it: UTF-8 (with or without its byte order mark), UTF-16 (either byte
// order, with its byte order mark), or the 8-bit encoding its declaration
// names (ISO-8859-1, US-ASCII or Mac Roman); every character one that XML
// allows.
bool DecodeDocument(const UInt8* bytes, std::size_t size, std::string& out, std::string& error) {
  // Sets the error and gives false, so that each check below can leave in one statement.
  auto fail = [&](const std::string& what) {
    error = what;
    return false;
  };
  std::string_view raw(reinterpret_cast<const char*>(bytes), size);
  int utf16 = 0;  // 1 little-endian, 2 big-endian
  bool utf8Mark = false;
  // The marks are removed here because they are not part of the text; left in place, one would
  // hide the "<?xml" that DeclaredEncoding looks for.
  if (raw.substr(0, 3) == "\xEF\xBB\xBF") {
    utf8Mark = true;
    raw.remove_prefix(3);
  } else if (raw.substr(0, 2) == "\xFF\xFE") {
    utf16 = 1;
    raw.remove_prefix(2);
  } else if (raw.substr(0, 2) == "\xFE\xFF") {
    utf16 = 2;
    raw.remove_prefix(2);
  }
  std::string text;
  if (utf16) {
    if (raw.size() % 2) return fail("UTF-16 text of an odd length");
    std::u16string u;
    u.reserve(raw.size() / 2);
    for (std::size_t i = 0; i < raw.size(); i += 2) {
      // The byte order decides which byte of each pair is the low one: FF FE 3C 00 is
      // little-endian, so lo is 3C and hi 00, giving "<".
      auto lo = static_cast<unsigned char>(raw[utf16 == 1 ? i : i + 1]);
      auto hi = static_cast<unsigned char>(raw[utf16 == 1 ? i + 1 : i]);
      u.push_back(static_cast<char16_t>(hi << 8 | lo));
    }
    // An unpaired surrogate stands for no character, so it is refused before the conversion to
    // UTF-8.
    if (cf::FindLoneSurrogate(u) != std::u16string::npos) return fail("text that is not UTF-16");
    text = cf::Utf8Of(u);
    std::string declared = DeclaredEncoding(text);
    if (!declared.empty() && !IsUtf16Name(Lower(declared)))
      return fail("encoding declaration '" + declared + "' contradicts the UTF-16 text");
  } else {
    std::string declared = DeclaredEncoding(raw);
    std::string name = Lower(declared);
    CFStringEncoding encoding = kCFStringEncodingUTF8;
    // With no declared name the text is taken as UTF-8, the default in XML. It is not checked here
    // but by the loop at the end.
    if (name.empty() || name == "utf-8" || name == "utf8") encoding = kCFStringEncodingUTF8;
    else if (name == "iso-8859-1" || name == "iso_8859-1" || name == "latin1" || name == "l1")
      encoding = kCFStringEncodingISOLatin1;
    else if (name == "us-ascii" || name == "ascii") encoding = kCFStringEncodingASCII;
    else if (name == "macintosh" || name == "x-mac-roman" || name == "macroman") encoding = kCFStringEncodingMacRoman;
    else if (IsUtf16Name(name)) return fail("encoding declaration '" + declared + "' contradicts the 8-bit text");
    else return fail("unsupported encoding '" + declared + "'");
    if (utf8Mark && encoding != kCFStringEncodingUTF8)
      return fail("encoding declaration '" + declared + "' contradicts the byte order mark");
    if (encoding == kCFStringEncodingUTF8) {
      text.assign(raw);
    } else {
      // The loop runs only for US-ASCII. It stops at the first byte above 127 so that the error
      // can give the line.
      for (std::size_t i = 0; encoding == kCFStringEncodingASCII && i < raw.size(); ++i)
        if (static_cast<unsigned char>(raw[i]) >= 0x80)
          return fail("byte above 127 in US-ASCII text at line " + std::to_string(LineAt(raw, i)));
      CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(raw.data()),
                                              static_cast<CFIndex>(raw.size()), encoding, false);
      if (!s) return fail("text that is not " + declared);
      text = cf::Utf8Of(s->chars);
      CFRelease(s);
    }
  }
  // Line ends: CR LF and CR alone read as LF.
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In a CR LF pair the CR is dropped and the LF is copied on the next step; a CR alone becomes
    // LF. This comes before the checks below so that their line numbers agree with the parser's.
    if (text[i] != '\r') out.push_back(text[i]);
    else if (i + 1 >= text.size() || text[i + 1] != '\n') out.push_back('\n');
  }
  // Every character valid UTF-8 and allowed in XML.
  for (std::size_t i = 0; i < out.size();) {
    auto b = static_cast<unsigned char>(out[i]);
    // The first byte tells the length of the sequence. A continuation byte in this place, such as
    // 0x80, gives 0 and is an error.
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    std::u16string one;
    if (!len || i + len > out.size() || !cf::FromUtf8(std::string_view(out).substr(i, len), one))
      return fail("text that is not UTF-8 at line " + std::to_string(LineAt(out, i)));
    // A character outside the first 65536 arrives as two units, which are joined: D83D and DE00
    // give 0x1F600.
    std::uint32_t c = one.size() == 2 ? 0x10000 + ((one[0] - 0xD800u) << 10) + (one[1] - 0xDC00u) : one[0];
    if (!IsXmlChar(c)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
      return fail(std::string("character ") + hex + " not allowed in XML at line " + std::to_string(LineAt(out, i)));
    }
    i += len;
  }
  return true;
}

// ---- reading ------------------------------------------------------------------

class Parser {
 public:
  // Keeps pointers into the text without copying it, so the text must outlive the parser. It must
  // also have been through DecodeDocument, which has checked its characters and line ends.
  Parser(const char* data, std::size_t size, CFOptionFlags mutability)
      : p_(data), end_(data + size), mutableContainers_(mutability != kCFPropertyListImmutable),
        mutableLeaves_(mutability == kCFPropertyListMutableContainersAndLeaves) {}

  // Returns a new reference that the caller owns, or null with the reason in ErrorText. The
  // enclosing plist element is optional, but there must be exactly one value either way.
  CFTypeRef Document() {
    if (!Misc()) return nullptr;
    if (p_ >= end_) return Error("no property list in the data");
    Tag t;
    const char* save = p_;
    int saveLine = line_;
    if (!ReadTag(t)) return nullptr;
    bool wrapped = false;
    if (t.name == "plist" && !t.end) {
      wrapped = true;
      if (t.empty) return Error("empty plist element");
      if (!Misc()) return nullptr;
    } else {
      // The first tag was not a plist, so it belongs to the value itself. The position and the
      // line count go back together, or later errors would name the wrong line.
      p_ = save;
      line_ = saveLine;
    }
    CFTypeRef value = Value(0);
    if (!value) return nullptr;
    // From here on a value exists, so failures go through Drop, which releases it.
    if (!Misc()) return Drop(value);
    if (wrapped) {
      Tag close;
      if (p_ >= end_) return Drop(value, "missing </plist>");
      if (!ReadTag(close)) return Drop(value);
      if (close.name != "plist" || !close.end) return Drop(value, "unexpected element after the property list (a plist holds one object)");
      if (!Misc()) return Drop(value);
    }
    if (p_ < end_) return Drop(value, "unexpected content after the property list");
    return value;
  }

  const std::string& ErrorText() const { return error_; }

 private:
  // ReadTag appends to name and only ever sets the flags, so it needs a fresh Tag for each call.
  struct Tag {
    std::string name;
    bool end = false;    // </name>
    bool empty = false;  // <name/>
  };

  CFTypeRef Error(const std::string& what) {
    // Only the first error is kept. As the calls unwind, outer levels may fail too, but the
    // innermost cause and its line remain.
    if (error_.empty()) error_ = what + " at line " + std::to_string(line_);
    return nullptr;
  }
  // Releases a partly built value and returns null, so that a failing function can clean up and
  // leave in one statement. Without a text, the error already reported stands.
  CFTypeRef Drop(CFTypeRef v, const char* what = nullptr) {
    CFRelease(v);
    if (what) Error(what);
    return nullptr;
  }

  // Movement goes through here so that each LF passed is counted; changing p_ directly would upset
  // the line numbers in errors.
  void Advance(std::size_t n) {
    for (std::size_t i = 0; i < n && p_ < end_; ++i, ++p_)
      if (*p_ == '\n') ++line_;
  }
  bool StartsWith(const char* s) const {
    std::size_t n = std::strlen(s);
    return static_cast<std::size_t>(end_ - p_) >= n && std::memcmp(p_, s, n) == 0;
  }
  // Leaves the position just past the terminator, or at the end of the text when there is none.
  bool SkipTo(const char* terminator) {
    std::size_t n = std::strlen(terminator);
    while (p_ < end_) {
      if (StartsWith(terminator)) {
        Advance(n);
        return true;
      }
      Advance(1);
    }
    return false;
  }
  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) Advance(1);
  }

  // Whitespace, comments, processing instructions and the document type.
  bool Misc() {
    while (true) {
      SkipSpace();
      if (StartsWith("<!--")) {
        // Error returns a null object, so the comma turns the result into the false that a bool
        // function needs. The same form is used throughout the parser.
        if (!SkipTo("-->")) return Error("unterminated comment"), false;
      } else if (StartsWith("<?")) {
        if (!SkipTo("?>")) return Error("unterminated processing instruction"), false;
      } else if (StartsWith("<!DOCTYPE")) {
        int depth = 0;
        bool closed = false;
        while (p_ < end_ && !closed) {
          char c = *p_;
          Advance(1);
          // A document type may hold declarations in square brackets, each with its own ">". Only
          // a ">" outside the brackets ends it: in <!DOCTYPE plist [<!ENTITY a "b">]> that is the
          // last one.
          if (c == '[') ++depth;
          else if (c == ']') --depth;
          else closed = c == '>' && depth <= 0;
        }
        if (!closed) return Error("unterminated document type"), false;
      } else {
        return true;
      }
    }
  }

  // Reads one tag of any kind and leaves the position just after its ">". Callers compare names
  // and decide whether an end tag fits.
  bool ReadTag(Tag& t) {
    if (p_ >= end_ || *p_ != '<') return Error("expected an element"), false;
    Advance(1);
    if (p_ < end_ && *p_ == '/') {
      t.end = true;
      Advance(1);
    }
    while (p_ < end_ && (std::isalnum(static_cast<unsigned char>(*p_)) || *p_ == '_' || *p_ == '-' || *p_ == ':'))
      t.name.push_back(*p_), Advance(1);
    if (t.name.empty()) return Error("malformed tag"), false;
    // Attributes are skipped.
    while (p_ < end_ && *p_ != '>') {
      // Quoted values are passed over whole, so a ">" or "/>" inside quotes does not end the tag.
      if (*p_ == '"' || *p_ == '\'') {
        char q = *p_;
        Advance(1);
        while (p_ < end_ && *p_ != q) Advance(1);
        if (p_ >= end_) break;
        Advance(1);
        continue;
      }
      if (*p_ == '/' && p_ + 1 < end_ && p_[1] == '>') {
        t.empty = true;
        Advance(1);
        continue;
      }
      // A "<" here means that the tag was never closed; stopping now gives a better error than
      // swallowing the next tag.
      if (*p_ == '<') return Error("malformed tag <" + t.name + ">"), false;
      Advance(1);
    }
    if (p_ >= end_) return Error("unterminated tag <" + t.name + ">"), false;
    Advance(1);
    if (t.end && t.empty) return Error("malformed tag </" + t.name + "/>"), false;
    return true;
  }

  // The character data up to </name>, entities and CDATA resolved.
  bool Text(const std::string& name, std::string& out) {
    // Appends to out and returns true once the matching end tag has been consumed. A child element
    // is an error, because only simple elements are read this way.
    while (true) {
      if (p_ >= end_) return Error("missing </" + name + ">"), false;
      char c = *p_;
      if (c == '<') {
        if (StartsWith("<![CDATA[")) {
          Advance(9);
          const char* start = p_;
          if (!SkipTo("]]>")) return Error("unterminated CDATA section"), false;
          // SkipTo has gone past "]]>", so three characters are taken off. The contents are copied
          // as they are, with no entities resolved.
          out.append(start, static_cast<std::size_t>(p_ - 3 - start));
          continue;
        }
        if (StartsWith("<!--")) {
          if (!SkipTo("-->")) return Error("unterminated comment"), false;
          continue;
        }
        Tag t;
        int l = line_;
        if (!ReadTag(t)) return false;
        if (!t.end || t.name != name) {
          // The error should point to where the wrong tag begins, and ReadTag may have crossed
          // line ends inside it.
          line_ = l;
          return Error("unexpected <" + std::string(t.end ? "/" : "") + t.name + "> inside <" + name + ">"), false;
        }
        return true;
      }
      if (c == '&') {
        // The ";" must lie within 12 characters from the "&", enough for the longest plain form
        // &#x10FFFF;. The limit keeps a stray "&" from pairing with a ";" far away.
        const char* semi = static_cast<const char*>(std::memchr(p_, ';', static_cast<std::size_t>(std::min<std::ptrdiff_t>(end_ - p_, 12))));
        if (!semi) return Error("malformed entity"), false;
        std::string ent(p_ + 1, semi);
        if (ent == "amp") out += '&';
        else if (ent == "lt") out += '<';
        else if (ent == "gt") out += '>';
        else if (ent == "quot") out += '"';
        else if (ent == "apos") out += '\'';
        else if (ent.size() > 1 && ent[0] == '#') {
          unsigned long code;
          const char* digits = ent.c_str() + 1;
          int base = 10;
          if (*digits == 'x' || *digits == 'X') {
            ++digits;
            base = 16;
          }
          char* stop;
          code = std::strtoul(digits, &stop, base);
          // strtoul accepts a sign and stops quietly at the first character it cannot use, so both
          // are tested here. A reference to a character that XML forbids is refused as well.
          if (*stop || stop == digits || *digits == '-' || *digits == '+' || code > 0x10FFFF ||
              !IsXmlChar(static_cast<std::uint32_t>(code)))
            return Error("malformed character reference &" + ent + ";"), false;
          std::u16string u;
          // Characters above FFFF need a surrogate pair: &#x1F600; leaves F600 after the
          // subtraction, giving D83D and DE00.
          if (code >= 0x10000) {
            code -= 0x10000;
            u.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            u.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
          } else {
            u.push_back(static_cast<char16_t>(code));
          }
          out += cf::Utf8Of(u);
        } else {
          return Error("unknown entity &" + ent + ";"), false;
        }
        Advance(static_cast<std::size_t>(semi - p_) + 1);
        continue;
      }
      out.push_back(c);
      Advance(1);
    }
  }

  static std::string Trim(const std::string& s) {
    std::size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    std::size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
  }

  CFTypeRef MakeString(const std::string& utf8) {
    std::u16string u;
    if (!cf::FromUtf8(utf8, u)) return Error("text that is not UTF-8");
    // Strings are leaves, so they are mutable only when the caller asked for mutable leaves as
    // well as containers.
    return cf::NewString(std::move(u), mutableLeaves_);
  }

  // Reads one element with everything in it and returns a new object, or null with the error set.
  // Dict and Array call it again with depth + 1, so the check on the next line bounds the
  // recursion on hostile or damaged nesting.
  CFTypeRef Value(int depth) {
    if (depth > cf::kMaxPropertyListDepth) return Error("property list nested too deeply");
    if (!Misc()) return nullptr;
    // Reading the body moves the line count to the end of the element; errors about its contents
    // go back to this line.
    int startLine = line_;
    Tag t;
    if (!ReadTag(t)) return nullptr;
    if (t.end) return Error("unexpected </" + t.name + ">");
    const std::string& n = t.name;
    if (n == "dict") return Dict(t, depth);
    if (n == "array") return Array(t, depth);
    if (n == "true" || n == "false") {
      // The long form <true></true> is accepted too, provided there is only white space between
      // the tags.
      if (!t.empty) {
        std::string body;
        if (!Text(n, body)) return nullptr;
        if (!Trim(body).empty()) return Error("text inside <" + n + ">");
      }
      return n == "true" ? kCFBooleanTrue : kCFBooleanFalse;
    }
    std::string body;
    // All remaining elements hold plain text, so it is read before the name is looked at; an empty
    // tag simply gives an empty body.
    if (!t.empty && !Text(n, body)) return nullptr;
    if (n == "string") return MakeString(body);
    if (n == "key") return Error("<key> outside a dictionary");
    if (n == "integer") {
      std::string s = Trim(body);
      const char* b = s.c_str();
      bool neg = false;
      // The sign is taken off here so that the digits can be read as an unsigned magnitude, in
      // either base: "-0x10" gives -16.
      if (*b == '-' || *b == '+') neg = *b++ == '-';
      int base = 10;
      if (b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
        base = 16;
        b += 2;
      }
      unsigned long long mag = 0;
      // from_chars reads no sign into an unsigned number, so "--5" fails. It may stop early, as in
      // "12a", which the test of r.ptr below catches.
      auto r = std::from_chars(b, s.c_str() + s.size(), mag, base);
      if (r.ec == std::errc::result_out_of_range) {
        line_ = startLine;
        return Error("integer out of range '" + s + "'");
      }
      if (*b == 0 || r.ec != std::errc() || r.ptr != s.c_str() + s.size()) {
        line_ = startLine;
        return Error("malformed integer '" + s + "'");
      }
      // The negative range reaches one further than the positive, so 9223372036854775808 is
      // accepted only with a minus sign.
      if ((!neg && mag > 9223372036854775807ull) || (neg && mag > 9223372036854775808ull)) {
        line_ = startLine;
        return Error("integer out of range '" + s + "'");
      }
      // Subtracting as unsigned avoids the overflow that negating the smallest 64-bit value as a
      // signed number would cause.
      std::int64_t v = neg ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
      return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
    }
    if (n == "real") {
      std::string s = Trim(body);
      std::string lower;
      for (char c : s) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      double v;
      // The names are compared in lower case and include the forms that Write produces: "nan",
      // "+infinity" and "-infinity".
      if (lower == "nan") v = NAN;
      else if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity") v = INFINITY;
      else if (lower == "-inf" || lower == "-infinity") v = -INFINITY;
      else {
        const char* b = s.c_str();
        if (*b == '+') ++b;
        // from_chars does not depend on the locale, so the decimal point is a dot everywhere; it
        // does not take a leading "+", which is skipped above.
        auto r = std::from_chars(b, s.c_str() + s.size(), v);
        if (s.empty() || r.ec != std::errc() || r.ptr != s.c_str() + s.size()) {
          line_ = startLine;
          return Error("malformed real '" + s + "'");
        }
      }
      return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
    }
    if (n == "data") {
      std::vector<UInt8> bytes;
      // The body is not trimmed because Unbase64 passes over the line breaks and tabs that
      // indented data contains.
      if (!Unbase64(body, bytes)) {
        line_ = startLine;
        return Error("malformed data");
      }
      return new __CFData(std::move(bytes), mutableLeaves_);
    }
    if (n == "date") {
      CFAbsoluteTime at;
      if (!ParseDate(Trim(body), at)) {
        line_ = startLine;
        return Error("malformed date");
      }
      return CFDateCreate(nullptr, at);
    }
    line_ = startLine;
    return Error("unknown element <" + n + ">");
  }

  // Called after the opening tag has been read. It takes pairs of a key and a value until </dict>,
  // and releases the partial dictionary on failure.
  CFTypeRef Dict(const Tag& t, int depth) {
    auto* d = new __CFDictionary(mutableContainers_);
    if (t.empty) return d;
    while (true) {
      if (!Misc()) return Drop(d);
      Tag k;
      if (!ReadTag(k)) return Drop(d);
      if (k.end) {
        if (k.name != "dict") return Drop(d, ("unexpected </" + k.name + "> in a dictionary").c_str());
        return d;
      }
      if (k.name != "key") return Drop(d, ("<" + k.name + "> where a <key> belongs").c_str());
      std::string key;
      if (!k.empty && !Text("key", key)) return Drop(d);
      CFTypeRef keyRef = MakeString(key);
      if (!keyRef) return Drop(d);
      if (!Misc()) {
        CFRelease(keyRef);
        return Drop(d);
      }
      // Checked before Value so that a last key without a value gets its own message instead of
      // "unexpected </dict>".
      if (StartsWith("</")) {
        CFRelease(keyRef);
        return Drop(d, "key without a value");
      }
      CFTypeRef v = Value(depth + 1);
      if (!v) {
        CFRelease(keyRef);
        return Drop(d);
      }
      d->Set(keyRef, v);
      // The dictionary holds its own references after Set, so the two made here are given up.
      CFRelease(keyRef);
      CFRelease(v);
    }
  }

  CFTypeRef Array(const Tag& t, int depth) {
    auto* a = new __CFArray(mutableContainers_);
    if (t.empty) return a;
    while (true) {
      if (!Misc()) return Drop(a);
      // Looks ahead without consuming, since anything that is not an end tag must be left for
      // Value to read.
      if (StartsWith("</")) {
        Tag e;
        if (!ReadTag(e)) return Drop(a);
        if (e.name != "array") return Drop(a, ("unexpected </" + e.name + "> in an array").c_str());
        return a;
      }
      CFTypeRef v = Value(depth + 1);
      if (!v) return Drop(a);
      // The reference from Value passes to the array, so it is not released here as it is in Dict.
      a->values.push_back(v);
    }
  }

  const char* p_;
  const char* end_;
  int line_ = 1;
  bool mutableContainers_, mutableLeaves_;
  std::string error_;
};

// ---- writing ------------------------------------------------------------------

bool Refuse(std::string& error, const std::string& what) {
  // Keeps the first reason, as Parser::Error does, and returns false so that callers can leave in
  // one statement.
  if (error.empty()) error = what;
  return false;
}

// The text with &, < and > escaped and CR as a character reference (a
// reader takes a CR in the text for a line end). A character that XML
// cannot carry, or a lone surrogate, makes the list unwritable.
bool Escape(const std::u16string& s, std::string& out, std::string& error) {
  if (cf::FindLoneSurrogate(s) != std::u16string::npos) return Refuse(error, "string with a lone surrogate");
  for (char16_t c : s) {
    // Surrogates are known to be paired by now, and a pair stands for a character that XML allows;
    // tested alone, each half would be refused.
    if (c == '\r' || (c >= 0xD800 && c <= 0xDFFF)) continue;
    if (!IsXmlChar(c)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
      return Refuse(error, std::string("string with the control character ") + hex);
    }
  }
  out.clear();
  // Goes through the UTF-8 bytes one by one. The characters to escape are ASCII, and no byte of a
  // longer sequence can equal one of them.
  for (char c : cf::Utf8Of(s)) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '\r') out += "&#13;";
    else out.push_back(c);
  }
  return true;
}

// Appends the element for one object, calling itself for the contents of containers. On failure
// out keeps what was already written, so the caller must discard it. indent and depth rise
// together here: one sets the tabs, the other limits the nesting.
bool Write(std::string& out, CFTypeRef v, int indent, int depth, std::string& error) {
  if (depth > cf::kMaxPropertyListDepth) return Refuse(error, "property list nested too deeply");
  std::string tabs(static_cast<std::size_t>(indent), '\t');
  const cf::Object* o = cf::ObjectOf(v);
  switch (o->Type()) {
    case cf::kTypeString: {
      std::string text;
      if (!Escape(static_cast<const __CFString*>(o)->chars, text, error)) return false;
      out += tabs + "<string>" + text + "</string>\n";
      return true;
    }
    case cf::kTypeBoolean:
      out += tabs + (static_cast<const __CFBoolean*>(o)->value ? "<true/>\n" : "<false/>\n");
      return true;
    case cf::kTypeNumber: {
      auto* n = static_cast<const __CFNumber*>(o);
      if (!n->isFloat) {
        out += tabs + "<integer>" + std::to_string(n->i) + "</integer>\n";
        return true;
      }
      std::string text;
      if (std::isnan(n->d)) text = "nan";
      else if (std::isinf(n->d)) text = n->d > 0 ? "+infinity" : "-infinity";
      else {
        char buf[64];
        // to_chars gives the shortest text that reads back as the same value. A 32-bit number is
        // narrowed first, so 0.1 stored as a float is written as 0.1 and not as
        // 0.10000000149011612.
        auto r = n->type == kCFNumberFloat32Type ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(n->d))
                                                 : std::to_chars(buf, buf + sizeof buf, n->d);
        // to_chars writes no final null, so the end comes from its result.
        text.assign(buf, r.ptr);
      }
      out += tabs + "<real>" + text + "</real>\n";
      return true;
    }
    case cf::kTypeData: {
      std::string b = Base64(static_cast<const __CFData*>(o)->bytes);
      out += tabs + "<data>\n";
      // Lines of 68 characters hold 17 whole groups of four, or 51 bytes. Empty data gives no line
      // between the tags.
      for (std::size_t i = 0; i < b.size(); i += 68) out += tabs + b.substr(i, 68) + "\n";
      out += tabs + "</data>\n";
      return true;
    }
    case cf::kTypeDate: {
      std::string text;
      if (!FormatDate(static_cast<const __CFDate*>(o)->at, text)) return Refuse(error, "date outside the years 1 to 9999");
      out += tabs + "<date>" + text + "</date>\n";
      return true;
    }
    case cf::kTypeArray: {
      auto* a = static_cast<const __CFArray*>(o);
      if (a->values.empty()) {
        out += tabs + "<array/>\n";
        return true;
      }
      out += tabs + "<array>\n";
      for (CFTypeRef e : a->values)
        if (!Write(out, e, indent + 1, depth + 1, error)) return false;
      out += tabs + "</array>\n";
      return true;
    }
    case cf::kTypeDictionary: {
      auto* d = static_cast<const __CFDictionary*>(o);
      if (d->entries.empty()) {
        out += tabs + "<dict/>\n";
        return true;
      }
      // The pairs are copied so that they can be sorted without touching the dictionary, which
      // keeps the objects alive meanwhile.
      std::vector<std::pair<CFTypeRef, CFTypeRef>> sorted = d->entries;
      // The keys must be tested before the sort, whose comparison casts each one to a string.
      for (auto& [k, val] : sorted)
        if (cf::ObjectOf(k)->Type() != cf::kTypeString) return Refuse(error, "dictionary key that is not a string");
      // Sorting by UTF-16 units makes the output depend only on the contents and not on the order
      // of insertion.
      std::sort(sorted.begin(), sorted.end(), [](auto& x, auto& y) {
        return static_cast<const __CFString*>(x.first)->chars < static_cast<const __CFString*>(y.first)->chars;
      });
      out += tabs + "<dict>\n";
      for (auto& [k, val] : sorted) {
        std::string key;
        if (!Escape(static_cast<const __CFString*>(k)->chars, key, error)) return false;
        out += tabs + "\t<key>" + key + "</key>\n";
        if (!Write(out, val, indent + 1, depth + 1, error)) return false;
      }
      out += tabs + "</dict>\n";
      return true;
    }
    default:
      return Refuse(error, std::string("a ") + cf::TypeName(o->Type()) + " is no property-list type");
  }
}

// Returns a new reference, or null when the nesting is too deep or an object is no property-list
// type; CFPreferencesSetValue uses that null to reject a value. No reason is given.
CFTypeRef DeepCopy(CFTypeRef v, CFOptionFlags mutability, int depth) {
  if (depth > cf::kMaxPropertyListDepth) return nullptr;
  // Containers are mutable for both mutable options, strings and data only for the one that
  // includes leaves.
  bool mc = mutability != kCFPropertyListImmutable;
  bool ml = mutability == kCFPropertyListMutableContainersAndLeaves;
  const cf::Object* o = cf::ObjectOf(v);
  switch (o->Type()) {
    case cf::kTypeString:
      return cf::NewString(static_cast<const __CFString*>(o)->chars, ml);
    case cf::kTypeData:
      return new __CFData(static_cast<const __CFData*>(o)->bytes, ml);
    case cf::kTypeBoolean:
    case cf::kTypeNumber:
    case cf::kTypeDate:
      // These are shared rather than duplicated, so the copy holds another reference to the same
      // object.
      CFRetain(v);
      return v;
    case cf::kTypeArray: {
      auto* a = new __CFArray(mc);
      for (CFTypeRef e : static_cast<const __CFArray*>(o)->values) {
        CFTypeRef c = DeepCopy(e, mutability, depth + 1);
        if (!c) {
          // Releasing the new container also gives up the elements already copied into it.
          CFRelease(a);
          return nullptr;
        }
        a->values.push_back(c);
      }
      return a;
    }
    case cf::kTypeDictionary: {
      auto* d = new __CFDictionary(mc);
      for (auto& [k, val] : static_cast<const __CFDictionary*>(o)->entries) {
        CFTypeRef c = DeepCopy(val, mutability, depth + 1);
        if (!c) {
          CFRelease(d);
          return nullptr;
        }
        d->Set(k, c);
        // Set has taken its own reference to the copy, so this one is released; the array above
        // keeps the reference it was given instead.
        CFRelease(c);
      }
      return d;
    }
    default:
      return nullptr;
  }
}

}  // namespace

namespace cf {

CFPropertyListRef CreatePropertyListFromData(CFDataRef data, CFOptionFlags mutability, CFPropertyListFormat* format,
                                             std::string* error) {
  const __CFData* d = Cast<__CFData>(data, "CFPropertyListCreateFromXMLData");
  std::string why;
  CFTypeRef result = nullptr;
  // The contents decide the format, so the caller need not know it. *format is set before reading
  // and therefore tells the kind even when the data turns out to be damaged.
  if (IsBinaryPropertyList(d->bytes.data(), d->bytes.size())) {
    if (format) *format = kCFPropertyListBinaryFormat_v1_0;
    result = ReadBinaryPropertyList(d->bytes.data(), d->bytes.size(), mutability, why);
  } else {
    if (format) *format = kCFPropertyListXMLFormat_v1_0;
    std::string text;
    if (DecodeDocument(d->bytes.data(), d->bytes.size(), text, why)) {
      Parser parser(text.data(), text.size(), mutability);
      result = parser.Document();
      // The general text covers a null result for which the parser recorded no reason.
      if (!result) why = parser.ErrorText().empty() ? std::string("malformed property list") : parser.ErrorText();
    }
  }
  // *error is touched only on failure, so a caller should look at it only when the result is null.
  if (!result && error) *error = why;
  return result;
}

CFDataRef CreatePropertyListData(CFPropertyListRef list, CFPropertyListFormat format, std::string* error) {
  if (!list) Fail("CFPropertyListCreateXMLData", "null argument");
  std::string why;
  std::vector<UInt8> bytes;
  bool ok = false;
  if (format == kCFPropertyListBinaryFormat_v1_0) {
    ok = WriteBinaryPropertyList(list, bytes, why);
  } else if (format == kCFPropertyListXMLFormat_v1_0) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    // On failure the text may be incomplete; it is copied to bytes only when ok is true.
    ok = Write(out, list, 0, 0, why);
    out += "</plist>\n";
    if (ok) bytes.assign(out.begin(), out.end());
  } else {
    why = "property lists are written as XML or binary";
  }
  if (!ok) {
    if (error) *error = why;
    return nullptr;
  }
  return new __CFData(std::move(bytes), false);
}

}  // namespace cf

// Reads binary lists as well as XML, despite its name. On failure *errorString receives a new
// string that the caller must release; on success it is null.
CFPropertyListRef CFPropertyListCreateFromXMLData(CFAllocatorRef, CFDataRef xmlData, CFOptionFlags mutability,
                                                  CFStringRef* errorString) {
  if (errorString) *errorString = nullptr;
  std::string error;
  CFTypeRef result = cf::CreatePropertyListFromData(xmlData, mutability, nullptr, &error);
  if (!result && errorString) {
    std::u16string s;
    cf::FromUtf8(error, s);
    *errorString = cf::NewString(std::move(s));
  }
  return result;
}

CFDataRef CFPropertyListCreateXMLData(CFAllocatorRef, CFPropertyListRef plist) {
  // Returns null here because CreatePropertyListData treats a null list as a failure of the
  // caller.
  if (!plist) return nullptr;
  return cf::CreatePropertyListData(plist, kCFPropertyListXMLFormat_v1_0);
}

CFPropertyListRef CFPropertyListCreateDeepCopy(CFAllocatorRef, CFPropertyListRef plist, CFOptionFlags mutability) {
  if (!plist) return nullptr;
  return DeepCopy(plist, mutability, 0);
}

Boolean CFPropertyListIsValid(CFPropertyListRef plist, CFPropertyListFormat format) {
  if (!plist) return false;
  // The list is written out in full and thrown away, so the answer agrees with what the writer
  // accepts in that format, at the cost of a real write. A control character in a string, for
  // example, makes a list invalid as XML.
  CFDataRef data = cf::CreatePropertyListData(plist, format);
  if (data) CFRelease(data);
  return data != nullptr;
}

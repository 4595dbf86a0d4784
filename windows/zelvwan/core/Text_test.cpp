/*
 * Checks the text routines against literal results; the tests share no state or fixture. The
 * format cases run through a helper that prints into a fixed buffer and returns a std::string, so
 * one table can hold got and want side by side. The cut and the returned count are checked on
 * plain arrays instead, because the helper hides both. The last test covers comparing, copying,
 * searching and number conversion, with null texts and refused radixes.
 */
#include "windows/zelvwan/core/Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zelvwan {
namespace {

template <class... A>
std::string Fmt(const char* f, const A&... a) {
  // Holds 127 characters and the terminator; a longer case would be compared in its cut form.
  char b[128];
  SPrintf(b, f, a...);
  return b;
}

TEST(Format, ConversionsFlagsAndWidths) {
  int stored = 7;
  const void* ptr = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(0x1234ABCD));
  struct Case {
    std::string got, want;
  } cases[] = {
      {Fmt("%d", -5), "-5"},
      {Fmt("%i|%u", 42, 4294967295u), "42|4294967295"},
      {Fmt("%08d", 1234), "00001234"},
      {Fmt("%-6d|", 12), "12    |"},
      {Fmt("%+d % d", 3, 3), "+3  3"},
      {Fmt("%.3d", 7), "007"},
      {Fmt("%*d", 5, 42), "   42"},
      {Fmt("%x %X %#x %o %#o", 255u, 255u, 255u, 8u, 8u), "ff FF 0xff 10 010"},
      {Fmt("$%08X", 0xABCu), "$00000ABC"},
      {Fmt("%lu %hd %Lx", 5u, 6, 7u), "5 6 7"},
      {Fmt("%p", ptr), "1234ABCD"},
      {Fmt("%X", ptr), "1234ABCD"},
      {Fmt("%-5.5s|", "ABCDEFG"), "ABCDE|"},
      {Fmt("%-5.5s|", "AB"), "AB   |"},
      {Fmt("%.2s", "xyz"), "xy"},
      {Fmt("%s", static_cast<const char*>(nullptr)), "(null)"},
      {Fmt("%S", u"Wide"), "Wide"},
      {Fmt("%s", u"W"), "W"},
      {Fmt("%c%c", 'o', 'k'), "ok"},
      {Fmt("100%%"), "100%"},
      {Fmt("%q"), "%q"},
      {Fmt("a%nb", &stored), "ab"},
      {Fmt("%d %d", 1), "1 0"},  // a missing argument reads as 0
      {Fmt("%s", 12), "(null)"},  // a number is never read as a text
      {Fmt("tail %"), "tail %"},
  };
  // EXPECT, not ASSERT, so a wrong row does not hide the rows behind it.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(stored, 7);  // %n stores nothing
}

TEST(Format, OutputIsCutToTheDestinationAndTerminated) {
  char b[8];
  // Without the fill a terminator might be there by chance.
  std::memset(b, 'x', sizeof b);
  // Ten characters are wanted, but eight bytes hold seven and the terminator, so the cut falls
  // right behind the bar.
  EXPECT_EQ(SPrintf(b, sizeof b, "%s|%s", "123456", "789"), 7u);
  EXPECT_STREQ(b, "123456|");
  char one[1] = {'x'};
  EXPECT_EQ(SPrintf(one, 1, "%d", 5), 0u);
  EXPECT_EQ(one[0], 0);
  char wide[16];
  EXPECT_EQ(SPrintf(wide, "%9999d", 1), 15u);  // huge widths are bounded too
}

TEST(TextRoutines, CompareCopyAndConvert) {
  EXPECT_EQ(StrNCmp("abc", "abd", 2), 0);
  EXPECT_EQ(StrNCmp("abc", "abd", 3), -1);
  EXPECT_EQ(StrNCmp("b", "a", 1), 1);
  EXPECT_EQ(StrNCmp(nullptr, nullptr, 1), -1);  // null texts never compare equal
  EXPECT_EQ(StrICmp("VendorSpec", "vendorSPEC"), 0);
  EXPECT_EQ(StrICmp("a", "B"), -1);
  char d[4];
  // Three characters and the terminator fill d exactly.
  StrNCpy(d, "12345", 3);
  EXPECT_STREQ(d, "123");
  const char* text = "a|b";
  EXPECT_EQ(StrChr(text, '|'), text + 1);
  EXPECT_EQ(StrChr(text, 'z'), nullptr);
  EXPECT_EQ(AsciiToInt("436x"), 436u);
  char n[40];
  EXPECT_EQ(IntToStr(255, n, 16), 2);
  EXPECT_STREQ(n, "FF");
  EXPECT_EQ(IntToStr(-1, n, 10), 0);
  EXPECT_EQ(IntToStr(5, n, 17), 0);
  EXPECT_EQ(WideStrLen(u"abc"), 3u);
  EXPECT_EQ(WideStrLen(nullptr), 0u);
}

}  // namespace
}  // namespace zelvwan

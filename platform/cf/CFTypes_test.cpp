/*
 * Checks the strings, numbers, dictionaries, arrays and the handling of immutable objects through
 * their public C functions alone. Text results go through one helper that turns a string into
 * UTF-8, so that they compare as std::string. The tests share no objects: each makes its own and
 * releases what it created, while CFSTR constants are used without a release. Several expectations
 * pin down ownership, order or loss of precision, which other code can come to depend on.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/cf/CoreFoundation.h"

namespace {

// Copies the text out, so the result outlives s. The buffer limits it to 1023 bytes of UTF-8 plus
// the NUL. EXPECT is used because gtest's ASSERT macros work only in functions that return void.
std::string Utf8(CFStringRef s) {
  char buf[1024];
  EXPECT_TRUE(CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8));
  return buf;
}

// The caller owns the number and must release it.
CFNumberRef Int(int v) { return CFNumberCreate(nullptr, kCFNumberIntType, &v); }

TEST(CFString, MacRomanAndUtf8Conversions) {
  // "Grüße €" in Mac Roman: ü 0x9F, ß 0xA7, € 0xDB.
  const char macRoman[] = "Gr\x9F\xA7" "e \xDB";
  // The literal is split before "e" because e is a hex digit and would otherwise be read as part
  // of the \xA7 escape.
  CFStringRef s = CFStringCreateWithCString(nullptr, macRoman, kCFStringEncodingMacRoman);
  ASSERT_TRUE(s);
  EXPECT_EQ(Utf8(s), "Grüße €");
  // Seven characters, though the UTF-8 form is longer: ü and ß take two bytes each there and €
  // takes three.
  EXPECT_EQ(CFStringGetLength(s), 7);
  char back[16];
  ASSERT_TRUE(CFStringGetCString(s, back, sizeof back, kCFStringEncodingMacRoman));
  EXPECT_STREQ(back, macRoman);
  // ü, ß and € have no ASCII form, so the conversion fails even though the buffer is large enough.
  EXPECT_FALSE(CFStringGetCString(s, back, sizeof back, kCFStringEncodingASCII));
  // Seven Mac Roman bytes and the NUL need 8, so 5 must be refused.
  EXPECT_FALSE(CFStringGetCString(s, back, 5, kCFStringEncodingMacRoman)) << "too small a buffer";
  CFRelease(s);

  // Three UTF-8 bytes that make up one character.
  CFStringRef cjk = CFStringCreateWithCString(nullptr, "\xE6\x97\xA5", kCFStringEncodingUTF8);
  EXPECT_FALSE(CFStringGetCString(cjk, back, sizeof back, kCFStringEncodingMacRoman)) << "no Mac Roman form";
  CFRelease(cjk);
  // 0xC3 opens a two-byte sequence, but "(" is not a continuation byte, so no string is made.
  EXPECT_EQ(CFStringCreateWithCString(nullptr, "\xC3(", kCFStringEncodingUTF8), nullptr) << "invalid UTF-8";
}

TEST(CFString, PascalStrings) {
  // The first byte is the length, 5, and the text follows it.
  const unsigned char p[] = "\x05Hello";
  CFStringRef s = CFStringCreateWithPascalString(nullptr, p, kCFStringEncodingMacRoman);
  EXPECT_EQ(Utf8(s), "Hello");
  Str255 out;
  ASSERT_TRUE(CFStringGetPascalString(s, out, sizeof out, kCFStringEncodingMacRoman));
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(std::memcmp(out + 1, "Hello", 5), 0);
  // One byte short: the length byte and five letters need 6.
  unsigned char small[5];
  EXPECT_FALSE(CFStringGetPascalString(s, small, sizeof small, kCFStringEncodingMacRoman));
  CFRelease(s);
  // Makes a valid CFString whose length can't be written in the single length byte of a Pascal
  // string.
  std::string longText(300, 'x');
  CFStringRef l = CFStringCreateWithCString(nullptr, longText.c_str(), kCFStringEncodingMacRoman);
  EXPECT_FALSE(CFStringGetPascalString(l, out, sizeof out, kCFStringEncodingMacRoman)) << "over 255 characters";
  CFRelease(l);
}

TEST(CFString, FormatSearchAndEdit) {
  CFStringRef name = CFSTR("Set");
  CFStringRef f = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("/Sets/%@/%d %ld %s %5.2f %03u %% %x"), name, -7, 40000000000L,
                                           "txt", 3.14159, 7u, 255u);
  // %@ inserts the text of another CFString. %5.2f pads 3.14 to five places, hence the two spaces
  // after "txt", and %03u turns 7 into 007. The value for %ld exceeds 32 bits, so a cut to int
  // would show here.
  EXPECT_EQ(Utf8(f), "/Sets/Set/-7 40000000000 txt  3.14 007 % ff");
  CFRelease(f);

  CFStringRef card = CFSTR("card/Fennowagon_II/SN#000123");
  // "card/" takes indexes 0 to 4, so the name starts at 5.
  EXPECT_EQ(CFStringFind(card, CFSTR("fennowagon_ii"), kCFCompareCaseInsensitive).location, 5);
  EXPECT_EQ(CFStringFind(card, CFSTR("fennowagon_ii"), 0).location, kCFNotFound);
  // The slash at 4 comes first, but a backwards search must report the last one: 5 plus the 13
  // characters of the name is 18.
  EXPECT_EQ(CFStringFind(card, CFSTR("/"), kCFCompareBackwards).location, 18);
  EXPECT_TRUE(CFStringHasPrefix(card, CFSTR("card/")));
  EXPECT_TRUE(CFStringHasSuffix(card, CFSTR("123")));
  // Case decides the result here: compared exactly, "a" (0x61) sorts after "A" (0x41) and the
  // answer would be reversed.
  EXPECT_EQ(CFStringCompare(CFSTR("abc"), CFSTR("ABD"), kCFCompareCaseInsensitive), kCFCompareLessThan);
  // Compared character by character, "1" sorts before "9"; only reading the digits as the numbers
  // 10 and 9 gives greater.
  EXPECT_EQ(CFStringCompare(CFSTR("port 10"), CFSTR("port 9"), kCFCompareNumerically), kCFCompareGreaterThan);

  CFMutableStringRef m = CFStringCreateMutableCopy(nullptr, 0, CFSTR("Ethernet enX (en1) enX"));
  // Two places match; the first, at index 9, is returned, and the replacement leaves the later
  // "enX" alone.
  CFRange first = CFStringFind(m, CFSTR("enX"), 0);
  CFStringReplace(m, first, CFSTR("en2"));
  EXPECT_EQ(Utf8(m), "Ethernet en2 (en1) enX");
  // The matches are in "en2", "en1" and "enX". "Ethernet" holds no "en", so it stays as it is.
  EXPECT_EQ(CFStringFindAndReplace(m, CFSTR("en"), CFSTR("EN"), CFRangeMake(0, CFStringGetLength(m)), 0), 3);
  EXPECT_EQ(Utf8(m), "Ethernet EN2 (EN1) ENX");
  CFRelease(m);

  CFArrayRef parts = CFStringCreateArrayBySeparatingStrings(nullptr, CFSTR("/Sets/a//b"), CFSTR("/"));
  // The leading slash yields an empty first piece and the double slash an empty one at index 3.
  ASSERT_EQ(CFArrayGetCount(parts), 5);
  EXPECT_EQ(Utf8(static_cast<CFStringRef>(CFArrayGetValueAtIndex(parts, 2))), "a");
  EXPECT_EQ(CFStringGetLength(static_cast<CFStringRef>(CFArrayGetValueAtIndex(parts, 3))), 0);
  CFRelease(parts);
  // Leading space is skipped and reading stops at the first character that is not a digit.
  EXPECT_EQ(CFStringGetIntValue(CFSTR(" -12abc")), -12);
}

TEST(CFNumber, ConversionsReportLoss) {
  SInt16 v16 = 300;
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt16Type, &v16);
  EXPECT_EQ(CFNumberGetType(n), kCFNumberSInt16Type);
  SInt8 v8 = 0;
  // 300 is above 127, the largest SInt8, so the loss is reported by a false result.
  EXPECT_FALSE(CFNumberGetValue(n, kCFNumberSInt8Type, &v8));
  SInt64 v64 = 0;
  EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt64Type, &v64));
  EXPECT_EQ(v64, 300);
  double d = 0;
  EXPECT_TRUE(CFNumberGetValue(n, kCFNumberDoubleType, &d));
  EXPECT_EQ(d, 300.0);

  double two = 2.0, half = 2.5;
  CFNumberRef r2 = CFNumberCreate(nullptr, kCFNumberDoubleType, &two);
  CFNumberRef r25 = CFNumberCreate(nullptr, kCFNumberDoubleType, &half);
  CFNumberRef i2 = Int(2);
  // Numbers compare by value, not by stored type, so the double 2.0 equals the int 2. Their hashes
  // must then agree too, or equal keys would miss each other in a hashed lookup.
  EXPECT_TRUE(CFEqual(r2, i2));
  EXPECT_EQ(CFHash(r2), CFHash(i2));
  int i = 0;
  // A lossy conversion returns false yet still stores the truncated value: 2.5 gives 2.
  EXPECT_FALSE(CFNumberGetValue(r25, kCFNumberIntType, &i));
  EXPECT_EQ(i, 2);
  EXPECT_EQ(CFNumberCompare(r25, i2, nullptr), kCFCompareGreaterThan);
  for (CFTypeRef o : {static_cast<CFTypeRef>(n), static_cast<CFTypeRef>(r2), static_cast<CFTypeRef>(r25),
                      static_cast<CFTypeRef>(i2)})
    CFRelease(o);
  EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
  // A boolean is not equal to the number 1. i2 is reused here; its earlier object was released in
  // the loop above.
  EXPECT_FALSE(CFEqual(kCFBooleanTrue, i2 = Int(1)));
  CFRelease(i2);
}

TEST(CFDictionary, KeepsInsertionOrderAndOwnsItsEntries) {
  CFMutableDictionaryRef d =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFStringRef keys[] = {CFSTR("zeta"), CFSTR("alpha"), CFSTR("mid")};
  for (int i = 0; i < 3; ++i) {
    CFNumberRef n = Int(i);
    CFDictionarySetValue(d, keys[i], n);
    // One reference is from the creation and one from the dictionary; the release below leaves the
    // dictionary as the only owner.
    EXPECT_EQ(CFGetRetainCount(n), 2);
    CFRelease(n);
  }
  CFNumberRef ten = Int(10);
  CFDictionarySetValue(d, CFSTR("alpha"), ten);  // replacing keeps the place
  CFRelease(ten);
  // A key made at run time finds the constant one.
  CFStringRef dynamicKey = CFStringCreateWithCString(nullptr, "mid", kCFStringEncodingASCII);
  // Keys are matched by content through the key callbacks, not by pointer.
  EXPECT_TRUE(CFDictionaryContainsKey(d, dynamicKey));
  CFRelease(dynamicKey);

  std::vector<std::string> order;
  struct Ctx {
    std::vector<std::string>* order;
    CFMutableDictionaryRef dict;
  } ctx{&order, d};
  // The lambda captures nothing, so it converts to the plain function pointer needed, and its
  // state travels through ctx.
  CFDictionaryApplyFunction(
      d,
      [](const void* k, const void*, void* c) {
        auto* ctx = static_cast<Ctx*>(c);
        ctx->order->push_back(Utf8(static_cast<CFStringRef>(k)));
        CFDictionaryRemoveValue(ctx->dict, k);  // changing the dictionary while visiting it
      },
      &ctx);
  // All three entries must be visited in the order of insertion although each visit removes its
  // own entry, and "alpha" keeps the second place after its value was replaced.
  EXPECT_EQ(order, (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(CFDictionaryGetCount(d), 0);
  CFRelease(d);
}

TEST(CFArray, EditsAndSearches) {
  CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  CFArrayAppendValue(a, CFSTR("b"));
  CFArrayInsertValueAtIndex(a, 0, CFSTR("a"));
  CFArrayAppendValue(a, CFSTR("b"));
  // The array is now a, b, b.
  EXPECT_EQ(CFArrayGetCountOfValue(a, CFRangeMake(0, 3), CFSTR("b")), 2);
  EXPECT_EQ(CFArrayGetFirstIndexOfValue(a, CFRangeMake(0, 3), CFSTR("b")), 1);
  CFArrayRemoveValueAtIndex(a, 1);
  // Only the item at index 1 went; the second "b" moved down from 2 to 1.
  EXPECT_EQ(CFArrayGetFirstIndexOfValue(a, CFRangeMake(0, 2), CFSTR("b")), 1);
  CFArrayRef copy = CFArrayCreateCopy(nullptr, a);
  EXPECT_TRUE(CFEqual(copy, a));
  // Changes the original to a, c while the copy keeps a, b, which shows that the copy has a list
  // of its own.
  CFArraySetValueAtIndex(a, 1, CFSTR("c"));
  EXPECT_FALSE(CFEqual(copy, a));
  CFRelease(copy);
  CFRelease(a);
}

TEST(CFTypesDeathTest, ChangingAnImmutableObjectStopsTheProgram) {
  // The threadsafe style runs the test binary anew for the child process instead of going on from
  // a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CFArrayRef a = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
  // The cast gets past the compiler, so the check at run time is what has to stop the call. The
  // text is matched against what the dying process writes to stderr.
  EXPECT_DEATH(CFArrayAppendValue(const_cast<CFMutableArrayRef>(a), CFSTR("x")), "immutable object changed");
  CFRelease(a);
}

}  // namespace

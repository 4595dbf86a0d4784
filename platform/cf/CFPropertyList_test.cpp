/*
 * Tests for writing, reading and refusing property lists in XML and binary form. Lists are built
 * in memory or as raw bytes and passed through the writer and reader. The results are compared
 * with fixed text, with the source list, or with what Python's plistlib makes of the same files.
 * For those comparisons a list is printed as one line of canonical text, so this layer and
 * plistlib can be held to the same expected string. Objects follow the Create rule, so a test
 * releases what it creates or parses, while values got out of a container stay owned by that
 * container.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/cf/CoreFoundation.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/cf/testdata/PlistTool.h"

namespace {

// Takes the length from the string, not from a terminator, so binary lists with zero bytes inside
// pass through whole. The caller releases the result.
CFDataRef Data(const std::string& text) {
  return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), static_cast<CFIndex>(text.size()));
}

// Copies the bytes out, so the string stays valid after the data is released. The data must not be
// null.
std::string Text(CFDataRef d) {
  return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(d)), static_cast<std::size_t>(CFDataGetLength(d)));
}

// The buffer holds 2047 bytes and a terminator; a string that does not fit or cannot be converted
// comes back as "?". The std::string is made before buf goes out of scope.
std::string Utf8(CFStringRef s) {
  char buf[2048];
  return CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8) ? buf : "?";
}

// Takes binary lists as well as XML, in spite of the parameter's name. The caller owns the
// returned list. When the reader reports no message, *error is left as it was, so a test that
// looks for words in an empty string also catches a refusal that gives no reason.
CFPropertyListRef Parse(const std::string& xml, CFOptionFlags option, std::string* error = nullptr) {
  CFDataRef d = Data(xml);
  CFStringRef err = nullptr;
  CFPropertyListRef p = CFPropertyListCreateFromXMLData(nullptr, d, option, &err);
  CFRelease(d);
  if (err) {
    if (error) *error = Utf8(err);
    CFRelease(err);
  }
  return p;
}

// A dictionary with one of each type, as the tests below expect it.
CFMutableDictionaryRef Sample() {
  CFMutableDictionaryRef d =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  SInt16 version = 3;
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt16Type, &version);
  // 0.25 is exact in binary floating point, so the value survives a float, a double and decimal
  // text unchanged, and the tests can compare it without a tolerance.
  float amount = 0.25f;
  CFNumberRef r = CFNumberCreate(nullptr, kCFNumberFloatType, &amount);
  // Eight bytes are two base64 groups of three and a rest of two, so the encoded text must end in
  // a single "=": ACgAMgEsAlg=.
  const UInt8 bounds[8] = {0, 40, 0, 50, 1, 44, 2, 88};
  CFDataRef data = CFDataCreate(nullptr, bounds, 8);
  CFMutableArrayRef panes = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  // The same number object goes in here and under "Version" below, so the list holds a shared
  // value.
  CFArrayAppendValue(panes, n);
  CFArrayAppendValue(panes, CFSTR("a<b & c>"));
  CFDictionaryRef empty = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  CFDictionarySetValue(d, CFSTR("Version"), n);
  CFDictionarySetValue(d, CFSTR("ChargeAmount"), r);
  CFDictionarySetValue(d, CFSTR("UserBounds"), data);
  CFDictionarySetValue(d, CFSTR("SelectedPanes"), panes);
  CFDictionarySetValue(d, CFSTR("ShowInDock"), kCFBooleanTrue);
  CFDictionarySetValue(d, CFSTR("Empty"), empty);
  // The containers retained these values when they were added, so the creating references can go
  // now. After this the dictionary alone keeps them alive, and the caller has only the dictionary
  // to release.
  for (CFTypeRef o : {static_cast<CFTypeRef>(n), static_cast<CFTypeRef>(r), static_cast<CFTypeRef>(data),
                      static_cast<CFTypeRef>(panes), static_cast<CFTypeRef>(empty)})
    CFRelease(o);
  return d;
}

TEST(CFPropertyList, WritesApplesXmlForm) {
  CFMutableDictionaryRef d = Sample();
  CFDataRef xml = CFPropertyListCreateXMLData(nullptr, d);
  ASSERT_TRUE(xml);
  // The keys must come out sorted: Sample() puts "Version" in first, yet it is written last. The
  // text is compared whole, so tabs, line ends and the position of the base64 line inside <data>
  // count too.
  EXPECT_EQ(Text(xml),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>ChargeAmount</key>\n"
            "\t<real>0.25</real>\n"
            "\t<key>Empty</key>\n"
            "\t<dict/>\n"
            "\t<key>SelectedPanes</key>\n"
            "\t<array>\n"
            "\t\t<integer>3</integer>\n"
            "\t\t<string>a&lt;b &amp; c&gt;</string>\n"
            "\t</array>\n"
            "\t<key>ShowInDock</key>\n"
            "\t<true/>\n"
            "\t<key>UserBounds</key>\n"
            "\t<data>\n"
            "\tACgAMgEsAlg=\n"
            "\t</data>\n"
            "\t<key>Version</key>\n"
            "\t<integer>3</integer>\n"
            "</dict>\n"
            "</plist>\n");
  CFRelease(xml);
  CFRelease(d);

  // A list that holds one foreign object must be refused as a whole, and the validity check has to
  // agree with the writer.
  CFMutableArrayRef bad = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  CFURLRef url = CFURLCreateWithFileSystemPath(nullptr, CFSTR("/tmp"), kCFURLPOSIXPathStyle, true);
  CFArrayAppendValue(bad, url);
  EXPECT_EQ(CFPropertyListCreateXMLData(nullptr, bad), nullptr) << "a URL is no property-list type";
  EXPECT_FALSE(CFPropertyListIsValid(bad, kCFPropertyListXMLFormat_v1_0));
  CFRelease(url);
  CFRelease(bad);
}

TEST(CFPropertyList, ReadsBackWhatItWroteWithTheAskedMutability) {
  CFMutableDictionaryRef d = Sample();
  // Six combinations: two formats, each read with three mutability options. The reader is not told
  // the format and has to find it from the bytes.
  for (CFPropertyListFormat format : {kCFPropertyListXMLFormat_v1_0, kCFPropertyListBinaryFormat_v1_0})
  for (CFOptionFlags option : {kCFPropertyListImmutable, kCFPropertyListMutableContainers,
                               kCFPropertyListMutableContainersAndLeaves}) {
    CFDataRef xml = cf::CreatePropertyListData(d, format);
    ASSERT_TRUE(xml);
    CFStringRef err = nullptr;
    CFPropertyListRef back = CFPropertyListCreateFromXMLData(nullptr, xml, option, &err);
    CFRelease(xml);
    ASSERT_TRUE(back) << Utf8(err);
    // This comparison must come before the changes below, which make the list differ from its
    // source.
    EXPECT_TRUE(CFEqual(back, d));
    auto dict = static_cast<CFDictionaryRef>(back);
    auto amount = static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("ChargeAmount")));
    // Equality alone might not tell a real from an integer, so the number kinds are checked
    // separately: 0.25 must stay a float and 3 must not become one.
    EXPECT_TRUE(CFNumberIsFloatType(amount));
    EXPECT_FALSE(CFNumberIsFloatType(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("Version")))));
    // Both the outer dictionary and the array inside it are changed, since the option has to reach
    // nested containers and not just the top one. The casts only remove const from the type;
    // whether the object accepts the change depends on how it was read.
    if (option != kCFPropertyListImmutable) {
      CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(dict), CFSTR("Added"), kCFBooleanFalse);
      CFArrayAppendValue(const_cast<CFMutableArrayRef>(static_cast<CFArrayRef>(CFDictionaryGetValue(dict, CFSTR("SelectedPanes")))),
                         CFSTR("x"));
    }
    // Data counts as a leaf, so appending to it is tried only under the option that makes leaves
    // mutable too.
    if (option == kCFPropertyListMutableContainersAndLeaves) {
      CFMutableDataRef bounds = const_cast<CFMutableDataRef>(static_cast<CFDataRef>(CFDictionaryGetValue(dict, CFSTR("UserBounds"))));
      CFDataAppendBytes(bounds, reinterpret_cast<const UInt8*>("!"), 1);
    }
    CFRelease(back);
  }
  CFRelease(d);
}

// A binary list of the given objects (each its marker and contents), with
// 1-byte offsets and references.
std::string Bplist(const std::vector<std::string>& objects, std::uint64_t top = 0) {
  // The layout is an 8-byte header, the objects, one offset byte per object, then a 32-byte
  // trailer. As an offset is a single byte, each object must start below 256, which callers have
  // to keep to.
  std::string out = "bplist00";
  std::vector<std::size_t> offsets;
  for (const std::string& o : objects) {
    offsets.push_back(out.size());
    out += o;
  }
  std::size_t table = out.size();
  for (std::size_t o : offsets) out += static_cast<char>(o);
  // The trailer starts with six zero bytes, then the offset size and the reference size, both 1.
  // Object count, top object and table position follow as 8-byte numbers, high byte first.
  out += std::string(6, '\0') + '\x01' + '\x01';
  for (std::uint64_t v : {static_cast<std::uint64_t>(objects.size()), top, static_cast<std::uint64_t>(table)})
    for (int i = 7; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
  return out;
}

TEST(CFPropertyList, RefusesMalformedBinaryLists) {
  using S = std::string;
  // This list is 45 bytes long: the array at 8 (marker A1, reference 1), true at 10, the offset
  // table at 11 holding 8 and 10, and the trailer from 13 to 44. The distances used with patched()
  // below depend on this layout.
  std::string valid = Bplist({S("\xA1\x01", 2), S("\x09")});
  CFPropertyListRef base = Parse(valid, kCFPropertyListImmutable);
  ASSERT_TRUE(base) << "the base of the cases below";
  CFRelease(base);
  // Counts from the end, with 1 as the last byte. For example 26 is byte 45 - 26 = 19, which is 13
  // + 6, the offset size in the trailer; 33 is byte 12, the second entry of the offset table.
  auto patched = [&](std::size_t fromEnd, char byte) {
    std::string b = valid;
    b[b.size() - fromEnd] = byte;
    return b;
  };
  // Objects with zero bytes in them give their length to S, which would otherwise stop at the
  // first zero. The lengths of 0x7FFFFFFFFFFFFFFF are the largest signed 64-bit value: adding an
  // offset to one, or doubling it for two-byte characters, overflows, so a reader has to compare
  // it with the bytes left instead. The 16-byte integer holds 2 to the power 64, one more than 64
  // bits can hold.
  const std::pair<std::string, const char*> cases[] = {
      {"bplist00\x08", "no header or trailer"},
      {patched(26, 0), "bad offset or reference size"},              // offset size 0
      {patched(25, 9), "bad offset or reference size"},              // reference size 9
      {patched(9, 2), "bad object count or offset table"},           // top object 2 of 2
      {patched(17, 0), "bad object count or offset table"},          // no objects
      {patched(1, 60), "bad object count or offset table"},          // table beyond the end
      {patched(33, 11), "object offset outside the objects"},        // second object inside the table
      {Bplist({S("\xA1\x05", 2), S("\x09")}), "object reference out of range"},
      {Bplist({S("\xA2\x00\x01", 3), S("\x09")}), "an object that contains itself"},
      {Bplist({S("\xA1\x01", 2), S("\xA1\x00", 2)}), "an object that contains itself"},
      {Bplist({S("\x52\x41\xC4")}), "ASCII string with a byte above 127"},
      {Bplist({S("\x61\xD8\x00", 3)}), "string with a lone surrogate"},
      {Bplist({S("\xD1\x01\x02", 3), S("\x10\x05", 2), S("\x08")}), "dictionary key that is not a string"},
      {Bplist({S("\x14\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00", 17)}), "integer out of range"},
      {Bplist({S("\x13\x00\x00", 3)}), "truncated integer"},
      {Bplist({S("\x4F\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10)}), "truncated data"},
      {Bplist({S("\x6F\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 10)}), "truncated string"},
      {Bplist({S("\xAF\x12\x7F\xFF\xFF\xFF", 6)}), "truncated collection"},
      {Bplist({S("\x80\x01", 2)}), "unsupported object type"},    // a keyed archiver's UID
      {Bplist({S("\xC1\x00", 2)}), "unsupported object type"},    // a set
      {Bplist({S("\x00", 1)}), "unsupported object type"},            // null
      {Bplist({S("\x21\x00\x00", 3)}), "bad real"},
      {Bplist({S("\x32\x00\x00\x00\x00", 5)}), "bad date"},
  };
  // The message is checked as well as the null result, so a case cannot pass by being refused for
  // a different reason than the one it was built for.
  for (const auto& [bytes, error] : cases) {
    std::string why;
    CFPropertyListRef p = Parse(bytes, kCFPropertyListMutableContainersAndLeaves, &why);
    EXPECT_EQ(p, nullptr) << error;
    if (p) CFRelease(p);
    EXPECT_NE(why.find(error), std::string::npos) << "expected " << error << ", got: " << why;
  }

  // Forty arrays that each name the next one twice: shared when read
  // immutably, but too many copies to make as mutable containers.
  std::vector<std::string> chain;
  // Object 0 is A2 01 01, object 1 is A2 02 02, and so on up to object 39, which names object 40,
  // the value true. The last object starts at 8 + 40 * 3 = 128, so the one-byte offsets of
  // Bplist() still suffice.
  for (int i = 0; i < 40; ++i) chain.push_back(std::string("\xA2") + static_cast<char>(i + 1) + static_cast<char>(i + 1));
  chain.push_back("\x09");
  CFPropertyListRef shared = Parse(Bplist(chain), kCFPropertyListImmutable);
  ASSERT_TRUE(shared);
  auto first = static_cast<CFArrayRef>(shared);
  // The two entries must be the same object, not just equal ones. That sharing keeps the immutable
  // list at 40 arrays.
  EXPECT_EQ(CFArrayGetValueAtIndex(first, 0), CFArrayGetValueAtIndex(first, 1));
  CFRelease(shared);
  std::string why;
  // Mutable containers cannot be shared, as a change to one would show up in the other. Separate
  // copies would take 1 + 2 + 4 and so on up to 2 to the power 39, about 10 to the power 12
  // arrays, so the reader must give up with an error before memory runs out.
  EXPECT_EQ(Parse(Bplist(chain), kCFPropertyListMutableContainers, &why), nullptr);
  EXPECT_NE(why.find("too many objects"), std::string::npos) << why;
}

// A malformed list and a part of the message it must give. The message may hold more text, so a
// case that leaves out the line number does not check it.
struct BadCase {
  const char* xml;
  const char* error;
};

TEST(CFPropertyList, RefusesMalformedListsWithTheLine) {
  const BadCase cases[] = {
      {"", "no property list in the data at line 1"},
      {"<plist version=\"1.0\">\n<dict>\n\t<key>a</key>\n</dict>\n</plist>", "key without a value at line 4"},
      {"<plist>\n<dict>\n<key>a</key>\n<string>x</string>\n", "at line 5"},
      {"<plist><dict><key>a</key><integer>12x</integer></dict></plist>", "malformed integer '12x' at line 1"},
      {"<plist>\n<array>\n<foo/>\n</array></plist>", "unknown element <foo> at line 3"},
      {"<plist><string>a</string><string>b</string></plist>", "a plist holds one object"},
      {"<plist><data>AB$=</data></plist>", "malformed data"},
      {"<plist><string>a &bogus; b</string></plist>", "unknown entity &bogus;"},
      {"<plist><string>\xC3(</string></plist>", "text that is not UTF-8"},
      {"<plist><dict><string>x</string></dict></plist>", "<string> where a <key> belongs"},
      {"<plist><array><string>x</array></plist>", "unexpected </array> inside <string>"},
      {"<plist><integer>99999999999999999999</integer></plist>", "integer out of range"},
      {"bplist00\x01\x02", "binary property list"},
      {"<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\"", "unterminated document type at line 2"},
      {"<plist>\n<string>\x01</string></plist>", "character U+0001 not allowed in XML at line 2"},
      {"<plist><string>&#xFFFE;</string></plist>", "malformed character reference &#xFFFE;"},
  };
  for (const auto& c : cases) {
    std::string error;
    CFPropertyListRef p = Parse(c.xml, kCFPropertyListImmutable, &error);
    EXPECT_EQ(p, nullptr) << c.xml;
    if (p) CFRelease(p);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.xml << " gave: " << error;
  }
}

TEST(CFPropertyList, ReadsEntitiesCdataCommentsAndBareValues) {
  std::string error;
  // The text starts with a UTF-8 byte order mark and has no <plist> element around the dictionary;
  // both must be accepted.
  CFPropertyListRef p = Parse(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- note -->\n<dict><key>k&#x41;</key><string>&lt;&#228;<![CDATA[<raw>]]></string>"
      "<key>n</key><integer> -0x10 </integer><key>r</key><real>-inf</real><key>t</key><true></true>"
      "<key>d</key><date>2004-01-01T00:00:10Z</date></dict>",
      kCFPropertyListImmutable, &error);
  ASSERT_TRUE(p) << error;
  auto d = static_cast<CFDictionaryRef>(p);
  // Three pieces join into one string: the entity gives "<", the reference 228 gives "ä", and the
  // CDATA section gives "<raw>" as plain characters, not as an element. The key is found as "kA"
  // because &#x41; is resolved in keys too.
  EXPECT_EQ(Utf8(static_cast<CFStringRef>(CFDictionaryGetValue(d, CFSTR("kA")))), "<ä<raw>");
  long n = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("n"))), kCFNumberLongType, &n);
  // Spaces around the number are skipped, and the sign stands before the hexadecimal prefix: -0x10
  // is -16.
  EXPECT_EQ(n, -16);
  double r = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("r"))), kCFNumberDoubleType, &r);
  EXPECT_TRUE(std::isinf(r) && r < 0);
  EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("t")), kCFBooleanTrue);
  // Absolute time counts seconds from 2001-01-01 GMT. The three years up to 2004 have no leap day,
  // so they are 1095 * 86400 = 94608000 seconds, plus the 10 in the text.
  EXPECT_DOUBLE_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(CFDictionaryGetValue(d, CFSTR("d")))), 94608010.0);
  CFRelease(p);
}

// Base of the tests that compare with plistlib. A fatal failure in SetUp() keeps the test body
// from running, so a missing Python shows up as one clear failure. Each test gets its own fixture
// object and with it its own dir_.
class PlistInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cftest::HavePython()) << "python3 with plistlib (installed by ./run) is missing";
  }
  void ReadsWhatPlistlibWrote(const char* command);
  cftest::TempDir dir_;
};

TEST_F(PlistInterop, PlistlibReadsWhatThisLayerWrites) {
  CFMutableDictionaryRef d = Sample();
  // January and 28 days of February are 59 days, so day 59 after January 1 is the leap day.
  CFDateRef date = CFDateCreate(nullptr, 94608000.0 + 59 * 86400 + 3600);  // 2004-02-29 01:00
  CFDictionarySetValue(d, CFSTR("When"), date);
  CFStringRef name = CFStringCreateWithCString(nullptr, "Zelvanour \xC3\x84rger \xE2\x82\xAC", kCFStringEncodingUTF8);
  CFDictionarySetValue(d, CFSTR("Name"), name);
  CFDataRef xml = CFPropertyListCreateXMLData(nullptr, d);
  auto file = dir_.Path() / "ours.plist";
  {
    // The stream lives in a block of its own so that it is flushed and closed before the tool
    // opens the file.
    std::ofstream out(file, std::ios::binary);
    out << Text(xml);
  }
  // The dump tells the types apart, so a real written as an integer, or data written as a string,
  // would fail here. The data is printed in hexadecimal: 40 is 28 and the bytes 1, 44 are 012c.
  EXPECT_EQ(cftest::RunPlistTool("dump", file),
            "{\"ChargeAmount\":real:0.25,\"Empty\":{},\"Name\":\"Zelvanour \\u00c4rger \\u20ac\","
            "\"SelectedPanes\":[int:3,\"a<b & c>\"],\"ShowInDock\":true,\"UserBounds\":data:00280032012c0258,"
            "\"Version\":int:3,\"When\":date:2004-02-29T01:00:00Z}");
  for (CFTypeRef o : {static_cast<CFTypeRef>(xml), static_cast<CFTypeRef>(name), static_cast<CFTypeRef>(date),
                      static_cast<CFTypeRef>(d)})
    CFRelease(o);
}

TEST_F(PlistInterop, ThisLayerReadsWhatPlistlibWrites) {
  // An ASSERT inside the helper leaves only the helper, so the second command still runs after the
  // first has failed. The trace names the command in the failure message.
  for (const char* command : {"write", "write-binary"}) {
    SCOPED_TRACE(command);
    ReadsWhatPlistlibWrote(command);
  }
}

// Has plistlib write a list with the given command, checks the values one by one, then writes the
// list as XML and compares the two dumps. After "write-binary" this also covers the way from
// binary to XML.
void PlistInterop::ReadsWhatPlistlibWrote(const char* command) {
  auto file = dir_.Path() / "python.plist";
  // Empty output is what the tool must give when it writes a file. Without this check a failed run
  // would only show later as a puzzling parse error.
  ASSERT_EQ(cftest::RunPlistTool(command, file), "");
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  CFPropertyListRef p = Parse(text, kCFPropertyListImmutable, &error);
  ASSERT_TRUE(p) << error;
  auto d = static_cast<CFDictionaryRef>(p);
  EXPECT_EQ(Utf8(static_cast<CFStringRef>(CFDictionaryGetValue(d, CFSTR("Name")))), "Zelvanour <ISDN> & \xC3\x84rger \xE2\x82\xAC");
  SInt64 count = 0, big = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("Count"))), kCFNumberSInt64Type, &count);
  CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("Big"))), kCFNumberSInt64Type, &big);
  EXPECT_EQ(count, -42);
  // This is 2 to the power 53 plus 1, the first whole number a double cannot hold. A reader that
  // went through a double would give 9007199254740992.
  EXPECT_EQ(big, 9007199254740993LL);
  double ratio = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("Ratio"))), kCFNumberDoubleType, &ratio);
  // Compared exactly on purpose: the nearest double to 0.1 must come back bit for bit, which shows
  // that no digits were lost in the text.
  EXPECT_EQ(ratio, 0.1);
  EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("On")), kCFBooleanTrue);
  EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("Off")), kCFBooleanFalse);
  auto blob = static_cast<CFDataRef>(CFDictionaryGetValue(d, CFSTR("Blob")));
  ASSERT_EQ(CFDataGetLength(blob), 200);
  EXPECT_EQ(CFDataGetBytePtr(blob)[199], 199);
  // 2004-02-29 12:34:56 GMT
  EXPECT_DOUBLE_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(CFDictionaryGetValue(d, CFSTR("When")))),
                   94608000.0 + 59 * 86400 + 12 * 3600 + 34 * 60 + 56);
  auto list = static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("List")));
  ASSERT_EQ(CFArrayGetCount(list), 4);
  EXPECT_EQ(CFGetTypeID(CFArrayGetValueAtIndex(list, 3)), CFDictionaryGetTypeID());
  EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(CFDictionaryGetValue(d, CFSTR("Empty")))), 0);

  // Written again, plistlib sees the same list.
  CFDataRef xml = CFPropertyListCreateXMLData(nullptr, p);
  auto again = dir_.Path() / "again.plist";
  std::ofstream(again, std::ios::binary) << Text(xml);
  // The original file may be binary and the new one is XML, but the dump shows only the values, so
  // the two must match.
  EXPECT_EQ(cftest::RunPlistTool("dump", again), cftest::RunPlistTool("dump", file));
  CFRelease(xml);
  CFRelease(p);
}

// ---- edge cases, in both formats, against plistlib -----------------------------

// Builders of list values; containers take over the values given to them.
CFTypeRef U(const std::u16string& s) {
  return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(s.data()), static_cast<CFIndex>(s.size()));
}
CFTypeRef I(long long v) { return CFNumberCreate(nullptr, kCFNumberLongLongType, &v); }
CFTypeRef R(double v) { return CFNumberCreate(nullptr, kCFNumberDoubleType, &v); }
CFTypeRef R32(float v) { return CFNumberCreate(nullptr, kCFNumberFloatType, &v); }
CFTypeRef T(CFAbsoluteTime at) { return CFDateCreate(nullptr, at); }
// The pattern i * 7, cut to a byte, repeats only after 256 bytes, so lost or shifted bytes show
// up: bytes 36 and 37 are 252 and 3. Zero is allowed and gives empty data.
CFTypeRef Bytes(std::size_t n) {
  std::vector<UInt8> b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<UInt8>(i * 7);
  return CFDataCreate(nullptr, b.data(), static_cast<CFIndex>(n));
}
// Releases each value once the array has retained it, so calls can be nested without keeping the
// inner results. A value passed in must not be used afterwards unless the caller holds another
// reference.
CFTypeRef A(std::vector<CFTypeRef> values) {
  CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  for (CFTypeRef v : values) {
    CFArrayAppendValue(a, v);
    CFRelease(v);
  }
  return a;
}
// Takes over keys and values as A() does. With a repeated key the later value replaces the earlier
// one, since entries are set in order.
CFTypeRef D(std::vector<std::pair<CFTypeRef, CFTypeRef>> entries) {
  CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  for (auto [k, v] : entries) {
    CFDictionarySetValue(d, k, v);
    CFRelease(k);
    CFRelease(v);
  }
  return d;
}

// Absolute times: 2004-01-01 00:00:00 GMT, and the first seconds of the years 1 and 10000.
constexpr CFAbsoluteTime k2004 = 94608000.0;
// Both follow the Gregorian calendar carried back and forward. The 2000 years from year 1 to 2001
// are 5 cycles of 146097 days, so 730485 * 86400 = 63113904000 seconds before the reference date.
// kYear10000 is the first second that no longer fits a four-digit year.
constexpr CFAbsoluteTime kYear1 = -63113904000.0;
constexpr CFAbsoluteTime kYear10000 = 252423993600.0;

// One value with the text it must read back as in each format. The empty string can mark a refusal
// because an empty string value prints as two quote characters, so no accepted value has an empty
// form. The value is built on demand by make, whose caller owns the result.
struct EdgeCase {
  const char* name;
  std::function<CFTypeRef()> make;
  std::string xml, binary;  // the list as plist_tool.py prints it; "" where the format refuses it
  bool plistlibBytes;       // plistlib writes the binary form byte for byte the same
  bool beyondPlistlib = false;  // a binary date that plistlib cannot read
};

std::vector<EdgeCase> EdgeCases() {
  std::vector<CFTypeRef> many;
  std::string manyCanon = "[";
  // With the array itself this makes 301 objects, more than a one-byte reference can number, so
  // the binary writer has to use wider references.
  for (int i = 0; i < 300; ++i) {
    many.push_back(I(i * 1000));
    manyCanon += (i ? ",int:" : "int:") + std::to_string(i * 1000);
  }
  manyCanon += "]";
  std::string nestedCanon = std::string(60, '[') + "\"deep\"" + std::string(60, ']');
  // 70000 is above 65535, so the length no longer fits two bytes in the binary form. The expected
  // text is taken from Canon() instead of being typed out, and the case below builds its own copy
  // of the data.
  CFTypeRef bytes = Bytes(70000);
  std::string large = cftest::Canon(bytes);
  CFRelease(bytes);
  // XML dates have whole seconds and must round down, not toward zero: -0.25 becomes 23:59:59 on
  // the last day of 2000, not the first second of 2001. float32 is not compared byte for byte, as
  // plistlib writes reals with 8 bytes. The many_objects function may be called only once, because
  // A() releases the numbers it captured.
  return {
      {"cr", [] { return U(u"a\rb\r\nc"); }, "\"a\\rb\\r\\nc\"", "\"a\\rb\\r\\nc\"", true},
      {"tab_lf", [] { return U(u"a\tb\nc"); }, "\"a\\tb\\nc\"", "\"a\\tb\\nc\"", true},
      {"control", [] { return U(u"a\u0001b"); }, "", "\"a\\u0001b\"", true},
      {"control_key", [] { return D({{U(u"k\u001F"), I(1)}}); }, "", "{\"k\\u001f\":int:1}", true},
      {"nonchar", [] { return U(u"a\uFFFF"); }, "", "\"a\\uffff\"", true},
      {"lone_surrogate", [] { return A({U(u"ok"), U(std::u16string(u"a") + char16_t(0xD800))}); }, "", "", false},
      {"lone_low_surrogate_key", [] { return D({{U(std::u16string(1, char16_t(0xDC00))), I(1)}}); }, "", "", false},
      {"unicode", [] { return U(u"\U0001F600 \u00C4rger \u20AC"); }, "\"\\ud83d\\ude00 \\u00c4rger \\u20ac\"",
       "\"\\ud83d\\ude00 \\u00c4rger \\u20ac\"", true},
      {"long_strings", [] { return A({U(std::u16string(300, u'x')), U(std::u16string(20, u'\u00E9'))}); },
       "[\"" + std::string(300, 'x') + "\",\"" + [] { std::string e; for (int i = 0; i < 20; ++i) e += "\\u00e9"; return e; }() + "\"]",
       "[\"" + std::string(300, 'x') + "\",\"" + [] { std::string e; for (int i = 0; i < 20; ++i) e += "\\u00e9"; return e; }() + "\"]",
       true},
      {"integers",
       [] {
         // The positive values stand on both sides of the limits of one, two and four bytes, where
         // the binary form changes the size of an integer. The last two are the limits of a signed
         // 64-bit number.
         return A({I(0), I(255), I(256), I(65535), I(65536), I(4294967295LL), I(4294967296LL), I(-1),
                   I(INT64_MIN), I(INT64_MAX)});
       },
       "[int:0,int:255,int:256,int:65535,int:65536,int:4294967295,int:4294967296,int:-1,int:-9223372036854775808,"
       "int:9223372036854775807]",
       "[int:0,int:255,int:256,int:65535,int:65536,int:4294967295,int:4294967296,int:-1,int:-9223372036854775808,"
       "int:9223372036854775807]",
       true},
      {"reals", [] { return A({R(0.1), R(-0.0), R(1e300), R(INFINITY), R(-INFINITY), R(1.0), I(1)}); },
       "[real:0.10000000000000001,real:-0,real:1.0000000000000001e+300,real:inf,real:-inf,real:1,int:1]",
       "[real:0.10000000000000001,real:-0,real:1.0000000000000001e+300,real:inf,real:-inf,real:1,int:1]", true},
      {"float32", [] { return R32(0.25f); }, "real:0.25", "real:0.25", false},
      {"date", [] { return T(k2004 + 59 * 86400 + 12 * 3600 + 34 * 60 + 56); }, "date:2004-02-29T12:34:56Z",
       "date:2004-02-29T12:34:56Z", true},
      {"date_fraction", [] { return T(k2004 + 0.5); }, "date:2004-01-01T00:00:00Z", "date:2004-01-01T00:00:00.500000Z", true},
      {"date_fraction_before_2001", [] { return T(-0.25); }, "date:2000-12-31T23:59:59Z",
       "date:2000-12-31T23:59:59.750000Z", true},
      {"date_year_1", [] { return T(kYear1); }, "date:0001-01-01T00:00:00Z", "date:0001-01-01T00:00:00Z", true},
      {"date_year_9999", [] { return T(kYear10000 - 1); }, "date:9999-12-31T23:59:59Z", "date:9999-12-31T23:59:59Z", true},
      {"date_year_0", [] { return T(kYear1 - 86400); }, "", "date:0000-12-31T00:00:00Z", false, true},
      {"date_year_10000", [] { return T(kYear10000); }, "", "date:10000-01-01T00:00:00Z", false, true},
      {"shared_values",
       [] { return A({kCFBooleanTrue, kCFBooleanFalse, kCFBooleanTrue, U(u"x"), U(u"x"), D({{U(u"x"), I(1)}}), D({{U(u"x"), I(1)}})}); },
       "[true,false,true,\"x\",\"x\",{\"x\":int:1},{\"x\":int:1}]", "[true,false,true,\"x\",\"x\",{\"x\":int:1},{\"x\":int:1}]",
       true},
      {"empty", [] { return D({{U(u"a"), U(u"")}, {U(u"b"), Bytes(0)}, {U(u"c"), A({})}, {U(u"d"), D({})}}); },
       "{\"a\":\"\",\"b\":data:,\"c\":[],\"d\":{}}", "{\"a\":\"\",\"b\":data:,\"c\":[],\"d\":{}}", true},
      {"sorted_keys", [] { return D({{U(u"b"), I(2)}, {U(u"\u00C4"), I(3)}, {U(u"a"), I(1)}, {U(u"B"), I(0)}}); },
       "{\"B\":int:0,\"a\":int:1,\"b\":int:2,\"\\u00c4\":int:3}", "{\"B\":int:0,\"a\":int:1,\"b\":int:2,\"\\u00c4\":int:3}", true},
      {"many_objects", [many] { return A(many); }, manyCanon, manyCanon, true},
      {"large_data", [] { return Bytes(70000); }, large, large, true},
      {"nested",
       [] {
         // Each step hands the old value over to the new array, so releasing the outermost one
         // frees the whole chain of 60.
         CFTypeRef v = U(u"deep");
         for (int i = 0; i < 60; ++i) v = A({v});
         return v;
       },
       nestedCanon, nestedCanon, true},
  };
}

// Binary mode keeps CR and LF as they are, which the byte comparisons need.
std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// plistlib writes a CR in XML text as it is, which every reader takes for a
// line end.
std::string AsPlistlibWritesXml(std::string canon) {
  // Works on the printed form, where a CR is a backslash and an "r". The pair has to go first:
  // a\rb\r\nc turns into a\rb\nc and then a\nb\nc. With the single CR first, the pair would become
  // two line ends.
  for (const char* cr : {"\\r\\n", "\\r"})
    for (std::size_t at; (at = canon.find(cr)) != std::string::npos;) canon.replace(at, std::strlen(cr), "\\n");
  return canon;
}

// Runs in two steps. First each case is written, read back by this layer and saved to a file; then
// plistlib is run once over the whole directory and its results are compared. Python is thus
// started once and not for each file.
TEST_F(PlistInterop, EdgeCasesRoundTripInBothFormats) {
  struct Written {
    std::string file, canon;
    bool xml, plistlibBytes, beyondPlistlib;
  };
  std::vector<Written> written;
  for (const EdgeCase& c : EdgeCases()) {
    CFTypeRef v = c.make();
    for (bool xml : {true, false}) {
      std::string expected = xml ? c.xml : c.binary;
      std::string file = std::string(c.name) + (xml ? ".xml" : ".bin");
      std::string error;
      CFDataRef data = cf::CreatePropertyListData(v, xml ? kCFPropertyListXMLFormat_v1_0 : kCFPropertyListBinaryFormat_v1_0, &error);
      // The validity check must give the same answer as a real attempt to write, for accepted and
      // refused values alike.
      EXPECT_EQ(CFPropertyListIsValid(v, xml ? kCFPropertyListXMLFormat_v1_0 : kCFPropertyListBinaryFormat_v1_0), data != nullptr)
          << file;
      // A refusal needs both a null result and a reason. Nothing is saved, so plistlib never sees
      // this case in this format.
      if (expected.empty()) {
        EXPECT_EQ(data, nullptr) << file << " must be refused";
        EXPECT_FALSE(error.empty()) << file;
        if (data) CFRelease(data);
        continue;
      }
      ASSERT_TRUE(data) << file << ": " << error;
      CFPropertyListFormat format = 0;
      CFPropertyListRef back = cf::CreatePropertyListFromData(data, kCFPropertyListImmutable, &format, &error);
      ASSERT_TRUE(back) << file << ": " << error;
      EXPECT_EQ(format, xml ? kCFPropertyListXMLFormat_v1_0 : kCFPropertyListBinaryFormat_v1_0);
      EXPECT_EQ(cftest::Canon(back), expected) << file << " read back by this layer";
      CFRelease(back);
      // The stream is a temporary, closed at the end of the statement, so the file is complete
      // before the batch run reads it.
      std::ofstream(dir_.Path() / file, std::ios::binary)
          .write(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), CFDataGetLength(data));
      CFRelease(data);
      written.push_back({file, expected, xml, c.plistlibBytes, c.beyondPlistlib});
    }
    CFRelease(v);
  }

  // The batch leaves its own version of each list beside the input, under the same name with ".py"
  // added; the loop below reads those files.
  std::map<std::string, std::string> seen = cftest::RunPlistBatch(dir_.Path());
  for (const Written& w : written) {
    if (w.beyondPlistlib) {
      EXPECT_EQ(seen[w.file], "error") << w.file << ": plistlib has no dates before the year 1 or after 9999";
      continue;
    }
    // A file missing from the results gives an empty string here, which fails the comparison, as
    // the recorded expectations are never empty.
    EXPECT_EQ(seen[w.file], w.canon) << w.file << " as plistlib reads it";
    // plistlib's own writing of the same list, read by this layer.
    std::string again = ReadText(dir_.Path() / (w.file + ".py"));
    std::string error;
    CFPropertyListRef p = Parse(again, kCFPropertyListImmutable, &error);
    ASSERT_TRUE(p) << w.file << ".py: " << error;
    // Only XML loses the difference between CR and LF on its way through plistlib, so just that
    // expectation is adjusted.
    EXPECT_EQ(cftest::Canon(p), w.xml ? AsPlistlibWritesXml(w.canon) : w.canon) << w.file << ".py";
    CFRelease(p);
    // The strictest check: same objects, same order, same sizes. It holds only for binary files,
    // and only for cases marked as having the same bytes.
    if (!w.xml && w.plistlibBytes) {
      EXPECT_EQ(again, ReadText(dir_.Path() / w.file)) << w.file << ": not the bytes plistlib writes";
    }
  }
}

// One input and the result that both readers must give. The input is raw bytes in whatever
// encoding the case declares, in spite of the string type.
struct ReadCase {
  const char* name;
  std::string xml;
  const char* canon;  // "error" when the text is refused
};

TEST_F(PlistInterop, XmlReadsAsPlistlibReadsIt) {
  // Puts the byte order mark first, then both bytes of each unit in the matching order: U+20AC is
  // 20 AC in big order and AC 20 in little. A character such as U+1F600 arrives already split into
  // two units.
  auto utf16 = [](const std::u16string& s, bool big) {
    std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t c : s) {
      char hi = static_cast<char>(c >> 8), lo = static_cast<char>(c & 0xFF);
      out += big ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
  };
  auto str = [](const std::string& body) { return "<plist><string>" + body + "</string></plist>"; };
  auto date = [](const std::string& body) { return "<plist><date>" + body + "</date></plist>"; };
  // The body goes in as raw bytes and is not converted, so the same byte can be tried under
  // several names: C4 is "Ä" in ISO-8859-1 but must be refused in US-ASCII.
  auto declared = [](const std::string& encoding, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?><plist><string>" + body + "</string></plist>";
  };
  // A raw CR, even in CDATA, is read as a line end, while one written as &#13; stays a CR. In
  // control_character the literal is split in two, because "\x01b" would be read as the single
  // character 1B. A date may leave out minutes and seconds, so 12Z is 12:00:00, but not the zone.
  const ReadCase cases[] = {
      {"cr_is_a_line_end", str("a\rb\r\nc<![CDATA[x\ry]]>"), "\"a\\nb\\ncx\\ny\""},
      {"cr_reference", str("a&#13;b&#xD;"), "\"a\\rb\\r\""},
      {"control_reference", str("a&#1;b"), "error"},
      {"control_character", str("a\x01" "b"), "error"},
      {"nonchar", str("a\xEF\xBF\xBF"), "error"},
      {"nonchar_reference", str("&#xFFFE;"), "error"},
      {"surrogate_reference", str("&#xD800;"), "error"},
      {"latin1", declared("ISO-8859-1", "\xC4&#x20AC;"), "\"\\u00c4\\u20ac\""},
      {"mac_roman", declared("macintosh", "\x80\xA5"), "\"\\u00c4\\u2022\""},
      {"ascii_high_byte", declared("US-ASCII", "\xC4"), "error"},
      {"utf8_declared", declared("utf-8", "\xC3\x84"), "\"\\u00c4\""},
      {"unknown_encoding", declared("bogus", "a"), "error"},
      {"multibyte_encoding", declared("Shift_JIS", "a"), "error"},
      {"utf16_le", utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>\u00C4\U0001F600</string></plist>", false),
       "\"\\u00c4\\ud83d\\ude00\""},
      {"utf16_be", utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>\u20AC</string></plist>", true),
       "\"\\u20ac\""},
      {"utf16_declared_utf8", utf16(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist><string>a</string></plist>", false),
       "error"},
      {"unterminated_doctype", "<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\"", "error"},
      {"doctype", "<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"x.dtd\">" + str("a"),
       "\"a\""},
      {"date_year_0", date("0000-01-01T00:00:00Z"), "error"},
      {"date_year_1", date("0001-01-01T00:00:00Z"), "date:0001-01-01T00:00:00Z"},
      {"date_fraction", date("2004-01-01T00:00:00.5Z"), "error"},
      {"date_february_30", date("2004-02-30T00:00:00Z"), "error"},
      {"date_leap_day", date("2004-02-29T12Z"), "date:2004-02-29T12:00:00Z"},
      {"date_without_zone", date("2004-01-01"), "error"},
      {"date_leap_second", date("2004-01-01T23:59:60Z"), "error"},
  };
  // The input is saved for plistlib and read by this layer in the same pass, so both work on the
  // same bytes.
  for (const ReadCase& c : cases) {
    std::ofstream(dir_.Path() / (std::string(c.name) + ".in"), std::ios::binary) << c.xml;
    std::string error;
    CFPropertyListRef p = Parse(c.xml, kCFPropertyListImmutable, &error);
    // A refused text is compared as the word "error", the same word the batch reports, so one
    // expectation serves both readers.
    EXPECT_EQ(p ? cftest::Canon(p) : "error", c.canon) << c.name << " (" << error << ")";
    if (p) CFRelease(p);
    else EXPECT_FALSE(error.empty()) << c.name;
  }
  std::map<std::string, std::string> seen = cftest::RunPlistBatch(dir_.Path());
  // Holding plistlib to the same table shows that the expected values are not just this layer's
  // own habits.
  for (const ReadCase& c : cases) EXPECT_EQ(seen[std::string(c.name) + ".in"], c.canon) << c.name << " as plistlib reads it";
}

}  // namespace

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/cf/CoreFoundation.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/cf/testdata/PlistTool.h"

namespace {

CFDataRef Data(const std::string& text) {
  return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()), static_cast<CFIndex>(text.size()));
}

std::string Text(CFDataRef d) {
  return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(d)), static_cast<std::size_t>(CFDataGetLength(d)));
}

std::string Utf8(CFStringRef s) {
  char buf[2048];
  return CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8) ? buf : "?";
}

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
  float amount = 0.25f;
  CFNumberRef r = CFNumberCreate(nullptr, kCFNumberFloatType, &amount);
  const UInt8 bounds[8] = {0, 40, 0, 50, 1, 44, 2, 88};
  CFDataRef data = CFDataCreate(nullptr, bounds, 8);
  CFMutableArrayRef panes = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
  CFArrayAppendValue(panes, n);
  CFArrayAppendValue(panes, CFSTR("a<b & c>"));
  CFDictionaryRef empty = CFDictionaryCreate(nullptr, nullptr, nullptr, 0, nullptr, nullptr);
  CFDictionarySetValue(d, CFSTR("Version"), n);
  CFDictionarySetValue(d, CFSTR("ChargeAmount"), r);
  CFDictionarySetValue(d, CFSTR("UserBounds"), data);
  CFDictionarySetValue(d, CFSTR("SelectedPanes"), panes);
  CFDictionarySetValue(d, CFSTR("ShowInDock"), kCFBooleanTrue);
  CFDictionarySetValue(d, CFSTR("Empty"), empty);
  for (CFTypeRef o : {static_cast<CFTypeRef>(n), static_cast<CFTypeRef>(r), static_cast<CFTypeRef>(data),
                      static_cast<CFTypeRef>(panes), static_cast<CFTypeRef>(empty)})
    CFRelease(o);
  return d;
}

TEST(CFPropertyList, WritesApplesXmlForm) {
  CFMutableDictionaryRef d = Sample();
  CFDataRef xml = CFPropertyListCreateXMLData(nullptr, d);
  ASSERT_TRUE(xml);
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
  CFDataRef xml = CFPropertyListCreateXMLData(nullptr, d);
  for (CFOptionFlags option : {kCFPropertyListImmutable, kCFPropertyListMutableContainers,
                               kCFPropertyListMutableContainersAndLeaves}) {
    CFStringRef err = nullptr;
    CFPropertyListRef back = CFPropertyListCreateFromXMLData(nullptr, xml, option, &err);
    ASSERT_TRUE(back) << Utf8(err);
    EXPECT_TRUE(CFEqual(back, d));
    auto dict = static_cast<CFDictionaryRef>(back);
    auto amount = static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("ChargeAmount")));
    EXPECT_TRUE(CFNumberIsFloatType(amount));
    EXPECT_FALSE(CFNumberIsFloatType(static_cast<CFNumberRef>(CFDictionaryGetValue(dict, CFSTR("Version")))));
    if (option != kCFPropertyListImmutable) {
      CFDictionarySetValue(const_cast<CFMutableDictionaryRef>(dict), CFSTR("Added"), kCFBooleanFalse);
      CFArrayAppendValue(const_cast<CFMutableArrayRef>(static_cast<CFArrayRef>(CFDictionaryGetValue(dict, CFSTR("SelectedPanes")))),
                         CFSTR("x"));
    }
    if (option == kCFPropertyListMutableContainersAndLeaves) {
      CFMutableDataRef bounds = const_cast<CFMutableDataRef>(static_cast<CFDataRef>(CFDictionaryGetValue(dict, CFSTR("UserBounds"))));
      CFDataAppendBytes(bounds, reinterpret_cast<const UInt8*>("!"), 1);
    }
    CFRelease(back);
  }
  CFRelease(xml);
  CFRelease(d);
}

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
      {"bplist00\x01\x02", "binary property lists"},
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
  CFPropertyListRef p = Parse(
      "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- note -->\n<dict><key>k&#x41;</key><string>&lt;&#228;<![CDATA[<raw>]]></string>"
      "<key>n</key><integer> -0x10 </integer><key>r</key><real>-inf</real><key>t</key><true></true>"
      "<key>d</key><date>2004-01-01T00:00:10Z</date></dict>",
      kCFPropertyListImmutable, &error);
  ASSERT_TRUE(p) << error;
  auto d = static_cast<CFDictionaryRef>(p);
  EXPECT_EQ(Utf8(static_cast<CFStringRef>(CFDictionaryGetValue(d, CFSTR("kA")))), "<ä<raw>");
  long n = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("n"))), kCFNumberLongType, &n);
  EXPECT_EQ(n, -16);
  double r = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("r"))), kCFNumberDoubleType, &r);
  EXPECT_TRUE(std::isinf(r) && r < 0);
  EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("t")), kCFBooleanTrue);
  EXPECT_DOUBLE_EQ(CFDateGetAbsoluteTime(static_cast<CFDateRef>(CFDictionaryGetValue(d, CFSTR("d")))), 94608010.0);
  CFRelease(p);
}

class PlistInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cftest::HavePython()) GTEST_SKIP() << "python3 with plistlib is not installed";
  }
  cftest::TempDir dir_;
};

TEST_F(PlistInterop, PlistlibReadsWhatThisLayerWrites) {
  CFMutableDictionaryRef d = Sample();
  CFDateRef date = CFDateCreate(nullptr, 94608000.0 + 59 * 86400 + 3600);  // 2004-02-29 01:00
  CFDictionarySetValue(d, CFSTR("When"), date);
  CFStringRef name = CFStringCreateWithCString(nullptr, "Zelvanour \xC3\x84rger \xE2\x82\xAC", kCFStringEncodingUTF8);
  CFDictionarySetValue(d, CFSTR("Name"), name);
  CFDataRef xml = CFPropertyListCreateXMLData(nullptr, d);
  auto file = dir_.Path() / "ours.plist";
  {
    std::ofstream out(file, std::ios::binary);
    out << Text(xml);
  }
  EXPECT_EQ(cftest::RunPlistTool("dump", file),
            "{\"ChargeAmount\":real:0.25,\"Empty\":{},\"Name\":\"Zelvanour \\u00c4rger \\u20ac\","
            "\"SelectedPanes\":[int:3,\"a<b & c>\"],\"ShowInDock\":true,\"UserBounds\":data:00280032012c0258,"
            "\"Version\":int:3,\"When\":date:2004-02-29T01:00:00Z}");
  for (CFTypeRef o : {static_cast<CFTypeRef>(xml), static_cast<CFTypeRef>(name), static_cast<CFTypeRef>(date),
                      static_cast<CFTypeRef>(d)})
    CFRelease(o);
}

TEST_F(PlistInterop, ThisLayerReadsWhatPlistlibWrites) {
  auto file = dir_.Path() / "python.plist";
  ASSERT_EQ(cftest::RunPlistTool("write", file), "");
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
  EXPECT_EQ(big, 9007199254740993LL);
  double ratio = 0;
  CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("Ratio"))), kCFNumberDoubleType, &ratio);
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
  EXPECT_EQ(cftest::RunPlistTool("dump", again), cftest::RunPlistTool("dump", file));
  CFRelease(xml);
  CFRelease(p);
}

}  // namespace

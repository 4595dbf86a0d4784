/*
 * Runs preference sessions against a simulated machine whose configuration file is rewritten for
 * each test. Every case opens a session through the fixture or SCPreferencesCreate, changes or
 * reads values by key or by path, and checks both the result and, on failure, the status from
 * SCError. Since that status belongs to the last call, it is read directly after the call that
 * failed. Edits live in the session until a commit, so the tests look at the session first and at
 * the file or a second session afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/cf/CoreFoundation.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/cf/testdata/PlistTool.h"
#include "platform/macsys/SystemConfiguration.h"

namespace {

std::string Utf8(CFTypeRef s) {
  char buf[512];
  return s && CFGetTypeID(s) == CFStringGetTypeID() &&
                 CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8)
             ? buf
             : "<none>";
}

// The caller owns the result and must release it. The type callbacks retain keys and values, so
// the dictionary does not depend on the caller's references to them.
CFDictionaryRef Dict(std::initializer_list<std::pair<CFStringRef, CFTypeRef>> entries) {
  CFMutableDictionaryRef d =
      CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  for (auto& [k, v] : entries) CFDictionarySetValue(d, k, v);
  return d;
}

const char kConfig[] = "/Library/Preferences/SystemConfiguration/preferences.plist";

// L0 in set S1 is a link, so /Sets/S1/Network/Service/L0/Interface resolves to
// /NetworkServices/E0/Interface. The text is also compared byte for byte with the file to show
// that nothing was written before a commit.
const char kNetwork[] = R"(<plist version="1.0"><dict>
<key>CurrentSet</key><string>/Sets/S1</string>
<key>NetworkServices</key><dict>
  <key>E0</key><dict><key>UserDefinedName</key><string>Built-in Ethernet</string>
    <key>Interface</key><dict><key>DeviceName</key><string>en0</string></dict></dict>
</dict>
<key>Sets</key><dict><key>S1</key><dict><key>Network</key><dict>
  <key>Service</key><dict><key>L0</key><dict><key>__LINK__</key><string>/NetworkServices/E0</string></dict></dict>
  <key>Global</key><dict><key>IPv4</key><dict><key>ServiceOrder</key><array><string>L0</string></array></dict></dict>
</dict></dict></dict>
</dict></plist>)";

class SCPreferencesTest : public ::testing::Test {
 protected:
  SCPreferencesTest() { mac_.WriteFile(kConfig, kNetwork); }
  // Opens the file at kConfig by its older name; the caller releases the session. A null result is
  // reported with EXPECT because ASSERT cannot be used in a function that returns a value.
  SCPreferencesRef Open() {
    SCPreferencesRef p = SCPreferencesCreate(nullptr, CFSTR("test"), CFSTR("preferences.xml"));
    EXPECT_TRUE(p) << SCErrorString(SCError());
    return p;
  }
  // Starts as root, which commit and apply need; the commit test changes the user later with
  // RunAs.
  cftest::MacTestMachine mac_{"root", true};
};

TEST_F(SCPreferencesTest, LinksAreFollowedForReadingAndSetting) {
  SCPreferencesRef p = Open();
  CFStringRef link = CFSTR("/Sets/S1/Network/Service/L0");
  CFDictionaryRef service = SCPreferencesPathGetValue(p, link);
  ASSERT_TRUE(service);
  EXPECT_EQ(Utf8(CFDictionaryGetValue(service, kSCPropUserDefinedName)), "Built-in Ethernet");
  EXPECT_EQ(Utf8(SCPreferencesPathGetLink(p, link)), "/NetworkServices/E0");
  // A link inside a path is followed too.
  CFDictionaryRef iface = SCPreferencesPathGetValue(p, CFSTR("/Sets/S1/Network/Service/L0/Interface"));
  ASSERT_TRUE(iface);
  EXPECT_EQ(Utf8(CFDictionaryGetValue(iface, kSCPropNetInterfaceDeviceName)), "en0");

  // Setting the link's path changes the service and leaves the link alone.
  CFMutableDictionaryRef changed = CFDictionaryCreateMutableCopy(nullptr, 0, service);
  SInt32 one = 1;
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &one);
  // The edit goes into a mutable copy because the dictionary read from the session is immutable.
  // The copy retains the number, so both can be released once the session has taken the value.
  CFDictionarySetValue(changed, kSCResvInactive, n);
  ASSERT_TRUE(SCPreferencesPathSetValue(p, link, changed));
  CFRelease(n);
  CFRelease(changed);
  // Walks down key by key from the top-level value, since a path lookup would follow the link and
  // return the service instead of the link entry.
  CFDictionaryRef linkEntry = static_cast<CFDictionaryRef>(
      CFDictionaryGetValue(static_cast<CFDictionaryRef>(CFDictionaryGetValue(
                               static_cast<CFDictionaryRef>(CFDictionaryGetValue(
                                   static_cast<CFDictionaryRef>(CFDictionaryGetValue(
                                       static_cast<CFDictionaryRef>(SCPreferencesGetValue(p, kSCPrefSets)), CFSTR("S1"))),
                                   CFSTR("Network"))),
                               CFSTR("Service"))),
                           CFSTR("L0")));
  ASSERT_TRUE(linkEntry);
  // Had the set replaced the entry itself, it would hold three keys here: the name, the interface
  // and the inactive mark.
  EXPECT_EQ(CFDictionaryGetCount(linkEntry), 1) << "the link entry holds only __LINK__";
  EXPECT_TRUE(CFDictionaryContainsKey(SCPreferencesPathGetValue(p, CFSTR("/NetworkServices/E0")), kSCResvInactive));

  // Removing the link's path removes the link, not the service.
  ASSERT_TRUE(SCPreferencesPathRemoveValue(p, link));
  EXPECT_EQ(SCPreferencesPathGetValue(p, link), nullptr);
  EXPECT_EQ(SCError(), kSCStatusNoKey);
  EXPECT_TRUE(SCPreferencesPathGetValue(p, CFSTR("/NetworkServices/E0")));
  CFRelease(p);
}

TEST_F(SCPreferencesTest, UniqueChildrenAndNewPaths) {
  SCPreferencesRef p = Open();
  // Both returned paths belong to the test and are released at its end.
  CFStringRef a = SCPreferencesPathCreateUniqueChild(p, CFSTR("/NetworkServices"));
  CFStringRef b = SCPreferencesPathCreateUniqueChild(p, CFSTR("/NetworkServices"));
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(CFEqual(a, b));
  EXPECT_TRUE(CFStringHasPrefix(a, CFSTR("/NetworkServices/")));
  CFDictionaryRef fresh = SCPreferencesPathGetValue(p, a);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(CFDictionaryGetCount(fresh), 0);
  // A missing prefix is an error here and is not created, unlike the missing parents in
  // SCPreferencesPathSetValue below.
  EXPECT_EQ(SCPreferencesPathCreateUniqueChild(p, CFSTR("/Nowhere")), nullptr);
  EXPECT_EQ(SCError(), kSCStatusNoKey);
  // Setting a deep path makes the dictionaries on the way.
  CFDictionaryRef v = Dict({{CFSTR("HostName"), CFSTR("zelv")}});
  // The starting file has no System key, so System and Network must both be made before HostNames
  // can be stored.
  ASSERT_TRUE(SCPreferencesPathSetValue(p, CFSTR("/System/Network/HostNames"), v));
  CFRelease(v);
  EXPECT_TRUE(SCPreferencesPathGetValue(p, CFSTR("/System/Network")));
  // A path through a value that is no dictionary fails.
  ASSERT_TRUE(SCPreferencesSetValue(p, CFSTR("Plain"), CFSTR("text")));
  CFDictionaryRef w = Dict({});
  EXPECT_FALSE(SCPreferencesPathSetValue(p, CFSTR("/Plain/Sub"), w));
  CFRelease(w);
  CFRelease(a);
  CFRelease(b);
  CFRelease(p);
}

TEST_F(SCPreferencesTest, CommitWritesTheFileAndNeedsRoot) {
  SCPreferencesRef p = Open();
  // MacRoman is encoding number 0, which is why the dump below must show int:0.
  ASSERT_TRUE(SCPreferencesSetComputerName(p, CFSTR("Zelvanour Mac"), kCFStringEncodingMacRoman));
  EXPECT_EQ(mac_.ReadFile(kConfig), kNetwork) << "nothing written before the commit";
  ASSERT_TRUE(SCPreferencesCommitChanges(p));
  ASSERT_TRUE(SCPreferencesApplyChanges(p));
  EXPECT_EQ(macsys::NetworkConfigurationApplied(mac_.Machine()).count, 1);
  ASSERT_TRUE(cftest::HavePython()) << "python3 with plistlib (installed by ./run) is missing";
  // Python's plistlib reads the committed file, so the check does not rest on the same code that
  // wrote it.
  std::string dump = cftest::RunPlistTool("dump", mac_.Host(kConfig));
  EXPECT_NE(dump.find("\"System\":{\"System\":{\"ComputerName\":\"Zelvanour Mac\",\"ComputerNameEncoding\":int:0}}"),
            std::string::npos)
      << dump;
  CFRelease(p);

  mac_.RunAs("anna", true);
  p = Open();
  // Setting a value works without root because it changes just the session; the refusal comes at
  // the commit.
  ASSERT_TRUE(SCPreferencesSetComputerName(p, CFSTR("Other"), kCFStringEncodingMacRoman));
  EXPECT_FALSE(SCPreferencesCommitChanges(p));
  EXPECT_EQ(SCError(), kSCStatusAccessError);
  EXPECT_FALSE(SCPreferencesApplyChanges(p));
  CFRelease(p);
}

TEST_F(SCPreferencesTest, LocksAndStaleSessions) {
  // Both sessions must read the file before the first one commits, or the second would not be
  // stale later.
  SCPreferencesRef first = Open();
  SCPreferencesRef second = Open();
  ASSERT_TRUE(SCPreferencesLock(first, false));
  // The lock does not nest: its holder gets kSCStatusLocked on a second try, while another session
  // gets kSCStatusPrefsBusy.
  EXPECT_FALSE(SCPreferencesLock(first, false));
  EXPECT_EQ(SCError(), kSCStatusLocked);
  EXPECT_FALSE(SCPreferencesLock(second, false));
  EXPECT_EQ(SCError(), kSCStatusPrefsBusy);
  ASSERT_TRUE(SCPreferencesSetValue(second, CFSTR("X"), kCFBooleanTrue));
  EXPECT_FALSE(SCPreferencesCommitChanges(second)) << "another session holds the lock";
  ASSERT_TRUE(SCPreferencesSetValue(first, CFSTR("Y"), kCFBooleanTrue));
  ASSERT_TRUE(SCPreferencesCommitChanges(first));
  ASSERT_TRUE(SCPreferencesUnlock(first));
  EXPECT_FALSE(SCPreferencesUnlock(first));
  EXPECT_EQ(SCError(), kSCStatusNeedLock);
  // The second session read the file before the first one changed it.
  EXPECT_FALSE(SCPreferencesLock(second, false));
  EXPECT_EQ(SCError(), kSCStatusStale);
  SCPreferencesSynchronize(second);
  EXPECT_TRUE(SCPreferencesGetValue(second, CFSTR("Y")));
  EXPECT_FALSE(SCPreferencesGetValue(second, CFSTR("X"))) << "uncommitted changes are dropped";
  EXPECT_TRUE(SCPreferencesLock(second, false));
  CFRelease(second);  // releasing a locked session frees the lock
  // The first session needs no synchronize, as the file has not changed since its own commit. A
  // lock left behind by the released session would make this call fail as busy.
  EXPECT_TRUE(SCPreferencesLock(first, false));
  CFRelease(first);
}

TEST_F(SCPreferencesTest, AMalformedFileGivesNoSession) {
  // A key without a value makes the dictionary unreadable. The file exists, so this must fail
  // rather than count as an empty configuration.
  mac_.WriteFile(kConfig, "<plist><dict><key>CurrentSet</key></dict></plist>");
  EXPECT_EQ(SCPreferencesCreate(nullptr, CFSTR("test"), nullptr), nullptr);
  EXPECT_EQ(SCError(), kSCStatusFailed);
  std::filesystem::remove(mac_.Host(kConfig));
  SCPreferencesRef p = SCPreferencesCreate(nullptr, CFSTR("test"), nullptr);
  ASSERT_TRUE(p) << "a missing file is an empty configuration";
  CFArrayRef keys = SCPreferencesCopyKeyList(p);
  EXPECT_EQ(CFArrayGetCount(keys), 0);
  CFRelease(keys);
  CFRelease(p);
}

}  // namespace

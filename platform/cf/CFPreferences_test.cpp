/*
 * These tests run the preference calls against a simulated Mac disk, and check both what the
 * process sees and what lies in the files. RunAs switches to a new process with an empty cache,
 * which is how the tests force a file to be read again or play a second program. Files are checked
 * through PlistTool, independently of the calls under test. Most domains used are the machine-wide
 * one, because writing there depends on the account.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/cf/CoreFoundation.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/cf/testdata/PlistTool.h"

namespace {

// Returns a new string that the caller must release, unlike the CFSTR constants.
CFStringRef S(const char* s) { return CFStringCreateWithCString(nullptr, s, kCFStringEncodingUTF8); }

std::string Utf8(CFTypeRef s) {
  char buf[512];
  return s && CFGetTypeID(s) == CFStringGetTypeID() &&
                 CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8)
             ? buf
             : "<none>";
}

class CFPreferencesTest : public ::testing::Test {
 protected:
  // The user name sets the home folder, /Users/anna. The false flag makes an account that may not
  // write to /Library/Preferences; the tests that need to write there call RunAs with true.
  cftest::MacTestMachine mac_{"anna", false};
  const CFStringRef isdn_ = CFSTR("com.zelvanour.ISDN");
};

TEST_F(CFPreferencesTest, DomainsLieWhereMacOSXKeepsThem) {
  // The host part is computed from the machine's name, so the expected path is built from it
  // rather than written out.
  std::string host = cf::HostIdentifier(mac_.Machine());
  EXPECT_EQ(host.size(), 12u);
  struct {
    CFStringRef user, host;
    std::string path;
  } cases[] = {
      {kCFPreferencesCurrentUser, kCFPreferencesAnyHost, "/Users/anna/Library/Preferences/com.zelvanour.ISDN.plist"},
      {kCFPreferencesCurrentUser, kCFPreferencesCurrentHost,
       "/Users/anna/Library/Preferences/ByHost/com.zelvanour.ISDN." + host + ".plist"},
      {kCFPreferencesAnyUser, kCFPreferencesCurrentHost, "/Library/Preferences/com.zelvanour.ISDN.plist"},
      {kCFPreferencesAnyUser, kCFPreferencesAnyHost, "/Network/Library/Preferences/com.zelvanour.ISDN.plist"},
  };
  for (auto& c : cases) EXPECT_EQ(cf::PreferencesFilePath(isdn_, c.user, c.host), c.path);
  EXPECT_EQ(cf::PreferencesFilePath(kCFPreferencesAnyApplication, kCFPreferencesCurrentUser, kCFPreferencesAnyHost),
            "/Users/anna/Library/Preferences/.GlobalPreferences.plist");

  // The user's own domains, by-host folder included, need no rights.
  CFPreferencesSetValue(CFSTR("Mode"), CFSTR("fast"), isdn_, kCFPreferencesCurrentUser, kCFPreferencesCurrentHost);
  // Asserted because the lines below read the file that this call has to create, along with its
  // ByHost folder.
  ASSERT_TRUE(CFPreferencesSynchronize(isdn_, kCFPreferencesCurrentUser, kCFPreferencesCurrentHost));
  EXPECT_EQ(mac_.ReadFile(cases[1].path).substr(0, 8), "bplist00") << "Mac OS X writes preference files in the binary format";
  // The key and value are read back from the bytes on disk, so the process's cache cannot hide a
  // bad write.
  EXPECT_EQ(cftest::RunPlistTool("dump", mac_.Host(cases[1].path)), "{\"Mode\":\"fast\"}");
}

TEST_F(CFPreferencesTest, AnyUserDomainNeedsAnAdministrator) {
  CFPreferencesSetValue(CFSTR("DChannelProtocol"), CFSTR("x"), isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  // Setting a value needs no rights because it only changes the cache; the refusal comes when the
  // domain is written.
  EXPECT_FALSE(CFPreferencesSynchronize(isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost));
  EXPECT_FALSE(std::filesystem::exists(mac_.Host("/Library/Preferences/com.zelvanour.ISDN.plist")));
  // The change stays in this process's cache.
  CFPropertyListRef v = CFPreferencesCopyValue(CFSTR("DChannelProtocol"), isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  EXPECT_EQ(Utf8(v), "x");
  CFRelease(v);

  // Bert's process starts with its own empty cache, so anna's unsaved "x" plays no part in what is
  // written next.
  mac_.RunAs("bert", true);
  CFPreferencesSetValue(CFSTR("DChannelProtocol"), CFSTR("y"), isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  EXPECT_TRUE(CFPreferencesSynchronize(isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost));
  EXPECT_TRUE(std::filesystem::exists(mac_.Host("/Library/Preferences/com.zelvanour.ISDN.plist")));
}

TEST_F(CFPreferencesTest, SynchronizeMergesTheChangesOfSeveralProcesses) {
  mac_.RunAs("root", true);
  // Kept so that the test can come back to this process, and its cache, after RunAs has made
  // another one current.
  emu::Process& first = mac_.Process();
  CFStringRef a = S("first"), b = S("second");
  CFPreferencesSetValue(CFSTR("A"), a, isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  CFPreferencesSetValue(CFSTR("Shared"), a, isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  // The file now holds A and Shared, both "first", and this process has no unsaved changes left.
  ASSERT_TRUE(CFPreferencesSynchronize(isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost));

  // Another process reads the file, changes one key and removes another.
  mac_.RunAs("root", true);
  CFPropertyListRef seen = CFPreferencesCopyValue(CFSTR("A"), isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  EXPECT_EQ(Utf8(seen), "first");
  CFRelease(seen);
  CFPreferencesSetValue(CFSTR("B"), b, isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  // A null value removes the key. After the next synchronisation the file holds A "first" and B
  // "second".
  CFPreferencesSetValue(CFSTR("Shared"), nullptr, isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  ASSERT_TRUE(CFPreferencesSynchronize(isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost));

  // The first process still has its cache; its next change keeps B, and its
  // synchronisation reads the other's changes.
  emu::ContextScope back(&mac_.Machine(), &first);
  // Only A is marked as changed now, although the old cache still has Shared. The merge therefore
  // yields A and B, both "second", and does not bring Shared back.
  CFPreferencesSetValue(CFSTR("A"), b, isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  ASSERT_TRUE(CFPreferencesSynchronize(isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost));
  CFArrayRef keys = CFPreferencesCopyKeyList(isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  ASSERT_TRUE(keys);
  // The two keys are A and B; a third would mean that the stale cache had been written over the
  // file.
  EXPECT_EQ(CFArrayGetCount(keys), 2);
  CFRelease(keys);
  CFPropertyListRef v = CFPreferencesCopyValue(CFSTR("B"), isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  EXPECT_EQ(Utf8(v), "second");
  CFRelease(v);
  EXPECT_EQ(cftest::RunPlistTool("dump", mac_.Host("/Library/Preferences/com.zelvanour.ISDN.plist")),
            "{\"A\":\"second\",\"B\":\"second\"}");
  CFRelease(a);
  CFRelease(b);
}

TEST_F(CFPreferencesTest, AppValuesComeFromTheMostSpecificDomain) {
  CFStringRef app = CFSTR("com.zelvanour.Tessarine");
  // Version exists only in this file, the seventh of the eight domains searched, while Fallback
  // also exists in the user's global domain.
  mac_.WriteFile("/Library/Preferences/com.zelvanour.Tessarine.plist",
                 "<plist><dict><key>Version</key><integer>1</integer><key>Fallback</key><string>machine</string></dict></plist>");
  mac_.WriteFile("/Users/anna/Library/Preferences/.GlobalPreferences.plist",
                 "<plist><dict><key>Fallback</key><string>global</string></dict></plist>");
  Boolean valid = false;
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("Version"), app, &valid), 1);
  EXPECT_TRUE(valid);
  CFPropertyListRef fb = CFPreferencesCopyAppValue(CFSTR("Fallback"), app);
  EXPECT_EQ(Utf8(fb), "global") << "the user's global domain comes before the machine's application domain";
  CFRelease(fb);

  SInt16 two = 2;
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt16Type, &two);
  // Goes to the user's own domain, which is searched before /Library/Preferences, so 2 hides the
  // machine's 1 without changing that file.
  CFPreferencesSetAppValue(CFSTR("Version"), n, app);
  CFRelease(n);
  EXPECT_TRUE(CFPreferencesAppSynchronize(app));
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("Version"), app, &valid), 2);
  // No synchronisation follows: the removal already counts in the cache, and the next lookup falls
  // through to the machine's file.
  CFPreferencesSetAppValue(CFSTR("Version"), nullptr, app);
  EXPECT_EQ(CFPreferencesGetAppIntegerValue(CFSTR("Version"), app, &valid), 1) << "removed: the machine's value shows";
  EXPECT_FALSE(CFPreferencesGetAppBooleanValue(CFSTR("Missing"), app, &valid));
  // The false result alone cannot tell a missing key from a stored false; the flag does.
  EXPECT_FALSE(valid);
}

TEST_F(CFPreferencesTest, AFileThatCannotBeReadIsNeverReplaced) {
  mac_.RunAs("root", true);
  const char* file = "/Library/Preferences/com.zelvanour.ISDN.plist";
  const std::string unreadable[] = {
      "<plist><dict><key>x</key>",                          // cut short
      "<plist><array><string>x</string></array></plist>",  // no dictionary
      "bplist00\xD1\x01\x02",                             // binary without its trailer
  };
  // The text is written before RunAs, so each round starts with a process that has not yet cached
  // the domain and must read the damaged file.
  for (const std::string& text : unreadable) {
    mac_.WriteFile(file, text);
    mac_.RunAs("root", true);
    EXPECT_EQ(CFPreferencesCopyValue(CFSTR("x"), isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost), nullptr);
    CFPreferencesSetValue(CFSTR("x"), kCFBooleanTrue, isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    EXPECT_FALSE(CFPreferencesSynchronize(isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost)) << text;
    EXPECT_EQ(mac_.ReadFile(file), text) << "the file is kept as it was";
    CFPropertyListRef v = CFPreferencesCopyValue(CFSTR("x"), isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    // The same object can be expected because copying a property list shares its booleans instead
    // of duplicating them.
    EXPECT_EQ(v, kCFBooleanTrue) << "the change stays in the process";
  }
  // Once the file is mended (or removed), the change is written.
  std::filesystem::remove(mac_.Host(file));
  EXPECT_TRUE(CFPreferencesSynchronize(isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost));
  EXPECT_EQ(cftest::RunPlistTool("dump", mac_.Host(file)), "{\"x\":true}");
}

TEST_F(CFPreferencesTest, ReadsAndKeepsTheBinaryFilesOfAMac) {
  mac_.RunAs("root", true);
  const char* file = "/Library/Preferences/com.zelvanour.ISDN.plist";
  // The binary file is made by the tool and not by the code under test, so reading it checks the
  // format independently. An empty answer means that it succeeded.
  ASSERT_EQ(cftest::RunPlistTool("write-binary", mac_.Host(file)), "");
  std::string before = cftest::RunPlistTool("dump", mac_.Host(file));
  CFPropertyListRef name = CFPreferencesCopyValue(CFSTR("Name"), isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  EXPECT_EQ(Utf8(name), "Zelvanour <ISDN> & \xC3\x84rger \xE2\x82\xAC");
  if (name) CFRelease(name);
  // Replaces a number by a string, so the type stored in the file has to change as well as the
  // value.
  CFPreferencesSetValue(CFSTR("Count"), CFSTR("seven"), isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
  ASSERT_TRUE(CFPreferencesSynchronize(isdn_, kCFPreferencesAnyUser, kCFPreferencesCurrentHost));
  std::string after = cftest::RunPlistTool("dump", mac_.Host(file));
  std::size_t at = before.find("\"Count\":int:-42");
  ASSERT_NE(at, std::string::npos) << before;
  // The expected text is the old dump with just this entry exchanged, so a lost or altered value
  // of another key would show up too.
  EXPECT_EQ(after, before.replace(at, std::strlen("\"Count\":int:-42"), "\"Count\":\"seven\"")) << "every other key is kept";
}

}  // namespace

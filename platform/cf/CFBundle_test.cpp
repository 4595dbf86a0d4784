/*
 * Checks bundles and file URLs against a test machine whose disk and installed modules each test
 * sets up. The bundle tests write a property list and, where needed, an executable file, install a
 * module under the folder's name, and then go through the public calls. File and module are set up
 * separately, so a test can leave out either one and see loading fail. The last test covers
 * reading, writing, access rights and path conversion for URLs.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/cf/CoreFoundation.h"
#include "platform/cf/MacFileSystem.h"
#include "platform/cf/testdata/MacTestMachine.h"

namespace {

// The two entry points return different values, so a call shows which one the lookup found.
int Answer() { return 42; }
int Other() { return 7; }

// The caller owns the returned URL and releases it; the path string is needed only while the URL
// is made.
CFURLRef Url(const char* path, bool dir = true) {
  CFStringRef s = CFStringCreateWithCString(nullptr, path, kCFStringEncodingUTF8);
  CFURLRef u = CFURLCreateWithFileSystemPath(nullptr, s, kCFURLPOSIXPathStyle, dir);
  CFRelease(s);
  return u;
}

class CFBundleTest : public ::testing::Test {
 protected:
  // Calling it again with another version rewrites Info.plist, but a bundle that is already alive
  // keeps the dictionary it read when it was created.
  void MakeBundle(const std::string& version, bool withExecutable = true) {
    mac_.WriteFile(kPath + "/Contents/Info.plist",
                   "<plist><dict><key>CFBundleIdentifier</key><string>com.zelvanour.driver.isdn</string>"
                   "<key>CFBundleExecutable</key><string>ZelvanourISDN</string>"
                   "<key>CFBundleVersion</key><string>" + version + "</string></dict></plist>");
    if (withExecutable) mac_.WriteFile(kPath + "/Contents/MacOS/ZelvanourISDN", "code");
  }
  // The module name must equal the last component of kPath, since that is what
  // CFBundleLoadExecutable searches for.
  void InstallCode() {
    mac_.Machine().InstallModule(
        emu::ModuleImage{"ZelvanourISDN.bundle", {{"CAPI_Installed", emu::AsProc(&Answer)}, {"Other", emu::AsProc(&Other)}}, {}});
  }
  const std::string kPath = "/Library/Application Support/ZelvanourISDN.bundle";
  cftest::MacTestMachine mac_;
};

TEST_F(CFBundleTest, ABundleNeedsItsFolder) {
  CFURLRef url = Url(kPath.c_str());
  // The URL can be made before the folder exists; only creating the bundle looks at the disk.
  EXPECT_EQ(CFBundleCreate(nullptr, url), nullptr);
  MakeBundle("1.1.1b5");
  CFBundleRef b = CFBundleCreate(nullptr, url);
  ASSERT_TRUE(b);
  char id[64];
  ASSERT_TRUE(CFBundleGetIdentifier(b));
  CFStringGetCString(CFBundleGetIdentifier(b), id, sizeof id, kCFStringEncodingUTF8);
  EXPECT_STREQ(id, "com.zelvanour.driver.isdn");
  // One bundle object per folder.
  CFBundleRef again = CFBundleCreate(nullptr, url);
  EXPECT_EQ(again, b);
  // One reference for each of the two create calls, both held by the same object.
  EXPECT_EQ(CFGetRetainCount(b), 2);
  EXPECT_EQ(cf::LiveBundleCount(), 1u);
  CFRelease(again);
  CFRelease(b);
  // The count falls to zero only after both releases, because the destructor is what removes the
  // table entry.
  EXPECT_EQ(cf::LiveBundleCount(), 0u);
  CFRelease(url);
}

TEST_F(CFBundleTest, EntryPointsComeFromTheInstalledModule) {
  MakeBundle("2.0");
  CFURLRef url = Url(kPath.c_str());
  CFBundleRef b = CFBundleCreate(nullptr, url);
  // The executable file is on disk here, so it is the missing module that makes loading fail.
  EXPECT_FALSE(CFBundleLoadExecutable(b)) << "no code installed";
  EXPECT_EQ(CFBundleGetFunctionPointerForName(b, CFSTR("CAPI_Installed")), nullptr);
  // A failed load is not remembered, so the same bundle object can load once the module is
  // installed.
  InstallCode();
  ASSERT_TRUE(CFBundleLoadExecutable(b));
  auto fn = reinterpret_cast<int (*)()>(CFBundleGetFunctionPointerForName(b, CFSTR("CAPI_Installed")));
  ASSERT_TRUE(fn);
  EXPECT_EQ(fn(), 42);
  // The module is loaded but exports no such name, so the result is null.
  EXPECT_EQ(CFBundleGetFunctionPointerForName(b, CFSTR("CAPI_Entry")), nullptr);
  CFBundleUnloadExecutable(b);
  EXPECT_FALSE(CFBundleIsExecutableLoaded(b));
  EXPECT_EQ(fn(), 42) << "code looked up before stays callable";
  EXPECT_TRUE(CFBundleGetFunctionPointerForName(b, CFSTR("Other"))) << "a lookup loads the code again";
  EXPECT_TRUE(CFBundleIsExecutableLoaded(b));
  CFRelease(b);
  CFRelease(url);
}

// The reverse of the case above: the module is installed, but Info.plist names an executable that
// is not on disk.
TEST_F(CFBundleTest, TheExecutableFileMustBeThere) {
  MakeBundle("2.0", false);
  InstallCode();
  CFURLRef url = Url(kPath.c_str());
  CFBundleRef b = CFBundleCreate(nullptr, url);
  EXPECT_FALSE(CFBundleLoadExecutable(b));
  CFRelease(b);
  CFRelease(url);
}

TEST_F(CFBundleTest, VersionNumbersArePacked) {
  // "2.0.5d12" packs as major 02, minor 0, bug 5, stage 20 and build 0C. "x1" fails because it has
  // no leading digit, and "1.10" because the minor number may not exceed 9.
  const std::pair<const char*, UInt32> cases[] = {
      {"1.1.1b5", 0x01116005}, {"1.1.1", 0x01118000}, {"1.1.1f3", 0x01118003}, {"10.3", 0x10308000},
      {"2.0.5d12", 0x0205200C}, {"1", 0x01008000},    {"x1", 0},              {"1.10", 0},
  };
  CFURLRef url = Url(kPath.c_str());
  for (auto& [text, packed] : cases) {
    MakeBundle(text);
    cf::SetMainBundlePath("");  // forget nothing: each bundle is made anew below
    CFBundleRef b = CFBundleCreate(nullptr, url);
    EXPECT_EQ(CFBundleGetVersionNumber(b), packed) << text;
    // This must drop the last reference before the next round; otherwise CFBundleCreate would hand
    // back the same object with the previous version text.
    CFRelease(b);
  }
  CFRelease(url);
}

TEST_F(CFBundleTest, MainBundleAndResources) {
  // No path has been set yet, so there is nothing to create a main bundle from.
  EXPECT_EQ(CFBundleGetMainBundle(), nullptr);
  mac_.WriteFile("/Applications/Tessarine.app/Contents/Info.plist",
                 "<plist><dict><key>CFBundleIdentifier</key><string>com.zelvanour.Tessarine</string></dict></plist>");
  mac_.WriteFile("/Applications/Tessarine.app/Contents/Resources/ZelvanourTool", "tool");
  mac_.WriteFile("/Applications/Tessarine.app/Contents/Resources/de.ISDN.provider/Germany/Alpha.xml", "<plist/>");
  cf::SetMainBundlePath("/Applications/Tessarine.app");
  CFBundleRef main = CFBundleGetMainBundle();
  ASSERT_TRUE(main);
  // The second call returns the stored object. The test releases neither result, because the table
  // holds the only reference.
  EXPECT_EQ(CFBundleGetMainBundle(), main);
  CFURLRef tool = CFBundleCopyResourceURL(main, CFSTR("ZelvanourTool"), nullptr, nullptr);
  ASSERT_TRUE(tool);
  char path[256];
  CFURLGetFileSystemRepresentation(tool, true, reinterpret_cast<UInt8*>(path), sizeof path);
  EXPECT_STREQ(path, "/Applications/Tessarine.app/Contents/Resources/ZelvanourTool");
  CFRelease(tool);
  // The subfolder argument may span several levels, as it is inserted into the path unchanged.
  CFURLRef provider = CFBundleCopyResourceURL(main, CFSTR("Alpha"), CFSTR("xml"), CFSTR("de.ISDN.provider/Germany"));
  EXPECT_TRUE(provider);
  if (provider) CFRelease(provider);
  EXPECT_EQ(CFBundleCopyResourceURL(main, CFSTR("Missing"), nullptr, nullptr), nullptr);
}

TEST(CFURLFiles, ReadWriteAndRights) {
  // Starts as an ordinary user, so that the write below /System is refused before the switch to
  // root.
  cftest::MacTestMachine mac("anna", false);
  CFURLRef missing = Url("/tmp/none.plist", false);
  CFDataRef data = nullptr;
  SInt32 err = 0;
  EXPECT_FALSE(CFURLCreateDataAndPropertiesFromResource(nullptr, missing, &data, nullptr, nullptr, &err));
  EXPECT_EQ(err, kCFURLResourceNotFoundError);
  CFRelease(missing);

  CFDataRef text = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("new"), 3);
  CFURLRef kext = Url("/System/Library/Extensions/Info.plist", false);
  EXPECT_FALSE(CFURLWriteDataAndPropertiesToResource(kext, text, nullptr, &err));
  EXPECT_EQ(err, kCFURLResourceAccessViolationError) << "only root writes below /System";
  // The parent folder is missing as well, and the write reports that instead of creating it.
  CFURLRef nofolder = Url("/tmp/no/such/file", false);
  EXPECT_FALSE(CFURLWriteDataAndPropertiesToResource(nofolder, text, nullptr, &err));
  EXPECT_EQ(err, kCFURLResourceNotFoundError);

  // The same URL and data are used again, so the change of user alone decides that the write now
  // succeeds.
  mac.RunAs("root", true);
  ASSERT_TRUE(CFURLWriteDataAndPropertiesToResource(kext, text, nullptr, &err));
  EXPECT_EQ(mac.ReadFile("/System/Library/Extensions/Info.plist"), "new");
  int entries = 0;
  // Counts regular files in the real host folder behind the Mac path; the one expected is
  // Info.plist.
  for (auto& e : std::filesystem::directory_iterator(mac.Host("/System/Library/Extensions"))) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1) << "no temporary file stays behind";
  ASSERT_TRUE(CFURLCreateDataAndPropertiesFromResource(nullptr, kext, &data, nullptr, nullptr, &err));
  EXPECT_TRUE(CFEqual(data, text));
  CFRelease(data);

  // Paths stay on the machine's disk; /private/tmp is /tmp.
  CFURLRef escape = Url("/../../tmp/../x", false);
  CFStringRef p = CFURLCopyFileSystemPath(escape, kCFURLPOSIXPathStyle);
  char buf[64];
  CFStringGetCString(p, buf, sizeof buf, kCFStringEncodingUTF8);
  EXPECT_STREQ(buf, "/x");
  CFRelease(p);
  // The HFS style puts the volume name first and separates the parts with colons instead of
  // slashes.
  CFStringRef hfs = CFURLCopyFileSystemPath(kext, kCFURLHFSPathStyle);
  CFStringGetCString(hfs, buf, sizeof buf, kCFStringEncodingUTF8);
  EXPECT_STREQ(buf, "Macintosh HD:System:Library:Extensions:Info.plist");
  CFRelease(hfs);
  EXPECT_EQ(cf::HostPathOf("/private/tmp/a"), mac.Host("/tmp/a"));
  for (CFTypeRef o : {static_cast<CFTypeRef>(escape), static_cast<CFTypeRef>(nofolder), static_cast<CFTypeRef>(kext),
                      static_cast<CFTypeRef>(text)})
    CFRelease(o);
}

}  // namespace

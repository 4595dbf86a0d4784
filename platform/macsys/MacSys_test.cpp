/*
 * Exercises the Mac system calls against a temporary machine from MacTestMachine, whose disk the
 * tests fill with files and whose user they switch with RunAs. Expected values are Mac paths, Mac
 * error codes and packed numbers, so the tests fix what callers see rather than how the host
 * stores it. The machine object must come first in each test, since the calls work on the current
 * machine.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "platform/cf/CoreFoundation.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/macsys/BlockHandles.h"
#include "platform/macsys/BsdFiles.h"
#include "platform/macsys/Folders.h"
#include "platform/macsys/Gestalt.h"
#include "platform/macsys/IntlResources.h"

namespace {

// Expects a valid reference, because the buffer is converted to a string even after a failed
// expectation.
std::string PathOf(const FSRef& ref) {
  UInt8 buf[1024];
  EXPECT_EQ(FSRefMakePath(&ref, buf, sizeof buf), noErr);
  return reinterpret_cast<char*>(buf);
}

// Follows one missing folder through three outcomes: not found without creation, refused for anna,
// created for bert. Anna can still create a folder in her own Library.
TEST(Folders, StandardFoldersAndTheirCreation) {
  cftest::MacTestMachine mac("anna", false);
  FSRef ref;
  EXPECT_EQ(FSFindFolder(kLocalDomain, kApplicationSupportFolderType, kDontCreateFolder, &ref), fnfErr);
  EXPECT_EQ(FSFindFolder(kLocalDomain, kApplicationSupportFolderType, kCreateFolder, &ref), afpAccessDenied);
  ASSERT_EQ(FSFindFolder(kUserDomain, kLogsFolderType, kCreateFolder, &ref), noErr);
  EXPECT_EQ(PathOf(ref), "/Users/anna/Library/Logs");
  EXPECT_TRUE(std::filesystem::is_directory(mac.Host("/Users/anna/Library/Logs")));
  mac.RunAs("bert", true);
  ASSERT_EQ(FSFindFolder(kLocalDomain, kApplicationSupportFolderType, kCreateFolder, &ref), noErr);
  EXPECT_EQ(PathOf(ref), "/Library/Application Support");
  CFURLRef url = CFURLCreateFromFSRef(nullptr, &ref);
  ASSERT_TRUE(url);
  EXPECT_TRUE(CFURLHasDirectoryPath(url));
  CFRelease(url);
  Boolean dir = false;
  // The trailing slash must not keep the folder from being found.
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>("/Library/Application Support/"), &ref, &dir), noErr);
  EXPECT_TRUE(dir);
  EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>("/none"), &ref, &dir), fnfErr);
}

TEST(Gestalt, SystemVersionFromTheSystemVersionFile) {
  cftest::MacTestMachine mac;
  SInt32 v = 0;
  // Without the version file the selector counts as undefined.
  EXPECT_EQ(Gestalt(gestaltSystemVersion, &v), gestaltUndefSelectorErr);
  // "10.2" covers a missing third part, "10.4.11" the cap at 9, and "9.2.2" a major number of one
  // digit, whose leading zero remains.
  const std::pair<const char*, SInt32> cases[] = {{"10.3.9", 0x1039}, {"10.2", 0x1020}, {"10.4.11", 0x1049}, {"9.2.2", 0x0922}};
  for (auto& [text, packed] : cases) {
    mac.WriteFile("/System/Library/CoreServices/SystemVersion.plist",
                  std::string("<plist><dict><key>ProductVersion</key><string>") + text + "</string></dict></plist>");
    ASSERT_EQ(Gestalt(gestaltSystemVersion, &v), noErr);
    EXPECT_EQ(v, packed) << text;
  }
  EXPECT_EQ(Gestalt(FourCC("xxxx"), &v), gestaltUndefSelectorErr);
}

TEST(IntlResources, NumberFormatOfTheRegion) {
  cftest::MacTestMachine mac;
  EXPECT_EQ(GetIntlResource(0), nullptr) << "no region set";
  // The German and French rows share the currency but differ in the thousands separator, so a
  // mix-up of the two branches shows.
  struct {
    const char* locale;
    char decimal, thousands, currency;
  } cases[] = {{"de_DE", ',', '.', '\xDB'}, {"en_US", '.', ',', '$'}, {"en_GB", '.', ',', '\xA3'}, {"fr_FR", ',', ' ', '\xDB'}};
  for (auto& c : cases) {
    mac.WriteFile("/Library/Preferences/.GlobalPreferences.plist",
                  std::string("<plist><dict><key>AppleLocale</key><string>") + c.locale + "</string></dict></plist>");
    mac.RunAs("anna", false);  // a new process reads the preferences anew
    auto h = reinterpret_cast<Intl0Hndl>(GetIntlResource(0));
    ASSERT_TRUE(h);
    EXPECT_EQ((**h).decimalPt, c.decimal) << c.locale;
    EXPECT_EQ((**h).thousSep, c.thousands) << c.locale;
    EXPECT_EQ((**h).currSym1, c.currency) << c.locale;
  }
}

// Checks that a handle resolves only while its block lives and only for sizes the block can hold:
// 64 bytes pass and 65 do not.
TEST(BlockHandles, ResolveChecksTheSize) {
  cftest::MacTestMachine mac;
  std::uint8_t buf[64];
  std::uint32_t h;
  {
    macsys::BlockHandle block(buf, sizeof buf);
    h = block.Handle();
    EXPECT_NE(h, 0u);
    EXPECT_EQ(macsys::ResolveBlock(h, 64), buf);
    EXPECT_EQ(macsys::ResolveBlock(h, 65), nullptr);
    EXPECT_EQ(macsys::ResolveBlock(0, 1), nullptr);
    int other = 0;
    // A handle from the same table with another kind of content must be refused even though it is
    // live.
    std::uint32_t foreign = mac.Machine().Handles().Add(&other, 1234);
    EXPECT_EQ(macsys::ResolveBlock(foreign, 1), nullptr) << "not a block";
  }
  // The handle's number outlives the inner scope, but the block that gave it does not.
  EXPECT_EQ(macsys::ResolveBlock(h, 1), nullptr) << "stale";
}

TEST(BsdFiles, MacPathsAndRights) {
  cftest::MacTestMachine mac("anna", false);
  mac.WriteFile("/tmp/service.plist", "abc");
  // The file was written under /tmp and is opened under /private/tmp, so both spellings must lead
  // to the same file.
  int fd = bsd::open("/private/tmp/service.plist", O_RDONLY | O_NOFOLLOW);
  ASSERT_GE(fd, 0);
  char buf[4] = {};
  EXPECT_EQ(::read(fd, buf, 3), 3);
  EXPECT_STREQ(buf, "abc");
  ::close(fd);
  EXPECT_EQ(bsd::open("/System/Library/x", O_WRONLY | O_CREAT, 0644), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(bsd::unlink("/tmp/service.plist"), 0);
  struct ::stat st;
  // Shows that unlink removed the file itself, since lstat does not follow links.
  EXPECT_EQ(bsd::lstat("/tmp/service.plist", &st), -1);
  EXPECT_EQ(bsd::getuid(), ::getuid());
}

}  // namespace

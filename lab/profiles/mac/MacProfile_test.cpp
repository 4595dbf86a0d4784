/*
 * Builds a lab Mac in a temporary folder and reads it back through the layers a Mac program would
 * use: Gestalt for the system version, the module list and disk for the bundles, and
 * SystemConfiguration for the network services. The calls run inside the context of a process
 * started on that machine.
 */
#include "lab/profiles/mac/MacProfile.h"

#include <gtest/gtest.h>

#include "platform/cf/CoreFoundation.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/macsys/Gestalt.h"
#include "platform/macsys/SystemConfiguration.h"

namespace lab {
namespace {

TEST(MacProfile, LaysOutADiskTheMacLayersRead) {
  cftest::TempDir dir;
  emu::World world;
  MacMachineOptions o;
  o.disk = dir.Path() / "mac1";
  o.dslBundle = true;
  emu::Machine& m = BuildMacMachine(world, "mac1", o);
  EXPECT_EQ(m.Os(), emu::OsKind::kMacOSX);
  emu::ContextScope scope(&m, &m.StartProcess("test", {"root", true}));
  SInt32 v = 0;
  ASSERT_EQ(Gestalt(gestaltSystemVersion, &v), noErr);
  // The version is packed as binary-coded decimal: 10.3.9 is 0x10, then 3, then 9.
  EXPECT_EQ(v, 0x1039);
  EXPECT_TRUE(m.FindModule("ZelvanourISDN.bundle"));
  EXPECT_TRUE(m.FindModule("FennowagonDSL.bundle"));
  EXPECT_FALSE(m.FindModule("Fennowagon.bundle"));
  for (const char* p : {"Library/Application Support/ZelvanourISDN.bundle/Contents/Info.plist",
                        "System/Library/Extensions/ZelvanourISDN.kext/Contents/Info.plist",
                        "System/Library/Extensions/FennowagonDSL-B.kext/Contents/Info.plist", "Users/anna/Library/Preferences"})
    EXPECT_TRUE(std::filesystem::exists(m.Disk() / p)) << p;

  SCPreferencesRef prefs = SCPreferencesCreate(nullptr, CFSTR("test"), nullptr);
  ASSERT_TRUE(prefs);
  CFStringRef set = static_cast<CFStringRef>(SCPreferencesGetValue(prefs, kSCPrefCurrentSet));
  ASSERT_TRUE(set);
  // This path ends at an entry that holds just a link, so finding the service's name below shows
  // that the link was followed into NetworkServices.
  CFStringRef link = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@/Network/Service/%s"), set, MacServiceKey(0).c_str());
  CFDictionaryRef service = SCPreferencesPathGetValue(prefs, link);
  ASSERT_TRUE(service);
  EXPECT_TRUE(CFEqual(CFDictionaryGetValue(service, kSCPropUserDefinedName), CFSTR("Built-in Ethernet")));
  CFRelease(link);
  CFRelease(prefs);
}

}  // namespace
}  // namespace lab

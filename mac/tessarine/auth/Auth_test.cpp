/*
 * Tests the authorization, network service and provider helpers on an emulated Mac whose disk lies
 * in a temporary folder. The fixture builds the machine, installs the application, enters its
 * process and opens an authorization reference. Answers to authorization requests are set up
 * before the calls that raise them. The tests then check the return codes, the recorded runs of
 * the privileged tool and the files on the emulated disk.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sys/stat.h>

#include "lab/profiles/mac/MacProfile.h"
#include "lab/profiles/mac/TessarineInstall.h"
#include "mac/capibundle/CapiBundle.h"
#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/auth/UAuthorization.h"
#include "mac/tessarine/auth/UNetworkService.h"
#include "mac/tessarine/utils/StCFRef.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/cf/testdata/PlistTool.h"
#include "platform/carbon/LaunchServices.h"
#include "platform/macsys/Authorization.h"

namespace tessarine {
namespace {

using macsys::AuthorizationAnswer;

const char kIsdnKext[] = "/System/Library/Extensions/ZelvanourISDN.kext/Contents/Info.plist";

// Makes a length-prefixed text one byte longer than the input: "usb" takes 4 bytes. When called
// inline, the buffer lives until the end of the full expression, long enough for the call that
// uses its data().
std::vector<unsigned char> P(const std::string& s) {
  std::vector<unsigned char> p(s.size() + 1);
  capibundle::StringToP(s, p.data(), p.size());
  return p;
}

class AuthTest : public ::testing::Test {
 protected:
  void SetUp() override { Build(); }
  // Takes a flag so that a derived fixture can build the same machine without the tool.
  void Build(bool tool = true) {
    lab::MacMachineOptions o;
    o.disk = dir.Path() / "disk";
    o.dslBundle = true;
    machine = &lab::BuildMacMachine(world, "mac", o);
    lab::TessarineInstall install;
    install.tool = tool;
    lab::InstallTessarine(*machine, install);
    // The scope is entered before InitAuthorization, so that the call is made from within the
    // application's process.
    scope = std::make_unique<emu::ContextScope>(machine, &lab::StartTessarineProcess(*machine));
    ASSERT_EQ(InitAuthorization(&auth), noErr);
  }
  void TearDown() override { FreeAuthorization(auth); }
  // The leading slash is cut off because joining an absolute path would replace the disk folder:
  // /tmp/a becomes tmp/a below the disk.
  std::filesystem::path Host(const std::string& mac) const { return machine->Disk() / mac.substr(1); }
  // A file that cannot be opened gives an empty string, so a search for expected text then fails
  // the test.
  std::string Read(const std::string& mac) const {
    std::ifstream in(Host(mac), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string Dump(const std::string& mac) { return cftest::RunPlistTool("dump", Host(mac)); }

  // Members are destroyed in reverse order, so the disk folder, declared first, outlasts the scope
  // and the world that use it.
  cftest::TempDir dir;
  emu::World world;
  emu::Machine* machine = nullptr;
  std::unique_ptr<emu::ContextScope> scope;
  AuthorizationRef auth = nullptr;
};

// The card name selects the flag: the s2m card gives -dp, while the USB card and an empty name
// give -db. The number is passed on as decimal text, including -1.
TEST(ToolArguments, AreThoseTheToolTakes) {
  struct Case {
    std::vector<std::string> args, expected;
  } cases[] = {
      {DChannelArguments(2, P("card/vintorra_pci_s2m/SN#1").data()), {"-dp", "2"}},
      {DChannelArguments(1, P("card/vintorra_usb/SN#004711").data()), {"-db", "1"}},
      {DChannelArguments(-1, P("").data()), {"-db", "-1"}},
      {ProviderArguments("/tmp/Tessarine.abc/Zelvanet.xml"), {"-ns", "/tmp/Tessarine.abc/Zelvanet.xml"}},
      {CopyPrefsArguments(DSLExtensionPlist('B')),
       {"-p", "com.zelvanour.DSL", "Setup", "/System/Library/Extensions/FennowagonDSL-B.kext/Contents/Info.plist"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.args, c.expected);
  // An annex letter without an extension gives an empty path.
  EXPECT_EQ(DSLExtensionPlist('?'), "");
}

TEST_F(AuthTest, TheDChannelProtocolNeedsTheAdministratorRight) {
  // Kept to show that neither refusal changes the extension's property list.
  std::string before = Read(kIsdnKext);
  macsys::ExpectAuthorization(AuthorizationAnswer::kDeny);
  EXPECT_EQ(DoAuthorize(auth), errAuthorizationDenied);
  // Without the right the tool's start asks again.
  macsys::ExpectAuthorization(AuthorizationAnswer::kDeny);
  EXPECT_EQ(SetDChannel(auth, 3, P("card/vintorra_usb/SN#004711").data()), errAuthorizationDenied);
  EXPECT_EQ(Read(kIsdnKext), before);
  // The refusal stops the call before the tool is started.
  EXPECT_TRUE(macsys::PrivilegedToolRuns(*machine).empty());
  // One grant is enough for both calls below, since SetDChannel uses the right that DoAuthorize
  // obtained.
  macsys::ExpectAuthorization(AuthorizationAnswer::kGrant);
  ASSERT_EQ(DoAuthorize(auth), noErr);
  ASSERT_EQ(SetDChannel(auth, 3, P("card/vintorra_usb/SN#004711").data()), noErr);
  auto runs = macsys::PrivilegedToolRuns(*machine);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].path, "/Applications/Tessarine.app/Contents/Resources/ZelvanourTool");
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-db", "3"}));
  // The dump is made by a Python script, so this check is left out where Python is not available.
  if (cftest::HavePython()) {
    EXPECT_NE(Dump(kIsdnKext).find("\"DChannelProto\":int:3,\"IOClass\":\"ZelvanourVintorraUSB\""), std::string::npos)
        << Dump(kIsdnKext) << runs[0].errorOutput;
  }
}

class AuthWithoutToolTest : public AuthTest {
 protected:
  void SetUp() override { Build(false); }
};

TEST_F(AuthWithoutToolTest, NothingStarts) {
  // Authorization would be granted at any time, which leaves the missing tool as the reason for
  // the failure.
  macsys::SetStandingAuthorization(AuthorizationAnswer::kGrant);
  EXPECT_EQ(SetDChannel(auth, 3, P("usb").data()), kErrToolMissing);
  // The tool is looked for before the user is asked, so no request is recorded.
  EXPECT_TRUE(macsys::AuthorizationRequests(*machine).empty());
}

TEST_F(AuthTest, PreparedServicesArePrivateFilesThatGoAfterUse) {
  std::string path, second;
  ASSERT_EQ(PrepareNetworkService(CFSTR("gb.ISDN.provider"), CFSTR("United Kingdom"), CFSTR("Zelvanet.xml"), CFSTR("My ISDN"),
                                  CFSTR("Zelvanour ISDN 1 MLPPP"), CFSTR("Zelvanour Port PPP MP"), &path),
            noErr);
  // The same template is prepared a second time to show that two services do not share a path.
  ASSERT_EQ(PrepareNetworkService(CFSTR("gb.ISDN.provider"), CFSTR("United Kingdom"), CFSTR("Zelvanet.xml"), CFSTR("Other"),
                                  CFSTR("x"), CFSTR("y"), &second),
            noErr);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(path.rfind("/tmp/Tessarine.", 0), 0u) << path;
  EXPECT_NE(path, second);
  std::string folder = path.substr(0, path.rfind('/'));
  EXPECT_EQ(path.substr(folder.size()), "/Zelvanet.xml");
  struct ::stat st;
  ASSERT_EQ(::stat(Host(path).c_str(), &st), 0);
  // The file can be read and written by its owner alone, and the folder checked below can be
  // entered by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(Host(folder).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The content has to be read now, because SetProvider removes the file and its folder.
  std::string xml = Read(path);
  EXPECT_NE(xml.find("<string>Zelvanour ISDN 1 MLPPP</string>"), std::string::npos);
  EXPECT_NE(xml.find("<string>Zelvanour Port PPP MP</string>"), std::string::npos);
  EXPECT_NE(xml.find("<string>My ISDN</string>"), std::string::npos);

  macsys::ExpectAuthorization(AuthorizationAnswer::kGrant);
  ASSERT_EQ(DoAuthorize(auth), noErr);
  ASSERT_EQ(SetProvider(auth, path), noErr);
  // Both the file and the folder made for it are gone after the tool has run.
  EXPECT_FALSE(std::filesystem::exists(Host(path)));
  EXPECT_FALSE(std::filesystem::exists(Host(folder)));
  auto runs = macsys::PrivilegedToolRuns(*machine);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{"-ns", path}));
  EXPECT_NE(Read(lab::kMacNetworkConfiguration).find("My ISDN"), std::string::npos) << runs[0].errorOutput;
}

TEST_F(AuthTest, TemplatesWithoutTheServiceOrMissingOnesGiveMinusOne) {
  std::string path;
  // There is no folder for this country, so the template cannot be found.
  EXPECT_EQ(PrepareNetworkService(CFSTR("gb.ISDN.provider"), CFSTR("Nowhere"), CFSTR("Zelvanet.xml"), CFSTR("a"), CFSTR("b"),
                                  CFSTR("c"), &path),
            kErrTemplate);
  // This template exists and is well formed but holds no service. The unnamed stream closes at the
  // end of the statement, so the file is complete before it is read.
  std::ofstream(Host("/Applications/Tessarine.app/Contents/Resources/gb.ISDN.provider/United Kingdom/Empty.xml"))
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>NetworkServices</key><dict/></dict></plist>";
  EXPECT_EQ(PrepareNetworkService(CFSTR("gb.ISDN.provider"), CFSTR("United Kingdom"), CFSTR("Empty.xml"), CFSTR("a"),
                                  CFSTR("b"), CFSTR("c"), &path),
            kErrTemplate);
  // Neither failure writes anything to the caller's path.
  EXPECT_TRUE(path.empty());
}

TEST_F(AuthTest, ATemplateWithoutAModemStillGetsItsNameAndInterface) {
  // Builds the smallest tree that ChangePropertyList accepts here: NetworkServices, in it service
  // "0", and in that an Interface.
  StCFRef<CFMutableDictionaryRef> top(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
  StCFRef<CFMutableDictionaryRef> services(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                      &kCFTypeDictionaryValueCallBacks));
  StCFRef<CFMutableDictionaryRef> service(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                     &kCFTypeDictionaryValueCallBacks));
  StCFRef<CFMutableDictionaryRef> iface(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                   &kCFTypeDictionaryValueCallBacks));
  // The dictionaries retain their values and do not copy them, so changes made through the top one
  // show up in service and iface below.
  CFDictionarySetValue(service.Get(), CFSTR("Interface"), iface.Get());
  CFDictionarySetValue(services.Get(), CFSTR("0"), service.Get());
  CFDictionarySetValue(top.Get(), CFSTR("NetworkServices"), services.Get());
  ASSERT_TRUE(ChangePropertyList(top.Get(), CFSTR("Name"), CFSTR("Device"), CFSTR("Script")));
  EXPECT_TRUE(CFEqual(CFDictionaryGetValue(service.Get(), CFSTR("UserDefinedName")), CFSTR("Name")));
  EXPECT_TRUE(CFEqual(CFDictionaryGetValue(iface.Get(), CFSTR("DeviceName")), CFSTR("Device")));
  // A missing Modem entry is neither an error nor added.
  EXPECT_FALSE(CFDictionaryGetValue(service.Get(), CFSTR("Modem")));
}

TEST_F(AuthTest, DSLServicesTakeTheModemAndTheAccount) {
  // The DSL adapter is loaded first, because the expected device name and hardware address below
  // are those of that adapter.
  ASSERT_EQ(capibundle::LoadAdapter(capibundle::kDSLBundle), noErr);
  // Kind 1 joins line number, user number, "#", suffix and domain: 000123456789, 555123 and 0001,
  // the last being used when the suffix is empty. Kinds 2 and 3 add fixed text around or before
  // the account name, and kind 0 takes it as it is. Without an entered account neither name nor
  // password is written, even though both are filled in.
  struct Case {
    SInt32 kind;
    bool account;
    const char* user;
    const char* password;
    const char* suffix;
    const char* authName;  // null: no AuthName
    bool authPassword;
  } cases[] = {
      {1, true, "", "geheim", "", "000123456789555123#0001@t-online.de", true},
      {1, true, "", "", "0002", "000123456789555123#0002@t-online.de", false},
      {2, true, "anna", "pw", "", "1und1/anna@online.de", true},
      {3, true, "anna", "pw", "", "ARCOR-DSL/anna", true},
      {0, true, "anna", "", "", "anna", false},
      {0, false, "anna", "pw", "", nullptr, false},
  };
  for (const Case& c : cases) {
    TAssistantData data;
    data.providerKind = c.kind;
    data.accountEntered = c.account;
    capibundle::StringToP("T-Online", data.providerDisplayName, sizeof data.providerDisplayName);
    capibundle::StringToP(c.user, data.accountName, sizeof data.accountName);
    capibundle::StringToP(c.password, data.accountPassword, sizeof data.accountPassword);
    // Both login pages' password fields get the same text, so one expected length serves every
    // kind.
    capibundle::StringToP(c.password, data.tdslPassword, sizeof data.tdslPassword);
    capibundle::StringToP("000123456789", data.tdslLineId, sizeof data.tdslLineId);
    capibundle::StringToP("555123", data.tdslUserNumber, sizeof data.tdslUserNumber);
    capibundle::StringToP(c.suffix, data.tdslUserSuffix, sizeof data.tdslUserSuffix);
    std::string path;
    ASSERT_EQ(PrepareNetworkService(&data, CFSTR("gb.DSL.provider.xml"), &path), noErr);
    StCFRef<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const UInt8*>(path.c_str()),
                                                                  static_cast<CFIndex>(path.size()), false));
    StCFRef<CFPropertyListRef> plist(GetPropertyList(url));
    ASSERT_TRUE(plist);
    // Looks up one key. The result belongs to the property list and must not be released, and the
    // cast changes just the pointer type, so strings and data can be fetched this way too.
    auto dict = [](CFTypeRef d, const char* key) {
      StCFRef<CFStringRef> k(CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8));
      return static_cast<CFDictionaryRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(d), k.Get()));
    };
    CFDictionaryRef service = dict(dict(plist.Get(), "NetworkServices"), "0");
    EXPECT_TRUE(CFEqual(dict(dict(service, "Interface"), "DeviceName"), CFSTR("en1")));
    EXPECT_TRUE(CFEqual(dict(dict(service, "Interface"), "UserDefinedName"), CFSTR("Fennowagon DSL (en1)")));
    EXPECT_TRUE(CFEqual(dict(dict(service, "Ethernet"), "MACAddress"), CFSTR("00:30:65:12:34:56")));
    CFDictionaryRef ppp = dict(service, "PPP");
    CFTypeRef authName = dict(ppp, "AuthName");
    if (c.authName) {
      StCFRef<CFStringRef> want(CFStringCreateWithCString(nullptr, c.authName, kCFStringEncodingUTF8));
      EXPECT_TRUE(authName && CFEqual(authName, want.Get())) << c.authName;
    } else {
      EXPECT_FALSE(authName);
    }
    CFTypeRef pw = dict(ppp, "AuthPassword");
    // An empty password leaves the key out instead of storing empty data.
    EXPECT_EQ(pw != nullptr, c.authPassword) << c.kind;
    if (pw) {
      ASSERT_EQ(CFGetTypeID(pw), CFDataGetTypeID());
      // The password is stored as data with two bytes per character: "geheim" has 6 characters and
      // gives 12 bytes.
      EXPECT_EQ(CFDataGetLength(static_cast<CFDataRef>(pw)), 2 * static_cast<CFIndex>(std::strlen(c.password)));
    }
  }
}

TEST_F(AuthTest, DSLProvidersGoIntoTheDomainAndTheirAnnexExtension) {
  EXPECT_EQ(GetAnnexType(CFSTR("gb.DSL.provider"), CFSTR("Deutschland"), CFSTR("T-Online.xml")), 'B');
  // A provider file that does not exist gives '?', the same value the provider page stores when
  // nothing is chosen.
  EXPECT_EQ(GetAnnexType(CFSTR("gb.DSL.provider"), CFSTR("Deutschland"), CFSTR("None.xml")), '?');
  StCFRef<CFURLRef> file(GetURLForProviderFile(CFSTR("gb.DSL.provider"), CFSTR("Deutschland"), CFSTR("T-Online.xml")));
  Str255 name;
  ASSERT_TRUE(GetProviderName(file, name));
  EXPECT_EQ(capibundle::PToString(name), "T-Online");
  // No answer has been set up at this point: the missing file is reported without a need for
  // authorization.
  EXPECT_EQ(WriteProvider(auth, CFSTR("gb.DSL.provider"), CFSTR("Deutschland"), CFSTR("None.xml"), 'B'), fnfErr);
  // WriteProvider asks for the right itself, so this test does not call DoAuthorize first.
  macsys::ExpectAuthorization(AuthorizationAnswer::kGrant);
  ASSERT_EQ(WriteProvider(auth, CFSTR("gb.DSL.provider"), CFSTR("Deutschland"), CFSTR("T-Online.xml"), 'B'), noErr);
  // The provider has to arrive in two places: the preferences file, checked here, and the
  // extension for annex B, which the tool run changes.
  EXPECT_NE(Read("/Library/Preferences/com.zelvanour.DSL.plist").find("T-Online"), std::string::npos);
  auto runs = macsys::PrivilegedToolRuns(*machine);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].args[0], "-p");
  EXPECT_NE(Read("/System/Library/Extensions/FennowagonDSL-B.kext/Contents/Info.plist").find("T-Online"),
            std::string::npos)
      << runs[0].errorOutput;
}

TEST_F(AuthTest, TheNetworkPreferencesOpenThroughLaunchServices) {
  ASSERT_EQ(LaunchNetworkPreferences(), noErr);
  // Comparing the whole list also shows that nothing else was opened.
  EXPECT_EQ(carbon::ItemsOpened(*machine), std::vector<std::string>{"/System/Library/PreferencePanes/Network.prefPane"});
}

}  // namespace
}  // namespace tessarine

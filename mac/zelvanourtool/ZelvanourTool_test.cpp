/*
 * Runs ZelvanourToolMain against an emulated Mac whose disk is a temporary folder, then checks the
 * tool's text and what it left in the property lists and the network configuration. Run starts a
 * new process each time, so a later run or a fresh Config session sees just what was stored. As
 * the tool returns 0 even after an error, the tests tell success from failure by the printed
 * lines. The last test starts the built program instead and gives it the disk folder through an
 * environment variable.
 */
#include "mac/zelvanourtool/ZelvanourTool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "lab/profiles/mac/MacProfile.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/cf/testdata/PlistTool.h"
#include "platform/macsys/SystemConfiguration.h"

namespace zelvanourtool {
namespace {

// The settings that "-db" and "-dp" read and change; the path below it is the target of "-p".
const char kKext[] = "/System/Library/Extensions/ZelvanourISDN.kext/Contents/Info.plist";
const char kDslKext[] = "/System/Library/Extensions/FennowagonDSL-A.kext/Contents/Info.plist";

std::string Utf8(CFTypeRef s) {
  char buf[1024];
  return s && CFGetTypeID(s) == CFStringGetTypeID() &&
                 CFStringGetCString(static_cast<CFStringRef>(s), buf, sizeof buf, kCFStringEncodingUTF8)
             ? buf
             : "<none>";
}

// Fixture with a fresh machine and disk for each test, so changes do not carry over between tests.
// The helpers take Mac paths and turn them into host paths through Host.
class ToolTest : public ::testing::Test {
 protected:
  ToolTest() {
    lab::MacMachineOptions o;
    o.disk = dir_.Path() / "disk";
    o.dslBundle = true;
    machine_ = &lab::BuildMacMachine(world_, "mac", o);
    process_ = &machine_->StartProcess("ZelvanourTool", {"root", true});
    // The test bodies call CoreFoundation and SystemConfiguration themselves, outside Run, and
    // need a machine and process of their own for it.
    scope_ = std::make_unique<emu::ContextScope>(machine_, process_);
  }
  // Runs the tool with the arguments in a new process, as root; its error
  // stream.
  std::string Run(std::vector<std::string> args) {
    emu::Process& tool = machine_->StartProcess("ZelvanourTool", {"root", true});
    emu::ContextScope in(machine_, &tool);
    // argv[0] as on a Mac, so the tool counts one argument more than the test passes.
    args.insert(args.begin(), "/Applications/Tessarine.app/Contents/Resources/ZelvanourTool");
    std::vector<const char*> argv;
    // The pointers lead into args, so the program path has to be inserted before they are taken
    // and args must not change after.
    for (auto& a : args) argv.push_back(a.c_str());
    char* buf = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    // Checked in every run, including those where an option fails.
    EXPECT_EQ(ZelvanourToolMain(static_cast<int>(argv.size()), argv.data(), out), 0);
    // open_memstream sets buf and size when the stream is flushed or closed, so the text is taken
    // after fclose. The buffer is then freed by hand.
    std::fclose(out);
    std::string text(buf, size);
    std::free(buf);
    machine_->EndProcess(tool);
    return text;
  }
  // The leading slash is dropped because joining a folder with an absolute path would give the
  // absolute path alone, outside the machine's disk.
  std::filesystem::path Host(const std::string& mac) const { return machine_->Disk() / mac.substr(1); }
  // The mode is set after writing, since the umask affects a new file and an existing one keeps
  // its old mode. The "-ns" tests depend on the exact bits.
  void Write(const std::string& mac, const std::string& text, mode_t mode = 0644) {
    std::filesystem::create_directories(Host(mac).parent_path());
    std::ofstream(Host(mac), std::ios::binary) << text;
    ::chmod(Host(mac).c_str(), mode);
  }
  // A file that cannot be opened gives an empty string.
  std::string Read(const std::string& mac) const {
    std::ifstream in(Host(mac), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The expected strings list the keys in alphabetical order, whatever their order in the file:
  // VPI, VCI, Annex comes out as Annex, VCI, VPI.
  std::string Dump(const std::string& mac) { return cftest::RunPlistTool("dump", Host(mac)); }
  // A fresh session on the network configuration.
  SCPreferencesRef Config() {
    // A null name selects the default preferences, the network configuration. The caller releases
    // the session.
    SCPreferencesRef p = SCPreferencesCreate(nullptr, CFSTR("test"), nullptr);
    EXPECT_TRUE(p);
    return p;
  }
  // The link keys in the current set's service order, first one first; empty when the set has no
  // such array.
  std::vector<std::string> ServiceOrder(SCPreferencesRef p) {
    CFStringRef path = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s/Network/Global/IPv4"), lab::kMacCurrentSet);
    CFDictionaryRef ipv4 = SCPreferencesPathGetValue(p, path);
    CFRelease(path);
    std::vector<std::string> keys;
    CFArrayRef order = ipv4 ? static_cast<CFArrayRef>(CFDictionaryGetValue(ipv4, kSCPropNetServiceOrder)) : nullptr;
    for (CFIndex i = 0; order && i < CFArrayGetCount(order); ++i) keys.push_back(Utf8(CFArrayGetValueAtIndex(order, i)));
    return keys;
  }
  // A prepared file with one service under "NetworkServices"/"0", the place the tool reads it
  // from. The extra text goes into the PPP dictionary, where a test can add a password.
  static std::string ServiceFile(const std::string& name, const std::string& device, const std::string& extra = "") {
    return "<plist version=\"1.0\"><dict><key>NetworkServices</key><dict><key>0</key><dict>"
           "<key>Interface</key><dict><key>DeviceName</key><string>" + device + "</string><key>Hardware</key>"
           "<string>Modem</string><key>Type</key><string>PPP</string></dict>"
           "<key>PPP</key><dict><key>AuthName</key><string>user</string>" + extra + "</dict>"
           "<key>UserDefinedName</key><string>" + name + "</string></dict></dict></dict></plist>";
  }
  static bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

  // Members are destroyed in reverse order: the scope ends first, then the world goes, and the
  // folder with the disk last. The two pointers in between are not owned by the fixture.
  cftest::TempDir dir_;
  emu::World world_;
  emu::Machine* machine_;
  emu::Process* process_;
  std::unique_ptr<emu::ContextScope> scope_;
};

TEST_F(ToolTest, HeaderUsageAndArgumentRules) {
  std::string out = Run({});
  // Everything before the usage is compared as a whole, so an additional line in the header would
  // fail.
  EXPECT_EQ(out.substr(0, out.find("Usage")),
            "ZelvanourTool\n\tNo of arguments: 1\n\tArgument 0: /Applications/Tessarine.app/Contents/Resources/ZelvanourTool\n");
  EXPECT_TRUE(Has(out, "Usage: ZelvanourTool\n   -cn name   Change computer name to the specified name <name>\n"));
  EXPECT_TRUE(Has(out, "   -p  plist dict target\n              Copy prefs to driver\n"));
  // Each list ends with an option that is unknown or lacks arguments. In the last one "-cn" is
  // complete and runs; the "-de" after it brings up the usage.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-db"}, {"-x"}, {"-p", "a", "b"}, {"-cn", "Name", "-de"}}) {
    std::string o = Run(args);
    EXPECT_TRUE(Has(o, "Usage: ZelvanourTool\n")) << args[0];
    // One more than the list holds, for the program path.
    EXPECT_TRUE(Has(o, "\tNo of arguments: " + std::to_string(args.size() + 1) + "\n"));
  }
}

TEST_F(ToolTest, AProtocolThatIsNoNumberIsZero) {
  // Reading stops at the first character that does not fit, so "2x" is 2 and "x" is 0. The empty
  // text is still an argument, so it sets 0 and does not lead to the usage.
  const std::pair<const char*, int> cases[] = {{"x", 0}, {"2x", 2}, {"", 0}, {"-1", -1}};
  for (auto& [text, protocol] : cases) {
    std::string out = Run({"-dp", text});
    EXPECT_FALSE(Has(out, "Usage")) << text;
    EXPECT_TRUE(Has(out, "ChangePropertyApplier called for: Brisotta\n  contains \"DChannelProto\"\n  and changed to " +
                             std::to_string(protocol) + "\n"))
        << text;
    // Read back in a second run, so the value must have reached the disk.
    EXPECT_TRUE(Has(Run({"-dp", "#"}), "D-channel protocol: " + std::to_string(protocol) + "\n")) << text;
  }
}

// "-dp" and "-db" work on the same list of personalities but on different entries. The test sets
// one kind after the other to show that neither touches the other's value.
TEST_F(ToolTest, SetsTheDChannelProtocolOfOneAdapterKind) {
  std::string out = Run({"-dp", "3"});
  EXPECT_TRUE(Has(out, "ChangePropertyApplier called for: Brisotta\n  contains \"DChannelProto\"\n  and changed to 3\n"));
  // The other kind is visited as well and its setting found, but the dump below shows that its
  // value stays 1.
  EXPECT_TRUE(Has(out, "ChangePropertyApplier called for: VintorraUSB\n  contains \"DChannelProto\"\n"));
  EXPECT_TRUE(Has(out, "ChangePropertyApplier called for: ZelvanourUserClient\n"));
  std::string dump = Dump(kKext);
  EXPECT_TRUE(Has(dump, "\"Brisotta\":{\"CFBundleIdentifier\":\"com.zelvanour.driver.ZelvanourISDN\",\"DChannelProto\":int:3"));
  EXPECT_TRUE(Has(dump, "\"VintorraPCI\":{\"CFBundleIdentifier\":\"com.zelvanour.driver.ZelvanourISDN\",\"DChannelProto\":int:1"));

  // Now the two Vintorra entries take 2, while Brisotta keeps the 3 of the first run.
  Run({"-db", "2"});
  dump = Dump(kKext);
  EXPECT_TRUE(Has(dump, "\"DChannelProto\":int:3,\"IOClass\":\"ZelvanourBrisotta\""));
  EXPECT_TRUE(Has(dump, "\"DChannelProto\":int:2,\"IOClass\":\"ZelvanourVintorraPCI\""));
  EXPECT_TRUE(Has(dump, "\"DChannelProto\":int:2,\"IOClass\":\"ZelvanourVintorraUSB\""));
  // The user client has no DChannelProto, and the tool must not add one to it.
  EXPECT_FALSE(Has(dump, "\"DChannelProto\":int:2,\"IOClass\":\"ZelvanourISDNUserClient\"")) << "no protocol where there was none";
  // Two reading options in one run are answered in the order given.
  EXPECT_TRUE(Has(Run({"-db", "#", "-dp", "#"}), "D-channel protocol: 2\nD-channel protocol: 3\n"));
}

TEST_F(ToolTest, ReadingTakesTheLastPersonalityInFileOrder) {
  std::string kext = Read(kKext);
  std::size_t usb = kext.find("<key>VintorraUSB</key>");
  // The search starts at the VintorraUSB key, so it is this entry's protocol that changes and not
  // the same value in an earlier one.
  std::size_t proto = kext.find("<integer>1</integer>", usb);
  // "<integer>1</integer>" has 20 characters. 7 occurs in no other entry, so the answer shows
  // which one was read.
  kext.replace(proto, 20, "<integer>7</integer>");
  Write(kKext, kext);
  EXPECT_TRUE(Has(Run({"-db", "#"}), "D-channel protocol: 7\n"));
  // A personality without a protocol gives 0, not an error.
  Write(kKext, "<plist><dict><key>IOKitPersonalities</key><dict><key>X</key><dict/></dict></dict></plist>");
  EXPECT_TRUE(Has(Run({"-db", "#"}), "D-channel protocol: 0\n"));
}

TEST_F(ToolTest, AnUnreadableExtensionListLetsTheToolGoOn) {
  std::filesystem::remove(Host(kKext));
  // The failed "-db" prints its reading error but reports none to the main loop, so "-cn" after it
  // must still run.
  std::string out = Run({"-db", "2", "-cn", "Next"});
  EXPECT_TRUE(Has(out, "Error on reading PropertyList: -12\n"));
  EXPECT_FALSE(Has(out, "Error setting D-channel protocol"));
  SCPreferencesRef p = Config();
  CFDictionaryRef sys = SCPreferencesPathGetValue(p, CFSTR("/System/System"));
  EXPECT_EQ(Utf8(CFDictionaryGetValue(sys, kSCPropSystemComputerName)), "Next") << "the next option ran";
  CFRelease(p);
  // The same with a file that exists but ends in the middle of the XML.
  Write(kKext, "<plist><dict><key>IOKitPersonalities</key>");
  out = Run({"-dp", "1", "-cn", "Last"});
  EXPECT_TRUE(Has(out, "Error on creating PropertyList: "));
  EXPECT_FALSE(Has(out, "Error setting D-channel protocol"));
  EXPECT_EQ(Read(kKext), "<plist><dict><key>IOKitPersonalities</key>") << "an unreadable list is not written";
  // Reading a protocol from the broken list gives 0, as for an entry without one.
  EXPECT_TRUE(Has(Run({"-dp", "#"}), "D-channel protocol: 0\n"));
}

TEST_F(ToolTest, ComputerNameFirstThenProtocol) {
  std::string out = Run({"-cn", "B\x9Aro", "-db", "4"});  // Mac Roman "Büro"
  EXPECT_FALSE(Has(out, "Error"));
  SCPreferencesRef p = Config();
  CFDictionaryRef sys = SCPreferencesPathGetValue(p, CFSTR("/System/System"));
  // The byte 0x9A is U+00F6 in Mac Roman, which is C3 B6 in UTF-8: the name was converted from the
  // system encoding and not stored byte for byte.
  EXPECT_EQ(Utf8(CFDictionaryGetValue(sys, kSCPropSystemComputerName)), "B\xC3\xB6ro");
  CFRelease(p);
  EXPECT_TRUE(Has(Dump(kKext), "\"DChannelProto\":int:4,\"IOClass\":\"ZelvanourVintorraUSB\""));
  // Just the "-cn" applies the network configuration; the protocol is stored in the extension's
  // settings.
  EXPECT_EQ(macsys::NetworkConfigurationApplied(*machine_).count, 1);

  // A configuration whose System entry is no dictionary cannot take the name.
  std::string config = Read(lab::kMacNetworkConfiguration);
  // The file is cut at its System key and closed again with a string there, which leaves a valid
  // property list of the wrong shape.
  std::size_t sys1 = config.find("<key>System</key>");
  config = config.substr(0, sys1) + "<key>System</key>\n\t<string>broken</string>\n</dict>\n</plist>\n";
  Write(lab::kMacNetworkConfiguration, config);
  out = Run({"-cn", "Other", "-db", "5"});
  // 1001 is kSCStatusFailed. The tool stops at this error, before it reaches "-db".
  EXPECT_TRUE(Has(out, "Error changing computer name: 1001\n"));
  EXPECT_FALSE(Has(Dump(kKext), "int:5")) << "the protocol is not set after the failed name";
  EXPECT_EQ(Read(lab::kMacNetworkConfiguration), config) << "nothing committed";
}

TEST_F(ToolTest, CopiesTheDslSetupIntoTheExtension) {
  // There are no preferences to copy yet, so the first run has to fail and name the step.
  std::string out = Run({"-p", "com.zelvanour.DSL", "Setup", kDslKext});
  EXPECT_TRUE(Has(out, "Error on getting PropertyList\nError copying preferences to driver plist -1\n"));
  // The file is found by the first argument of "-p", the dictionary in it by the second.
  Write("/Library/Preferences/com.zelvanour.DSL.plist",
        "<plist><dict><key>Setup</key><dict><key>VPI</key><integer>1</integer><key>VCI</key><integer>32</integer>"
        "<key>Annex</key><string>A</string></dict></dict></plist>");
  out = Run({"-p", "com.zelvanour.DSL", "Setup", kDslKext});
  EXPECT_FALSE(Has(out, "Error"));
  // The dictionary arrives whole under its own key, beside the settings the extension already had.
  EXPECT_TRUE(Has(Dump(kDslKext), "\"FennowagonDSL\":{\"CFBundleIdentifier\":\"com.zelvanour.driver.FennowagonDSL-A\","
                                  "\"IOClass\":\"FennowagonDSL\",\"IOProviderClass\":\"IOUSBDevice\","
                                  "\"Setup\":{\"Annex\":\"A\",\"VCI\":int:32,\"VPI\":int:1}"));
  // Three targets that fail at different depths: a list without a FennowagonDSL entry, one without
  // IOKitPersonalities, and a file that does not exist, reported as -12.
  EXPECT_TRUE(Has(Run({"-p", "com.zelvanour.DSL", "Setup", kKext}), "Error on getting FennowagonDSL\n"));
  Write("/tmp/plain.plist", "<plist><dict/></plist>");
  EXPECT_TRUE(Has(Run({"-p", "com.zelvanour.DSL", "Setup", "/tmp/plain.plist"}), "Error on getting IOKitPersonalities\n"));
  EXPECT_TRUE(Has(Run({"-p", "com.zelvanour.DSL", "Setup", "/tmp/none.plist"}),
                  "Error on reading PropertyList: -12\nError copying preferences to driver plist -1\n"));
}

TEST_F(ToolTest, AddsAPreparedServiceOnce) {
  const std::string file = "/tmp/Alpha.xml";
  // Mode 0600 passes the check for write access by others, and the password makes it matter that
  // the file is removed after reading.
  Write(file, ServiceFile("Alpha ISDN", "Zelvanour ISDN 1 MLPPP", "<key>AuthPassword</key><data>cwBlAGMAcgBlAHQA</data>"), 0600);
  std::string out = Run({"-ns", file});
  // Before the first addition the order starts with the machine's own first service, which is what
  // the new one is compared with.
  EXPECT_TRUE(Has(out, "- RecentEntryChanged Step (1)\n\tService order: '" + lab::MacServiceKey(0) + "'\n"));
  EXPECT_TRUE(Has(out, "- Entries are not equal!\n- User define names are not equal!\n- AddNetworkService Step (1)\n\tChild added: '/NetworkServices/"));
  EXPECT_TRUE(Has(out, "\tService order inserted: '"));
  EXPECT_FALSE(Has(out, "Error"));
  EXPECT_FALSE(std::filesystem::exists(Host(file))) << "the prepared file with the password is gone";
  SCPreferencesRef p = Config();
  std::vector<std::string> order = ServiceOrder(p);
  // The machine starts with two services in the order and the new key comes before them.
  ASSERT_EQ(order.size(), 3u);
  // The order holds link keys, so the service is reached through the set's link folder; the
  // session follows the link to it.
  CFStringRef link = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s/Network/Service/%s"), lab::kMacCurrentSet, order[0].c_str());
  CFDictionaryRef added = SCPreferencesPathGetValue(p, link);
  ASSERT_TRUE(added);
  EXPECT_EQ(Utf8(CFDictionaryGetValue(added, kSCPropUserDefinedName)), "Alpha ISDN");
  CFRelease(link);
  CFRelease(p);
  EXPECT_EQ(macsys::NetworkConfigurationApplied(*machine_).count, 1);

  // The same service again: it is the first one already.
  Write(file, ServiceFile("Alpha ISDN", "Zelvanour ISDN 1 MLPPP", "<key>AuthPassword</key><data>cwBlAGMAcgBlAHQA</data>"), 0600);
  out = Run({"-ns", file});
  EXPECT_TRUE(Has(out, "- Entries are equal!\n"));
  EXPECT_FALSE(Has(out, "AddNetworkService"));
  // Same name, other settings: not added; with "-f" it is, in front.
  Write(file, ServiceFile("Alpha ISDN", "Zelvanour ISDN 2 MLPPP"), 0600);
  out = Run({"-ns", file});
  EXPECT_TRUE(Has(out, "- Entries are not equal!\n- User define names are still equal!\n"));
  EXPECT_FALSE(Has(out, "AddNetworkService"));
  // The file is written again because the run before removed it, though it added nothing.
  Write(file, ServiceFile("Alpha ISDN", "Zelvanour ISDN 2 MLPPP"), 0600);
  out = Run({"-ns", "-f", file});
  // Force does not even compare.
  EXPECT_FALSE(Has(out, "RecentEntryChanged"));
  EXPECT_TRUE(Has(out, "- AddNetworkService Step (3)\n\tService order inserted: '"));
  p = Config();
  // The forced service is an addition and not a replacement: three keys become four, two of them
  // for services of the same name.
  EXPECT_EQ(ServiceOrder(p).size(), 4u);
  CFRelease(p);
  // "-f" with nothing after it is the file name; a missing file adds nothing.
  out = Run({"-ns", "-f"});
  EXPECT_TRUE(Has(out, "Error on reading NetworkService: -12\n"));
  EXPECT_FALSE(Has(out, "Error adding network service"));
}

TEST_F(ToolTest, RefusesServiceFilesOthersCouldHaveWritten) {
  // A refused or unreadable file adds nothing, and the tool goes on.
  const std::string file = "/tmp/Alpha.xml";
  Write(file, ServiceFile("Evil", "modem"), 0666);
  // A second option follows the refused file, to show that the refusal does not end the run.
  std::string out = Run({"-ns", file, "-cn", "After"});
  EXPECT_TRUE(Has(out, "Error on reading NetworkService: -13\n"));
  EXPECT_FALSE(Has(out, "Error adding network service"));
  EXPECT_TRUE(std::filesystem::exists(Host(file))) << "a refused file is not touched";
  SCPreferencesRef p = Config();
  CFDictionaryRef sys = SCPreferencesPathGetValue(p, CFSTR("/System/System"));
  EXPECT_EQ(Utf8(CFDictionaryGetValue(sys, kSCPropSystemComputerName)), "After") << "the next option ran";
  CFRelease(p);
  std::filesystem::remove(Host(file));
  // The file behind the link would pass by itself, with its mode 0600, so the refusal comes from
  // the link.
  Write("/tmp/real.xml", ServiceFile("Evil", "modem"), 0600);
  std::filesystem::create_symlink(Host("/tmp/real.xml"), Host(file));
  out = Run({"-ns", file});
  EXPECT_TRUE(Has(out, "Error on reading NetworkService: -13\n"));
  EXPECT_FALSE(Has(out, "Error adding network service"));
  // A well-formed file without a service "0" also counts as nothing to add.
  Write("/tmp/empty.xml", "<plist><dict><key>NetworkServices</key><dict/></dict></plist>", 0600);
  EXPECT_FALSE(Has(Run({"-ns", "/tmp/empty.xml"}), "Error adding network service"));
  Write("/tmp/broken.xml", "<plist><dict>", 0600);
  out = Run({"-ns", "/tmp/broken.xml"});
  EXPECT_TRUE(Has(out, "Error on creating PropertyList: "));
  EXPECT_FALSE(Has(out, "Error adding network service"));
  p = Config();
  // Two is the number of services the machine starts with.
  EXPECT_EQ(ServiceOrder(p).size(), 2u) << "nothing added";
  CFRelease(p);
}

// The current set is made to point to a set that does not exist. The service can then be stored
// but not linked, so the session is in a half-done state when the step fails.
TEST_F(ToolTest, AFailedAddStepCommitsNothing) {
  std::string config = Read(lab::kMacNetworkConfiguration);
  std::size_t at = config.find(lab::kMacCurrentSet);
  std::string broken = config;
  broken.replace(at, std::strlen(lab::kMacCurrentSet), "/Sets/Gone");
  Write(lab::kMacNetworkConfiguration, broken);
  Write("/tmp/Alpha.xml", ServiceFile("Alpha ISDN", "Zelvanour ISDN 1 MLPPP"), 0600);
  std::string out = Run({"-ns", "/tmp/Alpha.xml"});
  // The comparison finds no order for the missing set and answers that the service is new, which
  // is why the adding starts at all.
  EXPECT_TRUE(Has(out, "\tFailed to get service order\n"));
  EXPECT_TRUE(Has(out, "\tChild added: '/NetworkServices/"));
  // The heading of step 3 is printed although the step itself is skipped after the failure.
  EXPECT_TRUE(Has(out, "\tFailed to create unique child for: '/Sets/Gone/Network/Service'\n- AddNetworkService Step (3)\n"));
  // 1004 is kSCStatusNoKey, the error of the failed link step.
  EXPECT_TRUE(Has(out, "Error adding network service 1004\n"));
  EXPECT_EQ(Read(lab::kMacNetworkConfiguration), broken) << "no orphan service committed";
  // Dropping the session means that nothing was applied either.
  EXPECT_EQ(macsys::NetworkConfigurationApplied(*machine_).count, 0);
  // Without a current set at all.
  std::size_t key = broken.find("<key>CurrentSet</key>");
  // 9 is the length of "</string>", so the key and its value are cut out together.
  std::size_t end = broken.find("</string>", key) + 9;
  Write(lab::kMacNetworkConfiguration, broken.substr(0, key) + broken.substr(end));
  Write("/tmp/Alpha.xml", ServiceFile("Alpha ISDN", "Zelvanour ISDN 1 MLPPP"), 0600);
  out = Run({"-ns", "/tmp/Alpha.xml"});
  EXPECT_TRUE(Has(out, "- RecentEntryChanged Step (1)\n\tFailed to get current set\n\tFailed to get service order\n"));
}

TEST_F(ToolTest, EmptyServiceOrderGetsTheNewKey) {
  std::string config = Read(lab::kMacNetworkConfiguration);
  std::size_t a = config.find("<key>ServiceOrder</key>");
  // 8 is the length of "</array>", so the whole array is replaced by an empty one.
  std::size_t b = config.find("</array>", a) + 8;
  Write(lab::kMacNetworkConfiguration, config.substr(0, a) + "<key>ServiceOrder</key>\n\t\t\t\t\t\t<array/>" + config.substr(b));
  Write("/tmp/Alpha.xml", ServiceFile("Alpha ISDN", "Zelvanour ISDN 1 MLPPP"), 0600);
  std::string out = Run({"-ns", "/tmp/Alpha.xml"});
  // An empty order has no first key to compare with; this is printed as a failure but leads on to
  // adding.
  EXPECT_TRUE(Has(out, "\tFailed to get service order\n- AddNetworkService Step (1)\n"));
  SCPreferencesRef p = Config();
  // The new key is inserted into the empty array and stands there alone.
  EXPECT_EQ(ServiceOrder(p).size(), 1u);
  CFRelease(p);
}

// A and B bear the same name and C differs from it in case only. LA stands twice in the order of
// S1, and B is linked from both sets, so a removal has to clear repeated entries and sets other
// than the current one.
const char kTwoSets[] = R"(<plist version="1.0"><dict>
<key>CurrentSet</key><string>/Sets/S1</string>
<key>NetworkServices</key><dict>
  <key>A</key><dict><key>UserDefinedName</key><string>Alpha ISDN</string></dict>
  <key>B</key><dict><key>UserDefinedName</key><string>Alpha ISDN</string></dict>
  <key>C</key><dict><key>UserDefinedName</key><string>alpha isdn</string></dict>
</dict>
<key>Sets</key><dict>
  <key>S1</key><dict><key>Network</key><dict>
    <key>Service</key><dict><key>LA</key><dict><key>__LINK__</key><string>/NetworkServices/A</string></dict>
      <key>LB</key><dict><key>__LINK__</key><string>/NetworkServices/B</string></dict>
      <key>LC</key><dict><key>__LINK__</key><string>/NetworkServices/C</string></dict></dict>
    <key>Global</key><dict><key>IPv4</key><dict><key>ServiceOrder</key><array><string>LA</string><string>LC</string><string>LB</string><string>LA</string></array></dict></dict>
  </dict></dict>
  <key>S2</key><dict><key>Network</key><dict>
    <key>Service</key><dict><key>MB</key><dict><key>__LINK__</key><string>/NetworkServices/B</string></dict></dict>
    <key>Global</key><dict><key>IPv4</key><dict><key>ServiceOrder</key><array><string>MB</string></array></dict></dict>
  </dict></dict>
</dict></dict></plist>)";

TEST_F(ToolTest, RemovesEveryServiceOfTheNameWithItsLinks) {
  Write(lab::kMacNetworkConfiguration, kTwoSets);
  std::string out = Run({"-rm", "Alpha ISDN"});
  // The second index is 2 and not 3, because the first removal has already moved the later entries
  // forward: [LC, LB, LA].
  EXPECT_TRUE(Has(out, "- RemoveNetworkService Step (1)\n\tNetwork service 'Alpha ISDN' found\n\tRemove entry '/NetworkServices/A'\n"
                       "- RemoveNetworkService Step (2)\n\tCheck service links for set: '/Sets/S1/Network/Service'\n"
                       "\tLink '/Sets/S1/Network/Service/LA' to network service '/NetworkServices/A' found\n"
                       "\tRemove link '/Sets/S1/Network/Service/LA'\n- RemoveNetworkService Step (3)\n"
                       "\tRemove entry 'LA' in service order array '/Sets/S1/Network/Global/IPv4'\n"
                       "\tEntry 'LA' found at index '0'\n\tEntry 'LA' found at index '2'\n"));
  // S2 is not the current set, yet its link to B is found too.
  EXPECT_TRUE(Has(out, "\tLink '/Sets/S2/Network/Service/MB' to network service '/NetworkServices/B' found\n"));
  // Just C remains with its link and order entry. S2 keeps an empty order and an empty link
  // dictionary; the set itself is not removed.
  EXPECT_EQ(Dump(lab::kMacNetworkConfiguration),
            "{\"CurrentSet\":\"/Sets/S1\",\"NetworkServices\":{\"C\":{\"UserDefinedName\":\"alpha isdn\"}},"
            "\"Sets\":{\"S1\":{\"Network\":{\"Global\":{\"IPv4\":{\"ServiceOrder\":[\"LC\"]}},"
            "\"Service\":{\"LC\":{\"__LINK__\":\"/NetworkServices/C\"}}}},"
            "\"S2\":{\"Network\":{\"Global\":{\"IPv4\":{\"ServiceOrder\":[]}},\"Service\":{}}}}}");
  // A name without a match is no error, while preferences without any services, below, give -1.
  EXPECT_FALSE(Has(Run({"-rm", "Nothing"}), "Error"));
  Write(lab::kMacNetworkConfiguration, "<plist><dict/></plist>");
  EXPECT_TRUE(Has(Run({"-rm", "Alpha ISDN"}), "Error removing network service: -1\n"));
}

TEST_F(ToolTest, DeactivatesEthernetServicesButTheNamedOne) {
  // A second and a third service on en0.
  SCPreferencesRef p = Config();
  // Both services get the same device name, so only the name given with "-e" can tell them apart.
  for (const char* name : {"DSL PPPoE", "Keep"}) {
    CFStringRef path = SCPreferencesPathCreateUniqueChild(p, CFSTR("/NetworkServices"));
    CFMutableDictionaryRef iface = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(iface, kSCPropNetInterfaceDeviceName, CFSTR("en0"));
    CFMutableDictionaryRef service = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(service, kSCEntNetInterface, iface);
    CFStringRef n = CFStringCreateWithCString(nullptr, name, kCFStringEncodingASCII);
    CFDictionarySetValue(service, kSCPropUserDefinedName, n);
    ASSERT_TRUE(SCPreferencesPathSetValue(p, path, service));
    CFStringRef prefix = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s/Network/Service"), lab::kMacCurrentSet);
    CFStringRef link = SCPreferencesPathCreateUniqueChild(p, prefix);
    ASSERT_TRUE(SCPreferencesPathSetLink(p, link, path));
    // All six objects were created or copied here, so each is released once per round; the session
    // keeps what it needs.
    for (CFTypeRef o : {static_cast<CFTypeRef>(path), static_cast<CFTypeRef>(iface), static_cast<CFTypeRef>(service),
                        static_cast<CFTypeRef>(n), static_cast<CFTypeRef>(prefix), static_cast<CFTypeRef>(link)})
      CFRelease(o);
  }
  // A commit is enough for the tool's new session to see the services; nothing has to be applied.
  ASSERT_TRUE(SCPreferencesCommitChanges(p));
  CFRelease(p);

  std::string out = Run({"-de", "en0", "-e", "Keep"});
  EXPECT_TRUE(Has(out, "- DisableEthernetService\n"));
  std::size_t deactivated = 0;
  for (std::size_t at = out.find("- Deactive service "); at != std::string::npos; at = out.find("- Deactive service ", at + 1))
    ++deactivated;
  // The service the machine already had on en0 and "DSL PPPoE"; "Keep" is exempt.
  EXPECT_EQ(deactivated, 2u) << out;
  EXPECT_TRUE(Has(out, " with device name en0\n"));
  p = Config();
  CFDictionaryRef services = static_cast<CFDictionaryRef>(SCPreferencesGetValue(p, kSCPrefNetworkServices));
  int inactive = 0;
  // A lambda without captures can serve as the C callback, so the counter travels through the
  // context pointer.
  CFDictionaryApplyFunction(
      services,
      [](const void*, const void* v, void* c) {
        auto* s = static_cast<CFDictionaryRef>(v);
        if (CFDictionaryContainsKey(s, kSCResvInactive)) {
          ++*static_cast<int*>(c);
          EXPECT_NE(Utf8(CFDictionaryGetValue(s, kSCPropUserDefinedName)), "Keep");
        }
      },
      &inactive);
  EXPECT_EQ(inactive, 2);
  CFStringRef links = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%s"), lab::kMacCurrentSet);
  CFDictionaryRef set = SCPreferencesPathGetValue(p, links);
  CFDictionaryRef serviceLinks = static_cast<CFDictionaryRef>(
      CFDictionaryGetValue(static_cast<CFDictionaryRef>(CFDictionaryGetValue(set, CFSTR("Network"))), CFSTR("Service")));
  // Each link entry still has its one key. The inactive flag therefore went to the service behind
  // the link and did not turn the link into a copy.
  CFDictionaryApplyFunction(
      serviceLinks, [](const void*, const void* v, void*) { EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(v)), 1); },
      nullptr);
  CFRelease(links);
  CFRelease(p);
  out = Run({"-de", "en0", "-e", "Keep"});
  EXPECT_FALSE(Has(out, "- Deactive service ")) << "a second run changes nothing";
  EXPECT_TRUE(Has(out, "- Active service found: "));  // the modem, on another interface
  // Without a current set the option fails. The message names the exempted service when one was
  // given, and otherwise the device.
  Write(lab::kMacNetworkConfiguration, "<plist><dict/></plist>");
  EXPECT_TRUE(Has(Run({"-de", "en0", "-e", "Keep"}), "Error disabling ethernet service Keep: -1\n"));
  EXPECT_TRUE(Has(Run({"-de", "en0"}), "Error disabling ethernet service en0: -1\n"));
}

// Checks the built program from outside, through a shell, with nothing but the disk folder to work
// on.
TEST(ZelvanourToolProgram, RunsAgainstAMacDiskFolder) {
  cftest::TempDir dir;
  {
    // The world ends with this block, before the program starts, so the program finds just the
    // files left in the folder.
    emu::World world;
    lab::MacMachineOptions o;
    o.disk = dir.Path() / "disk";
    lab::BuildMacMachine(world, "mac", o);
  }
  auto err = dir.Path() / "err.txt";
  // The # is quoted because a shell would take it as the start of a comment. The tool's text goes
  // to the error stream, which is caught in a file.
  std::string cmd = "ZELV_MAC_ROOT='" + (dir.Path() / "disk").string() + "' '" ZELVANOURTOOL_PATH "' -dp 3 -db '#' 2>'" +
                    err.string() + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(err);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Five: the program and its four arguments.
  EXPECT_NE(text.find("ZelvanourTool\n\tNo of arguments: 5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  and changed to 3\n"), std::string::npos);
  // The protocol for basic rate adapters is still 1 after "-dp 3" in the same run.
  EXPECT_NE(text.find("D-channel protocol: 1\n"), std::string::npos);
  EXPECT_NE(cftest::RunPlistTool("dump", dir.Path() / "disk/System/Library/Extensions/ZelvanourISDN.kext/Contents/Info.plist")
                .find("\"DChannelProto\":int:3,\"IOClass\":\"ZelvanourBrisotta\""),
            std::string::npos);
  // The variable is removed for this call, in case the tests themselves run with it set.
  std::string bare = "env -u ZELV_MAC_ROOT '" ZELVANOURTOOL_PATH "' -db 2 2>/dev/null";
  int status = std::system(bare.c_str());
  // system() returns a wait status, from which the exit code has to be taken. The 2 differs from
  // the 0 that ZelvanourToolMain returns in all cases.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "no Mac to run on";
}

}  // namespace
}  // namespace zelvanourtool

/*
 * Checks how application, DSL, blocked-number and port settings are loaded, defaulted, cached and
 * written, using an emulated Mac. A typical test puts a property list on that machine or starts
 * without one, loads, changes the shared variables or a port record, saves, and inspects the file
 * through Dump. RunAs in between starts another process, so that what is read afterwards comes
 * from storage and not from memory. Port tests depend on order: the bundle is installed, its
 * library loaded, then the cache built, and the last two steps are repeated after a change of
 * process.
 */
#include <gtest/gtest.h>

#include <string>

#include "mac/capibundle/PascalStrings.h"
#include "mac/tessarine/prefs/CConfigurationPreferences.h"
#include "mac/tessarine/prefs/CPlistPreferences.h"
#include "mac/tessarine/prefs/CPreferences.h"
#include "mac/tessarine/prefs/DSLPreferences.h"
#include "mac/tessarine/prefs/PrefsDomains.h"
#include "platform/cf/CoreFoundation.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/cf/testdata/PlistTool.h"
#include "sim/macbundles/MacBundles.h"

namespace tessarine {
namespace {

namespace sb = sim::macbundles;
using capibundle::PToString;
using capibundle::StringToP;
using capibundle::TDeviceSetup;
using capibundle::TPortIdentifier;

// Application settings belong to one user and lie in the home directory. The ISDN and DSL settings
// are machine-wide, so saving them can fail where saving the first succeeds.
const char kAppFile[] = "/Users/anna/Library/Preferences/com.zelvanour.Tessarine.plist";
const char kIsdnFile[] = "/Library/Preferences/com.zelvanour.ISDN.plist";
const char kDslFile[] = "/Library/Preferences/com.zelvanour.DSL.plist";

// Gives each test a new machine with the ISDN bundle and a first-generation router bundle, and an
// administrator as current user. As a member, mac_ is built before the constructor body installs
// anything on it.
class PrefsTest : public ::testing::Test {
 protected:
  PrefsTest() {
    sb::InstallIsdnBundle(mac_.Machine());
    sb::InstallRouterBundle(mac_.Machine(), sb::DefaultRouterSpec(1));
  }
  // A fatal assertion cannot stand in a constructor, hence SetUp. When it fails the test body is
  // skipped, and this message appears instead of a row of failed text searches.
  void SetUp() override { ASSERT_TRUE(cftest::HavePython()) << "python3 with plistlib (installed by ./run) is missing"; }
  std::string Dump(const char* macPath) { return cftest::RunPlistTool("dump", mac_.Host(macPath)); }
  // The current process's view of an ISDN-domain value, read anew.
  std::string IsdnValue(const char* key) {
    // Starting another process keeps values held by the old one out of the answer. The test then
    // goes on in the new process, so port work after this call needs the library and cache set up
    // again.
    mac_.RunAs("anna", true);
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingASCII);
    CFPropertyListRef v = CFPreferencesCopyValue(k, ISDNDomain(), kCFPreferencesAnyUser, kCFPreferencesCurrentHost);
    CFRelease(k);
    // A key that is not stored gives null, which must not reach CFRelease. Otherwise both v and
    // its description are owned here and released once the text is in buf.
    if (!v) return "<none>";
    CFStringRef d = CFCopyDescription(v);
    char buf[4096];
    CFStringGetCString(d, buf, sizeof buf, kCFStringEncodingUTF8);
    CFRelease(d);
    CFRelease(v);
    return buf;
  }
  cftest::MacTestMachine mac_{"anna", true};
};

// ---- application settings ------------------------------------------------------

TEST_F(PrefsTest, FirstStartUsesTheDefaultsAndWritesEveryKey) {
  CPreferences::LoadPreferences(kAllPrefs);
  auto& v = CPreferences::Vars();
  EXPECT_EQ(v.sSelectedBundle, 0);
  EXPECT_EQ(v.sSelectedPanes[0], 2500);
  EXPECT_EQ(v.sPaneOrders[2][1], 10000);
  EXPECT_EQ(v.sTracePrefs.ControllerChoosen, 2147483647);
  EXPECT_TRUE(v.sOverwriteExisting);
  EXPECT_TRUE(CPreferences::SyncPreferences(kAllPrefs));
  std::string dump = Dump(kAppFile);
  // The search text includes the quotes and the colon, so a name counts only as a whole key and
  // not as part of a longer one or as a string value.
  for (const char* key : {"Version", "UserBounds", "SelectedBundle", "SelectedPanes", "PrefsTab", "ShowInDock", "DockDisplay",
                          "ChargeModel", "ChargeAmount", "MonitorSettings", "OverwriteExisting", "NumberOfControllers",
                          "ControllerChoosen", "FilterChoosen", "ErrorChoosen", "DataChoosen", "StopAtEndOfDoc",
                          "CaseSensitive", "WholeWords", "SelectedPortsStrings", "ADSLStatSettings", "QuillomarActive",
                          "QuillomarRouters", "QuillomarSelected"})
    EXPECT_NE(dump.find(std::string("\"") + key + "\":"), std::string::npos) << key;
  EXPECT_NE(dump.find("\"SelectedPanes\":[int:2500,int:2000,int:10000,int:11000,int:15000,int:0]"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"MonitorSettings\":[{\"DisplayType\":int:0,\"RxColor\":int:1,\"TimeScale\":int:0,\"TxColor\":int:3}"),
            std::string::npos);
  // Each innermost pair holds the two names of a chosen port, empty because nothing is chosen yet.
  // The outer list runs over the bundles and the next over the panels, as in sActivePort[0][1].
  EXPECT_NE(dump.find("\"SelectedPortsStrings\":[[[\"\",\"\"],[\"\",\"\"],[\"\",\"\"],[\"\",\"\"],[\"\",\"\"],[\"\",\"\"]],[[\"\","),
            std::string::npos)
      << "six panel entries for the ISDN adapter";
  // The same sync reaches the machine-wide file: the sharing switch is kept there as VSActive, and
  // is written even when it is off and no file existed.
  EXPECT_EQ(Dump(kIsdnFile), "{\"ServerInfo\":{\"VSActive\":false}}");
}

TEST_F(PrefsTest, SettingsSurviveARestart) {
  CPreferences::LoadPreferences(kAllPrefs);
  auto& v = CPreferences::Vars();
  v.sVersion = 3;
  // The fields are top, left, bottom and right. As big-endian 16-bit values, 40, 50, 300 and -2
  // become 0028, 0032, 012c and fffe, the bytes searched for in the dump below.
  v.sUserBounds = Rect{40, 50, 300, -2};
  v.sSelectedBundle = 2;
  v.sSelectedPanes[2] = 12000;
  v.sChargeAmount = 0.25f;
  v.sTxColors[5] = 7;
  v.sTracePrefs.NumberOfControllers = 3;
  v.sTracePrefs.FilterChoosen = 0x1234;
  v.sWholeWord = true;
  StringToP("card/vintorra_usb/SN#004711", v.sActivePort[0][1].deviceName, 256);
  StringToP("Zelvanour ISDN 2 COM", v.sActivePort[0][1].portName, 256);
  v.sADSLSNRStatColor = 5;
  v.sVinShareActive = true;
  v.sQuillomarActive = true;
  // Marks the router as seen in this run, which makes the sync store it. The file holds a signed
  // 32-bit number: 0xC0A80101 is 3232235777, and less 4294967296 that is -1062731519. Loading
  // turns it back into the same bits.
  CPreferences::NoteQuillomar(0xC0A80101);
  v.sQuillomarSelected[6] = 9;
  ASSERT_TRUE(CPreferences::SyncPreferences(kAllPrefs));
  {
    std::string dump = Dump(kAppFile);
    EXPECT_NE(dump.find("\"UserBounds\":data:00280032012cfffe"), std::string::npos) << "big-endian rectangle";
    EXPECT_NE(dump.find("\"QuillomarRouters\":[int:-1062731519]"), std::string::npos);
  }

  mac_.RunAs("anna", true);
  CPreferences::LoadPreferences(kAllPrefs);
  auto& w = CPreferences::Vars();
  EXPECT_EQ(w.sVersion, 3);
  EXPECT_EQ(w.sUserBounds.top, 40);
  EXPECT_EQ(w.sUserBounds.right, -2);
  EXPECT_EQ(w.sSelectedBundle, 2);
  EXPECT_EQ(w.sSelectedPanes[2], 12000);
  EXPECT_FLOAT_EQ(w.sChargeAmount, 0.25f);
  EXPECT_EQ(w.sTxColors[5], 7);
  EXPECT_EQ(w.sTracePrefs.NumberOfControllers, 3);
  EXPECT_EQ(w.sTracePrefs.FilterChoosen, 0x1234);
  EXPECT_TRUE(w.sWholeWord);
  EXPECT_EQ(PToString(w.sActivePort[0][1].portName), "Zelvanour ISDN 2 COM");
  EXPECT_EQ(w.sADSLSNRStatColor, 5);
  EXPECT_TRUE(w.sVinShareActive);
  ASSERT_EQ(w.sQuillomarAddresses.size(), 1u);
  EXPECT_EQ(w.sQuillomarAddresses[0].address, 0xC0A80101u);
  EXPECT_EQ(w.sQuillomarAddresses[0].active, 0) << "not seen in this run yet";
  EXPECT_EQ(w.sQuillomarSelected[6], 9);
}

TEST_F(PrefsTest, StoredArraysAndValuesOfOtherSizes) {
  mac_.WriteFile(kAppFile,
                 "<plist><dict><key>SelectedPanes</key><array><integer>1</integer><integer>2</integer><integer>3</integer>"
                 "<integer>4</integer><integer>5</integer><integer>6</integer><integer>7</integer><integer>8</integer></array>"
                 "<key>UserBounds</key><data>AAECAw==</data>"
                 "<key>QuillomarRouters</key><array><integer>3</integer><integer>1</integer><integer>2</integer></array>"
                 "</dict></plist>");
  CPreferences::LoadPreferences(kAllPrefs);
  auto& v = CPreferences::Vars();
  EXPECT_EQ(v.sSelectedPanes[5], 6);
  // A Rect is four 16-bit fields, eight bytes. Data of this other length is ignored whole; copying
  // what is there would overwrite top and left only.
  EXPECT_EQ(v.sUserBounds.top, 0) << "a 4-byte rectangle is not taken";
  ASSERT_EQ(v.sQuillomarAddresses.size(), 3u);
  EXPECT_EQ(v.sQuillomarAddresses[0].address, 1u) << "sorted";
  // 245 leaves the routers as stored; 255 writes those seen in this run.
  ASSERT_TRUE(CPreferences::SyncPreferences(kPrefsWithoutRouters));
  {
    std::string dump = Dump(kAppFile);
    EXPECT_NE(dump.find("\"QuillomarRouters\":[int:3,int:1,int:2]"), std::string::npos) << dump;
    // Entries are replaced in place inside the stored array, so 7 and 8 survive although the
    // six-entry variable has no room for them.
    EXPECT_NE(dump.find("\"SelectedPanes\":[int:1,int:2,int:3,int:4,int:5,int:6,int:7,int:8]"), std::string::npos)
        << "entries beyond the six kinds stay";
  }
  // The file gave routers 1, 2 and 3, but only 2 is now seen in this run, so the full sync drops 1
  // and 3.
  CPreferences::NoteQuillomar(2);
  ASSERT_TRUE(CPreferences::SyncPreferences(kAllPrefs));
  EXPECT_NE(Dump(kAppFile).find("\"QuillomarRouters\":[int:2]"), std::string::npos);
}

TEST_F(PrefsTest, TheSharingSwitchKeepsTheOtherServerKeysAndReportsFailures) {
  mac_.RunAs("root", true);
  mac_.WriteFile(kIsdnFile, "<plist><dict><key>ServerInfo</key><dict><key>VSServer</key><string>10.0.0.9</string>"
                            "<key>VSActive</key><false/></dict></dict></plist>");
  mac_.RunAs("anna", true);
  CPreferences::LoadPreferences(kAllPrefs);
  CPreferences::Vars().sVinShareActive = true;
  ASSERT_TRUE(CPreferences::SyncPreferences(kAllPrefs));
  // Only VSActive changes inside the stored ServerInfo dictionary. Writing a new dictionary from
  // the variables would lose the server address.
  EXPECT_EQ(Dump(kIsdnFile), "{\"ServerInfo\":{\"VSActive\":true,\"VSServer\":\"10.0.0.9\"}}");

  mac_.RunAs("bert", false);  // no administrator: the machine-wide domain stays as it is
  CPreferences::LoadPreferences(kAllPrefs);
  CPreferences::Vars().sVinShareActive = false;
  // The user's file can be written and the ISDN file cannot, so the result is false although part
  // of the work is done. A false result does not mean that nothing was stored.
  EXPECT_FALSE(CPreferences::SyncPreferences(kPrefsWithoutRouters));
  std::vector<TBlacklistItem> list(1);
  StringToP("0301234", list[0].data(), list[0].size());
  EXPECT_FALSE(CPreferences::SaveBlacklistingPrefs(list));
  EXPECT_TRUE(std::filesystem::exists(mac_.Host("/Users/bert/Library/Preferences/com.zelvanour.Tessarine.plist")))
      << "the user's own domain is written";
}

TEST_F(PrefsTest, BlockedNumbers) {
  std::vector<TBlacklistItem> list(2);
  StringToP("0301234", list[0].data(), list[0].size());
  StringToP(std::string(42, '9'), list[1].data(), list[1].size());
  ASSERT_TRUE(CPreferences::SaveBlacklistingPrefs(list));
  // Replaces the list just saved, so the rest of the test concerns loading only: 50 digits must
  // come back as the first 42, and the short number unchanged.
  mac_.WriteFile(kIsdnFile, "<plist><dict><key>CallControl</key><array><string>" + std::string(50, '5') +
                                "</string><string>089</string></array></dict></plist>");
  mac_.RunAs("anna", true);
  auto loaded = CPreferences::LoadBlacklistingPrefs();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(PToString(loaded[0].data()), std::string(42, '5')) << "cut to 42 characters";
  EXPECT_EQ(PToString(loaded[1].data()), "089");
}

// ---- DSL settings ------------------------------------------------------------------

TEST_F(PrefsTest, DslSettingsKeepTheModulation) {
  mac_.WriteFile(kDslFile,
                 "<plist><dict><key>Setup</key><dict><key>Annex</key><string>B</string><key>VPI</key><integer>1</integer>"
                 "<key>VCI</key><integer>32</integer><key>RFC2364Enable</key><integer>1</integer>"
                 "<key>Provider</key><string>Alpha</string><key>GtiStandard</key><integer>1</integer>"
                 "<key>GtiExpandedEchange</key><integer>3</integer><key>TxBufferCount</key><integer>16</integer>"
                 "</dict></dict></plist>");
  DSLPreferences::LoadPreferences();
  auto& v = DSLPreferences::Vars();
  EXPECT_EQ(v.sVCI, 32);
  EXPECT_EQ(PToString(v.sProvider), "Alpha");
  // The stored key is spelled GtiExpandedEchange, unlike the variable. Both loading and saving
  // must keep that spelling, or values in existing files would no longer be found.
  EXPECT_EQ(v.sGtiExpandedExchange, 3);
  EXPECT_EQ(DSLPreferences::GetAnnexType(), 'B');
  v.sGtiStandard = 4;  // the ADSL panel's modulation menu
  v.sVPI = 8;
  ASSERT_TRUE(DSLPreferences::SyncPreferences());
  mac_.RunAs("anna", true);
  DSLPreferences::LoadPreferences();
  EXPECT_EQ(DSLPreferences::Vars().sGtiStandard, 4) << "the modulation survives a reload";
  EXPECT_EQ(DSLPreferences::Vars().sVPI, 8);
  EXPECT_EQ(DSLPreferences::Vars().sTxBufferCount, 16);
  {
    std::string dump = Dump(kDslFile);
    EXPECT_NE(dump.find("\"Annex\":\"B\""), std::string::npos) << "other keys stay";
    EXPECT_NE(dump.find("\"GtiExpandedEchange\":int:3"), std::string::npos);
    // This key is not in the file at the start. Storing the variable's value anyway would add a
    // rate that nobody had configured.
    EXPECT_EQ(dump.find("\"GtiMaxDownRate\""), std::string::npos) << "no modulation key that was not stored";
  }
  capibundle::tCardConfigRec config;
  DSLPreferences::FillInTDSLPreferences(&config);
  EXPECT_EQ(config.VPI, 8);
  EXPECT_EQ(config.GtiStandard, 4);
  EXPECT_EQ(config.TxBufferCount, 16);
  EXPECT_EQ(config.MACAddress[0], 0);
}

TEST_F(PrefsTest, DslSettingsStartFromTheDefaultFile) {
  // With neither stored settings nor a default file, the annex is a question mark and the default
  // dictionary is null, so callers must expect both.
  EXPECT_EQ(DSLPreferences::GetAnnexType(), '?');
  EXPECT_EQ(DSLPreferences::GetDefaultDSLPrefs(), nullptr);
  mac_.WriteFile("/Applications/Tessarine.app/Contents/Info.plist", "<plist><dict/></plist>");
  mac_.WriteFile("/Applications/Tessarine.app/Contents/Resources/com.zelvanour.DSL.plist",
                 "<plist><dict><key>Setup</key><dict><key>Annex</key><string>A</string><key>RxBufferCount</key>"
                 "<integer>32</integer></dict></dict></plist>");
  cf::SetMainBundlePath("/Applications/Tessarine.app");
  DSLPreferences::LoadPreferences();  // nothing stored: nothing changes
  EXPECT_EQ(DSLPreferences::Vars().sRxBufferCount, 0);
  // sRxBufferCount is still 0 in memory, yet the file ends up with 32: the sync takes in the
  // default file and does not let the unloaded zero replace its value. The load that follows
  // brings 32 into the variables.
  ASSERT_TRUE(DSLPreferences::SyncPreferences());
  EXPECT_EQ(DSLPreferences::GetAnnexType(), 'A');
  DSLPreferences::LoadPreferences();
  EXPECT_EQ(DSLPreferences::Vars().sRxBufferCount, 32);
}

TEST_F(PrefsTest, DslSyncKeepsTheDefaultModulation) {
  mac_.WriteFile("/Applications/Tessarine.app/Contents/Info.plist", "<plist><dict/></plist>");
  mac_.WriteFile("/Applications/Tessarine.app/Contents/Resources/com.zelvanour.DSL.plist",
                 "<plist><dict><key>Setup</key><dict><key>GtiStandard</key><integer>2</integer>"
                 "<key>GtiMaxDownRate</key><integer>8000</integer><key>GtiTrellis</key><integer>1</integer>"
                 "</dict></dict></plist>");
  cf::SetMainBundlePath("/Applications/Tessarine.app");
  DSLPreferences::LoadPreferences();  // nothing stored yet
  DSLPreferences::Vars().sVPI = 8;
  // The modulation variables were not loaded, so they must not overwrite the 2, 8000 and 1 of the
  // default file, while the VPI set to 8 must be stored next to them.
  ASSERT_TRUE(DSLPreferences::SyncPreferences());
  std::string dump = Dump(kDslFile);
  for (const char* kept : {"\"GtiStandard\":int:2", "\"GtiMaxDownRate\":int:8000", "\"GtiTrellis\":int:1", "\"VPI\":int:8"})
    EXPECT_NE(dump.find(kept), std::string::npos) << kept << " in " << dump;
  // The modulation chosen on the panel is stored.
  DSLPreferences::Vars().sGtiStandard = 4;
  ASSERT_TRUE(DSLPreferences::SyncPreferences());
  EXPECT_NE(Dump(kDslFile).find("\"GtiStandard\":int:4"), std::string::npos);
}

// ---- port settings ------------------------------------------------------------------

TPortIdentifier Port(const char* card, const char* display) {
  TPortIdentifier id;
  StringToP(card, id.deviceName, 256);
  StringToP(display, id.portName, 256);
  return id;
}

TEST_F(PrefsTest, TheCacheCountsPortsOfAKind) {
  auto spec = sb::DefaultIsdnSpec();
  // Two COM ports on one controller make the count reach 2. The second controller adds three ports
  // of its own, which gives 4 + 3 = 7 entries.
  spec.controllers[0].ports = {{"Port 1", "MLPPP"}, {"Port 2", "COM1"}, {"Port 3", "COM2"}, {"Port 4", "FAX"}};
  spec.controllers.push_back(sb::IsdnController("card/vintorra_pci/SN#2", "Vintorra PCI"));
  sb::InstallIsdnBundle(mac_.Machine(), spec);
  ASSERT_EQ(capibundle::LoadUserLib(capibundle::kISDNBundle), noErr);
  CConfigurationPreferences cache(capibundle::kISDNBundle);
  auto& e = CConfigurationPreferences::PortPrefs();
  ASSERT_EQ(e.size(), 7u);
  // kindIndex counts the ports of one kind within one controller. COM1 and COM2 are both COM and
  // get 1 and 2; MLPPP and FAX get 1. The count starts again for the last three entries, which
  // belong to controller 2.
  const SInt16 kinds[] = {1, 1, 2, 1, 1, 1, 1};
  for (std::size_t i = 0; i < e.size(); ++i) EXPECT_EQ(e[i].kindIndex, kinds[i]) << i;
  EXPECT_EQ(PToString(e[2].displayName), "Port 3 COM2");
  EXPECT_EQ(e[5].controllerId, 2u);
  EXPECT_EQ(e[0].callBumping, 1);
}

// Adds a loaded ISDN library and a port cache to the base fixture, whose constructor has already
// installed the bundle. The load is checked with EXPECT because a fatal assertion cannot be used
// in a constructor.
class PortPrefsTest : public PrefsTest {
 protected:
  PortPrefsTest() {
    EXPECT_EQ(capibundle::LoadUserLib(capibundle::kISDNBundle), noErr);
    cache_ = std::make_unique<CConfigurationPreferences>(capibundle::kISDNBundle);
  }
  // Returns a copy of the record, so a change to it reaches the cache or the file only through a
  // later call. The lookup itself may create entries in the ISDN file, so it is more than a read.
  TDeviceSetup Lookup(const char* display, bool* found = nullptr) {
    TDeviceSetup s;
    bool f = cache_->GetPortPrefs(capibundle::kISDNBundle, Port(kCard, display), &s);
    if (found) *found = f;
    return s;
  }
  static constexpr const char* kCard = "card/vintorra_usb/SN#004711";
  std::unique_ptr<CConfigurationPreferences> cache_;
};

TEST_F(PortPrefsTest, LoadingCreatesTheEntriesAndKeepsTheDChannelProtocol) {
  mac_.WriteFile(kIsdnFile, "<plist><dict><key>DChannelProtocol</key><integer>2</integer></dict></plist>");
  bool found = false;
  // Looking up one port creates entries for the adapter's other ports too: the dump below holds a
  // FAX entry although only COM was asked for. The protocol is stored as 2 beforehand so that an
  // unwanted reset to 0 would show.
  TDeviceSetup com = Lookup("Zelvanour ISDN 2 COM", &found);
  EXPECT_TRUE(found);
  EXPECT_EQ(com.removePersist, 120);
  EXPECT_EQ(com.protocol, 1) << "defaults";
  EXPECT_EQ(IsdnValue("DChannelProtocol"), "2") << "opening a port leaves the D-channel protocol alone";
  std::string dump = Dump(kIsdnFile);
  EXPECT_NE(dump.find("\"Devices\":[{\"DeviceName\":\"card/vintorra_usb/SN#004711\",\"Ports\":[{"), std::string::npos) << dump;
  EXPECT_NE(dump.find("\"Suffix\":\"FAX\""), std::string::npos);
  EXPECT_NE(dump.find("\"Resource_BOD\":true"), std::string::npos);
}

TEST_F(PortPrefsTest, SavingAPortWritesItsKindsKeys) {
  TDeviceSetup fax = Lookup("Zelvanour ISDN 3 FAX");
  fax.byMSN = 1;
  fax.protocol = 4;
  StringToP("4711", fax.msn, sizeof fax.msn);
  ASSERT_TRUE(CConfigurationPreferences::SavePortPrefs(&fax, capibundle::kISDNBundle));
  TDeviceSetup ml = Lookup("Zelvanour ISDN 1 MLPPP");
  // 0x8002 is too large for a positive 16-bit number, and the cast makes it -32766. The check
  // after the reload uses the same cast, so the top bit must survive storage.
  ml.channels = static_cast<SInt16>(0x8002);
  StringToP(std::string(40, '1'), ml.subAddress, sizeof ml.subAddress);
  ASSERT_TRUE(CConfigurationPreferences::SavePortPrefs(&ml, capibundle::kISDNBundle));
  EXPECT_EQ(IsdnValue("DChannelProtocol"), "0") << "saving a digital port resets it";
  {
    std::string dump = Dump(kIsdnFile);
    // The dump sorts keys with capitals before small letters, so byMSN would stand after Suffix.
    // The closing brace right after FAX shows that it was not written.
    EXPECT_NE(dump.find("\"MSN\":\"4711\",\"Protocol\":int:4,\"RemovePersist\":int:120,\"RemoveThreshold\":int:40,"
                        "\"Suffix\":\"FAX\"}"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("\"Subaddress\":\"" + std::string(30, '1') + "\""), std::string::npos) << "cut to 30";
  }
  // Another process reads what was saved; the FAX port's byMSN is not kept.
  mac_.RunAs("anna", true);
  ASSERT_EQ(capibundle::LoadUserLib(capibundle::kISDNBundle), noErr);
  cache_ = std::make_unique<CConfigurationPreferences>(capibundle::kISDNBundle);
  TDeviceSetup back = Lookup("Zelvanour ISDN 3 FAX");
  EXPECT_EQ(back.protocol, 4);
  EXPECT_EQ(PToString(back.msn), "4711");
  EXPECT_EQ(back.byMSN, 0);
  EXPECT_EQ(Lookup("Zelvanour ISDN 1 MLPPP").channels, static_cast<SInt16>(0x8002));
}

TEST_F(PortPrefsTest, OutOfRangeValuesLoadAsDefaults) {
  mac_.WriteFile(kIsdnFile,
                 "<plist><dict><key>Devices</key><array><dict><key>DeviceName</key><string>card/vintorra_usb/SN#004711</string>"
                 "<key>Ports</key><array><dict><key>Suffix</key><string>MLPPP</string><key>AddThreshold</key><integer>150</integer>"
                 "<key>RemoveThreshold</key><integer>0</integer><key>AddPersist</key><integer>240</integer>"
                 "<key>RemovePersist</key><integer>19</integer><key>Protocol</key><integer>2</integer></dict></array></dict>"
                 "</array></dict></plist>");
  TDeviceSetup ml = Lookup("Zelvanour ISDN 1 MLPPP");
  // Each field is judged on its own: 150, 0 and 19 give way to 85, 40 and 120, while the stored
  // 240 and protocol 2 are kept. Resource_BOD is not stored and takes its default of 1.
  EXPECT_EQ(ml.addThreshold, 85);
  EXPECT_EQ(ml.removeThreshold, 40);
  EXPECT_EQ(ml.addPersist, 240);
  EXPECT_EQ(ml.removePersist, 120);
  EXPECT_EQ(ml.protocol, 2);
  EXPECT_EQ(ml.resourceBOD, 1);
  // The COM port has no entry: the device's entries are made (a second
  // dictionary for the card) and the port gets the defaults.
  TDeviceSetup com = Lookup("Zelvanour ISDN 2 COM");
  EXPECT_EQ(com.protocol, 1);
  // A record that was saved and put back comes from the cache.
  ml.protocol = 9;
  CConfigurationPreferences::ChangePortPrefs(ml);
  // With the file emptied, the 9 can come only from memory.
  mac_.WriteFile(kIsdnFile, "<plist><dict/></plist>");
  EXPECT_EQ(Lookup("Zelvanour ISDN 1 MLPPP").protocol, 9);
}

TEST_F(PortPrefsTest, ADeviceWithoutEntriesStoresNothingUntilLoaded) {
  mac_.WriteFile(kIsdnFile, "<plist><dict><key>Devices</key><array/></dict></plist>");
  // Entry 1 is the COM port, copied from the cache. Filling it with defaults changes the record
  // only; the device still has no entry in the file, so the save finds nothing to write into and
  // returns false.
  TDeviceSetup com = CConfigurationPreferences::PortPrefs()[1];
  CConfigurationPreferences::CreateDefaultPortPrefs(&com);
  EXPECT_FALSE(CConfigurationPreferences::SavePortPrefs(&com, capibundle::kISDNBundle));
  EXPECT_EQ(Dump(kIsdnFile), "{\"Devices\":[]}");
  com = Lookup("Zelvanour ISDN 2 COM");
  com.protocol = 7;
  EXPECT_TRUE(CConfigurationPreferences::SavePortPrefs(&com, capibundle::kISDNBundle));
}

TEST_F(PortPrefsTest, ASuffixThatBeginsWithMoreThanTheKindIsFoundAgain) {
  auto spec = sb::DefaultIsdnSpec();
  spec.controllers[0].ports = {{"Zelvanour ISDN 1", "ISDN-MLPPP"}, {"Zelvanour ISDN 2", "ISDN-COM"}};
  sb::InstallIsdnBundle(mac_.Machine(), spec);
  cache_ = std::make_unique<CConfigurationPreferences>(capibundle::kISDNBundle);
  TDeviceSetup com = Lookup("Zelvanour ISDN 2 ISDN-COM");
  com.protocol = 6;
  // The suffix written here must be the one searched for after the restart. If one side used
  // ISDN-COM and the other plain COM, the entry would be missed and the protocol would come back
  // as a default instead of 6.
  ASSERT_TRUE(CConfigurationPreferences::SavePortPrefs(&com, capibundle::kISDNBundle));
  mac_.RunAs("anna", true);
  ASSERT_EQ(capibundle::LoadUserLib(capibundle::kISDNBundle), noErr);
  cache_ = std::make_unique<CConfigurationPreferences>(capibundle::kISDNBundle);
  EXPECT_EQ(Lookup("Zelvanour ISDN 2 ISDN-COM").protocol, 6);
}

TEST_F(PrefsTest, FirstGenerationRouterAnalogPort) {
  ASSERT_EQ(capibundle::LoadUserLib(capibundle::kRouterBundle), noErr);
  CConfigurationPreferences cache(capibundle::kRouterBundle);
  auto& e = CConfigurationPreferences::PortPrefs();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(PToString(e[1].portName), "POTS");
  EXPECT_EQ(PToString(e[1].displayName), "Fennowagon 1 POTS");
  EXPECT_EQ(PToString(e[1].deviceName), "card/fennowagon_I/SN#000815");
  TDeviceSetup s;
  EXPECT_TRUE(cache.GetPortPrefs(capibundle::kRouterBundle, Port("card/other", "Other 9 XYZ"), &s))
      << "every lookup finds the analog port";
  EXPECT_EQ(PToString(s.portName), "POTS");
  s.acceptAllCalls = 0;
  ASSERT_TRUE(CConfigurationPreferences::SavePortPrefs(&s, capibundle::kRouterBundle));
  // Repeated lookups under unknown names must go on using the stored analog entry and leave no
  // device with an empty name in the file.
  for (int i = 0; i < 2; ++i) cache.GetPortPrefs(capibundle::kRouterBundle, Port("x", "y"), &s);
  {
    std::string dump = Dump(kIsdnFile);
    EXPECT_EQ(dump.find("\"DeviceName\":\"\""), std::string::npos) << "no device without a name: " << dump;
    // Unlike a FAX entry, the analog port's entry does hold byMSN, and the numeric 0 in
    // acceptAllCalls is stored as a boolean false.
    EXPECT_NE(dump.find("{\"AcceptAllCalls\":false,\"MSN\":\"\",\"Suffix\":\"POTS\",\"byMSN\":false}"), std::string::npos)
        << dump;
  }
}

}  // namespace
}  // namespace tessarine

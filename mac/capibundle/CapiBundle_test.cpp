/*
 * Runs the capibundle calls against simulated driver bundles and checks both the bytes that reach
 * the driver and the values decoded from its answers. The fixture installs ISDN, router and DSL
 * bundles on a test Mac; a test then binds one with LoadUserLib or LoadAdapter, makes its calls
 * and looks at the simulated bundle's request log and stored state. To change the driver's answers
 * a test edits a spec and installs it again, which also takes effect for a bundle that is already
 * bound. Faults set with FailSelector show how driver errors travel back to the caller.
 */
#include "mac/capibundle/CapiBundle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/cf/CFBundle.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "sim/macbundles/MacBundles.h"

namespace capibundle {
namespace {

namespace sb = sim::macbundles;

std::string P(ConstStringPtr p) { return PToString(p); }

// Gives up to n bytes starting at from as lower-case hex and stops quietly at the end of the
// vector. A result shorter than 2 * n digits therefore means the record was too short.
std::string Hex(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t n) {
  std::string s;
  char buf[4];
  for (std::size_t i = from; i < from + n && i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    s += buf;
  }
  return s;
}

class CapiBundleTest : public ::testing::Test {
 protected:
  CapiBundleTest() {
    sb::InstallIsdnBundle(mac_.Machine());
    sb::InstallRouterBundle(mac_.Machine());
    sb::InstallDslBundle(mac_.Machine());
  }
  sb::CapiBundleState& Isdn() { return sb::IsdnBundle(mac_.Machine()); }
  sb::CapiBundleState& Router() { return sb::RouterBundle(mac_.Machine()); }
  void ReinstallIsdn(const sb::CapiBundleSpec& spec) { sb::InstallIsdnBundle(mac_.Machine(), spec); }
  // The last request the bundle got.
  std::vector<std::uint8_t> Last(sb::CapiBundleState& b) {
    std::lock_guard lock(b.Mutex());
    return b.Requests().empty() ? std::vector<std::uint8_t>() : b.Requests().back().block;
  }
  // Adds up the logged requests whose function is 9; the comparison counts as 0 or 1. Tests
  // compare this number before and after a call to tell a kept profile from one that was read
  // again.
  std::size_t ProfileReads(sb::CapiBundleState& b) {
    std::lock_guard lock(b.Mutex());
    std::size_t n = 0;
    for (auto& r : b.Requests()) n += r.function == 9;
    return n;
  }
  // Members are built before the constructor body runs, so the machine exists by the time the
  // three bundles are installed on it.
  cftest::MacTestMachine mac_{"anna", false};
};

TEST_F(CapiBundleTest, BindingFailures) {
  EXPECT_EQ(LoadUserLib(static_cast<EBundleType>(3)), kErrEntryPointMissing);
  // Not bound: calls give -2807, installed queries 1.
  CAPIPROFILE p;
  EXPECT_EQ(CAPI_GetProfile(kISDNBundle, &p, 0), kErrBundleNotLoaded);
  EXPECT_EQ(CAPI_Installed(kISDNBundle), 1);
  EXPECT_EQ(DSL_Installed(), 1);
  _CPL_STRUCT status;
  EXPECT_EQ(DSL_GetStatus(0, &status), kErrBundleNotLoaded);

  // The bundle folder is missing.
  std::filesystem::remove_all(mac_.Host("/Library/Application Support/Fennowagon.bundle"));
  EXPECT_EQ(LoadUserLib(kRouterBundle), kErrCoreFoundation);
  EXPECT_EQ(cf::LiveBundleCount(), 0u) << "no reference left";

  // The folder is there but no code is installed for it.
  auto spec = sb::DefaultIsdnSpec();
  // The bundle itself can be opened here; binding fails when the lookup reaches the export that is
  // absent.
  spec.missingExports = {"CAPI_Entry"};
  ReinstallIsdn(spec);
  EXPECT_EQ(LoadUserLib(kISDNBundle), kErrEntryPointMissing);
  // A partial bind leaves a mixed state: IsBound is false and the profile call is refused, yet the
  // installed query already reaches the driver and gives 0, where an unbound bundle gives 1.
  EXPECT_FALSE(IsBound(kISDNBundle));
  EXPECT_EQ(CAPI_Installed(kISDNBundle), 0) << "the entry bound before the missing one stays bound";
  EXPECT_EQ(CAPI_GetProfile(kISDNBundle, &p, 0), kErrBundleNotLoaded);
  // Retrying keeps one bundle reference, not one per try.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(LoadUserLib(kISDNBundle), kErrEntryPointMissing);
  EXPECT_EQ(cf::LiveBundleCount(), 1u);
  // The four failed loads above share one reference, and this unload releases it. A caller has to
  // unload even after a failed load, or the bundle stays alive.
  EXPECT_EQ(UnloadUserLib(kISDNBundle), noErr);
  EXPECT_EQ(cf::LiveBundleCount(), 0u);
  EXPECT_EQ(CAPI_Installed(kISDNBundle), 1);

  ReinstallIsdn(sb::DefaultIsdnSpec());
  ASSERT_EQ(LoadUserLib(kISDNBundle), noErr);
  EXPECT_TRUE(IsBound(kISDNBundle));

  sb::DslBundleSpec dsl;
  dsl.missingExports = {"DSL_SetConfig"};
  sb::InstallDslBundle(mac_.Machine(), dsl);
  EXPECT_EQ(LoadUserLib(kDSLBundle), kErrEntryPointMissing);
  // The absent DSL export makes the call that depends on it answer like a call on an unbound
  // bundle.
  tCardConfigRec config;
  EXPECT_EQ(SetADSLConfig(&config), kErrBundleNotLoaded);
}

TEST_F(CapiBundleTest, LoadAdapterChecksTheDriverAndItsControllers) {
  EXPECT_EQ(LoadAdapter(kISDNBundle), noErr);
  EXPECT_EQ(Isdn().CountRequests(4), 1u) << "the name of the one controller";
  EXPECT_EQ(LoadAdapter(kDSLBundle), noErr);

  auto spec = sb::DefaultIsdnSpec();
  spec.controllers.push_back(sb::IsdnController("card/vintorra_pci/SN#1", "Vintorra PCI"));
  spec.controllers[1].profile.noControllers = 0;  // not present: its name is not asked
  // A nonzero installed result comes back from LoadAdapter unchanged, and the check ends there
  // without asking for a controller name.
  spec.installedResult = 5;
  ReinstallIsdn(spec);
  EXPECT_EQ(LoadAdapter(kISDNBundle), 5);
  spec.installedResult = 0;
  ReinstallIsdn(spec);
  // Now the driver reports itself as installed but the name request fails, so LoadAdapter hands on
  // the error of that request.
  Isdn().FailSelector(4, 0x3301);
  EXPECT_EQ(LoadAdapter(kISDNBundle), 0x3301);
  Isdn().ClearFaults();
  EXPECT_EQ(LoadAdapter(kISDNBundle), noErr);
  // The log survives a reinstall. The three requests are the first load, the one that failed with
  // 0x3301 and the last load; the check that ended with 5 added none.
  EXPECT_EQ(Isdn().CountRequests(4), 3u) << "one per check; the absent controller is not asked";
}

// One call together with the nonzero parts of the record it should send. Bytes that are not listed
// are expected to be 0, so a stray write anywhere in the record fails the case.
struct RecordCase {
  const char* name;
  std::function<OSStatus()> call;
  std::vector<std::pair<std::size_t, std::string>> bytes;  // offset, hex; all other bytes 0
};

TEST_F(CapiBundleTest, ManufacturerRequestRecords) {
  ASSERT_EQ(LoadUserLib(kISDNBundle), noErr);
  TDeviceSetup setup;
  setup.controllerId = 1;
  setup.portId = 2;
  StringToP("12345", setup.msn, sizeof setup.msn);
  StringToP("99", setup.subAddress, sizeof setup.subAddress);
  setup.protocol = 5;
  // A set byMSN leaves as accept 2, the 0002 at offset 146 of the WriteMSN record; protocol 5 is
  // the 0005 at 142.
  setup.byMSN = 1;
  vinShareConfig vs;
  vs.enabled = 1;
  vs.guest = 1;
  vs.address[0] = 192, vs.address[1] = 168, vs.address[2] = 1, vs.address[3] = 7;
  // Wider than the record's port field on purpose: just the low 16 bits travel, so offset 12 holds
  // 5678. The 0003 in front of it comes from enabled and guest both being set.
  vs.port = 0x12345678;
  std::memcpy(vs.userName, "anna", 4);
  std::memcpy(vs.password, "pw", 2);
  // The length byte is a literal of its own because a hex escape takes in all hex digits that
  // follow; written as one literal, the digits of the number would become part of the escape.
  const unsigned char n1[] = "\x07" "0301234";
  const unsigned char n2[] = "\x03" "089";
  ConstStringPtr numbers[] = {n1, n2};
  const UInt8 server[4] = {10, 0, 0, 9};
  serverInfo info;
  SerialStatus serial;
  SerialOptions options;
  options.portIndex = 1;
  options.BOD_Operation = 3;
  // channels takes a single byte at offset 12, which puts the words after it on odd offsets:
  // addPersist 120 is 0078 at 13, and removeThreshold 40 is 0028 at 19.
  options.channels = 2;
  options.addPersist = 120;
  options.addThreshold = 85;
  options.removePersist = 100;
  options.removeThreshold = 40;
  Str31 name, suffix;
  // A record starts with a four-byte selector and a four-byte controller number, and parameters
  // follow from offset 8. GetPortName sends 00000016, selector 22, then 00000001 for controller 1
  // and 0002 for port 2. The two ToggleDataMessages masks, 0003cfff and 0003ceff, differ in the
  // bit 0x100 alone. The blocked numbers are packed with one NUL between them: seven digits at 10
  // to 16, a NUL at 17, and the next number at 18.
  const RecordCase cases[] = {
      {"ToggleDataMessages on", [] { return ToggleDataMessages(kISDNBundle, true); }, {{0, "0000000d"}, {8, "000000010003cfff"}}},
      {"ToggleDataMessages off", [] { return ToggleDataMessages(kISDNBundle, false); }, {{0, "0000000d"}, {8, "000000010003ceff"}}},
      {"SwitchTraceOff", [] { return SwitchTraceOff(kISDNBundle); }, {{0, "0000000d"}}},
      {"GetPortName", [&] { return GetPortName(kISDNBundle, 1, 2, name, suffix); }, {{0, "0000001600000001"}, {8, "0002"}}},
      {"GetSerialState", [&] { return GetSerialState(kISDNBundle, 1, 3, &serial); }, {{0, "0000000f00000001"}, {8, "0003"}}},
      {"WriteMSN", [&] { return WriteMSN(kISDNBundle, &setup); },
       {{0, "0000001000000001"}, {8, "0002"}, {10, "3132333435"}, {54, "3939"}, {142, "0005"}, {146, "0002"}}},
      {"WriteSerialOptions", [&] { return WriteSerialOptions(kISDNBundle, 1, options); },
       {{0, "0000000e00000001"}, {8, "0001000302007800550064"}, {19, "0028"}}},
      {"SetBlacklistNumbers", [&] { return SetBlacklistNumbers(kISDNBundle, 1, 2, numbers); },
       {{0, "0000002000000001"}, {8, "0002"}, {10, "30333031323334"}, {18, "303839"}}},
      {"WriteVSServerIP", [&] { return WriteVSServerIP(&vs); },
       {{0, "0000001d"}, {10, "00035678"}, {16, "c0a80107"}, {32, "616e6e61"}, {64, "7077"}}},
      {"GetVinShareServerInfo", [&] { return GetVinShareServerInfo(server, 1234, &info); },
       {{0, "0000001e"}, {10, "04d20a000009"}}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(c.call(), noErr) << c.name;
    // The record has to be fetched straight after its call, since Last returns the newest request
    // and the next case would hide it.
    std::vector<std::uint8_t> got = Last(Isdn());
    ASSERT_EQ(got.size(), CAPI_ZelvManufacturerParam::kSize) << c.name;
    std::vector<std::uint8_t> expected(CAPI_ZelvManufacturerParam::kSize, 0);
    // Two hex digits make one byte, so "3939" at 54 sets bytes 54 and 55 to 0x39. The size check
    // above keeps the comparison at full record length.
    for (auto& [offset, hex] : c.bytes)
      for (std::size_t i = 0; i < hex.size() / 2; ++i)
        expected[offset + i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    EXPECT_EQ(Hex(got, 0, got.size()), Hex(expected, 0, expected.size())) << c.name;
  }
  // What the bundle made of them.
  std::lock_guard lock(Isdn().Mutex());
  auto msn = Isdn().MsnOf(1, 2);
  ASSERT_TRUE(msn);
  EXPECT_EQ(msn->msn, "12345");
  EXPECT_EQ(msn->accept, 2);
  ASSERT_TRUE(Isdn().BlockedNumbers(1));
  EXPECT_EQ(*Isdn().BlockedNumbers(1), (std::vector<std::string>{"0301234", "089"}));
}

TEST(CapiRecords, NcciIsA32BitValueStoredBigEndian) {
  // 0x85 is one bit too wide for the controller. Its top bit is dropped instead of spilling into
  // ext, which leaves 5.
  NCCI_STRUCT n(0x85, 2, 0x1234);
  EXPECT_EQ(n.value, 0x05021234u) << "contr has 7 bits; ext stays 0";
  EXPECT_FALSE(n.ext());
  EXPECT_EQ(n.contr(), 5);
  EXPECT_EQ(n.plci(), 2);
  EXPECT_EQ(n.ncci(), 0x1234);
  UInt8 bytes[4];
  // ext is bit 31, so the OR turns the leading byte 05 into 85. Reading the four bytes back must
  // restore the flag.
  PutBE32(bytes, n.value | 0x80000000u);
  NCCI_STRUCT back;
  back.value = GetBE32(bytes);
  EXPECT_EQ(bytes[0], 0x85) << "first byte: ext and contr";
  EXPECT_TRUE(back.ext());
}

TEST_F(CapiBundleTest, BlockedNumbersMustFitTheRecord) {
  ASSERT_EQ(LoadUserLib(kISDNBundle), noErr);
  // A length byte and 42 digits fill the 43 bytes. In the record a number takes its digits and a
  // NUL, which is 43 again.
  unsigned char number[43];
  StringToP(std::string(42, '7'), number, sizeof number);
  // All seven entries point at the same buffer. They need 301 bytes, and one fewer comes to
  // exactly the 258 that are available.
  std::vector<ConstStringPtr> list(7, number);  // 7 x 43 bytes > 258
  std::size_t before = Isdn().CountRequests(32);
  EXPECT_EQ(SetBlacklistNumbers(kISDNBundle, 1, 7, list.data()), paramErr);
  EXPECT_EQ(Isdn().CountRequests(32), before) << "nothing sent";
  EXPECT_EQ(SetBlacklistNumbers(kISDNBundle, 1, 6, list.data()), noErr) << "6 x 43 = 258 fits";
}

TEST_F(CapiBundleTest, AnswersAreDecodedAndCutToTheirRoom) {
  auto spec = sb::DefaultIsdnSpec();
  // These 80 characters, and the 40 of the port name below, exceed what a Str63 and a Str31 can
  // hold, so the answers are cut to 63 and 31.
  spec.controllers[0].controllerName = std::string(80, 'N');
  spec.controllers[0].ports[0] = {std::string(40, 'p'), "MLPPP"};
  spec.controllers[0].channels[0] = {1, 2, 0, 4, 1000, 2000};
  spec.controllers[0].channels[1] = {0, 0, 0, 2, 5, 6};
  spec.controllers[0].channels[2] = {0, 0, 0, 4, 10, 20};
  ReinstallIsdn(spec);
  ASSERT_EQ(LoadUserLib(kISDNBundle), noErr);
  Str63 text;
  ASSERT_EQ(GetControllerName(kISDNBundle, 1, text), noErr);
  EXPECT_EQ(P(text), std::string(63, 'N'));
  Str31 name, suffix;
  ASSERT_EQ(GetPortName(kISDNBundle, 1, 1, name, suffix), noErr);
  EXPECT_EQ(P(name), std::string(31, 'p'));
  EXPECT_EQ(P(suffix), "MLPPP");
  SerialStatus st;
  ASSERT_EQ(GetSerialState(kISDNBundle, 1, 1, &st), noErr);
  EXPECT_EQ(st.portIndex, 1);
  EXPECT_EQ(st.MLPchannel[0].EDSS1cause, 1);
  EXPECT_EQ(GetSerialChannels(st), 3);
  UInt32 tx = 0, rx = 0;
  // The channel in state 2 is included in the count of 3 but left out of the sums: 1000 + 10 =
  // 1010 sent and 2000 + 20 = 2020 received, without its 5 and 6.
  GetSerialThruput(st, &tx, &rx);
  EXPECT_EQ(tx, 1010u);
  EXPECT_EQ(rx, 2020u);
  CAPIPROFILE p;
  ASSERT_EQ(CAPI_GetProfile(kISDNBundle, &p, 1), noErr);
  EXPECT_EQ(p.BChannelCnt, 2);
  EXPECT_EQ(p.Options, 0x80000000u);
  EXPECT_EQ(p.R2, 0x41u);
  Boolean bump = 0;
  ASSERT_EQ(CanCallBumping(kISDNBundle, 1, &bump), noErr);
  EXPECT_TRUE(bump);

  // Texts that arrive without their NUL stay within their fields.
  spec.unterminatedTexts = true;
  ReinstallIsdn(spec);
  ASSERT_EQ(GetCardName(kISDNBundle, 1, text), noErr);
  EXPECT_EQ(text[0], 63);
  TraceEntry entry;
  // The line has to be queued before the read, which would otherwise block until one arrives. Its
  // 300 characters are cut to 255 so that messageStr keeps its closing NUL.
  Isdn().PushTraceLine(7, std::string(300, 'x'));
  ASSERT_EQ(GetNextTraceLine(kISDNBundle, 0, &entry), noErr);
  EXPECT_EQ(entry.flags, 7u);
  EXPECT_EQ(std::string(entry.messageStr), std::string(255, 'x'));

  // A failing request leaves the output alone.
  Isdn().FailSelector(8, 0x2001);
  StringToP("keep", text, sizeof text);
  EXPECT_EQ(GetFirmwareVersion(kISDNBundle, 1, text), 0x2001);
  EXPECT_EQ(P(text), "keep");
}

TEST_F(CapiBundleTest, PortCounts) {
  auto spec = sb::DefaultIsdnSpec();
  spec.controllers.push_back(sb::IsdnController("card/vintorra_pci/SN#2", "Vintorra PCI"));
  spec.controllers[1].ports.clear();  // its first port request already fails
  ReinstallIsdn(spec);
  ASSERT_EQ(LoadUserLib(kISDNBundle), noErr);
  UInt16 n = 0;
  ASSERT_EQ(GetNumberOfPorts(kISDNBundle, &n, 0), noErr);
  EXPECT_EQ(n, 3);
  // Controller 2 has no port to answer for. Its failed first request counts as zero ports and is
  // not reported as an error.
  ASSERT_EQ(GetNumberOfPorts(kISDNBundle, &n, 2), noErr);
  EXPECT_EQ(n, 0);
  // Now no port request fails, so the limit is the one thing that can end the count.
  spec.answerEveryPort = true;
  ReinstallIsdn(spec);
  ASSERT_EQ(GetNumberOfPorts(kISDNBundle, &n, 1), noErr);
  EXPECT_EQ(n, kMaxPortsPerController) << "the probe stops";
  // The DSL bundle is not bound at this point, yet the query succeeds and gives 0.
  ASSERT_EQ(GetNumberOfPorts(kDSLBundle, &n, 0), noErr);
  EXPECT_EQ(n, 0);

  ASSERT_EQ(LoadUserLib(kRouterBundle), noErr);
  ASSERT_EQ(GetNumberOfPorts(kRouterBundle, &n, 0), noErr);
  EXPECT_EQ(n, 3);
  sb::InstallRouterBundle(mac_.Machine(), sb::DefaultRouterSpec(1));
  ASSERT_EQ(GetNumberOfPorts(kRouterBundle, &n, 0), noErr);
  EXPECT_EQ(n, 3) << "the count is kept while the bundle is bound";
  // Unloading drops the kept count. The query after the reload counts again and sees the smaller
  // spec installed above.
  UnloadUserLib(kRouterBundle);
  ASSERT_EQ(LoadUserLib(kRouterBundle), noErr);
  ASSERT_EQ(GetNumberOfPorts(kRouterBundle, &n, 0), noErr);
  EXPECT_EQ(n, 2);
}

TEST_F(CapiBundleTest, RouterGeneration) {
  ASSERT_EQ(LoadUserLib(kRouterBundle), noErr);
  // The serial matters as well as the model: fennowagon_II gives 2 with serial 000000 but 1 with
  // 004711. A -1 in this table marks a card name for which the call itself must fail with -1.
  const std::pair<const char*, SInt16> cases[] = {
      {"card/fennowagon_II/SN#000000", 2}, {"card/fennowagon_II/SN#004711", 1}, {"card/fennowagon_I/SN#000815", 1}, {"card/other", -1}};
  for (auto& [card, generation] : cases) {
    auto spec = sb::DefaultRouterSpec();
    spec.controllers[0].cardName = card;
    sb::InstallRouterBundle(mac_.Machine(), spec);
    // 99 is no valid generation, so finding it again after an error shows that the output was not
    // written.
    SInt16 g = 99;
    OSStatus err = GetFennowagonVersion(&g);
    if (generation < 0) {
      EXPECT_EQ(err, -1) << card;
      EXPECT_EQ(g, 99) << card;
    } else {
      EXPECT_EQ(err, noErr) << card;
      EXPECT_EQ(g, generation) << card;
    }
  }
  // A failing card name request keeps the driver's own error, which stays distinct from the -1 for
  // an unknown name.
  Router().FailSelector(6, 0x2002);
  SInt16 g = 0;
  EXPECT_EQ(GetFennowagonVersion(&g), 0x2002);
}

TEST_F(CapiBundleTest, ProtocolProfilesAreKeptPerBundleAndController) {
  ASSERT_EQ(LoadUserLib(kISDNBundle), noErr);
  ASSERT_EQ(LoadUserLib(kRouterBundle), noErr);
  // ISDN adapter: R2 bits 0 and 6, B1 bits 0, 1, 2, 7, B2 bits 0, 1, B3 bits 0, 2.
  const bool isdnItems[] = {false, true, true, true, false, true, true, true, false, true, true, false};
  for (SInt16 item = 0; item < 12; ++item)
    EXPECT_EQ(ProtocollAllowed(kISDNBundle, 1, item) != 0, isdnItems[item]) << "item " << item;
  // The twelve queries above share one profile read.
  EXPECT_EQ(ProfileReads(Isdn()), 1u) << "one read for the same controller";
  // The router's profile has B1 and B2 bit 0 only; its answers are its own.
  EXPECT_TRUE(ProtocollAllowed(kRouterBundle, 1, 1));
  EXPECT_TRUE(ProtocollAllowed(kRouterBundle, 1, 2));
  EXPECT_FALSE(ProtocollAllowed(kRouterBundle, 1, 3));
  EXPECT_EQ(ProfileReads(Router()), 1u);
  // The router was asked in between, so the ISDN profile has to be read a second time. Alternating
  // between bundles costs a read at each switch.
  EXPECT_TRUE(ProtocollAllowed(kISDNBundle, 1, 10));
  EXPECT_EQ(ProfileReads(Isdn()), 2u);
  EXPECT_FALSE(ProtocollAllowed(kDSLBundle, 1, 1));
  // A reload reads the profile again.
  UnloadUserLib(kISDNBundle);
  EXPECT_FALSE(ProtocollAllowed(kISDNBundle, 1, 10)) << "unbound";
  ASSERT_EQ(LoadUserLib(kISDNBundle), noErr);
  EXPECT_TRUE(ProtocollAllowed(kISDNBundle, 1, 10));
  // One read more than before the unload: the query on the unbound bundle gave false without
  // asking the driver, and the query after the reload read afresh.
  EXPECT_EQ(ProfileReads(Isdn()), 3u);
}

TEST_F(CapiBundleTest, FirmwareUploadThroughTheDriverByVersion) {
  ASSERT_EQ(LoadUserLib(kRouterBundle), noErr);
  // The accepted versions have three parts, with the first two numbers at least 1. 2.0.5 and 1.0.9
  // fail on the second number, 0.9.1 on the first, and 1.1 and 3 lack parts.
  const std::pair<const char*, bool> cases[] = {{"2.0.5", false}, {"1.1.0", true}, {"1.2.3", true}, {"2.1.0", true},
                                                {"1.1", false},   {"1.0.9", false}, {"0.9.1", false}, {"3", false}};
  for (auto& [version, allowed] : cases) {
    auto spec = sb::DefaultRouterSpec();
    spec.driverVersion = version;
    sb::InstallRouterBundle(mac_.Machine(), spec);
    // Starts as the opposite of the expected answer, so a call that leaves the flag untouched
    // fails the case.
    Boolean flag = !allowed;
    ASSERT_EQ(DriverSupportsFWUpload(kRouterBundle, &flag), noErr);
    EXPECT_EQ(flag != 0, allowed) << version;
  }
  Router().FailSelector(25, 0x2003);
  // Here a failing request does change the output: the flag starts at 1 and must come back
  // cleared, so a caller that ignores the error sees no support.
  Boolean flag = 1;
  EXPECT_EQ(DriverSupportsFWUpload(kRouterBundle, &flag), 0x2003);
  EXPECT_FALSE(flag);
}

TEST_F(CapiBundleTest, SharingQueries) {
  auto spec = sb::DefaultIsdnSpec();
  spec.sharingAvailable = true;
  spec.controllers[0].profile.m[2] = 1;  // M3
  spec.controllers[0].sharingAddress2 = "10.0.0.2";
  spec.sharingState = 3;
  spec.servers.push_back({{10, 0, 0, 9}, 1234, 1, 0x05120000, 0x00123400, std::string(40, 'S')});
  ReinstallIsdn(spec);
  ASSERT_EQ(LoadUserLib(kISDNBundle), noErr);
  EXPECT_TRUE(VinShareAvailable());
  EXPECT_TRUE(VinShareController(1));
  // The three flags start opposite to what is expected, which proves that each one is written.
  Boolean none = 1, first = 1, second = 0;
  Str31 a, b;
  ASSERT_EQ(GetVinShareAddresses(1, &none, &first, &second, a, b), noErr);
  EXPECT_FALSE(none);
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
  EXPECT_EQ(P(a), "");
  EXPECT_EQ(P(b), "10.0.0.2");
  // With the second address gone as well, none turns true. The bundle stays bound, so the
  // addresses are asked for again on this call.
  spec.controllers[0].sharingAddress2.clear();
  ReinstallIsdn(spec);
  ASSERT_EQ(GetVinShareAddresses(1, &none, &first, &second, a, b), noErr);
  EXPECT_TRUE(none);
  EXPECT_FALSE(second);
  EVSError state = 0;
  ASSERT_EQ(GetVinShareState(&state), noErr);
  EXPECT_EQ(state, 3u);
  const UInt8 address[4] = {10, 0, 0, 9};
  serverInfo info;
  ASSERT_EQ(GetVinShareServerInfo(address, 1234, &info), noErr);
  EXPECT_EQ(info.answered, 1);
  EXPECT_EQ(info.kind, 1);
  EXPECT_EQ(info.firstVersion, 0x05120000u);
  EXPECT_EQ(info.secondVersion, 0x00123400u);
  // The server's 40 characters are cut to 31, leaving room for the NUL.
  EXPECT_EQ(std::string(info.name), std::string(31, 'S'));
  EXPECT_EQ(info.portAsked, 1234);
  // A port without a server is not an error: the call succeeds, and answered tells the caller that
  // nobody replied.
  ASSERT_EQ(GetVinShareServerInfo(address, 99, &info), noErr);
  EXPECT_EQ(info.answered, 0);
}

TEST_F(CapiBundleTest, AdapterKinds) {
  auto spec = sb::DefaultIsdnSpec();
  spec.controllers.push_back(sb::IsdnController("card/brisotta_pci_s2m/SN#3", "Brisotta"));
  ReinstallIsdn(spec);
  EXPECT_FALSE(USBDeviceAvailable()) << "unbound";
  ASSERT_EQ(LoadUserLib(kISDNBundle), noErr);
  EXPECT_TRUE(USBDeviceAvailable());
  EXPECT_TRUE(DeviceAvailable(kPrimaryRateDevice));
  EXPECT_TRUE(PCIDeviceAvailable()) << "the primary-rate card's name holds \"pci\"";
  // The controller stays in the list but is marked absent. The bundle is not loaded again, so the
  // next answer shows that presence is checked at query time and not remembered from the load.
  spec.controllers[1].profile.noControllers = 0;
  ReinstallIsdn(spec);
  EXPECT_FALSE(DeviceAvailable(kPrimaryRateDevice)) << "not present";
}

TEST_F(CapiBundleTest, DslStatusConfigurationAndVersions) {
  Str63 version;
  // Before loading, this call reports a missing entry point, where the DSL status and
  // configuration calls report a bundle that is not loaded.
  EXPECT_EQ(GetDriverVersion(kDSLBundle, 0, version), kErrEntryPointMissing);
  ASSERT_EQ(LoadAdapter(kDSLBundle), noErr);
  ASSERT_EQ(GetDriverVersion(kDSLBundle, 0, version), noErr);
  EXPECT_EQ(P(version), "1.2.0");
  ASSERT_EQ(GetFirmwareVersion(kDSLBundle, 0, version), noErr);
  EXPECT_EQ(P(version), "3.4.1");
  Str255 bsd, macText;
  ASSERT_EQ(GetInterfaceInfo(bsd, macText), noErr);
  EXPECT_EQ(P(bsd), "en1");
  EXPECT_EQ(P(macText), "00:30:65:12:34:56");

  // Two different bytes, 0 and 9, mean idle, and a byte without a meaning of its own, such as 5,
  // becomes kADSLUnknown.
  const std::pair<std::uint8_t, TADSLState> states[] = {{0, kADSLIdle},     {9, kADSLIdle},   {1, kADSLTraining},
                                                        {2, kADSLLineUp},   {8, kADSLFailed}, {5, kADSLUnknown}};
  for (auto& [byte, expected] : states) {
    // Changes the live spec in place, so the next status call sees the new byte without a
    // reinstall.
    sb::DslBundle(mac_.Machine()).Spec().lineState = byte;
    TADSLState s = kADSLFailed;
    ASSERT_EQ(GetADSLState(&s), noErr);
    EXPECT_EQ(s, expected) << int(byte);
  }
  sb::DslBundle(mac_.Machine()).Spec().counter1 = 77;
  TADSLStatistics stats;
  ASSERT_EQ(GetADSLStatistics(&stats), noErr);
  // Rates are given in steps of 32: 24 steps make 768 and 4 steps make 128.
  EXPECT_EQ(stats.rate1, 24 * 32);
  EXPECT_EQ(stats.rate2, 4 * 32);
  EXPECT_EQ(stats.traffic1, 77u);
  EXPECT_EQ(stats.downstreamBins[17], 1);
  EXPECT_EQ(stats.snr[0], 0);
  EXPECT_EQ(stats.snr[1], 100);

  tCardConfigRec config;
  config.VPI = 1;
  config.VCI = 32;
  config.RFC1483Mode = 2;
  config.RFC2364Enable = 1;
  config.GtiStandard = 4;
  config.GtiMaxDownRate = 0x1234;
  ASSERT_EQ(SetADSLConfig(&config), noErr);
  auto& dsl = sb::DslBundle(mac_.Machine());
  std::lock_guard lock(dsl.Mutex());
  ASSERT_EQ(dsl.Configs().size(), 1u);
  // The 54 bytes are 26 up to the first Gti word plus 14 words of 2. GtiStandard is the 0004 at
  // 26, twelve zero words follow, and GtiMaxDownRate fills the last two bytes.
  EXPECT_EQ(Hex(dsl.Configs()[0], 0, 54),
            "0000" "0000000000000000" "0001" "0020" "02" "00" "0000" "0000" "00" "01" "00" "00" "0000"
            "0004" "000000000000000000000000000000000000000000000000" "1234");
}

TEST_F(CapiBundleTest, FirmwareUploadThroughTheRouterBundle) {
  ASSERT_EQ(LoadUserLib(kRouterBundle), noErr);
  UInt32 state = 99;
  ASSERT_EQ(StartFirmwareUpload(&state), noErr);
  EXPECT_EQ(state, 0u);
  std::vector<UInt8> image(5000);
  // The product wraps at 256, so neighbouring bytes differ and a block that starts a few bytes off
  // shows up in the final comparison.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<UInt8>(i * 7);
  EXPECT_EQ(SendFirmwareBlock(1, image.data(), 5000, &state), paramErr) << "at most 4,096 bytes";
  ASSERT_EQ(SendFirmwareBlock(1, image.data(), 4096, &state), noErr);
  ASSERT_EQ(SendFirmwareBlock(1, image.data() + 4096, 904, &state), noErr);
  // A null pointer with length 0 closes the image; 4096 + 904 bytes have been sent by then.
  ASSERT_EQ(SendFirmwareBlock(1, nullptr, 0, &state), noErr);
  std::vector<UInt32> answers;
  // Status 6 means the poll has to go on. The first image ends in 2 after two such answers, the
  // second one in 0.
  do {
    ASSERT_EQ(GetFirmwareUploadStatus(&state), noErr);
    answers.push_back(state);
  } while (state == 6);
  EXPECT_EQ(answers, (std::vector<UInt32>{6, 6, 2}));
  ASSERT_EQ(SendFirmwareBlock(2, image.data(), 10, &state), noErr);
  ASSERT_EQ(SendFirmwareBlock(2, nullptr, 0, &state), noErr);
  do ASSERT_EQ(GetFirmwareUploadStatus(&state), noErr);
  while (state == 6);
  EXPECT_EQ(state, 0u);
  std::lock_guard lock(Router().Mutex());
  // Equality with the 5000 bytes also shows that the refused oversized block added nothing.
  EXPECT_EQ(Router().UploadedImage(1), image);
  EXPECT_EQ(Router().UploadedImage(2).size(), 10u);
}

TEST_F(CapiBundleTest, CapiFunctions) {
  ASSERT_EQ(LoadUserLib(kISDNBundle), noErr);
  Str63 maker;
  ASSERT_EQ(CAPI_GetManufacturer(kISDNBundle, maker), noErr);
  EXPECT_EQ(P(maker), "Zelvanour");
  // b starts at 9, so the 0 expected below must have been written by the call.
  UInt32 a = 0, b = 9, c = 0, d = 9;
  ASSERT_EQ(CAPI_GetVersion(kISDNBundle, &a, &b, &c, &d), noErr);
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 0u);
  UInt16 app = 0;
  ASSERT_EQ(CAPI_Register(kISDNBundle, 1024, 2, 7, 2048, &app), noErr);
  EXPECT_EQ(app, 1);
  EXPECT_EQ(CAPI_Release(kISDNBundle, app), noErr);
  Str31 serial;
  ASSERT_EQ(CAPI_GetSerialNumber(kISDNBundle, serial), noErr);
  EXPECT_EQ(P(serial), "0004711");
}

// The trace task's reads block in the bundle and end when the trace goes off;
// unloading the bundle under a blocked read is safe, and later reads fail.
TEST_F(CapiBundleTest, TraceReadsBlockUntilALineOrTheEnd) {
  ASSERT_EQ(LoadUserLib(kISDNBundle), noErr);
  ASSERT_EQ(ToggleDataMessages(kISDNBundle, true), noErr);
  std::vector<std::string> lines;
  std::vector<OSStatus> ends;
  emu::World& world = mac_.World();
  auto& thread = world.StartThread("trace task", [&] {
    // Five passes are enough for three lines and two errors. The third read is already waiting
    // when the bundle is unloaded at second 3 and still delivers the line pushed at second 4; the
    // fourth and fifth find the bundle unbound and fail at once.
    for (int i = 0; i < 5; ++i) {
      TraceEntry e;
      OSStatus err = GetNextTraceLine(kISDNBundle, 0, &e);
      if (err != noErr) {
        ends.push_back(err);
        if (ends.size() == 2) return;
        continue;
      }
      lines.push_back(e.messageStr);
    }
  });
  world.Schedule(1 * emu::kSecond, [&] { Isdn().PushTraceLine(0, "CONNECT_REQ"); });
  world.Schedule(2 * emu::kSecond, [&] { Isdn().PushTraceLine(0, "CONNECT_CONF"); });
  world.Schedule(3 * emu::kSecond, [&] { UnloadUserLib(kISDNBundle); });
  world.Schedule(4 * emu::kSecond, [&] { Isdn().PushTraceLine(0, "DISCONNECT_IND"); });
  // The thread fills lines and ends by reference, so they are compared after it has finished.
  ASSERT_TRUE(world.RunUntil([&] { return thread.Finished(); }, 10 * emu::kSecond));
  EXPECT_EQ(lines, (std::vector<std::string>{"CONNECT_REQ", "CONNECT_CONF", "DISCONNECT_IND"}));
  EXPECT_EQ(ends, (std::vector<OSStatus>{kErrBundleNotLoaded, kErrBundleNotLoaded}));
}

TEST_F(CapiBundleTest, SwitchingTheTraceOffWakesTheReader) {
  ASSERT_EQ(LoadUserLib(kISDNBundle), noErr);
  // Passing false takes the data messages out of the filter but leaves the trace running, which is
  // why the read below can block.
  ASSERT_EQ(ToggleDataMessages(kISDNBundle, false), noErr);
  EXPECT_EQ(Isdn().TracePreFilter(), 0x3CEFFu);
  OSStatus result = noErr;
  emu::World& world = mac_.World();
  auto& thread = world.StartThread("trace task", [&] {
    TraceEntry e;
    result = GetNextTraceLine(kISDNBundle, 0, &e);
  });
  world.Schedule(2 * emu::kSecond, [&] { SwitchTraceOff(kISDNBundle); });
  ASSERT_TRUE(world.RunUntil([&] { return thread.Finished(); }, 10 * emu::kSecond));
  EXPECT_EQ(result, sb::kErrTraceOff);
  // The clock stands exactly at the moment of the switch, so it was the switch that ended the read
  // and not the limit of ten seconds.
  EXPECT_EQ(world.Now(), 2 * emu::kSecond);
}

}  // namespace
}  // namespace capibundle

/*
 * Runs the ISDN settings model against an emulated Windows machine for NT 4, 98, 2000 and XP. A
 * test imports registry text, installs a fake CAPI library and a fake configuration device, lets
 * Load build the model, and edits the model's fields before calling SaveParams. It then compares
 * three things: the fields that were loaded, a REGEDIT4 dump of the keys that were saved, and the
 * ordered list of requests the fake device recorded. Load replaces the fixture's model and the
 * machine keeps its registry between loads, so a second Load shows whether a save can be read
 * back. The request record also grows across calls, which is why most save tests clear it after
 * loading.
 */
#include "windows/zelvisdn/model/DataBrowser.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/nt/NtDef.h"
#include "platform/win32/Registry.h"
#include "platform/win32/ServiceControl.h"
#include "windows/zelvisdn/model/testing/FakeCapiLibrary.h"
#include "windows/zelvisdn/model/testing/FakeConfigDevice.h"
#include "windows/zelvisdn/model/testing/ModelTest.h"

namespace {

using zelvisdn::testing::FakeCapiOptions;
using zelvisdn::testing::FakeConfigOf;
using zelvisdn::testing::FakeController;
using zelvisdn::testing::RequestLines;

// Has no root key in front because Dump takes paths below HKEY_LOCAL_MACHINE and prints the root
// itself; sections for import have to spell it out.
constexpr const char* kNetClass = "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

// REGEDIT4 text written with plain line ends.
std::string Reg(const std::string& text) {
  // The header stands in front even when the text is empty, so Reg("") is what the dump of an
  // absent key is compared with.
  std::string out = "REGEDIT4\r\n\r\n";
  for (char c : text) {
    // The input has to have bare \n ends: text that already holds \r\n would come out as \r\r\n
    // and match no dump.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// A two-port adapter is listed as two cards with the same id and the same number, one for each
// controller; the tests use 0x00070002 for these and 0x00070001 for a single port.
FakeController Card(DWORD id, WORD netcard) {
  FakeController c;
  c.adapterId = id;
  c.netcardNumber = netcard;
  return c;
}

// A machine whose adapter, drivers and CAPI library are installed, and the
// model of its Windows variant.
class ModelOn : public zelvisdn::testing::ModelTest {
 protected:
  explicit ModelOn(emu::OsKind os, bool admin = true) : ModelTest(os, admin) {}

  // Puts the adapter's registry sections, the CAPI library and the configuration device on the
  // machine; it must run before Load. The REGEDIT4 header is added here, so callers pass sections
  // alone. The fatal assertions leave this method and not the calling test, which would go on with
  // a half-installed machine.
  void Install(const std::string& regedit4, std::vector<FakeController> controllers, const char* device = "ZelvCAPI") {
    ASSERT_FALSE(machine.Registry().ImportRegedit4("REGEDIT4\r\n\r\n" + regedit4));
    FakeCapiOptions o;
    o.controllers = std::move(controllers);
    zelvisdn::testing::InstallFakeCapiLibrary(machine, o);
    ASSERT_EQ(zelvisdn::testing::InstallFakeConfigDevice(machine, device), STATUS_SUCCESS);
  }
  // Builds the variant that fits the machine's system and runs the two load steps in order, system
  // information first. The previous model is destroyed by the assignment, so a reference from an
  // earlier Load dangles afterwards; tests that load twice go through the model member.
  DataBrowser& Load() {
    model = CreateDataBrowser(OsTypeOf(machine.Os()), app.get());
    model->FillSystemInfo();
    model->LoadParams();
    return *model;
  }
  // Turns the emulated system into the number CreateDataBrowser takes. XP has no case of its own
  // and falls to the default, 5, as would any kind added later.
  static int OsTypeOf(emu::OsKind os) {
    switch (os) {
      case emu::OsKind::kWinNT4: return 1;
      case emu::OsKind::kWin2000: return 2;
      case emu::OsKind::kWin95: return 3;
      case emu::OsKind::kWin98: return 4;
      default: return 5;
    }
  }
  std::vector<std::string> Requests() { return RequestLines(FakeConfigOf(machine)); }
  // Loading already sends CHECK_LOCK. Clearing the record after it lets a test compare the
  // requests of the save alone.
  void ForgetRequests() { FakeConfigOf(machine).requests.clear(); }

  // As a member of the derived fixture it is destroyed before the inherited ones, so the app whose
  // pointer it was given outlives it.
  std::unique_ptr<DataBrowser> model;
};

// ---- Windows 2000 ----------------------------------------------------------

const char* const kW2KAdapter =
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0003]\r\n"
    "\"WanEndPoints\"=dword:00000002\r\n\"BusType\"=dword:0000000f\r\n\"BusNumber\"=dword:00000000\r\n"
    "\"IsdnSwitchType\"=dword:00000080\r\n\"DriverVersion\"=\"3.0.1.10\"\r\n\"DriverDate\"=\"5-14-2002\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0003\\VendorSpecific]\r\n"
    "\"DeviceName\"=\"ZelvanourWAN\"\r\n\"MBDelay\"=dword:00000000\r\n\"NetcardNumber\"=dword:00000003\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0003\\0]\r\n"
    "\"IsdnMultiSubscriberNumbers\"=hex(7):34,37,31,31,00,34,37,31,32,00,00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0003\\0\\VendorSpecific]\r\n"
    "\"BChannelProtocol\"=dword:00000002\r\n\"PTP\"=dword:00000000\r\n\"AccessControl\"=dword:00000000\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvanour\\MSN\\Adapter1\\ALL]\r\n\"MSN1\"=\"4711\"\r\n\"MSN2\"=\"4712\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvanour\\MSN\\Adapter1\\CAPI]\r\n\"MSN1\"=\"4711\"\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ZelvCOM\\Parameters]\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter]\r\n\"ComDB\"=hex:03,00,00,00\r\n\r\n";

class W2K : public ModelOn {
 protected:
  W2K() : ModelOn(emu::OsKind::kWin2000) {}
};

// Card number 3 leads to instance key 0003. Settings come from four places below the class key
// plus the MSN tree under SOFTWARE, and each group of expectations covers one or more of them.
TEST_F(W2K, LoadReadsTheAdapterInstanceAndTheMsnTree) {
  Install(kW2KAdapter, {Card(0x00070001, 3)});
  DataBrowser& m = Load();
  ASSERT_EQ(m.Controllers.size(), 1u);
  const ControllerSettings& c = m.Controllers[0];
  EXPECT_EQ(c.RegistryKey, "0003");
  EXPECT_EQ(c.IsdnSwitchType, 0x80u);
  EXPECT_EQ(c.BChannelProtocol, 2u);
  EXPECT_EQ(c.WanEndPoints, 2u);
  EXPECT_EQ(c.BusType, 15u);
  EXPECT_EQ(c.DeviceName, "ZelvanourWAN");
  // The multi-string 34,37,31,31,00,34,37,31,32,00,00 is "4711" and "4712". It stores no line
  // count, yet an entry is expected with 2, which equals WanEndPoints here.
  ASSERT_EQ(c.NdisIn.size(), 2u);
  EXPECT_EQ(c.NdisIn[1].MSN, "4712");
  EXPECT_EQ(c.NdisIn[1].LineCount, 2);
  ASSERT_EQ(c.MsnAll.size(), 2u);
  EXPECT_EQ(c.MsnCapi, (std::vector<std::string>{"4711"}));
  EXPECT_EQ(m.DriverVersion, "3.0.1.10");
  EXPECT_EQ(m.ConfigPossible, 1);
  // Loading asks the driver whether the controller is in use and sends nothing else; the answer
  // ends up in ConfigPossible.
  EXPECT_EQ(Requests(), (std::vector<std::string>{"CHECK_LOCK c1"}));
}

// Changes one setting of each storage place, then checks the driver requests, the class key, the
// MSN tree, the COM port key and the port database in turn.
TEST_F(W2K, SaveWritesTheLayoutTheDriversReadAndPushesItInOrder) {
  Install(kW2KAdapter, {Card(0x00070001, 3)});
  DataBrowser& m = Load();
  ForgetRequests();
  ControllerSettings& c = m.Controllers[0];
  c.IsdnSwitchType = 0x40;  // France (EDSS-1)
  c.NdisIn[1].MSN = "4713";
  c.MsnAll[1].MSN = "4713";
  c.MsnCapi = {"4712"};
  // The single caller number takes over from the port's own: with 0815 set, the COM port is pushed
  // and stored with 0815, and its 4711 is kept beside it as OwnCallerID.
  c.SingleCallerIDFlag = 1;
  c.SingleCallerIDNr = "0815";
  ComPortEntry port;
  // COM5 is bit 4 of the first ComDB byte, so claiming it turns 03 into 13 (0x03 | 0x10).
  port.COMPort = "COM5";
  port.MSN = "4711";
  port.CallerID = "4711";
  port.Enable = 1;
  c.ComPorts = {port};
  ASSERT_TRUE(m.SaveParams());
  // The order matters: everything about the controller lies between START and STOP, and the access
  // control mode follows after STOP. Protocol numbers are sent in decimal, so 0x40 appears as 64.
  EXPECT_EQ(Requests(), (std::vector<std::string>{
                            "START c1", "DPROT c1 64", "BPROT c1 2", "DROP_CW c1 0", "MSN_IN c1 4711 2",
                            "MSN_IN c1 4713 2", "CALLERID c1 line1 0815", "COMPORT c1 to2 COM5 0 4711 0815", "STOP c1",
                            "AC_MODE c1 0 0"}));
  // Values that existed keep their place and new ones are appended, so the order of this text is
  // part of the check. 34,37,31,33 is the changed "4713", and CapiMSNs repeats the CAPI list,
  // "4712". Values the model does not edit here, such as BusNumber, stay as imported.
  EXPECT_EQ(Dump(std::string(kNetClass) + "\\0003"), Reg(R"([HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Class\{4D36E972-E325-11CE-BFC1-08002BE10318}\0003]
"WanEndPoints"=dword:00000002
"BusType"=dword:0000000f
"BusNumber"=dword:00000000
"IsdnSwitchType"=dword:00000040
"DriverVersion"="3.0.1.10"
"DriverDate"="5-14-2002"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Class\{4D36E972-E325-11CE-BFC1-08002BE10318}\0003\VendorSpecific]
"DeviceName"="ZelvanourWAN"
"MBDelay"=dword:00000000
"NetcardNumber"=dword:00000003

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Class\{4D36E972-E325-11CE-BFC1-08002BE10318}\0003\0]
"IsdnMultiSubscriberNumbers"=hex(7):34,37,31,31,00,34,37,31,33,00,00

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Class\{4D36E972-E325-11CE-BFC1-08002BE10318}\0003\0\VendorSpecific]
"BChannelProtocol"=dword:00000002
"PTP"=dword:00000000
"AccessControl"=dword:00000000
"SingleCallerIDFlag"=dword:00000001
"SingleCallerIDNr"="0815"
"AccessControlLog"=dword:00000000
"DropMLPonCW"=dword:00000000
"CapiMSNs"=hex(7):34,37,31,32,00,00

)"));
  // The save creates a key for every driver's list, also for those without numbers; POTS is the
  // exception in that it gets an empty MSN1 instead of no value.
  EXPECT_EQ(Dump("SOFTWARE\\Zelvanour\\MSN\\Adapter1"), Reg(R"([HKEY_LOCAL_MACHINE\SOFTWARE\Zelvanour\MSN\Adapter1]

[HKEY_LOCAL_MACHINE\SOFTWARE\Zelvanour\MSN\Adapter1\ALL]
"MSN1"="4711"
"MSN2"="4713"

[HKEY_LOCAL_MACHINE\SOFTWARE\Zelvanour\MSN\Adapter1\CAPI]
"MSN1"="4712"

[HKEY_LOCAL_MACHINE\SOFTWARE\Zelvanour\MSN\Adapter1\COM]

[HKEY_LOCAL_MACHINE\SOFTWARE\Zelvanour\MSN\Adapter1\NDIS]

[HKEY_LOCAL_MACHINE\SOFTWARE\Zelvanour\MSN\Adapter1\POTS]
"MSN1"=""

[HKEY_LOCAL_MACHINE\SOFTWARE\Zelvanour\MSN\Adapter1\TAPI]

)"));
  // CallerID holds the number in force and OwnCallerID the one entered for the port. Without the
  // second value the next load could not restore 4711.
  EXPECT_EQ(Dump("SYSTEM\\CurrentControlSet\\Services\\ZelvCOM\\Parameters\\Adapter1"),
            Reg(R"([HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvCOM\Parameters\Adapter1]

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvCOM\Parameters\Adapter1\Port1]
"CallerID"="0815"
"OwnCallerID"="4711"
"COMPort"="COM5"
"MSN"="4711"
"Protocol"=dword:00000000
"Log"=dword:00000000
"NetcardNumber"=dword:00000000
"Enable"=dword:00000001

)"));
  // COM1 and COM2 were taken; COM5 is now.
  EXPECT_EQ(Dump("SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter"),
            Reg("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter]\n\"ComDB\"=hex:13,00,00,00\n\n"));

  // The next load gives the port's own caller number back.
  Load();
  ASSERT_EQ(model->Controllers[0].ComPorts.size(), 1u);
  EXPECT_EQ(model->Controllers[0].ComPorts[0].CallerID, "4711");
  // The text is derived at load from the stored Protocol number, 0 for this port.
  EXPECT_EQ(model->Controllers[0].ComPorts[0].ProtocolText, "X.75");
  EXPECT_EQ(model->Controllers[0].NdisIn[1].MSN, "4713");
}

// ---- Windows NT 4 ----------------------------------------------------------

const char* const kNT4Adapter = R"([HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN\Parameters]
"DriverVersion"="3.0.1.10"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters]
"WanEndPoints"=dword:00000004
"BusType"=dword:00000005

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\VendorSpec]
"DeviceName"="ZelvanourWAN"
"CardFamily"=dword:00000007
"CardType"=dword:00000002

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0]
"IsdnSwitchType"=dword:00000004

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0\0]
"IsdnPhoneNumber"="4711"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0\1]
"IsdnPhoneNumber"="4711"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0\2]
"IsdnPhoneNumber"="4721"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0\3]
"IsdnPhoneNumber"="4721"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0\VendorSpec\PortA]
"BChannelProtocol"=dword:00000002
"MSN1"="4711"
"LineCount1"=dword:00000002

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0\VendorSpec\PortB]
"BChannelProtocol"=dword:00000002
"MSN1"="4721"
"LineCount1"=dword:00000002
"MSN3"="9999"

)";

class XP : public ModelOn {
 protected:
  // XP tests reuse the Windows 2000 registry text, since the same key layout is read there.
  XP() : ModelOn(emu::OsKind::kWinXP) {}
};

// zelvwan reads ZelvAccess.ctl on XP as well: the save writes it and
// pushes the rules.
TEST_F(XP, TheSaveWritesAndPushesTheAccessControl) {
  Install(kW2KAdapter, {Card(0x00070001, 3)});
  DataBrowser& m = Load();
  ForgetRequests();
  ControllerSettings& c = m.Controllers[0];
  c.AccessControl = 1;
  AclEntry deny;
  deny.Number = "4721";
  // The value 4 is written as the digit 3, which fits a bit mask where bit 2 marks the third
  // driver.
  deny.Drivers = 4;
  c.AclList = {deny};
  ASSERT_TRUE(m.SaveParams());
  // Binary mode keeps the \r\n ends as they are in the file, so the comparison also covers them.
  std::ifstream in(machine.DriversDir() / "ZelvAccess.ctl", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The file begins with a rule that has an empty number and the digits 123, although the list
  // holds one entry; the entry for 4721 comes after it.
  EXPECT_EQ(text.str(), "#VAC\r\nD;1;;123\r\nD;1;4721;3\r\n");
  std::vector<std::string> r = Requests();
  // Calling back() on an empty vector is undefined, so the size is asserted first.
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r.back(), "AC_STOP c1");
}

class NT4 : public ModelOn {
 protected:
  NT4() : ModelOn(emu::OsKind::kWinNT4) {}
  void SetUp() override {
    std::string text = kNT4Adapter;
    for (std::size_t at; (at = text.find('\n')) != std::string::npos && text[at - 1] != '\r';) text.insert(at, "\r");
    // Two cards with the same id and number make one two-port adapter, whose ports are described
    // by PortA and PortB of the single key ZelvanourWAN1.
    Install(text, {Card(0x00070002, 1), Card(0x00070002, 1)});
  }
};

// Both controllers share one registry key and one IsdnSwitchType. The four WAN lines are split
// between them: 0 and 1 belong to the first port, 2 and 3 to the second, so the second port's
// first outgoing number comes from subkey 0\2.
TEST_F(NT4, ATwoPortAdapterReadsPortAAndPortB) {
  DataBrowser& m = Load();
  ASSERT_EQ(m.Controllers.size(), 2u);
  EXPECT_EQ(m.Controllers[0].RegistryKey, "ZelvanourWAN1");
  EXPECT_EQ(m.Controllers[1].IsdnSwitchType, 4u);
  ASSERT_EQ(m.Controllers[1].NdisOut.size(), 2u);
  EXPECT_EQ(m.Controllers[1].NdisOut[0].MSN, "4721");
  ASSERT_EQ(m.Controllers[1].NdisIn.size(), 1u);  // MSN3 after the gap is none of the list
  EXPECT_EQ(m.Controllers[1].NdisIn[0].LineCount, 2);
  EXPECT_EQ(m.DriverVersion, "3.0.1.10");
}

TEST_F(NT4, SaveOfAUnitedStatesLineWithOneCallerNumber) {
  DataBrowser& m = Load();
  ForgetRequests();
  // Both ports get the same type because the registry has one IsdnSwitchType for the whole
  // adapter; 25 is stored as 0x19.
  for (auto& c : m.Controllers) c.IsdnSwitchType = 25;  // NI-1
  ControllerSettings& b = m.Controllers[1];
  // The entries are written as SPID then number; those of NdisIn have the line count in front. The
  // second entry has no SPID on purpose, to test how such a gap is stored and read back.
  b.MsnAll = {{"0101", "4721"}, {"", "4722"}};
  b.NdisIn = {{2, "0101", "4721"}, {1, "", "4722"}};
  b.SingleCallerIDFlag = 1;
  b.SingleCallerIDNr = "4720";
  // Index 1 of the second port is the adapter's fourth line, so this SPID must appear under subkey
  // 0\3.
  b.NdisOut[1].SPID = "0102";
  ASSERT_TRUE(m.SaveParams());
  // One START and one STOP enclose both ports: START names the first controller, STOP the last.
  // Line numbers run through the adapter, so the second port's lines are line3 and line4. The
  // single number 4720 goes out for that port alone, while the first still sends its own 4711.
  EXPECT_EQ(Requests(), (std::vector<std::string>{
                            "START c1", "DPROT c1 25", "BPROT c1 2", "DROP_CW c1 0", "MSN_IN c1 4711 2",
                            "CALLERID c1 line1 4711", "CALLERID c1 line2 4711", "DPROT c2 25", "BPROT c2 2",
                            "DROP_CW c2 0", "MSN_IN c2 4721 2", "MSN_IN c2 4722 1", "CALLERID c2 line3 4720",
                            "CALLERID c2 line4 4720", "STOP c2", "AC_MODE c1 0 0", "AC_MODE c2 0 0"}));
  // On the second port IsdnPhoneNumber carries the single number 4720 and OwnPhoneNumber the
  // line's own 4721; the first port needs no OwnPhoneNumber. The imported MSN3 "9999" of PortB
  // must be gone, as the numbered list is replaced by the two entries of NdisIn.
  EXPECT_EQ(Dump("SYSTEM\\CurrentControlSet\\Services\\ZelvanourWAN1\\Parameters\\0"), Reg(R"([HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0]
"IsdnSwitchType"=dword:00000019

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0\0]
"IsdnPhoneNumber"="4711"
"IsdnSpid"=""

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0\1]
"IsdnPhoneNumber"="4711"
"IsdnSpid"=""

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0\2]
"IsdnPhoneNumber"="4720"
"OwnPhoneNumber"="4721"
"IsdnSpid"=""

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0\3]
"IsdnPhoneNumber"="4720"
"OwnPhoneNumber"="4721"
"IsdnSpid"="0102"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0\VendorSpec]

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0\VendorSpec\PortA]
"BChannelProtocol"=dword:00000002
"PTP"=dword:00000000
"SingleCallerIDFlag"=dword:00000000
"SingleCallerIDNr"=""
"AccessControl"=dword:00000000
"AccessControlLog"=dword:00000000
"DropMLPonCW"=dword:00000000
"MSN1"="4711"
"SPID1"=""
"LineCount1"=dword:00000002

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0\VendorSpec\PortA\MSN]

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0\VendorSpec\PortB]
"BChannelProtocol"=dword:00000002
"PTP"=dword:00000000
"SingleCallerIDFlag"=dword:00000001
"SingleCallerIDNr"="4720"
"AccessControl"=dword:00000000
"AccessControlLog"=dword:00000000
"DropMLPonCW"=dword:00000000
"MSN1"="4721"
"SPID1"="0101"
"LineCount1"=dword:00000002
"MSN2"="4722"
"SPID2"=""
"LineCount2"=dword:00000001

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\ZelvanourWAN1\Parameters\0\VendorSpec\PortB\MSN]
"MSN1"="4721"
"SPID1"="0101"
"MSN2"="4722"
"SPID2"=""

)"));
  // Adapter2 is the second controller, not a second card. In this tree an empty SPID is left out,
  // whereas the PortB\MSN key stores it as an empty string.
  EXPECT_EQ(Dump("SOFTWARE\\Zelvanour\\MSN\\Adapter2\\ALL"), Reg(R"([HKEY_LOCAL_MACHINE\SOFTWARE\Zelvanour\MSN\Adapter2\ALL]
"SPID1"="0101"
"MSN1"="4721"
"MSN2"="4722"

)"));

  // Reloaded, the lines have their own numbers and the entry without SPID
  // does not hide the one after it.
  Load();
  // The load has to prefer OwnPhoneNumber; IsdnPhoneNumber would give 4720 here.
  EXPECT_EQ(model->Controllers[1].NdisOut[0].MSN, "4721");
  EXPECT_EQ(model->Controllers[1].NdisOut[1].SPID, "0102");
  ASSERT_EQ(model->Controllers[1].MsnAll.size(), 2u);
  EXPECT_EQ(model->Controllers[1].MsnAll[0].SPID, "0101");
  EXPECT_EQ(model->Controllers[1].MsnAll[1].MSN, "4722");
}

// ---- Windows 95/98 ---------------------------------------------------------

class W98 : public ModelOn {
 protected:
  W98() : ModelOn(emu::OsKind::kWin98) {}
  void SetUp() override {
    // Windows 98 keeps all settings of an adapter as flat text values of one key, with the port or
    // line in the value's name. Key 0000 belongs to another card and must be passed over. Once
    // unescaped, the route value is two routes separated by a backslash: the first with
    // identifier, network and mask, the second starting at the network. The comments are separated
    // the same way.
    std::string text = R"([HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\Class\Net\0000]
"DeviceName"="Other Card"

[HKEY_LOCAL_MACHINE\System\CurrentControlSet\Services\Class\Net\0001]
"DeviceName"="ZelvanourWAN"
"WanEndPoints"="2"
"IsdnSwitchType"="4"
"PortA.BChannelProtocol"="2"
"Line0.Channel0.Phone"="4711"
"Line0.Channel1.Phone"="4711"
"PortA.MSN1"="4711"
"PortA.LineCount1"="2"
"PortA.MSN2"="4712"
"PortA.MSN3"="4713"
"PortA.Route"="\"1\" \"10.0.0.0\" \"255.0.0.0\" \\\"192.168.1.0\" \"255.255.255.0\""
"PortA.Comment"="\"Office\"\\\"Home\""

)";
    // After the insertion the \n stands at at + 1, so the step of 2 moves past the pair. A smaller
    // step would find the same \n again and never end.
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
    // The configuration device has a different name here than the default used by the other
    // fixtures.
    Install(text, {Card(0x00070001, 1)}, "ZelvCAPI.vxd");
  }
};

TEST_F(W98, FlatValuesOfTheFirstAdapterAndRoutesOfBothLayouts) {
  DataBrowser& m = Load();
  ASSERT_EQ(m.Controllers.size(), 1u);
  const ControllerSettings& c = m.Controllers[0];
  EXPECT_EQ(c.RegistryKey, "0001");
  EXPECT_EQ(c.IsdnSwitchType, 4u);
  EXPECT_EQ(c.BChannelProtocol, 2u);
  // The three incoming numbers are PortA.MSN1 to MSN3, two of them without a LineCount value; the
  // two outgoing lines come from Channel0 and Channel1 of Line0.
  EXPECT_EQ(c.NdisIn.size(), 3u);
  EXPECT_EQ(c.NdisOut.size(), 2u);
  // Line names count from one, so index 1 is Line2.
  EXPECT_EQ(c.NdisOut[1].Name, "ZelvanourWAN-Line2");
  ASSERT_EQ(c.Routes.size(), 2u);
  EXPECT_EQ(c.Routes[0].Field[1], "10.0.0.0");
  // The older layout without an identifier takes its position as one.
  EXPECT_EQ(c.Routes[1].Field[0], "2");
  // With the identifier filled in, the stored fields move up by one: the network, first in the
  // text, lands in Field[1] and the mask in Field[2].
  EXPECT_EQ(c.Routes[1].Field[1], "192.168.1.0");
  EXPECT_EQ(c.Routes[1].Field[2], "255.255.255.0");
  // Comments belong to routes by position, so the second text goes to the second route.
  EXPECT_EQ(c.Routes[1].Comment, "Home");
  EXPECT_EQ(Requests(), (std::vector<std::string>{"CHECK_LOCK c1"}));
}

TEST_F(W98, SaveKeepsNumbersAsTextAndLeavesNoOldNumberBehind) {
  DataBrowser& m = Load();
  ForgetRequests();
  ControllerSettings& c = m.Controllers[0];
  // Two of the three incoming numbers are dropped. Their PortA.MSN2 and PortA.MSN3 values must
  // disappear, or the next load would bring them back.
  c.NdisIn.resize(1);
  c.IsdnSwitchType = 11;
  c.PotsMsn = "4719";
  ASSERT_TRUE(m.SaveParams());
  // No AC_MODE follows STOP on this variant.
  EXPECT_EQ(Requests(), (std::vector<std::string>{"START c1", "DPROT c1 11", "BPROT c1 2", "DROP_CW c1 0",
                                                  "MSN_IN c1 4711 2", "CALLERID c1 line1 4711",
                                                  "CALLERID c1 line2 4711", "STOP c1"}));
  // PortA.MSN1 and LineCount1 move to the end because the list is removed and written anew. The
  // route value keeps its older layout, so a save does not rewrite routes. Registry paths ignore
  // case, which is why System in the query finds the key printed as SYSTEM.
  EXPECT_EQ(Dump("System\\CurrentControlSet\\Services\\Class\\Net\\0001"), Reg(R"([HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\Class\Net\0001]
"DeviceName"="ZelvanourWAN"
"WanEndPoints"="2"
"IsdnSwitchType"="11"
"PortA.BChannelProtocol"="2"
"Line0.Channel0.Phone"="4711"
"Line0.Channel1.Phone"="4711"
"PortA.Route"="\"1\" \"10.0.0.0\" \"255.0.0.0\" \\\"192.168.1.0\" \"255.255.255.0\""
"PortA.Comment"="\"Office\"\\\"Home\""
"POTS_MSN1"="4719"
"PortA.PTP"="0"
"PortA.SingleCallerIDFlag"="0"
"PortA.SingleCallerIDNr"=""
"PortA.AccessControl"="0"
"PortA.AccessControlLog"="0"
"PortA.DropMLPonCW"="0"
"PortA.MSN1"="4711"
"PortA.SPID1"=""
"PortA.LineCount1"="2"
"Line0.Channel0.Spid"=""
"Line0.Channel1.Spid"=""

)"));
  // The save also brings the model's POTS list in line with the edited number, without a reload.
  EXPECT_EQ(m.Controllers[0].MsnPots, (std::vector<std::string>{"4719"}));
}

// ---- across the variants and their failures ---------------------------------

TEST_F(W2K, TheAdaptersOfEachPortAreBracketedByOneStartAndStop) {
  std::string text = kW2KAdapter;
  // Copies the sections up to the first one under SOFTWARE, that is, the class instance without
  // the MSN tree.
  std::string second = text.substr(0, text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE"));
  // The search starts from the beginning each time and ends because the replacement no longer
  // contains the pattern; 5 is the backslash and four digits. NetcardNumber inside the copy stays
  // 3, yet the card numbered 4 is expected to find key 0004.
  for (std::size_t at; (at = second.find("\\0003")) != std::string::npos;) second.replace(at, 5, "\\0004");
  // Controllers 1 and 2 are the ports of one adapter, controller 3 is an adapter of its own.
  Install(text + second, {Card(0x00070002, 3), Card(0x00070002, 3), Card(0x00070001, 4)});
  DataBrowser& m = Load();
  ASSERT_EQ(m.Controllers.size(), 3u);
  EXPECT_EQ(m.Controllers[2].RegistryKey, "0004");
  ForgetRequests();
  ASSERT_TRUE(m.SaveParams());
  std::vector<std::string> brackets;
  // A match of rfind at position 0 means the line starts with that word. The other requests are
  // left out so that the expectation shows the bracketing alone; 128 is the stored 0x80.
  for (const auto& line : Requests())
    if (line.rfind("START", 0) == 0 || line.rfind("STOP", 0) == 0 || line.rfind("DPROT", 0) == 0) brackets.push_back(line);
  EXPECT_EQ(brackets, (std::vector<std::string>{"START c1", "DPROT c1 128", "DPROT c2 128", "STOP c2", "START c3",
                                                "DPROT c3 128", "STOP c3"}));
}

// A variant whose NDIS saver fails the way a key that cannot be written does.
class FailingSave : public DataBrowserW2K {
 public:
  using DataBrowserW2K::DataBrowserW2K;
  // Throws after the protocol requests have gone out and before any number is sent, so the driver
  // is in the middle of a pass when the save fails.
  void SaveNdisData(ControllerSettings&) override { throw CDataException(518, "SaveMsnData -> Key \\NDIS could not be opened for writing data"); }
};

TEST_F(W2K, AFailedSaveStillEndsTheDriversConfigurationPass) {
  Install(kW2KAdapter, {Card(0x00070001, 3)});
  // Created directly instead of through Load, which would build the regular variant; the two load
  // steps therefore have to be repeated here.
  FailingSave m(app.get());
  m.FillSystemInfo();
  m.LoadParams();
  ForgetRequests();
  // The message shows the error number in hexadecimal: 518 is 0x206.
  mfc::ExpectMessageBox(IDOK, "Number: $206");
  EXPECT_FALSE(m.SaveParams());
  // The requests stop where the saver threw, without MSN_IN, but STOP is still sent. Otherwise the
  // driver would be left waiting inside an open pass.
  EXPECT_EQ(Requests(), (std::vector<std::string>{"START c1", "DPROT c1 128", "BPROT c1 2", "DROP_CW c1 0", "STOP c1"}));
}

TEST_F(W2K, ALockedControllerIsReportedOnce) {
  Install(kW2KAdapter, {Card(0x00070001, 3)});
  // The answer has to be set before Load, because the lock is asked for while loading.
  FakeConfigOf(machine).answers[zelv::CFG_FCTN_CHECK_LOCK] = STATUS_UNSUCCESSFUL;
  mfc::ExpectMessageBox(IDOK, "at least one active connection");
  DataBrowser& m = Load();
  EXPECT_EQ(m.ConfigPossible, 0);
}

TEST_F(W2K, ADriverThatDoesNotRunEndsTheApplet) {
  Install(kW2KAdapter, {Card(0x00070001, 3)});
  FakeCapiOptions down;
  // The code given here is the one the message must show. Installing the library again replaces
  // the working one that Install set up, while the registry keeps the adapter.
  down.installed = 0x1009;
  zelvisdn::testing::InstallFakeCapiLibrary(machine, down);
  mfc::ExpectMessageBox(IDOK, "The ISDN driver was not started or the USB Device is not plugged in. (Error: 0x1009)");
  DataBrowser& m = Load();
  EXPECT_EQ(app->TerminateFlag, 1);
  EXPECT_TRUE(m.Controllers.empty());
}

// The counterpart of the Windows 2000 case: with the same failure NT 4 expects no message, keeps
// the applet running, and switches CAPI off through UseCapi.
TEST_F(NT4, ADriverThatDoesNotRunLeavesTheRegistrySettings) {
  FakeCapiOptions down;
  down.installed = 0x1009;
  zelvisdn::testing::InstallFakeCapiLibrary(machine, down);
  DataBrowser& m = Load();
  EXPECT_EQ(app->TerminateFlag, 0);
  EXPECT_EQ(app->UseCapi, 0);
  ASSERT_EQ(m.Controllers.size(), 2u);  // from CardFamily and CardType: a two-port USB adapter
  EXPECT_EQ(m.Controllers[1].Controller.PortKind, kPortSecondOfTwo);
  EXPECT_EQ(m.Controllers[1].NdisIn[0].MSN, "4721");
}

// In both cases the controller is listed but gets no registry key, and that empty key keeps the
// save away from the adapter. The streamed maker name tells which pass of the loop failed.
TEST_F(W2K, ASharingClientAndAnotherMakersCapiTouchNoAdapter) {
  Install(kW2KAdapter, {Card(0x00070001, 3)});
  for (const char* maker : {"Zelvanour AG", "Other Maker"}) {
    FakeCapiOptions o;
    o.manufacturer = maker;
    o.globalWord60 = 0x2;  // a sharing client, with the maker's library
    o.controllers = {Card(0x00070001, 3)};
    zelvisdn::testing::InstallFakeCapiLibrary(machine, o);
    std::string before = Dump(kNetClass);
    DataBrowser& m = Load();
    ASSERT_EQ(m.Controllers.size(), 1u) << maker;
    EXPECT_TRUE(m.Controllers[0].RegistryKey.empty()) << maker;
    // A real change, so that a save which did reach the adapter's key would show up in the dump.
    m.Controllers[0].IsdnSwitchType = 0x40;
    ASSERT_TRUE(m.SaveParams());
    EXPECT_EQ(Dump(kNetClass), before) << maker;
    // The record is not cleared anywhere in this test, so even the lock check of Load must not
    // have been sent.
    EXPECT_TRUE(Requests().empty()) << maker;
  }
}

TEST_F(W2K, TheLayoutOfAnotherVariantIsNotTaken) {
  std::string text = kNT4Adapter;
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
  // CAPI reports the controller, but its settings sit under Services as on NT 4, where this
  // variant does not look for them.
  Install(text, {Card(0x00070001, 1)});
  std::string before = Dump("SYSTEM\\CurrentControlSet\\Services");
  DataBrowser& m = Load();
  ASSERT_EQ(m.Controllers.size(), 1u);
  EXPECT_TRUE(m.Controllers[0].RegistryKey.empty());
  EXPECT_TRUE(m.Controllers[0].NdisIn.empty());
  ForgetRequests();
  ASSERT_TRUE(m.SaveParams());
  // Nothing of an adapter is written or sent without its key.
  EXPECT_EQ(Requests(), (std::vector<std::string>{"START c1", "STOP c1", "AC_MODE c1 0 0"}));
  EXPECT_EQ(Dump("SYSTEM\\CurrentControlSet\\Services"), before);
  // The class key did not exist before and the save must not create it; an absent key dumps as the
  // bare header.
  EXPECT_EQ(Dump(kNetClass), Reg(""));
}

TEST_F(W2K, AValueOfTheWrongTypeIsNotTaken) {
  std::string text = kW2KAdapter;
  // The lengths 33 and 29 cover the whole entry from the opening quote to the last digit; a wrong
  // count would leave digits behind and spoil the import. One value becomes text, the other two
  // bytes of binary data, and both must load as 0 instead of being converted to 2.
  text.replace(text.find("\"BChannelProtocol\"=dword:00000002"), 33, "\"BChannelProtocol\"=\"2\"");
  text.replace(text.find("\"WanEndPoints\"=dword:00000002"), 29, "\"WanEndPoints\"=hex:02,00");
  Install(text, {Card(0x00070001, 3)});
  DataBrowser& m = Load();
  EXPECT_EQ(m.Controllers[0].BChannelProtocol, 0u);
  EXPECT_EQ(m.Controllers[0].WanEndPoints, 0u);
}

class W2KUser : public ModelOn {
 protected:
  // The second argument makes the emulated user one without administrator rights.
  W2KUser() : ModelOn(emu::OsKind::kWin2000, false) {}
};

TEST_F(W2KUser, AnotherUsersSaveIsRefusedAndChangesNothing) {
  Install(kW2KAdapter, {Card(0x00070001, 3)});
  // The installation's keys belong to the administrators.
  emu::win32::SetKeyProtection(machine, "HKLM", emu::win32::KeyProtection::kUsersReadOnly);
  DataBrowser& m = Load();
  EXPECT_EQ(Requests(), (std::vector<std::string>{"CHECK_LOCK c1 (refused: no administrator)"}));
  ForgetRequests();
  m.Controllers[0].IsdnSwitchType = 0x40;
  m.Controllers[0].MsnAll[0].MSN = "4799";
  // The whole registry is captured, not one key, because the claim is that nothing at all changes.
  std::string before = machine.Registry().ToRegedit4();
  mfc::ExpectMessageBox(IDOK, "Number: $201");
  EXPECT_FALSE(m.SaveParams());
  EXPECT_EQ(machine.Registry().ToRegedit4(), before);
  // The save gives up before START, so the driver does not enter a pass it would have to leave
  // again.
  EXPECT_TRUE(Requests().empty());
}

// ---- routes and the sharing settings ---------------------------------------

TEST_F(W2K, RoutesChangeOnlyWhenTheRouterTakesThem) {
  Install(kW2KAdapter, {Card(0x00070001, 3)});
  DataBrowser& m = Load();
  ForgetRequests();
  RoutingEntry r;
  r.Field[0] = "1";
  r.Field[1] = "10.0.0.1";
  r.Comment = "Office";
  // The last argument chooses the request: true adds a route, false replaces the one with the same
  // identifier in Field[0].
  ASSERT_TRUE(m.SaveRoutingData(0, "", r, true));
  r.Field[1] = "10.0.0.2";
  ASSERT_TRUE(m.SaveRoutingData(0, "", r, false));
  const std::string key = std::string(kNetClass) + "\\0003\\0\\VendorSpecific";
  // Taken after the two accepted changes; the registry must still look like this after both
  // refusals.
  std::string stored = Dump(key);
  // The driver is asked first, and a refusal must leave the registry and the model's list as they
  // were.
  FakeConfigOf(machine).answers[zelv::CFG_FCTN_ROUTING_ADD] = STATUS_UNSUCCESSFUL;
  RoutingEntry refused = r;
  refused.Field[0] = "2";
  EXPECT_FALSE(m.SaveRoutingData(0, "", refused, true));
  RoutingEntry quoted = r;
  quoted.Field[13] = "A\"B";
  EXPECT_FALSE(m.SaveRoutingData(0, "", quoted, false));  // a quote would end the field early
  EXPECT_EQ(Dump(key), stored);
  ASSERT_EQ(m.Controllers[0].Routes.size(), 1u);
  EXPECT_EQ(m.Controllers[0].Routes[0].Field[1], "10.0.0.2");

  WORD result = 0;
  // The route is deleted by its identifier, 1, not by its position 0 in the list.
  EXPECT_TRUE(m.DeleteRoutingData(0, "", 1, result));
  EXPECT_TRUE(m.Controllers[0].Routes.empty());
  std::vector<std::string> routes = Requests();
  // Add, replace, the refused add and the delete make four; the route with the quote is turned
  // down before anything is sent.
  ASSERT_EQ(routes.size(), 4u);
  // Compares just the start of the line, 33 characters up to the empty third field, as the
  // remaining fields follow behind.
  EXPECT_EQ(routes[0].substr(0, 33), "ROUTING_ADD c1 \"1\" \"10.0.0.1\" \"\" ");
  EXPECT_EQ(routes[1].substr(0, 37), "ROUTING_REPLACE c1 \"1\" \"10.0.0.2\" \"\" ");
  EXPECT_EQ(routes[3], "ROUTING_DELETE c1 1");
  Load();
  EXPECT_TRUE(model->Controllers[0].Routes.empty());
}

TEST_F(W2K, SharingSettingsAreWhereTheLibraryAndTheServiceReadThem) {
  Install(kW2KAdapter + std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvanour\\VinShare Client\\1.0\\Server]\r\n"
                                    "\"IPAddress\"=dword:c0a80105\r\n\"Port\"=dword:00000e11\r\n\"ID\"=dword:00000007\r\n\r\n"
                                    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvanour\\VinShare Client\\2.0]\r\n\r\n"
                                    "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\VinShare\\Parameters]\r\n"
                                    "\"LineInMax\"=dword:00000002\r\n\"LogFilePath\"=\"c:\\\\vinshare.log\"\r\n\r\n"),
          {Card(0x00070001, 3)});
  std::vector<DWORD> controls;
  // Records the control codes the service receives and answers 0, so the save's notification can
  // be counted.
  emu::win32::SetServiceControlHandler(machine, "VinShare", [&](DWORD c) {
    controls.push_back(c);
    return DWORD{0};
  });
  DataBrowser& m = Load();
  EXPECT_EQ(m.InstalledProducts, kProductSharingServer | kProductSharingClient);
  EXPECT_EQ(m.VinShare.ClientServerAddress, 0xC0A80105u);  // 192.168.1.5
  // The stored port 0xe11 is 3601.
  EXPECT_EQ(m.VinShare.ClientServerPort, 3601);
  EXPECT_EQ(m.VinShare.ClientID, 7u);
  EXPECT_EQ(m.VinShare.LineInMax, 2u);
  EXPECT_EQ(m.VinShare.LogFilePath, "c:\\vinshare.log");
  m.VinShare.ClientServerAddress = 0x0A000001;  // 10.0.0.1
  // 2001 must appear in the service's key as 0x7d1.
  m.VinShare.ServerIPPort = 2001;
  ASSERT_TRUE(m.SaveParams());
  // The test changes the server address and leaves ClientID alone, yet the ID is expected as 0
  // instead of the loaded 7.
  EXPECT_EQ(Dump("SOFTWARE\\Zelvanour\\VinShare Client\\1.0"), Reg(R"([HKEY_LOCAL_MACHINE\SOFTWARE\Zelvanour\VinShare Client\1.0]

[HKEY_LOCAL_MACHINE\SOFTWARE\Zelvanour\VinShare Client\1.0\Server]
"IPAddress"=dword:0a000001
"Port"=dword:00000e11
"ID"=dword:00000000
"Trace"=dword:00000000

)"));
  // The client's settings belong under 1.0; the key 2.0 exists and must stay empty.
  EXPECT_EQ(Dump("SOFTWARE\\Zelvanour\\VinShare Client\\2.0"),
            Reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvanour\\VinShare Client\\2.0]\n\n"));
  EXPECT_EQ(Dump("SYSTEM\\CurrentControlSet\\Services\\VinShare\\Parameters"), Reg(R"([HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\VinShare\Parameters]
"LineInMax"=dword:00000002
"LogFilePath"="c:\\vinshare.log"
"ForwardIncommingCalls"=dword:00000000
"LineInReserved"=dword:00000000
"ServerIPAddress"=dword:00000000
"ServerIPPort"=dword:000007d1
"Trace"=dword:00000000
"UsedController"=dword:00000000

)"));
  // The service is notified exactly once per save. 129 lies in the range from 128 to 255 that
  // Windows leaves to a service's own control codes.
  EXPECT_EQ(controls, (std::vector<DWORD>{129}));
}

}  // namespace

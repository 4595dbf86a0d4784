/*
 * Checks the access-control file and the SMS centres of the model on an emulated Windows 2000
 * machine with a fake configuration device. Tests fill the model or write an input file, call a
 * save or load, and compare the file text, the registry keys and the requests the device recorded.
 * One test goes further and gives the saved file to a zelvwan rig, to see that both sides read the
 * rules alike. The fixture installs the device before the model opens it, so tests can start with
 * controllers or centres straight away.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/nt/NtDef.h"
#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/testing/FakeConfigDevice.h"
#include "windows/zelvisdn/model/testing/ModelTest.h"
#include "windows/zelvwan/testing/Rig.h"

namespace {

using zelvisdn::testing::FakeConfigOf;
using zelvisdn::testing::RequestLines;

// A model whose controllers the test sets, with its device opened.
class TestModel : public DataBrowserW2K {
 public:
  using DataBrowserW2K::DataBrowserW2K;
  void OpenDevice() { OpenConfigDevice("\\\\.\\ZelvCAPI", GENERIC_READ | GENERIC_WRITE, "device $%X"); }
};

class FilesTest : public zelvisdn::testing::ModelTest {
 protected:
  // FillSystemInfo has to run before any test saves or loads, because the model builds its file
  // paths from the system directory.
  explicit FilesTest(emu::OsKind os = emu::OsKind::kWin2000) : ModelTest(os) {
    EXPECT_EQ(zelvisdn::testing::InstallFakeConfigDevice(machine), STATUS_SUCCESS);
    model = std::make_unique<TestModel>(app.get());
    model->FillSystemInfo();
    model->InitConfigUtil(model.get());
    model->OpenDevice();
  }
  // Numbers the controllers from 1, as the file does. The reference points into a vector, so
  // another call may invalidate it; a test that needs two controllers adds both before it keeps
  // one.
  ControllerSettings& AddController() {
    ControllerSettings c;
    c.Controller.Controller = static_cast<DWORD>(model->Controllers.size() + 1);
    model->Controllers.push_back(c);
    return model->Controllers.back();
  }
  std::filesystem::path AccessFile() { return machine.DriversDir() / "ZelvAccess.ctl"; }
  std::string Read(const std::filesystem::path& path) {
    // Binary mode keeps the carriage returns, which the expected texts spell out.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::vector<std::string> Requests() { return RequestLines(FakeConfigOf(machine)); }

  std::unique_ptr<TestModel> model;
};

AclEntry Entry(BYTE allow, const std::string& number, const std::string& sub, WORD drivers) {
  AclEntry e;
  e.Allow = allow;
  e.Number = number;
  e.SubAddress = sub;
  e.Drivers = drivers;
  return e;
}

// ---- access control ----

TEST_F(FilesTest, TheFileHoldsTheDefaultsFirstAndThePushFollowsTheAccessControlFlag) {
  // Both rounds expect the same file; only the requests differ. The recorded requests and the
  // controllers are cleared because the rounds share one fixture.
  for (DWORD on : {1u, 0u}) {
    SCOPED_TRACE(on);
    FakeConfigOf(machine).requests.clear();
    model->Controllers.clear();
    ControllerSettings& c = AddController();
    c.AccessControl = on;
    c.AccessControlLog = 2;
    c.DefaultAllowNdis = 1;
    // Drivers 6 are the bits 2 and 4, written as "23". With NDIS as the only allowed default, the
    // lines before it are a deny for "23" and an accept for "1", so AC_START announces 3 entries.
    c.AclList = {Entry(1, "1234", "56", 6)};
    model->SaveAccData();
    EXPECT_EQ(Read(AccessFile()), "#VAC\r\nD;1;;23\r\nA;1;;1\r\nA;1;1234|56;23\r\n");
    std::vector<std::string> expected;
    if (on)
      expected = {"AC_MODE c1 1 2", "AC_START c1 3", "AC_ENTRY c1 D;1;;23$", "AC_ENTRY c1 A;1;;1$",
                  "AC_ENTRY c1 A;1;1234|56;23$", "AC_STOP c1"};
    else
      expected = {"AC_MODE c1 0 2"};
    EXPECT_EQ(Requests(), expected);
  }
}

// Each bad entry breaks a single rule of IsStorableAclEntry. The old file is written anew for
// every case, so an unchanged text shows that this save left it alone.
TEST_F(FilesTest, AnEntryTheDriverWouldMisreadKeepsTheOldFileAndSendsNothing) {
  const std::string old = "#VAC\r\nA;1;;123\r\n";
  const AclEntry bad[] = {
      Entry(0, "12;3", "", 1),                   // a field more
      Entry(0, "12#3", "", 1),                   // the rest would be a comment
      Entry(0, std::string(22, '1'), "", 1),     // longer than the driver's entry
      Entry(0, "123", std::string(22, '1'), 1),  // the subaddress too
      Entry(0, "", "5", 1),                      // would be read as a default line
      Entry(0, "12a", "", 1),
  };
  for (const AclEntry& e : bad) {
    SCOPED_TRACE(e.Number + "|" + e.SubAddress);
    Write(AccessFile(), old);
    FakeConfigOf(machine).requests.clear();
    model->Controllers.clear();
    // The bad entry comes second, behind a valid one, which shows that the whole list is checked
    // before the file is opened.
    AddController().AclList = {Entry(1, "4711", "", 1), e};
    mfc::ExpectMessageBox(IDOK, "is not valid");
    model->SaveAccData();
    EXPECT_EQ(Read(AccessFile()), old);
    EXPECT_TRUE(Requests().empty());
  }
  // The longest entries that fit are written.
  model->Controllers.clear();
  // Both fields have 21 characters, one fewer than the refused ones. No default is allowed here,
  // so a single deny line covers all three drivers.
  AddController().AclList = {Entry(1, std::string(21, '?'), std::string(21, '9'), 7), Entry(0, "<>", "", 4)};
  model->SaveAccData();
  EXPECT_EQ(Read(AccessFile()), "#VAC\r\nD;1;;123\r\nA;1;" + std::string(21, '?') + "|" + std::string(21, '9') +
                                    ";123\r\nD;1;<>;3\r\n");
}

TEST_F(FilesTest, AFileThatCannotBeCreatedIsReportedAndNothingIsSent) {
  // Without the drivers folder the file can't be created.
  std::filesystem::remove_all(machine.DriversDir());
  // With access control on, a save that went ahead would send entries as well, so the empty
  // request list means more.
  AddController().AccessControl = 1;
  mfc::ExpectMessageBox(IDOK, "could not be written");
  model->SaveAccData();
  EXPECT_TRUE(Requests().empty());
}

// The skipped lines fail in different ways: controller 7 doesn't exist, "X" is no rule letter, one
// line has only two semicolons and one is blank. The first line shows that leading blanks and a
// trailing comment do no harm.
TEST_F(FilesTest, LoadingKeepsTheFileOrderAndSkipsWrongLines) {
  AddController();
  AddController();
  Write(AccessFile(),
        "#VAC\r\n"
        "  A;1;;1   # dial-up accepted\r\n"
        "A;7;1234;1\r\n"  // no controller 7
        "X;1;1234;1\r\n"
        "A;1;1234\r\n"
        "\r\n"
        "A;1;0302;3\r\n"
        "D;1;0301|5;3\r\n"
        "A;1;0301;3\r\n"
        "A;1;1234;1\r\n"
        "D;1;1234;2\r\n"
        "D;2;;123\r\n");
  model->LoadAccData();
  const ControllerSettings& c = model->Controllers[0];
  EXPECT_EQ(c.DefaultAllowNdis, 1);
  EXPECT_EQ(c.DefaultAllowCom, 0);
  std::vector<std::string> order;
  for (const auto& e : c.AclList) order.push_back(e.Number + "|" + e.SubAddress + ":" + std::to_string(e.Allow));
  // The order is that of the file, not sorted, and 1234 stays in the list twice because duplicates
  // are not merged.
  EXPECT_EQ(order, (std::vector<std::string>{"0302|:1", "0301|5:0", "0301|:1", "1234|:1", "1234|:0"}));
  // The line for controller 2 has no number, so it sets defaults and adds no rule.
  EXPECT_TRUE(model->Controllers[1].AclList.empty());
}

// What the model writes, zelvwan reads: a deny rule with a wildcard before
// an accept rule of the same length refuses the caller, through a load and
// a save of the control panel as well.
TEST_F(FilesTest, ZelvwanReadsTheRulesInThePanelsOrder) {
  ControllerSettings& c = AddController();
  c.AccessControl = 1;
  c.DefaultAllowNdis = c.DefaultAllowCom = c.DefaultAllowCapi = 1;
  c.AclList = {Entry(0, "1?3", "", 4), Entry(1, "123", "", 4)};
  model->SaveAccData();
  // The load between two saves shows that a round trip neither reorders the rules nor changes the
  // defaults.
  model->LoadAccData();
  model->SaveAccData();
  std::string file = Read(AccessFile());
  EXPECT_EQ(file, "#VAC\r\nA;1;;123\r\nD;1;1?3;3\r\nA;1;123;3\r\n");
  // 123 fits the deny rule "1?3" before the accept rule is reached, so no connect indication
  // arrives. 456 fits no rule and gets one through the accepting default.
  for (std::string caller : {"123", "456"}) {
    SCOPED_TRACE(caller);
    zelvwan::testing::RigOptions o;
    o.adapters[0].controllerSettings.resize(1);
    // Set separately, because the file holds only the rules and not whether access control is on.
    o.adapters[0].controllerSettings[0].accessControl = 1;
    o.accessControlFile = file;
    zelvwan::testing::Rig rig(o);
    auto& capi = rig.AddProtocol(zelvwan::testing::TestProtocolSettings::Capi());
    zelvwan::testing::IncomingCall call;
    call.called = "1";
    call.calling = caller;
    zelvwan::testing::OfferCall(rig.Adapter(), call);
    rig.world.RunUntilIdle();
    EXPECT_EQ(capi.bindings[0]->Messages(capi::kConnectInd).size(), caller == "123" ? 0u : 1u);
  }
}

// ---- SMS centres ----

TEST_F(FilesTest, TheImportWritesTheCentreLinesAndPushesThem) {
  Write(machine.SystemDir() / "ZelvSMSC.ctl",
        "#SMSC list\r\n  0160 ; 4321;2;D1 centre  \r\n# a comment\r\n");
  // The SMS key doesn't exist yet, which is what sends the load to the import file.
  EXPECT_EQ(model->LoadSmsData(true), 1);
  EXPECT_EQ(model->SmsLoaded, 1);
  ASSERT_EQ(model->SmsCentres.size(), 1u);
  EXPECT_EQ(model->SmsCentres[0].Prefix, "0160");
  EXPECT_EQ(model->SmsCentres[0].SMSC, "4321");
  EXPECT_EQ(model->SmsCentres[0].Comment, "D1 centre");
  EXPECT_EQ(model->SmsCentres[0].ProtocolText, "TAP");
  EXPECT_TRUE(machine.Registry().Open("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvanour\\SMS\\SMSC1"));
  EXPECT_FALSE(machine.Registry().Open("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvanour\\SMS\\SMSC2"));
  EXPECT_EQ(Requests(), (std::vector<std::string>{"SMS c1 to2 0160:4321:2"}));
}

TEST_F(FilesTest, AnImportFileWithoutItsHeaderImportsNothing) {
  Write(machine.SystemDir() / "ZelvSMSC.ctl", "0160;4321;2;x\r\n");
  EXPECT_EQ(model->LoadSmsData(true), 0);
  EXPECT_EQ(model->SmsLoaded, 0);
  // SmsLoaded is still 0, so the save returns before it creates the key.
  model->SaveSmsData();
  EXPECT_FALSE(machine.Registry().Open("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvanour\\SMS"));
  EXPECT_TRUE(Requests().empty());
}

TEST_F(FilesTest, SavedCentresReplaceTheOldKeysAndTheRequestCarries39) {
  // Set by hand, since no load has run and the save would otherwise do nothing.
  model->SmsLoaded = 1;
  for (int i = 1; i <= 41; ++i) {
    SmsCentreEntry e;
    e.Prefix = "01" + std::to_string(i);
    e.SMSC = std::to_string(1000 + i);
    // Runs through the protocols 2 to 5; centre 2 gets 2 + 2 % 4 = 4, which the end of the test
    // expects.
    e.Protocol = 2 + i % 4;
    e.Comment = "centre " + std::to_string(i);
    model->SmsCentres.push_back(e);
  }
  model->SaveSmsData();
  EXPECT_TRUE(machine.Registry().Open("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvanour\\SMS\\SMSC41"));
  ASSERT_EQ(FakeConfigOf(machine).requests.size(), 1u);
  std::string line = Requests()[0];
  // Centre 39 is the last one in the request and 40 is left out, although the registry holds all
  // 41. The blank in the search text ties the match to the start of a centre.
  EXPECT_NE(line.find(" 0139:1039:"), std::string::npos);
  EXPECT_EQ(line.find(" 0140:"), std::string::npos);

  // Saving only two centres must remove the keys from SMSC3 on, which the first save wrote.
  std::vector<SmsCentreEntry> saved(model->SmsCentres.begin(), model->SmsCentres.begin() + 2);
  model->SmsCentres = saved;
  model->SaveSmsData();
  EXPECT_FALSE(machine.Registry().Open("HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelvanour\\SMS\\SMSC3"));
  // Import is allowed here but not used, because the SMS key exists.
  EXPECT_EQ(model->LoadSmsData(true), 2);
  EXPECT_EQ(model->SmsCentres[1].SMSC, "1002");
  EXPECT_EQ(model->SmsCentres[1].Protocol, 4);
  EXPECT_EQ(model->SmsCentres[1].Comment, "centre 2");
}

}  // namespace

/*
 * Exercises the COM-port operations and the settings printout on an emulated machine. The COM-port
 * tests fill its registry, call the model and compare the keys left behind or the names proposed.
 * The printout test instead installs a fake CAPI library, runs the full load and reads back the
 * file that the model wrote.
 */
#include "windows/zelvisdn/model/ConfigUtil.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/mfc/Headless.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/testing/FakeCapiLibrary.h"
#include "windows/zelvisdn/model/testing/ModelTest.h"

namespace {

constexpr const char* kParameters = "System\\CurrentControlSet\\Services\\ZelvCOM\\Parameters";

class ComPorts : public zelvisdn::testing::ModelTest {
 protected:
  explicit ComPorts(emu::OsKind os = emu::OsKind::kWin2000) : ModelTest(os) {
    // LoadParams, which otherwise calls InitConfigUtil, is not run here: Controllers stays empty,
    // and a test adds what it needs.
    model.FillSystemInfo();
    model.InitConfigUtil(&model);
  }
  emu::registry::KeyPtr Key(const std::string& path) {
    return machine.Registry().Create("HKEY_LOCAL_MACHINE\\" + path);
  }
  static ComPortEntry Port(const std::string& name, DWORD protocol = 0) {
    ComPortEntry p;
    p.COMPort = name;
    p.MSN = "4711";
    p.CallerID = "4711";
    p.Protocol = protocol;
    p.ModemComPort = "COM1";
    return p;
  }
  DataBrowserW2K model{app.get()};
};

TEST_F(ComPorts, AddingTakesTheFirstFreeKeyAndCreatesWhatIsMissing) {
  DWORD n = 0;
  ASSERT_TRUE(model.AddCOMPort(1, Port("COM5", kComProtocolAutoPort), kParameters, n));  // no Parameters key yet
  EXPECT_EQ(n, 1u);
  // The MC subkey is expected for the auto-port protocol and takes its value from ModemComPort.
  auto mc = machine.Registry().Open(std::string("HKLM\\") + kParameters + "\\Adapter1\\Port1\\MC");
  ASSERT_TRUE(mc);
  EXPECT_EQ(mc->FindValue("ModemComPort")->AsString(), "COM1");

  for (int i = 1; i <= 63; ++i) Key(std::string(kParameters) + "\\Adapter2\\Port" + std::to_string(i));
  // Of 63 keys only number 5 is missing, so the next port must fill the gap and not go on to
  // Port64.
  machine.Registry().Delete(std::string("HKLM\\") + kParameters + "\\Adapter2\\Port5");
  ASSERT_TRUE(model.AddCOMPort(2, Port("COM6"), kParameters, n));
  EXPECT_EQ(n, 5u);
  // The text of the whole registry is compared, so a refused port must leave no half-made key
  // anywhere.
  std::string before = machine.Registry().ToRegedit4();
  EXPECT_FALSE(model.AddCOMPort(2, Port("COM7"), kParameters, n));  // Port1 to Port63 exist
  EXPECT_EQ(machine.Registry().ToRegedit4(), before);
}

TEST_F(ComPorts, DeletingRemovesTheModemKeyFirst) {
  DWORD n = 0;
  ASSERT_TRUE(model.AddCOMPort(1, Port("COM5"), kParameters, n));
  // COM6 becomes Port2 with a modem subkey below it. On NT systems RegDeleteKey refuses a key that
  // still has subkeys, so that one has to go first.
  ASSERT_TRUE(model.AddCOMPort(1, Port("COM6", kComProtocolAutoPort), kParameters, n));
  EXPECT_FALSE(model.DeleteCOMPort(1, "COM9", kParameters));
  EXPECT_TRUE(model.DeleteCOMPort(1, "COM6", kParameters));
  auto adapter = machine.Registry().Open(std::string("HKLM\\") + kParameters + "\\Adapter1");
  ASSERT_TRUE(adapter);
  ASSERT_EQ(adapter->Subkeys().size(), 1u);
  EXPECT_EQ(adapter->Subkeys()[0]->Name(), "Port1");
  EXPECT_FALSE(model.DeleteCOMPort(2, "COM5", kParameters));
}

TEST_F(ComPorts, ProposalsStayWithinTheDriversPortTable) {
  auto arbiter = Key(regpath::kComNameArbiter);
  // One bit stands for one port, lowest bit first: 0xFF takes COM1 to COM8 and 0x01 takes COM9,
  // which leaves COM10.
  arbiter->SetBinary("ComDB", {0xFF, 0x01, 0, 0});
  std::string name;
  model.GetNextFreeCOMPort(name);
  EXPECT_EQ(name, "COM10");
  arbiter->SetBinary("ComDB", std::vector<std::uint8_t>(8, 0xFF));  // COM1 to COM64 taken
  model.GetNextFreeCOMPort(name);
  EXPECT_EQ(name, "");
}

class ComPorts98 : public ComPorts {
 protected:
  ComPorts98() : ComPorts(emu::OsKind::kWin98) {}
};

TEST_F(ComPorts98, FreeAndPhysicalPortNames) {
  auto serial = Key("Hardware\\DEVICEMAP\\SERIALCOMM");
  serial->SetString("Serial0", "COM1");
  serial->SetString("Serial1", "COM2");
  model.Controllers.resize(1);
  // COM1 and COM2 are taken by the hardware and COM3 by the model alone, so both sources must be
  // asked to arrive at COM4.
  model.Controllers[0].ComPorts = {Port("COM3")};
  std::string name;
  model.GetNextFreeCOMPort(name);
  EXPECT_EQ(name, "COM4");
  // The search goes on from the name passed in: empty gives the first port, COM1 gives COM2, and
  // after the last one the name comes back empty.
  name.clear();
  model.GetNextPhysicalCOMPort(name);
  EXPECT_EQ(name, "COM1");
  model.GetNextPhysicalCOMPort(name);
  EXPECT_EQ(name, "COM2");
  model.GetNextPhysicalCOMPort(name);
  EXPECT_EQ(name, "");
  model.Controllers[0].ComPorts = {Port("COM1")};
  model.GetNextPhysicalCOMPort(name);
  EXPECT_EQ(name, "");  // the first physical port is a virtual port's name too
}

class Printout : public zelvisdn::testing::ModelTest {};

TEST_F(Printout, AnotherMakersCapiPrintsTheHeaderTheProtocolsAndTheMsnsOnly) {
  auto text = [&](const char* maker) {
    zelvisdn::testing::FakeCapiOptions o;
    o.manufacturer = maker;
    zelvisdn::testing::FakeController c;
    o.controllers = {c};
    zelvisdn::testing::InstallFakeCapiLibrary(machine, o);
    DataBrowserW2K m(app.get());
    m.FillSystemInfo();
    m.LoadParams();
    // Set after LoadParams, which replaces the contents of Controllers.
    m.Controllers[0].MsnCapi = {"4711"};
    // The answer must be waiting before PrintSettings opens the dialog.
    mfc::ExpectFileDialog({true, "C:\\settings.log"});
    m.PrintSettings();
    // Binary mode keeps the \r\n line ends that the expectations compare.
    std::ifstream in(machine.HostPath("C:\\settings.log"), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  };
  std::string foreign = text("Other Maker");
  EXPECT_NE(foreign.find("Values for Controller 1\r\nB-Protocols:         $C7, $283, $95\r\n\r\nMSN-Settings\r\n"),
            std::string::npos)
      << foreign;
  EXPECT_NE(foreign.find("Count CAPI-MSN-Numbers:1\r\nEntry1 -> MSN: 4711\r\n"), std::string::npos);
  EXPECT_EQ(foreign.find("Access Control"), std::string::npos);
  EXPECT_EQ(foreign.find("CAPI-ManuFlag"), std::string::npos);

  std::string own = text("Zelvanour AG");
  EXPECT_NE(own.find("CAPI-ManuFlag:            Zelvanour Local CAPI\r\n"), std::string::npos) << own;
  EXPECT_NE(own.find("Name:                Vintorra USB U1  ( 1 )\r\n"), std::string::npos);
  EXPECT_NE(own.find("ID:                  $00070001\r\n"), std::string::npos);
  EXPECT_NE(own.find("Supp. COM X75:       Yes\r\n"), std::string::npos);
  EXPECT_NE(own.find("No Access Control entries configured"), std::string::npos);
  EXPECT_NE(own.find("Operating system:         W2000 Workstation\r\n"), std::string::npos);
}

}  // namespace

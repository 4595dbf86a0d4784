/*
 * The tests run the Windows 2000 and Windows 98 data browsers on an emulated registry. They
 * prepare keys directly, call the model to save, add or delete ports, and read the raw keys back,
 * so that the system's records, the driver's tree and the model are checked against one another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/mfc/Headless.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/testing/ModelTest.h"

namespace {

constexpr const char* kArbiter = "HKLM\\System\\CurrentControlSet\\Control\\COM Name Arbiter";

// Model and system are chosen together: the base is constructed first and sets up the machine for
// Os, and only then is the model built from the base's app. The constructor enters controller 1 by
// hand, so no CAPI library is needed.
template <class Model, emu::OsKind Os>
class Variant : public zelvisdn::testing::ModelTest {
 protected:
  Variant() : ModelTest(Os) {
    model.FillSystemInfo();
    model.InitConfigUtil(&model);
    ControllerSettings c;
    c.Controller.Controller = 1;
    model.Controllers.push_back(c);
  }
  static ComPortEntry Port(const std::string& name) {
    ComPortEntry p;
    p.COMPort = name;
    p.MSN = "4711";
    p.CallerID = "4711";
    return p;
  }
  ControllerSettings& Controller() { return model.Controllers[0]; }
  void SetComDb(std::vector<std::uint8_t> bytes) {
    machine.Registry().Create(kArbiter)->SetBinary("ComDB", bytes);
  }
  // Returns an empty vector both for a missing key and for a missing value.
  std::vector<std::uint8_t> ComDb() {
    auto key = machine.Registry().Open(kArbiter);
    const emu::registry::Value* v = key ? key->FindValue("ComDB") : nullptr;
    return v ? v->data : std::vector<std::uint8_t>{};
  }
  Model model{app.get()};
};

using W2KPorts = Variant<DataBrowserW2K, emu::OsKind::kWin2000>;
using W98Ports = Variant<DataBrowserW9x, emu::OsKind::kWin98>;

TEST_F(W2KPorts, TheNameMapFollowsThePortsOfTheController) {
  SetComDb(std::vector<std::uint8_t>(32, 0));
  // COM5 sets bit 4 of byte 0 (0x10) and COM12 bit 3 of byte 1 (0x08). COMX has no number and must
  // leave the map alone.
  Controller().ComPorts = {Port("COM5"), Port("COM12"), Port("COMX")};
  model.SaveControllerComData(Controller());
  std::vector<std::uint8_t> expected(32, 0);
  expected[0] = 0x10;
  expected[1] = 0x08;
  EXPECT_EQ(ComDb(), expected);
  // A renamed port gives its old name back.
  Controller().ComPorts[1].COMPort = "COM13";
  model.SaveControllerComData(Controller());
  // COM13 is bit 4 of byte 1; 0x18 here would mean that COM12 was still reserved.
  expected[1] = 0x10;
  EXPECT_EQ(ComDb(), expected);
  // A deleted port leaves the map, the tree and the model.
  EXPECT_TRUE(model.DeleteCOMPort(1, "COM5"));
  expected[0] = 0;
  EXPECT_EQ(ComDb(), expected);
  // COM13 and COMX remain.
  ASSERT_EQ(Controller().ComPorts.size(), 2u);
  EXPECT_EQ(Controller().ComPorts[0].COMPort, "COM13");
}

TEST_F(W2KPorts, AMapOfAnotherLengthKeepsItsBytesAndAMissingOneIsNotMade) {
  std::vector<std::uint8_t> longer(40, 0);
  // A mark in the last byte shows that the whole map is read and written back, not just the first
  // 32 bytes.
  longer[39] = 0xAA;
  SetComDb(longer);
  Controller().ComPorts = {Port("COM3")};
  model.SaveControllerComData(Controller());
  longer[0] = 0x04;
  EXPECT_EQ(ComDb(), longer);

  // The single byte has COM1 taken. Releasing COM3, still in the tree from the save before,
  // changes nothing in it, while COM12 needs byte 1 and makes the map grow to 32 bytes.
  SetComDb({0x01});
  Controller().ComPorts = {Port("COM12")};
  model.SaveControllerComData(Controller());
  std::vector<std::uint8_t> grown(32, 0);
  grown[0] = 0x01;
  grown[1] = 0x08;
  EXPECT_EQ(ComDb(), grown);

  // Only the value goes and the key stays, so the save can open the key but must not create a map.
  machine.Registry().Create(kArbiter)->DeleteValue("ComDB");
  model.SaveControllerComData(Controller());
  EXPECT_TRUE(ComDb().empty());
}

TEST_F(W98Ports, AddingWritesTheSystemsRecordsOnlyForAPortTheTreeTook) {
  // With two instances present the new one has to become VINCOM3, while the port is still number 1
  // in the driver's tree.
  for (const char* k : {"VINCOM1", "VINCOM2"}) machine.Registry().Create(std::string("HKLM\\Enum\\Root\\ports\\") + k);
  DWORD n = 0;
  ASSERT_TRUE(model.AddCOMPort(1, Port("COM7"), n));
  EXPECT_EQ(n, 1u);
  auto instance = machine.Registry().Open("HKLM\\Enum\\Root\\ports\\VINCOM3");
  ASSERT_TRUE(instance);
  EXPECT_EQ(instance->FindValue("FriendlyName")->AsString(), "Zelvanour (COM7)");
  EXPECT_EQ(instance->FindValue("Driver")->AsString(), "ports\\ZelvanourCOM");
  EXPECT_EQ(instance->FindValue("NoSetupUI")->AsDword(), 1u);
  EXPECT_EQ(instance->FindValue("ConfigFlags")->data, std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(machine.Registry().Open("HKLM\\Hardware\\DEVICEMAP\\SERIALCOMM")->FindValue("COM7")->AsString(), "COM7");

  // Fills the tree of controller 2 with 63 ports so that it refuses another. The refusal must
  // leave neither an instance nor a serial map value.
  for (int i = 1; i <= 63; ++i)
    machine.Registry().Create("HKLM\\System\\CurrentControlSet\\Services\\ZelvanourCOM\\Parameters\\Adapter2\\Port" +
                              std::to_string(i));
  EXPECT_FALSE(model.AddCOMPort(2, Port("COM8"), n));
  EXPECT_FALSE(machine.Registry().Open("HKLM\\Enum\\Root\\ports\\VINCOM4"));
  EXPECT_FALSE(machine.Registry().Open("HKLM\\Hardware\\DEVICEMAP\\SERIALCOMM")->FindValue("COM8"));
}

TEST_F(W98Ports, DeletingRemovesTheRecordsAndRenumbersTheTreeWithoutThePort) {
  DWORD n = 0;
  ASSERT_TRUE(model.AddCOMPort(1, Port("COM6"), n));
  ASSERT_TRUE(model.AddCOMPort(1, Port("COM7"), n));
  ASSERT_TRUE(model.AddCOMPort(1, Port("COM8"), n));
  // A foreign instance with the same port name stays.
  auto foreign = machine.Registry().Create("HKLM\\Enum\\Root\\ports\\OTHER1");
  foreign->SetString("Mfg", "Other");
  foreign->SetString("PortName", "COM7");
  // Reads the ports from the tree into the model, because the deletion rewrites the tree from the
  // model's list.
  model.LoadComData(Controller());
  ASSERT_EQ(Controller().ComPorts.size(), 3u);
  EXPECT_TRUE(model.DeleteCOMPort(1, "COM7"));
  EXPECT_FALSE(machine.Registry().Open("HKLM\\Hardware\\DEVICEMAP\\SERIALCOMM")->FindValue("COM7"));
  // COM7 was the second port added, so its instance is VINCOM2; OTHER1 has the same port name but
  // another maker.
  EXPECT_FALSE(machine.Registry().Open("HKLM\\Enum\\Root\\ports\\VINCOM2"));
  EXPECT_TRUE(machine.Registry().Open("HKLM\\Enum\\Root\\ports\\VINCOM1"));
  EXPECT_TRUE(machine.Registry().Open("HKLM\\Enum\\Root\\ports\\OTHER1"));
  // Loading again shows what the registry holds, not what the model remembered.
  model.LoadComData(Controller());
  std::vector<std::string> names;
  for (const auto& p : Controller().ComPorts) names.push_back(p.COMPort);
  EXPECT_EQ(names, (std::vector<std::string>{"COM6", "COM8"}));
  // COM8 has moved up to Port2, which leaves no Port3.
  EXPECT_TRUE(machine.Registry().Open(
      "HKLM\\System\\CurrentControlSet\\Services\\ZelvanourCOM\\Parameters\\Adapter1\\Port2"));
  EXPECT_FALSE(machine.Registry().Open(
      "HKLM\\System\\CurrentControlSet\\Services\\ZelvanourCOM\\Parameters\\Adapter1\\Port3"));
}

}  // namespace

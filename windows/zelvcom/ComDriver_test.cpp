// Start-up from the registry, the port objects and their names, open
// before a binding, deletion and unload.
#include <gtest/gtest.h>

#include "platform/nt/EventLog.h"
#include "platform/nt/IoUser.h"
#include "platform/nt/ServiceLoader.h"
#include "windows/zelvcom/ComDriver.h"
#include "windows/zelvcom/Module.h"
#include "windows/zelvcom/testing/ComBench.h"

namespace {

using namespace zelvcom::testing;

std::string SerialCommValue(emu::Machine& m, const std::string& name) {
  std::lock_guard lock(m.Registry().Mutex());
  auto key = m.Registry().Open("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM");
  const emu::registry::Value* v = key ? key->FindValue(name) : nullptr;
  return v && v->AsString() ? *v->AsString() : std::string("<none>");
}

NTSTATUS OpenStatus(ComRig& rig, const std::string& com) {
  SerialClient c(rig.machine, com);
  return c.Open();
}

// Fields not set here keep the defaults of PortSetting, so a test can spoil a single field
// afterwards and know what made the difference.
PortSetting Port(unsigned adapter, unsigned key, std::string com) {
  PortSetting p;
  p.adapter = adapter;
  p.portKey = key;
  p.comPort = std::move(com);
  return p;
}

TEST(ComDriver, AnOpenedPortAnswersTheInterpreter) {
  ComRig rig;
  ASSERT_TRUE(rig.Loaded());
  SerialClient com(rig.machine, "COM3");
  ASSERT_EQ(com.Open(), STATUS_SUCCESS);
  com.KeepReading();
  ASSERT_EQ(com.Write("AT\r"), STATUS_SUCCESS);
  // The exact match also shows that the command is not echoed ahead of the answer.
  EXPECT_EQ(com.Text(), "\r\nOK\r\n");
}

// Which registry keys make ports, and with what.
TEST(ComDriver, PortsComeFromTheRegistryKeysThatAreWhole) {
  ComRigOptions o;
  // Lower case is accepted, but the SERIALCOMM value must read "COM4".
  PortSetting lower = Port(1, 2, "com4");
  PortSetting wrongName = Port(1, 3, "XYZ5");
  PortSetting disabled = Port(1, 4, "COM6");
  disabled.enable = 0;
  PortSetting badProtocol = Port(1, 5, "COM7");
  // An out-of-range protocol does not cost the port: COM7 is still made and falls back to
  // PROT_X75, as checked below.
  badProtocol.protocol = 20;
  // COM70 is missing from the cases below; only the totals of 4 would reveal a port made for it.
  PortSetting beyondTable = Port(1, 6, "COM70");
  PortSetting noMsn = Port(1, 7, "COM11");
  noMsn.omit = {"MSN"};
  PortSetting unbound = Port(2, 1, "COM9");  // controller 2 does not exist
  PortSetting same = Port(2, 2, "COM3");     // COM3 once more
  o.ports = {Port(1, 1, "COM3"), lower, wrongName, disabled, badProtocol, beyondTable, noMsn, unbound, same};
  ComRig rig(o);
  ASSERT_TRUE(rig.Loaded());
  struct Case {
    unsigned com;
    bool exists;
  } cases[] = {{3, true}, {4, true}, {5, false}, {6, false}, {7, true}, {11, false}, {9, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("COM" + std::to_string(c.com));
    EXPECT_EQ(rig.Port(c.com) != nullptr, c.exists);
    EXPECT_EQ(SerialCommValue(rig.machine, "Serial" + std::to_string(c.com)),
              c.exists ? "COM" + std::to_string(c.com) : std::string("<none>"));
  }
  {
    emu::ContextScope scope(&rig.machine);
    // The four are COM3, COM4, COM7 and COM9; the second COM3 must not be counted.
    EXPECT_EQ(IoGetConfigurationInformation()->SerialCount, 4u);
  }
  EXPECT_EQ(rig.Port(7)->ConfiguredProtocol, zelvcom::PROT_X75);
  EXPECT_EQ(rig.Port(3)->Controller, 1);  // the first key kept its name
  auto& log = emu::nt::EventLogOf(rig.machine);
  EXPECT_EQ(log.Count(zelvcom::EVT_PORT_ADDED), 4u);
  // An ASSERT, because the next line takes element 0 of the list.
  ASSERT_EQ(log.Count(zelvcom::EVT_NAME_COLLISION), 1u);
  EXPECT_EQ(log.Format(*log.WithCode(zelvcom::EVT_NAME_COLLISION)[0]), "Name collision for device \\Device\\Serial3!\r\n");
  std::string started;
  // The event code alone does not identify the driver, so entries are also matched by source. With
  // no match the string stays empty and the comparison fails.
  for (const auto* e : log.WithCode(zelvcom::EVT_DRIVER_STARTED))
    if (e->source == zelvcom::ServiceName(rig.machine)) started = log.Format(*e);
  EXPECT_EQ(started, "ComDriver Build 145 (Mar 12 2004@09:15:33) started.\r\n");

  EXPECT_EQ(OpenStatus(rig, "COM4"), STATUS_SUCCESS);
  EXPECT_EQ(OpenStatus(rig, "COM9"), STATUS_OPEN_FAILED);  // no binding owns controller 2
}

// Adapter 1 has a key and adapter 2 has none, so the search ends there and the key under adapter 3
// makes no port.
TEST(ComDriver, AdaptersAfterTheFirstMissingOneAreNotLookedAt) {
  ComRigOptions o;
  o.ports = {Port(1, 1, "COM3"), Port(3, 1, "COM5")};
  ComRig rig(o);
  EXPECT_NE(rig.Port(3), nullptr);
  EXPECT_EQ(rig.Port(5), nullptr);
}

TEST(ComDriver, AnOpenPortIsNotDeletedAndUnloadRemovesEveryName) {
  ComRigOptions o;
  o.ports = {Port(1, 1, "COM3"), Port(1, 2, "COM4")};
  ComRig rig(o);
  SerialClient com(rig.machine, "COM3");
  ASSERT_EQ(com.Open(), STATUS_SUCCESS);
  {
    emu::ContextScope scope(&rig.machine);
    emu::nt::IrqlScope irql(PASSIVE_LEVEL);
    // The refusal must come before anything is torn down, since COM3 has to go on answering
    // commands below.
    EXPECT_EQ(zelvcom::DeleteCOMPort(rig.Port(3)->DeviceObject), STATUS_DEVICE_BUSY);
    EXPECT_EQ(zelvcom::DeleteCOMPort(rig.Port(4)->DeviceObject), STATUS_SUCCESS);
  }
  EXPECT_EQ(rig.Port(4), nullptr);
  EXPECT_EQ(SerialCommValue(rig.machine, "Serial4"), "<none>");
  // The name itself is gone, unlike COM9 in the test above, which exists but fails to open.
  EXPECT_EQ(OpenStatus(rig, "COM4"), STATUS_OBJECT_NAME_NOT_FOUND);
  com.KeepReading();
  com.Write("AT\r");
  EXPECT_EQ(com.Text(), "\r\nOK\r\n");  // the open port is untouched

  std::string service = zelvcom::ServiceName(rig.machine);
  // The open handle on COM3 blocks the unload and leaves the driver loaded, so the same call can
  // succeed after Close.
  EXPECT_EQ(emu::nt::UnloadDriver(rig.machine, service), STATUS_INVALID_DEVICE_STATE);
  com.Close();
  EXPECT_EQ(emu::nt::UnloadDriver(rig.machine, service), STATUS_SUCCESS);
  EXPECT_EQ(SerialCommValue(rig.machine, "Serial3"), "<none>");
  EXPECT_EQ(OpenStatus(rig, "COM3"), STATUS_OBJECT_NAME_NOT_FOUND);
  emu::ContextScope scope(&rig.machine);
  // Deletion took COM4 off the count and the unload COM3, so each port must be subtracted exactly
  // once.
  EXPECT_EQ(IoGetConfigurationInformation()->SerialCount, 0u);
}

}  // namespace

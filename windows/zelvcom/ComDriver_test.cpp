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

[[maybe_unused]] std::string SerialCommValue(emu::Machine& m, const std::string& name) {
  std::lock_guard lock(m.Registry().Mutex());
  auto key = m.Registry().Open("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM");
  const emu::registry::Value* v = key ? key->FindValue(name) : nullptr;
  return v && v->AsString() ? *v->AsString() : std::string("<none>");
}

TEST(ComDriver, AnOpenedPortAnswersTheInterpreter) {
  ComRig rig;
  ASSERT_TRUE(rig.Loaded());
  SerialClient com(rig.machine, "COM3");
  ASSERT_EQ(com.Open(), STATUS_SUCCESS);
  com.KeepReading();
  ASSERT_EQ(com.Write("AT\r"), STATUS_SUCCESS);
  EXPECT_EQ(com.Text(), "\r\nOK\r\n");
}

}  // namespace

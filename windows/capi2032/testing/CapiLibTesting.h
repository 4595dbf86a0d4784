#pragma once
// A Windows machine with capi2032 installed and, when asked, the fake CAPI
// device, for the tests of the library and of CAPI applications.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/nt/IoUser.h"
#include "platform/win32/Debug.h"
#include "platform/win32/Loader.h"
#include "platform/win32/Win32Testing.h"
#include "windows/capi2032/Capi2032.h"
#include "windows/capi2032/testing/FakeCapiDevice.h"
#include "windows/capitrace/CapiMessage.h"

namespace capi2032::testing {

class CapiLibTest : public ::testing::Test {
 protected:
  explicit CapiLibTest(emu::OsKind os = emu::OsKind::kWin2000) : t(os) { t.machine.InstallModule(Capi2032Module()); }

  emu::Machine& machine() { return t.machine; }
  FakeCapiControl& fake() { return FakeCapiOf(t.machine); }

  void InstallDevice(FakeCapiOptions options = {}) {
    ASSERT_EQ(InstallFakeCapiDevice(t.machine, std::move(options)), STATUS_SUCCESS);
  }
  void SetTraceValue(DWORD value) {
    std::lock_guard lock(t.machine.Registry().Mutex());
    t.machine.Registry().Create("HKLM\\SOFTWARE\\Zelvanour\\Trace\\CapiDLL")->SetDword("Trace", value);
  }
  HMODULE Load() {
    HMODULE h = LoadLibraryA("capi2032.dll");
    EXPECT_NE(h, nullptr);
    return h;
  }
  // Runs fn in a new process of the machine.
  emu::Process& InProcess(const std::string& name, const std::function<void()>& fn, bool admin = false) {
    emu::Process& p = t.StartProcess(name, admin);
    emu::ContextScope scope(&t.machine, &p);
    fn();
    return p;
  }
  std::vector<std::string> Debugger() const {
    std::vector<std::string> lines;
    for (const auto& l : emu::win32::DebuggerOutput(const_cast<emu::Machine&>(t.machine))) lines.push_back(l.text);
    return lines;
  }

  // A message in the device form with the controller's view: the fake
  // sets the ApplID when it delivers it.
  static std::vector<std::uint8_t> Message(std::uint16_t command, std::uint16_t number, std::uint32_t address,
                                           std::uint16_t info) {
    std::vector<std::uint8_t> m(32);
    capi::MessageWriter w(m.data(), m.size());
    w.Begin(0, command, number).U32(address).U16(info);
    m.resize(w.Finish());
    return m;
  }
  static std::vector<std::uint8_t> DataInd(std::uint32_t ncci, std::uint16_t handle,
                                           const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> m(22 + data.size());
    capi::DataB3Fields f;
    f.ncci = ncci;
    f.dataHandle = handle;
    m.resize(capi::WriteDataB3WithData(m.data(), m.size(), 0, capi::kInd, 7, f, data));
    return m;
  }

  emu::win32::testing::TestMachine t;
};

}  // namespace capi2032::testing

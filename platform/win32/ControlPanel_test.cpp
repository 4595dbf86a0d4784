/*
 * Runs the control panel host against a fake applet module installed in a test machine. The
 * applet's entry point records each message with its first parameter in a log kept per machine.
 * The tests compare that log, the applet data and the loaded state of the module with what they
 * expect, and also call a second export without the applet protocol.
 */
#include "platform/win32/ControlPanel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/Loader.h"
#include "platform/win32/Win32Testing.h"

namespace {

using emu::win32::testing::TestMachine;

struct Calls {
  std::vector<std::string> log;
  LONG initAnswer = 1;
};
Calls& Log() { return emu::ThisMachine().Local<Calls>(); }

LONG SampleApplet(HWND, UINT msg, LPARAM p1, LPARAM p2) {
  Log().log.push_back(std::to_string(msg) + ":" + std::to_string(p1));
  switch (msg) {
    case CPL_INIT: return Log().initAnswer;
    case CPL_GETCOUNT: return 2;
    case CPL_NEWINQUIRE: {
      auto* info = reinterpret_cast<NEWCPLINFOA*>(p2);
      info->dwSize = sizeof *info;
      // lData becomes 10 for applet 0 and 11 for applet 1. CPL_DBLCLK returns the value it is
      // handed, so 11 from DoubleClick(1) shows that the host gives an applet its own lData back.
      info->lData = 10 + p1;
      std::strcpy(info->szName, p1 ? "Second" : "First");
      std::strcpy(info->szInfo, "Changes things");
      return 0;
    }
    case CPL_DBLCLK: return static_cast<LONG>(p2);
    default: return 0;
  }
}

LONG Config() {
  Log().log.push_back("config");
  return 1;
}

class ControlPanelHost : public ::testing::Test {
 protected:
  ControlPanelHost() {
    t.machine.InstallModule({"sample.cpl", {{"CPlApplet", emu::AsProc(SampleApplet)}, {"Config", emu::AsProc(Config)}}, {}});
  }
  TestMachine t{emu::OsKind::kWin2000};
};

TEST_F(ControlPanelHost, DrivesTheAppletsThroughTheirMessages) {
  emu::win32::ControlPanel panel;
  ASSERT_TRUE(panel.Open("sample.cpl"));
  ASSERT_EQ(panel.Applets().size(), 2u);
  EXPECT_EQ(panel.Applets()[1].name, "Second");
  EXPECT_EQ(panel.Applets()[0].info, "Changes things");
  EXPECT_EQ(panel.DoubleClick(1), 11);
  EXPECT_TRUE(emu::win32::IsModuleLoaded("sample.cpl"));
  panel.Close();
  EXPECT_FALSE(emu::win32::IsModuleLoaded("sample.cpl"));
  // Entries read message:p1. Init and count come first, then an inquiry per applet, the double
  // click on applet 1, a stop per applet and one exit.
  EXPECT_EQ(Log().log, (std::vector<std::string>{"1:0", "2:0", "8:0", "8:1", "5:1", "6:0", "6:1", "7:0"}));
}

TEST_F(ControlPanelHost, RefusedInitAndMissingPiecesLeaveNothingLoaded) {
  emu::win32::ControlPanel panel;
  // With a zero answer to CPL_INIT, Open must fail and unload the module it had loaded to ask.
  Log().initAnswer = 0;
  EXPECT_FALSE(panel.Open("sample.cpl"));
  EXPECT_FALSE(emu::win32::IsModuleLoaded("sample.cpl"));
  EXPECT_FALSE(panel.Open("missing.cpl"));
  t.machine.InstallModule({"noentry.cpl", {}, {}});
  EXPECT_FALSE(panel.Open("noentry.cpl"));
  EXPECT_FALSE(emu::win32::IsModuleLoaded("noentry.cpl"));
}

TEST_F(ControlPanelHost, AnotherProgramCallsTheSecondExport) {
  LONG result = 0;
  EXPECT_TRUE(emu::win32::CallLibraryExport("sample.cpl", "Config", &result));
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(emu::win32::CallLibraryExport("sample.cpl", "Missing"));
  EXPECT_FALSE(emu::win32::IsModuleLoaded("sample.cpl"));
  EXPECT_EQ(Log().log, (std::vector<std::string>{"config"}));
}

}  // namespace

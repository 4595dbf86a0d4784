// The applet as the control panel and other programs run it: its messages,
// the start routine up to the window, the rights probe and the connection
// mode.
#include "windows/zelvisdn/Applet.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/mfc/Headless.h"
#include "platform/mfc/UiThread.h"
#include "platform/mfc/WinUser.h"
#include "platform/nt/NtDef.h"
#include "platform/win32/ControlPanel.h"
#include "platform/win32/Installation.h"
#include "platform/win32/Loader.h"
#include "platform/win32/Win32Testing.h"
#include "windows/zelvisdn/StandIns.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvisdn/model/testing/FakeCapiLibrary.h"
#include "windows/zelvisdn/model/testing/FakeConfigDevice.h"
#include "windows/zelvisdn/pages/Resource.h"

namespace {

class AppletTest : public ::testing::Test {
 protected:
  // Everything the applet looks for is installed before the panel loads it at the end. The flag
  // decides whether the process runs as an administrator.
  explicit AppletTest(bool admin = true)
      : disk_(emu::win32::testing::FreshTempDir("applet")),
        machine(world.AddMachine({"zelvpc", emu::OsKind::kWin2000, disk_})),
        process(machine.StartProcess("control.exe", {admin ? "admin" : "user", admin})) {
    emu::win32::InstallWindows(machine);
    machine.InstallModule(zelvisdn::ZelvIsdnModule());
    zelvisdn::testing::FakeCapiOptions capi;
    capi.controllers = {zelvisdn::testing::FakeController{}};
    zelvisdn::testing::InstallFakeCapiLibrary(machine, capi);
    EXPECT_EQ(zelvisdn::testing::InstallFakeConfigDevice(machine), STATUS_SUCCESS);
    scope_ = std::make_unique<emu::ContextScope>(&machine, &process);
    // Failures reported by the framework become test failures instead of passing unnoticed.
    mfc::SetFailureHook([](const std::string& message) { ADD_FAILURE() << message; });
    ui = std::make_unique<mfc::UiThread>("control panel");
    ui->Run([&] { ASSERT_TRUE(panel.Open(zelvisdn::kModuleName)); });
  }
  // The panel is closed on the thread that opened it, then that thread ends, and only then does
  // the machine context go away. The directory is removed last.
  ~AppletTest() override {
    ui->Run([&] { panel.Close(); });
    ui.reset();
    scope_.reset();
    // With an error code, remove_all reports a file it cannot delete without throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(disk_, ec);
  }
  // Runs before the destructor, so every expected box must have appeared by the end of the test
  // body.
  void TearDown() override { EXPECT_EQ(mfc::PendingMessageBoxAnswers(), 0u) << "message boxes were expected but never came"; }

  // Double-clicks the applet; a main window left open for the user's hands
  // is closed with Cancel.
  void Open() {
    // A mainWindow hook that returns a result leaves no visible window, so the Cancel click below
    // is skipped for it.
    ui->Run([&] { panel.DoubleClick(0); });
    HWND window = mfc::FindDialogByTemplate(IDD_CONFIG_MAIN);
    if (window && ::IsWindowVisible(window)) ui->Click(window, IDCANCEL);
  }
  // Read in binary so that the \r\n line ends can be compared exactly; a log that was never
  // written gives an empty string.
  std::string ActivityLog() {
    std::ifstream in(machine.SystemDir() / "Zelvanour.log", std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Gives 0 when the key or value is absent or is not a DWORD, so a test expecting mode 1 or
  // higher also proves that the value was written.
  DWORD StoredMode() {
    auto key = machine.Registry().Open("HKLM\\SOFTWARE\\Zelvanour");
    const auto* v = key ? key->FindValue("LastConnectionMode") : nullptr;
    return v && v->AsDword() ? *v->AsDword() : 0;
  }
  AppletStandIns& standIns() { return StandIns(); }

 private:
  // Declared ahead of the machine because members are initialised in declaration order and the
  // machine is created on this path.
  std::filesystem::path disk_;

 public:
  emu::World world;
  emu::Machine& machine;
  emu::Process& process;
  std::unique_ptr<mfc::UiThread> ui;
  emu::win32::ControlPanel panel;

 private:
  std::unique_ptr<emu::ContextScope> scope_;
};

TEST_F(AppletTest, TheControlPanelFindsOneAppletWithItsTexts) {
  ASSERT_EQ(panel.Applets().size(), 1u);
  EXPECT_EQ(panel.Applets()[0].name, "Corvano");
  EXPECT_EQ(panel.Applets()[0].info, "Changes the settings for Zelvanour products");
  EXPECT_NE(panel.Applets()[0].icon, nullptr);
  // Starting at -1, which neither message answers, shows that both values came from the applet.
  // Message 9 lies just past CPL_NEWINQUIRE, which is 8, and so reaches the default case.
  LONG inquire = -1, unknown = -1;
  ui->Run([&] {
    inquire = panel.Send(CPL_INQUIRE);
    unknown = panel.Send(9);
  });
  EXPECT_EQ(inquire, 0);
  EXPECT_EQ(unknown, 1);
}

TEST_F(AppletTest, ADoubleClickRunsTheStartRoutineUpToTheWindow) {
  mfc::SetKeyDown(VK_CONTROL, true);
  int controllers = -1;
  bool applyAfterChange = false;
  // The hook acts in place of the user while the window exists, and its return value is the button
  // that ends the window.
  standIns().mainWindow = [&](CConfigMainDlg& window, CConfigApp& app) {
    controllers = static_cast<int>(app.Model->Controllers.size());
    EXPECT_EQ(app.MainWindow, &window);
    EXPECT_EQ(app.Admin, 1);
    // The change is flagged first, since the test is about Apply becoming usable after a change.
    app.SetModified(true);
    applyAfterChange = ::IsWindowEnabled(::GetDlgItem(window.m_hWnd, IDC_APPLY));
    return IDOK;
  };
  Open();
  mfc::SetKeyDown(VK_CONTROL, false);
  EXPECT_EQ(standIns().windowsOpened, 1);
  EXPECT_EQ(controllers, 1);
  EXPECT_TRUE(applyAfterChange);
  EXPECT_EQ(StoredMode(), 1u);  // the maker's CAPI library is installed: own adapters
  // The rights probe creates this key to test write access and must take it away again when it was
  // not there before.
  EXPECT_FALSE(machine.Registry().Open("HKLM\\System\\CurrentControlSet\\Services\\TestVinCPL"));
  std::string log = ActivityLog();
  EXPECT_NE(log.find("\tStart\tCorvanis CPL started\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Trace: 1, UseCapi: 1, Admin: 1, PTP: 0, Language: -1, ShowAll: 0"), std::string::npos);
  EXPECT_NE(log.find("Operating System: Windows 2000, Add.Info: "), std::string::npos);
  EXPECT_NE(log.find("Config Possible: 1"), std::string::npos);
  // The whole list is compared, so any further request to the driver during start-up would fail
  // here.
  EXPECT_EQ(zelvisdn::testing::RequestLines(zelvisdn::testing::FakeConfigOf(machine)),
            (std::vector<std::string>{"CHECK_LOCK c1"}));
}

// The counterpart of the clean-up check above: the probe may delete only a key it made itself, or
// it would destroy a service entry that someone else owns.
TEST_F(AppletTest, AProbeKeyThatWasThereStays) {
  machine.Registry().Create("HKLM\\System\\CurrentControlSet\\Services\\TestVinCPL")->SetDword("Start", 3);
  Open();
  EXPECT_TRUE(machine.Registry().Open("HKLM\\System\\CurrentControlSet\\Services\\TestVinCPL"));
  EXPECT_EQ(standIns().windowsOpened, 1);
}

TEST_F(AppletTest, ShiftShowsTheDebugDialogAndTheRunTakesItsFlags) {
  mfc::SetKeyDown(VK_SHIFT, true);
  // Starts at -1 so that the 0 expected at the end can only come from the hook having run.
  int controllers = -1;
  BYTE trace = 0;
  standIns().mainWindow = [&](CConfigMainDlg&, CConfigApp& app) {
    controllers = static_cast<int>(app.Model->Controllers.size());
    trace = app.Trace;
    return IDCANCEL;
  };
  // Posted rather than run through Open(), because the debug dialog has to be found and answered
  // while the start routine is still under way.
  ui->Post([&] { panel.DoubleClick(0); });
  ui->Settle();
  HWND debug = mfc::FindDialogByTemplate(IDD_DEBUG);
  ASSERT_TRUE(debug);
  ui->Click(debug, IDC_DEBUG_LOG_FILE);
  ui->Click(debug, IDC_DEBUG_NO_CAPI);
  ui->Click(debug, IDOK);
  mfc::SetKeyDown(VK_SHIFT, false);
  EXPECT_EQ(trace, 1);
  EXPECT_EQ(controllers, 0);  // the CAPI library was not to be loaded
}

TEST_F(AppletTest, ShiftAndControlTogetherActAsControl) {
  mfc::SetKeyDown(VK_SHIFT, true);
  mfc::SetKeyDown(VK_CONTROL, true);
  // Open() answers only the main window, so one opened window shows that no debug dialog held up
  // the run.
  Open();
  mfc::SetKeyDown(VK_SHIFT, false);
  mfc::SetKeyDown(VK_CONTROL, false);
  EXPECT_EQ(standIns().windowsOpened, 1);
  EXPECT_NE(ActivityLog().find("Corvanis CPL started"), std::string::npos);
}

TEST_F(AppletTest, AnotherProgramCallsZelvanourConfig) {
  LONG result = 0;
  // Called by export name, as a foreign program would do it. No key is held, so the log entry
  // checked below comes from the export's own Trace setting.
  ui->Run([&] { EXPECT_TRUE(emu::win32::CallLibraryExport(zelvisdn::kModuleName, "ZelvanourConfig", &result)); });
  ui->Click(mfc::FindDialogByTemplate(IDD_CONFIG_MAIN), IDCANCEL);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(standIns().windowsOpened, 1);
  EXPECT_NE(ActivityLog().find("Corvanis CPL started"), std::string::npos);  // it switches the log on
}

// A normal double click and the catch in CPlApplet both answer 0, so the expected message box is
// what shows that the exception was met and its text passed on.
TEST_F(AppletTest, NothingTheRunRaisesReachesTheControlPanel) {
  standIns().mainWindow = [](CConfigMainDlg&, CConfigApp&) -> int { throw std::runtime_error("window failed"); };
  mfc::ExpectMessageBox(IDOK, "Throwing Exception in DataBrowser!\nNumber: $0\nText: window failed");
  LONG answer = -1;
  ui->Run([&] { answer = panel.DoubleClick(0); });
  EXPECT_EQ(answer, 0);
}

class AppletAsUser : public AppletTest {
 protected:
  // TEST_F constructs its fixture without arguments, so a process without administrator rights
  // needs a class of its own.
  AppletAsUser() : AppletTest(false) {}
};

TEST_F(AppletAsUser, IsWarnedOnceAndGetsNoApply) {
  // Both start as true, so the test fails if the hook never runs. OK and Apply must stay disabled
  // even after SetModified(true).
  bool apply = true, ok = true;
  standIns().mainWindow = [&](CConfigMainDlg& window, CConfigApp& app) {
    EXPECT_EQ(app.Admin, 0);
    app.SetModified(true);
    apply = ::IsWindowEnabled(::GetDlgItem(window.m_hWnd, IDC_APPLY));
    ok = ::IsWindowEnabled(::GetDlgItem(window.m_hWnd, IDOK));
    return IDCANCEL;
  };
  mfc::ExpectMessageBox(IDOK, "You have no rights to change system registry values.");
  Open();
  EXPECT_FALSE(apply);
  EXPECT_FALSE(ok);
  ASSERT_EQ(mfc::MessageBoxes().size(), 1u);  // the driver's refused lock check is no "active connection"
  EXPECT_EQ(mfc::MessageBoxes()[0].caption, "Corvano");
  // The mask drops the button bits, leaving only the icon to compare.
  EXPECT_EQ(mfc::MessageBoxes()[0].type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));
}

// ---- the connection mode ------------------------------------------------------

class ConnectionMode : public AppletTest {
 protected:
  // The user of the search cancels it unless a test says otherwise.
  ConnectionMode() {
    // A default ServerChoice counts as a cancelled search, so a test that reaches the search
    // unexpectedly ends without a window.
    standIns().serverSearch = [](CConfigApp&) { return ServerChoice{}; };
  }
  // Writes the server entry of a sharing client, which makes the client count as installed and
  // supplies the address and port passed to serverQuery.
  void SharingClient(DWORD address, DWORD port) {
    auto key = machine.Registry().Create("HKLM\\SOFTWARE\\Zelvanour\\VinShare Client\\1.0\\Server");
    key->SetDword("IPAddress", address);
    key->SetDword("Port", port);
  }
  // Seeds the same value that StoredMode() reads back.
  void StoreMode(DWORD mode) { machine.Registry().Create("HKLM\\SOFTWARE\\Zelvanour")->SetDword("LastConnectionMode", mode); }
};

TEST_F(ConnectionMode, NothingInstalledAndNoModeAsksForAServer) {
  zelvisdn::testing::FakeCapiOptions bare;
  bare.versionResource = false;
  // Replaces the fixture's library with one that has no version resource, so it is not taken for
  // the maker's and mode 1 is not chosen.
  zelvisdn::testing::InstallFakeCapiLibrary(machine, bare);
  StoreMode(7);  // out of range: none
  mfc::ExpectMessageBox(IDOK, "Please choose a new server connection.");
  Open();
  EXPECT_EQ(standIns().searchesRun, 1);
  EXPECT_EQ(standIns().windowsOpened, 0);  // the search was cancelled
  EXPECT_EQ(mfc::MessageBoxes()[0].caption, "ZelvISDN");
}

TEST_F(ConnectionMode, AServerOfAnotherTypeSendsTheUserToTheSearch) {
  SharingClient(0xC0A80105, 3601);
  // Confirms only the address and port from the registry, so the query also proves that both were
  // read correctly.
  standIns().serverQuery = [](DWORD address, WORD port, WORD& type) {
    type = 1;
    return address == 0xC0A80105 && port == 3601;
  };
  // The search answers with a chosen server, mode 3 and a new address and port; the checks below
  // expect all three values to be stored in place of the old ones.
  standIns().serverSearch = [](CConfigApp&) { return ServerChoice{true, 3, 0x0A000001, 2000}; };
  mfc::ExpectMessageBox(IDOK, "The ServerType has changed.");
  Open();  // no stored mode, a sharing client: mode 2, which a server of type 1 does not confirm
  EXPECT_EQ(StoredMode(), 3u);
  EXPECT_EQ(standIns().windowsOpened, 1);
  auto server = machine.Registry().Open("HKLM\\SOFTWARE\\Zelvanour\\VinShare Client\\1.0\\Server");
  EXPECT_EQ(server->FindValue("IPAddress")->AsDword(), 0x0A000001u);
  EXPECT_EQ(server->FindValue("Port")->AsDword(), 2000u);
}

// A server confirms a mode when its type is the mode less 2: type 1 for mode 3 and type 2 for mode
// 4. Neither pass may run the search or alter the stored mode.
TEST_F(ConnectionMode, ModesThatTheServerConfirms) {
  for (DWORD mode : {3u, 4u}) {
    SharingClient(0xC0A80105, 3601);
    StoreMode(mode);
    standIns().serverQuery = [mode](DWORD, WORD, WORD& type) {
      type = static_cast<WORD>(mode - 2);
      return true;
    };
    // The counter adds up over both passes, so it is cleared to expect exactly one window in each.
    standIns().windowsOpened = 0;
    Open();
    EXPECT_EQ(standIns().windowsOpened, 1) << mode;
    EXPECT_EQ(standIns().searchesRun, 0) << mode;
    EXPECT_EQ(StoredMode(), mode);
  }
}

TEST_F(ConnectionMode, ABrokenClientInstallationOpensNoWindow) {
  // Only the client's top key exists, without the server entry below it. With mode 2 stored, the
  // run must stop at the message and not fall back to the search.
  machine.Registry().Create("HKLM\\SOFTWARE\\Zelvanour\\VinShare Client");
  StoreMode(2);
  mfc::ExpectMessageBox(IDOK, "Please re-install the VinShare Client software.");
  Open();
  EXPECT_EQ(standIns().windowsOpened, 0);
  EXPECT_EQ(standIns().searchesRun, 0);
}

}  // namespace

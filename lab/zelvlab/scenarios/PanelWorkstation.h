#pragma once
// What the control-panel scenarios share: a workstation with a Vintorra USB
// adapter installed as its INF leaves it (the adapter named "ZelvanourWAN"),
// the CAPI stack and the applet ZelvISDN.cpl; and a run of the applet from
// the control panel by a user, whose main window is the stand-in that the
// scenario acts in as that user.
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/scenarios/CapiWorkstation.h"
#include "platform/mfc/Headless.h"
#include "platform/mfc/UiThread.h"
#include "platform/mfc/WinUser.h"
#include "platform/win32/ControlPanel.h"
#include "platform/win32/Installation.h"
#include "windows/zelvisdn/Applet.h"
#include "windows/zelvisdn/StandIns.h"
#include "windows/zelvisdn/model/DataBrowser.h"
#include "windows/zelvwan/core/Adapter.h"
#ifdef ZELVLAB_PICTURES
#include "platform/screens/Scene.h"
#endif

namespace lab::panel {

inline emu::Machine& BuildPanelWorkstation(emu::World& world, sim::isdn::Exchange& exchange, sim::isdn::LineId line,
                                           const std::string& name, emu::OsKind os, const std::filesystem::path& disks,
                                           sim::usbadapter::VinUsbAdapter** device = nullptr) {
  auto profile = os == emu::OsKind::kWinNT4 ? lab::windows::WindowsNT4(name) : lab::windows::Windows2000(name);
  profile.adapter.deviceName = "ZelvanourWAN";
  // The co-installer numbers a Windows 2000 adapter by its class instance (0000).
  if (os != emu::OsKind::kWinNT4) profile.adapter.netcardNumber = 0;
  emu::Machine& m = lab::windows::BuildUsbWorkstation(world, exchange, line, profile, disks, device);
  // Version keys, regional settings and the machine's keys read-only for users.
  emu::win32::WindowsSetup setup;
  if (os == emu::OsKind::kWinNT4) setup.servicePack = "Service Pack 6";
  emu::win32::InstallWindows(m, setup);
  lab::capi::InstallCapiStack(m);
  m.InstallModule(zelvisdn::ZelvIsdnModule());
  return m;
}

// Boots a built workstation and waits for its card and ZelvCAPI.
inline bool BootPanelWorkstation(ScenarioContext& ctx, emu::Machine& m) {
  std::string error;
  if (!ctx.Check(lab::windows::BootWindowsMachine(m, &error), m.Name() + " boots " + error)) return false;
  zelvwan::MiniportAdapter* a = nullptr;
  bool ready = m.GetWorld().RunUntil(
      [&] { return (a = lab::windows::FirstZelvwanAdapter(m)) && a->CardReady; }, 20 * emu::kSecond);
  return ctx.Check(ready && emu::nt::FindDriver(m, zelvcapi::kServiceName),
                   m.Name() + ": the card is ready and ZelvCAPI runs");
}

struct AppletRun {
  bool opened = false;  // the control panel found the applet
  int windows = 0;      // main windows opened
  bool settled = false;  // the applet came back within the user interface's limit
  std::vector<mfc::MessageBoxRecord> boxes;
  std::string activityLog;
};

// Runs control.exe as the user, with Ctrl held (the activity log), and
// double-clicks the applet. Its main window is acted in either by `window`,
// the user of the model behind it, or by `hands` through the user
// interface (which close it). An applet that does not come back is a
// failed check.
inline AppletRun RunAppletAs(ScenarioContext& ctx, emu::Machine& m, emu::UserAccount user,
                             std::function<int(CConfigMainDlg&, CConfigApp&)> window,
                             std::function<void(mfc::UiThread&, HWND)> hands) {
  emu::Process& p = m.StartProcess("control.exe", user);
  AppletRun run;
  std::error_code ec;
  auto logFile = m.SystemDir() / "Zelvanour.log";
  auto logged = std::filesystem::exists(logFile, ec) ? std::filesystem::file_size(logFile, ec) : 0;
  {
    emu::ContextScope scope(&m, &p);
    // Message boxes take their first button; the scenario prints them.
    bool strict = static_cast<bool>(hands);
    mfc::SetFailureHook([&ctx, strict](const std::string& f) {
      if (strict && f.rfind("unexpected message box", 0) != 0) ctx.Check(false, "the user interface: " + f);
    });
    StandIns().mainWindow = std::move(window);
    mfc::SetKeyDown(VK_CONTROL, true);
    {
      mfc::UiThread ui("control.exe");
      emu::win32::ControlPanel panel;
      bool closed = false;
      ui.Post([&] {
        run.opened = panel.Open(zelvisdn::kModuleName);
        if (run.opened) panel.DoubleClick(0);
        panel.Close();
        closed = true;
      });
      run.settled = ui.Settle();
      if (hands && run.settled) {
        mfc::SetKeyDown(VK_CONTROL, false);
        HWND main = mfc::FindDialogByTemplate(IDD_CONFIG_MAIN);
        if (ctx.Check(main && ::IsWindowVisible(main), m.Name() + ": the configuration window opens")) hands(ui, main);
        run.settled = ui.Settle();
      }
      run.settled = run.settled && closed;
      // A thread still in the applet unwinds before what it uses goes away.
      if (!run.settled) {
        m.GetWorld().TerminateThreadsOf(&p);
        ctx.Check(false, m.Name() + ": the applet comes back to its message loop");
      }
    }
    mfc::SetKeyDown(VK_CONTROL, false);
    run.boxes = mfc::MessageBoxes();
    run.windows = StandIns().windowsOpened;
    // The lines of this run.
    std::ifstream in(logFile, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(logged));
    std::stringstream all;
    all << in.rdbuf();
    run.activityLog = all.str();
  }
  m.EndProcess(p);
  return run;
}

// The main window's user acts on the model and returns IDOK or IDCANCEL.
inline AppletRun RunApplet(ScenarioContext& ctx, emu::Machine& m, emu::UserAccount user,
                           std::function<int(CConfigMainDlg&, CConfigApp&)> window) {
  return RunAppletAs(ctx, m, user, std::move(window), nullptr);
}

// The user's hands act in the main window and close it.
inline AppletRun RunAppletWindow(ScenarioContext& ctx, emu::Machine& m, emu::UserAccount user,
                                 std::function<void(mfc::UiThread&, HWND)> hands) {
  return RunAppletAs(ctx, m, user, nullptr, std::move(hands));
}

// Prints a window as the user sees it (its tree) and, with --screens DIR,
// saves its picture there as "<n>-<step>.png".
inline void ShowWindow(ScenarioContext& ctx, const std::string& step, HWND window, int& shots) {
  ctx.Out() << "  -- " << step << "\n";
  std::istringstream tree(mfc::DumpWindow(window));
  for (std::string line; std::getline(tree, line);) ctx.Out() << "     " << line << "\n";
#ifdef ZELVLAB_PICTURES
  if (!ctx.ScreensDir().empty()) {
    std::string file;
    for (char c : step) file += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    auto path = ctx.ScreensDir() / (std::to_string(++shots) + "-" + file + ".png");
    std::string error;
    bool ok = screens::WritePng(mfc::Describe(window), path, &error);
    ctx.Check(ok && error.empty(), "picture " + path.filename().string() + (error.empty() ? "" : ": " + error));
  }
#else
  (void)shots;
#endif
}

// The activity-log texts that contain `what`, one a line.
inline std::vector<std::string> LogLines(const std::string& log, const std::string& what) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto tab = line.rfind('\t');
    std::string text = tab == std::string::npos ? line : line.substr(tab + 1);
    if (text.find(what) != std::string::npos) lines.push_back(text);
  }
  return lines;
}

inline void PrintBoxes(ScenarioContext& ctx, const AppletRun& run) {
  for (const auto& b : run.boxes) {
    std::string text = b.text;
    for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) text.replace(at, 1, " | ");
    ctx.Out() << "  message box \"" << b.caption << "\": " << text << "\n";
  }
}

// Whether ZelvCAPI still answers the configuration requests "not supported".
inline bool ConfigRequestsNotSupported(const AppletRun& run) {
  return !LogLines(run.activityLog, "returned: 0, Error: 50").empty();
}

}  // namespace lab::panel

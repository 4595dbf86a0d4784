#pragma once
// What the Mac scenarios share: a lab Mac with Tessarine installed, the
// program running headless in a process of the user, the user interface's
// own faults as scenario failures, and the windows shown step by step (the
// tree as text, with --screens DIR also as pictures).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "lab/profiles/mac/MacProfile.h"
#include "lab/profiles/mac/TessarineInstall.h"
#include "lab/zelvlab/Scenario.h"
#include "mac/corlenta/CAppearanceApp.h"
#include "mac/tessarine/app/CAppearanceApp.h"
#include "mac/tessarine/app/CTessarDialog.h"
#include "platform/carbon/Failures.h"
#include "platform/powerplant/Headless.h"
#ifdef ZELVLAB_PICTURES
#include "platform/screens/Scene.h"
#endif

namespace lab::mac {

// The program the desktop runs: Tessarine, or the router setup assistant Corlenta.
enum class MacProgram { kTessarine, kCorlenta };

class TessarineDesktop {
 public:
  TessarineDesktop(ScenarioContext& ctx, MacMachineOptions options, const TessarineInstall& install = {},
                   MacProgram program = MacProgram::kTessarine)
      : ctx_(ctx) {
    options.disk = ctx.Disks() / "mac";
    machine_ = &BuildMacMachine(world_, "mac", options);
    if (program == MacProgram::kCorlenta) {
      InstallCorlenta(*machine_, install);
      process_ = &StartCorlentaProcess(*machine_);
    } else {
      InstallTessarine(*machine_, install);
      process_ = &StartTessarineProcess(*machine_);
    }
    scope_ = std::make_unique<emu::ContextScope>(machine_, process_);
    carbon::SetFailureHook([this](const std::string& f) { ctx_.Check(false, "the user interface: " + f); });
  }
  ~TessarineDesktop() {
    thread_.reset();
    scope_.reset();
  }

  void StartTessarine() {
    thread_ = std::make_unique<pp::AppThread>([] { tessarine::TessarineMain(); });
  }
  void StartCorlenta() { thread_ = std::make_unique<pp::AppThread>([] { corlenta::CorlentaMain(); }); }
  emu::World& World() { return world_; }
  emu::Machine& Machine() { return *machine_; }
  pp::AppThread& Thread() { return *thread_; }
  tessarine::CAppearanceApp* App() { return dynamic_cast<tessarine::CAppearanceApp*>(LApplication::GetApplication()); }
  tessarine::CTessarDialog* MainWindow() { return App() ? App()->GetMainWindow() : nullptr; }
  LPane* Pane(PaneIDT id) { return MainWindow() ? pp::Find(MainWindow(), id) : nullptr; }

  // The front window as the user sees it now: the tree, and its picture.
  void Show(const std::string& step) {
    LWindow* w = pp::FrontWindow();
    ctx_.Out() << "  -- " << step << "\n";
    std::string tree = w ? pp::Dump(w) : "(no window)\n";
    std::size_t start = 0;
    while (start < tree.size()) {
      std::size_t end = tree.find('\n', start);
      ctx_.Out() << "     " << tree.substr(start, end - start) << "\n";
      start = end == std::string::npos ? tree.size() : end + 1;
    }
#ifdef ZELVLAB_PICTURES
    if (w && !ctx_.ScreensDir().empty()) {
      std::string file;
      for (char c : step) file += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
      auto path = ctx_.ScreensDir() / (std::to_string(++shots_) + "-" + file + ".png");
      std::string error;
      bool ok = screens::WritePng(pp::Describe(w), path, &error);
      ctx_.Check(ok && error.empty(), "picture " + path.filename().string() + (error.empty() ? "" : ": " + error));
    }
#endif
  }

 private:
  ScenarioContext& ctx_;
  emu::World world_;
  emu::Machine* machine_ = nullptr;
  emu::Process* process_ = nullptr;
  std::unique_ptr<emu::ContextScope> scope_;
  std::unique_ptr<pp::AppThread> thread_;
  int shots_ = 0;
};

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a python3 program with the file as its argument; its output, or
// "ERROR" and the output when it failed.
inline std::string Python(const std::string& program, const std::filesystem::path& file) {
  std::string script = (std::filesystem::path(file).parent_path() / "check.py").string();
  std::ofstream(script) << program;
  std::string cmd = "python3 '" + script + "' '" + file.string() + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "ERROR";
  std::string out;
  char buf[1024];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int rc = pclose(p);
  std::filesystem::remove(script);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return rc == 0 ? out : "ERROR " + out;
}

}  // namespace lab::mac

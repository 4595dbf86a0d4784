#pragma once
// The test fixture of the application tests: a Mac of the lab profile with
// Tessarine installed, the program on its own thread, failures of the
// headless layers as test failures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lab/profiles/mac/MacProfile.h"
#include "lab/profiles/mac/TessarineInstall.h"
#include "mac/tessarine/app/CAppearanceApp.h"
#include "mac/tessarine/app/CTessarDialog.h"
#include "platform/carbon/Failures.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/powerplant/Headless.h"

namespace tessarine {

class TessarineTest : public ::testing::Test {
 protected:
  void Build(lab::MacMachineOptions o = {}) {
    o.disk = dir.Path() / "disk";
    machine = &lab::BuildMacMachine(world, "mac", o);
    lab::InstallTessarine(*machine);
    process = &lab::StartTessarineProcess(*machine);
    scope = std::make_unique<emu::ContextScope>(machine, process);
    carbon::SetFailureHook([this](const std::string& f) { failures.push_back(f); });
  }
  void Start() {
    thread = std::make_unique<pp::AppThread>([] { TessarineMain(); });
  }
  void TearDown() override {
    thread.reset();
    for (const auto& f : failures) ADD_FAILURE() << f;
  }
  CAppearanceApp* App() { return dynamic_cast<CAppearanceApp*>(LApplication::GetApplication()); }
  CTessarDialog* Main() { return App() ? App()->GetMainWindow() : nullptr; }
  TTessarData* Data() { return App() ? App()->GetTessarData() : nullptr; }
  LPane* Pane(PaneIDT id) { return pp::Find(Main(), id); }
  std::string Dump() { return pp::DumpAll(); }
  std::string Title() {
    Str255 t;
    Pane(kPaneTitle)->GetDescriptor(t);
    return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
  }

  cftest::TempDir dir;
  emu::World world;
  emu::Machine* machine = nullptr;
  emu::Process* process = nullptr;
  std::unique_ptr<emu::ContextScope> scope;
  std::unique_ptr<pp::AppThread> thread;
  std::vector<std::string> failures;
};

}  // namespace tessarine

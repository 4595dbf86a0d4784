/*
 * Gives tests a simulated Mac with Tessarine installed and short ways to reach the running
 * program. Build sets up the machine and has to come before Start.
 */
#pragma once
// The test fixture of the application tests: the Mac program fixture with
// Tessarine installed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lab/profiles/mac/MacProgramTest.h"
#include "lab/profiles/mac/TessarineInstall.h"
#include "mac/tessarine/app/CAppearanceApp.h"
#include "mac/tessarine/app/CTessarDialog.h"

namespace tessarine {

class TessarineTest : public lab::MacProgramTest {
 protected:
  void Build(lab::MacMachineOptions o = {}) {
    BuildMac(o, [](emu::Machine& m) { lab::InstallTessarine(m); },
             [](emu::Machine& m) -> emu::Process& { return lab::StartTessarineProcess(m); });
  }
  void Start() { StartProgram([] { TessarineMain(); }); }
  // Yields null when there is no application or it is of another class; Main and Data pass that
  // null on.
  CAppearanceApp* App() { return dynamic_cast<CAppearanceApp*>(LApplication::GetApplication()); }
  CTessarDialog* Main() { return App() ? App()->GetMainWindow() : nullptr; }
  TTessarData* Data() { return App() ? App()->GetTessarData() : nullptr; }
  LPane* Pane(PaneIDT id) { return pp::Find(Main(), id); }
  std::string Dump() { return pp::DumpAll(); }
  // Needs the title pane to exist. Byte 0 of the Pascal string is its length, the text follows.
  std::string Title() {
    Str255 t;
    Pane(kPaneTitle)->GetDescriptor(t);
    return std::string(reinterpret_cast<const char*>(t + 1), t[0]);
  }
};

}  // namespace tessarine

#pragma once
// The fixture of the tests that run a Mac program: a Mac of the lab profile
// with the program installed, the program on its own application thread,
// failures of the headless layers as test failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lab/profiles/mac/MacProfile.h"
#include "platform/carbon/Failures.h"
#include "platform/cf/CFString.h"
#include "platform/cf/testdata/MacTestMachine.h"
#include "platform/powerplant/Headless.h"

namespace lab {

class MacProgramTest : public ::testing::Test {
 protected:
  // The machine of the options on a disk of the test's own, the program
  // installed on it and its process started; the process is made current.
  void BuildMac(MacMachineOptions o, const std::function<void(emu::Machine&)>& install,
                const std::function<emu::Process&(emu::Machine&)>& start) {
    o.disk = dir.Path() / "disk";
    machine = &BuildMacMachine(world, "mac", o);
    install(*machine);
    process = &start(*machine);
    scope = std::make_unique<emu::ContextScope>(machine, process);
    carbon::SetFailureHook([this](const std::string& f) { failures.push_back(f); });
  }
  // The program's main on the application thread.
  void StartProgram(std::function<void()> main) { thread = std::make_unique<pp::AppThread>(std::move(main)); }
  void TearDown() override {
    thread.reset();
    for (const auto& f : failures) ADD_FAILURE() << f;
  }
  // The whole of a file of this machine's disk (empty when there is none).
  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The text a pane shows (its Core Foundation descriptor), in UTF-8.
  static std::string PaneText(LPane* pane) {
    CFStringRef s = pane->CopyCFDescriptor();
    char buf[2048] = {0};
    CFStringGetCString(s, buf, sizeof buf, kCFStringEncodingUTF8);
    CFRelease(s);
    return buf;
  }

  cftest::TempDir dir;
  emu::World world;
  emu::Machine* machine = nullptr;
  emu::Process* process = nullptr;
  std::unique_ptr<emu::ContextScope> scope;
  std::unique_ptr<pp::AppThread> thread;
  std::vector<std::string> failures;
};

}  // namespace lab

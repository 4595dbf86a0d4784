#pragma once
// The fixture of the model's tests: a Windows machine of the variant with
// the control panel's strings, its application object (tracing on) in a
// process of an administrator or another user, and message boxes that
// nobody expected reported as failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/mfc/Headless.h"
#include "platform/win32/Installation.h"
#include "platform/win32/Win32Testing.h"
#include "platform/world/World.h"
#include "windows/zelvisdn/model/ConfigApp.h"
#include "windows/zelvisdn/model/ModelResources.h"

namespace zelvisdn::testing {

class ModelTest : public ::testing::Test {
 protected:
  explicit ModelTest(emu::OsKind os = emu::OsKind::kWin2000, bool admin = true)
      : disk_(emu::win32::testing::FreshTempDir("model")),
        machine(world.AddMachine({"zelvpc", os, disk_})),
        process(machine.StartProcess("control.exe", {admin ? "admin" : "user", admin})) {
    emu::win32::WindowsSetup setup;
    setup.servicePack = os == emu::OsKind::kWinNT4 ? "Service Pack 6" : "";
    emu::win32::InstallWindows(machine, setup);
    scope_ = std::make_unique<emu::ContextScope>(&machine, &process);
    mfc::SetFailureHook([](const std::string& message) { ADD_FAILURE() << message; });
    AddModelResources(resources);
    mfc::SetCurrentResourceHandle(mfc::LoadResourceModule(resources));
    app = std::make_unique<CConfigApp>();
    app->Trace = 1;
  }
  ~ModelTest() override {
    app.reset();
    scope_.reset();
    std::error_code ec;
    std::filesystem::remove_all(disk_, ec);
  }
  void TearDown() override { EXPECT_EQ(mfc::PendingMessageBoxAnswers(), 0u) << "message boxes were expected but never came"; }

  // The key's REGEDIT4 text (below HKEY_LOCAL_MACHINE).
  std::string Dump(const std::string& path) { return machine.Registry().ToRegedit4("HKEY_LOCAL_MACHINE\\" + path); }

 private:
  std::filesystem::path disk_;

 public:
  emu::World world;
  emu::Machine& machine;
  emu::Process& process;
  mfc::ResourceTable resources;
  std::unique_ptr<CConfigApp> app;

 private:
  std::unique_ptr<emu::ContextScope> scope_;
};

}  // namespace zelvisdn::testing

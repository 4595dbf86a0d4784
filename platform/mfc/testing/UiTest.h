#pragma once
// A GoogleTest fixture for windows: a world with one Windows machine and a
// process, a user-interface thread, and the window system's failures (an
// unexpected message box, input to a disabled control, a missing string)
// reported as test failures together with the window tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/mfc/Headless.h"
#include "platform/mfc/Resources.h"
#include "platform/mfc/UiThread.h"
#include "platform/world/World.h"

namespace mfc::testing {

class UiTest : public ::testing::Test {
 protected:
  explicit UiTest(emu::OsKind os = emu::OsKind::kWin2000);
  ~UiTest() override;
  void TearDown() override;

  // Makes the table the process's resources (call before creating windows).
  void UseResources(const ResourceTable& table);

  emu::World world;
  std::filesystem::path disk;
  emu::Machine& machine;
  emu::Process& process;
  std::unique_ptr<emu::ContextScope> scope;
  std::unique_ptr<UiThread> ui;
};

}  // namespace mfc::testing

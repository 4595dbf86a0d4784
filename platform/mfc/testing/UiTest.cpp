/*
 * Sets up a machine, a process and a user-interface thread for a window test. TearDown fails the
 * test when queued message box or file dialog answers are left over. The destructor takes the
 * parts down in reverse order.
 */
#include "platform/mfc/testing/UiTest.h"

#include <atomic>
#include <unistd.h>

namespace mfc::testing {

namespace {
std::filesystem::path FreshDisk() {
  static std::atomic<int> counter{0};
  // Process id and counter keep fixtures apart: the second disk of process 42 ends in 42-1.
  auto dir = std::filesystem::temp_directory_path() /
             ("zelv-ui-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  return dir;
}
}  // namespace

UiTest::UiTest(emu::OsKind os)
    : disk(FreshDisk()),
      machine(world.AddMachine(emu::MachineConfig{"pc", os, disk})),
      process(machine.StartProcess("rundll32.exe", emu::UserAccount{"user", true})) {
  scope = std::make_unique<emu::ContextScope>(&machine, &process);
  SetFailureHook([](const std::string& message) { ADD_FAILURE() << message; });
  SetStrictStrings(true);
  ui = std::make_unique<UiThread>("ui");
}

UiTest::~UiTest() {
  ui.reset();
  scope.reset();
  // With an error code, a failed delete cannot throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(disk, ec);
}

void UiTest::TearDown() {
  EXPECT_EQ(PendingMessageBoxAnswers(), 0u) << "message boxes were expected but never came";
  EXPECT_EQ(PendingFileDialogAnswers(), 0u) << "file dialogs were expected but never came";
}

void UiTest::UseResources(const ResourceTable& table) { SetCurrentResourceHandle(LoadResourceModule(table)); }

}  // namespace mfc::testing

/*
 * Gives a test a ready Windows machine with its own disk folder and makes a process on it the
 * calling one for as long as the fixture lives. Construction creates the folder, adds the machine,
 * starts the process, installs Windows and only then enters the context; destruction leaves the
 * context first and then deletes the folder.
 */
#pragma once
// A world with one Windows machine and a process to run Win32 calls in,
// for the tests of this layer and of the programs built on it.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/win32/Installation.h"
#include "platform/world/World.h"

namespace emu::win32::testing {

inline std::filesystem::path FreshTempDir(const std::string& name) {
  static std::atomic<int> counter{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("zelv_win32_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + name);
  // Process ids are reused, so a folder left by an earlier run may have the same name; it is
  // cleared first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

struct ProcessOptions {
  std::string name = "test.exe";
  bool admin = true;
};

inline ProcessOptions AsUser(bool admin) {
  ProcessOptions o;
  o.admin = admin;
  return o;
}

inline WindowsSetup WindowsWith(LCID locale = 0x0409, std::string servicePack = {}, bool usersReadOnlyMachineKeys = true) {
  WindowsSetup s;
  s.locale = locale;
  s.servicePack = std::move(servicePack);
  s.usersReadOnlyMachineKeys = usersReadOnlyMachineKeys;
  return s;
}

class TestMachine {
 public:
  explicit TestMachine(OsKind os, WindowsSetup setup = {}, ProcessOptions options = {})
      : disk_(FreshTempDir(OsKindName(os))),
        machine(world.AddMachine({"zelvpc", os, disk_})),
        process(machine.StartProcess(options.name, {options.admin ? "admin" : "user", options.admin})) {
    InstallWindows(machine, setup);
    scope_.emplace(&machine, &process);
  }
  ~TestMachine() {
    scope_.reset();
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(disk_, ec);
  }
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;

  Process& StartProcess(const std::string& name, bool admin) {
    return machine.StartProcess(name, {admin ? "admin" : "user", admin});
  }

 private:
  // Members are initialised in declaration order. The folder and the world must stay ahead of
  // machine and process, whose initialisers use them.
  std::filesystem::path disk_;

 public:
  World world;
  Machine& machine;
  Process& process;

 private:
  std::optional<ContextScope> scope_;
};

}  // namespace emu::win32::testing

#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Hive.h"
#include "platform/world/HandleTable.h"
#include "platform/world/LocalStore.h"

namespace emu {

class World;
class Process;

enum class OsKind { kWinNT4, kWin2000, kWin95, kWin98, kWinXP, kMacOSX };

const char* OsKindName(OsKind os);
bool IsWindows(OsKind os);
bool IsWindowsNT(OsKind os);  // NT 4, 2000, XP

struct MachineConfig {
  std::string name;
  OsKind os = OsKind::kWin2000;
  std::filesystem::path disk;  // the machine's disk folder; created when missing
};

// Entry points of one deliverable as the platform's loaders see it: a
// module name ("zelvwan.sys", "capi2032.dll") and its exports by name.
using ProcAddress = void (*)();
// The string table of a module file's version resource in one language and
// code page ("040704b0"): "CompanyName", "FileVersion", ...
struct ModuleVersion {
  std::string translation = "040704b0";
  std::vector<std::pair<std::string, std::string>> strings;
};
struct ModuleImage {
  std::string name;
  std::vector<std::pair<std::string, ProcAddress>> exports;
  std::vector<std::pair<std::uint16_t, std::string>> ordinals;  // ordinal -> export name
  std::optional<ModuleVersion> version = std::nullopt;  // none: the file has no version resource
  ProcAddress Find(std::string_view exportName) const;
  ProcAddress FindOrdinal(std::uint16_t ordinal) const;
};

template <class F>
ProcAddress AsProc(F* f) {
  return reinterpret_cast<ProcAddress>(f);
}
template <class F>
F* FromProc(ProcAddress p) {
  return reinterpret_cast<F*>(p);
}

// The user an emulated process runs as.
struct UserAccount {
  std::string name = "user";
  bool admin = false;
};

// One emulated computer: its disk folder, registry hive, machine-local
// state, handle table, installed modules and processes.
class Machine {
 public:
  Machine(World& world, MachineConfig config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  World& GetWorld() const { return world_; }
  const std::string& Name() const { return config_.name; }
  OsKind Os() const { return config_.os; }
  const std::filesystem::path& Disk() const { return config_.disk; }

  // Windows folders on the disk ("WINNT" on NT 4 and 2000, "WINDOWS"
  // otherwise); the drivers folder is System32\drivers (NT) or System (9x).
  std::filesystem::path WindowsDir() const;
  std::filesystem::path SystemDir() const;
  std::filesystem::path DriversDir() const;
  std::filesystem::path RegistryFile() const;  // <disk>/registry.reg
  // Maps a Windows path ("C:\\x\\y.txt", "c:/x", relative) onto the disk.
  std::filesystem::path HostPath(std::string_view windowsPath) const;

  registry::Hive& Registry() { return registry_; }
  HandleTable& Handles() { return handles_; }
  LocalStore& Locals() { return locals_; }
  template <class T>
  T& Local() {
    return locals_.Get<T>();
  }
  template <class T>
  T& Local(std::string_view name) {
    return locals_.Get<T>(name);
  }

  // ---- modules ----
  void InstallModule(const ModuleImage& image);
  const ModuleImage* FindModule(std::string_view name) const;  // case-insensitive

  // ---- life cycle ----
  // Boot loads the hive from the disk (refusing a malformed file: Boot then
  // returns the error and the machine stays off) and runs the boot stages in
  // the order they were added; Shutdown runs their shut-down halves in
  // reverse, ends the processes, saves the hive and clears machine-local state.
  using Stage = std::function<void(Machine&)>;
  void AddBootStage(std::string name, Stage boot, Stage shutdown = {});
  std::optional<registry::Hive::LoadError> Boot();
  void Shutdown();
  bool Running() const { return running_; }

  // ---- processes ----
  using User = UserAccount;
  Process& StartProcess(std::string name, User user = {});
  const std::vector<std::unique_ptr<Process>>& Processes() const { return processes_; }
  void EndProcess(Process& process);

 private:
  World& world_;
  MachineConfig config_;
  registry::Hive registry_;
  HandleTable handles_;
  LocalStore locals_;
  std::vector<ModuleImage> modules_;
  struct BootStage {
    std::string name;
    Stage boot, shutdown;
  };
  std::vector<BootStage> stages_;
  bool running_ = false;
  std::vector<std::unique_ptr<Process>> processes_;
  std::uint32_t nextPid_ = 100;
};

// A user-mode process: its user, its process-local state (a DLL's data) and
// hooks that run when it ends (handles closed, DLLs detached).
class Process {
 public:
  Process(Machine& machine, std::uint32_t pid, std::string name, Machine::User user);
  ~Process();
  Machine& GetMachine() const { return machine_; }
  std::uint32_t Pid() const { return pid_; }
  const std::string& Name() const { return name_; }
  const Machine::User& GetUser() const { return user_; }
  bool IsAdmin() const { return user_.admin; }
  bool Alive() const { return alive_; }

  LocalStore& Locals() { return locals_; }
  template <class T>
  T& Local() {
    return locals_.Get<T>();
  }
  template <class T>
  T& Local(std::string_view name) {
    return locals_.Get<T>(name);
  }
  // Exit hooks run newest first when the process ends.
  void AtExit(std::function<void()> hook);
  int ExitCode() const { return exitCode_; }

 private:
  friend class Machine;
  void End(int code);
  Machine& machine_;
  std::uint32_t pid_;
  std::string name_;
  Machine::User user_;
  LocalStore locals_;
  std::vector<std::function<void()>> exitHooks_;
  bool alive_ = true;
  int exitCode_ = 0;
};

}  // namespace emu

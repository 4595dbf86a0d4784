/*
 * Sets up an emulated Mac for one test: a temporary folder holds its disk, a world owns the
 * machine, and a context scope makes one of its processes current. RunAs swaps the process while
 * the disk stays, so files written before the switch are still there for the next user.
 */
#pragma once
// A Mac machine with an empty disk in a temporary folder, and a process
// context to run CF calls in.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/world/World.h"

namespace cftest {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zelv-mac-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so the template has to be a writable string.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class MacTestMachine {
 public:
  explicit MacTestMachine(const std::string& user = "anna", bool admin = false)
      : machine_(world_.AddMachine({"testmac", emu::OsKind::kMacOSX, dir_.Path() / "disk"})) {
    for (const char* d : {"Library/Preferences", "Users/anna/Library/Preferences", "Users/bert/Library/Preferences",
                          "var/root/Library/Preferences", "tmp", "System/Library/Extensions"})
      std::filesystem::create_directories(Disk() / d);
    RunAs(user, admin);
  }
  // Switches the context to a new process of the user.
  emu::Process& RunAs(const std::string& user, bool admin) {
    // The old scope has to end first: a plain assignment would build the new scope while the old
    // one still existed and destroy the old one last.
    scope_.reset();
    process_ = &machine_.StartProcess("test-" + user, emu::UserAccount{user, admin});
    scope_ = std::make_unique<emu::ContextScope>(&machine_, process_);
    return *process_;
  }
  emu::World& World() { return world_; }
  emu::Machine& Machine() { return machine_; }
  emu::Process& Process() { return *process_; }
  std::filesystem::path Disk() const { return machine_.Disk(); }
  // The path must start with a slash, which is dropped because joining an absolute path would
  // replace the disk folder: "/tmp/a" becomes "tmp/a" below Disk().
  std::filesystem::path Host(const std::string& macPath) const { return Disk() / macPath.substr(1); }

  void WriteFile(const std::string& macPath, const std::string& text) {
    std::filesystem::create_directories(Host(macPath).parent_path());
    std::ofstream(Host(macPath), std::ios::binary) << text;
  }
  std::string ReadFile(const std::string& macPath) const {
    std::ifstream in(Host(macPath), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  // The order of these members counts: machine_ is made from world_ and dir_, and on destruction
  // scope_ ends first and the folder is deleted last.
  TempDir dir_;
  emu::World world_;
  emu::Machine& machine_;
  emu::Process* process_ = nullptr;
  std::unique_ptr<emu::ContextScope> scope_;
};

}  // namespace cftest

#pragma once
// The emulated Mac a command-line program runs on: the machine whose disk is
// the folder in the environment variable ZELV_MAC_ROOT, named by
// ZELV_MAC_HOST ("mac" when unset), with a process of the user in
// ZELV_MAC_USER ("root" when unset; root has administrator rights, another
// user when ZELV_MAC_ADMIN is "1"). While the session lives, CF and SystemConfiguration
// calls of this thread work on that machine.
#include <memory>
#include <string>

#include "platform/world/World.h"

namespace macsys {

class MacHostSession {
 public:
  // Null, with the reason in *error, when ZELV_MAC_ROOT is unset or names
  // no folder.
  static std::unique_ptr<MacHostSession> FromEnvironment(const std::string& programName, std::string* error);
  ~MacHostSession();

  emu::World& World() { return world_; }
  emu::Machine& Machine() { return *machine_; }
  emu::Process& Process() { return *process_; }

 private:
  MacHostSession() = default;
  emu::World world_;
  emu::Machine* machine_ = nullptr;
  emu::Process* process_ = nullptr;
  std::unique_ptr<emu::ContextScope> scope_;
};

}  // namespace macsys

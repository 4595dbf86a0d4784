/*
 * Sets up an emulated Mac from environment variables: one machine, one process and a context scope
 * that makes them current. The session owns all of it, and teardown runs in the reverse order.
 */
#include "platform/macsys/MacHost.h"

#include <cstdlib>
#include <system_error>

namespace macsys {

std::unique_ptr<MacHostSession> MacHostSession::FromEnvironment(const std::string& programName, std::string* error) {
  const char* root = std::getenv("ZELV_MAC_ROOT");
  if (!root || !*root) {
    if (error) *error = "ZELV_MAC_ROOT does not name the Mac machine's disk folder";
    return nullptr;
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) {
    if (error) *error = std::string("ZELV_MAC_ROOT: no folder ") + root;
    return nullptr;
  }
  const char* host = std::getenv("ZELV_MAC_HOST");
  const char* user = std::getenv("ZELV_MAC_USER");
  std::string userName = user && *user ? user : "root";
  // The constructor is private, so std::make_unique cannot be used here.
  std::unique_ptr<MacHostSession> s(new MacHostSession());
  s->machine_ = &s->world_.AddMachine({host && *host ? host : "mac", emu::OsKind::kMacOSX, root});
  bool admin = userName == "root";
  // The variable can only add rights: root stays an administrator even when it is "0".
  if (const char* a = std::getenv("ZELV_MAC_ADMIN")) admin = admin || std::string(a) == "1";
  s->process_ = &s->machine_->StartProcess(programName, emu::UserAccount{userName, admin});
  s->scope_ = std::make_unique<emu::ContextScope>(s->machine_, s->process_);
  return s;
}

MacHostSession::~MacHostSession() {
  // The scope refers to the machine and process, so it must go before the process ends.
  scope_.reset();
  if (process_) machine_->EndProcess(*process_);
}

}  // namespace macsys

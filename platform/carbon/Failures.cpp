/*
 * Keeps one failure hook per machine and hands it each reported fault, falling back to standard
 * error. Without a current machine, setting a hook has no effect.
 */
#include "platform/carbon/Failures.h"

#include <cstdio>
#include <mutex>

#include "platform/world/World.h"

namespace carbon {

namespace {
struct FailureHook {
  std::mutex mutex;
  std::function<void(const std::string&)> hook;
};
FailureHook* Hook() {
  emu::Machine* m = emu::CurrentMachine();
  return m ? &m->Local<FailureHook>("carbon.failures") : nullptr;
}
}  // namespace

void SetFailureHook(std::function<void(const std::string&)> hook) {
  if (FailureHook* h = Hook()) {
    std::lock_guard lock(h->mutex);
    h->hook = std::move(hook);
  }
}

void ReportFailure(const std::string& what) {
  // The hook is copied under the lock and called after its release, so it may itself report a
  // failure or replace the hook without deadlock.
  std::function<void(const std::string&)> fn;
  if (FailureHook* h = Hook()) {
    std::lock_guard lock(h->mutex);
    fn = h->hook;
  }
  if (fn) fn(what);
  else std::fprintf(stderr, "mac ui: %s\n", what.c_str());
}

}  // namespace carbon

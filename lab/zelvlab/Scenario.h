#pragma once
// Lab scenarios: each one builds its machines, runs the world and checks
// what happened. A scenario lives in its own file scenarios/<name>.cpp and
// registers itself with ZELVLAB_SCENARIO(<name>, "one-line description");
// the name must be the file's name (ctest runs each file's scenario as a
// test of its own).
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace emu {
class Machine;
}

namespace lab {

class ScenarioContext {
 public:
  ScenarioContext(std::ostream& out, bool log, bool trace, std::filesystem::path disks,
                  std::filesystem::path screens = {})
      : out_(out), log_(log), trace_(trace), disks_(std::move(disks)), screens_(std::move(screens)) {}

  std::ostream& Out() { return out_; }
  bool WantsLog() const { return log_; }
  bool WantsTrace() const { return trace_; }
  // Where the scenario's machines keep their disks.
  const std::filesystem::path& Disks() const { return disks_; }
  // With --screens DIR: where the scenario saves pictures of what the user
  // sees; empty without.
  const std::filesystem::path& ScreensDir() const { return screens_; }
  // With --pcap FILE: where a scenario writes the B-channel frames of its
  // calls; empty without.
  const std::filesystem::path& PcapFile() const { return pcap_; }
  void SetPcapFile(std::filesystem::path file) { pcap_ = std::move(file); }

  // Records one of the scenario's own checks.
  bool Check(bool ok, const std::string& what);
  int Checks() const { return checks_; }
  const std::vector<std::string>& Failures() const { return failures_; }

  // With --log: the machine's driver debug logs and its event log.
  void PrintLogs(emu::Machine& machine);

 private:
  std::ostream& out_;
  bool log_;
  bool trace_;
  std::filesystem::path disks_;
  std::filesystem::path screens_;
  std::filesystem::path pcap_;
  int checks_ = 0;
  std::vector<std::string> failures_;
};

struct Scenario {
  std::string name;
  std::string description;
  std::function<void(ScenarioContext&)> run;
  bool isDefault = false;
};

std::vector<Scenario>& Scenarios();
struct ScenarioRegistration {
  ScenarioRegistration(const char* name, const char* description, void (*run)(ScenarioContext&), bool isDefault);
};

}  // namespace lab

#define ZELVLAB_SCENARIO_IMPL(id, name, description, isDefault)                                         \
  static void ZelvlabScenario_##id(::lab::ScenarioContext&);                                            \
  static const ::lab::ScenarioRegistration zelvlabRegistration_##id(name, description, ZelvlabScenario_##id, \
                                                                    isDefault);                          \
  static void ZelvlabScenario_##id(::lab::ScenarioContext& ctx)

#define ZELVLAB_SCENARIO(name, description) ZELVLAB_SCENARIO_IMPL(name, #name, description, false)
// The scenario that ./run demo shows; one at a time (a later default replaces an earlier one).
#define ZELVLAB_DEFAULT_SCENARIO(name, description) ZELVLAB_SCENARIO_IMPL(name, #name, description, true)
// A scenario whose name is no identifier ("capi-call"): id names its functions.
#define ZELVLAB_NAMED_SCENARIO(id, name, description) ZELVLAB_SCENARIO_IMPL(id, name, description, false)
#define ZELVLAB_DEFAULT_NAMED_SCENARIO(id, name, description) ZELVLAB_SCENARIO_IMPL(id, name, description, true)

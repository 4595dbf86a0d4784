/*
 * Holds the process-wide list of scenarios, and counts, prints and collects the checks of a run.
 */
#include "lab/zelvlab/Scenario.h"

#include "lab/profiles/windows/WindowsProfile.h"
#include "platform/world/Machine.h"

namespace lab {

std::vector<Scenario>& Scenarios() {
  // Built on first use, because registrations in other source files run during static
  // initialization, in no order fixed between files.
  static std::vector<Scenario> list;
  return list;
}

ScenarioRegistration::ScenarioRegistration(const char* name, const char* description, void (*run)(ScenarioContext&),
                                           bool isDefault) {
  Scenarios().push_back(Scenario{name, description, run, isDefault});
}

bool ScenarioContext::Check(bool ok, const std::string& what) {
  ++checks_;
  // A failed check does not end the scenario; the caller can act on the returned value.
  if (!ok) failures_.push_back(what);
  out_ << (ok ? "  ok    " : "  FAIL  ") << what << "\n";
  return ok;
}

void ScenarioContext::PrintLogs(emu::Machine& machine) {
  if (!log_) return;
  out_ << "-- zelvwan debug log (" << machine.Name() << ")\n";
  std::string log = windows::ZelvwanDebugLog(machine);
  for (char c : log)
    if (c != '\r') out_ << c;
  out_ << "-- event log (" << machine.Name() << ")\n" << windows::EventLogText(machine);
}

}  // namespace lab

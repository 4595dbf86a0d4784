#pragma once
// Faults that the headless Mac user interface finds itself (an alert nobody
// expected, a click on a disabled or hidden pane, a class id without a
// creator) go to the machine's failure hook; tests make them test failures.
// Without a hook they go to the standard error stream.
#include <functional>
#include <string>

namespace carbon {

void SetFailureHook(std::function<void(const std::string&)> hook);  // for the current machine
void ReportFailure(const std::string& what);

}  // namespace carbon

#pragma once
// Lumetrace installed on a lab Mac: its application bundle in
// /Applications (its log lies beside it) and the process that runs it.
#include "platform/world/World.h"

namespace lab {

constexpr const char* kLumetraceApp = "/Applications/Lumetrace.app";

void InstallLumetrace(emu::Machine& machine);
emu::Process& StartLumetraceProcess(emu::Machine& machine, const std::string& user = "anna", bool admin = true);

}  // namespace lab

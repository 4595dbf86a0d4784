#pragma once
// Tessarine installed on a lab Mac: the application bundle in /Applications
// with ZelvanourTool, the provider templates and the default DSL settings in
// its Resources folder, and the process that runs it.
#include <filesystem>
#include <string>

#include "platform/world/World.h"

namespace lab {

constexpr const char* kTessarineApp = "/Applications/Tessarine.app";
constexpr const char* kTessarineResources = "/Applications/Tessarine.app/Contents/Resources";

struct TessarineInstall {
  // The ZelvanourTool executable of this build to put into Resources; empty
  // for the tool's library entry, installed as a module of the machine.
  std::filesystem::path toolExecutable;
  bool tool = true;
};

void InstallTessarine(emu::Machine& machine, const TessarineInstall& install = {});
// A process of the user with the application bundle as its main bundle.
emu::Process& StartTessarineProcess(emu::Machine& machine, const std::string& user = "anna", bool admin = true);

}  // namespace lab

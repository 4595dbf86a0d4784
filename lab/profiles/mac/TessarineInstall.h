#pragma once
// Tessarine installed on a lab Mac: the application bundle in /Applications
// with ZelvanourTool, the provider templates and the default DSL settings in
// its Resources folder, the built-in router firmware, and the process that
// runs it.
#include <filesystem>
#include <string>

#include "platform/carbon/Resources.h"
#include "platform/world/World.h"

namespace lab {

constexpr const char* kTessarineApp = "/Applications/Tessarine.app";
constexpr const char* kTessarineResources = "/Applications/Tessarine.app/Contents/Resources";

struct TessarineInstall {
  // The ZelvanourTool executable of this build to put into Resources; empty
  // for the tool's library entry, installed as a module of the machine.
  std::filesystem::path toolExecutable;
  bool tool = true;
  // The built-in router firmware file FN2Firmware.srec.
  bool routerFirmware = true;
};
// Where the built-in router firmware file lies, and what it holds: version
// "3.12" for both kinds, a first image of 10,000 bytes, second images of
// 3,000 (kind 0) and 6,000 bytes (kind 1).
constexpr const char* kTessarineFirmwareFile = "/Applications/Tessarine.app/Contents/Resources/FN2Firmware.srec";
carbon::ResourceFork TessarineFirmware();

void InstallTessarine(emu::Machine& machine, const TessarineInstall& install = {});
// A process of the user with the application bundle as its main bundle.
emu::Process& StartTessarineProcess(emu::Machine& machine, const std::string& user = "anna", bool admin = true);

// Corlenta, the router setup assistant, in /Applications with ZelvanourTool
// and the router's provider templates ("<lang>.provider/<country>/...").
constexpr const char* kCorlentaApp = "/Applications/Corlenta.app";
void InstallCorlenta(emu::Machine& machine, const TessarineInstall& install = {});
emu::Process& StartCorlentaProcess(emu::Machine& machine, const std::string& user = "anna", bool admin = true);

}  // namespace lab

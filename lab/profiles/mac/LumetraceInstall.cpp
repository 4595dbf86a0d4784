/*
 * Puts a small application bundle on a machine's disk, with a text file as its executable and an
 * Info.plist, and starts a process under the same name. The process is given the bundle's path as
 * its main bundle, but starting it does not check that the bundle was installed.
 */
#include "lab/profiles/mac/LumetraceInstall.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/cf/CFBundle.h"

namespace lab {

void InstallLumetrace(emu::Machine& machine) {
  // The leading slash is dropped because joining an absolute path would replace the disk's folder.
  std::filesystem::path contents = machine.Disk() / std::string(kLumetraceApp).substr(1) / "Contents";
  std::filesystem::create_directories(contents / "MacOS");
  std::ofstream(contents / "MacOS" / "Lumetrace") << "Lumetrace\n";
  std::ofstream plist(contents / "Info.plist");
  plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>CFBundleExecutable</key><string>Lumetrace</string>\n"
           "<key>CFBundleIdentifier</key><string>com.zelvanour.Lumetrace</string>\n"
           "<key>CFBundlePackageType</key><string>APPL</string>\n"
           "<key>CFBundleSignature</key><string>PDoc</string>\n</dict>\n</plist>\n";
  if (!plist) throw std::runtime_error("cannot write Lumetrace's Info.plist");
}

emu::Process& StartLumetraceProcess(emu::Machine& machine, const std::string& user, bool admin) {
  emu::Process& p = machine.StartProcess("Lumetrace", emu::UserAccount{user, admin});
  // The new process must be current before the main bundle path is set.
  emu::ContextScope in(&machine, &p);
  cf::SetMainBundlePath(kLumetraceApp);
  return p;
}

}  // namespace lab

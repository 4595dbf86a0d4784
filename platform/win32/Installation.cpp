/*
 * Writes the registry keys that tell one Windows system from another, then adds what depends on
 * them: locale values, boot stages and key protection. The key writes share one lock, and the
 * steps after it run unlocked.
 */
#include "platform/win32/Installation.h"

#include <filesystem>
#include <mutex>

#include "platform/win32/File.h"
#include "platform/win32/Locale.h"
#include "platform/win32/Registry.h"
#include "platform/win32/System.h"
#include "platform/world/Machine.h"

namespace emu::win32 {

void InstallWindows(Machine& machine, const WindowsSetup& setup) {
  std::filesystem::create_directories(machine.DriversDir());
  bool nt = IsWindowsNT(machine.Os());
  // Only the folder's last name is kept, so a Windows folder ending in WINNT gives C:\WINNT
  // whatever host path lies before it.
  std::string root = "C:\\" + machine.WindowsDir().filename().string();
  {
    // The lock ends with this block because SetUserLocale takes the same registry mutex itself.
    auto& hive = machine.Registry();
    std::lock_guard lock(hive.Mutex());
    hive.Create("HKLM\\SOFTWARE");
    hive.Create("HKLM\\SYSTEM\\CurrentControlSet\\Services");
    hive.Create("HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class");
    hive.Create(kProcessorKey)->SetString("Identifier", setup.processor);
    if (nt) {
      // An NT system other than NT 4 and XP gets the Windows 2000 pair, 5.0 and 2195.
      const char* version = machine.Os() == OsKind::kWinNT4 ? "4.0" : machine.Os() == OsKind::kWinXP ? "5.1" : "5.0";
      const char* build = machine.Os() == OsKind::kWinNT4 ? "1381" : machine.Os() == OsKind::kWinXP ? "2600" : "2195";
      auto cv = hive.Create("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
      cv->SetString("CurrentVersion", version);
      cv->SetString("CurrentBuildNumber", build);
      cv->SetString("SystemRoot", root);
      if (!setup.servicePack.empty()) cv->SetString("CSDVersion", setup.servicePack);
      hive.Create("HKLM\\SYSTEM\\CurrentControlSet\\Control\\ProductOptions")->SetString("ProductType", setup.productType);
    } else {
      auto cv = hive.Create("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
      cv->SetString("VersionNumber", machine.Os() == OsKind::kWin95 ? "4.00.950" : "4.10.1998");
      // Written even when empty, unlike CSDVersion above, which is left out without a service
      // pack.
      cv->SetString("SubVersionNumber", setup.servicePack);
      cv->SetString("SystemRoot", root);
    }
  }
  SetUserLocale(machine, setup.locale);
  if (nt) machine.AddBootStage("pending file operations", RunPendingFileOperations);
  if (nt && setup.usersReadOnlyMachineKeys) {
    auto protect = [](Machine& m) { SetKeyProtection(m, "HKEY_LOCAL_MACHINE", KeyProtection::kUsersReadOnly); };
    protect(machine);
    machine.AddBootStage("win32 registry security", protect);
  }
}

}  // namespace emu::win32

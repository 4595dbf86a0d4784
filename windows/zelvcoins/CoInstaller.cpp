// CoDeviceInstall and the install functions: the adapter's values and the
// miniport file before the class installer installs the device, the CAPI20
// entry and the services after it; on removal the INF's path before, and
// after it the CAPI20 entry and, with the last adapter gone, the services,
// devices, files and INF.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/mfc/WinUser.h"
#include "platform/registry/Hive.h"
#include "platform/setupapi/SetupApi.h"
#include "platform/win32/Debug.h"
#include "platform/win32/Error.h"
#include "platform/win32/File.h"
#include "platform/win32/Loader.h"
#include "platform/win32/Registry.h"
#include "platform/win32/ServiceControl.h"
#include "platform/win32/System.h"
#include "platform/win32/WinError.h"
#include "windows/zelvcoins/CoInstaller.h"

namespace zelvcoins {

namespace {

// Does the co-installer's work before and after the class installer handles a device.
// CoDeviceInstall makes a new Session for each call and picks a step by function code; installing
// and removing are split into a first call, which asks for a second by returning
// ERROR_DI_POSTPROCESSING_REQUIRED, and that second call, which sees the class installer's result.
// The heap path that RemovePre leaves in PrivateData is taken over and freed by RemovePost. Most
// failures are logged and passed over, while a failed CAPI20 rebuild becomes the result.
constexpr DWORD kInfPathSize = 260;

// The module's one line buffer (per process, as the DLL's data).
struct ModuleState {
  char line[512];
};

}  // namespace

void Log(const char* format, ...) {
  ModuleState& m = emu::win32::ModuleLocal<ModuleState>(kModuleName);
  va_list args;
  va_start(args, format);
  // A longer line is cut to 511 characters and a null.
  std::vsnprintf(m.line, sizeof m.line, format, args);
  va_end(args);
  OutputDebugStringA(m.line);
}

void RegistryError(const Session& s, const std::string& module, DWORD error) {
  char text[256] = {};
  // System messages may hold inserts such as %1. No arguments are passed for them, so
  // FORMAT_MESSAGE_IGNORE_INSERTS is needed.
  if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                      nullptr))
    std::snprintf(text, sizeof text, "unknown error");
  char message[900];
  std::snprintf(message, sizeof message,
                "An error occured during detection of the Zelvanour ISDN Adapters.\n\nModul : %s\nError Number : "
                "%u\nError Text : %s",
                module.c_str(), error, text);
  Log("CoInstaller: %s failed, error %u\n", module.c_str(), error);
  if (s.interactive) MessageBoxA(nullptr, message, "Vintorra Detection Error", MB_OK | MB_ICONINFORMATION);
}

namespace {

Session SessionOf(HDEVINFO set, PSP_DEVINFO_DATA data) {
  // Starts as not interactive and stays so if the parameters cannot be read: in doubt, no dialog
  // is shown.
  Session s{set, data, false};
  SP_DEVINSTALL_PARAMS_A params{};
  // The Setup API checks cbSize and refuses the structure without it.
  params.cbSize = sizeof params;
  if (SetupDiGetDeviceInstallParamsA(set, data, &params)) s.interactive = !(params.Flags & DI_QUIETINSTALL);
  return s;
}

// The number of the device's own driver key ("{guid}\0012" gives 12), or -1.
int OwnInstance(HDEVINFO set, PSP_DEVINFO_DATA data) {
  char driver[128] = {};
  if (!SetupDiGetDeviceRegistryPropertyA(set, data, SPDRP_DRIVER, nullptr, reinterpret_cast<PBYTE>(driver),
                                         sizeof driver - 1, nullptr))
    return -1;
  const char* slash = std::strrchr(driver, '\\');
  // A name ending in the backslash gives -1 and not 0, because 0 is a valid instance.
  if (!slash || !slash[1]) return -1;
  int n = 0;
  // "0012" takes n through 0, 0, 1 and 12; any character that is no digit gives -1.
  for (const char* p = slash + 1; *p; ++p) {
    if (*p < '0' || *p > '9') return -1;
    n = n * 10 + (*p - '0');
  }
  return n;
}

// The test is whether the USB enumeration key exists and can be read; no hardware is asked.
bool UsbSupported() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum\\USB", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

DWORD MbDelay() {
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  // The revision holds the model in its high byte and the stepping in its low byte: 0x0109 is
  // model 1, stepping 9.
  BYTE model = static_cast<BYTE>(info.wProcessorRevision >> 8);
  Log("CoDeviceInstall: CPU_Model $%02X CPU_Stepping $%02X\n", model, info.wProcessorRevision & 0xFF);
  // Only an Intel-architecture processor of level 6 and model 1 gets 5. Revision 0x0803 at level 6
  // is model 8 and gets 0.
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL && info.wProcessorLevel == 6 && model == 1 ? 5 : 0;
}

LONG SetDword(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Steps 1 to 4: the adapter's VendorSpecific values.
void WriteAdapterValues(const Session& s) {
  DWORD delay = MbDelay();
  // DIREG_DRV is the device's own instance under the class key, so the VendorSpecific key made
  // here is the one MakersAdapters and BuildCAPIKey read later.
  HKEY driver = SetupDiOpenDevRegKey(s.set, s.data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_ALL_ACCESS);
  // This function reports failure as INVALID_HANDLE_VALUE and not as null, so a null test would
  // let the error through.
  if (driver == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
    Log("CoDeviceInstall: SetupDiOpenDevRegKey failed $%08X\n", GetLastError());
    return;
  }
  HKEY vs = nullptr;
  LONG r = RegCreateKeyExA(driver, "VendorSpecific", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &vs,
                           nullptr);
  // Closed before r is checked, so both outcomes release it; vs stays valid without its parent.
  RegCloseKey(driver);
  if (r != ERROR_SUCCESS) {
    Log("CoDeviceInstall: VendorSpecific key failed $%08X\n", static_cast<DWORD>(r));
    return;
  }
  Log(SetDword(vs, "MBDelay", delay) == ERROR_SUCCESS ? "CoDeviceInstall: MBDelay=%u (OK)\n"
                                                      : "CoDeviceInstall: MBDelay=%u failed\n",
      delay);
  // The adapter's number is its own instance's; a marker left in any
  // instance by an earlier attempt plays no part.
  RegDeleteValueA(vs, "ZelvanourPCIcard");
  int instance = OwnInstance(s.set, s.data);
  // Instance 0 is a real number, and only -1 means that none was found.
  if (instance >= 0) {
    Log("CoDeviceInstall: Setting NetcardNumber to %d\n", instance);
    if (SetDword(vs, "NetCardNumber", static_cast<DWORD>(instance)) != ERROR_SUCCESS)
      Log("CoDeviceInstall: NetCardNumber failed\n");
  } else {
    Log("CoDeviceInstall: no driver key name, NetCardNumber not set\n");
  }
  RegCloseKey(vs);
}

// Step 5: the miniport file by USB support.
void ChooseMiniportFile(const Session& s, bool usb) {
  UINT line = 0;
  // The bare name is looked up in the system's INF folder, and "Net" makes the call fail for an
  // INF of another class.
  HINF inf = SetupOpenInfFileA("ZelvWAN.inf", "Net", INF_STYLE_WIN4, &line);
  if (inf == INVALID_HANDLE_VALUE) {
    Log("CoDeviceInstall: SetupOpenInfFile(ZelvWAN.inf) Error $%08X\n", GetLastError());
    return;
  }
  char folder[256];
  // Asks the INF where this section's files go, so the driver folder is not fixed in the code.
  if (!SetupGetTargetPathA(inf, nullptr, "ZelvWAN.CopyFiles", folder, sizeof folder, nullptr)) {
    Log("CoDeviceInstall: SetupGetTargetPath Error $%08X\n", GetLastError());
    if (s.interactive) MessageBoxA(nullptr, "SetupGetTargetPath Error", "CoInstaller", MB_OK | MB_ICONINFORMATION);
    SetupCloseInfFile(inf);
    return;
  }
  SetupCloseInfFile(inf);
  std::string plain = std::string(folder) + "\\ZelvWAN.s_n";
  std::string miniport = std::string(folder) + "\\ZelvWAN.sys";
  // A read-only file could be neither deleted nor replaced. The results are ignored, since the
  // delete or move below logs its own outcome.
  SetFileAttributesA(plain.c_str(), FILE_ATTRIBUTE_NORMAL);
  SetFileAttributesA(miniport.c_str(), FILE_ATTRIBUTE_NORMAL);
  // With USB the ZelvWAN.sys already in the folder stays and the .s_n file is dropped. Without USB
  // the .s_n file takes its place under the .sys name.
  if (usb) {
    BOOL ok = DeleteFileA(plain.c_str());
    Log(ok ? "CoDeviceInstall: DeleteFile %s (OK)\n" : "CoDeviceInstall: DeleteFile %s failed\n", plain.c_str());
  } else {
    // Without MOVEFILE_REPLACE_EXISTING the move would fail when ZelvWAN.sys is already there.
    BOOL ok = MoveFileExA(plain.c_str(), miniport.c_str(), MOVEFILE_REPLACE_EXISTING);
    Log(ok ? "CoDeviceInstall: MoveFile %s (OK)\n" : "CoDeviceInstall: MoveFile %s failed\n", plain.c_str());
  }
}

DWORD InstallPre(const Session& s) {
  bool usb = UsbSupported();
  if (!usb) Log("CoDeviceInstall: System does not support USB!\n");
  WriteAdapterValues(s);
  ChooseMiniportFile(s, usb);
  // This is a request and not an error: Setup calls again after the class installer, which leads
  // to InstallPost. Problems in the two steps above are logged and do not stop the installation.
  return ERROR_DI_POSTPROCESSING_REQUIRED;
}

// A service that cannot be opened or started is logged and has no effect on the installation's
// result.
void StartService(SC_HANDLE scm, const char* name) {
  SC_HANDLE service = OpenServiceA(scm, name, SERVICE_ALL_ACCESS);
  if (!service) {
    Log("CoDeviceInstall: OpenService %s failed $%08X\n", name, GetLastError());
    return;
  }
  if (StartServiceA(service, 0, nullptr)) {
    Log("CoDeviceInstall: StartService %s (OK)\n", name);
  } else {
    Log("CoDeviceInstall: StartService %s failed $%08X\n", name, GetLastError());
  }
  CloseServiceHandle(service);
}

DWORD InstallPost(const Session& s, DWORD installResult) {
  if (installResult != NO_ERROR) {
    Log("CoDeviceInstall: installation failed ($%08X), CAPI20 and services left as they are\n", installResult);
    return installResult;
  }
  Log("Build CAPI20 Key...\n");
  // Removing first frees the entry's name. Otherwise BuildCAPIKey would find entry 1 taken and
  // describe the same adapters a second time under 2.
  RemoveCAPIKey(s);
  DWORD built = BuildCAPIKey(s);
  if (built != NO_ERROR) Log("CoDeviceInstall: BuildCAPIKey failed $%08X, ZelvCAPI will not start\n", built);
  // Tried even when the entry could not be written. What is returned is that earlier result,
  // whatever happens with the services.
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!scm) {
    Log("CoDeviceInstall: OpenSCManager failed $%08X\n", GetLastError());
    return built;
  }
  // Started after the CAPI20 entry is written, because the drivers look for it when they start.
  StartService(scm, "ZelvCAPI");
  StartService(scm, "ZelvCOM");
  CloseServiceHandle(scm);
  return built;
}

// A plain file name: no folder, no drive, no way up.
bool PlainFileName(const char* name) {
  // "oem0.inf" passes; "..\System32\a.txt" fails on its backslash, "C:a.inf" on its colon, and "",
  // "." and ".." on the other tests.
  return *name && !std::strpbrk(name, "\\/:") && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

DWORD RemovePre(const Session& s, PCOINSTALLER_CONTEXT_DATA context) {
  // Cleared first, so every return without a path leaves a null that RemovePost can test and pass
  // to delete[].
  context->PrivateData = nullptr;
  // InfPath is read now because the device's driver key may be gone by the second call.
  HKEY driver = SetupDiOpenDevRegKey(s.set, s.data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
  if (driver == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
    Log("CoDeviceInstall: SetupDiOpenDevRegKey failed $%08X\n", GetLastError());
    return ERROR_DI_POSTPROCESSING_REQUIRED;
  }
  auto* path = new char[kInfPathSize]();
  UINT n = GetWindowsDirectoryA(path, kInfPathSize);
  // A result of 260 or more is the size needed and not a length written, so it counts as no path.
  std::size_t used = n < kInfPathSize ? n : 0;
  path[used] = 0;
  // "C:\WINNT" needs the backslash; a root such as "C:\" already ends in one.
  if (used && path[used - 1] != '\\') std::strncat(path, "\\", kInfPathSize - std::strlen(path) - 1);
  std::strncat(path, "Inf\\", kInfPathSize - std::strlen(path) - 1);
  std::size_t prefix = std::strlen(path);
  // "C:\WINNT\Inf\" has 13 characters, which leaves 260 - 13 - 1 = 246 bytes for the value and one
  // for a null.
  DWORD room = static_cast<DWORD>(kInfPathSize - prefix - 1);
  DWORD type = 0;
  // The name is read straight behind the folder, so path is complete if the checks below accept
  // it.
  LONG r = RegQueryValueExA(driver, "InfPath", nullptr, &type, reinterpret_cast<LPBYTE>(path + prefix), &room);
  RegCloseKey(driver);
  path[kInfPathSize - 1] = 0;
  if (r == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && PlainFileName(path + prefix)) {
    // Ownership passes to the context; RemovePost must free it with delete[].
    context->PrivateData = path;
    Log("CoDeviceInstall: Getting InfPath '%s'\n", path);
  } else {
    if (r == ERROR_SUCCESS) Log("CoDeviceInstall: InfPath '%s' is no plain file name, not deleted\n", path + prefix);
    delete[] path;
  }
  // Returned with or without a path: the CAPI20 entry and the services need the second call in
  // either case.
  return ERROR_DI_POSTPROCESSING_REQUIRED;
}

void RemoveDeviceNode(const char* instance) {
  // The node is opened in a new list of its own, so the set Setup handed over is not changed.
  HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
  SP_DEVINFO_DATA data{sizeof data, {}, 0, 0};
  // Removal is tried only if the node opened, and the error logged below belongs to whichever call
  // failed.
  if (SetupDiOpenDeviceInfoA(set, instance, nullptr, 0, &data) && SetupDiRemoveDevice(set, &data)) {
    Log("CoDeviceInstall: Remove %s (OK)\n", instance);
  } else {
    Log("CoDeviceInstall: Remove %s failed $%08X\n", instance, GetLastError());
  }
  SetupDiDestroyDeviceInfoList(set);
}

void DeleteNamedService(SC_HANDLE scm, const char* name) {
  SC_HANDLE service = OpenServiceA(scm, name, SERVICE_ALL_ACCESS);
  if (service && DeleteService(service)) {
    Log("CoDeviceInstall: DeleteService %s (OK)\n", name);
  } else {
    Log("CoDeviceInstall: DeleteService %s failed $%08X\n", name, GetLastError());
  }
  // DeleteService only marks the service; Windows drops it once its open handles are closed, so
  // this close is part of the deletion.
  if (service) CloseServiceHandle(service);
}

// Deletions go ahead without a dialog; one that fails is passed over, and
// this DLL (loaded while it runs) goes when the machine next boots.
UINT QueueCallback(PVOID, UINT notification, UINT_PTR param1, UINT_PTR) {
  switch (notification) {
    case SPFILENOTIFY_DELETEERROR: {
      // For an error notification param1 points to a FILEPATHS_A, whose Target is the file that
      // could not be deleted.
      const auto* paths = reinterpret_cast<const FILEPATHS_A*>(param1);
      const char* name = std::strrchr(paths->Target, '\\');
      name = name ? name + 1 : paths->Target;
      Log("CoDeviceInstall: Delete %s failed (%u)\n", paths->Target, paths->Win32Error);
      // Only this DLL is put off to the next start. A null destination together with
      // MOVEFILE_DELAY_UNTIL_REBOOT means delete and not move.
      if (emu::registry::EqualNoCase(name, kModuleName) &&
          MoveFileExA(paths->Target, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        Log("CoDeviceInstall: %s is deleted at the next start\n", paths->Target);
      // Skipping goes on with the rest of the queue, so one file in use does not keep the others
      // from being deleted.
      return FILEOP_SKIP;
    }
    case SPFILENOTIFY_COPYERROR:
      return FILEOP_SKIP;
    default:
      // Notifications such as the start of a deletion must be answered with FILEOP_DOIT, or the
      // file would be left where it is.
      return FILEOP_DOIT;
  }
}

void RemoveFiles() {
  UINT line = 0;
  HINF inf = SetupOpenInfFileA("ZelvWAN.inf", "Net", INF_STYLE_WIN4, &line);
  if (inf == INVALID_HANDLE_VALUE) {
    Log("CoDeviceInstall: SetupOpenInfFile(ZelvWAN.inf) Error $%08X\n", GetLastError());
    return;
  }
  HSPFILEQ queue = SetupOpenFileQueue();
  // The INF's own sections name the files. One that cannot be queued is logged and the others
  // still go.
  for (const char* section : {"ZelvWAN.Copyfiles", "ZelvCPL.Copyfiles", "ZelvCoIns.DelFiles", "ZelvInf.Copyfiles"})
    if (!SetupQueueDeleteSectionA(queue, inf, nullptr, section))
      Log("CoDeviceInstall: SetupQueueDeleteSection %s Error $%08X\n", section, GetLastError());
  // Nothing is deleted until this commit, which calls QueueCallback as it works through the queue.
  if (!SetupCommitFileQueueA(nullptr, queue, QueueCallback, nullptr))
    Log("CoDeviceInstall: SetupCommitFileQueue Error $%08X\n", GetLastError());
  SetupCloseFileQueue(queue);
  SetupCloseInfFile(inf);
}

DWORD RemovePost(const Session& s, PCOINSTALLER_CONTEXT_DATA context) {
  auto* infPath = static_cast<char*>(context->PrivateData);
  // The pointer is taken over and cleared, so a freed path does not stay behind in the context.
  context->PrivateData = nullptr;
  // After a failed removal the adapter is still there and needs its entry, services and files, so
  // only the path's memory is released.
  if (context->InstallResult != NO_ERROR) {
    Log("CoDeviceInstall: removal failed ($%08X), nothing changed\n", context->InstallResult);
    delete[] infPath;
    return context->InstallResult;
  }
  Log("Rebuild CAPI20 Key...\n");
  // Rebuilt from the adapters still present. When none is left, BuildCAPIKey writes nothing and
  // the entry stays deleted.
  RemoveCAPIKey(s);
  DWORD built = BuildCAPIKey(s);
  if (built != NO_ERROR) Log("CoDeviceInstall: BuildCAPIKey failed $%08X\n", built);
  bool opened = false;
  auto remaining = MakersAdapters(s, &opened);
  if (!opened) Log("CoDeviceInstall: SetupDiOpenClassRegKey Error $%08X\n", GetLastError());
  for (int i : remaining) Log("CoDeviceInstall: Found Zelvanour Adapter (NetcardNumber: %d)\n", i);
  // Other adapters still use the services, the files and possibly the same INF, so the path is
  // freed and its file is kept.
  if (!remaining.empty()) {
    delete[] infPath;
    return built;
  }
  Log("Last Card removed, so clean up...\n");
  Log("Remove Services...\n");
  if (SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
    DeleteNamedService(scm, "ZelvWAN");
    // Windows makes Root\LEGACY_ nodes for drivers that run as plain services. They are devices of
    // their own and do not go with the adapter.
    RemoveDeviceNode("Root\\LEGACY_ZELVCAPI\\0000");
    DeleteNamedService(scm, "ZelvCAPI");
    DeleteNamedService(scm, "ZelvCOM");
    RemoveDeviceNode("Root\\LEGACY_ZELVCOM\\0000");
    CloseServiceHandle(scm);
  } else {
    Log("CoDeviceInstall: OpenSCManager failed $%08X\n", GetLastError());
  }
  // Runs before infPath is deleted, because RemoveFiles has to open an INF to learn which files to
  // remove. It also runs when the service manager could not be opened.
  RemoveFiles();
  if (infPath) {
    SetFileAttributesA(infPath, FILE_ATTRIBUTE_NORMAL);
    Log(DeleteFileA(infPath) ? "CoDeviceInstall: DeleteFile %s (OK)\n" : "CoDeviceInstall: DeleteFile %s failed\n",
        infPath);
    delete[] infPath;
  }
  return built;
}

void LogPropertyChange(const Session& s) {
  SP_PROPCHANGE_PARAMS params{};
  // The header is the first member, so its address with the size of the whole structure receives
  // all the fields.
  if (SetupDiGetClassInstallParamsA(s.set, s.data, &params.ClassInstallHeader, sizeof params, nullptr)) {
    Log("CoDeviceInstall: StateChange %u Scope %u HwProfile %u\n", params.StateChange, params.Scope, params.HwProfile);
  } else {
    Log("CoDeviceInstall: SetupDiGetClassInstallParams Error $%08X\n", GetLastError());
  }
}

DWORD FinishInstall(const Session& s) {
  SP_NEWDEVICEWIZARD_DATA wizard{};
  if (!SetupDiGetClassInstallParamsA(s.set, s.data, &wizard.ClassInstallHeader, sizeof wizard, nullptr)) {
    // Saved before Log runs, because the calls inside it may change the last error.
    DWORD e = GetLastError();
    Log("CoDeviceInstall: SetupDiGetClassInstallParams Error $%08X\n", e);
    return e;
  }
  Log("CoDeviceInstall: Flags $%08X NumDynamicPages %u hwndWizardDlg $%08X\n", wizard.Flags, wizard.NumDynamicPages,
      static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(wizard.hwndWizardDlg)));
  // Writes the wizard data back as it was read, then selects the device; the selection is not
  // tried if the write fails.
  if (!SetupDiSetClassInstallParamsA(s.set, s.data, &wizard.ClassInstallHeader, sizeof wizard) ||
      !SetupDiSetSelectedDevice(s.set, s.data)) {
    DWORD e = GetLastError();
    Log("CoDeviceInstall: Error $%08X\n", e);
    return e;
  }
  return NO_ERROR;
}

}  // namespace

DWORD CoDeviceInstall(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA data, PCOINSTALLER_CONTEXT_DATA context) {
  Session s = SessionOf(set, data);
  switch (function) {
    case DIF_INSTALLDEVICE:
      Log("DIF_INSTALLDEVICE\n");
      // PostProcessing is false before the class installer has run and true after it, so the same
      // function code leads to two different steps.
      if (!context->PostProcessing) {
        Log("CoDeviceInstall 1. Call --> PostProcessing\n");
        return InstallPre(s);
      }
      return InstallPost(s, context->InstallResult);
    case DIF_REMOVE:
      Log("DIF_REMOVE\n");
      if (!context->PostProcessing) {
        Log("CoDeviceInstall 1. Call --> PostProcessing\n");
        return RemovePre(s, context);
      }
      Log("CoDeviceInstall 2. Call\n");
      return RemovePost(s, context);
    case DIF_DESTROYPRIVATEDATA:
      Log("DIF_DESTROYPRIVATEDATA\n");
      return NO_ERROR;
    case DIF_PROPERTYCHANGE:
      // The class installer changes the state; doing it here too would change it twice.
      Log("DIF_PROPERTYCHANGE\n");
      // Only reads and logs the request.
      LogPropertyChange(s);
      return NO_ERROR;
    case DIF_INSTALLDEVICEFILES:
      Log("DIF_INSTALLDEVICEFILES: the class installer copies the files\n");
      return NO_ERROR;
    case DIF_NEWDEVICEWIZARD_FINISHINSTALL:
      Log("DIF_NEWDEVICEWIZARD_FINISHINSTALL\n");
      return FinishInstall(s);
    case DIF_INSTALLINTERFACES:
      Log("DIF_INSTALLINTERFACES: the class installer installs them\n");
      return NO_ERROR;
    default:
      Log("Unknown InstallFunction $%08X !!!\n", function);
      // NO_ERROR lets Setup go on with functions that need nothing from here; an error would stop
      // them.
      return NO_ERROR;
  }
}

}  // namespace zelvcoins

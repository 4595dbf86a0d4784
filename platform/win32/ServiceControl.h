#pragma once
// The service control manager of Windows NT, 2000 and XP over the service
// keys of the machine's registry (HKLM\SYSTEM\CurrentControlSet\Services):
// services are opened, created, started, controlled, queried and deleted.
// A service is installed when its key exists.
//  - Kernel drivers (Type 1 or 2) start and stop through the kernel's
//    driver loader (platform/nt/ServiceLoader.h); they run while loaded.
//  - A Win32 service (Type 0x10) is a program installed on the machine
//    (InstallProgram) named by its ImagePath. StartService starts its
//    process and reports it start-pending until the program, through
//    StartServiceCtrlDispatcher, runs its ServiceMain and that reports its
//    state with SetServiceStatus. Controls go to the handler it registered,
//    in the service's process, and are answered with the status it last
//    reported; while it has none, or is pending, controls are refused
//    (ERROR_SERVICE_CANNOT_ACCEPT_CTRL). The dispatcher returns, and the
//    process ends, once the service reports itself stopped.
//    SetServiceControlHandler stands in for a running service process.
// A service deleted while it runs is marked for deletion (DeleteFlag = 1):
// it cannot be opened or started again, and its key goes when it stops or
// when the machine boots next. Windows 95/98 have no service control
// manager (ERROR_CALL_NOT_IMPLEMENTED).
#include <functional>
#include <string_view>

#include "platform/win32/Win32Types.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0x000F003F;

constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_DELETE = 0x00010000;  // the standard right DELETE
constexpr DWORD SERVICE_ALL_ACCESS = 0x000F01FF;

// Types, start types, error controls.
constexpr DWORD SERVICE_KERNEL_DRIVER = 0x01;
constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x02;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_PAUSED = 7;
constexpr DWORD SERVICE_ACCEPT_STOP = 0x1;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

// Only the local machine's active database. Rights beyond connecting and
// listing, and every right on a service but querying, interrogating and
// user-defined controls, need an administrator.
SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess);
// ERROR_SERVICE_DOES_NOT_EXIST, ERROR_SERVICE_MARKED_FOR_DELETE.
SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess);
// Writes the service key (Type, Start, ErrorControl, ImagePath as
// REG_EXPAND_SZ, DisplayName, Group); ERROR_SERVICE_EXISTS when it is there.
SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCSTR lpBinaryPathName,
                         LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCSTR lpDependencies, LPCSTR lpServiceStartName,
                         LPCSTR lpPassword);
// ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DISABLED, ERROR_FILE_NOT_FOUND
// (no image), or the Win32 form of the driver entry's failure.
BOOL StartServiceA(SC_HANDLE hService, DWORD dwNumServiceArgs, LPCSTR* lpServiceArgVectors);
// Codes 128 to 255 need SERVICE_USER_DEFINED_CONTROL. A service that does
// not run gives ERROR_SERVICE_NOT_ACTIVE. A driver stops by being unloaded
// (ERROR_DEPENDENT_SERVICES_RUNNING while its devices are open) and takes no
// other control.
BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus);
BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus);
BOOL DeleteService(SC_HANDLE hService);
BOOL CloseServiceHandle(SC_HANDLE hSCObject);

// ---- the service's side ----
struct SERVICE_STATUS_HANDLE__;
using SERVICE_STATUS_HANDLE = SERVICE_STATUS_HANDLE__*;
using LPSERVICE_MAIN_FUNCTIONA = void (*)(DWORD dwNumServicesArgs, LPSTR* lpServiceArgVectors);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD dwControl, DWORD dwEventType, LPVOID lpEventData, LPVOID lpContext);
struct SERVICE_TABLE_ENTRYA {
  LPSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA lpServiceProc;
};
// Runs the ServiceMain of the service the manager is starting in this
// process (the table's first entry) on a thread of its own and returns
// once it has reported itself stopped. ERROR_FAILED_SERVICE_CONTROLLER_CONNECT
// when the process was not started as that service.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* lpServiceStartTable);
// ERROR_SERVICE_DOES_NOT_EXIST when the service is not starting in this process.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(LPCSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus);

namespace emu {
class Machine;
}

namespace emu::win32 {

// The control handler of a running service: returns NO_ERROR or the error
// the manager reports (ERROR_INVALID_SERVICE_CONTROL for a code it does
// not take). Passing none marks the service stopped.
using ServiceControlHandler = std::function<DWORD(DWORD control)>;
void SetServiceControlHandler(Machine& machine, std::string_view service, ServiceControlHandler handler);

}  // namespace emu::win32

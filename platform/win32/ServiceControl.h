#pragma once
// The service control manager as programs reach it to control a Win32
// service: open the manager and a service, send a control code, close.
// A service is installed when its key under
// HKLM\SYSTEM\CurrentControlSet\Services exists; it runs while a control
// handler is set for it (the world's stand-in for the service process).
// Windows 95/98 have no service control manager.
#include <functional>
#include <string_view>

#include "platform/win32/Win32Types.h"

struct SC_HANDLE__;
using SC_HANDLE = SC_HANDLE__*;

constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0x000F003F;

constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_ALL_ACCESS = 0x000F01FF;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_RUNNING = 4;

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
SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess);
// Codes 128 to 255 need SERVICE_USER_DEFINED_CONTROL. A service that does
// not run gives ERROR_SERVICE_NOT_ACTIVE.
BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus);
BOOL CloseServiceHandle(SC_HANDLE hSCObject);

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

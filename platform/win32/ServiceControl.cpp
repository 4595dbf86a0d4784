#include "platform/win32/ServiceControl.h"

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/registry/Hive.h"
#include "platform/win32/ProcessState.h"
#include "platform/world/Machine.h"

namespace emu::win32 {

namespace {

constexpr const char* kServicesKey = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\";

struct RunningServices {
  std::mutex mutex;
  std::map<std::string, ServiceControlHandler> handlers;  // names in upper case
};

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

class ScObject : public KernelObject {
 public:
  bool manager = false;
  std::string service;
  DWORD access = 0;
};

SC_HANDLE ToHandle(HANDLE h) { return static_cast<SC_HANDLE>(h); }

std::shared_ptr<ScObject> FromHandle(SC_HANDLE h) { return CallingProcessState().Get<ScObject>(h); }

bool NeedsAdmin(DWORD access, DWORD userRights) { return (access & ~userRights) != 0; }

}  // namespace

void SetServiceControlHandler(Machine& machine, std::string_view service, ServiceControlHandler handler) {
  auto& running = machine.Local<RunningServices>();
  std::lock_guard lock(running.mutex);
  if (handler)
    running.handlers[Upper(service)] = std::move(handler);
  else
    running.handlers.erase(Upper(service));
}

}  // namespace emu::win32

using namespace emu::win32;

SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess) {
  emu::Machine& machine = CallingMachine();
  if (!emu::IsWindowsNT(machine.Os())) return Fail(ERROR_CALL_NOT_IMPLEMENTED, SC_HANDLE{nullptr});
  if ((lpMachineName && *lpMachineName) || (lpDatabaseName && *lpDatabaseName && std::string_view(lpDatabaseName) != "ServicesActive"))
    return Fail(ERROR_INVALID_PARAMETER, SC_HANDLE{nullptr});
  if (!CallingProcess().IsAdmin() && NeedsAdmin(dwDesiredAccess, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE))
    return Fail(ERROR_ACCESS_DENIED, SC_HANDLE{nullptr});
  auto object = std::make_shared<ScObject>();
  object->manager = true;
  object->access = dwDesiredAccess;
  SC_HANDLE h = ToHandle(CallingProcessState().Add(std::move(object)));
  CallingProcessState().SetLastError(ERROR_SUCCESS);
  return h;
}

SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess) {
  auto manager = FromHandle(hSCManager);
  if (!manager || !manager->manager) return Fail(ERROR_INVALID_HANDLE, SC_HANDLE{nullptr});
  if (!lpServiceName || !*lpServiceName) return Fail(ERROR_INVALID_NAME, SC_HANDLE{nullptr});
  emu::Machine& machine = CallingMachine();
  {
    std::lock_guard lock(machine.Registry().Mutex());
    if (!machine.Registry().Open(std::string(kServicesKey) + lpServiceName))
      return Fail(ERROR_SERVICE_DOES_NOT_EXIST, SC_HANDLE{nullptr});
  }
  if (!CallingProcess().IsAdmin() &&
      NeedsAdmin(dwDesiredAccess, SERVICE_QUERY_STATUS | SERVICE_INTERROGATE | SERVICE_USER_DEFINED_CONTROL))
    return Fail(ERROR_ACCESS_DENIED, SC_HANDLE{nullptr});
  auto object = std::make_shared<ScObject>();
  object->service = lpServiceName;
  object->access = dwDesiredAccess;
  SC_HANDLE h = ToHandle(CallingProcessState().Add(std::move(object)));
  CallingProcessState().SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
  auto service = FromHandle(hService);
  if (!service || service->manager) return Fail(ERROR_INVALID_HANDLE, FALSE);
  DWORD needed = dwControl >= 128 && dwControl <= 255 ? SERVICE_USER_DEFINED_CONTROL
                 : dwControl == SERVICE_CONTROL_STOP   ? SERVICE_STOP
                 : dwControl == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                                                            : 0;
  if (!needed) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if ((service->access & needed) != needed) return Fail(ERROR_ACCESS_DENIED, FALSE);
  ServiceControlHandler handler;
  {
    auto& running = CallingMachine().Local<RunningServices>();
    std::lock_guard lock(running.mutex);
    auto it = running.handlers.find(Upper(service->service));
    if (it != running.handlers.end()) handler = it->second;
  }
  if (lpServiceStatus) *lpServiceStatus = SERVICE_STATUS{0x10, handler ? SERVICE_RUNNING : SERVICE_STOPPED, 0, 0, 0, 0, 0};
  if (!handler) return Fail(ERROR_SERVICE_NOT_ACTIVE, FALSE);
  if (DWORD rc = handler(dwControl)) return Fail(rc, FALSE);
  CallingProcessState().SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
  if (!FromHandle(hSCObject)) return Fail(ERROR_INVALID_HANDLE, FALSE);
  CallingProcessState().Remove(hSCObject);
  return TRUE;
}

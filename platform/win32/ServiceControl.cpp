#include "platform/win32/ServiceControl.h"

#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/nt/Io.h"
#include "platform/nt/IoUser.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/registry/Hive.h"
#include "platform/win32/ProcessState.h"
#include "platform/win32/Error.h"
#include "platform/world/Machine.h"

namespace emu::win32 {

namespace {

struct RunningServices {
  std::mutex mutex;
  std::map<std::string, ServiceControlHandler> handlers;  // names in upper case
};

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

}  // namespace

void SetServiceControlHandler(Machine& machine, std::string_view service, ServiceControlHandler handler) {
  auto& running = machine.Local<RunningServices>();
  std::lock_guard lock(running.mutex);
  if (handler)
    running.handlers[Upper(service)] = std::move(handler);
  else
    running.handlers.erase(Upper(service));
}

namespace {

class ScObject : public KernelObject {
 public:
  bool manager = false;
  std::string service;
  DWORD access = 0;
};

SC_HANDLE ToHandle(HANDLE h) { return static_cast<SC_HANDLE>(h); }

std::shared_ptr<ScObject> FromHandle(SC_HANDLE h) { return CallingProcessState().Get<ScObject>(h); }

std::shared_ptr<ScObject> ServiceOf(SC_HANDLE h) {
  auto object = FromHandle(h);
  return object && !object->manager ? object : nullptr;
}

bool NeedsAdmin(DWORD access, DWORD userRights) { return (access & ~userRights) != 0; }

SC_HANDLE Add(std::shared_ptr<ScObject> object) {
  SC_HANDLE h = ToHandle(CallingProcessState().Add(std::move(object)));
  CallingProcessState().SetLastError(ERROR_SUCCESS);
  return h;
}

std::string KeyPath(const std::string& service) { return std::string(nt::kServicesKeyPath) + "\\" + service; }

registry::KeyPtr ServiceKey(Machine& m, const std::string& service) {
  std::lock_guard lock(m.Registry().Mutex());
  return m.Registry().Open(KeyPath(service));
}

DWORD DwordOf(const registry::KeyPtr& key, const char* name, DWORD otherwise) {
  const registry::Value* v = key ? key->FindValue(name) : nullptr;
  auto d = v ? v->AsDword() : std::nullopt;
  return d.value_or(otherwise);
}

bool MarkedForDelete(const registry::KeyPtr& key) { return DwordOf(key, "DeleteFlag", 0) != 0; }

bool IsDriver(DWORD type) { return type == SERVICE_KERNEL_DRIVER || type == SERVICE_FILE_SYSTEM_DRIVER; }

ServiceControlHandler HandlerOf(Machine& m, const std::string& service) {
  auto& running = m.Local<RunningServices>();
  std::lock_guard lock(running.mutex);
  auto it = running.handlers.find(Upper(service));
  return it == running.handlers.end() ? ServiceControlHandler{} : it->second;
}

bool Running(Machine& m, const std::string& service, DWORD type) {
  return IsDriver(type) ? nt::FindDriver(m, service) != nullptr : static_cast<bool>(HandlerOf(m, service));
}

SERVICE_STATUS StatusOf(Machine& m, const std::string& service, DWORD type) {
  bool running = Running(m, service, type);
  return SERVICE_STATUS{type, running ? SERVICE_RUNNING : SERVICE_STOPPED,
                        running && IsDriver(type) ? SERVICE_ACCEPT_STOP : 0, 0, 0, 0, 0};
}

void DeleteKey(Machine& m, const std::string& service) {
  std::lock_guard lock(m.Registry().Mutex());
  m.Registry().Delete(KeyPath(service));
}

BOOL ControlDriver(Machine& m, const ScObject& s, DWORD control, const registry::KeyPtr& key, SERVICE_STATUS* status) {
  DWORD type = DwordOf(key, "Type", 0);
  *status = StatusOf(m, s.service, type);
  if (control == SERVICE_CONTROL_INTERROGATE)
    return status->dwCurrentState == SERVICE_RUNNING ? TRUE : Fail(ERROR_SERVICE_NOT_ACTIVE, FALSE);
  if (control != SERVICE_CONTROL_STOP) return Fail(ERROR_INVALID_SERVICE_CONTROL, FALSE);
  if (status->dwCurrentState != SERVICE_RUNNING) return Fail(ERROR_SERVICE_NOT_ACTIVE, FALSE);
  NTSTATUS unloaded = nt::UnloadDriver(m, s.service);
  *status = StatusOf(m, s.service, type);
  if (unloaded == STATUS_INVALID_DEVICE_STATE) return Fail(ERROR_DEPENDENT_SERVICES_RUNNING, FALSE);
  if (unloaded != STATUS_SUCCESS) return Fail(ERROR_INVALID_SERVICE_CONTROL, FALSE);
  if (MarkedForDelete(key)) DeleteKey(m, s.service);
  return TRUE;
}

}  // namespace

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
  return Add(std::move(object));
}

SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess) {
  auto manager = FromHandle(hSCManager);
  if (!manager || !manager->manager) return Fail(ERROR_INVALID_HANDLE, SC_HANDLE{nullptr});
  if (!lpServiceName || !*lpServiceName) return Fail(ERROR_INVALID_NAME, SC_HANDLE{nullptr});
  auto key = ServiceKey(CallingMachine(), lpServiceName);
  if (!key) return Fail(ERROR_SERVICE_DOES_NOT_EXIST, SC_HANDLE{nullptr});
  if (MarkedForDelete(key)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE, SC_HANDLE{nullptr});
  if (!CallingProcess().IsAdmin() &&
      NeedsAdmin(dwDesiredAccess, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
                                      SERVICE_USER_DEFINED_CONTROL))
    return Fail(ERROR_ACCESS_DENIED, SC_HANDLE{nullptr});
  auto object = std::make_shared<ScObject>();
  object->service = key->Name();
  object->access = dwDesiredAccess;
  return Add(std::move(object));
}

SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCSTR lpBinaryPathName,
                         LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCSTR, LPCSTR, LPCSTR) {
  auto manager = FromHandle(hSCManager);
  if (!manager || !manager->manager) return Fail(ERROR_INVALID_HANDLE, SC_HANDLE{nullptr});
  if (!(manager->access & SC_MANAGER_CREATE_SERVICE)) return Fail(ERROR_ACCESS_DENIED, SC_HANDLE{nullptr});
  if (!lpServiceName || !*lpServiceName || !lpBinaryPathName || dwStartType > SERVICE_DISABLED)
    return Fail(ERROR_INVALID_PARAMETER, SC_HANDLE{nullptr});
  emu::Machine& m = CallingMachine();
  if (auto existing = ServiceKey(m, lpServiceName))
    return Fail(MarkedForDelete(existing) ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS, SC_HANDLE{nullptr});
  {
    std::lock_guard lock(m.Registry().Mutex());
    auto key = m.Registry().Create(KeyPath(lpServiceName));
    key->SetDword("Type", dwServiceType);
    key->SetDword("Start", dwStartType);
    key->SetDword("ErrorControl", dwErrorControl);
    key->SetString("ImagePath", lpBinaryPathName, emu::registry::kExpandSz);
    if (lpDisplayName) key->SetString("DisplayName", lpDisplayName);
    if (lpLoadOrderGroup && *lpLoadOrderGroup) key->SetString("Group", lpLoadOrderGroup);
  }
  if (lpdwTagId) *lpdwTagId = 0;
  auto object = std::make_shared<ScObject>();
  object->service = lpServiceName;
  object->access = dwDesiredAccess;
  return Add(std::move(object));
}

BOOL StartServiceA(SC_HANDLE hService, DWORD, LPCSTR*) {
  auto s = ServiceOf(hService);
  if (!s) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!(s->access & SERVICE_START)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  emu::Machine& m = CallingMachine();
  auto key = ServiceKey(m, s->service);
  if (!key) return Fail(ERROR_SERVICE_DOES_NOT_EXIST, FALSE);
  if (MarkedForDelete(key)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  if (DwordOf(key, "Start", SERVICE_DISABLED) == SERVICE_DISABLED) return Fail(ERROR_SERVICE_DISABLED, FALSE);
  DWORD type = DwordOf(key, "Type", 0);
  if (Running(m, s->service, type)) return Fail(ERROR_SERVICE_ALREADY_RUNNING, FALSE);
  if (!IsDriver(type)) return Fail(ERROR_CALL_NOT_IMPLEMENTED, FALSE);
  NTSTATUS status = emu::nt::StartDriverService(m, s->service);
  if (status == STATUS_SUCCESS) return TRUE;
  if (status == STATUS_OBJECT_NAME_COLLISION) return Fail(ERROR_SERVICE_ALREADY_RUNNING, FALSE);
  return Fail(static_cast<DWORD>(emu::nt::NtStatusToWin32Error(status)), FALSE);
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
  auto service = ServiceOf(hService);
  if (!service) return Fail(ERROR_INVALID_HANDLE, FALSE);
  DWORD needed = dwControl >= 128 && dwControl <= 255 ? SERVICE_USER_DEFINED_CONTROL
                 : dwControl == SERVICE_CONTROL_STOP   ? SERVICE_STOP
                 : dwControl == SERVICE_CONTROL_INTERROGATE ? SERVICE_INTERROGATE
                                                            : 0;
  if (!needed) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if ((service->access & needed) != needed) return Fail(ERROR_ACCESS_DENIED, FALSE);
  emu::Machine& m = CallingMachine();
  auto key = ServiceKey(m, service->service);
  if (!key) return Fail(ERROR_SERVICE_DOES_NOT_EXIST, FALSE);
  SERVICE_STATUS status{};
  if (IsDriver(DwordOf(key, "Type", 0))) {
    BOOL ok = ControlDriver(m, *service, dwControl, key, &status);
    DWORD error = GetLastError();
    if (lpServiceStatus) *lpServiceStatus = status;
    return ok ? TRUE : Fail(error, FALSE);
  }
  ServiceControlHandler handler = HandlerOf(m, service->service);
  if (lpServiceStatus) *lpServiceStatus = SERVICE_STATUS{0x10, handler ? SERVICE_RUNNING : SERVICE_STOPPED, 0, 0, 0, 0, 0};
  if (!handler) return Fail(ERROR_SERVICE_NOT_ACTIVE, FALSE);
  if (DWORD rc = handler(dwControl)) return Fail(rc, FALSE);
  CallingProcessState().SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
  auto s = ServiceOf(hService);
  if (!s) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!(s->access & SERVICE_QUERY_STATUS)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (!lpServiceStatus) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  emu::Machine& m = CallingMachine();
  *lpServiceStatus = StatusOf(m, s->service, DwordOf(ServiceKey(m, s->service), "Type", 0));
  return TRUE;
}

BOOL DeleteService(SC_HANDLE hService) {
  auto s = ServiceOf(hService);
  if (!s) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!(s->access & SERVICE_DELETE)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  emu::Machine& m = CallingMachine();
  auto key = ServiceKey(m, s->service);
  if (!key) return Fail(ERROR_SERVICE_DOES_NOT_EXIST, FALSE);
  if (MarkedForDelete(key)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  if (Running(m, s->service, DwordOf(key, "Type", 0))) {
    std::lock_guard lock(m.Registry().Mutex());
    key->SetDword("DeleteFlag", 1);
  } else {
    DeleteKey(m, s->service);
  }
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
  if (!FromHandle(hSCObject)) return Fail(ERROR_INVALID_HANDLE, FALSE);
  CallingProcessState().Remove(hSCObject);
  return TRUE;
}

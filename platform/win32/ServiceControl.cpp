/*
 * Emulates the NT service manager: programs create, start, control and delete services whose
 * settings live in the machine's registry. Drivers are handed to the nt loader, and whether one is
 * loaded decides its state. Win32 services have a record in a per-machine map instead. Starting
 * one adds a start-pending record and launches its process, which then runs the dispatcher,
 * registers a handler and reports its status into that same record, where control and query calls
 * read it. Handles keep the access granted at opening, and later operations test that and not the
 * user.
 */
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
#include "platform/win32/Handles.h"
#include "platform/win32/Process.h"
#include "platform/win32/System.h"
#include "platform/world/World.h"
#include "platform/world/Machine.h"

namespace emu::win32 {

namespace {

// A Win32 service as the manager knows it while it is not stopped.
struct Win32Service {
  // Both places that make a record replace the stopped state before it enters the map, since a
  // stopped record counts as not running.
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
  // When set, controls go to this function, and handler, context and process stay unused.
  ServiceControlHandler standIn;  // SetServiceControlHandler
  LPHANDLER_FUNCTION_EX handler = nullptr;
  LPVOID context = nullptr;
  // Set by the dispatcher. Handler registration is accepted from this process only, and controls
  // run in its context.
  Process* process = nullptr;  // the service's process once its dispatcher runs
  // Makes a second dispatcher call for the same start fail.
  bool dispatched = false;     // its ServiceMain has been started
};

// One instance per machine. The mutex guards the map; the records are shared pointers, so a caller
// may go on using one after it has left the map.
struct RunningServices {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Win32Service>> services;  // names in upper case
};

std::string Upper(std::string_view s) {
  std::string u(s);
  // The cast to unsigned char is needed because toupper is undefined for negative char values
  // other than EOF.
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// Returns null when the service has no record, which callers read as stopped.
std::shared_ptr<Win32Service> FindService(Machine& m, std::string_view name) {
  auto& running = m.Local<RunningServices>();
  std::lock_guard lock(running.mutex);
  auto it = running.services.find(Upper(name));
  return it == running.services.end() ? nullptr : it->second;
}

// Stores or replaces the record; a null pointer removes it.
void SetService(Machine& m, std::string_view name, std::shared_ptr<Win32Service> service) {
  auto& running = m.Local<RunningServices>();
  std::lock_guard lock(running.mutex);
  if (service)
    running.services[Upper(name)] = std::move(service);
  else
    running.services.erase(Upper(name));
}

}  // namespace

// Lets a function stand in for a service without a process. The service counts as running at once,
// replacing any record of that name, and an empty handler removes it again. No registry key is
// written here, so a program can open the service only if its key exists as well.
void SetServiceControlHandler(Machine& machine, std::string_view service, ServiceControlHandler handler) {
  if (!handler) return SetService(machine, service, nullptr);
  auto s = std::make_shared<Win32Service>();
  s->status.dwCurrentState = SERVICE_RUNNING;
  s->standIn = std::move(handler);
  SetService(machine, service, std::move(s));
}

namespace {

// What an SC_HANDLE refers to: either the manager itself or one service by name. A service is
// looked up anew in the registry by the calls that need its settings, so a handle can outlive the
// key.
class ScObject : public KernelObject {
 public:
  bool manager = false;
  std::string service;
  DWORD access = 0;
};

SC_HANDLE ToHandle(HANDLE h) { return static_cast<SC_HANDLE>(h); }

std::shared_ptr<ScObject> FromHandle(SC_HANDLE h) { return CallingProcessState().Get<ScObject>(h); }

// Gives null for a manager handle too, so service calls answer ERROR_INVALID_HANDLE when handed
// the wrong kind.
std::shared_ptr<ScObject> ServiceOf(SC_HANDLE h) {
  auto object = FromHandle(h);
  return object && !object->manager ? object : nullptr;
}

// True if any requested bit lies outside the rights of ordinary users. Asking for
// SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE with connect and enumerate allowed leaves the
// create bit, so the answer is yes.
bool NeedsAdmin(DWORD access, DWORD userRights) { return (access & ~userRights) != 0; }

// Clears the last error after adding the handle, so that a caller checking it after success sees
// no leftover from an earlier call.
SC_HANDLE Add(std::shared_ptr<ScObject> object) {
  SC_HANDLE h = ToHandle(CallingProcessState().Add(std::move(object)));
  CallingProcessState().SetLastError(ERROR_SUCCESS);
  return h;
}

std::string KeyPath(const std::string& service) { return std::string(nt::kServicesKeyPath) + "\\" + service; }

// The registry mutex is held for the lookup alone. The result is null when the service has no key,
// and callers turn that into their own error.
registry::KeyPtr ServiceKey(Machine& m, const std::string& service) {
  std::lock_guard lock(m.Registry().Mutex());
  return m.Registry().Open(KeyPath(service));
}

// A null key, a missing value and a value that does not read as a DWORD all give the fallback, so
// callers need no checks of their own.
DWORD DwordOf(const registry::KeyPtr& key, const char* name, DWORD otherwise) {
  const registry::Value* v = key ? key->FindValue(name) : nullptr;
  auto d = v ? v->AsDword() : std::nullopt;
  return d.value_or(otherwise);
}

// DeleteService sets the flag on a running service. Until the service stops and its key is
// removed, the name can be neither opened nor created again.
bool MarkedForDelete(const registry::KeyPtr& key) { return DwordOf(key, "DeleteFlag", 0) != 0; }

// A key without a Type reads as 0 and is therefore treated as a Win32 service.
bool IsDriver(DWORD type) { return type == SERVICE_KERNEL_DRIVER || type == SERVICE_FILE_SYSTEM_DRIVER; }

// For a Win32 service any state but stopped counts, so one that is still start-pending cannot be
// started a second time.
bool Running(Machine& m, const std::string& service, DWORD type) {
  if (IsDriver(type)) return nt::FindDriver(m, service) != nullptr;
  auto s = FindService(m, service);
  return s && s->status.dwCurrentState != SERVICE_STOPPED;
}

// A Win32 service shows what it last reported, or stopped without a record. A driver reports
// nothing, so its status is made up from whether it is loaded, and it accepts a stop only then.
SERVICE_STATUS StatusOf(Machine& m, const std::string& service, DWORD type) {
  if (!IsDriver(type)) {
    auto s = FindService(m, service);
    return s ? s->status : SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
  }
  bool running = Running(m, service, type);
  return SERVICE_STATUS{type, running ? SERVICE_RUNNING : SERVICE_STOPPED, running ? SERVICE_ACCEPT_STOP : 0u,
                        0, 0, 0, 0};
}

// %SystemRoot% of an image path.
std::string ExpandImagePath(std::string path) {
  constexpr std::string_view kRoot = "%SystemRoot%";
  // The prefix is matched without regard to case and only at the start of the path. With a Windows
  // directory of C:\\WINNT, %systemroot%\\a.exe becomes C:\\WINNT\\a.exe; other paths pass through
  // unchanged.
  if (path.size() >= kRoot.size() && Upper(path.substr(0, kRoot.size())) == Upper(kRoot)) {
    char dir[MAX_PATH] = {};
    GetWindowsDirectoryA(dir, MAX_PATH);
    path = std::string(dir) + path.substr(kRoot.size());
  }
  return path;
}

// Launches the service's program. TRUE means that the process was created, not that the service is
// running: the state stays start-pending until the service reports another.
BOOL StartWin32Service(Machine& m, const std::string& name, const registry::KeyPtr& key) {
  std::string image;
  {
    std::lock_guard lock(m.Registry().Mutex());
    const registry::Value* v = key->FindValue("ImagePath");
    if (v) image = v->AsString().value_or("");
  }
  image = ExpandImagePath(image);
  auto s = std::make_shared<Win32Service>();
  s->status.dwCurrentState = SERVICE_START_PENDING;
  // The record must be in place before the process exists, because the dispatcher refuses a
  // service that has no start-pending record.
  SetService(m, name, s);
  // CreateProcessA takes a writable command line, hence a copy separate from the image path.
  std::string commandLine = image;
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (image.empty() || !CreateProcessA(image.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                       &startup, &info)) {
    // Without this the failed start would stay pending and block every later attempt as already
    // running.
    SetService(m, name, nullptr);
    return Fail(ERROR_FILE_NOT_FOUND, FALSE);
  }
  // The process runs on without these handles; left open they would pile up in the caller.
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return TRUE;
}

BOOL ControlWin32Service(Machine& m, const std::string& name, DWORD control, SERVICE_STATUS* out) {
  auto s = FindService(m, name);
  SERVICE_STATUS status = s ? s->status : StatusOf(m, name, SERVICE_WIN32_OWN_PROCESS);
  if (out) *out = status;
  if (!s || status.dwCurrentState == SERVICE_STOPPED) return Fail(ERROR_SERVICE_NOT_ACTIVE, FALSE);
  DWORD rc = NO_ERROR;
  if (s->standIn) {
    rc = s->standIn(control);
  } else {
    // While starting or stopping, a service is asked for nothing but its status, and before it has
    // registered a handler it can take no control at all.
    bool pending = status.dwCurrentState == SERVICE_START_PENDING || status.dwCurrentState == SERVICE_STOP_PENDING;
    if (!s->handler || (pending && control != SERVICE_CONTROL_INTERROGATE))
      return Fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL, FALSE);
    // A service must have announced that it accepts stops in its latest status report.
    if (control == SERVICE_CONTROL_STOP && !(status.dwControlsAccepted & SERVICE_ACCEPT_STOP))
      return Fail(ERROR_INVALID_SERVICE_CONTROL, FALSE);
    // The handler runs in the service's own process.
    emu::ContextScope scope(&m, s->process);
    // The context is the pointer given at registration, passed back unchanged.
    rc = s->handler(control, 0, nullptr, s->context);
  }
  // Read again, as the handler may have reported a new state during the call.
  if (out) *out = s->status;
  if (rc != NO_ERROR) return Fail(rc, FALSE);
  CallingProcessState().SetLastError(ERROR_SUCCESS);
  return TRUE;
}

void DeleteKey(Machine& m, const std::string& service) {
  std::lock_guard lock(m.Registry().Mutex());
  m.Registry().Delete(KeyPath(service));
}

// Drivers know two controls here: interrogate, which succeeds only while loaded, and stop, which
// unloads. The status is filled in first and refreshed after the unload attempt, so it is valid on
// every return.
BOOL ControlDriver(Machine& m, const ScObject& s, DWORD control, const registry::KeyPtr& key, SERVICE_STATUS* status) {
  DWORD type = DwordOf(key, "Type", 0);
  *status = StatusOf(m, s.service, type);
  if (control == SERVICE_CONTROL_INTERROGATE)
    return status->dwCurrentState == SERVICE_RUNNING ? TRUE : Fail(ERROR_SERVICE_NOT_ACTIVE, FALSE);
  if (control != SERVICE_CONTROL_STOP) return Fail(ERROR_INVALID_SERVICE_CONTROL, FALSE);
  if (status->dwCurrentState != SERVICE_RUNNING) return Fail(ERROR_SERVICE_NOT_ACTIVE, FALSE);
  NTSTATUS unloaded = nt::UnloadDriver(m, s.service);
  *status = StatusOf(m, s.service, type);
  // This code from the loader is reported as other services still depending on the driver; any
  // other failure counts as a control the driver does not take.
  if (unloaded == STATUS_INVALID_DEVICE_STATE) return Fail(ERROR_DEPENDENT_SERVICES_RUNNING, FALSE);
  if (unloaded != STATUS_SUCCESS) return Fail(ERROR_INVALID_SERVICE_CONTROL, FALSE);
  // Finishes a deletion that DeleteService had to put off while the driver was loaded.
  if (MarkedForDelete(key)) DeleteKey(m, s.service);
  return TRUE;
}

}  // namespace

}  // namespace emu::win32

using namespace emu::win32;

SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess) {
  emu::Machine& machine = CallingMachine();
  // Windows 95/98 have no service manager, so programs see the call as not implemented.
  if (!emu::IsWindowsNT(machine.Os())) return Fail(ERROR_CALL_NOT_IMPLEMENTED, SC_HANDLE{nullptr});
  // Null or empty names mean this machine and its active database; no remote machine and no other
  // database is served.
  if ((lpMachineName && *lpMachineName) || (lpDatabaseName && *lpDatabaseName && std::string_view(lpDatabaseName) != "ServicesActive"))
    return Fail(ERROR_INVALID_PARAMETER, SC_HANDLE{nullptr});
  // Ordinary users may connect and enumerate. Asking for more fails here, so a handle with the
  // create right implies an administrator opened it.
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
  // Ordinary users may query, interrogate and send user-defined controls; starting, stopping or
  // deleting needs an administrator.
  if (!CallingProcess().IsAdmin() &&
      NeedsAdmin(dwDesiredAccess, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
                                      SERVICE_USER_DEFINED_CONTROL))
    return Fail(ERROR_ACCESS_DENIED, SC_HANDLE{nullptr});
  auto object = std::make_shared<ScObject>();
  object->service = key->Name();
  object->access = dwDesiredAccess;
  return Add(std::move(object));
}

// Writes the service's key and returns a handle with the access asked for. The right to create
// comes from the manager handle, so the user is not checked again. Nothing is started.
SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCSTR lpBinaryPathName,
                         LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCSTR, LPCSTR, LPCSTR) {
  auto manager = FromHandle(hSCManager);
  if (!manager || !manager->manager) return Fail(ERROR_INVALID_HANDLE, SC_HANDLE{nullptr});
  if (!(manager->access & SC_MANAGER_CREATE_SERVICE)) return Fail(ERROR_ACCESS_DENIED, SC_HANDLE{nullptr});
  if (!lpServiceName || !*lpServiceName || !lpBinaryPathName || dwStartType > SERVICE_DISABLED)
    return Fail(ERROR_INVALID_PARAMETER, SC_HANDLE{nullptr});
  emu::Machine& m = CallingMachine();
  // A name whose deletion is pending gets its own error, telling the caller that it becomes free
  // once the service stops.
  if (auto existing = ServiceKey(m, lpServiceName))
    return Fail(MarkedForDelete(existing) ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS, SC_HANDLE{nullptr});
  {
    std::lock_guard lock(m.Registry().Mutex());
    auto key = m.Registry().Create(KeyPath(lpServiceName));
    key->SetDword("Type", dwServiceType);
    key->SetDword("Start", dwStartType);
    key->SetDword("ErrorControl", dwErrorControl);
    // Stored as an expandable string because the path may begin with %SystemRoot%, which is
    // resolved when a Win32 service starts.
    key->SetString("ImagePath", lpBinaryPathName, emu::registry::kExpandSz);
    if (lpDisplayName) key->SetString("DisplayName", lpDisplayName);
    if (lpLoadOrderGroup && *lpLoadOrderGroup) key->SetString("Group", lpLoadOrderGroup);
  }
  // No tags are handed out, so the caller gets 0 instead of an unset variable.
  if (lpdwTagId) *lpdwTagId = 0;
  auto object = std::make_shared<ScObject>();
  object->service = lpServiceName;
  object->access = dwDesiredAccess;
  return Add(std::move(object));
}

// Checks the handle, its access and the service's settings, then branches on the type: a Win32
// service gets a process, a driver is loaded before the call returns. The start arguments are
// ignored.
BOOL StartServiceA(SC_HANDLE hService, DWORD, LPCSTR*) {
  auto s = ServiceOf(hService);
  if (!s) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!(s->access & SERVICE_START)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  emu::Machine& m = CallingMachine();
  auto key = ServiceKey(m, s->service);
  if (!key) return Fail(ERROR_SERVICE_DOES_NOT_EXIST, FALSE);
  if (MarkedForDelete(key)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  // A service without a Start value counts as disabled.
  if (DwordOf(key, "Start", SERVICE_DISABLED) == SERVICE_DISABLED) return Fail(ERROR_SERVICE_DISABLED, FALSE);
  DWORD type = DwordOf(key, "Type", 0);
  if (Running(m, s->service, type)) return Fail(ERROR_SERVICE_ALREADY_RUNNING, FALSE);
  if (!IsDriver(type)) return StartWin32Service(m, s->service, key);
  NTSTATUS status = emu::nt::StartDriverService(m, s->service);
  if (status == STATUS_SUCCESS) return TRUE;
  // A collision means that the driver is already there, so it gets the same error as the check
  // above.
  if (status == STATUS_OBJECT_NAME_COLLISION) return Fail(ERROR_SERVICE_ALREADY_RUNNING, FALSE);
  return Fail(static_cast<DWORD>(emu::nt::NtStatusToWin32Error(status)), FALSE);
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
  auto service = ServiceOf(hService);
  if (!service) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // Each control needs its own right: 200 lies in 128 to 255 and needs the user-defined one. Codes
  // outside the three groups give 0 and are refused as invalid before access is tested.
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
    // The status is handed over on failure too, so a caller can see the state that caused the
    // refusal.
    if (lpServiceStatus) *lpServiceStatus = status;
    return ok ? TRUE : Fail(error, FALSE);
  }
  return ControlWin32Service(m, service->service, dwControl, lpServiceStatus);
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

// Removes the key at once if the service is stopped. A running one is only flagged, and the key
// goes when the driver is unloaded or the service's dispatcher returns.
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
  // Only handles that lead to a manager or service object are removed; for others the call fails
  // and leaves the handle table alone.
  if (!FromHandle(hSCObject)) return Fail(ERROR_INVALID_HANDLE, FALSE);
  CallingProcessState().Remove(hSCObject);
  return TRUE;
}

// ---- the service's side ----

namespace {

// Refers to the record directly, so status reports need no lookup by name and still reach it after
// it has left the map.
struct StatusHandle : emu::win32::KernelObject {
  std::string service;
  std::shared_ptr<Win32Service> record;
};

}  // namespace

// Called by the service's own process, it ties that process to the waiting record, runs the
// service's main function on a new thread and blocks until the service reports stopped. Only the
// first table entry is used.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  if (!table || !table[0].lpServiceName || !table[0].lpServiceProc) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  emu::Machine& m = CallingMachine();
  std::string name = table[0].lpServiceName;
  auto s = FindService(m, name);
  emu::World* world = emu::World::Current();
  // Refuses a program that the manager did not start, a second dispatcher, and a caller outside a
  // running world, which could neither start the thread nor wait.
  if (!s || s->dispatched || s->status.dwCurrentState != SERVICE_START_PENDING || !world)
    return Fail(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, FALSE);
  s->dispatched = true;
  // Must be set before the thread starts, because the main function registers its handler and that
  // call compares processes.
  s->process = emu::CurrentProcess();
  LPSERVICE_MAIN_FUNCTIONA main = table[0].lpServiceProc;
  world->StartThread(name, [main, name] {
    // The main function expects writable strings, so it gets a copy that lives as long as the
    // call. By convention the first argument is the service name, and a null ends the list.
    std::string arg = name;
    LPSTR argv[] = {arg.data(), nullptr};
    main(1, argv);
  });
  // SetServiceStatus with SERVICE_STOPPED ends this wait, whether or not the main function has
  // returned.
  world->BlockUntil([s] { return s->status.dwCurrentState == SERVICE_STOPPED; });
  // The record is dropped only if it is still this one; a newer one under the same name must
  // survive.
  if (FindService(m, name) == s) SetService(m, name, nullptr);
  // Completes a deletion requested while the service was running.
  if (MarkedForDelete(ServiceKey(m, name))) DeleteKey(m, name);
  return TRUE;
}

// Must come from the process that called the dispatcher. The returned handle is what
// SetServiceStatus takes, and registering again replaces the handler and context in the record.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(LPCSTR lpServiceName, LPHANDLER_FUNCTION_EX lpHandlerProc,
                                                    LPVOID lpContext) {
  if (!lpServiceName || !lpHandlerProc) return Fail(ERROR_INVALID_PARAMETER, SERVICE_STATUS_HANDLE{nullptr});
  auto s = FindService(CallingMachine(), lpServiceName);
  if (!s || s->process != emu::CurrentProcess()) return Fail(ERROR_SERVICE_DOES_NOT_EXIST, SERVICE_STATUS_HANDLE{nullptr});
  s->handler = lpHandlerProc;
  s->context = lpContext;
  auto object = std::make_shared<StatusHandle>();
  object->service = lpServiceName;
  object->record = s;
  HANDLE h = CallingProcessState().Add(std::move(object));
  CallingProcessState().SetLastError(ERROR_SUCCESS);
  return static_cast<SERVICE_STATUS_HANDLE>(h);
}

// Replaces the whole status, including the accepted controls, so each report must carry them
// again. Reporting stopped lets the dispatcher return.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE hServiceStatus, LPSERVICE_STATUS lpServiceStatus) {
  auto h = CallingProcessState().Get<StatusHandle>(static_cast<HANDLE>(hServiceStatus));
  if (!h) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!lpServiceStatus) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  h->record->status = *lpServiceStatus;
  return TRUE;
}

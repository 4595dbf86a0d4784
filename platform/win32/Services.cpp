/*
 * Keeps the service control manager on top of the calling machine's registry and driver loader. A
 * service is a key below kServicesKeyPath that has a Type value, and whether it runs is asked of
 * the loader at each call instead of being stored here. OpenSCManagerA yields a manager handle,
 * OpenServiceA and CreateServiceA turn that into a service handle, and the remaining calls work on
 * the latter. Rights are settled when a handle is made and kept in it; later calls test the
 * handle, not the user. Deleting a running driver takes two calls: DeleteService marks the key and
 * a successful stop removes it.
 */
#include "platform/win32/Services.h"

#include <memory>
#include <string>

#include "platform/nt/Io.h"
#include "platform/nt/IoUser.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/win32/ProcessState.h"
#include "platform/win32/WinError.h"
#include "platform/world/Machine.h"

namespace {

using emu::win32::CallingMachine;
using emu::win32::CallingProcess;
using emu::win32::CallingProcessState;
using emu::win32::Fail;

// Rights that a caller who is no administrator may ask of the manager. SC_MANAGER_CREATE_SERVICE
// is not among them, so only an administrator gets a handle that CreateServiceA accepts.
constexpr DWORD kManagerUserRights = SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE | 0x00020000;  // READ_CONTROL
// The same for one service: reading and interrogating are open to users, while starting, stopping
// and deleting are not.
constexpr DWORD kServiceUserRights = SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_INTERROGATE |
                                     SERVICE_ENUMERATE_DEPENDENTS | 0x00020000;

// What a manager handle stands for; it holds nothing but the rights granted at opening, which
// CreateServiceA tests.
class ManagerObject : public emu::win32::KernelObject {
 public:
  explicit ManagerObject(DWORD access) : access(access) {}
  DWORD access;
};

// What a service handle stands for. It keeps the service's name and not its key, so each use looks
// the key up again and notices when the service has been deleted meanwhile.
class ServiceObject : public emu::win32::KernelObject {
 public:
  ServiceObject(std::string name, DWORD access) : name(std::move(name)), access(access) {}
  std::string name;
  DWORD access;
};

std::string KeyPath(const std::string& service) { return std::string(emu::nt::kServicesKeyPath) + "\\" + service; }

// Finds a service's key, or null. A key without a Type value counts as no service, so a bare key
// of that name does not make OpenServiceA succeed.
emu::registry::KeyPtr ServiceKey(emu::Machine& m, const std::string& service) {
  std::lock_guard lock(m.Registry().Mutex());
  auto key = m.Registry().Open(KeyPath(service));
  return key && key->FindValue("Type") ? key : nullptr;
}

// Reads a number and gives the fallback when the key is null, the value is missing or it is not a
// DWORD. Callers can therefore pass the result of ServiceKey on without testing it.
DWORD DwordOf(const emu::registry::KeyPtr& key, const char* name, DWORD otherwise) {
  const emu::registry::Value* v = key ? key->FindValue(name) : nullptr;
  auto d = v ? v->AsDword() : std::nullopt;
  return d.value_or(otherwise);
}

bool MarkedForDelete(const emu::registry::KeyPtr& key) { return DwordOf(key, "DeleteFlag", 0) != 0; }

bool IsDriver(DWORD type) { return type == SERVICE_KERNEL_DRIVER || type == SERVICE_FILE_SYSTEM_DRIVER; }

bool Running(emu::Machine& m, const std::string& service) { return emu::nt::FindDriver(m, service) != nullptr; }

// An administrator may ask for anything. For others one right outside the mask refuses the whole
// request: SERVICE_QUERY_STATUS | SERVICE_START leaves SERVICE_START over, so the caller gets no
// handle, not a weaker one.
bool AllowedFor(DWORD access, DWORD userRights) { return CallingProcess().IsAdmin() || (access & ~userRights) == 0; }

bool ServiceManagerExists() { return emu::IsWindowsNT(CallingMachine().Os()); }

// Looks a handle up as one kind of object. Callers take a null result as an invalid handle.
template <class T>
std::shared_ptr<T> ObjectOf(SC_HANDLE handle) {
  return CallingProcessState().Get<T>(reinterpret_cast<HANDLE>(handle));
}

SC_HANDLE AddObject(std::shared_ptr<emu::win32::KernelObject> object) {
  return reinterpret_cast<SC_HANDLE>(CallingProcessState().Add(std::move(object)));
}

// Builds the status from the registry and the loader. A service is either running or stopped, with
// no pending states, and accepts a stop only while it runs. The type is 0 once the key is gone, so
// callers that delete the key must fill the status first.
void FillStatus(emu::Machine& m, const ServiceObject& s, LPSERVICE_STATUS status) {
  auto key = ServiceKey(m, s.name);
  bool running = Running(m, s.name);
  *status = SERVICE_STATUS{};
  status->dwServiceType = DwordOf(key, "Type", 0);
  status->dwCurrentState = running ? SERVICE_RUNNING : SERVICE_STOPPED;
  status->dwControlsAccepted = running ? SERVICE_ACCEPT_STOP : 0;
}

// Takes the registry lock itself, so callers do not hold it around this call.
void DeleteKey(emu::Machine& m, const std::string& service) {
  std::lock_guard lock(m.Registry().Mutex());
  m.Registry().Delete(KeyPath(service));
}

}  // namespace

SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess) {
  if (!ServiceManagerExists()) return Fail<SC_HANDLE>(ERROR_CALL_NOT_IMPLEMENTED, nullptr);
  // A null or empty machine name means the local machine. Otherwise leading backslashes are
  // dropped, so that "\\BOX" and "BOX" both match a machine named BOX; another machine's name is
  // answered as an unreachable server.
  if (lpMachineName && *lpMachineName) {
    std::string name = lpMachineName;
    while (!name.empty() && name.front() == '\\') name.erase(name.begin());
    if (!emu::registry::EqualNoCase(name, CallingMachine().Name())) return Fail<SC_HANDLE>(1722, nullptr);  // RPC_S_SERVER_UNAVAILABLE
  }
  // Null stands for the active database, the only one there is.
  if (lpDatabaseName && !emu::registry::EqualNoCase(lpDatabaseName, "ServicesActive"))
    return Fail<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  if (!AllowedFor(dwDesiredAccess, kManagerUserRights)) return Fail<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  return AddObject(std::make_shared<ManagerObject>(dwDesiredAccess));
}

SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess) {
  // Only the kind of handle matters here; the manager's rights are not looked at, unlike in
  // CreateServiceA.
  if (!ObjectOf<ManagerObject>(hSCManager)) return Fail<SC_HANDLE>(ERROR_INVALID_HANDLE, nullptr);
  if (!lpServiceName || !*lpServiceName) return Fail<SC_HANDLE>(ERROR_INVALID_NAME, nullptr);
  auto key = ServiceKey(CallingMachine(), lpServiceName);
  if (!key) return Fail<SC_HANDLE>(ERROR_SERVICE_DOES_NOT_EXIST, nullptr);
  if (MarkedForDelete(key)) return Fail<SC_HANDLE>(ERROR_SERVICE_MARKED_FOR_DELETE, nullptr);
  if (!AllowedFor(dwDesiredAccess, kServiceUserRights)) return Fail<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  // The handle takes the name from the key, not the caller's text, which may be spelt differently.
  return AddObject(std::make_shared<ServiceObject>(key->Name(), dwDesiredAccess));
}

SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName, DWORD dwDesiredAccess,
                         DWORD dwServiceType, DWORD dwStartType, DWORD dwErrorControl, LPCSTR lpBinaryPathName,
                         LPCSTR lpLoadOrderGroup, LPDWORD lpdwTagId, LPCSTR, LPCSTR, LPCSTR) {
  auto manager = ObjectOf<ManagerObject>(hSCManager);
  if (!manager) return Fail<SC_HANDLE>(ERROR_INVALID_HANDLE, nullptr);
  if (!(manager->access & SC_MANAGER_CREATE_SERVICE)) return Fail<SC_HANDLE>(ERROR_ACCESS_DENIED, nullptr);
  if (!lpServiceName || !*lpServiceName || !lpBinaryPathName) return Fail<SC_HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  // SERVICE_DISABLED is the highest start type and the type is unsigned, so this one test bounds
  // it to 0 to 4.
  if (dwStartType > SERVICE_DISABLED) return Fail<SC_HANDLE>(ERROR_INVALID_PARAMETER, nullptr);
  emu::Machine& m = CallingMachine();
  // A service waiting for its driver to stop still has its key, so its name stays taken; the error
  // tells the caller which of the two cases it met.
  if (auto existing = ServiceKey(m, lpServiceName))
    return Fail<SC_HANDLE>(MarkedForDelete(existing) ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS, nullptr);
  {
    // One lock covers all the values. Type is written first and is what ServiceKey goes by, so
    // without the lock another thread could find a service that has no Start or ImagePath yet.
    std::lock_guard lock(m.Registry().Mutex());
    auto key = m.Registry().Create(KeyPath(lpServiceName));
    key->SetDword("Type", dwServiceType);
    key->SetDword("Start", dwStartType);
    key->SetDword("ErrorControl", dwErrorControl);
    // Stored as an expandable string, since a path may contain environment variables.
    key->SetString("ImagePath", lpBinaryPathName, emu::registry::kExpandSz);
    if (lpDisplayName) key->SetString("DisplayName", lpDisplayName);
    if (lpLoadOrderGroup && *lpLoadOrderGroup) key->SetString("Group", lpLoadOrderGroup);
  }
  // No tags are handed out; the caller's variable is still given a definite value.
  if (lpdwTagId) *lpdwTagId = 0;
  // The rights asked for need no AllowedFor test, because the create right checked above is one
  // that it grants to administrators only.
  return AddObject(std::make_shared<ServiceObject>(lpServiceName, dwDesiredAccess));
}

// Starts a driver through the loader; the start arguments are ignored. The service is looked up
// afresh, as it may have been deleted or marked since the handle was opened.
BOOL StartServiceA(SC_HANDLE hService, DWORD, LPCSTR*) {
  auto s = ObjectOf<ServiceObject>(hService);
  if (!s) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!(s->access & SERVICE_START)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  emu::Machine& m = CallingMachine();
  auto key = ServiceKey(m, s->name);
  if (!key) return Fail(ERROR_SERVICE_DOES_NOT_EXIST, FALSE);
  if (MarkedForDelete(key)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  // A missing Start value counts as disabled.
  if (DwordOf(key, "Start", SERVICE_DISABLED) == SERVICE_DISABLED) return Fail(ERROR_SERVICE_DISABLED, FALSE);
  // Only kernel and file system drivers can be run; services that are ordinary processes are
  // turned down.
  if (!IsDriver(DwordOf(key, "Type", 0))) return Fail(ERROR_CALL_NOT_IMPLEMENTED, FALSE);
  if (Running(m, s->name)) return Fail(ERROR_SERVICE_ALREADY_RUNNING, FALSE);
  NTSTATUS status = emu::nt::StartDriverService(m, s->name);
  if (status == STATUS_SUCCESS) return TRUE;
  // The loader can find the name taken even after the check above, and the caller gets the same
  // error either way.
  if (status == STATUS_OBJECT_NAME_COLLISION) return Fail(ERROR_SERVICE_ALREADY_RUNNING, FALSE);
  return Fail(static_cast<DWORD>(emu::nt::NtStatusToWin32Error(status)), FALSE);
}

BOOL ControlService(SC_HANDLE hService, DWORD dwControl, LPSERVICE_STATUS lpServiceStatus) {
  auto s = ObjectOf<ServiceObject>(hService);
  if (!s) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!lpServiceStatus) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  emu::Machine& m = CallingMachine();
  auto key = ServiceKey(m, s->name);
  if (!key) return Fail(ERROR_SERVICE_DOES_NOT_EXIST, FALSE);
  switch (dwControl) {
    case SERVICE_CONTROL_INTERROGATE:
      if (!(s->access & SERVICE_INTERROGATE)) return Fail(ERROR_ACCESS_DENIED, FALSE);
      // The record is filled before the state is judged, so a caller told that the service is not
      // active still receives its status.
      FillStatus(m, *s, lpServiceStatus);
      if (lpServiceStatus->dwCurrentState != SERVICE_RUNNING) return Fail(ERROR_SERVICE_NOT_ACTIVE, FALSE);
      return TRUE;
    case SERVICE_CONTROL_STOP: {
      if (!(s->access & SERVICE_STOP)) return Fail(ERROR_ACCESS_DENIED, FALSE);
      if (!IsDriver(DwordOf(key, "Type", 0))) return Fail(ERROR_CALL_NOT_IMPLEMENTED, FALSE);
      if (!Running(m, s->name)) {
        FillStatus(m, *s, lpServiceStatus);
        return Fail(ERROR_SERVICE_NOT_ACTIVE, FALSE);
      }
      NTSTATUS status = emu::nt::UnloadDriver(m, s->name);
      // Filled after the unload attempt, so that it shows the resulting state whether or not that
      // worked, and before the key may go below, so that the type can still be read.
      FillStatus(m, *s, lpServiceStatus);
      if (status == STATUS_INVALID_DEVICE_STATE) return Fail(ERROR_DEPENDENT_SERVICES_RUNNING, FALSE);
      if (status != STATUS_SUCCESS) return Fail(ERROR_INVALID_SERVICE_CONTROL, FALSE);
      // Finishes what DeleteService began while the driver ran. A failed unload returns earlier
      // and leaves the mark for the next stop.
      if (MarkedForDelete(key)) DeleteKey(m, s->name);
      return TRUE;
    }
    default:
      // No right is tested for other controls, since none of them is carried out.
      if (!IsDriver(DwordOf(key, "Type", 0))) return Fail(ERROR_CALL_NOT_IMPLEMENTED, FALSE);
      return Fail(ERROR_INVALID_SERVICE_CONTROL, FALSE);
  }
}

// Unlike an interrogation through ControlService, this succeeds for a stopped service too.
BOOL QueryServiceStatus(SC_HANDLE hService, LPSERVICE_STATUS lpServiceStatus) {
  auto s = ObjectOf<ServiceObject>(hService);
  if (!s) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!(s->access & SERVICE_QUERY_STATUS)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  if (!lpServiceStatus) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  FillStatus(CallingMachine(), *s, lpServiceStatus);
  return TRUE;
}

BOOL DeleteService(SC_HANDLE hService) {
  auto s = ObjectOf<ServiceObject>(hService);
  if (!s) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!(s->access & SERVICE_DELETE)) return Fail(ERROR_ACCESS_DENIED, FALSE);
  emu::Machine& m = CallingMachine();
  auto key = ServiceKey(m, s->name);
  if (!key) return Fail(ERROR_SERVICE_DOES_NOT_EXIST, FALSE);
  if (MarkedForDelete(key)) return Fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  // A running driver keeps its key and is only marked; from then on opening, creating, starting
  // and deleting it again are refused until a stop removes the key. A stopped service goes at
  // once, even if other handles to it are open, and starting or controlling it through those then
  // reports that it does not exist.
  if (Running(m, s->name)) {
    std::lock_guard lock(m.Registry().Mutex());
    key->SetDword("DeleteFlag", 1);
  } else {
    DeleteKey(m, s->name);
  }
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
  auto handle = reinterpret_cast<HANDLE>(hSCObject);
  // Takes both kinds made here and no other, so a handle of another kind gives an error and stays
  // open.
  if (!ObjectOf<ManagerObject>(hSCObject) && !ObjectOf<ServiceObject>(hSCObject)) return Fail(ERROR_INVALID_HANDLE, FALSE);
  CallingProcessState().Remove(handle);
  return TRUE;
}

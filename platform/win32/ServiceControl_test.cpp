/*
 * Drives the service control manager through its Win32 calls, with three kinds of service behind
 * it: a bare handler function, kernel driver entry points, and a program that runs its own
 * dispatcher. Each test builds a simulated machine, and the calls act on the current one without
 * naming it. The driver tests share a fixture that opens the manager and installs the driver
 * modules. In the program test control passes from StartServiceA to EchoProgram, EchoMain and
 * EchoHandler, and simulated time has to be run forward before the service's own thread gets
 * further.
 */
#include "platform/win32/ServiceControl.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/nt/Ntddk.h"
#include "platform/nt/ServiceLoader.h"
#include "platform/win32/Error.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Process.h"
#include "platform/win32/System.h"
#include "platform/win32/Sync.h"
#include "platform/win32/WaitObjects.h"
#include "platform/win32/WinError.h"
#include "platform/win32/Win32Testing.h"

namespace {

using emu::win32::testing::AsUser;
using emu::win32::testing::TestMachine;

// Type 0x10 is SERVICE_WIN32_OWN_PROCESS. No ImagePath is written, so there is no program to
// start: a test makes such a service run by setting a control handler.
void InstallService(emu::Machine& m, const char* name) {
  m.Registry().Create(std::string("HKLM\\SYSTEM\\CurrentControlSet\\Services\\") + name)->SetDword("Type", 0x10);
}

TEST(ServiceControl, UserDefinedControlReachesTheRunningService) {
  TestMachine t{emu::OsKind::kWin2000};
  InstallService(t.machine, "VinShare");
  std::vector<DWORD> got;
  // The handler is set under "vinshare" while the key is "VinShare", so the test also needs
  // service names to match without regard to case.
  emu::win32::SetServiceControlHandler(t.machine, "vinshare", [&](DWORD c) {
    got.push_back(c);
    return c == 129 ? DWORD{NO_ERROR} : DWORD{ERROR_INVALID_SERVICE_CONTROL};
  });
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(scm, nullptr);
  SC_HANDLE svc = OpenServiceA(scm, "VinShare", SERVICE_ALL_ACCESS);
  ASSERT_NE(svc, nullptr);
  SERVICE_STATUS status{};
  EXPECT_TRUE(ControlService(svc, 129, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_FALSE(ControlService(svc, 130, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
  // Code 130 is in the list although it was refused: the refusal came from the handler, not from
  // the manager.
  EXPECT_EQ(got, (std::vector<DWORD>{129, 130}));

  emu::win32::SetServiceControlHandler(t.machine, "VinShare", nullptr);  // stopped
  // The handle opened while the service ran stays valid after the stop; the call now fails because
  // of the service's state.
  EXPECT_FALSE(ControlService(svc, 129, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  EXPECT_EQ(OpenServiceA(scm, "Missing", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_TRUE(CloseServiceHandle(svc));
  EXPECT_TRUE(CloseServiceHandle(scm));
  // A closed handle is no longer accepted, so a second close reports failure.
  EXPECT_FALSE(CloseServiceHandle(scm));
}

TEST(ServiceControl, RightsOfUsersAndSystemsWithoutAManager) {
  TestMachine t{emu::OsKind::kWin2000, {}, AsUser(false)};
  InstallService(t.machine, "VinShare");
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(scm, nullptr);
  EXPECT_EQ(OpenServiceA(scm, "VinShare", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SC_HANDLE query = OpenServiceA(scm, "VinShare", SERVICE_QUERY_STATUS);
  ASSERT_NE(query, nullptr);
  // This service has no handler and so does not run, yet the error is access denied and not
  // ERROR_SERVICE_NOT_ACTIVE: the handle's rights are checked before the service's state.
  EXPECT_FALSE(ControlService(query, 129, nullptr));  // opened without the right for it
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseServiceHandle(query);
  CloseServiceHandle(scm);

  // The newly built machine becomes the current one, so the next call goes to Windows 98 although
  // the first machine still exists.
  TestMachine w98{emu::OsKind::kWin98};
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
}

VOID DriverUnloadNothing(PDRIVER_OBJECT) {}
// An NT driver can be unloaded only if its entry has set DriverUnload. Without this line the stop
// control in the tests below could not succeed.
NTSTATUS GoodEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  driver->DriverUnload = DriverUnloadNothing;
  return STATUS_SUCCESS;
}
// STATUS_UNSUCCESSFUL has the Win32 form ERROR_GEN_FAILURE, which StartServiceA is expected to
// report.
NTSTATUS FailingEntry(PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_UNSUCCESSFUL; }

class ServicesTest : public ::testing::Test {
 protected:
  ServicesTest() : t_(emu::OsKind::kWin2000) {
    t_.machine.InstallModule({"good.sys", {{"DriverEntry", emu::AsProc(GoodEntry)}}, {}});
    t_.machine.InstallModule({"bad.sys", {{"DriverEntry", emu::AsProc(FailingEntry)}}, {}});
    // ASSERT macros cannot be used in a constructor, so a failed open would leave scm_ null here
    // and show up in the tests.
    scm_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  }
  // The body runs before the members are destroyed, so the handle is closed while its machine
  // still exists.
  ~ServicesTest() override { CloseServiceHandle(scm_); }
  // Returns a handle with all rights, which the caller closes, or null with the last error set.
  // The display name repeats the service name.
  SC_HANDLE Create(const char* name, const char* image, DWORD start = SERVICE_DEMAND_START) {
    return CreateServiceA(scm_, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, start, SERVICE_ERROR_NORMAL,
                          image, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Needs a handle with SERVICE_QUERY_STATUS. If the query fails the test is marked failed and,
  // with status left zeroed, the result is 0, which is none of the service states.
  DWORD State(SC_HANDLE s) {
    SERVICE_STATUS status{};
    EXPECT_TRUE(QueryServiceStatus(s, &status));
    return status.dwCurrentState;
  }
  // Looks in the registry directly, because OpenServiceA refuses a service marked for deletion
  // while its key is still there.
  bool KeyExists(const char* name) {
    return t_.machine.Registry().Open(std::string(emu::nt::kServicesKeyPath) + "\\" + name) != nullptr;
  }
  TestMachine t_;
  SC_HANDLE scm_ = nullptr;
};

TEST_F(ServicesTest, ADriverServiceIsCreatedStartedStoppedAndDeleted) {
  ASSERT_NE(scm_, nullptr);
  SC_HANDLE s = Create("Good", "System32\\DRIVERS\\good.sys");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(State(s), SERVICE_STOPPED);
  ASSERT_TRUE(StartServiceA(s, 0, nullptr));
  EXPECT_NE(emu::nt::FindDriver(t_.machine, "Good"), nullptr);
  EXPECT_EQ(State(s), SERVICE_RUNNING);
  EXPECT_FALSE(StartServiceA(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(emu::nt::FindDriver(t_.machine, "Good"), nullptr);
  EXPECT_FALSE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  // The service is stopped, so its key goes at once, even though the handle s is still open.
  ASSERT_TRUE(DeleteService(s));
  EXPECT_FALSE(KeyExists("Good"));
  EXPECT_TRUE(CloseServiceHandle(s));
  EXPECT_EQ(OpenServiceA(scm_, "Good", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ServicesTest, StartsThatCannotSucceedSayWhy) {
  struct Case {
    const char* name;
    const char* image;
    DWORD start;
    DWORD error;
  } cases[] = {
      {"NoImage", "System32\\DRIVERS\\missing.sys", SERVICE_DEMAND_START, ERROR_FILE_NOT_FOUND},
      {"Bad", "System32\\DRIVERS\\bad.sys", SERVICE_DEMAND_START, ERROR_GEN_FAILURE},
      {"Off", "System32\\DRIVERS\\good.sys", SERVICE_DISABLED, ERROR_SERVICE_DISABLED},
  };
  // Creating succeeds even for the missing image, since the file is looked for at the start. A
  // failed start leaves the key in place, which the second "Bad" after the loop relies on.
  for (const auto& c : cases) {
    SC_HANDLE s = Create(c.name, c.image, c.start);
    ASSERT_NE(s, nullptr) << c.name;
    EXPECT_FALSE(StartServiceA(s, 0, nullptr)) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
    CloseServiceHandle(s);
  }
  EXPECT_EQ(Create("Bad", "x"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_EXISTS));
}

TEST_F(ServicesTest, AServiceDeletedWhileItRunsGoesWhenItStopsAndCannotBeOpenedMeanwhile) {
  SC_HANDLE s = Create("Good", "System32\\DRIVERS\\good.sys");
  ASSERT_TRUE(StartServiceA(s, 0, nullptr));
  ASSERT_TRUE(DeleteService(s));
  EXPECT_TRUE(KeyExists("Good"));
  EXPECT_EQ(OpenServiceA(scm_, "Good", SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_MARKED_FOR_DELETE));
  SERVICE_STATUS status{};
  // The handle from before the deletion still works and is needed here, as no new one can be
  // opened. The stop unloads the driver and then removes the key.
  ASSERT_TRUE(ControlService(s, SERVICE_CONTROL_STOP, &status));
  EXPECT_FALSE(KeyExists("Good"));
  CloseServiceHandle(s);
}

TEST_F(ServicesTest, UsersMayLookButNotChange) {
  SC_HANDLE s = Create("Good", "System32\\DRIVERS\\good.sys");
  CloseServiceHandle(s);
  emu::Process& user = t_.StartProcess("user.exe", false);
  // Makes the user's process the caller until the test body ends. The fixture then closes scm_
  // from the process that opened it.
  emu::ContextScope scope(&t_.machine, &user);
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(scm, nullptr);
  // The right to start is refused when the service is opened, before any start is tried.
  EXPECT_EQ(OpenServiceA(scm, "Good", SERVICE_START), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  SC_HANDLE q = OpenServiceA(scm, "Good", SERVICE_QUERY_STATUS);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(State(q), SERVICE_STOPPED);
  EXPECT_FALSE(StartServiceA(q, 0, nullptr));  // the handle was not opened for it
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(CloseServiceHandle(q));
  EXPECT_TRUE(CloseServiceHandle(scm));
  // Zero although the fixture's scm_ is still open: the count covers the current process alone.
  EXPECT_EQ(emu::win32::OpenHandleCount(), 0u);
}

}  // namespace

namespace {

// A service program: reports start-pending, then running; takes the user
// codes 128 and 129 and stops on the stop control.
struct EchoService {
  SERVICE_STATUS_HANDLE handle = nullptr;
  HANDLE stop = nullptr;
  std::vector<DWORD> controls;
  int mains = 0;
};

EchoService& Echo() { return emu::CurrentMachine()->Local<EchoService>(); }

// Needs the handle from RegisterServiceCtrlHandlerExA. Stop is listed as accepted in every state,
// pending ones included; the manager refuses controls during the start all the same.
void Report(DWORD state) {
  SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  SetServiceStatus(Echo().handle, &s);
}

DWORD EchoHandler(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto& e = *static_cast<EchoService*>(context);
  e.controls.push_back(control);
  if (control == SERVICE_CONTROL_STOP) {
    // Reported before the event is set. The other way round, EchoMain could wake and report
    // stopped first, and this report would then overwrite it with stop-pending.
    Report(SERVICE_STOP_PENDING);
    SetEvent(e.stop);
    return NO_ERROR;
  }
  return control == 128 || control == 129 ? DWORD{NO_ERROR} : DWORD{ERROR_INVALID_SERVICE_CONTROL};
}

void EchoMain(DWORD, LPSTR*) {
  EchoService& e = Echo();
  ++e.mains;
  // Registration comes first because Report uses the handle it returns. The event is made before
  // running is reported, so it exists by the time a stop control can arrive.
  e.handle = RegisterServiceCtrlHandlerExA("Echo", EchoHandler, &e);
  e.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Report(SERVICE_START_PENDING);
  Sleep(300);
  Report(SERVICE_RUNNING);
  WaitForSingleObject(e.stop, INFINITE);
  // Closed before the last report, because once the service is stopped the dispatcher returns and
  // the process ends.
  CloseHandle(e.stop);
  Report(SERVICE_STOPPED);
}

// The null pair ends the table. The dispatcher blocks until EchoMain has reported stopped; if it
// refuses the process, its error becomes the program's result.
DWORD EchoProgram(LPCSTR) {
  SERVICE_TABLE_ENTRYA table[] = {{const_cast<LPSTR>("Echo"), EchoMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherA(table) ? 0 : GetLastError();
}

}  // namespace

TEST(ServiceControl, AWin32ServiceIsStartedControlledAndStoppedThroughItsProgram) {
  TestMachine t{emu::OsKind::kWin2000};
  emu::win32::InstallProgram(t.machine, "C:\\WINNT\\System32\\echo.exe", EchoProgram);
  SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE svc = CreateServiceA(scm, "Echo", "Echo", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "%SystemRoot%\\System32\\echo.exe",
                                 nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(svc, nullptr);
  SERVICE_STATUS status{};
  auto state = [&] {
    EXPECT_TRUE(QueryServiceStatus(svc, &status));
    return status.dwCurrentState;
  };
  // A refused control still fills in the status: it was zeroed above and now reads stopped.
  EXPECT_FALSE(ControlService(svc, 128, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);

  ASSERT_TRUE(StartServiceA(svc, 0, nullptr));
  // No simulated time has passed, so this state comes from the manager and not from EchoMain.
  EXPECT_EQ(state(), SERVICE_START_PENDING);
  EXPECT_FALSE(StartServiceA(svc, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
  EXPECT_FALSE(ControlService(svc, 128, &status)) << "not while it starts";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_CANNOT_ACCEPT_CTRL));
  // EchoMain sleeps 300 ms before it reports running: after 100 ms it is still pending, after 400
  // ms in all it is running.
  t.world.RunFor(100 * emu::kMillisecond);
  EXPECT_EQ(state(), SERVICE_START_PENDING);
  t.world.RunFor(300 * emu::kMillisecond);
  EXPECT_EQ(state(), SERVICE_RUNNING);

  EXPECT_TRUE(ControlService(svc, 128, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_TRUE(ControlService(svc, 129, &status));
  // 200 lies within the user-defined range of 128 to 255, so it reaches EchoHandler, which records
  // it and refuses it.
  EXPECT_FALSE(ControlService(svc, 200, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
  EXPECT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOP_PENDING);
  t.world.RunFor(emu::kSecond);
  EXPECT_EQ(state(), SERVICE_STOPPED);
  EXPECT_FALSE(ControlService(svc, 128, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));

  // Started again: a new process runs its ServiceMain again.
  ASSERT_TRUE(StartServiceA(svc, 0, nullptr));
  t.world.RunFor(emu::kSecond);
  EXPECT_EQ(state(), SERVICE_RUNNING);
  // Both runs count in mains, while controls still holds just the four codes of the first run, as
  // the second has been sent none yet.
  EchoService& e = t.machine.Local<EchoService>();
  EXPECT_EQ(e.mains, 2);
  EXPECT_EQ(e.controls, (std::vector<DWORD>{128, 129, 200, SERVICE_CONTROL_STOP}));
  EXPECT_EQ(emu::win32::ProgramStarts(t.machine).size(), 2u);
  EXPECT_TRUE(ControlService(svc, SERVICE_CONTROL_STOP, &status));
  t.world.RunFor(emu::kSecond);
  EXPECT_EQ(state(), SERVICE_STOPPED);
  // A program started by hand is no service.
  EXPECT_EQ(EchoProgram(""), static_cast<DWORD>(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  CloseServiceHandle(svc);
  CloseServiceHandle(scm);
}

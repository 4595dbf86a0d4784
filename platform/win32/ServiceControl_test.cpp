#include "platform/win32/ServiceControl.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/Error.h"
#include "platform/win32/Win32Testing.h"

namespace {

using emu::win32::testing::AsUser;
using emu::win32::testing::TestMachine;

void InstallService(emu::Machine& m, const char* name) {
  m.Registry().Create(std::string("HKLM\\SYSTEM\\CurrentControlSet\\Services\\") + name)->SetDword("Type", 0x10);
}

TEST(ServiceControl, UserDefinedControlReachesTheRunningService) {
  TestMachine t{emu::OsKind::kWin2000};
  InstallService(t.machine, "VinShare");
  std::vector<DWORD> got;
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
  EXPECT_EQ(got, (std::vector<DWORD>{129, 130}));

  emu::win32::SetServiceControlHandler(t.machine, "VinShare", nullptr);  // stopped
  EXPECT_FALSE(ControlService(svc, 129, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  EXPECT_EQ(OpenServiceA(scm, "Missing", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_TRUE(CloseServiceHandle(svc));
  EXPECT_TRUE(CloseServiceHandle(scm));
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
  EXPECT_FALSE(ControlService(query, 129, nullptr));  // opened without the right for it
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseServiceHandle(query);
  CloseServiceHandle(scm);

  TestMachine w98{emu::OsKind::kWin98};
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
}

}  // namespace

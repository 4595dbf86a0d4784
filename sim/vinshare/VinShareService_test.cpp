// The sharing server as a Windows service: the service control manager
// starts and stops it, it reads its parameters, serves on the address and
// port they give, admits clients by its address list and writes its log.
#include "sim/vinshare/VinShareService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/win32/Error.h"
#include "platform/win32/Installation.h"
#include "platform/win32/ServiceControl.h"
#include "platform/win32/WinError.h"
#include "platform/win32/Win32Testing.h"

namespace sim::vinshare {
namespace {

using emu::net::MakeAddress;
// The service's parameters never name this address, so the server has to find it as the
// workstation's own.
constexpr emu::net::Address kWorkstation = MakeAddress(192, 168, 1, 3);
constexpr emu::net::Address kClient = MakeAddress(192, 168, 1, 20);
constexpr const char* kParameters = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\VinShare\\Parameters";

// Each test gets a fresh Windows 2000 machine with the service installed but not started, and a
// second LAN host to connect from. The base configuration leaves address and port alone, so what
// the server listens on comes from the registry parameters.
class VinShareServiceTest : public ::testing::Test {
 protected:
  VinShareServiceTest() : t(emu::OsKind::kWin2000), exchange(t.world) {
    isdn::LineConfig line;
    line.name = "server line";
    line.numbers = {"4711"};
    isdn::LineId id = exchange.AddLine(line);
    t.world.Net().AddHost({"ws2", kWorkstation, &t.machine});
    t.world.Net().AddHost({"client", kClient});
    ServerConfig base;
    base.name = "VINSHARE-TEST";
    base.guestAccess = true;
    InstallVinShareService(t.machine, exchange, {id}, base);
    scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    service = OpenServiceA(scm, kServiceName, SERVICE_ALL_ACCESS);
  }
  ~VinShareServiceTest() override {
    CloseServiceHandle(service);
    CloseServiceHandle(scm);
  }
  // Writes the registry under its mutex and tells the service nothing: a running service keeps its
  // old value until control code 129 arrives.
  void SetParameter(const char* name, DWORD value) {
    std::lock_guard lock(t.machine.Registry().Mutex());
    t.machine.Registry().Create(kParameters)->SetDword(name, value);
  }
  // What the service itself records, as opposed to State(), which asks the service control
  // manager. A missing key, a missing value or one that is no DWORD gives 0, which is no service
  // state (SERVICE_STOPPED is 1), so an absent record cannot pass for a stopped service.
  DWORD Current() {
    std::lock_guard lock(t.machine.Registry().Mutex());
    auto key = t.machine.Registry().Open("HKLM\\SYSTEM\\CurrentControlSet\\Services\\VinShare\\Status");
    return key && key->FindValue("Current") ? key->FindValue("Current")->AsDword().value_or(0) : 0;
  }
  DWORD State() {
    SERVICE_STATUS s{};
    EXPECT_TRUE(QueryServiceStatus(service, &s));
    return s.dwCurrentState;
  }
  // Whether a client's connection to the port stays open.
  bool Served(std::uint16_t port) {
    auto end = t.world.Net().Connect(kClient, 0, kWorkstation, port);
    // The outcome takes simulated time to arrive. Being connected is not enough, since a
    // connection may be ended after it was set up, hence the second test with AtEnd.
    t.world.RunFor(200 * emu::kMillisecond);
    bool open = end->Connected() && !end->AtEnd();
    end->Abort();
    t.world.RunFor(10 * emu::kMillisecond);
    return open;
  }
  std::string LogText() {
    std::ifstream in(t.machine.HostPath("C:\\WINNT\\System32\\Zelvanour.log"), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The exchange is built on t.world, so t has to be declared first; it is then also destroyed
  // after the exchange.
  emu::win32::testing::TestMachine t;
  isdn::Exchange exchange;
  SC_HANDLE scm = nullptr;
  SC_HANDLE service = nullptr;
};

TEST_F(VinShareServiceTest, StartedByTheManagerItServesItsParametersAndStops) {
  ASSERT_NE(service, nullptr);
  SetParameter("ServerIPPort", 2000);
  SERVICE_STATUS status{};
  EXPECT_FALSE(ControlService(service, 128, &status));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
  // The record is there before the first start: a missing one would read as 0.
  EXPECT_EQ(Current(), SERVICE_STOPPED);

  ASSERT_TRUE(StartServiceA(service, 0, nullptr));
  t.world.RunFor(100 * emu::kMillisecond);
  EXPECT_EQ(State(), SERVICE_RUNNING);
  EXPECT_EQ(Current(), SERVICE_RUNNING);
  ASSERT_NE(RunningVinShareServer(t.machine), nullptr);
  EXPECT_EQ(RunningVinShareServer(t.machine)->Config().address, kWorkstation);
  EXPECT_TRUE(Served(2000));
  // 1886 stands for a ServerIPPort of 0; it must stay closed once the parameter names another
  // port.
  EXPECT_FALSE(Served(1886));
  EXPECT_TRUE(ControlService(service, 128, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);

  // A new port takes effect with control code 129, not before.
  SetParameter("ServerIPPort", 2001);
  EXPECT_TRUE(Served(2000));
  EXPECT_TRUE(ControlService(service, 129, &status));
  EXPECT_EQ(VinShareParameterReads(t.machine), 2);
  EXPECT_TRUE(Served(2001));
  EXPECT_FALSE(Served(2000));

  // The address list decides at every connection.
  std::ofstream(t.machine.HostPath("C:\\WINNT\\System32\\VinShareIPAddress.txt"), std::ios::binary)
      << "deny\t192.168.1.20\t\tclient\r\n";
  EXPECT_FALSE(Served(2001));

  EXPECT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  t.world.RunFor(100 * emu::kMillisecond);
  EXPECT_EQ(State(), SERVICE_STOPPED);
  EXPECT_EQ(Current(), SERVICE_STOPPED);
  EXPECT_EQ(RunningVinShareServer(t.machine), nullptr);
  EXPECT_FALSE(Served(2001));

  std::string log = LogText();
  for (const char* line : {"service started", "parameters read again", "listening on port 2001",
                           "connection from 192.168.1.20 refused by the address list", "service stopped"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // rfind from position 0 can match only at the very start, so this checks the first line of the
  // log.
  EXPECT_EQ(log.rfind("0201\t", 0), 0u) << "lines of module 2, level 1";
}

TEST(VinShareAddressList, TheFirstMatchingLineDecides) {
  struct Case {
    const char* list;
    emu::net::Address client;
    bool admitted;
  } cases[] = {
      {"", MakeAddress(10, 1, 2, 3), true},
      {"deny\t10.1.2.3\t\t\r\n", MakeAddress(10, 1, 2, 3), false},
      {"deny\t10.1.2.3\t\t\r\n", MakeAddress(10, 1, 2, 30), true},
      {"ablehnen\t10.1.0.0\t255.255.0.0\tLab\r\n", MakeAddress(10, 1, 9, 9), false},
      {"refuser\t10.1.2.3\t\t\r\nallow\t10.1.0.0\t255.255.0.0\t\r\n", MakeAddress(10, 1, 2, 3), false},
      {"autoriser\t10.1.0.0\t255.255.0.0\t\r\n", MakeAddress(10, 2, 0, 1), false},
      {"erlauben\t10.1.0.0\t255.255.0.0\t\r\n", MakeAddress(10, 1, 0, 1), true},
      {"allow\t10.1.2.3\t\tno line end", MakeAddress(10, 1, 2, 3), true},
      {"weird\t10.1.2.3\t\t\r\n\t\t\r\n", MakeAddress(10, 1, 2, 3), true},
  };
  for (const auto& c : cases) EXPECT_EQ(AddressListAdmits(c.list, c.client), c.admitted) << c.list;
}

}  // namespace
}  // namespace sim::vinshare

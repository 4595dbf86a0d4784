#pragma once
// What the dial-up scenarios share: a Windows 2000 workstation with a
// Vintorra USB adapter and the RAS and TAPI stack (NDISWAN), its dial-up
// numbers, and a dial-up program in a process of its own that dials a
// phone-book entry, pings across the connection and hangs up, using only
// the RAS and ICMP calls of Windows.
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/Scenario.h"
#include "platform/ndis/Ndiswan.h"
#include "platform/ppp/Ip.h"
#include "platform/win32/Ras.h"
#include "platform/win32/Sync.h"
#include "platform/win32/WinError.h"
#include "sim/isp/DialInServer.h"
#include "windows/zelvwan/core/Adapter.h"

namespace lab::dialup {

inline emu::Machine& BuildDialupWorkstation(emu::World& world, sim::isdn::Exchange& exchange, sim::isdn::LineId line,
                                            const std::string& name, const std::filesystem::path& disks,
                                            std::vector<std::string> msns) {
  auto profile = lab::windows::Windows2000(name);
  profile.adapter.controllerSettings[0].msns = std::move(msns);
  emu::Machine& m = lab::windows::BuildUsbWorkstation(world, exchange, line, profile, disks);
  emu::ndis::AddNdiswanService(m);
  return m;
}

// The provider of the dial-up scenarios: the workstation's line (MSN 4711)
// and the provider's line (019231) with its dial-in server, which knows the
// user anna; and the plan that dials it.
struct ProviderSetup {
  sim::isdn::LineId workstationLine;
  sim::isdn::LineId providerLine;
  std::unique_ptr<sim::isp::DialInServer> server;
};
inline ProviderSetup AddProvider(sim::isdn::Exchange& exchange) {
  auto line = [&](const char* name, const char* number) {
    return exchange.AddLine({name, sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                             sim::isdn::DChannelProtocol::kDss1, {number}});
  };
  ProviderSetup p{line("ws1-bri", "4711"), line("isp", "019231"), nullptr};
  sim::isp::DialInConfig config;
  config.users = {{"anna", "kestrel-7"}};
  p.server = std::make_unique<sim::isp::DialInServer>(exchange, p.providerLine, config);
  return p;
}

// Boots the workstation and waits until its card is ready and NDISTAPI
// knows its lines.
inline bool BootDialupWorkstation(ScenarioContext& ctx, emu::Machine& m) {
  std::string error;
  if (!ctx.Check(lab::windows::BootWindowsMachine(m, &error), m.Name() + " boots " + error)) return false;
  emu::World& world = m.GetWorld();
  bool ready = world.RunUntil(
      [&] {
        auto* a = lab::windows::FirstZelvwanAdapter(m);
        auto* wan = emu::ndis::Ndiswan::Of(m);
        return a && a->CardReady && wan && !wan->Lines().empty();
      },
      20 * emu::kSecond);
  auto* wan = emu::ndis::Ndiswan::Of(m);
  std::string lines;
  if (wan)
    for (const auto& l : wan->Lines()) lines += (lines.empty() ? "" : ", ") + l.name;
  return ctx.Check(ready, m.Name() + ": the card is ready and TAPI has its lines (" + lines + ")");
}

// A dial-up program: its results, and its states as its notifier saw them.
struct DialResult {
  DWORD dialStatus = 0xFFFFFFFF;
  std::vector<RASCONNSTATE> notified;
  DWORD error = 0;  // of the last notification
  std::string address, server;
  int pings = 0, replies = 0, corrupt = 0;
  ULONG totalRtt = 0;
  DWORD hangUpStatus = 0xFFFFFFFF;
  bool gone = false;  // the handle went after the hang-up
  std::optional<emu::win32::RasConnectionTrace> trace;
};

struct DialPlan {
  std::string entry = "Provider";
  std::string device = "Vintorra USB-Line1";
  std::string number = "019231";  // the provider's
  std::string user = "anna", password = "kestrel-7";
  int pings = 0;
  DWORD pingInterval = 0;   // ms between echo requests
  std::string pingAddress;  // empty: the server of the projection
  bool hangUp = true;
};

// The notifier's states, in the program's process.
struct NotifiedStates {
  std::vector<RASCONNSTATE> states;
  DWORD error = 0;
};
inline void RecordState(UINT, RASCONNSTATE state, DWORD error) {
  auto& n = emu::CurrentProcess()->Local<NotifiedStates>();
  n.states.push_back(state);
  n.error = error;
}

// A dial-up program running the plan in a process "rasdial.exe" of the machine.
struct DialRun {
  emu::Machine* machine = nullptr;
  emu::Process* process = nullptr;
  std::shared_ptr<DialResult> result = std::make_shared<DialResult>();
  std::shared_ptr<bool> done = std::make_shared<bool>(false);
  HRASCONN connection = nullptr;  // once RasDial has returned
  // The result when the program has finished (within the world's time limit).
  std::optional<DialResult> Wait(emu::Ticks limit = 600 * emu::kSecond) {
    auto finished = done;
    machine->GetWorld().RunUntil([finished] { return *finished; }, limit);
    if (process && process->Alive()) machine->EndProcess(*process);
    process = nullptr;
    if (!*done) return std::nullopt;
    return *result;
  }
};

inline std::shared_ptr<DialRun> StartDialProgram(emu::Machine& m, const DialPlan& plan) {
  auto run = std::make_shared<DialRun>();
  run->machine = &m;
  emu::Process& p = m.StartProcess("rasdial.exe");
  run->process = &p;
  emu::ContextScope scope(&m, &p);
  m.GetWorld().StartThread("rasdial", [run, plan, &m] {
    auto result = run->result;
    auto done = run->done;
    DialResult& r = *result;
    RASENTRYA entry{};
    entry.dwSize = sizeof entry;
    std::snprintf(entry.szLocalPhoneNumber, sizeof entry.szLocalPhoneNumber, "%s", plan.number.c_str());
    std::snprintf(entry.szDeviceType, sizeof entry.szDeviceType, "isdn");
    std::snprintf(entry.szDeviceName, sizeof entry.szDeviceName, "%s", plan.device.c_str());
    entry.dwFramingProtocol = RASFP_Ppp;
    entry.dwfOptions = RASEO_RemoteDefaultGateway;
    RasSetEntryPropertiesA(nullptr, plan.entry.c_str(), &entry, sizeof entry, nullptr, 0);
    RASDIALPARAMSA params{};
    params.dwSize = sizeof params;
    std::snprintf(params.szEntryName, sizeof params.szEntryName, "%s", plan.entry.c_str());
    std::snprintf(params.szUserName, sizeof params.szUserName, "%s", plan.user.c_str());
    std::snprintf(params.szPassword, sizeof params.szPassword, "%s", plan.password.c_str());
    RasSetEntryDialParamsA(nullptr, &params, FALSE);
    // Dial with what the phone book keeps.
    RASDIALPARAMSA dial{};
    dial.dwSize = sizeof dial;
    std::snprintf(dial.szEntryName, sizeof dial.szEntryName, "%s", plan.entry.c_str());
    HRASCONN connection = nullptr;
    r.dialStatus = RasDialA(nullptr, nullptr, &dial, 0, reinterpret_cast<LPVOID>(&RecordState), &connection);
    run->connection = connection;
    RASCONNSTATUSA status{};
    status.dwSize = sizeof status;
    while (r.dialStatus == 0 && RasGetConnectStatusA(connection, &status) == 0 &&
           status.rasconnstate != RASCS_Connected && status.rasconnstate != RASCS_Disconnected)
      Sleep(100);
    RASPPPIPA ip{};
    ip.dwSize = sizeof ip;
    DWORD size = sizeof ip;
    if (status.rasconnstate == RASCS_Connected && RasGetProjectionInfoA(connection, RASP_PppIp, &ip, &size) == 0) {
      r.address = ip.szIpAddress;
      r.server = ip.szServerIpAddress;
      auto target = emu::ppp::ParseAddress(plan.pingAddress.empty() ? r.server : plan.pingAddress);
      HANDLE icmp = IcmpCreateFile();
      for (int i = 0; i < plan.pings && target; ++i) {
        if (plan.pingInterval) Sleep(plan.pingInterval);
        if (RasGetConnectStatusA(connection, &status) != 0 || status.rasconnstate != RASCS_Connected) break;
        std::vector<UCHAR> data(16 + static_cast<std::size_t>(i) * 14);
        for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<UCHAR>(i * 31 + k);
        std::vector<UCHAR> reply(sizeof(ICMP_ECHO_REPLY) + data.size() + 8);
        UCHAR net[4] = {static_cast<UCHAR>(*target >> 24), static_cast<UCHAR>(*target >> 16),
                        static_cast<UCHAR>(*target >> 8), static_cast<UCHAR>(*target)};
        IPAddr to;
        std::memcpy(&to, net, 4);
        ++r.pings;
        if (IcmpSendEcho(icmp, to, data.data(), static_cast<WORD>(data.size()), nullptr, reply.data(),
                         static_cast<DWORD>(reply.size()), 5000) != 1)
          continue;
        auto* e = reinterpret_cast<ICMP_ECHO_REPLY*>(reply.data());
        ++r.replies;
        r.totalRtt += e->RoundTripTime;
        if (e->DataSize != data.size() || std::memcmp(e->Data, data.data(), data.size()) != 0) ++r.corrupt;
      }
      IcmpCloseHandle(icmp);
    }
    r.trace = emu::win32::RasTraceOf(m, connection);
    if (plan.hangUp && connection) {
      r.hangUpStatus = RasHangUpA(connection);
      for (int i = 0; i < 300 && !r.gone; ++i) {
        r.gone = RasGetConnectStatusA(connection, &status) == ERROR_INVALID_HANDLE;
        if (!r.gone) Sleep(100);
      }
      r.trace = emu::win32::RasTraceOf(m, connection);
    }
    auto& n = emu::CurrentProcess()->Local<NotifiedStates>();
    r.notified = n.states;
    r.error = n.error;
    *done = true;
  });
  return run;
}

inline std::optional<DialResult> RunDialProgram(emu::Machine& m, const DialPlan& plan,
                                                emu::Ticks limit = 600 * emu::kSecond) {
  return StartDialProgram(m, plan)->Wait(limit);
}

inline std::string StatesText(const std::vector<RASCONNSTATE>& states) {
  std::string out;
  for (RASCONNSTATE s : states) out += (out.empty() ? "" : " > ") + std::string(RasConnStateName(s));
  return out;
}

inline std::string JoinText(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : " > ") + s;
  return out;
}

}  // namespace lab::dialup

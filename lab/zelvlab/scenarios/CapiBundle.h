#pragma once
// What the bundle scenario and benchmark share: a CAPI workstation whose
// USB adapter has two lines (a controller for each channel of a bundle),
// and one power-speed transfer between two applications through ZelvCAPI.
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/scenarios/CapiWorkstation.h"

namespace lab::capi {

// The second line's number passes unscreened: the workstation presents
// the first line's number on both.
inline emu::Machine& BuildTwoLineCapiWorkstation(emu::World& world, sim::isdn::Exchange& exchange,
                                                 sim::isdn::LineId first, const std::string& secondNumber,
                                                 const std::string& name, const std::filesystem::path& disks) {
  sim::isdn::LineId second =
      exchange.AddLine({name + "-bri-2", sim::isdn::LineKind::kBasicRate, sim::isdn::Access::kPointToMultipoint,
                        sim::isdn::DChannelProtocol::kDss1, {secondNumber}, 0, 0, true});
  auto profile = lab::windows::Windows2000(name);
  profile.testCardLayer = false;
  profile.adapter.cardFamily = 7;
  profile.adapter.cardType = 1;
  profile.adapter.controllers = 2;
  profile.adapter.wanEndPoints = 4;
  profile.adapter.controllerSettings.resize(2);
  for (auto& c : profile.adapter.controllerSettings) c.msns.clear();
  emu::Machine& m = lab::windows::BuildWindowsMachine(world, profile, disks);
  lab::windows::WriteUsbFirmware(m);
  lab::windows::PlugVintorraUsb(m, exchange, {first, second});
  return InstallCapiStack(m);
}

struct BundleTransfer {
  bool ok = false;
  emu::Ticks time = 0;  // from the CONNECT_REQ to both applications' end
  std::string error;
  std::vector<sim::isdn::CallInfo> calls;  // the exchange's calls of the transfer, oldest first
  std::vector<std::string> callerTrace, calledTrace;
};

// An application on `to` names its numbers as bundle entries (numbers[k]
// on controller k + 1, one number for each of its lines) and listens on
// those controllers; one
// on `from` opens a power-speed bundle (B2 131) to it, on one channel to
// numbers[0] or on two to "numbers[0]&numbers[1]" (the first number twice
// when `to` has one), presenting `ownNumber` on both of its controllers.
// With two channels the data of the first channel's calls lags `lag`
// behind the second's. Both send the blocks and check each received block
// byte for byte and in order.
inline BundleTransfer RunBundleTransfer(emu::World& world, sim::isdn::Exchange& exchange, emu::Machine& from,
                                        emu::Machine& to, const std::string& ownNumber,
                                        const std::vector<std::string>& numbers, int channels, std::size_t blocks,
                                        emu::Ticks lag) {
  using capi2032::testing::CapiTestApp;
  // B1 0, B2 131 (power speed), B3 0, empty configurations.
  const std::vector<std::uint8_t> powerSpeed{0, 0, 131, 0, 0, 0, 0, 0, 0};
  BundleTransfer out;
  CapiTestApp::Options callerOptions, calledOptions;
  callerOptions.seed = 0;
  callerOptions.peerSeed = 1;
  callerOptions.bProtocol = powerSpeed;
  calledOptions.seed = 1;
  calledOptions.peerSeed = 0;
  calledOptions.answerBProtocol = powerSpeed;
  Application callerApp(from, "capiapp.exe", callerOptions), calledApp(to, "capiapp.exe", calledOptions);
  std::optional<DWORD> ready;
  std::optional<CapiTestApp::Result> callerResult, calledResult;
  calledApp.Start([&](CapiTestApp& app) {
    if (app.Register() != 0) return;
    std::vector<std::pair<DWORD, std::string>> entries;
    for (std::size_t k = 0; k < numbers.size(); ++k) entries.emplace_back(static_cast<DWORD>(k + 1), numbers[k]);
    DWORD status = app.BundleEntries(entries, numbers[0]);
    // It listens on each controller that carries an entry.
    for (std::size_t k = 0; !status && k < entries.size(); ++k) status = app.Listen(entries[k].first);
    ready = status;
    calledResult = app.Answer(blocks);
    app.Release();
  });
  world.RunUntil([&] { return ready.has_value(); }, 10 * emu::kSecond);
  std::size_t before = exchange.History().size();
  emu::Ticks start = world.Now();
  callerApp.Start([&](CapiTestApp& app) {
    if (app.Register() != 0) return;
    if (app.BundleEntries({{1, ownNumber}, {2, ownNumber}}, ownNumber) != 0) return;
    callerResult = app.Call(channels == 1 ? numbers[0] : numbers[0] + "&" + numbers.back(), blocks);
    app.Release();
  });
  // zelvwan sets up each ZelvCAPI channel as a two-channel XVIN bundle:
  // two calls for each channel, all of them up before the lag is set.
  const std::size_t expectedCalls = static_cast<std::size_t>(2 * channels);
  bool lagged = !(channels > 1 && lag);
  if (!lagged) {
    auto active = [&] {
      std::size_t n = 0;
      for (const auto& c : exchange.Calls()) n += c.state == sim::isdn::CallState::kActive;
      return n;
    };
    world.RunUntil([&] { return active() >= expectedCalls || (callerResult && calledResult); }, 20 * emu::kSecond);
    auto calls = exchange.Calls();
    if (numbers.size() > 1 && numbers[0] != numbers.back()) {
      // The first channel's calls are those to the first number.
      for (const auto& c : calls)
        if (c.state == sim::isdn::CallState::kActive && c.called == numbers[0])
          lagged = exchange.SetDataDelay(c.callerLeg, lag) || lagged;
    } else if (!calls.empty()) {
      lagged = exchange.SetDataDelay(calls[0].callerLeg, lag);
    }
  }
  world.RunUntil([&] { return callerResult && calledResult; }, 1800 * emu::kSecond);
  out.time = world.Now() - start;
  callerApp.Finish();
  calledApp.Finish();
  world.RunFor(2 * emu::kSecond);
  auto history = exchange.History();
  std::size_t calls = history.size() - before;
  out.calls.assign(history.end() - static_cast<std::ptrdiff_t>(calls), history.end());
  out.ok = ready == 0u && callerResult && calledResult && callerResult->Ok(blocks) && calledResult->Ok(blocks) &&
           calls == expectedCalls && lagged && exchange.Calls().empty();
  std::ostringstream why;
  if (ready != 0u) why << " entries/listen " << ready.value_or(0xFFFF);
  if (!lagged) why << " the lag was not set";
  for (auto [who, r] : {std::pair{"ws1", &callerResult}, std::pair{"ws2", &calledResult}})
    if (*r)
      why << " " << who << ": " << (*r)->error << " sent " << (*r)->sent << " confirmed " << (*r)->confirmed
          << " received " << (*r)->received << " corrupt " << (*r)->corrupt;
  why << "; calls " << calls << ", still up " << exchange.Calls().size();
  out.error = why.str();
  out.callerTrace = callerApp.App().Trace();
  out.calledTrace = calledApp.App().Trace();
  return out;
}

}  // namespace lab::capi

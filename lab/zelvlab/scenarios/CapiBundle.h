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
  std::vector<std::string> callerTrace, calledTrace;
};

// An application on `to` names `number` as a bundle entry and listens; one
// on `from` opens a power-speed bundle (B2 131) to it, on one channel or
// to "number&number" on two, presenting `ownNumber` on both of its
// controllers. With two channels the first call's data lags `lag` behind
// the second's. Both send the blocks and check each received block byte
// for byte and in order.
inline BundleTransfer RunBundleTransfer(emu::World& world, sim::isdn::Exchange& exchange, emu::Machine& from,
                                        emu::Machine& to, const std::string& ownNumber, const std::string& number,
                                        int channels, std::size_t blocks, emu::Ticks lag) {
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
    DWORD entries = app.BundleEntries({{1, number}}, number);
    ready = entries ? entries : app.Listen();
    calledResult = app.Answer(blocks);
    app.Release();
  });
  world.RunUntil([&] { return ready.has_value(); }, 10 * emu::kSecond);
  std::size_t before = exchange.History().size();
  emu::Ticks start = world.Now();
  callerApp.Start([&](CapiTestApp& app) {
    if (app.Register() != 0) return;
    if (app.BundleEntries({{1, ownNumber}, {2, ownNumber}}, ownNumber) != 0) return;
    callerResult = app.Call(channels == 1 ? number : number + "&" + number, blocks);
    app.Release();
  });
  if (channels > 1 && lag) {
    world.RunUntil([&] {
      auto calls = exchange.Calls();
      return calls.size() == 2 && calls[1].state == sim::isdn::CallState::kActive;
    }, 20 * emu::kSecond);
    if (exchange.Calls().size() == 2) exchange.SetDataDelay(exchange.Calls()[0].callerLeg, lag);
  }
  world.RunUntil([&] { return callerResult && calledResult; }, 1800 * emu::kSecond);
  out.time = world.Now() - start;
  callerApp.Finish();
  calledApp.Finish();
  world.RunFor(2 * emu::kSecond);
  std::size_t calls = exchange.History().size() - before;
  out.ok = ready == 0u && callerResult && calledResult && callerResult->Ok(blocks) && calledResult->Ok(blocks) &&
           calls == static_cast<std::size_t>(channels) && exchange.Calls().empty();
  std::ostringstream why;
  if (ready != 0u) why << " entries/listen " << ready.value_or(0xFFFF);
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

// One workstation per PCI and PC-card family boots and reports its card
// ready: the Brisotta primary-rate card on Windows 2000, an OXV3 card
// (Vintorra SL V3) on NT 4 and the BrindelSL PC card on Windows 2000. Each
// loads its family's image into card memory, starts the firmware, reads
// the host control block and the profile.
#include "lab/profiles/windows/PciCards.h"
#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/Scenario.h"
#include "platform/nt/EventLog.h"
#include "windows/zelvwan/core/Adapter.h"

ZELVLAB_NAMED_SCENARIO(pci_startup, "pci-startup", "One workstation per PCI and PC-card family boots and reports its card ready") {
  namespace sp = sim::pcicards;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  struct Station {
    const char* name;
    sp::FifoFamily family;
    std::uint16_t cardType;
    emu::OsKind os;
    int bChannels;
    const char* product;
  } stations[] = {
      {"brisotta", sp::FifoFamily::kBrisotta, 1, emu::OsKind::kWin2000, 30, "Zelvanour Brisotta"},
      {"oxv3", sp::FifoFamily::kOxv3, 273, emu::OsKind::kWinNT4, 2, "Zelvanour Vintorra SL V3.x"},
      {"brindelsl", sp::FifoFamily::kBrindelSl, 1, emu::OsKind::kWin2000, 2, "Zelvanour Brindel SL"},
  };
  std::vector<emu::Machine*> machines;
  std::vector<sp::FifoCard*> cards;
  int number = 0;
  for (const auto& s : stations) {
    sim::isdn::LineId line =
        s.family == sp::FifoFamily::kBrisotta
            ? lab::windows::AddPrimaryRateLine(exchange, std::string(s.name) + "-pri", "5000")
            : exchange.AddLine({std::string(s.name) + "-bri", sim::isdn::LineKind::kBasicRate,
                                sim::isdn::Access::kPointToMultipoint, sim::isdn::DChannelProtocol::kDss1,
                                {std::to_string(4800 + ++number)}});
    sp::FifoCardConfig config;
    config.family = s.family;
    config.cardType = s.cardType;
    sp::FifoCard* card = nullptr;
    machines.push_back(&lab::windows::BuildFifoWorkstation(world, exchange, line, s.name, ctx.Disks(), config, s.os, &card));
    cards.push_back(card);
  }
  std::string error;
  for (std::size_t i = 0; i < machines.size(); ++i) {
    emu::Machine& m = *machines[i];
    const Station& s = stations[i];
    if (!ctx.Check(lab::windows::BootWindowsMachine(m, &error), std::string(s.name) + " boots " + error)) continue;
    zelvwan::MiniportAdapter* adapter = lab::windows::FirstZelvwanAdapter(m);
    if (!ctx.Check(adapter != nullptr, std::string(s.name) + ": the adapter is initialised")) continue;
    bool ready = world.RunUntil([&] { return adapter->CardReady != 0; }, 10 * emu::kSecond);
    ctx.Check(ready, std::string(s.name) + ": the card is reported ready");
    ctx.Check(adapter->Controllers[0].Profile[2] == s.bChannels,
              std::string(s.name) + ": the profile offers " + std::to_string(s.bChannels) + " B channels");
    ctx.Check(cards[i]->State() == sp::FifoCardState::kRunning && cards[i]->ProtocolErrors() == 0,
              std::string(s.name) + ": the card runs its firmware and every host frame was well-formed");
    auto found = emu::nt::EventLogOf(m).WithCode(0x40070016);
    ctx.Check(!found.empty() && found.back()->String(0) == s.product,
              std::string(s.name) + ": event 0x40070016 names \"" + s.product + "\"");
    ctx.Out() << "  " << s.name << ": ready at " << world.Now() / emu::kMillisecond << " ms, device id "
              << cards[i]->DeviceId() << ", " << cards[i]->FramesFromHost() << " frames from the host, "
              << cards[i]->FramesToHost() << " to it\n";
  }
  world.RunFor(35 * emu::kSecond);
  for (std::size_t i = 0; i < machines.size(); ++i) {
    zelvwan::MiniportAdapter* adapter = lab::windows::FirstZelvwanAdapter(*machines[i]);
    ctx.Check(adapter && adapter->ResetState == zelvwan::kResetRunning,
              std::string(stations[i].name) + ": no reset within 35 s (the life indications keep coming)");
    ctx.PrintLogs(*machines[i]);
  }
  for (auto* m : machines) m->Shutdown();
}

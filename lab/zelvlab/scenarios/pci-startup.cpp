// One workstation per PCI and PC-card family boots and reports its card
// ready: the Brisotta primary-rate card on Windows 2000, an OXV3 card
// (Vintorra SL V3) on NT 4 and the BrindelSL PC card on Windows 2000, each
// loading its family's image into card memory, starting the firmware and
// reading the host control block and the profile; a Vintorra PCI card on
// NT 4 and a two-controller Orvalith PCI card on Windows 2000, each loading
// "VinFW.bin" word by word, starting its controllers through the mailbox
// and reporting ready once the modem module has had its ten seconds.
#include "lab/profiles/windows/PciCards.h"
#include "lab/profiles/windows/VintorraUsb.h"
#include "lab/profiles/windows/WindowsProfile.h"
#include "lab/zelvlab/Scenario.h"
#include "platform/nt/EventLog.h"
#include "windows/zelvwan/core/Adapter.h"

// Runs all stations in one world on one exchange, so machines booted earlier keep running while
// later ones are checked. The three FIFO cards are all built first and then booted in turn; the
// mailbox cards are built and booted in a single pass, because their readiness is timed from the
// end of the boot. A station that fails to boot or has no adapter is skipped without stopping the
// rest. At the end the FIFO stations are watched for resets, and every machine is logged and shut
// down.
ZELVLAB_NAMED_SCENARIO(pci_startup, "pci-startup", "One workstation per PCI and PC-card family boots and reports its card ready") {
  namespace sp = sim::pcicards;
  emu::World world;
  sim::isdn::Exchange exchange(world);
  // The family, card type and system configure a station; bChannels and product are the results
  // expected from its profile and its event log.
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
  // Entry i of machines, cards and stations belongs together. The second group of stations is
  // appended to machines later, which leaves these first positions unchanged.
  std::vector<emu::Machine*> machines;
  std::vector<sp::FifoCard*> cards;
  // Shared by both loops to keep the subscriber numbers distinct. The primary-rate branch does not
  // touch it, so oxv3 gets 4801 and brindelsl 4802; the count then goes on with 4903 for vintorra
  // and 4904 and 4905 for orvalith.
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
    // Returns as soon as the flag is set; the ten seconds are only the upper limit.
    bool ready = world.RunUntil([&] { return adapter->CardReady != 0; }, 10 * emu::kSecond);
    ctx.Check(ready, std::string(s.name) + ": the card is reported ready");
    // Only the first controller's profile is compared: 30 for the Brisotta row, 2 for the other
    // two.
    ctx.Check(adapter->Controllers[0].Profile[2] == s.bChannels,
              std::string(s.name) + ": the profile offers " + std::to_string(s.bChannels) + " B channels");
    ctx.Check(cards[i]->State() == sp::FifoCardState::kRunning && cards[i]->ProtocolErrors() == 0,
              std::string(s.name) + ": the card runs its firmware and every host frame was well-formed");
    // The latest matching entry is the one compared, and the test for an empty result has to come
    // first because back() needs an element.
    auto found = emu::nt::EventLogOf(m).WithCode(0x40070016);
    ctx.Check(!found.empty() && found.back()->String(0) == s.product,
              std::string(s.name) + ": event 0x40070016 names \"" + s.product + "\"");
    ctx.Out() << "  " << s.name << ": ready at " << world.Now() / emu::kMillisecond << " ms, device id "
              << cards[i]->DeviceId() << ", " << cards[i]->FramesFromHost() << " frames from the host, "
              << cards[i]->FramesToHost() << " to it\n";
  }
  // The number of lines also decides below whether a second controller has to be active.
  struct VinStation {
    const char* name;
    std::uint8_t revision;
    std::uint32_t family;
    emu::OsKind os;
    int lines;
  } vins[] = {{"vintorra", 17, 1, emu::OsKind::kWinNT4, 1}, {"orvalith", 23, 4, emu::OsKind::kWin2000, 2}};
  for (const auto& s : vins) {
    std::vector<sim::isdn::LineId> lines;
    for (int l = 0; l < s.lines; ++l)
      lines.push_back(exchange.AddLine({std::string(s.name) + "-bri" + std::to_string(l), sim::isdn::LineKind::kBasicRate,
                                        sim::isdn::Access::kPointToMultipoint, sim::isdn::DChannelProtocol::kDss1,
                                        {std::to_string(4900 + ++number)}}));
    sp::VintorraPciConfig config;
    config.revisionId = s.revision;
    sp::VintorraPciCard* card = nullptr;
    emu::Machine& m =
        lab::windows::BuildVintorraWorkstation(world, exchange, lines, s.name, ctx.Disks(), config, s.family, s.os, &card);
    // Added before the boot is checked, so a machine that fails to boot is still logged and shut
    // down at the end.
    machines.push_back(&m);
    if (!ctx.Check(lab::windows::BootWindowsMachine(m, &error), std::string(s.name) + " boots " + error)) continue;
    zelvwan::MiniportAdapter* adapter = lab::windows::FirstZelvwanAdapter(m);
    if (!ctx.Check(adapter != nullptr, std::string(s.name) + ": the adapter is initialised")) continue;
    // Taken once the boot has returned. The card must still be unready 9 s later and ready within
    // 5 s more, which accepts a start between 9 and 14 s after this point.
    emu::Ticks booted = world.Now();
    world.RunFor(9 * emu::kSecond);
    ctx.Check(adapter->CardReady == 0,
              std::string(s.name) + ": not ready before the modem module has started");
    bool ready = world.RunUntil([&] { return adapter->CardReady != 0; }, 5 * emu::kSecond);
    ctx.Check(ready, std::string(s.name) + ": the card is reported ready ten seconds after the firmware started");
    // Controller 2 is asked about only when the station has two lines; for vintorra, with one
    // line, the last term is true without the call.
    bool active = card->State() == sp::VintorraState::kRunning && card->Active(1) && (s.lines < 2 || card->Active(2));
    ctx.Check(active && card->ProtocolErrors() == 0,
              std::string(s.name) + ": every controller of the card runs, every mailbox command was understood");
    // The flag word is tested for a single bit and its other bits are ignored, while the profile
    // byte must match exactly.
    ctx.Check((card->FlagWord(1) & 0x2000) != 0 && adapter->Controllers[0].Profile[8] == 0x9B,
              std::string(s.name) + ": the modem module is there and the profile offers its B1 protocols");
    ctx.Out() << "  " << s.name << ": ready " << (world.Now() - booted) / emu::kMillisecond << " ms after the load, model "
              << card->ModelCode() << ", " << card->Commands().size() << " mailbox commands, "
              << card->Controllers() << " controller(s)\n";
  }
  // This comes on top of the time the FIFO stations have already run during the second loop, so
  // their life indications are watched for longer than 35 s when that loop runs its waits.
  world.RunFor(35 * emu::kSecond);
  // Bounded by stations, not machines, which by now also holds the mailbox-card workstations. The
  // adapter is looked up again and tested for null because a station skipped earlier may have
  // none.
  for (std::size_t i = 0; i < std::size(stations); ++i) {
    zelvwan::MiniportAdapter* adapter = lab::windows::FirstZelvwanAdapter(*machines[i]);
    ctx.Check(adapter && adapter->ResetState == zelvwan::kResetRunning,
              std::string(stations[i].name) + ": no reset within 35 s (the life indications keep coming)");
  }
  for (auto* m : machines) ctx.PrintLogs(*m);
  for (auto* m : machines) m->Shutdown();
}

/*
 * Puts emulated PCI cards and their firmware on lab machines and builds whole workstations around
 * them. A workstation starts from a Windows profile whose adapter settings are fitted to the card;
 * the machine is built from it, then the card is plugged in and its image file written. The order
 * matters, because building the machine empties its disk. Plugged cards are kept in storage local
 * to the machine, and callers get references to them.
 */
#include "lab/profiles/windows/PciCards.h"

#include <fstream>
#include <memory>

#include "lab/profiles/windows/WindowsProfile.h"
#include "windows/include/ZelvShared.h"

namespace lab::windows {

namespace {
// One holder per machine, reached through machine.Local. The cards sit behind unique_ptr, so
// references handed out earlier stay valid when the vector grows.
struct FifoCards {
  std::vector<std::unique_ptr<sim::pcicards::FifoCard>> cards;
};
struct VintorraCards {
  std::vector<std::unique_ptr<sim::pcicards::VintorraPciCard>> cards;
};
}  // namespace

void WriteCardFirmware(emu::Machine& machine, sim::pcicards::ImageFamily family, const std::vector<std::uint8_t>& image) {
  // An ofstream does not create folders, so the drivers folder is made first; an existing one is
  // left as it is. An older image of the same name is replaced.
  std::filesystem::create_directories(machine.DriversDir());
  std::ofstream out(machine.DriversDir() / sim::pcicards::ImageFileName(family), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

void WriteCardFirmware(emu::Machine& machine, sim::pcicards::ImageFamily family) {
  WriteCardFirmware(machine, family, sim::pcicards::MakeCardImage(family));
}

sim::pcicards::FifoCard& PlugFifoCard(emu::Machine& machine, sim::isdn::Exchange& exchange,
                                      const std::vector<sim::isdn::LineId>& lines, sim::pcicards::FifoCardConfig config) {
  // config is a copy, so the caller's configuration keeps its own manufacturer ID while the card
  // gets the one from the shared header.
  config.firmware.card.manufacturerId = zelv::kCapiManufacturerId;
  auto& holder = machine.Local<FifoCards>();
  holder.cards.push_back(std::make_unique<sim::pcicards::FifoCard>(machine, exchange, lines, config));
  return *holder.cards.back();
}

// The result is written into the adapter's settings as cardFamily. Families not named here share
// the value 8.
std::uint32_t CardFamilyOf(sim::pcicards::FifoFamily family) {
  switch (family) {
    case sim::pcicards::FifoFamily::kBrisotta: return 6;
    case sim::pcicards::FifoFamily::kOxv3: return 2;
    default: return 8;
  }
}

emu::Machine& BuildFifoWorkstation(emu::World& world, sim::isdn::Exchange& exchange, sim::isdn::LineId line,
                                   const std::string& name, const std::filesystem::path& disks,
                                   sim::pcicards::FifoCardConfig config, emu::OsKind os,
                                   sim::pcicards::FifoCard** card) {
  // An OS other than NT 4 gets the Windows 2000 profile.
  auto profile = os == emu::OsKind::kWinNT4 ? WindowsNT4(name) : Windows2000(name);
  // Keeps BuildWindowsMachine from installing the test layer, since an emulated card is plugged in
  // below.
  profile.testCardLayer = false;
  profile.adapter.cardFamily = CardFamilyOf(config.family);
  profile.adapter.cardType = config.cardType;
  profile.adapter.deviceName = "Zelvanour PCI";
  if (config.family == sim::pcicards::FifoFamily::kBrisotta) {
    // Matches the 30 B channels of a primary-rate line.
    profile.adapter.wanEndPoints = 30;
    profile.adapter.intrBufferCnt = 64;
  }
  // Both profiles come with exactly one controller entry, so index 0 exists; its two MSNs are
  // removed before the settings reach the registry.
  profile.adapter.controllerSettings[0].msns.clear();
  emu::Machine& m = BuildWindowsMachine(world, profile, disks);
  auto& c = PlugFifoCard(m, exchange, {line}, config);
  // The card itself tells which image family it needs, so it is plugged in before the file is
  // written.
  WriteCardFirmware(m, c.Image());
  if (card) *card = &c;
  return m;
}

sim::pcicards::VintorraPciCard& PlugVintorraPci(emu::Machine& machine, sim::isdn::Exchange& exchange,
                                                const std::vector<sim::isdn::LineId>& lines,
                                                sim::pcicards::VintorraPciConfig config) {
  auto& holder = machine.Local<VintorraCards>();
  holder.cards.push_back(std::make_unique<sim::pcicards::VintorraPciCard>(machine, exchange, lines, config));
  return *holder.cards.back();
}

emu::Machine& BuildVintorraWorkstation(emu::World& world, sim::isdn::Exchange& exchange,
                                       const std::vector<sim::isdn::LineId>& lines, const std::string& name,
                                       const std::filesystem::path& disks, sim::pcicards::VintorraPciConfig config,
                                       std::uint32_t cardFamily, emu::OsKind os,
                                       sim::pcicards::VintorraPciCard** card) {
  auto profile = os == emu::OsKind::kWinNT4 ? WindowsNT4(name) : Windows2000(name);
  profile.testCardLayer = false;
  profile.adapter.cardFamily = cardFamily;
  profile.adapter.cardType = config.revisionId;
  profile.adapter.deviceName = "Zelvanour PCI";
  profile.adapter.controllers = static_cast<std::uint32_t>(lines.size());
  // Two end points per line, one for each B channel of a basic-rate line: two lines give 2
  // controllers and 4 end points.
  profile.adapter.wanEndPoints = 2 * static_cast<std::uint32_t>(lines.size());
  // Further controllers start as copies of the profile's first one. The MSNs are cleared
  // afterwards, so that the copies lose them as well.
  profile.adapter.controllerSettings.resize(lines.size(), profile.adapter.controllerSettings[0]);
  for (auto& c : profile.adapter.controllerSettings) c.msns.clear();
  emu::Machine& m = BuildWindowsMachine(world, profile, disks);
  auto& c = PlugVintorraPci(m, exchange, lines, config);
  WriteCardFirmware(m, sim::pcicards::ImageFamily::kVintorra);
  if (card) *card = &c;
  return m;
}

sim::isdn::LineId AddPrimaryRateLine(sim::isdn::Exchange& exchange, const std::string& name, const std::string& base) {
  // The last value is the number of extension digits that follow the base number.
  return exchange.AddLine({name, sim::isdn::LineKind::kPrimaryRate, sim::isdn::Access::kPointToPoint,
                           sim::isdn::DChannelProtocol::kDss1, {base}, 2});
}

}  // namespace lab::windows

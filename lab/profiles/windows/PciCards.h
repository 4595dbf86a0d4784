#pragma once
// The maker's PCI and PC cards on a lab machine: the firmware image in the
// drivers folder and the emulated card on the machine's PCI bus (the
// BrindelSL in its PC-card socket), slot 0 of bus 0.
//
// The exchange must outlive the machine's shut-down.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/world/Machine.h"
#include "sim/isdn/Exchange.h"
#include "sim/pcicards/CardImage.h"
#include "sim/pcicards/FifoCard.h"
#include "sim/pcicards/VintorraPciCard.h"

namespace lab::windows {

// Writes the card's image file (a valid one unless given) into the drivers folder.
void WriteCardFirmware(emu::Machine& machine, sim::pcicards::ImageFamily family);
void WriteCardFirmware(emu::Machine& machine, sim::pcicards::ImageFamily family, const std::vector<std::uint8_t>& image);

// Plugs a FIFO card into the machine (it owns the card until it shuts down).
sim::pcicards::FifoCard& PlugFifoCard(emu::Machine& machine, sim::isdn::Exchange& exchange,
                                      const std::vector<sim::isdn::LineId>& lines, sim::pcicards::FifoCardConfig config);

// The CardFamily of a FIFO family.
std::uint32_t CardFamilyOf(sim::pcicards::FifoFamily family);

// A workstation (Windows 2000 or NT 4) with a FIFO card on the line: the
// machine without MSNs of its own, the image file and the plugged card.
emu::Machine& BuildFifoWorkstation(emu::World& world, sim::isdn::Exchange& exchange, sim::isdn::LineId line,
                                   const std::string& name, const std::filesystem::path& disks,
                                   sim::pcicards::FifoCardConfig config, emu::OsKind os = emu::OsKind::kWin2000,
                                   sim::pcicards::FifoCard** card = nullptr);

// Plugs a Vintorra PCI card (one controller per line, at most two).
sim::pcicards::VintorraPciCard& PlugVintorraPci(emu::Machine& machine, sim::isdn::Exchange& exchange,
                                                const std::vector<sim::isdn::LineId>& lines,
                                                sim::pcicards::VintorraPciConfig config = {});

// A workstation with a Vintorra PCI card (CardFamily 1, or 4 for the
// Orvalith PCI models) on the lines: CardType = the card's revision id, one
// controller per line, no MSNs of its own, "VinFW.bin" in the drivers folder.
emu::Machine& BuildVintorraWorkstation(emu::World& world, sim::isdn::Exchange& exchange,
                                       const std::vector<sim::isdn::LineId>& lines, const std::string& name,
                                       const std::filesystem::path& disks, sim::pcicards::VintorraPciConfig config = {},
                                       std::uint32_t cardFamily = 1, emu::OsKind os = emu::OsKind::kWin2000,
                                       sim::pcicards::VintorraPciCard** card = nullptr);

// A primary-rate line with 30 B channels: base number and two digits of extension.
sim::isdn::LineId AddPrimaryRateLine(sim::isdn::Exchange& exchange, const std::string& name, const std::string& base);

}  // namespace lab::windows

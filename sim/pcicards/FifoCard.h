#pragma once
// The FIFO cards: the Brisotta primary-rate PCI card, the OXV3 PCI cards
// (Vintorra SL V3, Orvalith PS) and the BrindelSL PC card (Brindel SL,
// Orvalith M). Each runs the frame firmware of the USB adapter
// (sim::usbadapter::FrameFirmware) and carries its frames through FIFOs in
// card memory.
//
// Card memory, by family (card addresses; 32-bit values big-endian):
//  - Brisotta: a 4 MB byte-addressed window, the card address is the offset.
//  - OXV3: 512 KB of 16-bit words, each big-endian in the low half of a
//    32-bit slot of the 1 MB window (host offset = 2 x card address).
//  - BrindelSL: reached through a 16-byte window: the card address goes to
//    +0 (low 16 bits) and +2 (high 16 bits), its word (big-endian) is read
//    and written at +4, a byte at +4 + (address & 1); the configuration
//    option register (attribute memory 0x200) stops (0xC1) and starts (0x41)
//    the card.
// Registers: the interrupt-pending bit (Brisotta byte 0x380000 bit 2,
// acknowledged by 4 to 0x380004; OXV3 u16 0x7F400 bits 0x404, by 0x404 to
// 0x7F402; BrindelSL byte 0xC0401 bit 2, by 4 to 0xC0403) drives the
// card's level-triggered interrupt line; the host's doorbell (0x20 to
// 0x380000, 0x2020 to 0x7F400, 0x20 to 0xC0401) makes the card look at its
// FIFOs; start (3 to 0x380000, 0x303 to 0x7F400) and stop (3 to 0x380004,
// 0x303 to 0x7F402).
//
// Started, the card checks the image at card address 0 (CardImage.h: the
// family's, and for the Brisotta CardType 770 the VX image, for the
// BrindelSL CardType 1 the Brindel SL image), reads the device id at 0x200
// and, after the firmware's start time, writes the host control block (hcb)
// and its FIFOs (+0 u16 read index, +2 u16 write index, +6 u16 entries,
// +8 the 32-bit entries), then sends INIT_LIFE_IND. It takes the host's
// frames one per frameTime, in FIFO order, and puts its own frames in the
// receive FIFO while there is room; what does not fit waits in the card.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/world/Machine.h"
#include "sim/isdn/Exchange.h"
#include "sim/pcicards/CardImage.h"
#include "sim/usbadapter/FrameFirmware.h"

namespace sim::pcicards {

enum class FifoFamily { kBrisotta, kOxv3, kBrindelSl };

// Where things lie, by family.
struct FifoLayout {
  std::uint32_t hcb;
  std::uint32_t deadMagic;
  std::uint32_t receiveFifo, sendFifo, freeFifo[2];  // free FIFOs: OXV3 and BrindelSL
  std::uint32_t receiveBuffer, receiveBufferSize, sendBuffer, sendBufferSize;  // Brisotta
  std::uint32_t windowSize;     // bytes of the host's memory window
  std::uint32_t clearedBelow;   // card memory the driver clears before a load
};
const FifoLayout& LayoutOf(FifoFamily family);

struct FifoCardConfig {
  FifoFamily family = FifoFamily::kBrisotta;
  // The card's model, as the driver is configured with it: the PCI
  // revision id; for the Brisotta 770 is the VX model, for the OXV3 273
  // the Vintorra SL V3, for the BrindelSL 1 the Brindel SL.
  std::uint16_t cardType = 1;
  std::uint32_t bus = 0;
  std::uint32_t slot = 0;
  std::uint32_t interruptVector = 11;
  std::uint64_t memoryBase = 0xF0000000;
  int fifoEntries = 64;  // receive and send FIFO
  emu::Ticks frameTime = 20 * emu::kMicrosecond;  // the firmware's time per host frame
  usbadapter::FrameFirmwareConfig firmware;
};

enum class FifoCardState { kStopped, kBadImage, kStarting, kRunning };

class FifoCard {
 public:
  // Plugs the card into the machine's PCI bus (the BrindelSL into its PC
  // card socket) and into the lines; the exchange must outlive the card,
  // the card the machine's running.
  FifoCard(emu::Machine& machine, isdn::Exchange& exchange, const std::vector<isdn::LineId>& lines,
           FifoCardConfig config);
  ~FifoCard();
  FifoCard(const FifoCard&) = delete;
  FifoCard& operator=(const FifoCard&) = delete;

  // The image the card expects.
  ImageFamily Image() const;

  // ---- faults (a stop of the card ends them) ----
  // The firmware hangs: no frame is taken or sent, no life indication.
  void StopAnswering();
  // The firmware dies and writes its dead marker into the hcb.
  void Die();
  // The interrupt line goes up with nothing in the receive FIFO.
  void InterruptWithNothingPending();
  // Puts bytes into the receive FIFO as a frame (any header), or a raw
  // entry value (a card address or offset of the card's choosing).
  void SendRawFrame(const Bytes& frame);
  void SendRawEntry(std::uint32_t entry);
  // Writes a FIFO's header field: 0 read index, 2 write index, 6 entries.
  void PokeFifo(std::uint32_t fifo, std::uint32_t field, std::uint16_t value);
  // Host frames are not taken while held (the send FIFO fills up).
  void HoldHostFrames(bool hold);

  // ---- inspection ----
  FifoCardState State() const;
  usbadapter::FrameFirmware& Firmware();
  capicard::Card& Card();
  std::uint32_t DeviceId() const;  // read at the last start
  std::uint64_t Starts() const;
  std::uint64_t FramesFromHost() const;
  std::uint64_t FramesToHost() const;
  std::uint64_t ProtocolErrors() const;  // malformed host frames
  std::uint64_t Overruns() const;        // host frames written over ones the card had not taken
  std::size_t Waiting() const;           // frames waiting in the card for room in the receive FIFO
  std::vector<std::uint16_t> ReceivedTypes() const;
  std::vector<std::string> Log() const;
  // Card memory, by card address.
  std::uint8_t Peek8(std::uint32_t address) const;
  std::uint32_t Peek32(std::uint32_t address) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim::pcicards

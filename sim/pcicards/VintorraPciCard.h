#pragma once
// The Vintorra PCI card (CardFamily 1, and the Orvalith PCI cards of
// CardFamily 4, the same hardware): one or two basic-rate controllers whose
// firmware is no CAPI firmware. It speaks a call-control and data command
// set through a mailbox per controller in card memory.
//
// Card memory: 16-bit words, each in the low half of a 32-bit slot (word k
// at offset 4k, little-endian); RAM up to 0x7FFFC (the image is loaded from
// 0, the model code lies in the word at 0x7FFFC), registers at 0x80034,
// 0x80038 (0x400: run) and 0x8003C (0x400: stop, 0x800: interrupt
// acknowledge). Mailbox windows: controller 1 at 0x4C000, controller 2 at
// 0x48000, each with 30 pages of 128 words (page n at n x 512; the host
// sends through pages 0-7, the card through 8-29), the event ring (card to
// host, 0x3C00) and the command ring (host to card, 0x3D00) of 32 slots of
// two words ({class | cref << 8}, {page | command << 8}), the event read
// index (0x3E00, the host's), the event write index (0x3E04), the command
// write index (0x3E0C, the host's), the flag word (0x3F20) and the
// D-channel protocol word (0x3F24).
//
// Told to run, the card checks its image (CardImage.h, "VinFW.bin" or
// "VinFW_US.bin"); a controller then starts with commands 0x70 and 0x30:
// it writes its configuration flags into the flag word (EuroISDN bit 11
// unless the protocol word is a US one, MuLaw bit 8 for US ones, ItacPresent
// bit 10, ModemPresent bit 13 only once the modem module has started, ten
// seconds after the run, VoicePresent bit 14) and reports the version
// (event 12/17) and the network (12/1 established, 12/7 failed). Calls:
// VINDRV_DIAL, _ALERT, _CONNECT, _DISCO, _CLEAR, _BUSY with the call record
// of the layer in a host page; events 12/24 (call present, record in a card
// page), 12/3 (connected), 12/4 (cleared, the cause in the page byte).
// Data: WRITE_FIRST/_Middle/_LAST/_SINGLE pages, BUFRET for each page read,
// WRITEDONE when the block has left on the B channel; received blocks as
// READFIRST/MIDDLE/LAST or READSINGLE pages, at most 8 blocks without
// READDONE, card pages given back with the page-free command. Calls with an
// X.75 protocol byte (3, 4, 5, 35, 36, 37) run the firmware's X.75 link on
// the B channel: the caller sets it up when the call is connected, and
// blocks wait for it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/world/Machine.h"
#include "sim/isdn/Exchange.h"
#include "sim/pcicards/CardImage.h"

namespace sim::pcicards {

struct VintorraPciConfig {
  std::uint8_t revisionId = 17;  // the model: 16, 20 and 23 have two controllers
  std::uint32_t bus = 0;
  std::uint32_t slot = 0;
  std::uint32_t interruptVector = 10;
  std::uint64_t memoryBase = 0xE0000000;
  bool modem = true;
  bool voice = false;
  bool itac = false;
  emu::Ticks modemStart = 10 * emu::kSecond;
  emu::Ticks commandTime = 10 * emu::kMicrosecond;  // the firmware's time per mailbox command
  std::string version = "V2.11";
};

enum class VintorraState { kStopped, kBadImage, kRunning };

class VintorraPciCard {
 public:
  // Plugs the card into the machine's PCI bus and into the lines (one
  // controller per line, at most two).
  VintorraPciCard(emu::Machine& machine, isdn::Exchange& exchange, const std::vector<isdn::LineId>& lines,
                  VintorraPciConfig config = {});
  ~VintorraPciCard();
  VintorraPciCard(const VintorraPciCard&) = delete;
  VintorraPciCard& operator=(const VintorraPciCard&) = delete;

  // ---- faults ----
  // The firmware hangs: no command is taken, no event sent (until a stop).
  void StopAnswering();
  void InterruptWithNothingPending();
  // Host pages the card reads are not given back (no BUFRET) while held.
  void HoldHostPages(bool hold);
  // An event as given; with page bytes, they are written into card page
  // `page` of the controller first.
  void SendRawEvent(int controller, std::uint8_t cls, std::uint8_t cref, std::uint8_t page, std::uint8_t command,
                    const std::vector<std::uint8_t>& pageBytes = {});

  // ---- inspection ----
  VintorraState State() const;
  int Controllers() const;
  std::uint16_t ModelCode() const;                // the word at 0x7FFFC at the run
  std::uint16_t ProtocolWord(int controller) const;  // as the host wrote them
  std::uint16_t FlagWord(int controller) const;
  bool Active(int controller) const;
  bool TraceOn(int controller) const;
  int ActiveCalls(int controller) const;
  std::uint64_t Starts() const;
  std::uint64_t ProtocolErrors() const;  // commands the card could not make sense of
  std::uint64_t BytesSent() const;       // on the B channels
  std::uint64_t BytesReceived() const;
  std::vector<std::string> Log() const;
  // (controller, class, command) of every command taken, in order.
  struct Command {
    int controller;
    std::uint8_t cls, cref, page, command;
  };
  std::vector<Command> Commands() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim::pcicards

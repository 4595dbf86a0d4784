#pragma once
// The CAPI 2.0 controller that the firmware of every emulated ISDN card runs.
//
// A `Card` has one controller per exchange line it is plugged into,
// numbered 1 ... n in the order of the lines. It knows nothing of the host
// interface: the family's emulation (USB frames, PCI mailboxes) hands it the
// host's CAPI messages as bytes with `PutMessage` and its applications with
// `Register`/`Release`, and carries what the card sends through the host sink.
//
// Messages to the host are standard little-endian CAPI 2.0 messages with the
// local controller number (1 ... n) in the low 7 bits of the controller
// field; a DATA_B3_IND is the 22-byte message with its data directly behind
// it, at most 4,120 bytes together. A DATA_B3_REQ from the host carries its
// data directly behind the message (whose length may be 22 or 30).
//
// Behaviour:
// - LISTEN sets per application and controller the info mask and the CIP
//   masks; an incoming call goes as CONNECT_IND to every application whose
//   CIP mask has the call's CIP bit or bit 0. The first CONNECT_RESP that
//   accepts wins, the others get DISCONNECT_IND 0x3304; an application that
//   rejects or ignores gets DISCONNECT_IND 0. When all have answered and none
//   accepted, the first reject other than "ignore" goes to the network, and a
//   call everybody ignored is left to the network.
// - CONNECT_REQ places a call with its B protocol (checked against the
//   profile); DISCONNECT_IND carries 0x3480 | the network's cause, 0 after
//   the application's own DISCONNECT_REQ, 0x3301/0x3303 for a line or
//   D-channel failure.
// - B2 protocol 0 (X.75) sets up its B3 connection in band (link set-up,
//   release and per-frame acknowledgement, two header bytes per frame): the
//   side that sends CONNECT_B3_REQ is active, the other gets CONNECT_B3_IND.
//   The maker's 1- and 2-channel XVIN (B2 0x81, 0x82) run as X.75 on the
//   call's one B channel (this firmware bundles no channels itself).
//   Other B2 protocols carry the bare frames; there the called side gets
//   CONNECT_B3_IND right after CONNECT_ACTIVE_IND and CONNECT_B3_REQ is
//   active at once.
// - Data window: at most maxBDataBlocks (as registered, 1 ... 8) DATA_B3_REQ
//   per NCCI unconfirmed (more are refused with 0x1103); DATA_B3_CONF goes up
//   when the block has left on the B channel, so the application is paced at
//   64 kbit/s. At most maxBDataBlocks DATA_B3_IND per NCCI wait for their
//   DATA_B3_RESP; further received data waits in the card (X.75 holds the
//   sender back; bare frames beyond 16 waiting are lost).
// - INFO_IND (by the listen info mask): cause, ALERTING and CALL PROCEEDING,
//   DISCONNECT, channel identification, charging units. FACILITY selector 3
//   answers "get supported services" and "listen"; other services report
//   0x300E, other selectors 0x300B.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/isdn/Exchange.h"

namespace sim::capicard {

// What CAPI_REGISTER gave; maxLogicalConnection is kept but not enforced
// (host drivers that multiplex applications register it as 1).
struct AppParams {
  std::uint16_t messageBufferSize = 1024;
  std::uint16_t maxLogicalConnection = 2;
  std::uint16_t maxBDataBlocks = 7;
  std::uint16_t maxBDataLen = 2048;
};

// The parts of the 64-byte CAPI profile that a card family chooses; the
// number of controllers and of B channels come from the card and its lines.
struct ProfileConfig {
  std::uint32_t globalOptions = 0x00000011;  // internal controller, supplementary services
  std::uint32_t b1Protocols = 0x00000003;    // 64 kbit/s HDLC, 64 kbit/s bit-transparent
  std::uint32_t b2Protocols = 0x00000003;    // X.75 SLP, transparent
  std::uint32_t b3Protocols = 0x00000001;    // transparent
  std::array<std::uint8_t, 20> manufacturer{};  // bytes 44-63
};

struct CardConfig {
  std::uint32_t manufacturerId = 0;  // ManuID of the maker's MANUFACTURER messages
  ProfileConfig profile;
  emu::Ticks firmwareDelay = 0;  // from what makes the card speak to the message reaching the sink
};

class Card {
 public:
  using HostSink = std::function<void(std::span<const std::uint8_t> message)>;
  // MANUFACTURER_REQ and MANUFACTURER_RESP from the host, with the local controller.
  using ManufacturerHandler = std::function<void(int controller, std::span<const std::uint8_t> message)>;

  // Plugs into the lines (in the caller's machine context); the exchange
  // must outlive the card.
  Card(isdn::Exchange& exchange, const std::vector<isdn::LineId>& lines, CardConfig config = {});
  ~Card();
  Card(const Card&) = delete;
  Card& operator=(const Card&) = delete;

  void SetHostSink(HostSink sink);
  int ControllerCount() const;
  isdn::LineId LineOf(int controller) const;  // 0 for an unknown controller
  const CardConfig& Config() const;

  // ---- host side ----
  // CAPI info values: 0, 0x1101 for ApplID 0, 0x1002 for maxBDataLen below
  // 128. Registering again replaces the parameters.
  std::uint16_t Register(std::uint16_t applId, const AppParams& params);
  // Ends the application's calls without telling it; 0x1101 when unknown.
  std::uint16_t Release(std::uint16_t applId);
  // One CAPI message (with DATA_B3_REQ data behind it). Malformed messages
  // are dropped; requests the card cannot take are confirmed with an Info.
  void PutMessage(std::span<const std::uint8_t> message);
  // The 64-byte CAPI profile of a controller; all zero for an unknown one.
  std::array<std::uint8_t, 64> Profile(int controller) const;
  // Firmware restart: calls, applications and listens are gone, nothing is
  // told to the host, messages not yet delivered are dropped.
  void Reset();
  void SetDChannelProtocol(int controller, isdn::DChannelProtocol protocol);

  // ---- the family's own messages ----
  void SetManufacturerHandler(ManufacturerHandler handler);
  // Sends a message the family's firmware builds (a MANUFACTURER_IND, ...)
  // through the same path and faults as the card's own.
  void SendToHost(std::vector<std::uint8_t> message);

  // ---- faults ----
  // The firmware hangs: host messages are ignored, nothing goes up, calls
  // are not answered.
  void StopAnswering(bool on = true);
  bool Answering() const;
  // The next count confirmations (of the given command, 0 = any) are not sent.
  void DropConfirmations(int count, std::uint8_t command = 0);
  // The next count messages to the host are replaced by malformed bytes.
  void AnswerGarbage(int count = 1);

  // ---- inspection ----
  std::vector<std::string> Log() const;  // the firmware's recent log lines
  int ActiveCalls(int controller) const;  // PLCIs in use
  std::uint64_t LostFrames() const;       // received frames dropped for want of room

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim::capicard

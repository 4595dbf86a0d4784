#pragma once
// A packet-switched network as an X.25 DTE sees it: the DCE side of the
// packet layer (modulo 8) for the virtual calls of one access link, with a
// subscriber behind it who answers the calls and echoes their data.
//
// The DCE answers RESTART REQUEST with RESTART CONFIRMATION, connects a
// CALL REQUEST to the subscriber with negotiated facilities (packet size
// and window at most what the network supports, throughput class, closed
// user group and reverse charging checked against the subscription), and
// carries data with the M, D and Q bits within both windows, with RR, RNR
// and REJ (lost packets are sent again from the REJ's P(R)). Interrupts are
// confirmed, resets and clears answered; a DATA packet out of sequence,
// with a P(R) outside the window or longer than the agreed size resets the
// call (cause 0x05 with the diagnostic of ISO 8208). The network itself can
// restart, clear, reset and interrupt a call, or offer an incoming call.
//
// Faults that tests switch on: lost DCE packets, a window the DCE ignores,
// a clearing cause the DTE does not know.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace sim::x25net {

using Bytes = std::vector<std::uint8_t>;

struct Subscription {
  std::uint8_t maxPacketSizeCode = 11;  // 2,048 octets
  std::uint8_t maxWindow = 7;
  std::uint8_t throughputClass = 0xBB;  // 9,600 bit/s each way
  bool reverseChargingAccepted = false;
  int closedUserGroup = -1;              // -1: none; else the only index allowed
  bool echo = true;                      // the subscriber sends back what it receives
};

struct Faults {
  int loseDataPackets = 0;   // the next n DATA packets to the DTE are lost
  bool ignoreWindow = false;  // the DCE sends DATA beyond the DTE's window
};

struct Call {
  std::uint16_t lcn = 0;
  std::uint16_t packetSize = 128;
  std::uint8_t window = 2;
  std::uint8_t vs = 0, vr = 0, va = 0;
  bool peerBusy = false;      // the DTE sent RNR
  bool clearing = false;      // CLEAR INDICATION sent, waiting for the confirmation
  bool resetting = false;     // RESET INDICATION sent
  Bytes received;             // the subscriber's data so far (complete M sequences)
  std::vector<Bytes> messages;  // each complete M sequence
  Bytes partial;
  std::deque<Bytes> pending;  // DATA packets (without header) to send, with their first octet's M/Q bits
  std::deque<std::pair<std::uint8_t, Bytes>> unacked;  // P(S) and packet, sent and not acknowledged
  std::uint8_t lastCause = 0;
};

class PacketNetwork {
 public:
  using Sink = std::function<void(const Bytes& packet)>;
  explicit PacketNetwork(Sink toDte, Subscription subscription = {});

  // One packet from the DTE.
  void Receive(std::span<const std::uint8_t> packet);

  // ---- the network's own acts ----
  void Restart(std::uint8_t cause = 0x07);
  void Clear(std::uint16_t lcn, std::uint8_t cause, std::uint8_t diagnostic = 0);
  void Reset(std::uint16_t lcn, std::uint8_t cause = 0x00);
  void Interrupt(std::uint16_t lcn, std::uint8_t data);
  // The subscriber sends data on a call (cut into packets of the agreed size).
  void Send(std::uint16_t lcn, const Bytes& data, bool qualifier = false);
  // An incoming call for the DTE on a channel, with facility octets.
  void Offer(std::uint16_t lcn, const Bytes& facilities = {});

  Faults faults;
  Call* Find(std::uint16_t lcn);
  const std::map<std::uint16_t, Call>& Calls() const { return calls_; }
  // Every packet both ways, "<" from the DTE and ">" to it, with its name.
  const std::vector<std::string>& Log() const { return log_; }
  int Count(const std::string& name, char direction) const;
  bool restarted = false;      // the DTE's RESTART REQUEST was confirmed
  int interruptsFromDte = 0;
  int diagnostics = 0;         // DIAGNOSTIC packets from the DTE
  std::uint8_t lastDiagnostic = 0;

  static std::string Name(std::span<const std::uint8_t> packet);

 private:
  void Out(std::uint16_t lcn, Bytes body, std::uint8_t gfiBits = 0);
  void Pump(Call& c);
  void Acknowledge(Call& c, std::uint8_t pr);
  void ResetCall(Call& c, std::uint8_t cause, std::uint8_t diagnostic);
  void CallRequest(std::uint16_t lcn, std::span<const std::uint8_t> packet);
  void Data(Call& c, std::span<const std::uint8_t> packet);

  Sink toDte_;
  Subscription sub_;
  std::map<std::uint16_t, Call> calls_;
  std::vector<std::string> log_;
};

}  // namespace sim::x25net

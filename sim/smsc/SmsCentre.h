#pragma once
// An SMS service centre on the exchange: it answers calls to its number
// and takes paging messages with TAP or UCP. A digital call carries the
// protocol over an X.75 link (SABM/UA, numbered I frames acknowledged
// with RR, as the emulated cards frame it); an analog call (speech or 3.1 kHz audio,
// as the controller's modem places it) carries the bytes as they are.
//
// TAP: CR from the caller -> "ID="; ESC "PG1" [password] CR -> a banner
// line, ACK CR and the go-ahead ESC "[p" CR; the block STX id CR text CR
// ETX checksum CR -> ACK CR (accepted), NAK CR (bad checksum) or RS CR
// (refused); EOT CR -> ESC EOT CR and the centre hangs up.
// UCP: operation 01 "TRN/LEN/O/01/AdC/OAdC/AC/MT/Msg/CS" between STX and
// ETX -> "/R/01/A/AdC:SCTS/" or "/R/01/N/EC//".
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/isdn/Exchange.h"

namespace sim::smsc {

enum class PagingProtocol { kTap, kUcp };

enum class CentreFault {
  kNone,
  kRefuseLogon,    // TAP: the logon gets NAK and ESC EOT, then the centre hangs up
  kRefuseMessage,  // TAP: the block gets RS; UCP: a negative acknowledgement
  kHangUpEarly,    // the centre hangs up at the caller's first bytes
};

struct AcceptedMessage {
  std::string recipient;  // pager id or UCP AdC
  std::string text;
  bool analog = false;    // came over an analog call
};

class SmsCentre : public isdn::Terminal {
 public:
  SmsCentre(isdn::Exchange& exchange, isdn::LineId line, PagingProtocol protocol);
  ~SmsCentre() override;

  void SetFault(CentreFault fault) { fault_ = fault; }
  const std::vector<AcceptedMessage>& Accepted() const { return accepted_; }
  // What happened, one line an event ("logon", "accepted 0171 hello", ...).
  const std::vector<std::string>& Events() const { return events_; }
  std::size_t Calls() const { return calls_; }

  void OnSetup(isdn::LegId leg, const isdn::SetupIndication& setup) override;
  void OnConnect(isdn::LegId leg, const isdn::ConnectIndication& connect) override;
  void OnDisconnect(isdn::LegId leg, const isdn::Clearing& clearing) override;
  void OnData(isdn::LegId leg, std::span<const std::uint8_t> frame) override;

  // The checksums of the two protocols (exposed for tests of the callers).
  static std::string TapChecksum(const std::string& stxToEtx);
  static std::string UcpChecksum(const std::string& body);

 private:
  struct Session;
  void Bytes(Session& s, std::span<const std::uint8_t> data);
  void TapByte(Session& s, std::uint8_t c);
  void UcpMessage(Session& s, const std::string& body);
  void Send(Session& s, const std::string& text);
  void Pump(Session& s);
  void HangUp(Session& s);

  isdn::Exchange& exchange_;
  isdn::Port* port_;
  PagingProtocol protocol_;
  CentreFault fault_ = CentreFault::kNone;
  std::map<isdn::LegId, std::unique_ptr<Session>> sessions_;
  std::vector<AcceptedMessage> accepted_;
  std::vector<std::string> events_;
  std::size_t calls_ = 0;
};

}  // namespace sim::smsc

#pragma once
// An Internet provider's dial-in server on the exchange: it answers digital
// calls to its number on its line, runs PPP on the B channel (synchronous
// HDLC frames, as a 64 kbit/s HDLC terminal carries them) as the
// authenticator with its user list, gives each caller an address of its
// pool and answers ICMP echo requests to its own address, so that a ping
// crosses the link. It clears a call whose PPP link ends.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/ppp/Ppp.h"
#include "sim/isp/AsyncHdlc.h"
#include "sim/isdn/Exchange.h"

namespace sim::isp {

struct DialInConfig {
  std::map<std::string, std::string> users;  // user name -> password
  emu::ppp::AuthProtocol authProtocol = emu::ppp::AuthProtocol::kChapMd5;
  emu::ppp::Ipv4Address serverAddress = 0xC0A86401;   // 192.168.100.1
  emu::ppp::Ipv4Address firstPoolAddress = 0xC0A86464;  // 192.168.100.100
  bool compressFrames = true;  // sends with the address/control and protocol compression LCP agreed
  std::string name = "isp";
  // Modem and GSM dial-in: analog calls, PPP in asynchronous framing on the
  // channel; the server asks for this control character map.
  bool asynchronous = false;
  std::uint32_t accm = 0x000A0000;  // XON and XOFF
};

// One call of the server, as the lab reports it.
struct DialInSession {
  isdn::LegId leg = 0;
  std::string caller;
  std::vector<emu::ppp::Phase> phases;
  std::string user;
  emu::ppp::Ipv4Address address = 0;
  std::uint64_t echoesAnswered = 0;
  std::uint64_t framesIn = 0, framesOut = 0;
  std::uint64_t badFrames = 0;  // asynchronous: frames with a wrong FCS
  // The control packets as the server saw them: "in LCP Configure-Request 1".
  std::vector<std::string> controlTrace;
  std::optional<emu::ppp::Ending> ending;
  bool ended = false;
};

class DialInServer : public isdn::Terminal {
 public:
  DialInServer(isdn::Exchange& exchange, isdn::LineId line, DialInConfig config);
  ~DialInServer() override;

  // A fault: the server stops answering on every call, or on one (every
  // received frame is ignored, nothing is sent) while the calls stay up.
  void GoSilent(bool silent = true) { silent_ = silent; }
  void GoSilent(isdn::LegId leg, bool silent = true);
  const std::vector<DialInSession>& Sessions() const { return sessions_; }
  std::size_t ActiveSessions() const;

  void OnSetup(isdn::LegId leg, const isdn::SetupIndication& setup) override;
  void OnConnect(isdn::LegId leg, const isdn::ConnectIndication& connect) override;
  void OnDisconnect(isdn::LegId leg, const isdn::Clearing& clearing) override;
  void OnData(isdn::LegId leg, std::span<const std::uint8_t> frame) override;

 private:
  struct Call;
  void Frame(Call& call, std::uint16_t protocol, std::vector<std::uint8_t> packet);
  void Packet(Call& call, std::span<const std::uint8_t> frame);
  void Ip(Call& call, std::span<const std::uint8_t> datagram);
  Call* Find(isdn::LegId leg);

  isdn::Exchange& exchange_;
  isdn::Port* port_;
  DialInConfig config_;
  std::map<isdn::LegId, std::unique_ptr<Call>> calls_;
  std::vector<DialInSession> sessions_;
  std::uint32_t nextAddress_ = 0;
  bool silent_ = false;
  std::set<isdn::LegId> silentLegs_;
};

}  // namespace sim::isp

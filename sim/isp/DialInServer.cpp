/*
 * Answers calls on one line and runs a PPP server on each. OnSetup accepts a call and opens its
 * session record, OnConnect starts the PPP engine, and OnDisconnect ends both. Incoming data goes
 * through OnData and Packet to the engine; what the engine sends goes through Frame to the port.
 * Engine callbacks look the call up by its leg each time, so one that comes after the call has
 * gone does nothing.
 */
#include "sim/isp/DialInServer.h"

#include "platform/world/ByteOrder.h"

namespace sim::isp {

using emu::ppp::PppEngine;

namespace {

// "LCP Configure-Request 1" for a control packet, empty for IP.
std::string ControlText(std::uint16_t protocol, std::span<const std::uint8_t> packet) {
  const char* name = protocol == emu::ppp::kProtocolLcp    ? "LCP"
                     : protocol == emu::ppp::kProtocolPap  ? "PAP"
                     : protocol == emu::ppp::kProtocolChap ? "CHAP"
                     : protocol == emu::ppp::kProtocolIpcp ? "IPCP"
                                                           : nullptr;
  // Code and identifier are the first two bytes; without them, or for other protocols, the empty
  // result tells the callers to trace nothing.
  if (!name || packet.size() < 2) return {};
  static const char* const kCodes[] = {"?",           "Configure-Request", "Configure-Ack", "Configure-Nak",
                                       "Configure-Reject", "Terminate-Request", "Terminate-Ack", "Code-Reject",
                                       "Protocol-Reject",  "Echo-Request",      "Echo-Reply",    "Discard-Request"};
  static const char* const kPap[] = {"?", "Authenticate-Request", "Authenticate-Ack", "Authenticate-Nak"};
  static const char* const kChap[] = {"?", "Challenge", "Response", "Success", "Failure"};
  std::uint8_t code = packet[0];
  // Each protocol numbers its codes separately, so the table and its limit change together: code 2
  // is Configure-Ack for LCP but Response for CHAP.
  const char* codeName = protocol == emu::ppp::kProtocolPap    ? (code < 4 ? kPap[code] : "?")
                         : protocol == emu::ppp::kProtocolChap ? (code < 5 ? kChap[code] : "?")
                                                               : (code < 12 ? kCodes[code] : "?");
  return std::string(name) + " " + codeName + " " + std::to_string(packet[1]);
}

}  // namespace

// State that lives as long as the call. The session is kept as an index because sessions_ can move
// its elements as it grows, and its records stay after the call is erased.
struct DialInServer::Call {
  isdn::LegId leg = 0;
  std::size_t session = 0;
  std::unique_ptr<PppEngine> ppp;
  emu::ppp::PppFraming framing;
  bool lcpOpen = false;
  AsyncDeframer deframer;
};

DialInServer::DialInServer(isdn::Exchange& exchange, isdn::LineId line, DialInConfig config)
    : exchange_(exchange), port_(&exchange.Attach(line, *this)), config_(std::move(config)) {}

DialInServer::~DialInServer() {
  calls_.clear();
  exchange_.Detach(*port_);
}

std::size_t DialInServer::ActiveSessions() const { return calls_.size(); }

void DialInServer::GoSilent(isdn::LegId leg, bool silent) {
  if (silent)
    silentLegs_.insert(leg);
  else
    silentLegs_.erase(leg);
}

DialInServer::Call* DialInServer::Find(isdn::LegId leg) {
  auto it = calls_.find(leg);
  return it == calls_.end() ? nullptr : it->second.get();
}

void DialInServer::OnSetup(isdn::LegId leg, const isdn::SetupIndication& setup) {
  // Digital calls only: the transfer capability of the bearer is unrestricted digital information.
  bool digital = !setup.bearer.empty() && (setup.bearer[0] & 0x1F) == 0x08;
  // Refuses when both are equal: an asynchronous server turns digital calls away, a synchronous
  // one all others, including those with an empty bearer. 0x88 & 0x1F is 0x08 and so digital; 0x90
  // gives 0x10 and is not.
  if (digital == config_.asynchronous) return port_->Reject(leg, isdn::cause::kIncompatibleDestination);
  DialInSession s;
  s.leg = leg;
  s.caller = setup.calling.number.digits;
  sessions_.push_back(s);
  auto call = std::make_unique<Call>();
  call->leg = leg;
  call->session = sessions_.size() - 1;
  // Stored before Connect, so OnConnect finds the call however soon it comes.
  calls_[leg] = std::move(call);
  port_->Connect(leg);
}

void DialInServer::OnConnect(isdn::LegId leg, const isdn::ConnectIndication&) {
  Call* call = Find(leg);
  if (!call) return;
  emu::ppp::PppConfig c;
  c.authenticator = true;
  c.authProtocol = config_.authProtocol;
  c.name = config_.name;
  c.passwordOf = [this](const std::string& user) -> std::optional<std::string> {
    auto it = config_.users.find(user);
    return it == config_.users.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  c.localAddress = config_.serverAddress;
  // The counter moves on with each connected call, so calls that are up together get different
  // addresses.
  c.peerAddress = config_.firstPoolAddress + nextAddress_++;
  c.magicSeed = 0x15B0 + static_cast<std::uint32_t>(leg);
  c.requestAccm = config_.asynchronous;
  c.accm = config_.accm;
  emu::ppp::PppEvents e;
  e.send = [this, leg](std::uint16_t protocol, std::vector<std::uint8_t> packet) {
    if (Call* k = Find(leg)) Frame(*k, protocol, std::move(packet));
  };
  e.phase = [this, leg](emu::ppp::Phase p) {
    if (Call* k = Find(leg)) sessions_[k->session].phases.push_back(p);
  };
  e.framing = [this, leg](const emu::ppp::PppFraming& f) {
    if (Call* k = Find(leg)) {
      k->framing = f;
      // From here on Frame may use the negotiated compression and character map.
      k->lcpOpen = true;
      k->deframer.SetAccm(f.recvAccm);
    }
  };
  e.authenticated = [this, leg](const std::string& user) {
    if (Call* k = Find(leg)) sessions_[k->session].user = user;
  };
  e.ipUp = [this, leg](emu::ppp::Ipv4Address, emu::ppp::Ipv4Address peer) {
    if (Call* k = Find(leg)) sessions_[k->session].address = peer;
  };
  e.ip = [this, leg](std::span<const std::uint8_t> d) {
    if (Call* k = Find(leg)) Ip(*k, d);
  };
  e.finished = [this, leg](emu::ppp::Ending ending) {
    Call* k = Find(leg);
    if (!k) return;
    sessions_[k->session].ending = ending;
    // The call goes with its PPP link (after the engine's own event returns).
    exchange_.GetWorld().Schedule(0, [this, leg] {
      // Looked up again because the line may have dropped between scheduling and running.
      if (Find(leg)) port_->Release(leg);
    });
  };
  call->ppp = std::make_unique<PppEngine>(c, e);
  call->ppp->LowerUp();
}

void DialInServer::OnDisconnect(isdn::LegId leg, const isdn::Clearing&) {
  Call* call = Find(leg);
  if (!call) return;
  sessions_[call->session].ended = true;
  // The engine ends with the first reason it had (a Terminate-Request that
  // came before the line went, say).
  if (call->ppp) call->ppp->LowerDown();
  calls_.erase(leg);
}

void DialInServer::Frame(Call& call, std::uint16_t protocol, std::vector<std::uint8_t> packet) {
  // A silent leg drops the packet without counting or tracing it, and the engine is not told.
  if (silent_ || silentLegs_.count(call.leg)) return;
  bool lcp = protocol == emu::ppp::kProtocolLcp;
  // LCP packets keep the full header even when compression is agreed. With both kinds on, an IP
  // packet (0x0021) starts with just 21, while LCP still starts with FF 03 C0 21. Protocols from
  // 0x100 up keep both bytes.
  bool acfc = config_.compressFrames && call.lcpOpen && call.framing.sendAcfc && !lcp;
  bool pfc = config_.compressFrames && call.lcpOpen && call.framing.sendPfc && !lcp && protocol < 0x100;
  std::vector<std::uint8_t> frame;
  if (!acfc) frame = {0xFF, 0x03};
  if (!pfc) frame.push_back(static_cast<std::uint8_t>(protocol >> 8));
  frame.push_back(static_cast<std::uint8_t>(protocol));
  frame.insert(frame.end(), packet.begin(), packet.end());
  // Until LCP is open the peer's map is unknown, so all control characters are escaped.
  if (config_.asynchronous) frame = AsyncFrame(frame, call.lcpOpen ? call.framing.sendAccm : 0xFFFFFFFF);
  // Frames the port does not take are neither counted nor traced.
  if (!port_->SendData(call.leg, frame)) return;
  auto& s = sessions_[call.session];
  s.framesOut++;
  if (std::string t = ControlText(protocol, packet); !t.empty()) s.controlTrace.push_back("out " + t);
}

void DialInServer::OnData(isdn::LegId leg, std::span<const std::uint8_t> f) {
  Call* call = Find(leg);
  if (!call || !call->ppp || silent_ || silentLegs_.count(leg)) return;
  if (!config_.asynchronous) return Packet(*call, f);
  for (const auto& frame : call->deframer.Feed(f)) {
    if (!Find(leg)) return;
    Packet(*call, frame);
  }
  sessions_[call->session].badFrames = call->deframer.BadFrames();
}

void DialInServer::Packet(Call& c, std::span<const std::uint8_t> f) {
  Call* call = &c;
  sessions_[call->session].framesIn++;
  // The address and control bytes are optional on input, whatever was negotiated.
  std::size_t at = f.size() >= 2 && f[0] == 0xFF && f[1] == 0x03 ? 2 : 0;
  std::uint16_t protocol;
  // The last byte of a protocol number is odd and a leading one is even, so 0x21 stands alone
  // while 0x80 is followed by a second byte.
  if (at < f.size() && (f[at] & 1)) {
    protocol = f[at++];
  } else if (at + 2 <= f.size()) {
    protocol = emu::GetBe16(f.data() + at);
    at += 2;
  } else {
    return;
  }
  if (std::string t = ControlText(protocol, f.subspan(at)); !t.empty())
    sessions_[call->session].controlTrace.push_back("in  " + t);
  call->ppp->Input(protocol, f.subspan(at));
}

void DialInServer::Ip(Call& call, std::span<const std::uint8_t> datagram) {
  auto reply = emu::ppp::EchoReplyFor(datagram, config_.serverAddress);
  if (reply && call.ppp->SendIp(*reply)) sessions_[call.session].echoesAnswered++;
}

}  // namespace sim::isp

#pragma once
// A PPP engine (RFC 1661) with LCP (MRU, ACCM, magic number, protocol-field
// and address/control-field compression, echo keepalive), authentication
// by PAP (RFC 1334) or CHAP with MD5 (RFC 1994), and IPCP (RFC 1332) with
// address assignment. One engine runs one end of one link, either as the
// dialling peer (it authenticates itself and takes the address it is
// given) or as the authenticator (it checks the peer against its user list
// and assigns the peer's address).
//
// The engine sees packets without the HDLC fields: it is given each
// received packet with its protocol number and hands each packet it sends
// to its owner the same way. Timers run on the world's clock of the
// machine context the engine was made in.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/ppp/Ip.h"
#include "platform/world/Time.h"

namespace emu::ppp {

inline constexpr std::uint16_t kProtocolIp = 0x0021;
inline constexpr std::uint16_t kProtocolIpcp = 0x8021;
inline constexpr std::uint16_t kProtocolLcp = 0xC021;
inline constexpr std::uint16_t kProtocolPap = 0xC023;
inline constexpr std::uint16_t kProtocolChap = 0xC223;

enum class Phase { kDead, kEstablish, kAuthenticate, kNetwork, kTerminate };
const char* PhaseName(Phase phase);

enum class AuthProtocol { kNone, kPap, kChapMd5 };

// Why a link ended.
enum class Ending {
  kClosed,             // this side closed it
  kPeerTerminated,     // the peer sent Terminate-Request
  kNegotiationFailed,  // a control protocol gave up
  kAuthFailed,         // the peer (or we) refused the credentials
  kPeerSilent,         // the peer stopped answering echo requests
  kLowerDown,          // the link below went away
};
const char* EndingName(Ending ending);

struct PppConfig {
  bool authenticator = false;
  // The dialling peer's credentials.
  std::string user;
  std::string password;
  // The authenticator: the protocol it asks for (the peer may ask for PAP
  // instead of CHAP), its user list and its name in CHAP challenges.
  // allowPap on either side: passwords may travel in the clear.
  AuthProtocol authProtocol = AuthProtocol::kChapMd5;
  bool allowPap = true;
  std::function<std::optional<std::string>(const std::string& user)> passwordOf;
  std::string name = "ppp";
  // IPCP: our address (0: ask the peer for one) and, for the authenticator,
  // the address the peer gets.
  Ipv4Address localAddress = 0;
  Ipv4Address peerAddress = 0;
  // LCP: what we ask for and accept.
  std::uint16_t mru = 1500;
  bool addressControlCompression = true;
  bool protocolCompression = true;
  bool requestAccm = false;  // asynchronous links: ask for the map
  std::uint32_t accm = 0;
  std::uint32_t magicSeed = 1;
  // Timers and counters of RFC 1661.
  Ticks restartTime = 3 * kSecond;
  int maxConfigure = 10;
  int maxTerminate = 2;
  int maxFailure = 5;
  // LCP echo keepalive while the link is open (0: none).
  Ticks echoInterval = 10 * kSecond;
  int echoFailures = 3;
};

// What LCP agreed on: sending uses what the peer accepts, receiving what
// it agreed to send.
struct PppFraming {
  std::uint16_t sendMru = 1500;  // the peer's MRU
  std::uint16_t recvMru = 1500;  // ours
  bool sendAcfc = false, sendPfc = false;
  bool recvAcfc = false, recvPfc = false;
  std::uint32_t sendAccm = 0xFFFFFFFF, recvAccm = 0xFFFFFFFF;
};

struct PppEvents {
  std::function<void(std::uint16_t protocol, std::vector<std::uint8_t> packet)> send;
  std::function<void(Phase phase)> phase;
  std::function<void(const PppFraming& framing)> framing;  // LCP opened
  std::function<void(const std::string& user)> authenticated;
  std::function<void(Ipv4Address local, Ipv4Address peer)> ipUp;
  std::function<void(std::span<const std::uint8_t> datagram)> ip;
  std::function<void(Ending ending)> finished;  // the link is dead
};

class PppEngine {
 public:
  PppEngine(PppConfig config, PppEvents events);
  ~PppEngine();
  PppEngine(const PppEngine&) = delete;
  PppEngine& operator=(const PppEngine&) = delete;

  // The link below is up: negotiation starts.
  void LowerUp();
  // The link below is gone: the engine ends at once.
  void LowerDown();
  // Terminates the link (Terminate-Request, then finished).
  void Close();
  // A received packet of a protocol.
  void Input(std::uint16_t protocol, std::span<const std::uint8_t> packet);
  // An IP datagram out; false before the network phase.
  bool SendIp(std::span<const std::uint8_t> datagram);

  Phase CurrentPhase() const;
  const PppFraming& Framing() const;
  Ipv4Address LocalAddress() const;
  Ipv4Address PeerAddress() const;
  AuthProtocol Authentication() const;  // what the link authenticated with
  const std::string& PeerUser() const;  // the authenticator: who logged in
  // Received packets the engine could not read (counted, dropped).
  std::uint64_t Malformed() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace emu::ppp

#pragma once
// The network between the hosts of a world: one LAN of IPv4 hosts with
// names, TCP streams, UDP datagrams and ICMP echo, all on the world's
// virtual clock.
//
// A host is an address and a name, optionally the machine whose programs'
// sockets use it (a peer of the world, such as a sharing server, has none).
// Programs reach the network through their platform's socket layer; world
// peers use these classes directly and hear from them through observers,
// which run as events in the host's machine context.
//
// Timing: a packet takes the LAN's latency plus its bytes at the LAN's rate
// plus the delays set on its two hosts; a TCP end takes at most its window
// of unread bytes, so a sender whose peer does not read is held back.
// Faults per host: delay, loss (a lost TCP segment is sent again after the
// retransmission time and, lost too often, aborts the connection), hosts
// that are down (nothing reaches them, nothing leaves them), hosts that do
// not answer echo, and resets of every connection of a host.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/world/Time.h"

namespace emu {
class World;
class Machine;
}  // namespace emu

namespace emu::net {

// IPv4 address with the first octet in the most significant byte.
using Address = std::uint32_t;
inline constexpr Address kAnyAddress = 0;
inline constexpr Address kLoopback = 0x7F000001;
inline constexpr Address kBroadcast = 0xFFFFFFFF;

constexpr Address MakeAddress(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return static_cast<Address>(a) << 24 | static_cast<Address>(b) << 16 | static_cast<Address>(c) << 8 | d;
}
std::string FormatAddress(Address address);
// Strict dotted quad ("192.168.0.1"); anything else is nullopt.
std::optional<Address> ParseAddress(std::string_view text);

// The Internet checksum of RFC 1071 (an odd last byte is padded with zero).
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes);

struct HostConfig {
  std::string name;  // unique, compared without regard to case
  Address address = 0;
  Machine* machine = nullptr;
  bool answersEcho = true;
  Address netmask = 0xFFFFFF00;  // of the host's interface; its subnet's broadcast reaches every host
};

struct HostFaults {
  Ticks delay = 0;     // added to every packet to or from the host
  double loss = 0;     // chance that a packet to or from the host is lost
  int dropNext = 0;    // the next n packets to or from the host are lost
  bool answersEcho = true;
};

struct NetworkConfig {
  Ticks latency = 100 * kMicrosecond;  // one way
  Ticks byteTime = 80 * kNanosecond;   // 100 Mbit/s
  std::size_t window = 65536;          // unread bytes a TCP end takes
  std::size_t sendBuffer = 65536;      // bytes a TCP end holds before they leave
  std::size_t maxSegment = 16384;      // bytes per TCP segment event
  Ticks synRetry = 3 * kSecond;        // a connect is tried again after 3 s, then 6 s
  Ticks connectTimeout = 21 * kSecond;
  Ticks retransmitTime = 500 * kMillisecond;
  int retransmitLimit = 8;
  std::uint32_t seed = 1;  // of the loss decisions
};

class Network;

// One side of a TCP connection.
class TcpEnd {
 public:
  enum class State {
    kConnecting,
    kConnected,  // also after the peer's FIN, until this side closes
    kRefused,    // no listener at the port
    kTimedOut,   // connect or retransmission time-out
    kReset,      // the peer or the network reset the connection
    kClosed,     // closed or aborted on this side
  };

  ~TcpEnd();
  TcpEnd(const TcpEnd&) = delete;
  TcpEnd& operator=(const TcpEnd&) = delete;

  State GetState() const { return state_; }
  bool Connected() const { return state_ == State::kConnected; }
  bool WasConnected() const { return everConnected_; }
  // Connection refused, timed out or reset: the stream is gone.
  bool Failed() const { return state_ == State::kRefused || state_ == State::kTimedOut || state_ == State::kReset; }
  Address LocalAddress() const { return localAddress_; }
  std::uint16_t LocalPort() const { return localPort_; }
  Address PeerAddress() const { return peerAddress_; }
  std::uint16_t PeerPort() const { return peerPort_; }

  std::size_t Available() const { return received_.size(); }
  // The peer sent FIN and every byte before it has been read.
  bool AtEnd() const { return finReceived_ && received_.empty(); }
  std::size_t Read(std::span<std::uint8_t> out, bool peek = false);
  // Bytes Write takes now (0 while the send buffer is full or not connected).
  std::size_t Room() const;
  std::size_t Write(std::span<const std::uint8_t> bytes);
  bool SendClosed() const { return finQueued_; }
  // FIN once the bytes written have left; this side can still read.
  void Shutdown();
  // Shutdown, and nothing more is read: bytes that arrive later reset the peer.
  void Close();
  // RST at once: the peer is reset, the bytes not yet sent are dropped.
  void Abort();

  // Called (as an event of this end's host) whenever the end can read more,
  // write more, or changed its state.
  void SetObserver(std::function<void()> observer) { observer_ = std::move(observer); }

 private:
  friend class Network;
  TcpEnd(Network& network, Address local, std::uint16_t port);
  void Notify();
  void Pump();
  std::size_t PeerWindow() const;

  Network& network_;
  std::weak_ptr<TcpEnd> self_;
  std::weak_ptr<TcpEnd> peer_;
  State state_ = State::kConnecting;
  Address localAddress_;
  std::uint16_t localPort_;
  Address peerAddress_ = 0;
  std::uint16_t peerPort_ = 0;
  std::deque<std::uint8_t> received_;
  std::deque<std::uint8_t> toSend_;
  std::size_t inFlight_ = 0;  // bytes on their way to the peer
  bool finQueued_ = false;
  bool finSent_ = false;
  bool finReceived_ = false;
  bool readClosed_ = false;
  Ticks linkFree_ = 0;     // when this end's next segment can start
  Ticks lastArrival_ = 0;  // segments arrive in order
  bool everConnected_ = false;
  bool ownsPort_ = true;  // accepted ends share the listener's port
  bool notifyPending_ = false;
  std::function<void()> observer_;
};

// A bound UDP port of a host.
class UdpPort {
 public:
  struct Datagram {
    Address from = 0;
    std::uint16_t fromPort = 0;
    std::vector<std::uint8_t> data;
  };
  static constexpr std::size_t kMaxDatagram = 65507;
  static constexpr std::size_t kQueueLimit = 128;  // more waiting datagrams are dropped

  ~UdpPort();
  UdpPort(const UdpPort&) = delete;
  UdpPort& operator=(const UdpPort&) = delete;
  Address LocalAddress() const { return address_; }
  std::uint16_t LocalPort() const { return port_; }
  // To kBroadcast or the host's subnet broadcast: every host's port of that
  // number but this one's.
  bool SendTo(Address to, std::uint16_t port, std::span<const std::uint8_t> data);
  bool Readable() const { return !queue_.empty(); }
  const Datagram* Peek() const { return queue_.empty() ? nullptr : &queue_.front(); }
  std::optional<Datagram> Take();
  void SetObserver(std::function<void()> observer) { observer_ = std::move(observer); }

 private:
  friend class Network;
  UdpPort(Network& network, Address address, std::uint16_t port) : network_(network), address_(address), port_(port) {}
  Network& network_;
  Address address_;
  std::uint16_t port_;
  std::deque<Datagram> queue_;
  Ticks linkFree_ = 0;  // datagrams of one port leave one after the other
  std::function<void()> observer_;
};

// A raw ICMP port of a host: it sends ICMP messages and receives, as IPv4
// packets (20-byte header and the ICMP message), every echo reply that
// comes to its host.
class IcmpPort {
 public:
  struct Packet {
    Address from = 0;
    std::vector<std::uint8_t> ip;
  };
  static constexpr std::size_t kIpHeader = 20;

  ~IcmpPort();
  IcmpPort(const IcmpPort&) = delete;
  IcmpPort& operator=(const IcmpPort&) = delete;
  Address LocalAddress() const { return address_; }
  // An echo request (type 8, checksum right) to a host that is up and
  // answers echo comes back as an echo reply; anything else goes nowhere.
  bool Send(Address to, std::span<const std::uint8_t> icmp);
  bool Readable() const { return !queue_.empty(); }
  std::optional<Packet> Take();
  void SetObserver(std::function<void()> observer) { observer_ = std::move(observer); }

 private:
  friend class Network;
  IcmpPort(Network& network, Address address) : network_(network), address_(address) {}
  Network& network_;
  Address address_;
  std::deque<Packet> queue_;
  std::function<void()> observer_;
};

class Network {
 public:
  explicit Network(World& world, NetworkConfig config = {});
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  World& GetWorld() const { return world_; }
  NetworkConfig& Config() { return config_; }

  // ---- hosts ----
  // Throws std::invalid_argument for an address or name in use, address 0,
  // a loopback or broadcast address.
  void AddHost(HostConfig config);
  bool HasHost(Address address) const;
  // The first host of the machine.
  std::optional<Address> AddressOf(const Machine& machine) const;
  // A host name (any case) or a dotted address of a host.
  std::optional<Address> Resolve(std::string_view name) const;
  std::string NameOf(Address address) const;  // empty for none
  Address NetmaskOf(Address address) const;   // 0 for no host
  Machine* MachineOf(Address address) const;

  // ---- faults ----
  void SetFaults(Address host, const HostFaults& faults);
  HostFaults Faults(Address host) const;
  void SetHostUp(Address host, bool up);
  bool HostUp(Address host) const;
  // Resets every TCP connection of the host: both ends see kReset.
  int ResetConnections(Address host);

  // ---- TCP ----
  using AcceptHandler = std::function<void(std::shared_ptr<TcpEnd>)>;
  // False when the port is in use on the host.
  bool Listen(Address host, std::uint16_t port, AcceptHandler accept);
  void StopListening(Address host, std::uint16_t port);
  // A port of the host for a new end (0: an ephemeral one); 0 when the port
  // is in use or none is free.
  std::uint16_t ReserveTcpPort(Address host, std::uint16_t port);
  void ReleaseTcpPort(Address host, std::uint16_t port);
  // Connects from a port reserved before (or an ephemeral one for 0),
  // which the end then owns; it becomes connected, refused or timed out later.
  std::shared_ptr<TcpEnd> Connect(Address from, std::uint16_t fromPort, Address to, std::uint16_t port);

  // ---- UDP and ICMP ----
  // Port 0 takes an ephemeral port; null when the port is in use.
  std::shared_ptr<UdpPort> BindUdp(Address host, std::uint16_t port);
  std::shared_ptr<IcmpPort> OpenIcmp(Address host);

  // ---- inspection ----
  std::size_t OpenConnections() const;  // TCP ends connected or connecting
  std::uint64_t PacketsLost() const { return lost_; }

  // The world is going: nothing is delivered any more.
  void Closing() { closing_ = true; }

 private:
  friend class TcpEnd;
  friend class UdpPort;
  friend class IcmpPort;
  struct Host {
    HostConfig config;
    bool up = true;
    HostFaults faults;
    std::set<std::uint16_t> tcpPorts;
    std::map<std::uint16_t, AcceptHandler> listeners;
    std::map<std::uint16_t, std::weak_ptr<UdpPort>> udpPorts;
    std::vector<std::weak_ptr<IcmpPort>> icmpPorts;
    std::uint16_t nextEphemeral = 1025;
  };
  Host* FindHost(Address address);
  const Host* FindHost(Address address) const;
  // Whether a packet between the two hosts is lost now (counts dropNext).
  bool LosePacket(Address from, Address to);
  // One-way time of a packet of the given size, without the queueing.
  Ticks Transit(Address from, Address to) const;
  // Runs fn at the given time as an event of the host's machine.
  void Post(Address host, Ticks when, std::function<void()> fn);
  std::uint16_t TakeEphemeral(Host& host, const std::set<std::uint16_t>& used);
  void SendSyn(std::weak_ptr<TcpEnd> client, int attempt);
  void SendSegment(TcpEnd& from, std::vector<std::uint8_t> bytes, bool fin);
  void SendReset(Address from, const std::weak_ptr<TcpEnd>& to);
  void Linger(const std::shared_ptr<TcpEnd>& end);
  void Unlinger(const TcpEnd* end);
  Address Route(Address from, Address to) const { return (to >> 24) == 127 ? from : to; }
  void Track(const std::shared_ptr<TcpEnd>& end);

  World& world_;
  NetworkConfig config_;
  std::map<Address, Host> hosts_;
  std::vector<std::weak_ptr<TcpEnd>> ends_;
  std::vector<std::shared_ptr<TcpEnd>> lingering_;  // closed ends whose bytes and FIN are still on their way
  bool closing_ = false;
  std::uint64_t random_;
  std::uint64_t lost_ = 0;
};

}  // namespace emu::net

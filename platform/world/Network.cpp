/*
 * Simulates an IP network between emulated hosts, with TCP connections, UDP datagrams and ping, on
 * the world's clock. A send settles loss and arrival time at once, then Post schedules a closure
 * that changes the receiver when that time comes. Closures hold weak pointers, so an end or port
 * dropped in the meantime is skipped. TCP bytes go from Write into toSend_, through Pump and
 * SendSegment into the peer's received_, and Read opens the window again. Ends and ports belong to
 * their users; the network itself keeps only a closed end that still has bytes to send.
 */
#include "platform/world/Network.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>

#include "platform/world/ByteOrder.h"
#include "platform/world/World.h"

namespace emu::net {

namespace {

bool SameName(std::string_view a, std::string_view b) {
  // The size test comes first because this form of std::equal reads as many characters from b as a
  // has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

template <class T>
std::optional<T> TakeFront(std::deque<T>& queue) {
  if (queue.empty()) return std::nullopt;
  T item = std::move(queue.front());
  queue.pop_front();
  return item;
}

}  // namespace

std::string FormatAddress(Address a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." + std::to_string((a >> 8) & 0xFF) +
         "." + std::to_string(a & 0xFF);
}

std::optional<Address> ParseAddress(std::string_view text) {
  Address a = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return std::nullopt;
      ++p;
    }
    if (p == end || !std::isdigit(static_cast<unsigned char>(*p))) return std::nullopt;
    unsigned value = 0;
    // At most three digits are read, so in "1234.0.0.1" the "4" stands where a dot must be and the
    // text is refused.
    auto [next, error] = std::from_chars(p, std::min(end, p + 3), value);
    if (error != std::errc() || value > 255) return std::nullopt;
    p = next;
    a = a << 8 | value;
  }
  if (p != end) return std::nullopt;
  return a;
}

// Summing data that already holds its right checksum gives 0, which is how IcmpPort::Send checks a
// request. For example, 08 00 00 00 sums to 0x0800 and gives 0xF7FF; with that in the last two
// bytes the sum is 0xFFFF and the result 0.
std::uint16_t InternetChecksum(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += GetBe16(bytes.data() + i);
  // An odd last byte counts as the high half of a word padded with zero.
  if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// ---- TcpEnd -------------------------------------------------------------------

TcpEnd::TcpEnd(Network& network, Address local, std::uint16_t port)
    : network_(network), localAddress_(local), localPort_(port) {}

TcpEnd::~TcpEnd() {
  // An end dropped without a close is a reset for its peer.
  if ((state_ == State::kConnected && !readClosed_) || state_ == State::kConnecting)
    network_.SendReset(localAddress_, peer_);
  // Ends made for a listener share its port and don't own it, so dropping one leaves the port
  // taken.
  if (ownsPort_) network_.ReleaseTcpPort(localAddress_, localPort_);
}

// The observer runs from a scheduled event, not inside the call that changed the end, and several
// changes before that event give one call. Needs self_, which Track sets.
void TcpEnd::Notify() {
  if (notifyPending_ || network_.closing_) return;
  notifyPending_ = true;
  network_.Post(localAddress_, network_.world_.Now(), [weak = self_] {
    auto end = weak.lock();
    if (!end) return;
    // Cleared before the observer runs, so changes the observer causes are announced again.
    end->notifyPending_ = false;
    if (end->observer_) end->observer_();
  });
}

// Unread bytes at the peer and bytes on the way both use up the window. With a window of 8192,
// 5000 unread and 2000 in flight, 1192 may still be sent.
std::size_t TcpEnd::PeerWindow() const {
  auto peer = peer_.lock();
  if (!peer) return 0;
  std::size_t used = peer->received_.size() + inFlight_;
  return used >= network_.config_.window ? 0 : network_.config_.window - used;
}

// Bytes count against the send buffer until they arrive, not just until they leave toSend_. After
// Shutdown there is no room, so nothing can be queued behind the end of the stream.
std::size_t TcpEnd::Room() const {
  if (state_ != State::kConnected || finQueued_) return 0;
  std::size_t held = toSend_.size() + inFlight_;
  return held >= network_.config_.sendBuffer ? 0 : network_.config_.sendBuffer - held;
}

// May take only part of the bytes, or none when the buffer is full or the end isn't connected. The
// caller must go on from the count returned; the observer is told when room comes back.
std::size_t TcpEnd::Write(std::span<const std::uint8_t> bytes) {
  std::size_t n = std::min(bytes.size(), Room());
  toSend_.insert(toSend_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  if (n) Pump();
  return n;
}

// Returns 0 when nothing is waiting, whatever the state of the connection. A peek leaves the bytes
// in place and so doesn't open the window.
std::size_t TcpEnd::Read(std::span<std::uint8_t> out, bool peek) {
  std::size_t n = std::min(out.size(), received_.size());
  std::copy_n(received_.begin(), n, out.begin());
  if (!peek && n) {
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(n));
    // The window opened: the peer sends on.
    if (auto peer = peer_.lock()) peer->Pump();
  }
  return n;
}

// Sends as much as the window allows and is called again whenever that may have changed: after
// Write, Read, a segment's arrival, Shutdown and the connect.
void TcpEnd::Pump() {
  if (state_ != State::kConnected || network_.closing_) return;
  while (!toSend_.empty()) {
    // With 3000 bytes queued, a window of 2000 and segments of at most 1460, this sends 1460, then
    // 540, and leaves 1000 until the peer reads.
    std::size_t n = std::min({toSend_.size(), PeerWindow(), network_.config_.maxSegment});
    if (n == 0) return;
    std::vector<std::uint8_t> segment(toSend_.begin(), toSend_.begin() + static_cast<std::ptrdiff_t>(n));
    toSend_.erase(toSend_.begin(), toSend_.begin() + static_cast<std::ptrdiff_t>(n));
    // Counted before the next round, since PeerWindow must already see these bytes.
    inFlight_ += n;
    network_.SendSegment(*this, std::move(segment), false);
  }
  // Reached only with toSend_ empty, so the end of the stream follows the last byte.
  if (finQueued_ && !finSent_) {
    finSent_ = true;
    network_.SendSegment(*this, {}, true);
  }
}

// Closes only the sending side; reading goes on. While still connecting the wish is just
// remembered, and the Pump made on connecting carries it out.
void TcpEnd::Shutdown() {
  if (finQueued_ || (state_ != State::kConnected && state_ != State::kConnecting)) return;
  finQueued_ = true;
  Pump();
}

void TcpEnd::Close() {
  if (readClosed_) return;
  readClosed_ = true;
  if (!received_.empty() && state_ == State::kConnected) {
    // Unread bytes: the close is a reset, as the stacks do it.
    Abort();
    return;
  }
  if (state_ == State::kConnecting) {
    Abort();
    return;
  }
  Shutdown();
  // Bytes the window still holds back leave after the owner has let go.
  if (state_ == State::kConnected && !toSend_.empty()) {
    // The network's reference keeps the end alive until its end-of-stream segment arrives or the
    // connection fails.
    if (auto self = self_.lock()) network_.Linger(self);
  }
}

void TcpEnd::Abort() {
  readClosed_ = true;
  if (state_ == State::kConnected || state_ == State::kConnecting) network_.SendReset(localAddress_, peer_);
  state_ = State::kClosed;
  toSend_.clear();
  received_.clear();
  // Must come last: dropping the network's reference may destroy this end.
  network_.Unlinger(this);
}

// ---- UdpPort and IcmpPort ----------------------------------------------------------

UdpPort::~UdpPort() {
  if (Network::Host* h = network_.FindHost(address_)) h->udpPorts.erase(port_);
}

// True means the datagram was sent, not that it arrived; loss, an unbound port or a full queue go
// unreported, as with real UDP.
bool UdpPort::SendTo(Address to, std::uint16_t port, std::span<const std::uint8_t> data) {
  if (data.size() > kMaxDatagram || network_.closing_) return false;
  to = network_.Route(address_, to);
  std::vector<Address> targets;
  Address mask = network_.NetmaskOf(address_);
  if (to == kBroadcast || (mask != 0xFFFFFFFF && to == (address_ | ~mask))) {
    for (auto& [a, h] : network_.hosts_)
      if (a != address_ && h.udpPorts.count(port)) targets.push_back(a);
  } else {
    targets.push_back(to);
  }
  // Datagrams from one port leave one after the other, each waiting until the link has carried the
  // one before. A broadcast takes the link once, however many hosts get it.
  Ticks start = std::max(network_.world_.Now(), linkFree_);
  linkFree_ = start + static_cast<Ticks>(data.size() + 28) * network_.config_.byteTime;
  for (Address target : targets) {
    if (network_.LosePacket(address_, target)) continue;
    Network::Host* h = network_.FindHost(target);
    // h isn't null here: LosePacket counts a packet to an unknown host as lost.
    auto it = h->udpPorts.find(port);
    if (it == h->udpPorts.end()) continue;
    Ticks at = linkFree_ + network_.Transit(address_, target);
    Datagram d{address_, port_, std::vector<std::uint8_t>(data.begin(), data.end())};
    network_.Post(target, at, [weak = it->second, d = std::move(d)]() mutable {
      auto p = weak.lock();
      if (!p || p->queue_.size() >= kQueueLimit) return;
      p->queue_.push_back(std::move(d));
      if (p->observer_) p->observer_();
    });
  }
  return true;
}

std::optional<UdpPort::Datagram> UdpPort::Take() { return TakeFront(queue_); }

IcmpPort::~IcmpPort() {
  if (Network::Host* h = network_.FindHost(address_))
    std::erase_if(h->icmpPorts, [this](const std::weak_ptr<IcmpPort>& w) {
      // The pointer to this port has already expired when the destructor runs, so the test for
      // null is what removes it.
      auto p = w.lock();
      return !p || p.get() == this;
    });
}

// False is only for a message of the wrong size or a closing network. An echo that gets no answer
// still returns true, and the caller finds out by waiting.
bool IcmpPort::Send(Address to, std::span<const std::uint8_t> icmp) {
  if (network_.closing_ || icmp.size() < 8 || icmp.size() > UdpPort::kMaxDatagram) return false;
  to = network_.Route(address_, to);
  // Only a sound echo request is answered.
  if (icmp[0] != 8 || InternetChecksum(icmp) != 0) return true;
  Network::Host* target = network_.FindHost(to);
  if (!target || !target->config.answersEcho || !target->faults.answersEcho) return true;
  // Request and reply can each be lost, so both directions are tried.
  if (network_.LosePacket(address_, to) || network_.LosePacket(to, address_)) return true;
  std::vector<std::uint8_t> packet(kIpHeader + icmp.size());
  std::uint8_t* ip = packet.data();
  ip[0] = 0x45;
  PutBe16(ip + 2, static_cast<std::uint16_t>(packet.size()));
  PutBe16(ip + 4, static_cast<std::uint16_t>(network_.random_));
  ip[8] = 128;  // TTL
  ip[9] = 1;    // ICMP
  PutBe32(ip + 12, to);
  PutBe32(ip + 16, address_);
  // Computed when the other header fields are in and its own field is still zero.
  PutBe16(ip + 10, InternetChecksum({ip, kIpHeader}));
  std::uint8_t* reply = ip + kIpHeader;
  std::copy(icmp.begin(), icmp.end(), reply);
  reply[0] = 0;  // echo reply
  // The request's old checksum must be out of the sum before the new one is computed.
  PutBe16(reply + 2, 0);
  PutBe16(reply + 2, InternetChecksum({reply, icmp.size()}));
  Ticks size = static_cast<Ticks>(packet.size()) * network_.config_.byteTime;
  // The reply is scheduled straight away for the end of the round trip: transit and link time,
  // both taken twice.
  Ticks at = network_.world_.Now() + 2 * (network_.Transit(address_, to) + size);
  Address home = address_;
  network_.Post(home, at, [&net = network_, home, from = to, packet = std::move(packet)] {
    Network::Host* h = net.FindHost(home);
    if (!h) return;
    // Each port on the host gets the reply, so a reader must pick out its own. The loop runs over
    // a copy because an observer may open or drop ports.
    for (auto& w : std::vector<std::weak_ptr<IcmpPort>>(h->icmpPorts)) {
      auto p = w.lock();
      if (!p) continue;
      p->queue_.push_back(Packet{from, packet});
      if (p->observer_) p->observer_();
    }
  });
  return true;
}

std::optional<IcmpPort::Packet> IcmpPort::Take() { return TakeFront(queue_); }

// ---- Network ------------------------------------------------------------------

Network::Network(World& world, NetworkConfig config)
    : world_(world), config_(config), random_(0x9E3779B97F4A7C15ull ^ config.seed) {}

Network::~Network() {
  // Set first, so that ends destroyed by the next line neither post resets nor touch the list
  // being cleared.
  closing_ = true;
  lingering_.clear();
}

Network::Host* Network::FindHost(Address address) {
  auto it = hosts_.find(address);
  return it == hosts_.end() ? nullptr : &it->second;
}

const Network::Host* Network::FindHost(Address address) const {
  auto it = hosts_.find(address);
  return it == hosts_.end() ? nullptr : &it->second;
}

void Network::AddHost(HostConfig config) {
  if (config.address == 0 || (config.address >> 24) == 127 || config.address == kBroadcast)
    throw std::invalid_argument("no host can have the address " + FormatAddress(config.address));
  if (hosts_.count(config.address)) throw std::invalid_argument("address in use: " + FormatAddress(config.address));
  for (auto& [a, h] : hosts_)
    if (SameName(h.config.name, config.name)) throw std::invalid_argument("host name in use: " + config.name);
  // Copied first, since config is moved from below.
  Address a = config.address;
  Host& h = hosts_[a];
  h.config = std::move(config);
}

bool Network::HasHost(Address address) const { return FindHost(address) != nullptr; }

Address Network::NetmaskOf(Address address) const {
  const Host* h = FindHost(address);
  return h ? h->config.netmask : 0;
}

std::optional<Address> Network::AddressOf(const Machine& machine) const {
  for (auto& [a, h] : hosts_)
    if (h.config.machine == &machine) return a;
  return std::nullopt;
}

// Text that is a valid address is returned as it is, even when no host has it.
std::optional<Address> Network::Resolve(std::string_view name) const {
  if (auto a = ParseAddress(name)) return a;
  for (auto& [a, h] : hosts_)
    if (SameName(h.config.name, name)) return a;
  return std::nullopt;
}

std::string Network::NameOf(Address address) const {
  const Host* h = FindHost(address);
  return h ? h->config.name : std::string();
}

Machine* Network::MachineOf(Address address) const {
  const Host* h = FindHost(address);
  return h ? h->config.machine : nullptr;
}

void Network::SetFaults(Address host, const HostFaults& faults) {
  if (Host* h = FindHost(host)) h->faults = faults;
}

HostFaults Network::Faults(Address host) const {
  const Host* h = FindHost(host);
  return h ? h->faults : HostFaults{};
}

// Open connections keep their state. Packets sent while the host is down are lost, so those
// connections fail later through retransmission.
void Network::SetHostUp(Address host, bool up) {
  if (Host* h = FindHost(host)) h->up = up;
}

bool Network::HostUp(Address host) const {
  const Host* h = FindHost(host);
  return h && h->up;
}

// Both sides are reset at once, without a packet or a delay. Only ends on this host are counted,
// so a connection to another host counts once, and one from the host to itself twice.
int Network::ResetConnections(Address host) {
  int count = 0;
  for (auto& w : std::vector<std::weak_ptr<TcpEnd>>(ends_)) {
    auto e = w.lock();
    if (!e || (e->localAddress_ != host && e->peerAddress_ != host)) continue;
    if (e->state_ != TcpEnd::State::kConnected && e->state_ != TcpEnd::State::kConnecting) continue;
    count += e->localAddress_ == host;
    e->state_ = TcpEnd::State::kReset;
    e->received_.clear();
    e->toSend_.clear();
    Unlinger(e.get());
    e->Notify();
  }
  return count;
}

// Call it once for each packet: it uses up dropNext and may advance the random sequence. Unknown
// or down hosts lose the packet first, then dropNext, then chance.
bool Network::LosePacket(Address from, Address to) {
  Host* a = FindHost(from);
  Host* b = FindHost(to);
  bool lost = !a || !b || !a->up || !b->up;
  for (Host* h : {a, b}) {
    if (!lost && h->faults.dropNext > 0) {
      --h->faults.dropNext;
      lost = true;
    }
  }
  if (!lost) {
    // The packet must survive both hosts: with losses of 0.1 and 0.2 it is kept when r is below
    // 0.72. Without loss no random number is drawn, so the sequence stays as it was.
    double keep = (1 - a->faults.loss) * (1 - b->faults.loss);
    if (keep < 1) {
      random_ ^= random_ >> 12;
      random_ ^= random_ << 25;
      random_ ^= random_ >> 27;
      // The top 53 bits divided by 2^53 give a value from 0 up to but not including 1.
      double r = static_cast<double>((random_ * 0x2545F4914F6CDD1Dull) >> 11) / 9007199254740992.0;
      lost = r >= keep;
    }
  }
  if (lost) ++lost_;
  return lost;
}

// A host sending to itself has its delay added once. With a latency of 2 and delays of 3 and 5, a
// packet between two hosts takes 10.
Ticks Network::Transit(Address from, Address to) const {
  Ticks t = config_.latency;
  if (const Host* a = FindHost(from)) t += a->faults.delay;
  if (from != to)
    if (const Host* b = FindHost(to)) t += b->faults.delay;
  return t;
}

// Schedules under the context of the host's machine and no process, whoever made the call. A
// closing network drops the work.
void Network::Post(Address host, Ticks when, std::function<void()> fn) {
  if (closing_) return;
  ContextScope scope(MachineOf(host), nullptr);
  world_.ScheduleAt(when, std::move(fn));
}

// Walks 1025 to 5000 and wraps round. Those 3976 ports fit into the 4000 tries, so 0 means that
// all are taken. Going on from the last port keeps a freed one from being reused at once.
std::uint16_t Network::TakeEphemeral(Host& host, const std::set<std::uint16_t>& used) {
  for (int i = 0; i < 4000; ++i) {
    std::uint16_t p = host.nextEphemeral;
    host.nextEphemeral = static_cast<std::uint16_t>(p >= 5000 ? 1025 : p + 1);
    if (!used.count(p)) return p;
  }
  return 0;
}

// Port 0 asks for a free one. A return of 0 means an unknown host, a port already taken or none
// left.
std::uint16_t Network::ReserveTcpPort(Address address, std::uint16_t port) {
  Host* h = FindHost(address);
  if (!h) return 0;
  if (port == 0) port = TakeEphemeral(*h, h->tcpPorts);
  if (port == 0 || !h->tcpPorts.insert(port).second) return 0;
  return port;
}

void Network::ReleaseTcpPort(Address address, std::uint16_t port) {
  if (Host* h = FindHost(address)) h->tcpPorts.erase(port);
}

bool Network::Listen(Address host, std::uint16_t port, AcceptHandler accept) {
  // Port 0 must be refused here, as ReserveTcpPort would pick some other port. Its success also
  // proves that the host exists.
  if (port == 0 || !ReserveTcpPort(host, port)) return false;
  FindHost(host)->listeners[port] = std::move(accept);
  return true;
}

void Network::StopListening(Address host, std::uint16_t port) {
  Host* h = FindHost(host);
  // The port is freed only if a listener was there, so one held by a connecting end stays
  // reserved. Connections already accepted go on.
  if (h && h->listeners.erase(port)) h->tcpPorts.erase(port);
}

// Must run for each new end before it is used: Notify and SendSegment reach the end through self_,
// and ResetConnections finds it in ends_.
void Network::Track(const std::shared_ptr<TcpEnd>& end) {
  end->self_ = end;
  std::erase_if(ends_, [](const std::weak_ptr<TcpEnd>& w) { return w.expired(); });
  ends_.push_back(end);
}

void Network::Linger(const std::shared_ptr<TcpEnd>& end) {
  if (std::find(lingering_.begin(), lingering_.end(), end) == lingering_.end()) lingering_.push_back(end);
}

void Network::Unlinger(const TcpEnd* end) {
  if (closing_) return;
  auto it = std::find_if(lingering_.begin(), lingering_.end(), [end](auto& p) { return p.get() == end; });
  if (it == lingering_.end()) return;
  auto keep = std::move(*it);  // the end may be dropped only after it left the list
  lingering_.erase(it);
}

// Returns at once with the end still connecting; the observer hears how it turned out. A fromPort
// other than 0 isn't reserved here, so the caller must hold it already. Null means an unknown
// host, a closing network or no free port.
std::shared_ptr<TcpEnd> Network::Connect(Address from, std::uint16_t fromPort, Address to, std::uint16_t port) {
  if (!FindHost(from) || closing_) return nullptr;
  std::uint16_t local = fromPort ? fromPort : ReserveTcpPort(from, 0);
  if (local == 0) return nullptr;
  std::shared_ptr<TcpEnd> end(new TcpEnd(*this, from, local));
  end->peerAddress_ = Route(from, to);
  end->peerPort_ = port;
  Track(end);
  SendSyn(end, 0);
  Ticks timeout = config_.connectTimeout;
  Post(from, world_.Now() + timeout, [weak = std::weak_ptr<TcpEnd>(end)] {
    auto e = weak.lock();
    // The timer isn't cancelled on success; it just finds the state changed.
    if (!e || e->state_ != TcpEnd::State::kConnecting) return;
    e->state_ = TcpEnd::State::kTimedOut;
    e->Notify();
  });
  return end;
}

void Network::SendSyn(std::weak_ptr<TcpEnd> client, int attempt) {
  auto c = client.lock();
  if (!c || c->state_ != TcpEnd::State::kConnecting) return;
  Address from = c->localAddress_, to = c->peerAddress_;
  std::uint16_t port = c->peerPort_;
  // Tried again after 3 s, then after 6 s more.
  if (attempt < 2) {
    // Scheduled before the loss is decided, so that a lost attempt is still followed by the next.
    Ticks retry = config_.synRetry << attempt;
    Post(from, world_.Now() + retry, [this, client, attempt] {
      auto e = client.lock();
      // A peer already set means the request got through and the answer is on its way.
      if (e && e->state_ == TcpEnd::State::kConnecting && e->peer_.expired()) SendSyn(client, attempt + 1);
    });
  }
  if (LosePacket(from, to)) return;
  Post(to, world_.Now() + Transit(from, to), [this, client, from, to, port] {
    auto e = client.lock();
    if (!e || e->state_ != TcpEnd::State::kConnecting || !e->peer_.expired()) return;
    Host* h = FindHost(to);
    // A host that went down in the meantime stays silent, so the client tries again or times out;
    // only a host that is up can refuse.
    if (!h || !h->up) return;
    auto listener = h->listeners.find(port);
    Ticks back = world_.Now() + Transit(to, from);
    if (listener == h->listeners.end()) {
      Post(from, back, [client] {
        auto e = client.lock();
        if (!e || e->state_ != TcpEnd::State::kConnecting) return;
        e->state_ = TcpEnd::State::kRefused;
        e->Notify();
      });
      return;
    }
    std::shared_ptr<TcpEnd> server(new TcpEnd(*this, to, port));
    server->ownsPort_ = false;
    // The server side is connected as soon as the request arrives, one transit before the client
    // learns of it.
    server->state_ = TcpEnd::State::kConnected;
    server->everConnected_ = true;
    server->peerAddress_ = from;
    server->peerPort_ = e->localPort_;
    server->peer_ = e;
    e->peer_ = server;
    Track(server);
    // Posted before the handler runs, so data the handler writes isn't due before the client is
    // connected; a client still connecting would drop it.
    Post(from, back, [client] {
      auto e = client.lock();
      if (!e || e->state_ != TcpEnd::State::kConnecting) return;
      e->state_ = TcpEnd::State::kConnected;
      e->everConnected_ = true;
      e->Notify();
      // Sends the end of the stream if Shutdown was called while connecting.
      e->Pump();
    });
    AcceptHandler accept = listener->second;  // the handler may stop listening
    // The handler must keep the pointer: ends_ holds only a weak one, and a server end dropped
    // here resets the client.
    accept(server);
  });
}

void Network::SendSegment(TcpEnd& from, std::vector<std::uint8_t> bytes, bool fin) {
  Address a = from.localAddress_, b = from.peerAddress_;
  Ticks start = std::max(world_.Now(), from.linkFree_);
  from.linkFree_ = start + static_cast<Ticks>(bytes.size() + 40) * config_.byteTime;
  Ticks arrival = from.linkFree_ + Transit(a, b);
  int tries = 0;
  // Retransmission is worked out at once rather than played through: two losses just move the
  // arrival back by twice retransmitTime. More losses than retransmitLimit end the connection with
  // a timeout on the sender's side.
  while (LosePacket(a, b)) {
    if (++tries > config_.retransmitLimit) {
      // Given up: the connection is aborted on this side.
      Post(a, world_.Now() + tries * config_.retransmitTime, [weak = from.self_] {
        auto e = weak.lock();
        if (!e || e->state_ != TcpEnd::State::kConnected) return;
        e->state_ = TcpEnd::State::kTimedOut;
        e->toSend_.clear();
        e->received_.clear();
        e->Notify();
        e->network_.Unlinger(e.get());
      });
      return;
    }
    arrival += config_.retransmitTime;
  }
  // A segment may not overtake an earlier one that was delayed by losses, because the receiver
  // appends bytes in the order they arrive.
  arrival = std::max(arrival, from.lastArrival_);
  from.lastArrival_ = arrival;
  std::size_t n = bytes.size();
  Post(b, arrival, [this, sender = from.self_, receiver = from.peer_, bytes = std::move(bytes), fin, n, b] {
    auto s = sender.lock();
    if (s) {
      // A reset may have set the count to 0 while this segment was on its way, so it mustn't go
      // below that.
      s->inFlight_ -= std::min(s->inFlight_, n);
      if (fin) Unlinger(s.get());
    }
    auto r = receiver.lock();
    if (!r || r->state_ != TcpEnd::State::kConnected) {
      // Bytes for an end that is gone or no longer connected are answered with a reset; a bare end
      // of stream isn't.
      if (n && s && s->state_ == TcpEnd::State::kConnected) SendReset(b, sender);
      return;
    }
    if (r->readClosed_) {
      if (n && s) SendReset(r->localAddress_, sender);
      return;
    }
    if (fin)
      r->finReceived_ = true;
    else
      r->received_.insert(r->received_.end(), bytes.begin(), bytes.end());
    r->Notify();
    // The bytes moved from in flight to unread, so the window is unchanged until the peer reads,
    // but the send buffer has room again and the writer is told.
    if (s && s->state_ == TcpEnd::State::kConnected) {
      s->Notify();
      s->Pump();
    }
  });
}

// A reset isn't put through LosePacket, so it arrives if the end still exists. It throws away
// unread bytes as well as unsent ones.
void Network::SendReset(Address from, const std::weak_ptr<TcpEnd>& to) {
  auto target = to.lock();
  if (!target || closing_) return;
  Address dest = target->localAddress_;
  Post(dest, world_.Now() + Transit(from, dest), [this, to] {
    auto e = to.lock();
    if (!e || (e->state_ != TcpEnd::State::kConnected && e->state_ != TcpEnd::State::kConnecting)) return;
    e->state_ = TcpEnd::State::kReset;
    e->received_.clear();
    e->toSend_.clear();
    e->inFlight_ = 0;
    Unlinger(e.get());
    e->Notify();
  });
}

// Port 0 asks for a free one. The table holds a weak pointer, so the caller's pointer keeps the
// port bound and an expired entry counts as free. TCP ports are kept apart, so both protocols can
// use the same number.
std::shared_ptr<UdpPort> Network::BindUdp(Address host, std::uint16_t port) {
  Host* h = FindHost(host);
  if (!h) return nullptr;
  if (port == 0) {
    std::set<std::uint16_t> used;
    for (auto& [p, w] : h->udpPorts)
      if (!w.expired()) used.insert(p);
    port = TakeEphemeral(*h, used);
  }
  auto it = h->udpPorts.find(port);
  if (port == 0 || (it != h->udpPorts.end() && !it->second.expired())) return nullptr;
  std::shared_ptr<UdpPort> p(new UdpPort(*this, host, port));
  h->udpPorts[port] = p;
  return p;
}

std::shared_ptr<IcmpPort> Network::OpenIcmp(Address host) {
  Host* h = FindHost(host);
  if (!h) return nullptr;
  std::shared_ptr<IcmpPort> p(new IcmpPort(*this, host));
  h->icmpPorts.push_back(p);
  return p;
}

// Counts ends, so a connection established between two hosts adds 2 and an attempt not yet
// answered adds 1.
std::size_t Network::OpenConnections() const {
  std::size_t n = 0;
  for (auto& w : ends_)
    if (auto e = w.lock())
      n += e->state_ == TcpEnd::State::kConnected || e->state_ == TcpEnd::State::kConnecting;
  return n;
}

}  // namespace emu::net

/*
 * Carries out the Winsock calls of the calling process over the simulated network of the current
 * world. A socket handle leads to a shared SocketObject, which owns at most one live end: a TCP
 * stream, a UDP port or an ICMP port. Calls look the socket up, check their arguments, then act on
 * that end; a blocking call waits in the world until a condition over the end's state holds.
 * Network changes also reach the socket through an observer that records events for
 * WSAEventSelect. The socket and look-up calls need a successful WSAStartup first, and failures
 * leave their code in the thread's last error.
 */
#include "platform/win32/Winsock.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Error.h"
#include "platform/win32/Handles.h"
#include "platform/win32/ObjectsInternal.h"
#include "platform/win32/WaitObjects.h"
#include "platform/world/Network.h"
#include "platform/world/World.h"

namespace emu::win32 {

namespace {

using net::Address;
using net::TcpEnd;

// State of one socket. The handle table and running calls share ownership, so the object outlives
// its handle while another thread still waits on it.
class SocketObject : public KernelObject {
 public:
  SocketObject(net::Network& network, int type, int protocol) : network(network), type(type), protocol(protocol) {}
  ~SocketObject() override {
    // The observer goes first, so that closing the stream reports nothing to a socket that is
    // being destroyed. A port that bind reserved is released only when no stream exists, because
    // connect hands the port to the stream.
    if (tcp) {
      tcp->SetObserver(nullptr);
      tcp->Close();
    } else if (reservedPort) {
      network.ReleaseTcpPort(host, reservedPort);
    }
    if (udp) udp->SetObserver(nullptr);
    if (icmp) icmp->SetObserver(nullptr);
  }

  net::Network& network;
  int type;
  int protocol;
  Address host = 0;               // the local host, once the socket is bound
  std::uint16_t reservedPort = 0;  // a bound TCP socket's port before it connects
  bool bound = false;
  bool closed = false;  // closed while a call of another thread still waits on it
  bool nonBlocking = false;
  bool broadcast = false;
  DWORD receiveTimeout = 0;  // milliseconds, 0 none
  DWORD sendTimeout = 0;
  // Filled by select when it reports a failed connect; getsockopt hands it out once and clears it.
  int pendingError = 0;  // SO_ERROR
  // True once the outcome of the current connect has been delivered, by event, by select or by a
  // blocking connect, so that FD_CONNECT is noted once per attempt.
  bool connectReported = false;
  std::shared_ptr<TcpEnd> tcp;
  std::shared_ptr<net::UdpPort> udp;
  std::shared_ptr<net::IcmpPort> icmp;
  // 0 means no peer. That is unambiguous because connect refuses INADDR_ANY.
  Address udpPeer = 0;  // a connected datagram socket's peer
  std::uint16_t udpPeerPort = 0;
  // WSAEventSelect
  std::shared_ptr<EventObject> event;
  // Mask of FD_ bits asked for. While it is not 0, ioctlsocket refuses to make the socket
  // blocking.
  long interest = 0;
  // Events that happened since the last WSAEnumNetworkEvents, already limited to interest.
  long noted = 0;
  // Indexed by the FD_..._BIT numbers, not by the FD_ masks: FD_CONNECT is 0x10, its slot is 4.
  int errors[FD_MAX_EVENTS] = {};
  // Set when a non-blocking send could place no byte; the next time the stream has room, FD_WRITE
  // is due again.
  bool writeBlocked = false;
};

struct HostBuffer {
  std::string name;
  in_addr address{};
  char* addressList[2] = {};
  char* aliases[1] = {};
  hostent entry{};
  char ntoa[16] = {};
};

// Winsock state of one process: the balance of start-ups over clean-ups, and one buffer per
// thread. A std::map keeps its elements in place when others are inserted, so a thread's returned
// pointers survive another thread's first look-up.
struct ProcessWinsock {
  int startups = 0;
  std::map<std::thread::id, HostBuffer> buffers;
};

ProcessWinsock& Winsock() { return CallingProcess().Local<ProcessWinsock>(); }
HostBuffer& ThreadBuffer() { return Winsock().buffers[std::this_thread::get_id()]; }

// Sets the last error and passes the given result through, so a failing call can return in one
// expression whether it yields SOCKET_ERROR, INVALID_SOCKET or a null pointer.
template <class R>
R SocketFail(int error, R result) {
  SetLastError(static_cast<DWORD>(error));
  return result;
}

net::Network* Net() {
  World* w = World::Current();
  return w ? &w->Net() : nullptr;
}

// Empty when there is no current world or the machine has no address on its network. A value
// therefore also proves that Net() is not null, which callers rely on when they use Net()
// unchecked afterwards.
std::optional<Address> OwnHost() {
  emu::net::Network* n = Net();
  return n ? n->AddressOf(CallingMachine()) : std::nullopt;
}

// The socket of a handle, or null with the error set.
std::shared_ptr<SocketObject> Lookup(SOCKET s) {
  // The start-up test comes before the handle test, so before WSAStartup even a bad handle gives
  // WSANOTINITIALISED.
  if (Winsock().startups == 0) return SocketFail(WSANOTINITIALISED, std::shared_ptr<SocketObject>());
  auto object = CallingProcessState().Get<SocketObject>(reinterpret_cast<HANDLE>(s));
  if (!object) return SocketFail(WSAENOTSOCK, std::shared_ptr<SocketObject>());
  return object;
}

bool ReadAddress(const sockaddr* name, int length, Address& address, std::uint16_t& port, int& error) {
  if (!name || length < static_cast<int>(sizeof(sockaddr_in))) {
    error = WSAEFAULT;
    return false;
  }
  sockaddr_in in;
  // The copy avoids reading through a caller's pointer that may not be aligned for sockaddr_in.
  std::memcpy(&in, name, sizeof in);
  if (in.sin_family != AF_INET) {
    error = WSAEAFNOSUPPORT;
    return false;
  }
  address = ntohl(in.sin_addr.s_addr);
  port = ntohs(in.sin_port);
  return true;
}

// The socket and the address given with it, or null with the error set.
std::shared_ptr<SocketObject> LookupWithAddress(SOCKET s, const sockaddr* name, int length, Address& address,
                                                std::uint16_t& port) {
  auto so = Lookup(s);
  int error = 0;
  if (so && !ReadAddress(name, length, address, port, error)) return SocketFail(error, std::shared_ptr<SocketObject>());
  return so;
}

// Does nothing when a pointer is null or the room is too small, which makes the sender's address
// optional in recvfrom. Callers for whom that is an error test it beforehand.
void WriteAddress(sockaddr* name, int* length, Address address, std::uint16_t port) {
  if (!name || !length || *length < static_cast<int>(sizeof(sockaddr_in))) return;
  sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_port = htons(port);
  in.sin_addr.s_addr = htonl(address);
  std::memcpy(name, &in, sizeof in);
  *length = sizeof in;
}

// Waits (handing the baton over) until ready holds or the time-out in
// milliseconds passes (0: none); true when ready.
bool WaitUntil(const std::function<bool()>& ready, DWORD timeoutMs) {
  if (ready()) return true;
  World* w = World::Current();
  if (!w) return false;
  Ticks timeout = timeoutMs == 0 ? kForever : Ticks{timeoutMs} * kMillisecond;
  return w->BlockUntil(ready, timeout);
}

// The error of a stream that is no longer connected.
int StreamError(const TcpEnd& e) {
  switch (e.GetState()) {
    case TcpEnd::State::kRefused: return WSAECONNREFUSED;
    case TcpEnd::State::kTimedOut: return WSAECONNABORTED;
    case TcpEnd::State::kReset: return WSAECONNRESET;
    case TcpEnd::State::kClosed: return WSAESHUTDOWN;
    default: return WSAENOTCONN;
  }
}

// Outcome of a connect, 0 for success. A stream that is still connecting falls into the default,
// so ask only after the attempt has ended.
int ConnectError(const TcpEnd& e) {
  switch (e.GetState()) {
    case TcpEnd::State::kConnected: return 0;
    case TcpEnd::State::kRefused: return WSAECONNREFUSED;
    case TcpEnd::State::kTimedOut: return WSAETIMEDOUT;
    case TcpEnd::State::kReset: return WSAECONNRESET;
    default: return WSAECONNABORTED;
  }
}

// Notes what happened on the socket for WSAEventSelect and signals its event.
void NoteEvents(SocketObject& s) {
  long now = 0;
  if (s.tcp) {
    TcpEnd& e = *s.tcp;
    if (!s.connectReported && e.GetState() != TcpEnd::State::kConnecting) {
      s.connectReported = true;
      now |= FD_CONNECT;
      s.errors[FD_CONNECT_BIT] = ConnectError(e);
      if (e.Connected()) now |= FD_WRITE;
    }
    if (e.Available()) now |= FD_READ;
    // A time-out counts as a close only if the connect had succeeded. An attempt that times out
    // gives FD_CONNECT with WSAETIMEDOUT and no FD_CLOSE; an established stream that times out
    // later gives FD_CLOSE with WSAECONNABORTED.
    if (s.connectReported && (e.AtEnd() || e.GetState() == TcpEnd::State::kReset ||
                              (e.GetState() == TcpEnd::State::kTimedOut && s.errors[FD_CONNECT_BIT] == 0))) {
      now |= FD_CLOSE;
      s.errors[FD_CLOSE_BIT] = e.AtEnd() ? 0 : StreamError(e);
    }
    // FD_WRITE marks a change, not a state: it comes after the connect and then only after a send
    // that failed with WSAEWOULDBLOCK.
    if (s.writeBlocked && e.Room()) {
      s.writeBlocked = false;
      now |= FD_WRITE;
    }
  }
  if ((s.udp && s.udp->Readable()) || (s.icmp && s.icmp->Readable())) now |= FD_READ;
  now &= s.interest;
  if (!now) return;
  s.noted |= now;
  if (s.event) s.event->Set();
}

// The socket owns its network ends and they hold the observer, so a strong pointer in it would
// form a cycle and keep the socket from ever being destroyed. With the weak one, a notice that
// arrives after the socket's end is ignored.
void Observe(const std::shared_ptr<SocketObject>& s) {
  std::weak_ptr<SocketObject> weak = s;
  auto observer = [weak] {
    if (auto s = weak.lock()) NoteEvents(*s);
  };
  if (s->tcp) s->tcp->SetObserver(observer);
  if (s->udp) s->udp->SetObserver(observer);
  if (s->icmp) s->icmp->SetObserver(observer);
}

// Binds a datagram socket that has no port yet.
bool BindDatagram(SocketObject& s, std::uint16_t port, int& error) {
  auto host = OwnHost();
  if (!host) {
    error = WSAENETDOWN;
    return false;
  }
  s.udp = Net()->BindUdp(*host, port);
  if (!s.udp) {
    error = WSAEADDRINUSE;
    return false;
  }
  s.host = *host;
  s.bound = true;
  return true;
}

// True when a receive would not have to wait, which includes the end of the stream and the failure
// of an established one. A failed connect is left to the except set. A closed socket counts as
// ready so that waits on it end.
bool Readable(const SocketObject& s) {
  if (s.closed) return true;
  if (s.tcp) return s.tcp->Available() || s.tcp->AtEnd() || (s.tcp->Failed() && s.tcp->WasConnected());
  if (s.udp) return s.udp->Readable();
  if (s.icmp) return s.icmp->Readable();
  return false;
}

// Sockets other than streams are writable at any time; a stream needs both a connection and room.
bool Writable(const SocketObject& s) {
  if (s.closed) return true;
  if (s.tcp) return s.tcp->Connected() && s.tcp->Room() > 0;
  return s.type != SOCK_STREAM;
}

// True only with a stream present, which lets select use the stream without a further test.
bool ConnectFailed(const SocketObject& s) { return s.tcp && s.tcp->Failed() && !s.tcp->WasConnected(); }

}  // namespace

}  // namespace emu::win32

using namespace emu::win32;
using emu::net::Address;
using emu::net::TcpEnd;

int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
  // The major version sits in the low byte: 0x0101 is 1.1 and passes, 0x0001 is 1.0 and is
  // refused. A request for 2.0 or above is answered with 2.2. Errors are returned directly rather
  // than through the last error, and a failed call does not count as a start-up.
  BYTE major = static_cast<BYTE>(wVersionRequested), minor = static_cast<BYTE>(wVersionRequested >> 8);
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  if (!lpWSAData) return WSAEFAULT;
  WORD version = major >= 2 ? MAKEWORD(2, 2) : wVersionRequested;
  std::memset(lpWSAData, 0, sizeof *lpWSAData);
  lpWSAData->wVersion = version;
  lpWSAData->wHighVersion = MAKEWORD(2, 2);
  std::strcpy(lpWSAData->szDescription, "WinSock 2.0");
  std::strcpy(lpWSAData->szSystemStatus, "Running");
  lpWSAData->iMaxSockets = 0x7FFF;
  lpWSAData->iMaxUdpDg = 65467;
  ++Winsock().startups;
  return 0;
}

int WSACleanup() {
  auto& ws = Winsock();
  if (ws.startups == 0) return SocketFail(WSANOTINITIALISED, SOCKET_ERROR);
  // Start-ups nest: after two of them the first clean-up only lowers the count, and the second one
  // removes the sockets.
  if (--ws.startups == 0) CallingProcessState().RemoveAll<SocketObject>();
  return 0;
}

int WSAGetLastError() { return static_cast<int>(GetLastError()); }
void WSASetLastError(int iError) { SetLastError(static_cast<DWORD>(iError)); }

SOCKET socket(int af, int type, int protocol) {
  if (Winsock().startups == 0) return SocketFail(WSANOTINITIALISED, INVALID_SOCKET);
  if (af != AF_INET) return SocketFail(WSAEAFNOSUPPORT, INVALID_SOCKET);
  switch (type) {
    case SOCK_STREAM:
      if (protocol != 0 && protocol != IPPROTO_TCP) return SocketFail(WSAEPROTONOSUPPORT, INVALID_SOCKET);
      break;
    case SOCK_DGRAM:
      if (protocol != 0 && protocol != IPPROTO_UDP) return SocketFail(WSAEPROTONOSUPPORT, INVALID_SOCKET);
      break;
    case SOCK_RAW:
      if (protocol != IPPROTO_ICMP) return SocketFail(WSAEPROTONOSUPPORT, INVALID_SOCKET);
      // Raw sockets are the administrators' on the NT systems.
      if (emu::IsWindowsNT(CallingMachine().Os()) && !CallingProcess().IsAdmin())
        return SocketFail(WSAEACCES, INVALID_SOCKET);
      break;
    default:
      return SocketFail(WSAESOCKTNOSUPPORT, INVALID_SOCKET);
  }
  emu::net::Network* network = Net();
  if (!network) return SocketFail(WSAENETDOWN, INVALID_SOCKET);
  auto s = std::make_shared<SocketObject>(*network, type, protocol);
  // A raw socket gets its ICMP port at once and counts as bound, so a later bind fails with
  // WSAEINVAL. Stream and datagram sockets get their network end later.
  if (type == SOCK_RAW) {
    auto host = OwnHost();
    if (!host) return SocketFail(WSAENETDOWN, INVALID_SOCKET);
    s->icmp = Net()->OpenIcmp(*host);
    s->host = *host;
    s->bound = true;
  }
  HANDLE h = CallingProcessState().Add(s);
  SetLastError(0);
  return reinterpret_cast<SOCKET>(h);
}

int closesocket(SOCKET s) {
  auto so = Lookup(s);
  if (!so) return SOCKET_ERROR;
  // Only the handle goes here. The local pointer and those of waiting calls keep the object alive,
  // and tcp is left set because such calls hold references to the stream. They see closed when
  // they wake.
  CallingProcessState().Remove(reinterpret_cast<HANDLE>(s));
  // A call of another thread that waits on the socket ends now (WSAEINTR).
  so->closed = true;
  if (so->tcp) {
    so->tcp->SetObserver(nullptr);
    so->tcp->Close();
  }
  return 0;
}

int bind(SOCKET s, const sockaddr* name, int namelen) {
  Address address = 0;
  std::uint16_t port = 0;
  auto so = LookupWithAddress(s, name, namelen, address, port);
  if (!so) return SOCKET_ERROR;
  int error = 0;
  if (so->bound || so->tcp) return SocketFail(WSAEINVAL, SOCKET_ERROR);
  auto host = OwnHost();
  if (!host) return SocketFail(WSAENETDOWN, SOCKET_ERROR);
  // The wildcard, the host's own address and loopback are accepted, but the binding is made on the
  // host's address in each case.
  if (address != INADDR_ANY && address != *host && address != INADDR_LOOPBACK)
    return SocketFail(WSAEADDRNOTAVAIL, SOCKET_ERROR);
  if (so->type == SOCK_STREAM) {
    // No stream exists yet, so the port is only held until connect takes it over. A result of 0
    // means the port could not be had.
    so->reservedPort = Net()->ReserveTcpPort(*host, port);
    if (!so->reservedPort) return SocketFail(WSAEADDRINUSE, SOCKET_ERROR);
    so->host = *host;
    so->bound = true;
  } else if (!BindDatagram(*so, port, error)) {
    return SocketFail(error, SOCKET_ERROR);
  }
  return 0;
}

int connect(SOCKET s, const sockaddr* name, int namelen) {
  Address address = 0;
  std::uint16_t port = 0;
  auto so = LookupWithAddress(s, name, namelen, address, port);
  if (!so) return SOCKET_ERROR;
  int error = 0;
  if (so->type == SOCK_RAW) return SocketFail(WSAEOPNOTSUPP, SOCKET_ERROR);
  if (address == INADDR_ANY || port == 0) return SocketFail(WSAEADDRNOTAVAIL, SOCKET_ERROR);
  // For datagrams this only records the default destination of send; nothing is sent and nothing
  // is waited for. Calling it again replaces the peer.
  if (so->type == SOCK_DGRAM) {
    if (!so->udp && !BindDatagram(*so, 0, error)) return SocketFail(error, SOCKET_ERROR);
    so->udpPeer = address;
    so->udpPeerPort = port;
    return 0;
  }
  // tcp is set once and never replaced, so a socket whose attempt failed cannot connect again and
  // gets WSAEINVAL. This also keeps the stream references held by other calls valid.
  if (so->tcp) {
    if (so->tcp->GetState() == TcpEnd::State::kConnecting) return SocketFail(WSAEALREADY, SOCKET_ERROR);
    return SocketFail(so->tcp->Connected() ? WSAEISCONN : WSAEINVAL, SOCKET_ERROR);
  }
  auto host = OwnHost();
  if (!host) return SocketFail(WSAENETDOWN, SOCKET_ERROR);
  so->tcp = Net()->Connect(*host, so->reservedPort, address, port);
  // The reservation is still the socket's at this point, so the destructor gives the port back if
  // no further connect succeeds.
  if (!so->tcp) return SocketFail(WSAEADDRINUSE, SOCKET_ERROR);
  so->reservedPort = 0;  // the stream owns it now
  so->host = *host;
  so->bound = true;
  so->connectReported = false;
  // The observer must be in place before a non-blocking call returns, since the outcome is then
  // reported only through events or select.
  Observe(so);
  if (so->nonBlocking) return SocketFail(WSAEWOULDBLOCK, SOCKET_ERROR);
  TcpEnd& e = *so->tcp;
  WaitUntil([&e] { return e.GetState() != TcpEnd::State::kConnecting; }, 0);
  // The caller learns the outcome from the return value, so a later WSAEventSelect must not note
  // FD_CONNECT for it.
  so->connectReported = true;
  if (int failure = ConnectError(e)) return SocketFail(failure, SOCKET_ERROR);
  return 0;
}

int shutdown(SOCKET s, int how) {
  auto so = Lookup(s);
  if (!so) return SOCKET_ERROR;
  if (!so->tcp || !so->tcp->Connected()) return SocketFail(WSAENOTCONN, SOCKET_ERROR);
  if (how == SD_SEND || how == SD_BOTH) so->tcp->Shutdown();
  return 0;
}

int send(SOCKET s, const char* buf, int len, int flags) {
  auto so = Lookup(s);
  if (!so) return SOCKET_ERROR;
  if (so->type == SOCK_DGRAM) {
    // sendto would read a zero peer as an address, so a datagram socket without a peer is stopped
    // here. The socket type decides which of send and sendto does the work, so their calls to each
    // other cannot loop.
    if (!so->udpPeer) return SocketFail(WSAENOTCONN, SOCKET_ERROR);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(so->udpPeerPort);
    to.sin_addr.s_addr = htonl(so->udpPeer);
    return sendto(s, buf, len, flags, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  if (!so->tcp) return SocketFail(WSAENOTCONN, SOCKET_ERROR);
  if (len < 0 || (!buf && len)) return SocketFail(WSAEFAULT, SOCKET_ERROR);
  TcpEnd& e = *so->tcp;
  // Tested before the connection state, so that sending after the program's own shutdown gives
  // WSAESHUTDOWN.
  if (e.SendClosed()) return SocketFail(WSAESHUTDOWN, SOCKET_ERROR);
  if (!e.Connected()) return SocketFail(StreamError(e), SOCKET_ERROR);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(len));
  if (so->nonBlocking) {
    std::size_t n = e.Write(bytes);
    if (n == 0 && len > 0) {
      so->writeBlocked = true;
      return SocketFail(WSAEWOULDBLOCK, SOCKET_ERROR);
    }
    return static_cast<int>(n);
  }
  std::size_t sent = 0;
  // Hands over what fits, waits for room and goes on with the rest: if the first Write takes 6000
  // of 10000 bytes, the next one is offered the last 4000. The time-out applies to each wait anew,
  // not to the whole call. A length of 0 skips the loop and returns 0.
  while (sent < bytes.size()) {
    sent += e.Write(bytes.subspan(sent));
    if (sent == bytes.size()) break;
    if (!WaitUntil([&e, &so] { return e.Room() > 0 || !e.Connected() || so->closed; }, so->sendTimeout))
      return SocketFail(WSAETIMEDOUT, SOCKET_ERROR);
    // closesocket also closes the stream, so closed must be tested before the connection, or the
    // caller would get a stream error instead of WSAEINTR.
    if (so->closed) return SocketFail(WSAEINTR, SOCKET_ERROR);
    if (!e.Connected()) return SocketFail(StreamError(e), SOCKET_ERROR);
  }
  return len;
}

int recv(SOCKET s, char* buf, int len, int flags) {
  auto so = Lookup(s);
  if (!so) return SOCKET_ERROR;
  if (so->type != SOCK_STREAM) return recvfrom(s, buf, len, flags, nullptr, nullptr);
  if (!so->tcp) return SocketFail(WSAENOTCONN, SOCKET_ERROR);
  if (len < 0 || (!buf && len)) return SocketFail(WSAEFAULT, SOCKET_ERROR);
  TcpEnd& e = *so->tcp;
  // Holds when the call can give an answer, be it data, the end or an error; without the last
  // cases a wait on a broken stream would not end.
  auto ready = [&e, &so] {
    return e.Available() || e.AtEnd() || e.Failed() || e.GetState() == TcpEnd::State::kClosed || so->closed;
  };
  if (!ready()) {
    if (e.GetState() == TcpEnd::State::kConnecting) return SocketFail(WSAENOTCONN, SOCKET_ERROR);
    if (so->nonBlocking) return SocketFail(WSAEWOULDBLOCK, SOCKET_ERROR);
    if (!WaitUntil(ready, so->receiveTimeout)) return SocketFail(WSAETIMEDOUT, SOCKET_ERROR);
  }
  if (so->closed) return SocketFail(WSAEINTR, SOCKET_ERROR);
  // Buffered bytes come before the end and before errors, so data that arrived ahead of a close or
  // a reset can still be read.
  if (e.Available()) {
    std::size_t n = e.Read(std::span(reinterpret_cast<std::uint8_t*>(buf), static_cast<std::size_t>(len)),
                           (flags & MSG_PEEK) != 0);
    return static_cast<int>(n);
  }
  if (e.AtEnd()) return 0;
  return SocketFail(StreamError(e), SOCKET_ERROR);
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen) {
  auto so = Lookup(s);
  if (!so) return SOCKET_ERROR;
  if (so->type == SOCK_STREAM) return send(s, buf, len, flags);
  Address address = 0;
  std::uint16_t port = 0;
  // The second look-up serves to read the address; it fails with its own error set when to is
  // null, too short or of another family.
  if (!LookupWithAddress(s, to, tolen, address, port)) return SOCKET_ERROR;
  int error = 0;
  if (len < 0 || (!buf && len)) return SocketFail(WSAEFAULT, SOCKET_ERROR);
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(len));
  if (address == INADDR_BROADCAST && !so->broadcast) return SocketFail(WSAEACCES, SOCKET_ERROR);
  if (so->icmp) {
    if (!so->icmp->Send(address, bytes)) return SocketFail(WSAEMSGSIZE, SOCKET_ERROR);
    return len;
  }
  // The first sendto on an unbound socket binds it, and the socket keeps that port for its later
  // datagrams.
  if (!so->udp && !BindDatagram(*so, 0, error)) return SocketFail(error, SOCKET_ERROR);
  if (!so->udp->SendTo(address, port, bytes)) return SocketFail(WSAEMSGSIZE, SOCKET_ERROR);
  return len;
}

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen) {
  auto so = Lookup(s);
  if (!so) return SOCKET_ERROR;
  if (so->type == SOCK_STREAM) return recv(s, buf, len, flags);
  if (len < 0 || (!buf && len)) return SocketFail(WSAEFAULT, SOCKET_ERROR);
  if (!so->udp && !so->icmp) return SocketFail(WSAEINVAL, SOCKET_ERROR);
  auto ready = [&so] { return Readable(*so); };
  if (!ready()) {
    if (so->nonBlocking) return SocketFail(WSAEWOULDBLOCK, SOCKET_ERROR);
    if (!WaitUntil(ready, so->receiveTimeout)) return SocketFail(WSAETIMEDOUT, SOCKET_ERROR);
  }
  // A closed socket counts as readable though nothing may have arrived, so this test must stand
  // before the datagram is fetched.
  if (so->closed) return SocketFail(WSAEINTR, SOCKET_ERROR);
  bool peek = (flags & MSG_PEEK) != 0;
  std::vector<std::uint8_t> data;
  Address sender = 0;
  std::uint16_t senderPort = 0;
  if (so->udp) {
    const auto* d = so->udp->Peek();
    // The bytes are copied before Take removes the datagram, because d points at the port's own
    // entry.
    data = d->data;
    sender = d->from;
    senderPort = d->fromPort;
    if (!peek) so->udp->Take();
  } else {
    auto p = so->icmp->Take();
    data = std::move(p->ip);
    sender = p->from;
  }
  std::size_t n = std::min(data.size(), static_cast<std::size_t>(len));
  if (n) std::memcpy(buf, data.data(), n);
  WriteAddress(from, fromlen, sender, senderPort);
  // A datagram is delivered in one piece or cut: one of 100 bytes read into 40 fills the buffer,
  // then fails with WSAEMSGSIZE. The sender's address is written in that case too, and the other
  // 60 bytes are gone unless the UDP read was a peek.
  if (n < data.size()) return SocketFail(WSAEMSGSIZE, SOCKET_ERROR);
  return static_cast<int>(n);
}

int __WSAFDIsSet(SOCKET s, WSA_fd_set* set) {
  if (!set) return 0;
  // The second bound keeps the loop inside the array if the caller's count is too large.
  for (u_int i = 0; i < set->fd_count && i < static_cast<u_int>(FD_SETSIZE); ++i)
    if (set->fd_array[i] == s) return 1;
  return 0;
}

// Takes a snapshot of the three sets, waits until an entry is ready, then rebuilds the sets with
// the ready sockets. An invalid handle fails the call before any set is changed. The snapshot
// holds shared pointers, so a socket closed during the wait stays usable here.
int WSA_select(int, WSA_fd_set* readfds, WSA_fd_set* writefds, WSA_fd_set* exceptfds, const struct timeval* timeout) {
  if (Winsock().startups == 0) return SocketFail(WSANOTINITIALISED, SOCKET_ERROR);
  struct Entry {
    std::shared_ptr<SocketObject> socket;
    SOCKET handle;
    int set;  // 0 read, 1 write, 2 except
  };
  std::vector<Entry> entries;
  WSA_fd_set* sets[3] = {readfds, writefds, exceptfds};
  for (int k = 0; k < 3; ++k) {
    if (!sets[k]) continue;
    if (sets[k]->fd_count > static_cast<u_int>(FD_SETSIZE)) return SocketFail(WSAEINVAL, SOCKET_ERROR);
    for (u_int i = 0; i < sets[k]->fd_count; ++i) {
      auto so = Lookup(sets[k]->fd_array[i]);
      if (!so) return SOCKET_ERROR;
      entries.push_back({so, sets[k]->fd_array[i], k});
    }
  }
  if (entries.empty()) return SocketFail(WSAEINVAL, SOCKET_ERROR);
  auto isReady = [](const Entry& e) {
    switch (e.set) {
      case 0: return Readable(*e.socket);
      case 1: return Writable(*e.socket);
      default: return ConnectFailed(*e.socket);
    }
  };
  auto any = [&] { return std::any_of(entries.begin(), entries.end(), isReady); };
  if (!any()) {
    emu::World* w = emu::World::Current();
    // A zero time-out only polls: the wait is skipped and the sets are rebuilt from the present
    // state.
    if (timeout && timeout->tv_sec == 0 && timeout->tv_usec == 0) {
    } else if (w) {
      emu::Ticks limit = emu::kForever;
      // Seconds and microseconds are added, so {1, 500000} waits 1.5 seconds; negative parts count
      // as 0.
      if (timeout)
        limit = std::max<emu::Ticks>(0, timeout->tv_sec) * emu::kSecond +
                std::max<emu::Ticks>(0, timeout->tv_usec) * emu::kMicrosecond;
      w->BlockUntil(any, limit);
    }
  }
  // The sets can be emptied because entries already holds their handles. After a time-out they
  // stay empty and the result is 0.
  for (auto* set : sets)
    if (set) set->fd_count = 0;
  int count = 0;
  for (auto& e : entries) {
    if (!isReady(e)) continue;
    WSA_FdSet(e.handle, sets[e.set]);
    ++count;
    // Keeps the reason for getsockopt with SO_ERROR and marks the outcome as delivered, so it is
    // not noted again as FD_CONNECT.
    if (e.set == 2) {
      e.socket->pendingError = ConnectError(*e.socket->tcp);
      e.socket->connectReported = true;
    }
  }
  return count;
}

int ioctlsocket(SOCKET s, long cmd, u_long* argp) {
  auto so = Lookup(s);
  if (!so) return SOCKET_ERROR;
  if (!argp) return SocketFail(WSAEFAULT, SOCKET_ERROR);
  if (cmd == FIONBIO) {
    // A socket with an event attached stays non-blocking.
    if (*argp == 0 && so->interest) return SocketFail(WSAEINVAL, SOCKET_ERROR);
    so->nonBlocking = *argp != 0;
    return 0;
  }
  if (cmd == FIONREAD) {
    std::size_t n = 0;
    if (so->tcp) n = so->tcp->Available();
    // A stream reports the bytes it has buffered, a UDP socket only the size of its first waiting
    // datagram, which is what one recvfrom can return.
    if (so->udp && so->udp->Readable()) n = so->udp->Peek()->data.size();
    *argp = static_cast<u_long>(std::min<std::size_t>(n, 0xFFFFFFFF));
    return 0;
  }
  return SocketFail(WSAEINVAL, SOCKET_ERROR);
}

int setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen) {
  auto so = Lookup(s);
  if (!so) return SOCKET_ERROR;
  if (!optval || optlen < 1) return SocketFail(WSAEFAULT, SOCKET_ERROR);
  DWORD value = 0;
  // Copies at most four bytes over a zeroed value, so on a little-endian machine a one-byte option
  // of 1 is read as 1. Of a longer structure only the first four bytes are looked at.
  std::memcpy(&value, optval, std::min<std::size_t>(sizeof value, static_cast<std::size_t>(optlen)));
  if (level == SOL_SOCKET) {
    switch (optname) {
      case SO_RCVTIMEO: so->receiveTimeout = value; return 0;
      case SO_SNDTIMEO: so->sendTimeout = value; return 0;
      case SO_BROADCAST: so->broadcast = value != 0; return 0;
      // These options are accepted without being stored; getsockopt answers the two buffer sizes
      // with a fixed value and refuses the others.
      case SO_REUSEADDR:
      case SO_KEEPALIVE:
      case SO_LINGER:
      case SO_RCVBUF:
      case SO_SNDBUF:
      case SO_DEBUG: return 0;
    }
  } else if (level == IPPROTO_TCP && optname == TCP_NODELAY) {
    return 0;
  }
  return SocketFail(WSAENOPROTOOPT, SOCKET_ERROR);
}

int getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen) {
  auto so = Lookup(s);
  if (!so) return SOCKET_ERROR;
  if (!optval || !optlen || *optlen < static_cast<int>(sizeof(DWORD))) return SocketFail(WSAEFAULT, SOCKET_ERROR);
  DWORD value = 0;
  if (level != SOL_SOCKET) return SocketFail(WSAENOPROTOOPT, SOCKET_ERROR);
  switch (optname) {
    case SO_RCVTIMEO: value = so->receiveTimeout; break;
    case SO_SNDTIMEO: value = so->sendTimeout; break;
    case SO_BROADCAST: value = so->broadcast; break;
    case SO_TYPE: value = static_cast<DWORD>(so->type); break;
    case SO_RCVBUF:
    case SO_SNDBUF: value = 8192; break;
    case SO_ERROR:
      // Reading the error clears it, so a second query gives 0.
      value = static_cast<DWORD>(so->pendingError);
      so->pendingError = 0;
      break;
    default: return SocketFail(WSAENOPROTOOPT, SOCKET_ERROR);
  }
  std::memcpy(optval, &value, sizeof value);
  *optlen = sizeof value;
  return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) {
  auto so = Lookup(s);
  if (!so) return SOCKET_ERROR;
  if (!name || !namelen || *namelen < static_cast<int>(sizeof(sockaddr_in))) return SocketFail(WSAEFAULT, SOCKET_ERROR);
  if (!so->bound) return SocketFail(WSAEINVAL, SOCKET_ERROR);
  // The port comes from whichever end exists; a stream socket that is bound but not connected has
  // only its reservation.
  std::uint16_t port = so->tcp ? so->tcp->LocalPort() : so->udp ? so->udp->LocalPort() : so->reservedPort;
  // The real local address appears only once a stream exists; before that, and for datagram
  // sockets, the wildcard is given even if bind named an address.
  WriteAddress(name, namelen, so->tcp ? so->host : INADDR_ANY, port);
  return 0;
}

int getpeername(SOCKET s, sockaddr* name, int* namelen) {
  auto so = Lookup(s);
  if (!so) return SOCKET_ERROR;
  if (!name || !namelen || *namelen < static_cast<int>(sizeof(sockaddr_in))) return SocketFail(WSAEFAULT, SOCKET_ERROR);
  if (!so->tcp || !so->tcp->Connected()) return SocketFail(WSAENOTCONN, SOCKET_ERROR);
  WriteAddress(name, namelen, so->tcp->PeerAddress(), so->tcp->PeerPort());
  return 0;
}

// ---- names ----

namespace {

// Fills the calling thread's buffer and returns a pointer into it. The address is stored in
// network byte order, and both lists end with a null pointer, the alias list being empty.
hostent* FillHost(const std::string& name, Address address) {
  HostBuffer& b = ThreadBuffer();
  b.name = name;
  b.address.s_addr = htonl(address);
  b.addressList[0] = reinterpret_cast<char*>(&b.address);
  b.addressList[1] = nullptr;
  b.aliases[0] = nullptr;
  b.entry.h_name = b.name.data();
  b.entry.h_aliases = b.aliases;
  b.entry.h_addrtype = AF_INET;
  b.entry.h_length = 4;
  b.entry.h_addr_list = b.addressList;
  return &b.entry;
}

std::string OwnHostName() {
  emu::net::Network* n = Net();
  auto host = OwnHost();
  // n needs no test of its own, since a host is found only when the network exists. The machine's
  // name stands in when the network knows none.
  std::string name = host ? n->NameOf(*host) : std::string();
  return name.empty() ? CallingMachine().Name() : name;
}

}  // namespace

hostent* gethostbyname(const char* name) {
  if (Winsock().startups == 0) return SocketFail(WSANOTINITIALISED, static_cast<hostent*>(nullptr));
  std::string wanted = name ? name : "";
  // A null or empty name asks for the own host.
  if (wanted.empty()) wanted = OwnHostName();
  auto lower = wanted;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "localhost") return FillHost("localhost", INADDR_LOOPBACK);
  emu::net::Network* n = Net();
  std::optional<Address> a = n ? n->Resolve(wanted) : std::nullopt;
  if (!a) return SocketFail(WSAHOST_NOT_FOUND, static_cast<hostent*>(nullptr));
  // A numeric address is returned as it was written; for a name, the host's registered name is
  // used, which may differ from the one asked for.
  std::string official = emu::net::ParseAddress(wanted) ? wanted : n->NameOf(*a);
  return FillHost(official, *a);
}

hostent* gethostbyaddr(const char* addr, int len, int type) {
  if (Winsock().startups == 0) return SocketFail(WSANOTINITIALISED, static_cast<hostent*>(nullptr));
  if (!addr || len < 4) return SocketFail(WSAEFAULT, static_cast<hostent*>(nullptr));
  if (type != AF_INET) return SocketFail(WSAEAFNOSUPPORT, static_cast<hostent*>(nullptr));
  u_long raw;
  // The four bytes are already in network order and may be unaligned, hence the copy followed by
  // ntohl.
  std::memcpy(&raw, addr, 4);
  Address a = ntohl(raw);
  if (a == INADDR_LOOPBACK) return FillHost("localhost", a);
  emu::net::Network* n = Net();
  std::string name = n ? n->NameOf(a) : std::string();
  if (name.empty()) return SocketFail(WSAHOST_NOT_FOUND, static_cast<hostent*>(nullptr));
  return FillHost(name, a);
}

int WSA_gethostname(char* name, int namelen) {
  if (Winsock().startups == 0) return SocketFail(WSANOTINITIALISED, SOCKET_ERROR);
  std::string own = OwnHostName();
  // Equality fails too, because the terminator needs a byte: a name of 5 characters takes a buffer
  // of at least 6.
  if (!name || namelen <= static_cast<int>(own.size())) return SocketFail(WSAEFAULT, SOCKET_ERROR);
  std::memcpy(name, own.c_str(), own.size() + 1);
  return 0;
}

u_long inet_addr(const char* cp) {
  if (!cp) return INADDR_NONE;
  auto a = emu::net::ParseAddress(cp);
  return a ? htonl(*a) : INADDR_NONE;
}

char* inet_ntoa(in_addr in) {
  HostBuffer& b = ThreadBuffer();
  std::string text = emu::net::FormatAddress(ntohl(in.s_addr));
  std::snprintf(b.ntoa, sizeof b.ntoa, "%s", text.c_str());
  return b.ntoa;
}

// ---- events ----

WSAEVENT WSACreateEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }
BOOL WSACloseEvent(WSAEVENT hEvent) { return CloseHandle(hEvent); }
BOOL WSASetEvent(WSAEVENT hEvent) { return SetEvent(hEvent); }
BOOL WSAResetEvent(WSAEVENT hEvent) { return ResetEvent(hEvent); }

DWORD WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT* lphEvents, BOOL fWaitAll, DWORD dwTimeout, BOOL) {
  return WaitForMultipleObjects(cEvents, lphEvents, fWaitAll, dwTimeout);
}

int WSAEventSelect(SOCKET s, WSAEVENT hEventObject, long lNetworkEvents) {
  auto so = Lookup(s);
  if (!so) return SOCKET_ERROR;
  std::shared_ptr<EventObject> event;
  if (lNetworkEvents) {
    // The event is resolved before anything changes, so a bad handle leaves the previous selection
    // in force. The shared pointer keeps the event object alive even if the program closes its
    // handle.
    event = CallingProcessState().Get<EventObject>(hEventObject);
    if (!event) return SocketFail(WSAEINVAL, SOCKET_ERROR);
  }
  so->event = event;
  so->interest = lNetworkEvents;
  so->noted = 0;
  so->nonBlocking = true;
  Observe(so);
  // Conditions that held before the call, such as data already waiting, would cause no new notice,
  // so they are noted at once. Clearing noted beforehand keeps events of the old selection out.
  NoteEvents(*so);
  return 0;
}

int WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, LPWSANETWORKEVENTS lpNetworkEvents) {
  auto so = Lookup(s);
  if (!so) return SOCKET_ERROR;
  if (!lpNetworkEvents) return SocketFail(WSAEFAULT, SOCKET_ERROR);
  lpNetworkEvents->lNetworkEvents = so->noted;
  // The whole error table is copied; an entry has meaning only where its bit is set in
  // lNetworkEvents.
  std::copy(std::begin(so->errors), std::end(so->errors), lpNetworkEvents->iErrorCode);
  so->noted = 0;
  if (hEventObject) ResetEvent(hEventObject);
  return 0;
}

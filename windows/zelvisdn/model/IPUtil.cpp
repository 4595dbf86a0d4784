/*
 * Finds VinShare servers by address and port and turns host names and socket errors into text. A
 * scan pings each address, tries the ports on those that answer, sends a server-info request over
 * each connection and collects the decoded answers, then writes them to a log; a single query goes
 * straight to the port without a ping. Addresses travel between the methods as DWORDs in host byte
 * order and are swapped only at the socket calls. Winsock is started on first need and its state
 * kept in the object. The calls block the calling thread while they wait.
 */
#include "windows/zelvisdn/model/IPUtil.h"

#include <cstdio>
#include <cstring>

#include "platform/mfc/AfxWin.h"
#include "platform/win32/File.h"
#include "platform/win32/Handles.h"
#include "platform/win32/IcmpApi.h"
#include "platform/win32/Loader.h"
#include "platform/win32/Sync.h"
#include "platform/win32/System.h"
#include "platform/win32/Time.h"
#include "platform/win32/WaitObjects.h"
#include "platform/world/ByteOrder.h"
#include "windows/include/VinShare.h"

namespace {

using zelv::vinshare::VinShareHeader;
using zelv::vinshare::VinShareServerInfo;

// Used both as the fixed pause of the raw ping and as the time-out of the library ping. A host
// that needs longer than this is treated as absent and its ports are not tried.
constexpr int kEchoWaitMs = 20;
constexpr DWORD kConnectWaitMs = 200;
constexpr DWORD kAnswerWaitMs = 200;
constexpr DWORD kAnswerLimitMs = 2000;  // a server that connects and stays silent is given up
constexpr DWORD kStepMs = 2;
constexpr int kDefaultEchoData = 32;
constexpr const char* kScanLog = "c:\\zportlog.log";

// inet_ntoa returns a buffer that its next call reuses, so the text is copied into a string at
// once.
std::string Dotted(DWORD address) {
  in_addr a;
  a.s_addr = htonl(address);
  return inet_ntoa(a);
}

// Internet checksum, 16-bit ones'-complement sum folded, complemented.
WORD Checksum(const BYTE* data, std::size_t length) {
  DWORD sum = 0;
  // The words are read in little-endian order, which is sound because the result is stored in the
  // same order: a ones'-complement sum keeps its meaning when all bytes are swapped alike.
  for (std::size_t i = 0; i + 1 < length; i += 2) sum += emu::GetLe16(data + i);
  // An odd last byte counts as the low half of a word whose high half is zero.
  if (length & 1) sum += data[length - 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // Folding can produce a new carry, hence the loop: 0x1FFFF becomes 0x10000, then 1, and the
  // checksum is 0xFFFE.
  return static_cast<WORD>(~sum);
}

// Without waiting: 0 when the socket can be read, else the error.
int Readable(SOCKET s) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval now{0, 0};
  // Winsock ignores the first argument of select. The zero time makes this a poll that returns at
  // once.
  int n = select(0, &set, nullptr, nullptr, &now);
  if (n < 0) return WSAGetLastError();
  return n == 0 ? WSAEWOULDBLOCK : 0;
}

// One receive step: what is waiting, at most size bytes; 0 bytes and an
// error otherwise (10101 for a connection closed with nothing waiting).
int ReceiveStep(SOCKET s, BYTE* buffer, std::size_t size, bool peek, int& error) {
  // The socket is in blocking mode when TestVinSharePort uses it, so readiness is checked first;
  // recv would otherwise hang on a silent server.
  error = Readable(s);
  if (error) return 0;
  u_long waiting = 0;
  if (ioctlsocket(s, FIONREAD, &waiting) != 0) {
    error = WSAGetLastError();
    return 0;
  }
  if (waiting == 0) {
    // Readable with no bytes waiting points to a closed or broken connection. Peeking a single
    // byte tells the two apart and takes nothing from the stream.
    char probe;
    int n = recv(s, &probe, 1, MSG_PEEK);
    error = n == 0 ? WSAEDISCON : WSAGetLastError();
    return 0;
  }
  int n = recv(s, reinterpret_cast<char*>(buffer), static_cast<int>(std::min<std::size_t>(waiting, size)),
               peek ? MSG_PEEK : 0);
  if (n < 0) {
    error = WSAGetLastError();
    return 0;
  }
  return n;
}

// Protocols without a name here are shown as their number, so 7 gives "7".
std::string ProtocolText(WORD protocol) {
  if (protocol == 2) return "TCP/IP";
  if (protocol == 16) return "AppleTalk";
  return std::to_string(protocol);
}

}  // namespace

// Binds the three ICMP functions at run time. If the library or one of them is missing, the object
// still works, but icmpAvailable_ stays false and LibraryPing always fails.
IPUtil::IPUtil() {
  // From the system folder only: a library of that name elsewhere on the
  // search path must not run in the control panel.
  char dir[MAX_PATH];
  UINT n = GetSystemDirectoryA(dir, sizeof dir);
  // The call returns the needed size when the buffer is too small and 0 on failure, so both bounds
  // must hold before dir may be used.
  if (n > 0 && n < sizeof dir) icmp_ = LoadLibraryA((std::string(dir) + "\\ICMP.DLL").c_str());
  if (!icmp_) {
    AfxMessageBox("Could not load ICMP.DLL");
    return;
  }
  icmpCreateFile_ = reinterpret_cast<IcmpCreateFileProc>(GetProcAddress(icmp_, "IcmpCreateFile"));
  icmpCloseHandle_ = reinterpret_cast<IcmpCloseHandleProc>(GetProcAddress(icmp_, "IcmpCloseHandle"));
  icmpSendEcho_ = reinterpret_cast<IcmpSendEchoProc>(GetProcAddress(icmp_, "IcmpSendEcho"));
  if (!icmpCreateFile_ || !icmpCloseHandle_ || !icmpSendEcho_) {
    AfxMessageBox("One or more of the function pointer is NULL");
    FreeLibrary(icmp_);
    // Cleared so that the destructor does not free the library a second time.
    icmp_ = nullptr;
    return;
  }
  icmpAvailable_ = true;
}

IPUtil::~IPUtil() {
  if (icmp_) FreeLibrary(icmp_);
  if (winsock_) WSACleanup();
}

// Only a successful start sets the flag, so the one WSACleanup in the destructor matches it. After
// a failure the next call tries again.
bool IPUtil::StartWinsock() {
  if (!winsock_) {
    WSADATA data;
    winsock_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  return winsock_;
}

// Success and failure both come back as text, a dotted address or "Can't resolve ...", so a caller
// has to look at the text before using it as an address.
std::string IPUtil::ResolveHostName(const std::string& name) {
  hostent* h = StartWinsock() ? gethostbyname(name.c_str()) : nullptr;
  // Four bytes are copied below, so an entry of another length or an empty address list counts as
  // unresolved.
  if (!h || h->h_length != 4 || !h->h_addr_list[0]) {
    char text[300];
    std::snprintf(text, sizeof text, "Can't resolve %s", name.c_str());
    return text;
  }
  in_addr a;
  std::memcpy(&a, h->h_addr_list[0], 4);
  return inet_ntoa(a);
}

std::string IPUtil::GetHostName(DWORD address) {
  if (!StartWinsock()) return "Unknown";
  u_long raw = htonl(address);
  hostent* h = gethostbyaddr(reinterpret_cast<const char*>(&raw), 4, AF_INET);
  return h && h->h_name ? std::string(h->h_name) : "Unknown";
}

std::string IPUtil::GetHostName(const std::string& dottedAddress) {
  u_long raw = inet_addr(dottedAddress.c_str());
  if (raw == INADDR_NONE) return "Unknown";
  return GetHostName(static_cast<DWORD>(ntohl(raw)));
}

// Sends one echo request by hand and looks for its reply. refused is set only when the system
// denies the raw socket, which tells Ping that another way is worth trying; silence leaves it
// false.
bool IPUtil::RawPing(DWORD address, int dataSize, bool& refused) {
  refused = false;
  SOCKET s = socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (s == INVALID_SOCKET) {
    refused = WSAGetLastError() == WSAEACCES;
    return false;
  }
  DWORD timeout = 1;
  bool ok = setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout) == 0 &&
            setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout) == 0;
  std::size_t data = dataSize > 0 ? static_cast<std::size_t>(dataSize) : kDefaultEchoData;
  // Eight bytes of ICMP header and four of tick count come before the data, so the scan's 20 data
  // bytes make a message of 32.
  std::vector<BYTE> request(12 + data, 'E');
  WORD id = static_cast<WORD>(GetCurrentProcessId());
  // The process id and a fresh number for each ping let the loop below tell this reply from late
  // replies to earlier pings.
  WORD sequence = sequence_++;
  request[0] = 8;  // echo request
  request[1] = 0;
  emu::PutLe16(&request[2], 0);
  emu::PutLe16(&request[4], id);
  emu::PutLe16(&request[6], sequence);
  emu::PutLe32(&request[8], GetTickCount());
  // The checksum must be computed last and over a zeroed field, since it covers the whole message,
  // its own field included.
  emu::PutLe16(&request[2], Checksum(request.data(), request.size()));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(address);
  ok = ok && sendto(s, reinterpret_cast<const char*>(request.data()), static_cast<int>(request.size()), 0,
                    reinterpret_cast<sockaddr*>(&to), sizeof to) != SOCKET_ERROR;
  if (ok) Sleep(kEchoWaitMs);
  // Only the echo reply to this request counts: other ICMP messages (the
  // replies of other pings, an unreachable host) say nothing of the host.
  bool answered = false;
  // Drains what has arrived, because a raw ICMP socket also receives messages meant for others. It
  // stops at the matching reply or when nothing more is waiting, without a further wait.
  while (ok && !answered && Readable(s) == 0) {
    BYTE reply[1024];
    int n = recvfrom(s, reinterpret_cast<char*>(reply), sizeof reply, 0, nullptr, nullptr);
    if (n <= 0) break;
    // A raw socket delivers the IP header too. Its low nibble gives the length in 32-bit words:
    // 0x45 means 20 bytes, so the reply needs at least 28. Type 0 is an echo reply, and the
    // sender's address stands at byte 12 in network order.
    std::size_t header = (reply[0] & 0x0F) * 4u;
    answered = static_cast<std::size_t>(n) >= header + 8 && reply[header] == 0 &&
               emu::GetLe16(reply + header + 4) == id && emu::GetLe16(reply + header + 6) == sequence &&
               emu::GetBe32(reply + 12) == address;
  }
  closesocket(s);
  return answered;
}

bool IPUtil::LibraryPing(DWORD address, int dataSize) {
  if (!icmpAvailable_) return false;
  HANDLE h = icmpCreateFile_();
  if (!h || h == INVALID_HANDLE_VALUE) return false;
  std::size_t data = dataSize > 0 ? static_cast<std::size_t>(dataSize) : kDefaultEchoData;
  std::vector<BYTE> request(data, 'E');
  // Besides the reply structure and the echoed data, IcmpSendEcho wants room for 8 more bytes in
  // case an ICMP error message comes back.
  std::vector<BYTE> reply(sizeof(ICMP_ECHO_REPLY) + data + 8);
  ++sequence_;
  DWORD replies = icmpSendEcho_(h, htonl(address), request.data(), static_cast<WORD>(request.size()), nullptr,
                                reply.data(), static_cast<DWORD>(reply.size()), kEchoWaitMs);
  icmpCloseHandle_(h);
  return replies > 0;
}

bool IPUtil::Ping(DWORD address, int dataSize) {
  if (!StartWinsock()) return false;
  bool refused = false;
  if (RawPing(address, dataSize, refused)) return true;
  // Raw sockets are the administrators' on the NT systems.
  return refused && LibraryPing(address, dataSize);
}

// Expects a connected socket in blocking mode. server and host are filled only after the whole
// answer has been checked, so a failure leaves both as they were.
bool IPUtil::TestVinSharePort(SOCKET s, FoundServerPort& server, FoundServer& host) {
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(s, &writable);
  timeval now{0, 0};
  if (select(0, nullptr, &writable, nullptr, &now) != 1) {
    WSASetLastError(WSAEWOULDBLOCK);
    return false;
  }
  BYTE query[VinShareHeader::kSize];
  // A request without a body, so its total length is just the header size.
  VinShareHeader{zelv::vinshare::kMessageControl, zelv::vinshare::kRequestServerInfo, 0, VinShareHeader::kSize}.Encode(
      query);
  if (send(s, reinterpret_cast<const char*>(query), sizeof query, 0) != static_cast<int>(sizeof query)) return false;
  Sleep(kAnswerWaitMs);
  // The header, then exactly the length it gives; a server that stays
  // silent is given up after 2 s.
  DWORD waited = 0;
  BYTE head[VinShareHeader::kSize];
  int error = 0;
  while (true) {
    // The header is only peeked at. It stays in the stream, so the second loop reads the answer
    // from its first byte, as Decode expects it.
    int n = ReceiveStep(s, head, sizeof head, true, error);
    if (n == static_cast<int>(sizeof head)) break;
    // Nothing waiting yet is no failure, and a partial header is simply peeked at again. waited
    // runs on through both loops, so header and body share one limit: 1000 steps of 2 ms, not
    // counting the first 200 ms.
    if ((error && error != WSAEWOULDBLOCK) || waited >= kAnswerLimitMs) return false;
    Sleep(kStepMs);
    waited += kStepMs;
  }
  VinShareHeader h;
  h.Decode(head);
  // The length comes from the network and decides the size of the buffer, so it is bounded on both
  // sides before use. It includes the header, hence the lower bound.
  if (h.totalLength < VinShareHeader::kSize || h.totalLength > VinShareServerInfo::kMaxAnswer) return false;
  std::vector<BYTE> answer(h.totalLength);
  std::size_t got = 0;
  while (got < answer.size()) {
    int n = ReceiveStep(s, answer.data() + got, answer.size() - got, false, error);
    got += static_cast<std::size_t>(n);
    // Any progress is followed by another read at once; only an empty step sleeps and uses up
    // time.
    if (n > 0) continue;
    if ((error && error != WSAEWOULDBLOCK) || waited >= kAnswerLimitMs) return false;
    Sleep(kStepMs);
    waited += kStepMs;
  }
  if (h.messageId != zelv::vinshare::kMessageControl || h.function != zelv::vinshare::kAnswerServerInfo) return false;
  VinShareServerInfo info;
  if (!info.Decode(answer)) return false;
  // The raw answer goes into an array of fixed size: a longer one is cut, and the rest behind a
  // shorter one is zero.
  host.answer.fill(0);
  std::memcpy(host.answer.data(), answer.data(), std::min(answer.size(), host.answer.size()));
  host.serverId = info.serverId;
  host.osType = info.osType;
  host.osVersion = info.osVersion;
  host.serverType = info.serverType;
  host.serverVersion = info.serverVersion;
  host.controllers = info.controllers;
  host.maxUsers = info.maxUsers;
  host.guestAccess = info.guestAccess;
  host.serverName = info.name;
  server.name = info.name;
  // This is the port the server reports for itself, which need not be the one that was connected
  // to.
  server.port = info.port;
  server.protocol = ProtocolText(info.protocol);
  return true;
}

// The three results steer ScanPorts. kHostDone means no connection came about, kNoServer that
// something accepted it but gave no valid answer, and kAnswered that a server was added to host.
IPUtil::PortResult IPUtil::TryPort(DWORD address, WORD port, FoundServer& host) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return PortResult::kHostDone;
  WSAEVENT event = WSACreateEvent();
  // Socket and event are released here on every path after their creation, so each later return
  // must go through it.
  auto done = [&](PortResult r) {
    closesocket(s);
    WSACloseEvent(event);
    return r;
  };
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(address);
  // Selecting the event also makes the socket nonblocking. That has to happen before connect,
  // which would otherwise wait for the system's own, much longer time-out.
  if (WSAEventSelect(s, event, FD_CONNECT) != 0) return done(PortResult::kHostDone);
  // A nonblocking connect normally reports WSAEWOULDBLOCK; any other outcome ends the attempt.
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 || WSAGetLastError() != WSAEWOULDBLOCK)
    return done(PortResult::kHostDone);
  if (WSAWaitForMultipleEvents(1, &event, FALSE, kConnectWaitMs, FALSE) != WSA_WAIT_EVENT_0)
    return done(PortResult::kHostDone);
  WSANETWORKEVENTS events{};
  // The event is signaled for a refused connection as well, so the error code decides whether the
  // connect succeeded.
  if (WSAEnumNetworkEvents(s, event, &events) != 0 || !(events.lNetworkEvents & FD_CONNECT) ||
      events.iErrorCode[FD_CONNECT_BIT] != 0)
    return done(PortResult::kHostDone);
  u_long blocking = 0;
  // The order matters: Winsock refuses to set a socket back to blocking mode while an event
  // selection is active on it.
  if (WSAEventSelect(s, nullptr, 0) != 0 || ioctlsocket(s, FIONBIO, &blocking) != 0)
    return done(PortResult::kHostDone);
  FoundServerPort server;
  if (!TestVinSharePort(s, server, host)) return done(PortResult::kNoServer);
  host.address = Dotted(address);
  // The reverse lookup can be slow, so it is done only for a host that has proved to run a server.
  host.hostName = GetHostName(address);
  host.ports.push_back(server);
  return done(PortResult::kAnswered);
}

// Both ends of the range are included, and an empty last address means the first one alone. False
// stands for bad input, a range too large and nothing found alike; hosts is empty in each case.
bool IPUtil::ScanPorts(const std::string& firstAddress, const std::string& lastAddress,
                       std::vector<FoundServer>& hosts, const std::vector<WORD>& ports) {
  hosts.clear();
  if (firstAddress.empty() || !StartWinsock()) return false;
  u_long first = inet_addr(firstAddress.c_str());
  u_long last = lastAddress.empty() ? first : inet_addr(lastAddress.c_str());
  if (first == INADDR_NONE || last == INADDR_NONE) return false;
  DWORD from = ntohl(first), to = ntohl(last);
  // The scan holds the user-interface thread: its range is bounded.
  if (to < from || to - from >= kMaxScanAddresses) return false;
  for (DWORD address = from;; ++address) {
    if (Ping(address, 20)) {
      FoundServer host;
      for (WORD port : ports)
        if (TryPort(address, port, host) != PortResult::kNoServer) break;
      if (!host.ports.empty()) hosts.push_back(std::move(host));
    }
    if (address == to) break;
  }
  // Written even if nothing was found, replacing the previous log. A scan refused for its input
  // leaves the old log in place.
  WriteScanLog(hosts);
  return !hosts.empty();
}

bool IPUtil::ScanServers(const std::string& firstAddress, const std::string& lastAddress, WORD firstPort,
                         WORD lastPort, std::vector<FoundServer>& hosts) {
  std::vector<WORD> ports;
  // A last port of 0 means the first port alone.
  if (lastPort == 0) lastPort = firstPort;
  // The counter is wider than a port, since a WORD would wrap from 65535 to 0 and the loop would
  // not end. A last port below the first gives an empty list.
  for (DWORD p = firstPort; p <= lastPort; ++p) ports.push_back(static_cast<WORD>(p));
  return ScanPorts(firstAddress, lastAddress, hosts, ports);
}

bool IPUtil::QueryVinShareServer(DWORD address, WORD port, WORD& serverType) {
  // TCP alone: a host that does not answer echo (filtered, or a user who
  // may not ping) still has its server found.
  if (!StartWinsock()) return false;
  FoundServer host;
  if (TryPort(address, port, host) != PortResult::kAnswered) return false;
  // Set only after an answer; on failure the caller's value is unchanged.
  serverType = host.serverType;
  return true;
}

void IPUtil::WriteScanLog(const std::vector<FoundServer>& hosts) {
  HANDLE f = CreateFileA(kScanLog, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The log is optional: if it cannot be created, the scan's result stands and no error is
  // reported.
  if (f == INVALID_HANDLE_VALUE) return;
  auto write = [f](const char* text) {
    DWORD written = 0;
    WriteFile(f, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  };
  char line[512];
  int position = 0;
  for (const FoundServer& host : hosts) {
    // Names longer than the buffer allows are cut by snprintf, so an overlong line may lose its
    // line end but cannot overrun.
    std::snprintf(line, sizeof line, "%d. Host: %s, IP: %s, Anzahl Ports: %d\n", ++position, host.hostName.c_str(),
                  host.address.c_str(), static_cast<int>(host.ports.size()));
    write(line);
    for (const FoundServerPort& s : host.ports) {
      std::snprintf(line, sizeof line, "\tServer-Name: %s, Port-Nr: %d, Port-Protocol: %s\n", s.name.c_str(), s.port,
                    s.protocol.c_str());
      write(line);
    }
  }
  CloseHandle(f);
}

// The wording describes a failed connect, so it fits errors from other calls only loosely. Codes
// not listed give "Undefined", among them WSAEDISCON, which ReceiveStep reports for a closed
// connection.
std::string IPUtil::GetSocketErrorText(int error) {
  switch (error) {
    case WSAEINTR: return "The (blocking) call was canceled through WSACancelBlockingCall. ";
    case WSAEACCES:
      return "Attempt to connect datagram socket to broadcast address failed because setsockopt option SO_BROADCAST "
             "is not enabled. ";
    case WSAEFAULT:
      return "The name or the namelen parameter is not a valid part of the user address space, the namelen parameter "
             "is too small, or the name parameter contains incorrect address format for the associated address "
             "family. ";
    case WSAEINVAL:
      return "The parameter s is a listening socket, or the destination address specified is not consistent with "
             "that of the constrained group the socket belongs to. ";
    case WSAEWOULDBLOCK:
      return "The socket is marked as nonblocking and the connection cannot be completed immediately. Use select to "
             "determine the completion of the connection request by checking to see if the socket is writable. ";
    case WSAEINPROGRESS:
      return "A blocking Windows Sockets 1.1 call is in progress, or the service provider is still processing a "
             "callback function. ";
    case WSAEALREADY: return "A nonblocking connect call is in progress on the specified socket. ";
    case WSAENOTSOCK: return "The descriptor is not a socket. ";
    case WSAEAFNOSUPPORT: return "Addresses in the specified family cannot be used with this socket. ";
    case WSAEADDRINUSE: return "The specified address is already in use. ";
    case WSAEADDRNOTAVAIL: return "The specified address is not available from the local machine. ";
    case WSAENETDOWN: return "The network subsystem has failed. ";
    case WSAENETUNREACH: return "The network cannot be reached from this host at this time. ";
    case WSAENOBUFS: return "No buffer space is available. The socket cannot be connected. ";
    case WSAEISCONN: return "The socket is already connected (connection-oriented sockets only). ";
    case WSAETIMEDOUT: return "Attempt to connect timed out without establishing a connection. ";
    case WSAECONNREFUSED: return "The attempt to connect was forcefully rejected. ";
    case WSANOTINITIALISED: return "A successful WSAStartup must occur before using this function.";
    default: return "Undefined";
  }
}

#pragma once
// The control panel's IP utilities: name look-up, the ICMP echo that tells
// whether a host is up, the search of an address range and a port list for
// sharing servers, the sharing server's information query, and the texts
// of the Windows Sockets errors.
//
// Every call blocks its (user-interface) thread while it runs. Windows
// Sockets are started with the first call that needs them.
#include <array>
#include <string>
#include <vector>

#include "platform/win32/IcmpApi.h"
#include "platform/win32/Win32Types.h"
#include "platform/win32/Winsock.h"

// One port of a host that answered the server query.
struct FoundServerPort {
  std::string name;      // the server's name
  WORD port = 0;
  std::string protocol;  // "TCP/IP", "AppleTalk" or the protocol's number
};

// One host that answered, with what its (last) answer says.
struct FoundServer {
  std::string address;   // dotted
  std::string hostName;  // "Unknown" without a reverse look-up
  std::vector<FoundServerPort> ports;
  std::string information;  // for the search dialog to fill
  WORD serverId = 0;
  WORD osType = 0;  // 0 Mac OS, 1 Windows, 2 Linux
  DWORD osVersion = 0;
  WORD serverType = 0;  // 1 VinShare server, 2 Tarnis server
  DWORD serverVersion = 0;
  WORD controllers = 0;
  WORD maxUsers = 0;     // 0xFFFF unlimited
  WORD guestAccess = 0;  // non-zero: allowed
  std::string serverName;
  std::array<BYTE, 160> answer{};  // the first 160 bytes of the answer
};

class IPUtil {
 public:
  // Loads the system's ICMP library from the system folder; says so in a
  // message box when it or one of its functions is missing.
  IPUtil();
  ~IPUtil();
  IPUtil(const IPUtil&) = delete;
  IPUtil& operator=(const IPUtil&) = delete;

  bool IcmpAvailable() const { return icmpAvailable_; }

  // The dotted address of the name's first address, or "Can't resolve <name>".
  std::string ResolveHostName(const std::string& name);
  // The host name of an address (first octet most significant), or "Unknown".
  std::string GetHostName(DWORD address);
  std::string GetHostName(const std::string& dottedAddress);

  // One ICMP echo: true when the host's echo reply came within 20 ms. A
  // user who may not open a raw socket pings through the ICMP library.
  bool Ping(DWORD address, int dataSize);

  // Asks every host of the range that answers the echo for its server
  // information on the ports in order; the first port that answers is the
  // host's. An empty last address scans the first alone; a last address
  // below the first, or a range of more than 1,024 addresses, scans
  // nothing. Writes the scan log. True when a server was found.
  bool ScanPorts(const std::string& firstAddress, const std::string& lastAddress, std::vector<FoundServer>& hosts,
                 const std::vector<WORD>& ports);
  // The ports from the first to the last (last 0: the first alone).
  bool ScanServers(const std::string& firstAddress, const std::string& lastAddress, WORD firstPort, WORD lastPort,
                   std::vector<FoundServer>& hosts);
  // The server query of one address and port over TCP alone (no echo
  // first): true with the server's type when it answered.
  bool QueryVinShareServer(DWORD address, WORD port, WORD& serverType);
  // The query on a connected socket: true when a whole, sound answer came.
  bool TestVinSharePort(SOCKET s, FoundServerPort& server, FoundServer& host);

  static std::string GetSocketErrorText(int error);

  static constexpr std::size_t kMaxScanAddresses = 1024;

 private:
  enum class PortResult { kAnswered, kNoServer, kHostDone };
  PortResult TryPort(DWORD address, WORD port, FoundServer& host);
  bool RawPing(DWORD address, int dataSize, bool& refused);
  bool LibraryPing(DWORD address, int dataSize);
  bool StartWinsock();
  void WriteScanLog(const std::vector<FoundServer>& hosts);

  using IcmpCreateFileProc = decltype(&IcmpCreateFile);
  using IcmpCloseHandleProc = decltype(&IcmpCloseHandle);
  using IcmpSendEchoProc = decltype(&IcmpSendEcho);
  HMODULE icmp_ = nullptr;
  IcmpCreateFileProc icmpCreateFile_ = nullptr;
  IcmpCloseHandleProc icmpCloseHandle_ = nullptr;
  IcmpSendEchoProc icmpSendEcho_ = nullptr;
  bool icmpAvailable_ = false;
  bool winsock_ = false;
  WORD sequence_ = 0;
};

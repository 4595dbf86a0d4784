#pragma once
// Dial-up networking of Windows 2000 as a program sees it: phone-book
// entries, dialling and hanging up with the connection states, the IP
// projection, and the system ICMP library that pings across the link.
// Underneath, RAS uses the TAPI line devices of NDISTAPI and the PPP engine
// of Windows above NDISWAN's framing. A workstation can also accept
// dial-in calls (the "Incoming Connections" of Windows 2000): its RAS
// server answers on every line, checks the callers against its user list
// and gives them addresses.
//
// RasDial works asynchronously with a notifier (called with each
// connection state in the caller's process, from outside its threads) or
// synchronously without one. Connections are system-wide handles; a
// connection that ended stays until RasHangUp.
//
// The phone book is "%SystemRoot%\System32\Ras\rasphone.pbk", a text file
// of sections, one per entry. Passwords given to RasSetEntryDialParams are
// kept by the system's secret store, never written to the phone book.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/Win32Types.h"

namespace emu {
class Machine;
}

// ---- RAS ----
struct HRASCONN__;
using HRASCONN = HRASCONN__*;
using LPHRASCONN = HRASCONN*;

inline constexpr DWORD RAS_MaxEntryName = 256;
inline constexpr DWORD RAS_MaxPhoneNumber = 128;
inline constexpr DWORD RAS_MaxCallbackNumber = 128;
inline constexpr DWORD RAS_MaxDeviceType = 16;
inline constexpr DWORD RAS_MaxDeviceName = 128;
inline constexpr DWORD RAS_MaxIpAddress = 15;
inline constexpr DWORD UNLEN = 256;
inline constexpr DWORD PWLEN = 256;
inline constexpr DWORD DNLEN = 15;

enum RASCONNSTATE : DWORD {
  RASCS_OpenPort = 0,
  RASCS_PortOpened = 1,
  RASCS_ConnectDevice = 2,
  RASCS_DeviceConnected = 3,
  RASCS_AllDevicesConnected = 4,
  RASCS_Authenticate = 5,
  RASCS_AuthNotify = 6,
  RASCS_Authenticated = 14,
  RASCS_Projected = 18,
  RASCS_Connected = 0x2000,
  RASCS_Disconnected = 0x2001,
};
const char* RasConnStateName(RASCONNSTATE state);

struct RASDIALPARAMSA {
  DWORD dwSize;
  CHAR szEntryName[RAS_MaxEntryName + 1];
  CHAR szPhoneNumber[RAS_MaxPhoneNumber + 1];  // empty: the entry's number
  CHAR szCallbackNumber[RAS_MaxCallbackNumber + 1];
  CHAR szUserName[UNLEN + 1];
  CHAR szPassword[PWLEN + 1];
  CHAR szDomain[DNLEN + 1];
};
using LPRASDIALPARAMSA = RASDIALPARAMSA*;

struct RASCONNSTATUSA {
  DWORD dwSize;
  RASCONNSTATE rasconnstate;
  DWORD dwError;
  CHAR szDeviceType[RAS_MaxDeviceType + 1];
  CHAR szDeviceName[RAS_MaxDeviceName + 1];
};
using LPRASCONNSTATUSA = RASCONNSTATUSA*;

inline constexpr DWORD RASFP_Ppp = 0x00000001;
inline constexpr DWORD RASEO_RemoteDefaultGateway = 0x00000010;
inline constexpr DWORD RASEO_RequireEncryptedPw = 0x00000400;  // CHAP only, never PAP

// A phone-book entry: the device (a TAPI line name), its type, the number
// and the framing.
struct RASENTRYA {
  DWORD dwSize;
  DWORD dwfOptions;
  CHAR szLocalPhoneNumber[RAS_MaxPhoneNumber + 1];
  CHAR szDeviceType[RAS_MaxDeviceType + 1];  // "isdn"
  CHAR szDeviceName[RAS_MaxDeviceName + 1];
  DWORD dwFramingProtocol;
};
using LPRASENTRYA = RASENTRYA*;

inline constexpr DWORD RASP_PppIp = 0x8021;
struct RASPPPIPA {
  DWORD dwSize;
  DWORD dwError;
  CHAR szIpAddress[RAS_MaxIpAddress + 1];
  CHAR szServerIpAddress[RAS_MaxIpAddress + 1];
};

inline constexpr UINT WM_RASDIALEVENT = 0xCCCD;
using RASDIALFUNC = void (*)(UINT unMsg, RASCONNSTATE rasconnstate, DWORD dwError);

// RAS errors.
inline constexpr DWORD PENDING = 600;
inline constexpr DWORD ERROR_INVALID_PORT_HANDLE = 601;
inline constexpr DWORD ERROR_BUFFER_TOO_SMALL = 603;
inline constexpr DWORD ERROR_CANNOT_OPEN_PHONEBOOK = 621;
inline constexpr DWORD ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623;
inline constexpr DWORD ERROR_PORT_DISCONNECTED = 628;
inline constexpr DWORD ERROR_REMOTE_DISCONNECTION = 629;
inline constexpr DWORD ERROR_INVALID_SIZE = 632;
inline constexpr DWORD ERROR_PORT_NOT_AVAILABLE = 633;
inline constexpr DWORD ERROR_NO_CONNECTION = 668;
inline constexpr DWORD ERROR_LINE_BUSY = 676;
inline constexpr DWORD ERROR_NO_ANSWER = 678;
inline constexpr DWORD ERROR_NO_CARRIER = 679;
inline constexpr DWORD ERROR_AUTHENTICATION_FAILURE = 691;
inline constexpr DWORD ERROR_PPP_TIMEOUT = 718;
inline constexpr DWORD ERROR_PPP_LCP_TERMINATED = 734;

// The entry's properties; a null phone book is the system's.
DWORD RasSetEntryPropertiesA(LPCSTR lpszPhonebook, LPCSTR lpszEntry, const RASENTRYA* lpRasEntry,
                             DWORD dwEntryInfoSize, LPBYTE lpbDeviceInfo, DWORD dwDeviceInfoSize);
DWORD RasGetEntryPropertiesA(LPCSTR lpszPhonebook, LPCSTR lpszEntry, LPRASENTRYA lpRasEntry,
                             LPDWORD lpdwEntryInfoSize, LPBYTE lpbDeviceInfo, LPDWORD lpdwDeviceInfoSize);
DWORD RasDeleteEntryA(LPCSTR lpszPhonebook, LPCSTR lpszEntry);
// The user name goes into the entry, the password into the secret store
// (removed with fRemovePassword).
DWORD RasSetEntryDialParamsA(LPCSTR lpszPhonebook, LPRASDIALPARAMSA lpRasDialParams, BOOL fRemovePassword);
DWORD RasGetEntryDialParamsA(LPCSTR lpszPhonebook, LPRASDIALPARAMSA lpRasDialParams, LPBOOL lpfPassword);
// Dials the entry; an empty user name or password in the parameters takes
// the one kept for the entry.
DWORD RasDialA(LPVOID lpRasDialExtensions, LPCSTR lpszPhonebook, LPRASDIALPARAMSA lpRasDialParams,
               DWORD dwNotifierType, LPVOID lpvNotifier, LPHRASCONN lphRasConn);
DWORD RasHangUpA(HRASCONN hrasconn);
DWORD RasGetConnectStatusA(HRASCONN hrasconn, LPRASCONNSTATUSA lprasconnstatus);
DWORD RasGetProjectionInfoA(HRASCONN hrasconn, DWORD rasprojection, LPVOID lpprojection, LPDWORD lpcb);

// ---- the system ICMP library ----
using IPAddr = ULONG;  // network byte order
struct IP_OPTION_INFORMATION {
  UCHAR Ttl;
  UCHAR Tos;
  UCHAR Flags;
  UCHAR OptionsSize;
  UCHAR* OptionsData;
};
struct ICMP_ECHO_REPLY {
  IPAddr Address;
  ULONG Status;
  ULONG RoundTripTime;
  USHORT DataSize;
  USHORT Reserved;
  PVOID Data;
  IP_OPTION_INFORMATION Options;
};
inline constexpr ULONG IP_SUCCESS = 0;
inline constexpr ULONG IP_REQ_TIMED_OUT = 11010;
inline constexpr ULONG IP_DEST_HOST_UNREACHABLE = 11003;
inline constexpr ULONG IP_PACKET_TOO_BIG = 11009;

HANDLE IcmpCreateFile();
BOOL IcmpCloseHandle(HANDLE IcmpHandle);
// Sends one echo request over the newest connection to the destination
// (else the newest connection) and waits for its reply (at most Timeout ms
// of the world's time); the number of replies in the buffer (0 or 1), the
// reply's data behind its ICMP_ECHO_REPLY. A request that does not fit the
// link's MRU is not sent (IP_PACKET_TOO_BIG).
DWORD IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData, WORD RequestSize,
                   IP_OPTION_INFORMATION* RequestOptions, LPVOID ReplyBuffer, DWORD ReplySize, DWORD Timeout);

namespace emu::win32 {

// The machine's dial-in server ("Incoming Connections"): users allowed to
// dial in with their passwords, the server's address and the first of the
// addresses callers get.
struct RasServerConfig {
  std::map<std::string, std::string> users;
  std::uint32_t serverAddress = 0xC0A86501;       // 192.168.101.1
  std::uint32_t firstClientAddress = 0xC0A86502;  // 192.168.101.2
  bool requireChap = true;
};
// Starts it on every line NDISTAPI has; false when none or it runs.
bool StartRasServer(Machine& machine, RasServerConfig config);
void StopRasServer(Machine& machine);

struct RasServerSession {
  std::string user;
  std::uint32_t clientAddress = 0;
  bool connected = false;  // the network phase was reached
  bool ended = false;
  DWORD error = 0;
  std::uint64_t echoesAnswered = 0;
};
std::vector<RasServerSession> RasServerSessions(Machine& machine);

// What the lab shows of a connection: every state it went through and the
// PPP phases of its link, in order (also after its handle went).
struct RasConnectionTrace {
  std::vector<RASCONNSTATE> states;
  std::vector<std::string> pppPhases;
  std::string authentication;  // "CHAP-MD5", "PAP" or ""
};
std::optional<RasConnectionTrace> RasTraceOf(Machine& machine, HRASCONN connection);

}  // namespace emu::win32

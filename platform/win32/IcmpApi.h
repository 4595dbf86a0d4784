#pragma once
// The system's ICMP library ("ICMP.DLL" in the system folder): echo
// requests for programs without the rights for a raw socket. The machine
// knows it through IcmpModule(); programs load it and bind its exports by
// name.
#include "platform/win32/Win32Types.h"
#include "platform/world/Machine.h"

using IPAddr = ULONG;  // network byte order

struct IP_OPTION_INFORMATION {
  UCHAR Ttl;
  UCHAR Tos;
  UCHAR Flags;
  UCHAR OptionsSize;
  UCHAR* OptionsData;
};
using PIP_OPTION_INFORMATION = IP_OPTION_INFORMATION*;

struct ICMP_ECHO_REPLY {
  IPAddr Address;
  ULONG Status;
  ULONG RoundTripTime;
  USHORT DataSize;
  USHORT Reserved;
  PVOID Data;
  IP_OPTION_INFORMATION Options;
};
using PICMP_ECHO_REPLY = ICMP_ECHO_REPLY*;

constexpr ULONG IP_SUCCESS = 0;
constexpr ULONG IP_BUF_TOO_SMALL = 11001;
constexpr ULONG IP_REQ_TIMED_OUT = 11010;

HANDLE IcmpCreateFile();
BOOL IcmpCloseHandle(HANDLE IcmpHandle);
// One echo request with the data given; waits up to Timeout milliseconds.
// The reply buffer takes one ICMP_ECHO_REPLY, the echoed data and 8 bytes
// more. Returns the number of replies (0 or 1); 0 sets the last error
// (IP_REQ_TIMED_OUT, IP_BUF_TOO_SMALL, ERROR_INVALID_PARAMETER).
DWORD IcmpSendEcho(HANDLE IcmpHandle, IPAddr DestinationAddress, LPVOID RequestData, WORD RequestSize,
                   PIP_OPTION_INFORMATION RequestOptions, LPVOID ReplyBuffer, DWORD ReplySize, DWORD Timeout);

namespace emu::win32 {
inline constexpr const char* kIcmpModuleName = "icmp.dll";
emu::ModuleImage IcmpModule();
}  // namespace emu::win32

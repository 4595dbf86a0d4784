#pragma once
// The system's ICMP library as programs load it ("ICMP.DLL" in the system
// folder) and bind its exports by name; the functions are those of Ras.h,
// where dial-up networking declares them. An echo to a host of the world's
// LAN goes over the LAN, any other over the dial-up connections.
#include <cstdint>

#include "platform/win32/Ras.h"
#include "platform/world/Machine.h"

namespace emu::win32 {

inline constexpr const char* kIcmpModuleName = "icmp.dll";
emu::ModuleImage IcmpModule();

// Whether the address (first octet most significant) is the calling
// machine's own LAN address, its loopback, or another host of the LAN.
bool OnLan(std::uint32_t address);
// One echo request with the identifier and sequence given, over the LAN;
// as IcmpSendEcho (the buffers checked by the caller).
DWORD LanEcho(std::uint16_t identifier, std::uint16_t sequence, std::uint32_t to, LPVOID requestData,
              WORD requestSize, LPVOID replyBuffer, DWORD replySize, DWORD timeout);

}  // namespace emu::win32

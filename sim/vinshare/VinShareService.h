#pragma once
// The sharing server as the Windows service "VinShare" of a workstation:
// the program VinShare.exe in the system folder, registered with the
// service control manager (demand start). Started, it reads its parameters
// from the service's Parameters key (ServerIPAddress, 0: the workstation's
// own address; ServerIPPort, 0: 1886; ServerID; IPAddressListPath;
// LogFilePath), keeps its state in Status\Current, serves on the
// workstation's address with a card on the workstation's lines, admits
// clients by its address-list file and writes activity-log lines of module 2
// into its log file. User control code 128 asks for the status, 129 reads
// the parameters again (a new address or port serves anew).
//
// The address list: lines of mark, address, netmask and comment separated
// by tabs; the marks "allow", "erlauben", "autoriser" and "deny",
// "ablehnen", "refuser". The first line whose address and netmask (none:
// 255.255.255.255) match a client decides; a client no line matches is
// admitted unless the list has allow lines.
#include <string>
#include <vector>

#include "sim/isdn/Exchange.h"
#include "sim/vinshare/VinShareServer.h"

namespace emu {
class Machine;
}

namespace sim::vinshare {

inline constexpr const char* kServiceName = "VinShare";
inline constexpr const char* kProgramName = "VinShare.exe";

// Installs the program and the service on a Windows NT, 2000 or XP machine
// that is a host of the LAN. The server's name, users, guest access and
// card come from base; its address, port and id from the parameters.
void InstallVinShareService(emu::Machine& machine, isdn::Exchange& exchange, std::vector<isdn::LineId> lines,
                            ServerConfig base);
// The server of the service while it runs, null otherwise.
VinShareServer* RunningVinShareServer(emu::Machine& machine);
// How often the running service has read its parameters (starts included).
int VinShareParameterReads(emu::Machine& machine);

// Whether the address-list text admits a client at that address.
bool AddressListAdmits(const std::string& listText, emu::net::Address client);

}  // namespace sim::vinshare

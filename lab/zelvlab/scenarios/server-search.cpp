// The control panel's server search on a LAN: a Windows 2000 workstation
// without an adapter, the sharing server, a host that answers the echo but
// runs no server, and a host whose echo is filtered. The control panel's IP
// utilities scan 192.168.1.1 to 192.168.1.20 on the default port, as an
// administrator (raw ICMP) and as a user (the system's ICMP library), and
// query the configured server over TCP alone, as its start does.
#include <fstream>
#include <sstream>

#include "lab/zelvlab/scenarios/SharingLan.h"
#include "lab/profiles/windows/VintorraUsb.h"
#include "windows/zelvisdn/model/IPUtil.h"

// Builds the LAN, runs the same search twice under different accounts, and only then checks both
// results. Each search scans the address range and afterwards queries the known server directly,
// so the query does not depend on what the scan found. The administrator's result is examined
// field by field, the user's only for the same count and server type. The scan log is read back
// last from the workstation's disk.
ZELVLAB_NAMED_SCENARIO(server_search, "server-search",
                       "The control panel's server search finds the sharing server on the LAN and reports its "
                       "information") {
  emu::World world;
  sim::isdn::Exchange exchange(world);
  auto lines = lab::windows::AddWorkstationLines(exchange);
  sim::vinshare::VinShareServer server(world, exchange, {lines.ws1}, lab::sharing::ServerConfig());
  emu::Machine& ws = lab::sharing::BuildSharingWorkstation(world, "ws1", emu::net::MakeAddress(192, 168, 1, 10),
                                                           ctx.Disks());
  auto& net = world.Net();
  net.AddHost({"printer", emu::net::MakeAddress(192, 168, 1, 7)});
  net.AddHost({"filtered", emu::net::MakeAddress(192, 168, 1, 12), nullptr, false});
  std::string error;
  // Boot gives a false value on success, hence the negation.
  if (!ctx.Check(!ws.Boot(), "ws1 boots")) return;

  // The defaults describe a search that found nothing, so a call that fills in no result cannot
  // pass the checks.
  struct Search {
    bool found = false;
    std::vector<FoundServer> hosts;
    bool queried = false;
    WORD type = 0;
    emu::Ticks took = 0;
  };
  auto search = [&](bool admin) {
    Search s;
    // The account belongs to the process, and the scope makes the calls below run as that process;
    // this is what separates the two searches.
    emu::Process& p = ws.StartProcess("control.exe", emu::UserAccount{admin ? "administrator" : "user", admin});
    emu::ContextScope scope(&ws, &p);
    IPUtil ip;
    emu::Ticks start = world.Now();
    s.found = ip.ScanServers("192.168.1.1", "192.168.1.20", zelv::vinshare::kDefaultPort, 0, s.hosts);
    // Covers the scan alone, without the query. The world is not run explicitly here, so the
    // simulated time measured is what passes inside ScanServers.
    s.took = world.Now() - start;
    s.queried = ip.QueryVinShareServer(lab::sharing::kServerAddress, zelv::vinshare::kDefaultPort, s.type);
    ws.EndProcess(p);
    return s;
  };
  Search admin = search(true);
  Search user = search(false);

  ctx.Check(admin.found && admin.hosts.size() == 1, "the administrator's scan of 20 addresses finds one server");
  // A failed check does not stop the scenario, so the first entry is read only if there is one.
  if (!admin.hosts.empty()) {
    const FoundServer& h = admin.hosts[0];
    ctx.Check(h.address == "192.168.1.2" && h.hostName == "vinserver", "at 192.168.1.2, named vinserver");
    ctx.Check(h.ports.size() == 1 && h.ports[0].port == 1886 && h.ports[0].protocol == "TCP/IP" &&
                  h.ports[0].name == "VINSHARE-LAB",
              "answering on port 1886 over TCP/IP as VINSHARE-LAB");
    ctx.Check(h.serverType == 1 && h.osType == 1 && h.controllers == 1 && h.maxUsers == 0xFFFF && h.guestAccess == 0,
              "a VinShare server on Windows with one controller, no user limit, no guest access");
    // Formatting into a local stream keeps the switch to hexadecimal for the two version fields
    // away from the scenario's own output stream.
    std::ostringstream info;
    info << "  found: " << h.address << " [" << h.hostName << "], Ports: " << h.ports.size() << "\n"
         << "    Server-Name: " << h.serverName << ", Server-Type: " << h.serverType << ", OS-Type: " << h.osType
         << std::hex << ", OS-Version: " << h.osVersion << ", Server-Version: " << h.serverVersion << std::dec
         << ", Controllers: " << h.controllers << ", Server-ID: " << h.serverId << "\n";
    ctx.Out() << info.str();
  }
  ctx.Check(user.found && user.hosts.size() == 1, "a user without raw sockets finds it too (through the ICMP library)");
  ctx.Check(admin.queried && admin.type == 1 && user.queried && user.type == 1,
            "the query of the configured server answers type 1 for both");
  // Two seconds for 20 addresses is an average of 100 ms each, so silent addresses must not each
  // cost a long wait in turn.
  ctx.Check(admin.took < 2 * emu::kSecond, "the scan of 20 addresses keeps within its time-outs");
  // If the log could not be opened, first stays empty and the comparison fails.
  std::ifstream log(ws.HostPath("c:\\zportlog.log"));
  std::string first;
  std::getline(log, first);
  ctx.Check(first == "1. Host: vinserver, IP: 192.168.1.2, Anzahl Ports: 1", "the scan log names the server");
  ctx.Out() << "  the scan took " << admin.took / emu::kMillisecond << " ms of the user-interface thread\n";
  lab::sharing::PrintServerLog(ctx, server);
  ws.Shutdown();
}

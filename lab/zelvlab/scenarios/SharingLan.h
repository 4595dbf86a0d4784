#pragma once
// What the sharing scenarios share: a LAN 192.168.1.0/24 with a sharing
// server (a world peer with a card on its own line of the exchange) and
// Windows 2000 workstations without an ISDN adapter whose capi2032 is
// configured for the server.
#include <filesystem>
#include <string>
#include <vector>

#include "lab/zelvlab/Scenario.h"
#include "platform/win32/Installation.h"
#include "platform/world/Network.h"
#include "platform/world/World.h"
#include "sim/vinshare/VinShareServer.h"
#include "windows/capi2032/Capi2032.h"
#include "windows/include/VinShare.h"

namespace lab::sharing {

inline constexpr emu::net::Address kServerAddress = emu::net::MakeAddress(192, 168, 1, 2);

inline std::string Dotted(emu::net::Address a) { return emu::net::FormatAddress(a); }

// The server's configuration in the scenarios: it admits the user "user".
inline sim::vinshare::ServerConfig ServerConfig() {
  sim::vinshare::ServerConfig c;
  c.address = kServerAddress;
  c.name = "VINSHARE-LAB";
  c.users = {"user"};
  return c;
}

// A Windows 2000 workstation on the LAN without an adapter, with capi2032
// and its sharing-client settings (server address 0: none configured).
inline emu::Machine& BuildSharingWorkstation(emu::World& world, const std::string& name, emu::net::Address address,
                                             const std::filesystem::path& disks,
                                             emu::net::Address server = kServerAddress) {
  std::filesystem::path disk = disks / name;
  std::filesystem::remove_all(disk);
  emu::Machine& m = world.AddMachine({name, emu::OsKind::kWin2000, disk});
  emu::win32::InstallWindows(m);
  m.InstallModule(capi2032::Capi2032Module());
  {
    std::lock_guard lock(m.Registry().Mutex());
    auto key = m.Registry().Create("HKLM\\Software\\Zelvanour\\VinShare Client\\1.0\\Server");
    key->SetDword("IPAddress", server);
    key->SetDword("Port", zelv::vinshare::kDefaultPort);
    key->SetDword("Start", 1);
  }
  m.Registry().SaveFile(m.RegistryFile());
  world.Net().AddHost({name, address, &m});
  return m;
}

// The server's own log, with --log.
inline void PrintServerLog(ScenarioContext& ctx, const sim::vinshare::VinShareServer& server) {
  if (!ctx.WantsLog()) return;
  ctx.Out() << "-- sharing server log\n";
  for (const auto& line : server.Log()) ctx.Out() << "   " << line << "\n";
}

}  // namespace lab::sharing

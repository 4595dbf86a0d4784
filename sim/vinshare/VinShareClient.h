#pragma once
// What the sharing client inside an emulated Mac ISDN bundle does on the
// LAN: ask a server for its information, and log a user on. The calls wait
// on the world's clock, so they run on an emulated thread (or the
// controller), never in an event callback.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/world/Network.h"

namespace sim::vinshare {

struct ServerAnswer {
  std::uint16_t osType = 0;  // 0 Mac OS, 1 Windows, 2 Linux
  std::uint32_t osVersion = 0;
  std::uint16_t serverType = 0;
  std::uint32_t serverVersion = 0;
  std::uint16_t controllers = 0;
  std::string name;
};

// The server-information answer of the server at the address and port,
// asked from the host; nothing when no server answers in time.
std::optional<ServerAnswer> QueryServerInfo(emu::net::Network& net, emu::net::Address from, emu::net::Address to,
                                            std::uint16_t port, emu::Ticks timeout = 3 * emu::kSecond);

// Logs the user on (the name, protocol and log-on requests); the open
// connection once the server admitted the user, else null.
std::shared_ptr<emu::net::TcpEnd> LogOn(emu::net::Network& net, emu::net::Address from, emu::net::Address to,
                                        std::uint16_t port, const std::string& client, const std::string& user,
                                        emu::Ticks timeout = 3 * emu::kSecond);

}  // namespace sim::vinshare

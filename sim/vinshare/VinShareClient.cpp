/*
 * Runs the client side of the sharing protocol as blocking calls: open a connection, send a
 * control request, wait for its answer, decode it. Both public functions go through Open and Ask,
 * and a log-on is three such requests in a fixed order, because the client id from the first
 * answer goes into the next two. The timeout bounds each wait by itself, so a log-on with one
 * connect and three two-part answers can wait up to seven times that long.
 */
#include "sim/vinshare/VinShareClient.h"

#include <algorithm>
#include <vector>

#include "platform/world/World.h"
#include "sim/vinshare/Protocol.h"

namespace sim::vinshare {

namespace {

struct TAnswer {
  // The function number from the answer's header; the payload beside it starts after the 16 header
  // bytes.
  std::uint32_t function = 0;
  std::vector<std::uint8_t> payload;
};

// Connects and waits for the connection; null when it fails in time.
std::shared_ptr<emu::net::TcpEnd> Open(emu::net::Network& net, emu::net::Address from, emu::net::Address to,
                                       std::uint16_t port, emu::Ticks timeout) {
  auto end = net.Connect(from, 0, to, port);
  if (!end) return nullptr;
  net.GetWorld().BlockUntil([&] { return end->GetState() != emu::net::TcpEnd::State::kConnecting; }, timeout);
  if (!end->Connected()) {
    end->Abort();
    return nullptr;
  }
  return end;
}

// Sends one control request and waits for its answer.
std::optional<TAnswer> Ask(emu::net::Network& net, emu::net::TcpEnd& end, std::uint32_t function,
                           std::uint32_t number, std::span<const std::uint8_t> payload, emu::Ticks timeout) {
  std::vector<std::uint8_t> m = Message(kControl, function, number, payload);
  // A request that does not fit in one write counts as a failure; the rest is not retried.
  if (end.Write(m) != m.size()) return std::nullopt;
  std::vector<std::uint8_t> header(kHeader);
  // Also true once the connection has ended, so that the wait stops early; the callers therefore
  // check the available bytes again.
  auto have = [&](std::size_t n) { return end.Available() >= n || !end.Connected() || end.AtEnd(); };
  if (!net.GetWorld().BlockUntil([&] { return have(kHeader); }, timeout) || end.Available() < kHeader)
    return std::nullopt;
  // Only a look at the header: it stays in the stream, because the length counts from its first
  // byte and the whole message is read below.
  end.Read(header, true);
  std::uint32_t length = emu::GetLe32(header.data() + 12);
  if (length < kHeader || length > 8192 || emu::GetLe32(header.data() + 8) != number) return std::nullopt;
  if (!net.GetWorld().BlockUntil([&] { return have(length); }, timeout) || end.Available() < length)
    return std::nullopt;
  std::vector<std::uint8_t> whole(length);
  end.Read(whole);
  return TAnswer{emu::GetLe32(whole.data() + 4), std::vector<std::uint8_t>(whole.begin() + kHeader, whole.end())};
}

}  // namespace

std::optional<ServerAnswer> QueryServerInfo(emu::net::Network& net, emu::net::Address from, emu::net::Address to,
                                            std::uint16_t port, emu::Ticks timeout) {
  auto end = Open(net, from, to, port, timeout);
  if (!end) return std::nullopt;
  auto a = Ask(net, *end, 8, 1, {}, timeout);
  end->Close();
  if (!a || a->function != 0x10008 || a->payload.size() != kInfoSize - kHeader) return std::nullopt;
  // Offsets count from the start of the message, as in the server's ServerInfo; offset 18 is
  // payload byte 2.
  auto at = [&](std::size_t offset) { return a->payload.data() + offset - kHeader; };
  ServerAnswer s;
  s.osType = emu::GetLe16(at(18));
  s.osVersion = emu::GetLe32(at(20));
  s.serverType = emu::GetLe16(at(34));
  s.serverVersion = emu::GetLe32(at(36));
  s.controllers = emu::GetLe16(at(40));
  // At most 49 characters, since the name starts at 111 and the message ends at 160.
  std::size_t n = std::min<std::size_t>(*at(110), 49);
  s.name.assign(reinterpret_cast<const char*>(at(111)), n);
  return s;
}

std::shared_ptr<emu::net::TcpEnd> LogOn(emu::net::Network& net, emu::net::Address from, emu::net::Address to,
                                        std::uint16_t port, const std::string& client, const std::string& user,
                                        emu::Ticks timeout) {
  auto end = Open(net, from, to, port, timeout);
  if (!end) return nullptr;
  auto fail = [&] {
    end->Abort();
    return std::shared_ptr<emu::net::TcpEnd>();
  };
  Out name;
  // The count is a single byte, so longer names are cut to 255 characters.
  name.U8(static_cast<std::uint8_t>(std::min<std::size_t>(client.size(), 255))).Text(client.substr(0, 255), false);
  auto a = Ask(net, *end, 1, 1, name.b, timeout);
  if (!a || a->function != 0x10001 || a->payload.size() < 2) return fail();
  std::uint16_t clientId = emu::GetLe16(a->payload.data());
  a = Ask(net, *end, 2, 2, Out().U16(clientId).U16(2).U32(0).b, timeout);
  if (!a || a->function != 0x10002) return fail();
  Out logOn;
  logOn.U16(clientId).U8(static_cast<std::uint8_t>(std::min<std::size_t>(user.size(), 255))).Text(user.substr(0, 255), false);
  a = Ask(net, *end, 3, 3, logOn.b, timeout);
  // The word after the client id is the result, and 0 means admitted.
  if (!a || a->function != 0x10003 || a->payload.size() < 4 || emu::GetLe16(a->payload.data() + 2) != 0) return fail();
  return end;
}

}  // namespace sim::vinshare

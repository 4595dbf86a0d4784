/*
 * Drives a VinShareServer over the simulated LAN from a scripted TCP client that builds and cuts
 * messages by hand, so broken ones can be sent as easily as good ones. The fixture puts an
 * exchange line with two numbers, a server that admits alice and a bare client host into one
 * world. A test calls Connect, usually LogOn, and then pairs Send with Next; Connect, Next and
 * Closed run the world so that the server can act. The last test goes through the client functions
 * of VinShareClient instead.
 */
#include "sim/vinshare/VinShareServer.h"

#include <gtest/gtest.h>

#include "platform/world/ByteOrder.h"
#include "platform/world/World.h"
#include "sim/vinshare/VinShareClient.h"

namespace sim::vinshare {
namespace {

using Bytes = std::vector<std::uint8_t>;
using emu::net::MakeAddress;
constexpr emu::net::Address kServer = MakeAddress(10, 0, 0, 5);
constexpr emu::net::Address kClient = MakeAddress(10, 0, 0, 20);
constexpr std::uint32_t kControl = 0x37110, kCapi = 0x37010;

// An answer taken apart. The length is the one in the header, which counts the header's 16 bytes,
// so a payload of 4 bytes comes with a length of 20.
struct Message {
  std::uint32_t id = 0, function = 0, number = 0, length = 0;
  Bytes payload;
};

// One length byte, then the characters without a terminator: "WS1" becomes 03 57 53 31. The length
// is cut to a byte, so texts must stay within 255 characters.
Bytes Counted(const std::string& s) {
  Bytes b{static_cast<std::uint8_t>(s.size())};
  b.insert(b.end(), s.begin(), s.end());
  return b;
}
Bytes Le16(std::uint16_t v) { return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)}; }
Bytes Le32(std::uint32_t v) {
  Bytes b(4);
  emu::PutLe32(b.data(), v);
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// A scripted client on the LAN.
class ServerTest : public ::testing::Test {
 public:
  ServerTest() {
    isdn::LineConfig line;
    line.name = "server line";
    line.numbers = {"4711", "4712"};
    isdn::LineId id = exchange.AddLine(line);
    ServerConfig config;
    config.address = kServer;
    config.users = {"alice"};
    server = std::make_unique<VinShareServer>(world, exchange, std::vector<isdn::LineId>{id}, config);
    world.Net().AddHost({"client", kClient});
  }
  // Replaces the connection but leaves the bytes buffered in the fixture alone. A failed assertion
  // leaves only this helper, not the calling test.
  void Connect() {
    end = world.Net().Connect(kClient, 0, kServer, 1886);
    world.RunUntil([&] { return end->GetState() != emu::net::TcpEnd::State::kConnecting; });
    ASSERT_TRUE(end->Connected());
  }
  // Fills in the true length, so a message with a wrong one has to be written to the connection
  // directly.
  void Send(std::uint32_t id, std::uint32_t function, const Bytes& payload, std::uint32_t number = 0x00010001) {
    Bytes m(16);
    emu::PutLe32(m.data(), id);
    emu::PutLe32(m.data() + 4, function);
    emu::PutLe32(m.data() + 8, number);
    emu::PutLe32(m.data() + 12, static_cast<std::uint32_t>(16 + payload.size()));
    m.insert(m.end(), payload.begin(), payload.end());
    end->Write(m);
  }
  // Runs the world until a whole message is buffered and cuts it off the front; what follows stays
  // for the next call, so two answers arriving together are returned one by one. On a timeout the
  // result is empty and a partial message stays buffered. The header's length must be at least 16,
  // or the payload range would run backwards.
  std::optional<Message> Next(emu::Ticks timeout = emu::kSecond) {
    auto whole = [&] {
      Bytes more(end->Available());
      end->Read(more);
      in.insert(in.end(), more.begin(), more.end());
      return in.size() >= 16 && in.size() >= emu::GetLe32(in.data() + 12);
    };
    if (!world.RunUntil(whole, timeout)) return std::nullopt;
    Message m{emu::GetLe32(in.data()), emu::GetLe32(in.data() + 4), emu::GetLe32(in.data() + 8),
              emu::GetLe32(in.data() + 12), {}};
    m.payload.assign(in.begin() + 16, in.begin() + m.length);
    in.erase(in.begin(), in.begin() + m.length);
    return m;
  }
  // Name, protocol and the user's log-on: the log-on result.
  std::uint16_t LogOn(const std::string& user) {
    Send(kControl, 1, Counted("WS1"));
    auto name = Next();
    EXPECT_TRUE(name && name->function == 0x10001);
    // The name answer begins with the client id, which the later requests of the log-on put first
    // in their payloads.
    clientId = emu::GetLe16(name->payload.data());
    Send(kControl, 2, Cat({Le16(clientId), Le16(1), Le32(0)}));
    auto protocol = Next();
    EXPECT_TRUE(protocol && protocol->function == 0x10002);
    Send(kControl, 3, Cat({Le16(clientId), Counted(user)}));
    auto answer = Next();
    EXPECT_TRUE(answer && answer->function == 0x10003);
    // The result is the word at offset 2: 0 when the user is admitted, 0xF00D when not.
    return answer ? emu::GetLe16(answer->payload.data() + 2) : 0;
  }
  // Gives the server 10 ms to act, then discards unread bytes before asking for the end of the
  // stream. An orderly end and a reset both count as closed.
  bool Closed() {
    world.RunFor(10 * emu::kMillisecond);
    Bytes rest(end->Available());
    end->Read(rest);
    return end->AtEnd() || end->Failed();
  }

  // Members are destroyed in reverse order, so the server goes before the exchange, which must
  // outlive it, and the exchange before the world.
  emu::World world;
  isdn::Exchange exchange{world};
  std::unique_ptr<VinShareServer> server;
  std::shared_ptr<emu::net::TcpEnd> end;
  Bytes in;
  std::uint16_t clientId = 0;
};

TEST_F(ServerTest, AnAdmittedUserGetsTheControllersAndCapiCalls) {
  Connect();
  ASSERT_EQ(LogOn("Alice"), 0);
  Send(kControl, 5, Le16(clientId));
  auto info = Next();
  ASSERT_TRUE(info && info->function == 0x10005);
  const Bytes& p = info->payload;
  EXPECT_EQ(emu::GetLe32(p.data() + 2), 1u);
  std::string texts(p.begin() + 6, p.end());
  // The explicit length keeps the embedded zeros: 11 + 5 + 6 = 22 bytes, the last zero ending the
  // list. The literals must stay split, since "\04711" in one piece would be read as the octal
  // escape \047 followed by 11.
  EXPECT_EQ(texts, std::string("VINSHARE 1\0" "4711\0" "4712\0\0", 22));

  // The arguments stand in the order of CAPI_REGISTER: message buffer size, logical connections,
  // data blocks, block length.
  Send(kCapi, 1, Cat({Le32(1024), Le32(2), Le32(7), Le32(2048)}));
  auto reg = Next();
  ASSERT_TRUE(reg && reg->function == 0x101);
  std::uint32_t applId = emu::GetLe32(reg->payload.data() + 16);
  EXPECT_NE(applId, 0u);
  EXPECT_EQ(emu::GetLe32(reg->payload.data() + 20), 0u);
  EXPECT_EQ(server->Applications(), 1u);
  // WAIT is answered once LISTEN_CONF is there; GET gives it, then the queue is empty.
  Send(kCapi, 5, Le16(static_cast<std::uint16_t>(applId)), 0x10009);
  Bytes listen = {26, 0, 0, 0, 0x05, 0x80, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0x1F, 0, 0, 0, 0, 0, 0, 0, 0};
  Send(kCapi, 3, Cat({Le32(applId), Le32(0), listen}));
  // The PUT is answered first although the WAIT was sent before it, because the WAIT stays open
  // until the confirmation is queued.
  auto put = Next();
  ASSERT_TRUE(put && put->function == 0x103);
  EXPECT_EQ(emu::GetLe32(put->payload.data() + 4), 0u);
  auto wait = Next();
  ASSERT_TRUE(wait && wait->function == 0x105);
  EXPECT_EQ(wait->number, 0x10009u);  // answers carry the request's number
  Send(kCapi, 4, Le32(applId));
  auto get = Next();
  ASSERT_TRUE(get && get->function == 0x104);
  EXPECT_EQ(emu::GetLe32(get->payload.data() + 4), 0u);
  ASSERT_GE(get->payload.size(), 8u + 14u);
  EXPECT_EQ(get->payload[8 + 4], 0x05);  // LISTEN
  EXPECT_EQ(get->payload[8 + 5], 0x81);  // CONF
  // The LISTEN request above carried application 0 in its own header; the confirmation must name
  // the registered application all the same.
  EXPECT_EQ(emu::GetLe16(get->payload.data() + 8 + 2), applId);
  Send(kCapi, 4, Le32(applId));
  get = Next();
  EXPECT_EQ(emu::GetLe32(get->payload.data() + 4), 0x1104u);

  Send(kCapi, 9, Le32(1));
  auto profile = Next();
  ASSERT_TRUE(profile && profile->function == 0x109);
  EXPECT_EQ(emu::GetLe16(profile->payload.data() + 4), 1);  // controllers
  EXPECT_EQ(emu::GetLe16(profile->payload.data() + 6), 2);  // B channels
  Send(kCapi, 2, Le32(applId));
  auto release = Next();
  ASSERT_TRUE(release && release->function == 0x102);
  EXPECT_EQ(server->Applications(), 0u);
  Send(kControl, 4, Le16(clientId));
  EXPECT_EQ(Next()->function, 0x10004u);
  Send(kControl, 7, Le16(clientId));
  EXPECT_EQ(Next()->function, 0x10007u);
  EXPECT_TRUE(Closed());
}

TEST_F(ServerTest, TheServerInformationAnswersAnybody) {
  Connect();
  Send(kControl, 8, {}, 0);
  auto info = Next();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->function, 0x10008u);
  EXPECT_EQ(info->length, 160u);
  const Bytes& p = info->payload;
  // The offsets are written as positions in the whole message less its header: the port at 26 is
  // at 10 in the payload.
  EXPECT_EQ(emu::GetLe16(p.data() + 24 - 16), 2);     // TCP/IP
  EXPECT_EQ(emu::GetLe16(p.data() + 26 - 16), 1886);  // port
  EXPECT_EQ(emu::GetLe16(p.data() + 34 - 16), 1);     // VinShare server
  EXPECT_EQ(p[110 - 16], 8);
  EXPECT_EQ(std::string(p.begin() + 111 - 16, p.begin() + 119 - 16), "VINSHARE");
}

// Each case gets a connection of its own and must end with it closed. The two length cases bypass
// Send, which would write the true length; the long name announces 40 characters but brings one.
TEST_F(ServerTest, WhatTheServerDoesNotServeClosesTheConnection) {
  struct Case {
    const char* what;
    std::function<void(ServerTest&)> send;
  } cases[] = {
      {"an unknown user", [](ServerTest& t) { EXPECT_EQ(t.LogOn("mallory"), 0xF00D); }},
      {"a CAPI call without a log-on",
       [](ServerTest& t) { t.Send(kCapi, 1, Cat({Le32(1024), Le32(2), Le32(7), Le32(2048)})); }},
      {"controllers without a log-on", [](ServerTest& t) { t.Send(kControl, 5, Le16(0)); }},
      {"a length below the header", [](ServerTest& t) { t.end->Write(Cat({Le32(kControl), Le32(8), Le32(0), Le32(4)})); }},
      {"a length too large", [](ServerTest& t) { t.end->Write(Cat({Le32(kControl), Le32(8), Le32(0), Le32(1u << 30)})); }},
      {"an unknown message id", [](ServerTest& t) { t.Send(0x12345, 1, {}); }},
      {"a name longer than its message", [](ServerTest& t) { t.Send(kControl, 1, Bytes{40, 'a'}); }},
      {"a call for an application of nobody", [](ServerTest& t) {
         ASSERT_EQ(t.LogOn("alice"), 0);
         t.Send(kCapi, 4, Le32(77));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Connect();
    in.clear();
    c.send(*this);
    EXPECT_TRUE(Closed());
  }
  EXPECT_EQ(server->Connections(), 0u);
  // One for each of the eight cases: the refused log-on counts as much as a malformed message.
  EXPECT_EQ(server->Refused(), 8u);
}

TEST_F(ServerTest, FaultsDropSlowAndWrongLength) {
  Connect();
  ASSERT_EQ(LogOn("alice"), 0);
  Send(kCapi, 1, Cat({Le32(1024), Le32(2), Le32(7), Le32(2048)}));
  ASSERT_TRUE(Next());
  server->SetAnswerDelay(2 * emu::kSecond);
  emu::Ticks start = world.Now();
  Send(kCapi, 10, {});
  Send(kCapi, 7, {});
  // The timeout must exceed the answer delay of 2 seconds; the default of one second would expire
  // first.
  auto installed = Next(5 * emu::kSecond);
  auto version = Next(5 * emu::kSecond);
  ASSERT_TRUE(installed && version);
  EXPECT_EQ(installed->function, 0x10Au);
  EXPECT_EQ(version->function, 0x107u);
  EXPECT_GE(world.Now() - start, 2 * emu::kSecond);
  server->SetAnswerDelay(0);
  server->SetWrongLength(9);
  Send(kCapi, 10, {});
  world.RunFor(10 * emu::kMillisecond);
  // Read raw, as Next cannot cut a message whose length is below 16. Only the header lies: all 20
  // bytes, header and a 4-byte payload, still arrive.
  Bytes raw(end->Available());
  end->Read(raw);
  ASSERT_EQ(raw.size(), 20u);
  EXPECT_EQ(emu::GetLe32(raw.data() + 12), 9u);
  server->DropConnections();
  EXPECT_TRUE(Closed());
  EXPECT_EQ(end->GetState(), emu::net::TcpEnd::State::kReset);
  EXPECT_EQ(server->Applications(), 0u);
}

TEST_F(ServerTest, TheBundlesClientAsksTheServerAndLogsUsersOn) {
  auto info = QueryServerInfo(world.Net(), kClient, kServer, 1886);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "VINSHARE");
  EXPECT_EQ(info->osType, 1);
  EXPECT_EQ(info->osVersion, 0x05000893u);
  EXPECT_EQ(info->serverType, 1);
  EXPECT_EQ(info->controllers, 1);
  EXPECT_FALSE(QueryServerInfo(world.Net(), kClient, kServer, 1887));  // nobody at that port
  EXPECT_FALSE(vinshare::LogOn(world.Net(), kClient, kServer, 1886, "imac", "bob"));
  auto alice = vinshare::LogOn(world.Net(), kClient, kServer, 1886, "imac", "Alice");
  ASSERT_TRUE(alice);
  world.RunFor(emu::kMillisecond);
  // The configured name is alice; the list shows the spelling the client logged on with.
  EXPECT_EQ(server->Users(), std::vector<std::string>{"Alice"});
}

}  // namespace
}  // namespace sim::vinshare

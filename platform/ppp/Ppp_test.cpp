/*
 * Checks the MD5 and IPv4/ICMP helpers against fixed values, then drives the PPP engine through
 * login, refusal, silence and malformed input. Most engine tests join a dialling engine and an
 * authenticator in a Pair, whose send callbacks carry each packet to the other side after a delay
 * on the simulated clock. Nothing moves by itself: a test starts the links, lets the world run for
 * a stretch, and then reads what the callbacks recorded. The malformed-packet test uses one engine
 * alone and feeds it bytes directly.
 */
#include "platform/ppp/Ppp.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "platform/ppp/Md5.h"
#include "platform/world/World.h"

namespace emu::ppp {
namespace {

// Writes the high four bits of each byte first and uses lower-case digits, because the expected
// digests are compared as plain text.
std::string Hex(const Md5Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (auto b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

TEST(Md5, MatchesTheReferenceDigests) {
  auto md5 = [](const std::string& s) {
    return Hex(Md5Of({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}));
  };
  EXPECT_EQ(md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  // These 80 bytes exceed MD5's 64-byte block, so this case also covers carrying state from one
  // block to the next.
  EXPECT_EQ(md5("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
}

TEST(Ip, EchoRequestsRoundTripAndBadChecksumsAreRefused) {
  IcmpEcho e{false, 7, 9, {1, 2, 3}};
  Ipv4Datagram d{0x0A000002, 0x0A000001, kIpProtocolIcmp, 64, 5, BuildIcmpEcho(e)};
  auto bytes = BuildIpv4(d);
  auto back = ParseIpv4(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->source, 0x0A000002u);
  auto echo = ParseIcmpEcho(back->payload);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->sequence, 9);
  EXPECT_EQ(echo->data, e.data);
  // Byte 15 is the last byte of the source address, so the flipped bit is covered by the header
  // checksum.
  bytes[15] ^= 1;
  EXPECT_FALSE(ParseIpv4(bytes));
  // An IPv4 header has at least 20 bytes; 19 must be refused on length.
  EXPECT_FALSE(ParseIpv4(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 19)));
  EXPECT_EQ(FormatAddress(0xC0A80102), "192.168.1.2");
  EXPECT_EQ(ParseAddress("10.1.2.3"), 0x0A010203u);
  EXPECT_FALSE(ParseAddress("10.1.2.300"));
}

// Two engines on a wire of the world: a dialling peer and an authenticator.
struct Pair {
  // Declared before the engines because their timers run on its clock: it is built first and
  // destroyed last.
  World world;
  std::optional<PppEngine> client, server;
  std::map<std::string, std::string> users{{"anna", "secret"}};
  bool cut = false;
  std::optional<Ending> clientEnd, serverEnd;
  std::vector<Phase> clientPhases;
  std::vector<std::vector<std::uint8_t>> serverIp;
  std::optional<std::pair<Ipv4Address, Ipv4Address>> clientIp;

  // The callbacks capture this, and carried packets refer to the engines inside the pair, so a
  // Pair must stay where it was built.
  Pair(PppConfig c, PppConfig s) {
    s.authenticator = true;
    s.passwordOf = [this](const std::string& u) -> std::optional<std::string> {
      auto it = users.find(u);
      return it == users.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    PppEvents ce, se;
    // The server does not exist yet when the client is built; the callback looks it up only when a
    // packet is sent, which is after both are in place.
    ce.send = [this](std::uint16_t p, std::vector<std::uint8_t> b) { Carry(*server, p, b); };
    ce.phase = [this](Phase ph) { clientPhases.push_back(ph); };
    ce.ipUp = [this](Ipv4Address l, Ipv4Address r) { clientIp = std::make_pair(l, r); };
    ce.finished = [this](Ending e) { clientEnd = e; };
    se.send = [this](std::uint16_t p, std::vector<std::uint8_t> b) { Carry(*client, p, b); };
    se.ip = [this](std::span<const std::uint8_t> d) { serverIp.emplace_back(d.begin(), d.end()); };
    se.finished = [this](Ending e) { serverEnd = e; };
    client.emplace(c, ce);
    server.emplace(s, se);
  }
  void Carry(PppEngine& to, std::uint16_t protocol, std::vector<std::uint8_t> packet) {
    if (cut) return;
    // The delay means a packet arrives from the world's schedule and not from inside the sender's
    // call, so both ends can be started before either hears the other. Packet bytes are copied
    // into the event, while the receiving engine is held by reference.
    world.Schedule(2 * kMillisecond, [&to, protocol, packet] { to.Input(protocol, packet); });
  }
  void Start() {
    client->LowerUp();
    server->LowerUp();
  }
};

PppConfig ClientConfig(std::string password = "secret") {
  PppConfig c;
  c.user = "anna";
  c.password = std::move(password);
  // The two configurations use different seeds so that the ends do not pick the same magic number,
  // which LCP reads as a sign of a looped-back line.
  c.magicSeed = 11;
  return c;
}
PppConfig ServerConfig(AuthProtocol auth) {
  PppConfig s;
  s.authProtocol = auth;
  s.localAddress = 0x0A000001;
  s.peerAddress = 0x0A000002;
  s.magicSeed = 22;
  return s;
}

TEST(PppEngine, BothAuthenticationsReachTheNetworkPhaseWithAnAssignedAddress) {
  for (AuthProtocol auth : {AuthProtocol::kChapMd5, AuthProtocol::kPap}) {
    SCOPED_TRACE(static_cast<int>(auth));
    Pair pair(ClientConfig(), ServerConfig(auth));
    pair.Start();
    pair.world.RunFor(5 * kSecond);
    ASSERT_TRUE(pair.clientIp);
    // Seen from the client, local is the address it was assigned and peer is the server's own.
    EXPECT_EQ(pair.clientIp->first, 0x0A000002u);
    EXPECT_EQ(pair.clientIp->second, 0x0A000001u);
    EXPECT_EQ(pair.client->Authentication(), auth);
    EXPECT_EQ(pair.server->PeerUser(), "anna");
    EXPECT_EQ(pair.clientPhases,
              (std::vector<Phase>{Phase::kEstablish, Phase::kAuthenticate, Phase::kNetwork}));
    const PppFraming& f = pair.client->Framing();
    EXPECT_TRUE(f.sendAcfc && f.sendPfc && f.recvAcfc && f.recvPfc);
    EXPECT_EQ(f.sendMru, 1500);
    // Only the first byte looks like an IPv4 header. The datagram must arrive byte for byte, which
    // shows that the engine carries it without parsing it.
    std::vector<std::uint8_t> datagram{0x45, 1, 2, 3};
    EXPECT_TRUE(pair.client->SendIp(datagram));
    pair.world.RunFor(1 * kSecond);
    EXPECT_EQ(pair.serverIp, (std::vector<std::vector<std::uint8_t>>{datagram}));
    pair.client->Close();
    pair.world.RunFor(10 * kSecond);
    EXPECT_EQ(pair.clientEnd, Ending::kClosed);
    EXPECT_EQ(pair.serverEnd, Ending::kPeerTerminated);
  }
}

TEST(PppEngine, AWrongPasswordOrAnUnknownUserEndsTheLink) {
  for (AuthProtocol auth : {AuthProtocol::kChapMd5, AuthProtocol::kPap}) {
    SCOPED_TRACE(static_cast<int>(auth));
    Pair pair(ClientConfig("guess"), ServerConfig(auth));
    pair.Start();
    pair.world.RunFor(30 * kSecond);
    EXPECT_FALSE(pair.clientIp);
    EXPECT_EQ(pair.clientEnd, Ending::kAuthFailed);
    EXPECT_EQ(pair.serverEnd, Ending::kAuthFailed);
  }
  // The password is right here and only the user is unknown, so passwordOf returns nothing instead
  // of a password that fails to match.
  PppConfig stranger = ClientConfig();
  stranger.user = "bert";
  Pair pair(stranger, ServerConfig(AuthProtocol::kChapMd5));
  pair.Start();
  pair.world.RunFor(30 * kSecond);
  EXPECT_EQ(pair.serverEnd, Ending::kAuthFailed);
}

TEST(PppEngine, APeerThatGoesSilentIsNoticedByTheEchoes) {
  Pair pair(ClientConfig(), ServerConfig(AuthProtocol::kChapMd5));
  pair.Start();
  pair.world.RunFor(5 * kSecond);
  ASSERT_TRUE(pair.clientIp);
  // With the default echo interval of 10 s this spans about six echoes, twice the three failures
  // allowed, so a link that miscounted answers would have ended.
  pair.world.RunFor(60 * kSecond);
  EXPECT_FALSE(pair.clientEnd) << "echoes keep an answering link up";
  // Carry drops whatever is sent from now on in both directions, so each end has to notice the
  // silence by itself.
  pair.cut = true;
  pair.world.RunFor(120 * kSecond);
  EXPECT_EQ(pair.clientEnd, Ending::kPeerSilent);
  EXPECT_EQ(pair.serverEnd, Ending::kPeerSilent);
}

TEST(PppEngine, MalformedPacketsAreCountedAndChangeNothing) {
  World world;
  PppConfig c = ClientConfig();
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> sent;
  PppEvents events;
  events.send = [&](std::uint16_t p, std::vector<std::uint8_t> b) { sent.emplace_back(p, b); };
  PppEngine e(c, events);
  e.LowerUp();
  ASSERT_EQ(sent.size(), 1u);  // the first Configure-Request
  // The third packet has a correct total length of 8, but its option claims 9 bytes where 4
  // remain. In the fourth, an option length of 0 would never move a parser forward.
  const std::vector<std::vector<std::uint8_t>> bad = {
      {1},                                // shorter than a header
      {1, 1, 0, 40, 1, 4},                // a length beyond the packet
      {1, 1, 0, 8, 1, 9, 5, 220},         // an option running past the packet
      {2, 1, 0, 6, 1, 0},                 // an option of length 0
  };
  for (const auto& b : bad) e.Input(kProtocolLcp, b);
  EXPECT_EQ(e.Malformed(), bad.size());
  EXPECT_EQ(e.CurrentPhase(), Phase::kEstablish);
  // The clock has not run, so no retransmission can add to the count: a second packet here would
  // be an answer to bad input.
  EXPECT_EQ(sent.size(), 1u);
  e.Input(kProtocolIp, std::vector<std::uint8_t>{0x45});  // before the link is open: dropped
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace emu::ppp

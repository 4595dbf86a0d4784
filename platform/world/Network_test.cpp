/*
 * Exercises the simulated LAN through its public interface: address parsing and checksums on their
 * own, then streams, datagrams and echo between three hosts of one world. A test starts something,
 * advances the virtual clock with RunFor or RunUntil so that the packets are delivered, and then
 * looks at the ends. Long waits such as the connect time-out pass in virtual time, so exact
 * durations can be checked. Faults and connections made early in a test carry over to its later
 * steps.
 */
#include "platform/world/Network.h"

#include <gtest/gtest.h>

#include <numeric>

#include "platform/world/ByteOrder.h"
#include "platform/world/World.h"

namespace emu::net {
namespace {

constexpr Address kA = MakeAddress(192, 168, 0, 10);
constexpr Address kB = MakeAddress(192, 168, 0, 20);
constexpr Address kC = MakeAddress(192, 168, 0, 30);
using Bytes = std::vector<std::uint8_t>;

// The order of the fields matters: world comes first because net refers to the network it owns,
// and accepted comes last so that the server ends are destroyed before that network.
class NetworkTest : public ::testing::Test {
 protected:
  NetworkTest() : net(world.Net()) {
    net.AddHost({"alpha", kA});
    net.AddHost({"Beta", kB});
    net.AddHost({"gamma", kC});
  }
  // A listener on B that keeps every accepted end.
  void ListenOnB(std::uint16_t port = 1886) {
    ASSERT_TRUE(net.Listen(kB, port, [this](std::shared_ptr<TcpEnd> e) { accepted.push_back(std::move(e)); }));
  }
  // Returns once the attempt is decided, whatever the outcome, so callers check the state
  // themselves. Port 0 gives the client an ephemeral port.
  std::shared_ptr<TcpEnd> ConnectAToB(std::uint16_t port = 1886) {
    auto c = net.Connect(kA, 0, kB, port);
    world.RunUntil([&] { return c->GetState() != TcpEnd::State::kConnecting; });
    return c;
  }
  static Bytes Read(TcpEnd& e) {
    Bytes b(e.Available());
    e.Read(b);
    return b;
  }
  World world;
  Network& net;
  std::vector<std::shared_ptr<TcpEnd>> accepted;
};

TEST(NetworkAddress, DottedQuadsOnly) {
  EXPECT_EQ(ParseAddress("192.168.0.1"), MakeAddress(192, 168, 0, 1));
  EXPECT_EQ(ParseAddress("0.0.0.0"), 0u);
  EXPECT_EQ(ParseAddress("255.255.255.255"), kBroadcast);
  // Each entry breaks the form in its own way, among them a part above 255, an empty part, a
  // trailing blank and a part of four digits.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.4 ", "1234.1.1.1"})
    EXPECT_EQ(ParseAddress(bad), std::nullopt) << bad;
  EXPECT_EQ(FormatAddress(MakeAddress(10, 0, 200, 7)), "10.0.200.7");
}

TEST(NetworkAddress, InternetChecksumOfAnEchoRequest) {
  // The checksum of a message that holds its own checksum is 0.
  Bytes m = {8, 0, 0, 0, 0x12, 0x34, 0, 1, 'a', 'b', 'c'};
  // The field must still be zero while the sum is taken. With 11 bytes, the last one is padded to
  // a 16-bit word.
  PutBe16(m.data() + 2, InternetChecksum(m));
  EXPECT_EQ(InternetChecksum(m), 0);
  // The four words add up to 0x2DDF0; folding the carry gives 0xDDF2, whose complement is 0x220D.
  EXPECT_EQ(InternetChecksum(Bytes{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}), 0x220D);  // RFC 1071's example
}

TEST_F(NetworkTest, HostsByNameAndAddress) {
  EXPECT_EQ(net.Resolve("BETA"), kB);
  EXPECT_EQ(net.Resolve("192.168.0.30"), kC);
  EXPECT_EQ(net.Resolve("delta"), std::nullopt);
  EXPECT_EQ(net.NameOf(kB), "Beta");
  // Each throw has a single cause: here the name differs from Beta only in case while the address
  // is free, next the address is taken, then it is loopback.
  EXPECT_THROW(net.AddHost({"beta", MakeAddress(10, 0, 0, 1)}), std::invalid_argument);
  EXPECT_THROW(net.AddHost({"delta", kA}), std::invalid_argument);
  EXPECT_THROW(net.AddHost({"delta", kLoopback}), std::invalid_argument);
}

TEST_F(NetworkTest, StreamCarriesBytesInOrderBothWaysAndEndsWithFin) {
  ListenOnB();
  auto c = ConnectAToB();
  ASSERT_EQ(c->GetState(), TcpEnd::State::kConnected);
  ASSERT_EQ(accepted.size(), 1u);
  auto& s = *accepted[0];
  EXPECT_EQ(s.PeerAddress(), kA);
  EXPECT_EQ(s.PeerPort(), c->LocalPort());
  // More than the window and the send buffer hold together (65536 + 65536 = 131072), so one Write
  // cannot take it.
  Bytes big(200000);
  std::iota(big.begin(), big.end(), 0);
  // The writer is held back by the window and the send buffer: it writes
  // what it can whenever it can, the reader reads whenever bytes come.
  std::size_t written = 0;
  Bytes got;
  // The predicate plays both programs: RunUntil evaluates it between steps, and it goes on from
  // the bytes already taken and drains the reader. Once written reaches 200000 the subspan is
  // empty.
  world.RunUntil([&] {
    written += c->Write(std::span(big).subspan(written));
    auto r = Read(s);
    got.insert(got.end(), r.begin(), r.end());
    return got.size() == big.size();
  }, 10 * kSecond);
  EXPECT_EQ(got, big);
  Bytes answer = {1, 2, 3};
  s.Write(answer);
  s.Close();
  world.RunUntil([&] { return c->AtEnd(); }, kSecond);
  EXPECT_EQ(Read(*c), answer);
  EXPECT_TRUE(c->AtEnd());
  EXPECT_TRUE(c->Connected());
}

TEST_F(NetworkTest, AWriterWhosePeerDoesNotReadIsHeldBack) {
  ListenOnB();
  auto c = ConnectAToB();
  Bytes block(4096, 0x55);
  std::size_t total = 0;
  // Offers 100 times 4096 bytes, 409600 in all, of which 131072 are taken: 32 blocks' worth.
  for (int i = 0; i < 100; ++i) {
    total += c->Write(block);
    world.RunFor(10 * kMillisecond);
  }
  const auto& config = net.Config();
  EXPECT_EQ(total, config.window + config.sendBuffer);
  EXPECT_EQ(c->Room(), 0u);
  EXPECT_EQ(accepted[0]->Available(), config.window);
  Bytes sink(10000);
  accepted[0]->Read(sink);
  world.RunFor(10 * kMillisecond);
  EXPECT_GT(c->Room(), 0u);
}

TEST_F(NetworkTest, ConnectFailures) {
  ListenOnB(1886);
  // No listener: refused after a round trip.
  auto refused = ConnectAToB(1887);
  EXPECT_EQ(refused->GetState(), TcpEnd::State::kRefused);
  EXPECT_LT(world.Now(), 10 * kMillisecond);
  // Nobody at the address, or the host is down: nothing answers the
  // three attempts, and after 21 s the connect has timed out.
  Ticks start = world.Now();
  // Both attempts start at the same virtual instant, so one wait covers them and the elapsed time
  // is exactly one connectTimeout.
  auto absent = net.Connect(kA, 0, MakeAddress(192, 168, 0, 99), 1886);
  net.SetHostUp(kB, false);
  auto down = net.Connect(kA, 0, kB, 1886);
  world.RunUntil([&] { return absent->Failed() && down->Failed(); });
  EXPECT_EQ(absent->GetState(), TcpEnd::State::kTimedOut);
  EXPECT_EQ(down->GetState(), TcpEnd::State::kTimedOut);
  EXPECT_EQ(world.Now() - start, net.Config().connectTimeout);
  // A lost first attempt is made good by the second, 3 s later.
  net.SetHostUp(kB, true);
  // The lost packet is the SYN; the count is then used up and the rest of the handshake passes.
  net.SetFaults(kB, {.dropNext = 1});
  start = world.Now();
  auto retried = ConnectAToB();
  EXPECT_EQ(retried->GetState(), TcpEnd::State::kConnected);
  EXPECT_GE(world.Now() - start, 3 * kSecond);
}

TEST_F(NetworkTest, ResetsReachBothEndsAndDroppedEndsResetTheirPeer) {
  ListenOnB();
  auto c1 = ConnectAToB();
  auto c2 = ConnectAToB();
  ASSERT_EQ(accepted.size(), 2u);
  EXPECT_EQ(net.ResetConnections(kB), 2);
  world.RunFor(kMillisecond);
  EXPECT_EQ(c1->GetState(), TcpEnd::State::kReset);
  EXPECT_EQ(accepted[1]->GetState(), TcpEnd::State::kReset);
  auto c3 = ConnectAToB();
  // This empties the shared pointer and leaves a null entry in accepted; the next connect appends
  // behind it, so back() is valid again.
  accepted.back().reset();  // the server drops its end without closing it
  world.RunFor(kMillisecond);
  EXPECT_EQ(c3->GetState(), TcpEnd::State::kReset);
  // Bytes to an end that was closed reset the sender.
  auto c4 = ConnectAToB();
  c4->Close();
  world.RunFor(kMillisecond);
  EXPECT_TRUE(accepted.back()->AtEnd());
  accepted.back()->Write(Bytes{1});
  world.RunFor(kMillisecond);
  EXPECT_EQ(accepted.back()->GetState(), TcpEnd::State::kReset);
}

TEST_F(NetworkTest, LostSegmentsComeLateButInOrderAndTooManyLossesAbort) {
  ListenOnB();
  auto c = ConnectAToB();
  // Two lost transmissions cost 500 ms each, hence the lower bound of one second below.
  net.SetFaults(kA, {.dropNext = 2});
  Ticks start = world.Now();
  c->Write(Bytes{1, 2});
  c->Write(Bytes{3});
  world.RunUntil([&] { return accepted[0]->Available() == 3; });
  EXPECT_EQ(Read(*accepted[0]), (Bytes{1, 2, 3}));
  EXPECT_GE(world.Now() - start, 2 * net.Config().retransmitTime);
  net.SetHostUp(kB, false);
  c->Write(Bytes{4});
  // A host that is down cannot answer with a reset, so the connection ends as timed out once the
  // retransmissions are used up.
  world.RunUntil([&] { return c->Failed(); }, 60 * kSecond);
  EXPECT_EQ(c->GetState(), TcpEnd::State::kTimedOut);
}

TEST_F(NetworkTest, DatagramsToOnePortAndBroadcast) {
  auto a = net.BindUdp(kA, 0);
  // Ports are counted per host: B and C can both hold 64768, but a second bind on B fails.
  auto b = net.BindUdp(kB, 64768);
  auto c = net.BindUdp(kC, 64768);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(net.BindUdp(kB, 64768), nullptr);
  EXPECT_TRUE(a->SendTo(kB, 64768, Bytes{7}));
  EXPECT_TRUE(a->SendTo(kBroadcast, 64768, Bytes{9, 9}));
  EXPECT_TRUE(a->SendTo(MakeAddress(192, 168, 0, 255), 64768, Bytes{8}));  // the subnet's broadcast
  world.RunFor(kMillisecond);
  ASSERT_TRUE(b->Readable());
  // Datagrams of one port leave one after the other, so B gets 7, then 9 9, then 8; the first was
  // not addressed to C.
  EXPECT_EQ(b->Take()->data, Bytes{7});
  auto d = b->Take();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->from, kA);
  EXPECT_EQ(d->fromPort, a->LocalPort());
  EXPECT_EQ(b->Take()->data, Bytes{8});
  EXPECT_EQ(c->Take()->data, (Bytes{9, 9}));
  EXPECT_EQ(c->Take()->data, Bytes{8});
  EXPECT_EQ(net.NetmaskOf(kA), MakeAddress(255, 255, 255, 0));
  EXPECT_FALSE(a->Readable());
  net.SetFaults(kC, {.loss = 1.0});
  a->SendTo(kC, 64768, Bytes{1});
  world.RunFor(kMillisecond);
  EXPECT_FALSE(c->Readable());
  EXPECT_GE(net.PacketsLost(), 1u);
}

TEST_F(NetworkTest, EchoRequestsOfSoundFormAreAnswered) {
  auto icmp = net.OpenIcmp(kA);
  auto other = net.OpenIcmp(kA);
  Bytes request = {8, 0, 0, 0, 0x12, 0x34, 0, 7, 'E', 'E'};
  PutBe16(request.data() + 2, InternetChecksum(request));
  ASSERT_TRUE(icmp->Send(kB, request));
  world.RunFor(kMillisecond);
  auto p = icmp->Take();
  ASSERT_TRUE(p);
  EXPECT_TRUE(other->Readable());  // every raw port of the host hears it
  EXPECT_EQ(p->from, kB);
  ASSERT_EQ(p->ip.size(), IcmpPort::kIpHeader + request.size());
  // 0x45 is version 4 with a header of five 32-bit words, the 20 bytes of kIpHeader. Protocol 1 is
  // ICMP, and the source address starts at byte 12.
  EXPECT_EQ(p->ip[0], 0x45);
  EXPECT_EQ(p->ip[9], 1);
  EXPECT_EQ(GetBe32(p->ip.data() + 12), kB);
  EXPECT_EQ(InternetChecksum(std::span(p->ip).first(20)), 0);
  std::span<const std::uint8_t> reply = std::span(p->ip).subspan(20);
  EXPECT_EQ(reply[0], 0);
  EXPECT_EQ(InternetChecksum(reply), 0);
  EXPECT_TRUE(std::equal(reply.begin() + 4, reply.end(), request.begin() + 4));

  // No answer: a bad checksum, a host that does not answer echo, one that is down, nobody there.
  Bytes bad = request;
  bad[9] ^= 1;
  icmp->Send(kB, bad);
  net.SetFaults(kC, {.answersEcho = false});
  icmp->Send(kC, request);
  net.SetHostUp(kB, false);
  icmp->Send(kB, request);
  icmp->Send(MakeAddress(192, 168, 0, 99), request);
  world.RunFor(kSecond);
  // Take emptied this queue above, so an unwanted answer would show here.
  EXPECT_FALSE(icmp->Readable());
  // The own host answers its loopback address.
  icmp->Send(kLoopback, request);
  world.RunFor(kMillisecond);
  EXPECT_TRUE(icmp->Readable());
}

}  // namespace
}  // namespace emu::net

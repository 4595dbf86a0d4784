/*
 * Calls the server from a second line of the same exchange and follows two calls to their end, one
 * with the right password and one with a wrong one. The calling side runs its own PPP engine: what
 * the engine sends becomes frames on the B channel, and what arrives there is fed back into it.
 * Each test lets the world run after an action and then compares what the host saw with the
 * session the server recorded.
 */
#include "sim/isp/DialInServer.h"

#include <gtest/gtest.h>

#include "platform/world/ByteOrder.h"

namespace sim::isp {
namespace {

using emu::kSecond;

// A dialling host on the exchange with a PPP engine on the B channel.
class Dialler : public isdn::Terminal {
 public:
  Dialler(isdn::Exchange& exchange, isdn::LineId line, std::string password) : port_(exchange.Attach(line, *this)) {
    config_.user = "anna";
    config_.password = std::move(password);
  }
  void Dial(const std::string& number) {
    isdn::SetupRequest r;
    r.called.digits = number;
    r.bearer = {0x88, 0x90};
    leg_ = port_.Setup(r);
  }
  void OnSetup(isdn::LegId, const isdn::SetupIndication&) override {}
  // The engine is made here because its send event needs the leg of the connected call. Until then
  // ppp is null, so Ping and Close are valid only after the connect.
  void OnConnect(isdn::LegId leg, const isdn::ConnectIndication&) override {
    emu::ppp::PppEvents e;
    e.send = [this, leg](std::uint16_t p, std::vector<std::uint8_t> packet) {
      // Sends the uncompressed header on every frame: protocol 0xC021 goes out as FF 03 C0 21.
      std::vector<std::uint8_t> f{0xFF, 0x03, static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)};
      f.insert(f.end(), packet.begin(), packet.end());
      port_.SendData(leg, f);
    };
    e.ipUp = [this](emu::ppp::Ipv4Address l, emu::ppp::Ipv4Address) { address = l; };
    e.ip = [this](std::span<const std::uint8_t> d) {
      if (auto ip = emu::ppp::ParseIpv4(d))
        if (auto echo = emu::ppp::ParseIcmpEcho(ip->payload); echo && echo->reply) replies.push_back(echo->data);
    };
    e.finished = [this](emu::ppp::Ending end) { ending = end; };
    ppp = std::make_unique<emu::ppp::PppEngine>(config_, e);
    ppp->LowerUp();
  }
  void OnDisconnect(isdn::LegId, const isdn::Clearing&) override { cleared = true; }
  void OnData(isdn::LegId, std::span<const std::uint8_t> f) override {
    // The server may leave out FF 03 once LCP has agreed to that, so the start of the protocol
    // field is found for each frame.
    std::size_t at = f.size() >= 2 && f[0] == 0xFF ? 2 : 0;
    // The first byte of a two-byte PPP protocol number is even and the last byte odd, so an odd
    // byte here is the compressed one-byte form: 21 stands for 0x0021.
    std::uint16_t protocol = (f[at] & 1) ? f[at++] : emu::GetBe16(f.data() + at);
    if (protocol > 0xFF) at += 2;
    ppp->Input(protocol, f.subspan(at));
  }
  void Ping(std::vector<std::uint8_t> data) {
    emu::ppp::Ipv4Datagram d{address, 0xC0A86401, emu::ppp::kIpProtocolIcmp, 64, 1,
                             emu::ppp::BuildIcmpEcho({false, 1, 1, std::move(data)})};
    ppp->SendIp(emu::ppp::BuildIpv4(d));
  }

  std::unique_ptr<emu::ppp::PppEngine> ppp;
  emu::ppp::Ipv4Address address = 0;
  std::vector<std::vector<std::uint8_t>> replies;
  std::optional<emu::ppp::Ending> ending;
  bool cleared = false;

 private:
  isdn::Port& port_;
  emu::ppp::PppConfig config_;
  isdn::LegId leg_ = 0;
};

// The order of the members matters: the exchange needs the world, the lines need the exchange, and
// the server attaches to a line that must exist by then.
struct Lines {
  emu::World world;
  isdn::Exchange exchange{world};
  isdn::LineId isp = exchange.AddLine({"isp-pri", isdn::LineKind::kBasicRate, isdn::Access::kPointToMultipoint,
                                       isdn::DChannelProtocol::kDss1, {"019231"}});
  isdn::LineId home = exchange.AddLine({"home", isdn::LineKind::kBasicRate, isdn::Access::kPointToMultipoint,
                                        isdn::DChannelProtocol::kDss1, {"4711"}});
  // Sets the users alone, so the default addresses apply; the tests rely on them for the ping's
  // target and the expected 0xC0A86464.
  DialInServer server{exchange, isp, DialInConfig{{{"anna", "secret"}}}};
};

TEST(DialInServer, AuthenticatesAssignsAnAddressAndAnswersPings) {
  Lines l;
  Dialler host(l.exchange, l.home, "secret");
  host.Dial("019231");
  l.world.RunFor(5 * kSecond);
  ASSERT_EQ(host.address, 0xC0A86464u);
  host.Ping({1, 2, 3, 4});
  l.world.RunFor(1 * kSecond);
  EXPECT_EQ(host.replies, (std::vector<std::vector<std::uint8_t>>{{1, 2, 3, 4}}));
  ASSERT_EQ(l.server.Sessions().size(), 1u);
  EXPECT_EQ(l.server.Sessions()[0].user, "anna");
  EXPECT_EQ(l.server.Sessions()[0].caller, "4711");
  EXPECT_EQ(l.server.Sessions()[0].echoesAnswered, 1u);
  host.ppp->Close();
  l.world.RunFor(10 * kSecond);
  EXPECT_TRUE(host.cleared) << "the server clears a call whose link ended";
  EXPECT_EQ(l.server.ActiveSessions(), 0u);
}

TEST(DialInServer, AWrongPasswordIsRefusedAndTheCallCleared) {
  Lines l;
  Dialler host(l.exchange, l.home, "guess");
  host.Dial("019231");
  l.world.RunFor(60 * kSecond);
  EXPECT_EQ(host.ending, emu::ppp::Ending::kAuthFailed);
  EXPECT_TRUE(host.cleared);
  EXPECT_EQ(l.server.Sessions()[0].ending, emu::ppp::Ending::kAuthFailed);
}

}  // namespace
}  // namespace sim::isp

/*
 * Drives the SMS centre from a small calling terminal over a simulated exchange and compares its
 * answers byte for byte. One test walks a digital TAP call from logon to hang-up, one repeats the
 * dialogue under each fault, and one sends UCP over an analog call. Each step says something and
 * then runs the world for a second, since answers only arrive while simulated time passes.
 */
#include "sim/smsc/SmsCentre.h"

#include <gtest/gtest.h>

#include "sim/capicard/X75Link.h"

namespace sim::smsc {
namespace {

// A caller that sends text and collects the centre's bytes, with or
// without the X.75 link framing.
class Caller : public isdn::Terminal {
 public:
  Caller(isdn::Exchange& exchange, isdn::LineId line) : port_(exchange.Attach(line, *this)) {}
  void Dial(const std::string& number, bool digital) {
    digital_ = digital;
    isdn::SetupRequest r;
    r.called.digits = number;
    r.bearer = digital ? isdn::DigitalBearer() : isdn::Audio3k1Bearer();
    leg_ = port_.Setup(r);
  }
  void Say(const std::string& text) {
    std::vector<std::uint8_t> f;
    if (digital_) f = {0x01, x75::IControl(vs_++, 0)};
    f.insert(f.end(), text.begin(), text.end());
    port_.SendData(leg_, f);
  }
  void OnSetup(isdn::LegId, const isdn::SetupIndication&) override {}
  void OnConnect(isdn::LegId leg, const isdn::ConnectIndication&) override {
    connected = true;
    if (digital_) {
      // SABM with the poll bit set; the matching UA with the final bit is the 0x73 that OnData
      // looks for.
      const std::uint8_t sabm[2] = {0x01, 0x3F};
      port_.SendData(leg, sabm);
    }
  }
  void OnDisconnect(isdn::LegId, const isdn::Clearing&) override { cleared = true; }
  void OnData(isdn::LegId, std::span<const std::uint8_t> f) override {
    if (!digital_) {
      heard.append(f.begin(), f.end());
      return;
    }
    if (f.size() >= 2 && f[1] == 0x73) linkUp = true;
    if (f.size() > 2 && x75::IsIFrame(f[1])) heard.append(f.begin() + 2, f.end());
  }
  // Empties the buffer as it returns it, so each check sees only what came since the previous one.
  std::string Heard() { return std::exchange(heard, {}); }

  bool connected = false, cleared = false, linkUp = false;
  std::string heard;

 private:
  isdn::Port& port_;
  isdn::LegId leg_ = 0;
  bool digital_ = true;
  std::uint8_t vs_ = 0;
};

// One exchange with the centre's line and the caller's line. The exchange is built from world and
// the lines from the exchange, so the order of these members matters.
struct World {
  emu::World world;
  isdn::Exchange exchange{world};
  isdn::LineId centreLine = exchange.AddLine({"smsc", isdn::LineKind::kBasicRate, isdn::Access::kPointToMultipoint,
                                              isdn::DChannelProtocol::kDss1, {"4791"}});
  isdn::LineId home = exchange.AddLine({"home", isdn::LineKind::kBasicRate, isdn::Access::kPointToMultipoint,
                                        isdn::DChannelProtocol::kDss1, {"4711"}});
  void Run() { world.RunFor(emu::kSecond); }
};

// The checksum is taken over STX through ETX, so it is added only once the ETX is in place; the
// final CR is not part of it.
std::string TapBlock(const std::string& id, const std::string& text) {
  std::string b = "\x02" + id + "\r" + text + "\r\x03";
  return b + SmsCentre::TapChecksum(b) + "\r";
}

TEST(SmsCentre, TapOverX75FromLogonToAcceptance) {
  World w;
  SmsCentre centre(w.exchange, w.centreLine, PagingProtocol::kTap);
  Caller c(w.exchange, w.home);
  c.Dial("4791", true);
  w.Run();
  ASSERT_TRUE(c.linkUp);
  c.Say("\r");
  w.Run();
  EXPECT_EQ(c.Heard(), "ID=");
  c.Say("\x1bPG1\r");
  w.Run();
  EXPECT_EQ(c.Heard(), "110 1.8\r\x06\r\x1b[p\r");
  std::string bad = TapBlock("0171", "hi");
  // Changes the last checksum character, just before the CR. The framing stays whole, so the
  // centre sees a complete block and answers with NAK.
  bad[bad.size() - 2] ^= 1;
  c.Say(bad);
  w.Run();
  EXPECT_EQ(c.Heard(), "\x15\r");
  c.Say(TapBlock("0171", "hello"));
  w.Run();
  EXPECT_EQ(c.Heard(), "211 Message accepted\r\x06\r");
  c.Say("\x04\r");
  w.Run();
  EXPECT_EQ(c.Heard(), "\x1b\x04\r");
  EXPECT_TRUE(c.cleared);
  ASSERT_EQ(centre.Accepted().size(), 1u);
  EXPECT_EQ(centre.Accepted()[0].recipient, "0171");
  EXPECT_EQ(centre.Accepted()[0].text, "hello");
  EXPECT_FALSE(centre.Accepted()[0].analog);
}

TEST(SmsCentre, TapFaults) {
  for (CentreFault fault : {CentreFault::kRefuseLogon, CentreFault::kRefuseMessage, CentreFault::kHangUpEarly}) {
    World w;
    SmsCentre centre(w.exchange, w.centreLine, PagingProtocol::kTap);
    centre.SetFault(fault);
    Caller c(w.exchange, w.home);
    c.Dial("4791", true);
    w.Run();
    // All three texts are sent whatever the fault, even after the centre has hung up; what was
    // heard shows how far the dialogue got.
    for (const std::string& say : {std::string("\r"), std::string("\x1bPG1\r"), TapBlock("0171", "hello")}) {
      c.Say(say);
      w.Run();
    }
    std::string heard = c.Heard();
    if (fault == CentreFault::kRefuseLogon) {
      EXPECT_EQ(heard, "ID=\r\x15\r\x1b\x04\r");
    } else if (fault == CentreFault::kRefuseMessage) {
      EXPECT_NE(heard.find("\x1e\r"), std::string::npos);
    } else {
      EXPECT_EQ(heard, "");
    }
    // A refused message leaves the call standing for another block, while the other two faults end
    // it.
    EXPECT_EQ(c.cleared, fault != CentreFault::kRefuseMessage);
    EXPECT_TRUE(centre.Accepted().empty());
  }
}

TEST(SmsCentre, UcpOverAnAnalogCall) {
  World w;
  SmsCentre centre(w.exchange, w.centreLine, PagingProtocol::kUcp);
  Caller c(w.exchange, w.home);
  c.Dial("4791", false);
  w.Run();
  ASSERT_TRUE(c.connected);
  // The literal is split after \x02 because a hex escape would otherwise swallow the digits that
  // follow. The length 00039 counts every character between STX and ETX.
  c.Say("\x02" "01/00039/O/01/0172001///3/68656C6C6F/89\x03");
  w.Run();
  EXPECT_EQ(c.Heard(), "\x02" "01/00039/R/01/A/0172001:270112093011/5B\x03");
  c.Say("\x02" "01/00039/O/01/0172001///3/68656C6C6F/88\x03");  // wrong checksum
  w.Run();
  EXPECT_EQ(c.Heard(), "\x02" "01/00022/R/01/N/02//01\x03");
  ASSERT_EQ(centre.Accepted().size(), 1u);
  EXPECT_EQ(centre.Accepted()[0].text, "hello");
  EXPECT_TRUE(centre.Accepted()[0].analog);
}

}  // namespace
}  // namespace sim::smsc

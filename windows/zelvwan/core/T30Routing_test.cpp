// T.30 fax through the router: a test protocol in the role of ZelvCAPI
// asks for the CAPI T.30 protocols on the test card; the hook refuses what
// it cannot carry, passes what is no fax, and rewrites a fax request for
// the card's modem channel.
#include <gtest/gtest.h>

#include "windows/capitrace/CapiMessage.h"
#include "windows/zelvwan/core/PutMessage.h"
#include "windows/zelvwan/core/SoftB3.h"
#include "windows/zelvwan/testing/Rig.h"
#include "windows/zelvwan/testing/RigMessages.h"

namespace zelvwan {
namespace {

// The rig, its protocols and bindings, and CAPI messages as bytes.
using namespace testing;

class T30Routing : public ::testing::Test {
 protected:
  T30Routing() : capi_(rig_.AddProtocol(TestProtocolSettings::Capi())), b_(*capi_.bindings.at(0)) {
    capi::PutU16(rig_.Adapter()->Controllers[0].ExtProfile + 4, 2);  // two analog devices
  }
  void Run() { rig_.world.RunFor(emu::kSecond / 10); }
  void ConnectReq(USHORT cip, USHORT b1, USHORT b2, USHORT b3, USHORT format = 0, USHORT number = 5) {
    Bytes m(kMsgAreaSize);
    capi::MessageWriter w(m.data(), m.size());
    Bytes b3config{0, 0, static_cast<UCHAR>(format), 0, 4, '1', '2', '3', '4', 0};
    w.Begin(0, capi::kConnectReq, number).U32(1).U16(cip).EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();
    w.BProtocol(b1, b2, b3, {}, {}, b3config);
    w.EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();
    m.resize(w.Finish());
    capi_.Send(b_, m);
    Run();
  }
  // The CONNECT_REQ the card got last, from the message on.
  Bytes CardConnectReq() {
    for (auto it = rig_.Card().written.rbegin(); it != rig_.Card().written.rend(); ++it) {
      Bytes m(it->begin() + 4, it->end());
      if (Cmd(m) == capi::kConnectReq) return m;
    }
    return {};
  }
  Bytes CardConnectResp() {
    for (auto it = rig_.Card().written.rbegin(); it != rig_.Card().written.rend(); ++it) {
      Bytes m(it->begin() + 4, it->end());
      if (Cmd(m) == capi::kConnectResp) return m;
    }
    return {};
  }
  std::vector<USHORT> ConfInfos() {
    std::vector<USHORT> out;
    for (const Bytes& m : b_.Messages(capi::kConnectConf)) out.push_back(capi::GetU16(m.data() + 12));
    return out;
  }
  Rig rig_;
  TestProtocol& capi_;
  TestBinding& b_;
};

TEST_F(T30Routing, RefusalsOfRequestsThatAreNoT30Fax) {
  ConnectReq(2, 4, 4, 4);     // CIP 2 is no telephony or fax service
  ConnectReq(4, 4, 4, 0);     // B3 not T.30
  ConnectReq(4, 4, 4, 4, 1);  // a format other than SFF
  EXPECT_EQ(ConfInfos(), (std::vector<USHORT>{0x3009, 0x3007, 0x3006}));
  EXPECT_TRUE(CardConnectReq().empty());
}

TEST_F(T30Routing, OtherBProtocolsPassUntouched) {
  ConnectReq(2, 0, 0, 0);
  Bytes card = CardConnectReq();
  ASSERT_FALSE(card.empty());
  EXPECT_EQ(T30GetFromMsgNo(rig_.Adapter(), 1, 5), nullptr);
}

TEST_F(T30Routing, AFaxRequestReachesTheCardWithB3FourAndTheModemRegisters) {
  ConnectReq(17, 4, 4, 5);
  Bytes card = CardConnectReq();
  ASSERT_EQ(card.size(), capi::GetU16(card.data()));
  // the request grew by the register structure: length 155, tag 1, S0 ... S153
  const UCHAR* s = card.data() + card.size() - 156;
  ASSERT_EQ(s[0], 155);
  EXPECT_EQ(s[1], 1);
  const UCHAR* reg = s + 2;
  EXPECT_EQ(reg[66], 128);
  EXPECT_EQ(reg[100], 1);
  EXPECT_EQ(reg[148], 1);
  EXPECT_EQ(reg[65], 0);
  // B3 5 goes to the card as 4
  const UCHAR* bp = card.data() + 8 + 4 + 2 + 4;
  EXPECT_EQ(capi::GetU16(bp + 5), 4);
  // the card's CONNECT_CONF gives the fax its PLCI
  auto confs = b_.Messages(capi::kConnectConf);
  ASSERT_EQ(confs.size(), 1u);
  EXPECT_EQ(capi::GetU16(confs[0].data() + 12), 0);
  EXPECT_NE(T30GetFromPLCI(rig_.Adapter(), capi::GetU32(confs[0].data() + 8)), nullptr);
}

TEST_F(T30Routing, AnalogDevicesBoundTheCallingFaxes) {
  ConnectReq(4, 4, 4, 4, 0, 5);
  ConnectReq(4, 4, 4, 4, 0, 6);
  ConnectReq(4, 4, 4, 4, 0, 7);
  EXPECT_EQ(ConfInfos(), (std::vector<USHORT>{0, 0, 0x2006}));
  // An answered call is no calling fax: it is taken.
  Bytes m(kMsgAreaSize);
  capi::MessageWriter w(m.data(), m.size());
  w.Begin(0, capi::kConnectResp, 9).U32(0x0701).U16(0);
  w.BProtocol(4, 4, 4, {}, {}, {});
  w.EmptyStruct().EmptyStruct().EmptyStruct().EmptyStruct();
  m.resize(w.Finish());
  capi_.Send(b_, m);
  Run();
  EXPECT_NE(T30GetFromPLCI(rig_.Adapter(), 0x0701), nullptr);
  Bytes card = CardConnectResp();
  ASSERT_FALSE(card.empty());
  EXPECT_EQ(card[card.size() - 156], 155);  // with the modem registers
}

}  // namespace
}  // namespace zelvwan
